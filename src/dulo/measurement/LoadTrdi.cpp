/*
 * Turns a WinRiver II MMT file into a processed measurement. load_trdi reads the file and keeps
 * each transect beside the MMT entry it came from, in two parallel vectors. It then prepares the
 * transects and, for discharge loads, the moving-bed tests. Preparation takes one threshold set
 * from the first transect the MMT lists, picks one navigation reference for all transects and
 * processes each transect on its own thread. The moving-bed tests come last because their choice
 * reads the reference the prepared transects selected.
 */
#include "dulo/measurement/LoadTrdi.h"

#include "dulo/io/FileError.h"
#include "dulo/numeric/parallel.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace dulo {

namespace {

// A setting that is not finite, such as NaN, stops the load with a FileError naming the key.
double required(const MMTtransect& entry, std::string_view key, const std::string& file) {
  const double value = entry.active_config.number(key);
  if (!std::isfinite(value))
    throw FileError(
        file, "the active configuration of the first transect has no usable " + std::string(key));
  return value;
}

}  // namespace

int set_num_beam_wt_threshold_trdi(const MMTtransect& entry) {
  // Only a value of exactly 0 demands four beams; any other value, NaN included, allows three-beam
  // solutions.
  return entry.active_config.number("Proc_Use_3_Beam_WT") == 0 ? 4 : 3;
}

int set_num_beam_bt_threshold_trdi(const MMTtransect& entry) {
  return entry.active_config.number("Proc_Use_3_Beam_BT") == 0 ? 4 : 3;
}

std::string set_depth_weighting_trdi(const MMTtransect& entry) {
  return entry.active_config.number("Proc_Use_Weighted_Mean_Depth") == 0 ? "Simple" : "IDW";
}

std::string set_depth_screening_trdi(const MMTtransect& entry) {
  return entry.active_config.number("Proc_Screen_Depth") == 0 ? "None" : "TRDI";
}

// The difference and vertical modes and the valid-depth method are not read from the
// configuration; they keep the struct's defaults.
TrdiThresholds trdi_thresholds(const MMTtransect& entry, const std::string& file) {
  TrdiThresholds t;
  t.wt_beam = set_num_beam_wt_threshold_trdi(entry);
  t.wt_difference_threshold = required(entry, "Proc_WT_Error_Velocity_Threshold", file);
  t.wt_vertical_threshold = required(entry, "Proc_WT_Up_Vel_Threshold", file);
  t.bt_beam = set_num_beam_bt_threshold_trdi(entry);
  t.bt_difference_threshold = required(entry, "Proc_BT_Error_Vel_Threshold", file);
  t.bt_vertical_threshold = required(entry, "Proc_BT_Up_Vel_Threshold", file);
  t.depth_weighting = set_depth_weighting_trdi(entry);
  t.depth_screening = set_depth_screening_trdi(entry);
  return t;
}

void thresholds_trdi(TransectData& transect, const TrdiThresholds& thresholds) {
  transect.w_vel.apply_filter(transect, {.beam = thresholds.wt_beam,
                                         .difference = thresholds.wt_difference,
                                         .difference_threshold = thresholds.wt_difference_threshold,
                                         .vertical = thresholds.wt_vertical,
                                         .vertical_threshold = thresholds.wt_vertical_threshold});
  if (transect.boat_vel.bt_vel)
    transect.boat_vel.bt_vel->apply_filter(
        transect, {.beam = thresholds.bt_beam,
                   .difference = thresholds.bt_difference,
                   .difference_threshold = thresholds.bt_difference_threshold,
                   .vertical = thresholds.bt_vertical,
                   .vertical_threshold = thresholds.bt_vertical_threshold});
  // The valid-data method is set before the depth filter and the averaging, and the composite
  // depths are built last from the averaged bottom-track depths.
  if (transect.depths.bt_depths)
    transect.depths.bt_depths->valid_data_method = thresholds.depth_valid_method;
  transect.depths.depth_filter(transect, thresholds.depth_screening);
  if (transect.depths.bt_depths)
    transect.depths.bt_depths->compute_avg_bt_depth(thresholds.depth_weighting);
  transect.depths.composite_depths(transect);
}

void prepare_trdi_transects(TrdiMeasurement& m) {
  if (m.transects.empty())
    return;
  // One set of thresholds, from the first transect the file lists (loaded or not).
  const TrdiThresholds thresholds =
      m.mmt.transects.empty() ? TrdiThresholds{} : trdi_thresholds(m.mmt.transects.front(), m.file);

  // The site's navigation reference, unless a transect lacks it.
  m.nav_ref = "BT";
  if (m.mmt.site_info.has("Reference"))
    m.nav_ref = m.mmt.site_info.text("Reference");
  std::string boat_ref;
  // Only BT, GGA and VTG map to a boat velocity; for any other site text, nav_ref keeps that text,
  // boat_ref stays empty and the transects' navigation reference is not changed.
  if (m.nav_ref == "BT" || m.nav_ref == "GGA" || m.nav_ref == "VTG") {
    boat_ref = m.nav_ref == "GGA" ? "gga_vel" : m.nav_ref == "VTG" ? "vtg_vel" : "bt_vel";
    for (const TransectData& t : m.transects)
      if (!t.boat_vel.get(boat_ref)) {
        m.nav_ref = "BT";
        boat_ref = "bt_vel";
        break;
      }
  }

  // Every transect is prepared on its own, side by side.
  parallel_for(static_cast<Index>(m.transects.size()), [&](Index k) {
    // entries[i] belongs to transects[i]; load_trdi pushes them together, and a caller of this
    // function alone must keep them paired.
    const auto i = static_cast<std::size_t>(k);
    TransectData& t = m.transects[i];
    t.change_coord_sys("Earth");
    if (!boat_ref.empty())
      t.change_nav_reference(false, boat_ref);
    thresholds_trdi(t, thresholds);
    // Kept as a lambda so the fixed-speed branch can repeat the same boat interpolations and water
    // update after rescaling.
    const auto interpolate = [&t] {
      t.boat_interpolations(false, "BT", "None");
      if (t.gps)
        t.boat_interpolations(false, "GPS", "HoldLast");
      t.update_water();
    };
    interpolate();
    t.w_vel.apply_filter(t, {.wt_depth = "On"});
    t.w_vel.apply_interpolation(t, "None", "None");
    // WinRiver II's fixed speed of sound; otherwise the recorded one stays in force.
    const MMTtransect& entry = m.entries[i];
    if (entry.active_config.number("Proc_Speed_of_Sound_Correction") == 2) {
      const double speed = entry.active_config.number("Proc_Fixed_Speed_Of_Sound");
      // The negated test also rejects NaN, so a missing or non-positive fixed speed stops the
      // load.
      if (!(speed > 0))
        throw FileError(
            m.file, "transect " + t.file_name + " asks for a fixed speed of sound but gives none");
      t.change_sos("sosSrc", std::nullopt, std::nullopt, "user", speed);
      // The new speed rescales the recorded velocities only; the processed ones, which the
      // discharge uses, are rebuilt from them, or boat and water would stay at the old speed
      // while depths and cell sizes take the new one.
      interpolate();
      t.w_vel.apply_filter(t);
      t.w_vel.apply_interpolation(t, "None", "None");
    }
  });
}

TrdiMeasurement load_trdi(const std::string& mmt_file, std::string_view transect_type,
                          bool checked) {
  TrdiMeasurement m;
  m.file = mmt_file;
  m.mmt = MMTtrdi(mmt_file);
  m.station_name = m.mmt.site_info.text("Name");
  m.station_number = m.mmt.site_info.text("Number");
  m.processing = "WR2";
  for (auto& [transect, entry] : allocate_transects(m.mmt, transect_type, checked)) {
    m.transects.push_back(std::move(transect));
    m.entries.push_back(std::move(entry));
  }
  prepare_trdi_transects(m);
  if (transect_type == "Q")
    load_trdi_moving_bed_tests(m);
  return m;
}

void load_trdi_moving_bed_tests(TrdiMeasurement& m) {
  if (m.mmt.mbt_transects.empty())
    return;
  std::vector<MovingBedTests> tests;
  std::vector<MMTtransect> entries;
  for (auto& [transect, entry] : allocate_transects(m.mmt, "MB")) {
    // A test of a type that is neither loop nor stationary is left out.
    try {
      // The test is added before it is populated, so on invalid_argument the pop removes it; the
      // entry is moved only after success, which keeps tests and entries the same length.
      tests.emplace_back().populate_data("TRDI", std::move(transect), entry.moving_bed_type);
      entries.push_back(std::move(entry));
    } catch (const std::invalid_argument&) {
      tests.pop_back();
    }
  }
  // When no test is accepted, any tests already in m are left as they were.
  if (!tests.empty()) {
    m.mb_tests = std::move(tests);
    m.mb_entries = std::move(entries);
  }
  if (m.mb_tests.empty())
    return;
  // Without transects, the nav_ref text, e.g. "BT", is passed instead of a selected velocity name.
  const std::string& selected =
      m.transects.empty() ? m.nav_ref : m.transects.front().boat_vel.selected;
  MovingBedTests::auto_use_2_correct(m.mb_tests, MovingBedTests::boat_ref_of(selected));
}

}  // namespace dulo
