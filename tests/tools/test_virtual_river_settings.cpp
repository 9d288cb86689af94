// Dulo's processing settings on virtual-river measurements of every format: the discharge they
// give against the river's truth, reapplying them unchanged, changing one entry at a time, the
// no-filter settings, and the measurements that have no checked transect.

#include "Generator.h"
#include "WrittenRiver.h"

#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/parallel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace dulo {
namespace {

using Written = test::WrittenRiver;
using nlohmann::json;

// Steep banks, whose edges the custom coefficients describe exactly wherever the edge pings lie.
json scenario_for(const std::string& format) {
  json s = json::parse(R"({"width_m": 50, "bed": "flat", "max_depth_m": 3.0,
    "bank_depth_m": 3.0, "mean_velocity_mps": 0.9, "flow_direction_deg": 60, "transects": 4,
    "boat_speed_mps": 0.5, "left_edge_m": 4, "right_edge_m": 4, "matched_edges": true,
    "magnetic_variation_deg": 5, "yaw_deg": 3, "velocity_noise_mps": 0.01, "bad_cells": 0.02,
    "bad_bottom_track": 0.02})");
  s["format"] = format;
  return s;
}

Measurement load(const Written& w, const char* processing = "Dulo") {
  return w.measurement.format == "TRDI"
             ? Measurement({w.mmt()}, "TRDI", processing)
             : Measurement(w.transect_files(), w.measurement.format, processing);
}

// The settings read back equal those applied, but for the thresholds an automatic filter works
// out from the data (or keeps while off) and the automatic extrapolation fit, which follow the
// data.
void expect_same_settings(const Settings& applied, const Settings& read) {
  const std::vector<std::pair<std::string, std::string>> derived = {
      {"BTdFilterThreshold", "BTdFilter"},      {"BTwFilterThreshold", "BTwFilter"},
      {"WTdFilterThreshold", "WTdFilter"},      {"WTwFilterThreshold", "WTwFilter"},
      {"ggaAltitudeFilterChange", "ggaAltitudeFilter"}, {"GPSHDOPFilterMax", "GPSHDOPFilter"},
      {"GPSHDOPFilterChange", "GPSHDOPFilter"}};
  ASSERT_EQ(applied.size(), read.size());
  for (const auto& [key, value] : applied) {
    const auto d = std::find_if(derived.begin(), derived.end(),
                                [&](const auto& p) { return p.first == key; });
    if (d != derived.end() && setting_text(applied, d->second) != "Manual")
      continue;
    if (key.rfind("extrap", 0) == 0)
      continue;
    EXPECT_EQ(value, setting_at(read, key)) << key;
  }
}

std::vector<double> totals(const Measurement& m) {
  std::vector<double> q;
  for (const QComp& d : m.discharge)
    q.push_back(d.total);
  return q;
}

TEST(VirtualRiverSettings, DuloProcessingGivesTheRiversDischargeInEveryFormat) {
  for (const char* format : {"TRDI", "SonTek", "Nortek"}) {
    SCOPED_TRACE(format);
    const Written w(scenario_for(format), std::string("settings_truth_") + format, 21);
    const Measurement m = load(w);
    EXPECT_EQ("Dulo", m.processing);
    ASSERT_TRUE(m.extrap_fit && m.initial_settings && m.uncertainty && m.qa);
    EXPECT_EQ("Automatic", m.extrap_fit->fit_method);
    EXPECT_EQ("abba", m.transects[0].w_vel.interpolate_cells);
    ASSERT_EQ(4u, m.discharge.size());
    for (std::size_t n = 0; n < 4; ++n) {
      const double truth = w.measurement.transects[n].truth.total;
      EXPECT_NEAR(truth, m.discharge[n].total, 0.01 * truth) << n;
    }
  }
}

TEST(VirtualRiverSettings, ReapplyingTheCurrentSettingsChangesNothing) {
  for (const char* format : {"TRDI", "SonTek"}) {
    SCOPED_TRACE(format);
    const Written w(scenario_for(format), std::string("settings_reapply_") + format, 22);
    Measurement m = load(w);
    const std::vector<double> before = totals(m);
    const double u = m.uncertainty->total_95;
    Settings s = m.current_settings();
    m.apply_settings(s);
    EXPECT_EQ(before, totals(m));
    EXPECT_EQ(u, m.uncertainty->total_95);
    EXPECT_EQ(s, m.current_settings());
  }
}

TEST(VirtualRiverSettings, EachEntryChangesWhatItNamesAndNothingElse) {
  const Written w(scenario_for("TRDI"), "settings_one_entry", 23);
  const Measurement loaded = load(w);
  struct Case {
    std::vector<std::pair<std::string, SettingValue>> changes;
    std::function<bool(const TransectData&)> took_effect;
  };
  const std::vector<Case> cases = {
      {{{"BTdFilter", std::string("Manual")}, {"BTdFilterThreshold", 0.05}},
       [](const TransectData& t) {
         return t.boat_vel.bt_vel->d_filter == "Manual" &&
                t.boat_vel.bt_vel->d_filter_threshold == 0.05;
       }},
      {{{"BTwFilter", std::string("Off")}},
       [](const TransectData& t) { return t.boat_vel.bt_vel->w_filter == "Off"; }},
      {{{"BTbeamFilter", 4.0}},
       [](const TransectData& t) { return t.boat_vel.bt_vel->beam_filter == 4; }},
      {{{"BTInterpolation", std::string("HoldLast")}},
       [](const TransectData& t) { return t.boat_vel.bt_vel->interpolate == "HoldLast"; }},
      {{{"WTdFilter", std::string("Manual")}, {"WTdFilterThreshold", 0.2}},
       [](const TransectData& t) {
         return t.w_vel.d_filter == "Manual" && t.w_vel.d_filter_threshold == 0.2;
       }},
      {{{"WTbeamFilter", 4.0}}, [](const TransectData& t) { return t.w_vel.beam_filter == 4; }},
      {{{"WTExcludedDistance", 0.5}},
       [](const TransectData& t) { return t.w_vel.excluded_dist_m == 0.5; }},
      {{{"depthFilterType", std::string("TRDI")}},
       [](const TransectData& t) { return t.depths.bt_depths->filter_type == "TRDI"; }},
      {{{"depthAvgMethod", std::string("Simple")}},
       [](const TransectData& t) { return t.depths.bt_depths->avg_method == "Simple"; }},
      {{{"NavRef", std::string("gga_vel")}},
       [](const TransectData& t) { return t.boat_vel.selected == "gga_vel"; }},
      {{{"edgeVelMethod", std::string("Profile")}},
       [](const TransectData& t) { return t.edges.vel_method == "Profile"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.front().first);
    Measurement m = loaded;
    Settings s = m.current_settings();
    for (const auto& [key, value] : c.changes)
      s[key] = value;
    m.apply_settings(s);
    for (const TransectData& t : m.transects)
      EXPECT_TRUE(c.took_effect(t));
    // Read back, the settings are those applied: nothing else moved.
    expect_same_settings(s, m.current_settings());
  }
}

TEST(VirtualRiverSettings, NoFilterSettingsTurnEveryFilterOff) {
  const Written w(scenario_for("TRDI"), "settings_none", 24);
  const Measurement m = load(w, "None");
  EXPECT_EQ("None", m.processing);
  const Settings s = m.current_settings();
  for (const char* key : {"BTdFilter", "BTwFilter", "WTdFilter", "WTwFilter", "ggaAltitudeFilter",
                          "GPSHDOPFilter", "WTwtDepthFilter"})
    EXPECT_EQ("Off", setting_text(s, key)) << key;
  EXPECT_EQ("None", setting_text(s, "BTInterpolation"));
  EXPECT_EQ("None", setting_text(s, "depthFilterType"));
  // The water is still interpolated, as the settings are applied the usual way.
  EXPECT_EQ("abba", setting_text(s, "WTCellInterpolation"));
  // The extrapolation comes from the fit, the no-filter settings having none of their own.
  ASSERT_TRUE(m.extrap_fit);
  EXPECT_EQ(m.extrap_fit->sel_fit.back().top_method, setting_text(s, "extrapTop"));
  EXPECT_TRUE(std::isfinite(m.discharge[0].total));
}

TEST(VirtualRiverSettings, MissingEntryStopsBeforeAnythingChanges) {
  const Written w(scenario_for("TRDI"), "settings_missing", 25);
  Measurement m = load(w);
  const std::vector<double> before = totals(m);
  Settings s = m.current_settings();
  s["BTInterpolation"] = std::string("None");
  s.erase("WTdFilter");
  EXPECT_THROW(m.apply_settings(s), std::invalid_argument);
  EXPECT_EQ("Linear", m.transects[0].boat_vel.bt_vel->interpolate);
  EXPECT_EQ(before, totals(m));
}

TEST(VirtualRiverSettings, MeasurementWithoutCheckedTransectsLoadsAndCounts) {
  const Written w(scenario_for("TRDI"), "settings_unchecked", 26);
  std::string text;
  {
    std::ifstream in(w.mmt(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (std::size_t at = text.find("Checked=\"1\""); at != std::string::npos;
       at = text.find("Checked=\"1\"", at))
    text.replace(at, 11, "Checked=\"0\"");
  {
    std::ofstream out(w.mmt(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  Measurement m = load(w);
  ASSERT_EQ(4u, m.transects.size());
  EXPECT_TRUE(Measurement::checked_transects(m).empty());
  // Every transect keeps a usable extrapolation of its own and a discharge.
  for (std::size_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(m.transects[n].extrap.exponent.has_value());
    EXPECT_TRUE(std::isfinite(*m.transects[n].extrap.exponent));
    EXPECT_TRUE(std::isfinite(m.discharge[n].total));
  }
  EXPECT_TRUE(std::isnan(Measurement::mean_discharges(m).at("total_mean")));
  ASSERT_TRUE(m.qa);
  EXPECT_EQ("warning", m.qa->transects.status);

  // Choosing transects recomputes everything for them; choosing none empties the mean again.
  m.selected_transects_changed({0, 1});
  EXPECT_TRUE(m.transects[0].checked && m.transects[1].checked && !m.transects[2].checked);
  EXPECT_NEAR((m.discharge[0].total + m.discharge[1].total) / 2,
              Measurement::mean_discharges(m).at("total_mean"), 1e-9);
  EXPECT_TRUE(std::isfinite(m.uncertainty->cov));
  m.selected_transects_changed({});
  EXPECT_TRUE(Measurement::checked_transects(m).empty());
  EXPECT_EQ("warning", m.qa->transects.status);
}

// Applying settings skips the water filters and interpolation with the old settings that a full
// update of the depths would run; the water comes out as the full sequence leaves it, to the bit.
TEST(VirtualRiverSettings, ShortenedWaterUpdateEqualsTheFullSequence) {
  const Written w(scenario_for("TRDI"), "settings_full_sequence", 29);
  const Measurement loaded = load(w);
  Settings s = loaded.current_settings();
  s["WTdFilter"] = std::string("Manual");
  s["WTdFilterThreshold"] = 0.1;
  s["BTInterpolation"] = std::string("HoldLast");
  s["depthFilterType"] = std::string("TRDI");
  Measurement fast = loaded;
  fast.apply_settings(s);

  Measurement full = loaded;
  for (TransectData& t : full.transects) {
    t.boat_filters(false, {.beam = -1,
                           .difference = "Auto",
                           .difference_threshold = std::nullopt,
                           .vertical = "Auto",
                           .vertical_threshold = std::nullopt,
                           .other = "Off"});
    t.boat_interpolations(false, "BT", "HoldLast");
    if (t.gps) {
      const GpsFilterSettings gps{.differential = 2,
                                  .altitude = "Auto",
                                  .altitude_threshold = std::nullopt,
                                  .hdop = "Auto",
                                  .hdop_max_threshold = std::nullopt,
                                  .hdop_change_threshold = std::nullopt,
                                  .other = "Off"};
      t.gps_filters(false, gps);
      t.gps_filters(false, {.differential = std::nullopt,
                            .altitude = std::nullopt,
                            .altitude_threshold = std::nullopt,
                            .hdop = "Auto",
                            .hdop_max_threshold = std::nullopt,
                            .hdop_change_threshold = std::nullopt,
                            .other = "Off"});
      t.boat_interpolations(false, "GPS", "Linear");
    }
    t.set_depth_reference(false, "bt_depths");
    t.process_depths(true, "TRDI", "Linear", "Off", "IDW", "Dulo");  // with the water update
    t.w_vel.apply_filter(t, {.beam = -1,
                             .difference = "Manual",
                             .difference_threshold = 0.1,
                             .vertical = "Auto",
                             .vertical_threshold = std::nullopt,
                             .other = "Off",
                             .excluded = setting_number(s, "WTExcludedDistance"),
                             .snr = "Off",
                             .wt_depth = "On"});
    t.w_vel.apply_interpolation(t, "abba", "abba");
  }
  for (std::size_t n = 0; n < full.transects.size(); ++n) {
    const WaterData& a = fast.transects[n].w_vel;
    const WaterData& b = full.transects[n].w_vel;
    EXPECT_TRUE((a.u_processed_mps.isNaN() == b.u_processed_mps.isNaN()).all());
    EXPECT_TRUE((a.u_processed_mps.isNaN() || a.u_processed_mps == b.u_processed_mps).all());
    EXPECT_TRUE((a.v_processed_mps.isNaN() || a.v_processed_mps == b.v_processed_mps).all());
    for (Index r = 0; r < a.valid_data.slices(); ++r)
      EXPECT_TRUE((a.valid_data(r) == b.valid_data(r)).all()) << "row " << r;
    EXPECT_EQ(a.d_filter_threshold, b.d_filter_threshold);
    EXPECT_EQ(a.w_filter_threshold, b.w_filter_threshold);
  }
}

// Transects are read and processed side by side; the result is the serial run's, to the bit.
TEST(VirtualRiverSettings, SideBySideProcessingEqualsTheSerialRun) {
  for (const char* format : {"TRDI", "SonTek"}) {
    SCOPED_TRACE(format);
    const Written w(scenario_for(format), std::string("settings_serial_") + format, 28);
    parallel_workers_limit() = 1;
    const Measurement serial = load(w);
    parallel_workers_limit() = 4;
    const Measurement parallel = load(w);
    parallel_workers_limit() = 0;
    EXPECT_EQ(totals(serial), totals(parallel));
    EXPECT_EQ(serial.uncertainty->total_95, parallel.uncertainty->total_95);
    EXPECT_EQ(serial.qa->all_messages(), parallel.qa->all_messages());
    for (std::size_t n = 0; n < serial.transects.size(); ++n)
      EXPECT_TRUE((serial.transects[n].w_vel.u_processed_mps.isNaN() ==
                   parallel.transects[n].w_vel.u_processed_mps.isNaN())
                      .all());
  }
}

// A heading change recomputes only when a transect uses the heading it changes: the internal
// compass for the variation, an external device for its offset. A recomputation builds a new
// uncertainty, which drops the hydrographer's overrides; that shows whether one ran.
TEST(VirtualRiverSettings, HeadingChangesRecomputeOnlyWhenTheHeadingIsInUse) {
  const Written w(scenario_for("TRDI"), "settings_heading", 30);
  Measurement m = load(w);
  ASSERT_EQ("internal", m.transects[0].sensors.heading_deg.selected);
  m.uncertainty->cov_95_user = 1.0;
  m.change_h_offset(5.0);  // no external device in use: nothing to recompute
  EXPECT_EQ(std::optional<double>(1.0), m.uncertainty->cov_95_user);
  m.change_magvar(12.0, 1);  // the internal compass of transect 1
  EXPECT_EQ(12.0, m.transects[1].sensors.heading_deg.internal->mag_var_deg);
  EXPECT_EQ(5.0, m.transects[0].sensors.heading_deg.internal->mag_var_deg);
  EXPECT_FALSE(m.uncertainty->cov_95_user.has_value());
  // Inconsistent variations are what the compass check looks for.
  EXPECT_EQ("caution", m.qa->compass.status2);
}

TEST(VirtualRiverSettings, DraftChangeMovesTheDischargeAndIsKept) {
  const Written w(scenario_for("TRDI"), "settings_draft", 27);
  Measurement m = load(w);
  const std::vector<double> before = totals(m);
  m.change_draft(0.5);
  for (const TransectData& t : m.transects)
    EXPECT_EQ(0.5, t.depths.bt_depths->draft_use_m);
  // A deeper transducer: more water above the first cell, more discharge.
  EXPECT_GT(m.discharge[0].total, before[0]);
  // The new draft stays through another application of the settings.
  Settings s = m.current_settings();
  const std::vector<double> after = totals(m);
  m.apply_settings(s);
  EXPECT_EQ(after, totals(m));
}

}  // namespace
}  // namespace dulo
