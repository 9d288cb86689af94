/*
 * Builds one moving-boat transect from a TRDI PD0 file and its measurement-file entry, then
 * re-processes it when a setting changes. trdi fills every part in turn: depths from bottom track,
 * vertical beam and depth sounder; water and boat velocities; GPS; edges; extrapolation; sensors;
 * timing; instrument. The change_ and set_ methods edit one part and, when asked, end in
 * update_water, which re-applies the navigation reference, the water filters and then the water
 * interpolation. Heading and speed-of-sound changes also rotate or rescale the stored velocities,
 * so their old values are read before the new ones are stored. allocate_transects reads and builds
 * several files in parallel and keeps only those that produce a transect.
 */
#include "dulo/transect/TransectData.h"

#include "dulo/Progress.h"

#include "dulo/numeric/parallel.h"

#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/CoordinateTransform.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace dulo {

namespace {

// Compares the printed version text, not the number: 56.12 prints as "56.12" and matches "56",
// while 5.6 prints as "5.6" and does not; a NaN version never matches.
bool starts_with_firmware(double firmware, std::string_view prefix) {
  if (std::isnan(firmware))
    return false;
  char text[32];
  std::snprintf(text, sizeof text, "%g", firmware);
  return std::string_view(text).starts_with(prefix);
}

// A configuration number that must be readable; names the key when it is not.
double required_number(const MmtRecord& cfg, std::string_view key, const std::string& file) {
  const double v = cfg.number(key);
  if (std::isnan(v))
    throw std::runtime_error(file + ": the measurement's configuration value " + std::string(key) +
                             " is missing or not a number");
  return v;
}

// Seconds since 1970-01-01 00:00 UTC of a calendar date and time of day.
double epoch_seconds(int year, unsigned month, unsigned day, double seconds_of_day) {
  using namespace std::chrono;
  const sys_days d{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  // Whole days since the epoch times 86400 plus the time of day, e.g. 1970-01-02 at 3600 s gives
  // 86400 + 3600 = 90000.
  return static_cast<double>(d.time_since_epoch().count()) * 86400.0 + seconds_of_day;
}

}  // namespace

void DateTime::populate_data(std::string date_in, double start, double end,
                             const ArrayXd& ens_dur) {
  date = std::move(date_in);
  start_serial_time = start;
  end_serial_time = end;
  // NaN if either end is NaN, which trdi passes when the dates cannot be read.
  transect_duration_sec = end - start;
  ens_duration_sec = ens_dur;
}

// Lays out one column per ensemble with s_max + c rows, where s_max is the most surface cells in
// any ensemble and c the water-track cell count. An ensemble's surface cells come first and its
// regular cells fill every remaining row, so each column is filled from row 0 to the last row.
// Depths are measured from the transducer here; the caller adds the draft. Without a configuration
// or instrument leader the geometry stays empty.
TransectData::CellGeometry TransectData::compute_cell_data(const Pd0TRDI& pd0) {
  CellGeometry g;
  if (!pd0.Cfg || !pd0.Inst)
    return g;
  const Pd0Cfg& cfg = *pd0.Cfg;
  const Index n = cfg.ws_cm.size();
  const Index c = pd0.Wt ? pd0.Wt->vel_mps.rows() : 0;
  // A zero cell width becomes NaN, so its cells get no size and no depth rather than a zero size.
  const ArrayXd reg_size = (cfg.ws_cm == 0.0).select(kNaN, cfg.ws_cm / 100.0);
  const ArrayXd dist_cell1 = cfg.dist_bin1_cm / 100.0;

  ArrayXd n_surf = ArrayXd::Zero(n);
  ArrayXd surf_size = nans(n), surf_dist = nans(n);
  if (pd0.Surface && pd0.Surface->no_cells.size() == n) {
    // Whole numbers of cells; anything else a damaged file could hold counts as none.
    n_surf = (pd0.Surface->no_cells >= 1.0).select(pd0.Surface->no_cells.floor(), 0.0);
    surf_size = pd0.Surface->cell_size_cm / 100.0;
    surf_dist = pd0.Surface->dist_bin1_cm / 100.0;
  }
  // maxCoeff on an empty array is not allowed, so zero ensembles give no surface rows.
  const Index s_max = n > 0 ? static_cast<Index>(n_surf.maxCoeff()) : 0;
  const Index rows = s_max + c;
  g.cell_size_m = nans(rows, n);
  g.cell_depth_m = nans(rows, n);
  for (Index i = 0; i < n; ++i) {
    const auto s = static_cast<Index>(n_surf(i));
    const bool has_surface = s > 0;
    // With surface cells anywhere, an ensemble with s of them has rows - s regular cells; without
    // any, all rows are regular.
    const Index r = s_max > 0 ? rows - s : rows;
    if (has_surface) {
      for (Index k = 0; k < s && k < rows; ++k) {
        g.cell_depth_m(k, i) = surf_dist(i) + static_cast<double>(k) * surf_size(i);
        g.cell_size_m(k, i) = surf_size(i);
      }
      // s is at least 1 here, so row s - 1 is the last surface cell.
      const double last = g.cell_depth_m(s - 1, i);
      for (Index k = 0; k < r; ++k) {
        g.cell_depth_m(s + k, i) =
            last + 0.5 * surf_size(i) + 0.5 * reg_size(i) + static_cast<double>(k) * reg_size(i);
        g.cell_size_m(s + k, i) = reg_size(i);
      }
    } else {
      for (Index k = 0; k < r; ++k)
        g.cell_depth_m(k, i) = dist_cell1(i) + static_cast<double>(k) * reg_size(i);
      g.cell_size_m.col(i).setConstant(reg_size(i));
    }
  }

  ArrayXd lag = cfg.lag_cm / 100.0;
  const double firmware = pd0.Inst->firm_ver.size() > 0 ? pd0.Inst->firm_ver(0) : kNaN;
  // Firmware whose version text begins with 44 or 56 counts no lag where the near-bottom lag flag
  // is set.
  if (starts_with_firmware(firmware, "44") || starts_with_firmware(firmware, "56"))
    lag = (cfg.lag_near_bottom != 0.0).select(0.0, lag);
  // Half of lag, transmit pulse and cell size, in metres: 0.2 + 0.5 + 0.25 gives 0.475 m.
  g.lag_effect_m = (lag + cfg.xmit_pulse_cm / 100.0 + reg_size) / 2.0;
  const double beam_angle = pd0.Inst->beam_ang.size() > 0 ? pd0.Inst->beam_ang(0) : kNaN;
  // The side-lobe share of range: a 20 degree beam gives (1 - 0.9397) * 100 = 6.03 percent.
  g.sl_cutoff_per = (1.0 - cosd(beam_angle)) * 100.0;
  return g;
}

// Fills every member from one measurement-file entry and its PD0 file, replacing what was there;
// each part is reset before it is rebuilt. Configuration values read through required_number
// throw, naming the key, when missing or not numeric.
void TransectData::trdi(const MMTtransect& entry, const Pd0TRDI& pd0, const MMTtrdi& mmt) {
  const MmtRecord& cfg = entry.active_config;
  const std::string& source_file = pd0.file_name;
  // Bottom track, leader, configuration and sensors are all dereferenced below.
  if (!pd0.Bt || !pd0.Inst || !pd0.Cfg || !pd0.Sensor)
    throw std::runtime_error(source_file +
                             ": the file lacks the leader, sensor or bottom-track records a "
                             "moving-boat transect needs");
  // The draft turns depths below the transducer into depths below the water surface, for bottom
  // track, vertical beam and cells alike.
  const double draft = required_number(cfg, "Offsets_Transducer_Depth", source_file);
  const Index n = pd0.n_ensembles();
  const Pd0Sensor& sensor = *pd0.Sensor;
  const Pd0Cfg& pcfg = *pd0.Cfg;

  // File.
  file_name = entry.Files.empty() ? std::string() : entry.Files.front();

  // Bottom-track depths and the cell geometry.
  const ArrayXXd bt_depth = (pd0.Bt->depth_m < 0.01).select(kNaN, pd0.Bt->depth_m) + draft;
  CellGeometry cells = compute_cell_data(pd0);
  // Cell depths are shifted by the draft so they share the reference of the bottom-track depths.
  cells.cell_depth_m += draft;
  const ArrayXd& freq = pd0.Inst->freq;
  depths = DepthStructure{};
  depths.add_depth_object(bt_depth, "BT", freq, draft, cells.cell_depth_m, cells.cell_size_m);

  // Vertical beam.
  const bool has_vb = sensor.vert_beam_status.size() > 0 && nancount(sensor.vert_beam_status) > 0 &&
                      nanmax(sensor.vert_beam_status) > 0.0;
  if (has_vb) {
    // Transposed so ensembles run along columns, the layout side_lobe_cutoff reads depths in;
    // readings under 0.01 m count as missing.
    ArrayXXd vb = sensor.vert_beam_range_m.transpose();
    vb = (vb < 0.01).select(kNaN, vb) + draft;
    depths.add_depth_object(vb, "VB", freq, draft, cells.cell_depth_m, cells.cell_size_m);
  }

  // Depth sounder: the last valid reading of each ensemble.
  if (pd0.Gps2 && pd0.Gps2->depth_m.size() > 0 && nansum(pd0.Gps2->depth_m) > 0.00001) {
    const ArrayXXd ds_raw = (pd0.Gps2->depth_m < 0.01).select(kNaN, pd0.Gps2->depth_m);
    ArrayXd ds = nans(n);
    // Rows are ensembles and columns are readings within one; scanning from the last column keeps
    // the latest valid reading.
    for (Index i = 0; i < n && i < ds_raw.rows(); ++i)
      for (Index k = ds_raw.cols() - 1; k >= 0; --k)
        if (!std::isnan(ds_raw(i, k))) {
          ds(i) = ds_raw(i, k);
          break;
        }
    ArrayXd scale = ArrayXd::Constant(n, cfg.number("DS_Scale_Factor"));
    // With the sound-speed correction on, the fixed scale gives way to each ensemble's speed of
    // sound over 1500, e.g. 1485 m/s scales a 2.00 m reading to 1.98 m.
    if (cfg.number("DS_Cor_Spd_Sound") != 0.0)
      scale = sensor.sos_mps / 1500.0;
    const ArrayXd ds_depth =
        ds * scale + cfg.number("DS_Transducer_Depth") + cfg.number("DS_Transducer_Offset");
    depths.add_depth_object(ds_depth.transpose(), "DS", freq, draft, cells.cell_depth_m,
                            cells.cell_size_m);
  }

  // Selected depth and composite.
  std::string composite = "Off";
  // Source 1 picks the sounder, 2 the vertical beam, 3 the vertical beam with composite depths, 4
  // bottom track with composite depths; a missing sounder or vertical beam falls back to bottom
  // track.
  if (cfg.has("Proc_River_Depth_Source")) {
    const double src = cfg.number("Proc_River_Depth_Source");
    depths.selected = "bt_depths";
    if (src == 1.0 && depths.ds_depths) {
      depths.selected = "ds_depths";
    } else if (src == 2.0 && depths.vb_depths) {
      depths.selected = "vb_depths";
    } else if (src == 3.0 && depths.vb_depths) {
      depths.selected = "vb_depths";
      composite = "On";
    } else if (src == 4.0) {
      composite = "On";
    }
  } else {
    depths.selected =
        cfg.number("DS_Use_Process") > 0 && depths.ds_depths ? "ds_depths" : "bt_depths";
  }
  // Runs after selected is set so the composite starts from the chosen source.
  depths.composite_depths(*this, composite);

  // Water velocities, limited to the cells above the side-lobe cutoff of the bottom-track
  // depths; the RiverPro's cells near the transducer are excluded where it has no vertical beam.
  w_vel = WaterData{};
  if (pd0.Wt) {
    // Bottom-track depths were always added above, so this reference is set.
    const DepthData& bt_source = *depths.bt_depths;
    const auto [above_sl, sl_cutoff] = side_lobe_cutoff(
        bt_source.depth_orig_m, bt_source.draft_orig_m, bt_source.depth_cell_depth_m,
        cells.lag_effect_m, "Percent", 1.0 - cells.sl_cutoff_per / 100.0);
    const double firmware = pd0.Inst->firm_ver.size() > 0 ? pd0.Inst->firm_ver(0) : kNaN;
    const double max_vb_status =
        nancount(sensor.vert_beam_status) > 0 ? nanmax(sensor.vert_beam_status) : kNaN;
    // A NaN status maximum compares false, so only a 56-version file whose vertical beam was off
    // or weak loses the top 0.25 m.
    const double excluded =
        starts_with_firmware(firmware, "56") && max_vb_status < 0.9 ? 0.25 : 0.0;
    const std::string water_coord = pcfg.coord_sys.empty() ? std::string() : pcfg.coord_sys.front();
    const std::string water_mode = pcfg.wm.size() > 0 && !std::isnan(pcfg.wm(0))
                                       ? std::to_string(static_cast<int>(pcfg.wm(0)))
                                       : std::string();
    const double blank = pcfg.wf_cm.size() > 0 ? pcfg.wf_cm(0) / 100.0 : kNaN;
    WaterData::Surface surface;
    // The cell geometry has rows for surface cells wherever the file has any; their velocities
    // go with them.
    const bool with_surface = pd0.Surface.has_value() && nansum(pd0.Surface->no_cells) > 0.0;
    // Surface velocities go to populate_data only when some ensemble has surface cells, matching
    // the surface rows compute_cell_data made.
    if (with_surface) {
      surface.vel = pd0.Surface->vel_mps;
      surface.rssi = pd0.Surface->rssi;
      surface.corr = pd0.Surface->corr;
      surface.num_cells = pd0.Surface->no_cells;
    }
    w_vel.populate_data(pd0.Wt->vel_mps, freq, water_coord, "None", pd0.Wt->rssi, "Counts",
                        excluded, above_sl, cells.sl_cutoff_per, 0.0, "Percent", cells.lag_effect_m,
                        water_mode, blank, pd0.Wt->corr, with_surface ? &surface : nullptr,
                        sl_cutoff);
  }

  // Bottom-track boat velocity, the navigation reference.
  boat_vel = BoatStructure{};
  // Three-beam solutions are allowed unless the setting is below 0.5; a NaN setting compares false
  // and so also allows three beams.
  const int min_beams = cfg.number("Proc_Use_3_Beam_BT") < 0.5 ? 4 : 3;
  const std::string coord_sys = pcfg.coord_sys.empty() ? std::string() : pcfg.coord_sys.front();
  const std::string bottom_mode = pcfg.bm.size() > 0 && !std::isnan(pcfg.bm(0))
                                      ? std::to_string(static_cast<int>(pcfg.bm(0)))
                                      : std::string("Variable");
  boat_vel.add_boat_object("TRDI", pd0.Bt->vel_mps, freq, coord_sys, "BT", min_beams, bottom_mode);
  // Bottom track is the reference until a later change_nav_reference.
  boat_vel.set_nav_reference("BT");

  // GPS.
  gps.reset();
  if (pd0.Gps2) {
    const GPSData::Raw raw = gps_raw_from_pd0(pd0);
    const bool any_lat = raw.gga_lat.size() > 0 && nansum(raw.gga_lat.abs()) > 0.0;
    const bool any_vtg = raw.vtg_speed.size() > 0 && nansum(raw.vtg_speed.abs()) > 0.0;
    // GPS data are kept only if some latitude or speed is nonzero.
    if (any_lat || any_vtg) {
      GPSData& g = gps.emplace();
      g.populate_data(raw, GPSData::External{}, "Mindt", "Mindt", "Mindt");
      // GGA and VTG boat velocities are added only when they have one column per ensemble, so all
      // boat sources line up with bottom track.
      if (g.raw_gga_lat_deg.size() > 0 && nansum(g.raw_gga_lat_deg) != 0.0 &&
          g.gga_velocity_ens_mps.cols() == n)
        boat_vel.add_boat_object("TRDI", g.gga_velocity_ens_mps, ArrayXd(), "Earth", "GGA");
      if (g.raw_vtg_speed_mps.size() > 0 && nansum(g.raw_vtg_speed_mps) != 0.0 &&
          g.vtg_velocity_ens_mps.cols() == n)
        boat_vel.add_boat_object("TRDI", g.vtg_velocity_ens_mps, ArrayXd(), "Earth", "VTG");
    }
  }

  // Edges.
  edges = Edges{};
  edges.populate_data("Fixed", "MeasMag");
  const int n_avg = static_cast<int>(required_number(cfg, "Q_Shore_Pings_Avg", source_file));
  const double begin = required_number(cfg, "Edge_Begin_Shore_Distance", source_file);
  const double end = required_number(cfg, "Edge_End_Shore_Distance", source_file);
  in_transect_idx.resize(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i)
    in_transect_idx[static_cast<std::size_t>(i)] = i;
  // Begin and end distances belong to the banks the transect started and ended at: begin 5 m and
  // end 8 m with a left start give left 5 m and right 8 m.
  double left_distance = end;
  double right_distance = begin;
  start_edge = "Right";
  if (required_number(cfg, "Edge_Begin_Left_Bank", source_file) == 1.0) {
    left_distance = begin;
    right_distance = end;
    start_edge = "Left";
  }
  // Type 0 is triangular, 1 rectangular and 2 custom; only a custom edge needs its coefficient
  // key.
  const auto set_edge = [&](EdgeData& edge, double type, double distance, const char* coef_key) {
    if (type == 0.0)
      edge.populate_data("Triangular", distance, n_avg);
    else if (type == 1.0)
      edge.populate_data("Rectangular", distance, n_avg);
    else if (type == 2.0)
      edge.populate_data("Custom", distance, n_avg, required_number(cfg, coef_key, source_file));
  };
  set_edge(edges.left, required_number(cfg, "Q_Left_Edge_Type", source_file), left_distance,
           "Q_Left_Edge_Coeff");
  set_edge(edges.right, required_number(cfg, "Q_Right_Edge_Type", source_file), right_distance,
           "Q_Right_Edge_Coeff");
  edges.left.number_ensembles = n_avg;
  edges.right.number_ensembles = n_avg;

  // Extrapolation.
  const double top = required_number(cfg, "Q_Top_Method", source_file);
  const double bottom = required_number(cfg, "Q_Bottom_Method", source_file);
  extrap = ExtrapData{};
  extrap.populate_data(top == 1.0 ? "Constant" : (top == 2.0 ? "3-Point" : "Power"),
                       bottom == 2.0 ? "No Slip" : "Power",
                       required_number(cfg, "Q_Power_Curve_Coeff", source_file));

  // Sensors.
  sensors = Sensors{};
  const double mag_var = required_number(cfg, "Offsets_Magnetic_Variation", source_file);
  const double align = cfg.number("Ext_Heading_Offset");
  // The heading offset may be absent; the magnetic variation may not.
  const double align_or_0 = std::isnan(align) ? 0.0 : align;
  sensors.heading_deg.internal.emplace().populate_data(sensor.heading_deg, "internal", mag_var,
                                                       align_or_0);
  sensors.heading_deg.set_selected("internal");
  // External heading: for each ensemble the reading with the smallest absolute delta time is kept.
  if (pd0.Gps2 && pd0.Gps2->heading_deg.size() > 0 && nancount(pd0.Gps2->heading_deg) > 0) {
    const ArrayXXd& hdt = pd0.Gps2->heading_deg;
    const ArrayXXd& dt = pd0.Gps2->hdt_delta_time;
    ArrayXd ext = nans(n);
    for (Index i = 0; i < n && i < hdt.rows(); ++i) {
      double best = kNaN;
      for (Index k = 0; k < hdt.cols() && k < dt.cols(); ++k) {
        const double d = std::abs(dt(i, k));
        // best starts as NaN, so the first valid delta always wins; a later one must be strictly
        // smaller, so ties keep the earlier reading.
        if (!std::isnan(d) && !(d >= best)) {
          best = d;
          ext(i) = hdt(i, k);
        }
      }
    }
    sensors.heading_deg.external.emplace().populate_data(ext, "external", mag_var, align_or_0);
    if (cfg.flag("Ext_Heading_Use"))
      sensors.heading_deg.set_selected("external");
  }
  const auto first_text = [](const TextList& t) { return t.empty() ? std::string() : t.front(); };
  // Pitch with roll taken out: 10 degrees pitch at 60 degrees roll gives arctan(tan 10 * 0.5) =
  // 5.04 degrees.
  const ArrayXd pitch = arctand(tand(sensor.pitch_deg) * cosd(sensor.roll_deg));
  sensors.pitch_deg.internal.emplace().populate_data(pitch, first_text(pcfg.pitch_src));
  sensors.pitch_deg.set_selected("internal");
  sensors.roll_deg.internal.emplace().populate_data(sensor.roll_deg, first_text(pcfg.roll_src));
  sensors.roll_deg.set_selected("internal");
  sensors.temperature_deg_c.internal.emplace().populate_data(sensor.temperature_deg_c,
                                                             first_text(pcfg.temp_src));
  sensors.temperature_deg_c.set_selected("internal");
  sensors.salinity_ppt.internal.emplace().populate_data(sensor.salinity_ppt,
                                                        first_text(pcfg.sal_src));
  // The configured salinity is stored as a one-value user source, while the internal salinity
  // stays selected.
  sensors.salinity_ppt.user.emplace().populate_data(
      ArrayXd::Constant(1, cfg.number("Proc_Salinity")), "mmt");
  sensors.salinity_ppt.set_selected("internal");
  sensors.speed_of_sound_mps.internal.emplace().populate_data(sensor.sos_mps,
                                                              first_text(pcfg.sos_src));
  sensors.speed_of_sound_mps.set_selected("internal");

  // Timing.
  ArrayXd ens_time = nans(n);
  for (Index i = 0; i < n && i < sensor.time.rows(); ++i)
    ens_time(i) = sensor.time(i, 0) * 3600.0 + sensor.time(i, 1) * 60.0 + sensor.time(i, 2) +
                  sensor.time(i, 3) / 100.0;
  ArrayXd duration = nans(n);
  Index first = -1;
  Index last = -1;
  // Each ensemble's duration is the time since the previous valid one; the first valid ensemble
  // and those without a time keep NaN.
  for (Index i = 0; i < n; ++i) {
    if (std::isnan(ens_time(i)))
      continue;
    if (last >= 0) {
      double d = ens_time(i) - ens_time(last);
      if (d < 0.0)
        d += 86400.0;  // past midnight
      duration(i) = d;
    } else {
      first = i;
    }
    last = i;
  }
  const auto serial_time = [&](Index i) {
    double year = sensor.date(i, 0);
    // Years below 100, and NaN years, are read from the two-digit year field plus 2000.
    if (!(year >= 100.0))
      year = 2000.0 + sensor.date_not_y2k(i, 0);
    const double month = sensor.date(i, 1);
    const double day = sensor.date(i, 2);
    // Out-of-range month or day gives NaN rather than a date.
    if (std::isnan(year) || !(month >= 1 && month <= 12) || !(day >= 1 && day <= 31))
      return kNaN;
    return epoch_seconds(static_cast<int>(year), static_cast<unsigned>(month),
                         static_cast<unsigned>(day), ens_time(i));
  };
  double start = kNaN;
  double stop = kNaN;
  std::string date_text;
  // Dates are used only when there is one date row per ensemble.
  if (first >= 0 && sensor.date.rows() == n) {
    start = serial_time(first);
    stop = serial_time(last);
    if (!std::isnan(start)) {
      using namespace std::chrono;
      // The day of the first ensemble, written month/day/year.
      const sys_days day{days{static_cast<long>(std::floor(start / 86400.0))}};
      const year_month_day ymd{day};
      char text[16];
      std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
      date_text = text;
    }
  }
  date_time.populate_data(date_text, start, stop, duration);

  // Checked state and instrument.
  checked = entry.Checked == 1;
  adcp = InstrumentData{};
  adcp.trdi(pd0, entry, mmt);
}

// For TRDI, gives each ensemble with a valid processed bottom-track u the time gathered since the
// last such ensemble, and NaN to the others. Durations NaN, 1.0, 1.2, 0.9 with valid bottom track
// at ensembles 0, 2 and 3 give 0, NaN, 2.2, 0.9. Other makers get the stored durations unchanged.
ArrayXd TransectData::adjusted_ensemble_duration(const TransectData& transect,
                                                 std::string_view /*trans_type*/) {
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  if (transect.adcp.manufacturer != "TRDI")
    return dur;
  const BoatData* bt = transect.boat_vel.get("bt_vel");
  const Index n = dur.size();
  ArrayXd out = nans(n);
  // Without bottom track, or with a length that differs from the durations, every ensemble is NaN.
  if (!bt || bt->u_processed_mps.size() != n)
    return out;
  double running = 0.0;
  for (Index i = 0; i < n; ++i) {
    if (!std::isnan(dur(i)))
      running += dur(i);
    if (!std::isnan(bt->u_processed_mps(i))) {
      out(i) = running;
      running = 0.0;
    }
  }
  return out;
}

// Returns, per cell, whether it lies above the side-lobe cutoff, and the cutoff depth per
// ensemble. With depths 3.0 m, draft 0.2 m, coefficient 0.9397 and lag effect 0.3 m, the cutoff is
// 2.8 * 0.9397 - 0.3 + 0.2 = 2.531 m.
std::pair<ArrayXXb, ArrayXd> TransectData::side_lobe_cutoff(const ArrayXXd& depths, double draft,
                                                            const ArrayXXd& cell_depth,
                                                            const ArrayXd& lag_effect,
                                                            std::string_view cutoff_type,
                                                            double value) {
  const Index n = depths.cols();
  // The range to the shallowest beam's bed, below the transducer.
  ArrayXd range = nanmin_cols(depths) - draft;
  // "Angle" takes a beam angle in degrees; any other type takes the coefficient itself.
  const double coefficient = cutoff_type == "Angle" ? cosd(value) : value;
  ArrayXd cutoff(n);
  for (Index i = 0; i < n; ++i)
    cutoff(i) = range(i) * coefficient - sensor_value(lag_effect, i) + draft;
  ArrayXXb above = ArrayXXb::Constant(cell_depth.rows(), cell_depth.cols(), false);
  // When the cell columns do not match the ensembles, every cell stays marked below the cutoff.
  if (cell_depth.cols() == n)
    above = cell_depth < cutoff.transpose().replicate(cell_depth.rows(), 1);
  return {above, cutoff};
}

// Resets the ensembles used for discharge to all bottom-track ensembles, or to none without bottom
// track.
void TransectData::change_q_ensembles() {
  const Index n = boat_vel.bt_vel ? boat_vel.bt_vel->n_ensembles() : 0;
  in_transect_idx.resize(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i)
    in_transect_idx[static_cast<std::size_t>(i)] = i;
}

void TransectData::change_coord_sys(std::string_view new_coord_sys) {
  w_vel.change_coord_sys(new_coord_sys, sensors, adcp);
  boat_vel.change_coord_sys(new_coord_sys, sensors, adcp);
}

// Order matters: filters see velocities against the current reference, and interpolation fills
// only what the filters left invalid.
void TransectData::update_water() {
  w_vel.set_nav_reference(boat_vel);
  w_vel.apply_filter(*this);
  w_vel.apply_interpolation(*this);
}

void TransectData::change_nav_reference(bool update, std::string_view new_nav_ref) {
  boat_vel.change_nav_reference(new_nav_ref, *this);
  if (update)
    update_water();
}

namespace {

// Turns the bottom-track and water velocities by a heading change (degrees, one value or one
// per ensemble).
void rotate_velocities(TransectData& t, const ArrayXd& change) {
  if (t.boat_vel.bt_vel)
    t.boat_vel.bt_vel->change_heading(change);
  t.w_vel.change_heading(t.boat_vel, change);
}

}  // namespace

// Stores the new variation; velocities are turned by the difference only when the internal heading
// is selected, so it is taken before the value is replaced, e.g. 10 to 12 degrees turns them by 2.
// Water is not re-processed here.
void TransectData::change_mag_var(double magvar) {
  SensorStructure<HeadingData>& h = sensors.heading_deg;
  if (h.external)
    h.external->set_mag_var(magvar, "external");
  if (!h.internal)
    return;
  if (h.selected == "internal") {
    const double change = magvar - h.internal->mag_var_deg;
    h.internal->set_mag_var(magvar, "internal");
    rotate_velocities(*this, ArrayXd::Constant(1, change));
  } else {
    h.internal->set_mag_var(magvar, "internal");
  }
}

// The external offset change is taken before its new value is stored; the internal heading never
// rotates velocities here. Water is always re-processed.
void TransectData::change_offset(double h_offset) {
  SensorStructure<HeadingData>& h = sensors.heading_deg;
  if (h.internal)
    h.internal->set_align_correction(h_offset, "internal");
  if (h.selected == "external" && h.external) {
    const double change = h_offset - h.external->align_correction_deg;
    rotate_velocities(*this, ArrayXd::Constant(1, change));
  }
  if (h.external)
    h.external->set_align_correction(h_offset, "external");
  update_water();
}

// Turns velocities by the per-ensemble difference between the new and old heading, e.g. 92 against
// 90 gives +2 degrees. A missing source or differing lengths leave everything unchanged.
void TransectData::change_heading_source(std::string_view h_source) {
  SensorStructure<HeadingData>& h = sensors.heading_deg;
  const HeadingData* old_source = h.selected_source();
  const std::optional<HeadingData>& new_slot = h_source == "external" ? h.external : h.internal;
  if (!new_slot || old_source == nullptr)
    return;  // a source the transect lacks cannot be selected
  if (new_slot->data.size() != old_source->data.size())
    return;
  const ArrayXd change = new_slot->data - old_source->data;
  h.set_selected(std::string(h_source));
  rotate_velocities(*this, change);
  update_water();
}

void TransectData::boat_interpolations(bool update, std::string_view target,
                                       std::string_view method) {
  if (target == "BT") {
    if (boat_vel.bt_vel)
      boat_vel.bt_vel->apply_interpolation(*this, std::string(method));
  } else if (target == "GPS") {
    if (boat_vel.gga_vel)
      boat_vel.gga_vel->apply_interpolation(*this, std::string(method));
    if (boat_vel.vtg_vel)
      boat_vel.vtg_vel->apply_interpolation(*this, std::string(method));
  }
  // The composite track is rebuilt without touching water, so water is processed once below.
  composite_tracks(false);
  if (update)
    update_water();
}

void TransectData::composite_tracks(bool update, std::optional<std::string> setting) {
  boat_vel.composite_tracks(*this, std::move(setting));
  if (update)
    update_water();
}

void TransectData::boat_filters(bool update, const BoatFilterSettings& settings) {
  if (boat_vel.bt_vel)
    boat_vel.bt_vel->apply_filter(*this, settings);
  // Water is re-processed only when bottom track is the navigation reference.
  if (update && boat_vel.selected == "bt_vel")
    update_water();
}

void TransectData::gps_filters(bool update, const GpsFilterSettings& settings) {
  if (boat_vel.gga_vel)
    boat_vel.gga_vel->apply_gps_filter(*this, settings);
  if (boat_vel.vtg_vel)
    boat_vel.vtg_vel->apply_gps_filter(*this, settings);
  // Water follows GPS filters only when a GPS track is the reference.
  if (update && (boat_vel.selected == "gga_vel" || boat_vel.selected == "vtg_vel"))
    update_water();
}

void TransectData::set_depth_reference(bool update, std::string_view setting) {
  depths.selected = std::string(setting);
  if (update) {
    // process_depths already adjusts the side lobe and updates water; the side lobe is adjusted
    // once more afterwards.
    process_depths(true);
    w_vel.adjust_side_lobe(*this);
  }
}

void TransectData::apply_averaging_method(std::string_view setting) {
  if (depths.bt_depths)
    depths.bt_depths->compute_avg_bt_depth(std::string(setting));
  process_depths(false);
}

// Settings not passed keep the selected depth's current filter and interpolation and the current
// composite setting; the averaging and validity methods apply to bottom track only. Filtering,
// interpolation, composite and side-lobe adjustment run in that order, each using the result of
// the one before.
void TransectData::process_depths(bool update, std::optional<std::string> filter_method,
                                  std::optional<std::string> interpolation_method,
                                  std::optional<std::string> composite_setting,
                                  std::optional<std::string> avg_method,
                                  std::optional<std::string> valid_method) {
  const DepthData* selected = depths.selected_data();
  if (!filter_method && selected)
    filter_method = selected->filter_type;
  if (!interpolation_method && selected)
    interpolation_method = selected->interp_type;
  if (!composite_setting)
    composite_setting = depths.composite;
  if (depths.bt_depths) {
    if (avg_method)
      depths.bt_depths->avg_method = *avg_method;
    if (valid_method)
      depths.bt_depths->valid_data_method = *valid_method;
  }
  depths.depth_filter(*this, filter_method);
  depths.depth_interpolation(*this, interpolation_method);
  depths.composite_depths(*this, composite_setting);
  w_vel.adjust_side_lobe(*this);
  if (update)
    update_water();
}

// Bottom-track and vertical-beam depths move with the draft.
void TransectData::change_draft(double draft_in) {
  if (depths.vb_depths)
    depths.vb_depths->change_draft(draft_in);
  if (depths.bt_depths)
    depths.bt_depths->change_draft(draft_in);
  // The depth sounder keeps its depths, but the ADCP cells it carries move with the ADCP.
  if (depths.ds_depths)
    depths.ds_depths->change_draft(draft_in);
}

// Handles one of three changes named by parameter: temperature source, salinity, or speed-of-sound
// source. Each ends in update_sos, which rescales velocities and depths.
void TransectData::change_sos(std::string_view parameter, std::optional<double> salinity,
                              std::optional<double> temperature,
                              std::optional<std::string> selected, std::optional<double> speed) {
  if (parameter == "temperatureSrc" && selected) {
    if (*selected == "user" && temperature) {
      auto& temp = sensors.temperature_deg_c;
      const Index n = temp.internal ? temp.internal->data.size() : 0;
      if (!temp.user)
        temp.user.emplace();
      // A user temperature gets one value per internal temperature reading.
      temp.user->populate_data(ArrayXd::Constant(n, *temperature), "Manual Input");
    }
    sensors.temperature_deg_c.set_selected(*selected);
    update_sos();
  } else if (parameter == "salinity") {
    if (!salinity)
      return;
    auto& sal = sensors.salinity_ppt;
    if (!sal.user)
      sal.user.emplace();
    sal.user->change_data(ArrayXd::Constant(1, *salinity));
    const double internal =
        sal.internal && sal.internal->data.size() > 0 ? sal.internal->data(0) : kNaN;
    // A salinity equal to the first internal value selects the internal source again.
    sal.set_selected(*salinity == internal ? "internal" : "user");
    update_sos();
  } else if (parameter == "sosSrc" && selected) {
    if (*selected == "internal")
      update_sos();
    else if (*selected == "user" && speed)
      update_sos(std::string("user"), std::string("Manual Input"), speed);
  }
}

// The old speed of sound is read first, because the correction is the ratio of new to old. Without
// arguments it selects the internal source, marked computed if temperature or salinity is user-set
// and calculated otherwise. Calculated restores the original values and selects internal
// temperature and salinity; computed derives a new speed from temperature and salinity.
void TransectData::update_sos(std::optional<std::string> selected,
                              std::optional<std::string> source, std::optional<double> speed) {
  auto& sos = sensors.speed_of_sound_mps;
  const SensorData* current = sos.selected_source();
  const ArrayXd old_sos = current ? current->data : ArrayXd();
  if (!sos.internal)
    return;
  if (selected && *selected == "user" && source && *source == "Manual Input") {
    sos.set_selected("user");
    sos.user.emplace().populate_data(
        ArrayXd::Constant(sos.internal->data_orig.size(), speed.value_or(kNaN)), "Manual Input");
  } else if (!selected && !source) {
    sos.set_selected("internal");
    const bool user_input =
        sensors.temperature_deg_c.selected == "user" || sensors.salinity_ppt.selected == "user";
    sos.internal->set_source(user_input ? "Computed" : "Calculated");
  }
  ArrayXd new_sos;
  if (sos.selected == "internal") {
    if (sos.internal->source == "Calculated") {
      new_sos = sos.internal->data_orig;
      sos.internal->change_data(new_sos);
      sensors.temperature_deg_c.set_selected("internal");
      sensors.salinity_ppt.set_selected("internal");
    } else {
      const SensorData* temp = sensors.temperature_deg_c.selected_source();
      const SensorData* sal = sensors.salinity_ppt.selected_source();
      if (temp == nullptr || sal == nullptr)
        return;
      // A salinity given once stands for every ensemble.
      const ArrayXd salinity =
          sal->data.size() == 1 ? ArrayXd::Constant(temp->data.size(), sal->data(0)) : sal->data;
      if (salinity.size() != temp->data.size())
        return;
      new_sos = Sensors::speed_of_sound(temp->data, salinity);
      sos.internal->change_data(new_sos);
    }
  } else if (sos.user) {
    new_sos = sos.user->data;
  }
  apply_sos_change(old_sos, new_sos);
}

// Scales by new over old, either per ensemble or against one value, e.g. 1485 over 1500 gives
// 0.99; other shape mismatches and empty inputs change nothing.
void TransectData::apply_sos_change(const ArrayXd& old_sos, const ArrayXd& new_sos) {
  if (old_sos.size() == 0 || new_sos.size() == 0)
    return;
  ArrayXd ratio;
  if (old_sos.size() == new_sos.size())
    ratio = new_sos / old_sos;
  else if (old_sos.size() == 1)
    ratio = new_sos / old_sos(0);
  else if (new_sos.size() == 1)
    ratio = new_sos(0) / old_sos;
  else
    return;
  // The RiverRay computes its velocities with the speed of sound of its own; only the depths,
  // which the software derives from travel times, follow.
  if (adcp.model != "RiverRay") {
    w_vel.sos_correction(ratio);
    if (boat_vel.bt_vel)
      boat_vel.bt_vel->sos_correction(ratio);
  }
  depths.sos_correction(ratio);
}

// For each ensemble used for discharge, copies its water cell validity and marks it valid when the
// selected boat velocity is valid, some water cell is valid and its depth label is neither NA nor
// IN.
TransectData::RawValidity TransectData::raw_valid_data(const TransectData& transect) {
  RawValidity out;
  const auto& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  out.ensembles = ArrayXb::Constant(m, false);
  const ArrayXXb& water = transect.w_vel.valid_data.empty()
                              ? ArrayXXb()
                              : ArrayXXb(transect.w_vel.valid_data(water_row::kAll));
  out.cells = ArrayXXb::Constant(water.rows(), m, false);
  const BoatData* boat = transect.boat_vel.selected_data();
  const bool has_boat = boat != nullptr && nancount(boat->u_processed_mps) > 0;
  const DepthData* depth = transect.depths.selected_data();
  for (Index k = 0; k < m; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    const bool nav = has_boat && i < boat->valid_data.cols() && boat->valid_data(boat_row::kAll, i);
    if (i < water.cols())
      out.cells.col(k) = water.col(i);
    const bool has_water = i < water.cols() && water.col(i).any();
    bool has_depth = false;
    if (depth != nullptr && static_cast<std::size_t>(i) < depth->depth_source_ens.size()) {
      const std::string& label = depth->depth_source_ens[static_cast<std::size_t>(i)];
      has_depth = label != "NA" && label != "IN";
    }
    out.ensembles(k) = nav && has_water && has_depth;
  }
  return out;
}

// Moving-bed tests ignore the checked flag; other transects may be limited to checked ones, and
// entries without a file are skipped. The result keeps the entry order, since each built transect
// stays at its index.
std::vector<std::pair<TransectData, MMTtransect>> allocate_transects(const MMTtrdi& mmt,
                                                                     std::string_view type,
                                                                     bool checked) {
  const std::vector<MMTtransect>& candidates = type == "MB" ? mmt.mbt_transects : mmt.transects;
  std::vector<const MMTtransect*> wanted;
  for (const MMTtransect& entry : candidates) {
    if (type != "MB" && checked && entry.Checked != 1)
      continue;
    if (!entry.Files.empty())
      wanted.push_back(&entry);
  }
  // Each file is read and assembled on its own, side by side; its raw ensembles are dropped as
  // soon as its transect is built.
  std::vector<std::optional<TransectData>> built(wanted.size());
  ProgressSink* const progress = current_progress();
  progress_add(progress, static_cast<int>(wanted.size()));
  parallel_for(static_cast<Index>(wanted.size()), [&](Index k) {
    progress_check(progress);
    const MMTtransect& entry = *wanted[static_cast<std::size_t>(k)];
    const std::filesystem::path file = std::filesystem::path(mmt.path) / entry.Files.front();
    std::error_code ec;
    // A missing file is skipped without error, while a readable file with no ensembles throws.
    if (std::filesystem::is_regular_file(file, ec)) {  // else the file was not kept with it
      const Pd0TRDI pd0(file.string());
      if (pd0.n_ensembles() == 0)
        throw FileError(file.string(), "holds no PD0 ensemble");
      if (pd0.Wt)  // without water track it is no discharge transect
        built[static_cast<std::size_t>(k)].emplace().trdi(entry, pd0, mmt);
    }
    progress_step(progress, entry.Files.front());
  });
  std::vector<std::pair<TransectData, MMTtransect>> out;
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (built[k])
      out.emplace_back(std::move(*built[k]), *wanted[k]);
  return out;
}

}  // namespace dulo
