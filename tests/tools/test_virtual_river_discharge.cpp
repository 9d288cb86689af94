// Discharge end to end: virtual-river measurements written as PD0 and MMT files, loaded as
// WinRiver II configured them, and computed, against the river's true discharge.

#include "Generator.h"
#include "WrittenRiver.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace dulo {
namespace {

namespace fs = std::filesystem;

using Written = test::WrittenRiver;

std::unique_ptr<Written> write(const std::string& scenario_json, const std::string& tag,
                               unsigned seed = 3) {
  return std::make_unique<Written>(nlohmann::json::parse(scenario_json), "discharge_" + tag, seed);
}

double rel(double value, double truth) {
  return std::abs(value - truth) / std::abs(truth);
}

TEST(VirtualRiverDischarge, TrueLawGivesTheTrueDischargeOfEveryLayer) {
  struct Case {
    const char* name;
    const char* scenario;
  };
  // Flat beds with vertical banks, whose custom edge coefficients match the river, so that
  // every part of the discharge has an exact counterpart in the truth.
  const Case cases[] = {
      {"earth", R"({"width_m": 40, "bed": "flat", "max_depth_m": 3.0, "bank_depth_m": 3.0,
        "exponent": 0.1667, "mean_velocity_mps": 0.8, "flow_direction_deg": 20,
        "transects": 2, "boat_speed_mps": 0.6, "left_edge_m": 3, "right_edge_m": 4,
        "matched_edges": true, "draft_m": 0.3, "coord_sys": "Earth", "gps": false})"},
      {"beam", R"({"width_m": 60, "bed": "flat", "max_depth_m": 5.0, "bank_depth_m": 5.0,
        "exponent": 0.25, "mean_velocity_mps": 1.1, "flow_direction_deg": 200,
        "transects": 2, "first_start_bank": "Right", "boat_speed_mps": 0.8,
        "left_edge_m": 6, "right_edge_m": 2, "matched_edges": true, "cell_size_m": 0.5,
        "coord_sys": "Beam", "pitch_deg": 1.5, "roll_deg": -1.0,
        "magnetic_variation_deg": -8, "missing_ensembles": 0.03, "bad_cells": 0.03})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = write(c.scenario, c.name);
    const TrdiMeasurement m = load_trdi(w->mmt());
    ASSERT_EQ(2u, m.transects.size());
    double totals[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
      const vr::Truth& truth = w->measurement.transects[i].truth;
      QComp q;
      q.populate_data(m.transects[i]);
      EXPECT_LT(rel(q.top, truth.top), 0.005) << q.top << " " << truth.top;
      EXPECT_LT(rel(q.middle, truth.middle), 0.005) << q.middle << " " << truth.middle;
      EXPECT_LT(rel(q.bottom, truth.bottom), 0.005) << q.bottom << " " << truth.bottom;
      EXPECT_LT(rel(q.left, truth.left), 0.005) << q.left << " " << truth.left;
      EXPECT_LT(rel(q.right, truth.right), 0.005) << q.right << " " << truth.right;
      EXPECT_LT(rel(q.total, truth.total), 0.005) << q.total << " " << truth.total;
      EXPECT_EQ(q.total, q.total_uncorrected);
      totals[i] = q.total;
    }
    // The same river crossed from either bank.
    EXPECT_LT(rel(totals[1], totals[0]), 0.001);
  }
}

// The measurement's automatic fit applied to every transect, as the measurement does.
struct AutoFit {
  SelectFit fit;
  std::vector<QComp> q;
};
AutoFit automatic_fit(TrdiMeasurement& m) {
  ComputeExtrap extrap;
  extrap.populate_data(m.transects);
  AutoFit out{extrap.sel_fit.back(), {}};
  for (TransectData& t : m.transects) {
    t.extrap.set_extrap_data(out.fit.top_method, out.fit.bot_method, out.fit.exponent);
    out.q.emplace_back().populate_data(t);
  }
  return out;
}

// A power-law river measured with bad cells and lost pings: the composite profile's fit finds the
// law, and with it the discharge.
TEST(VirtualRiverDischarge, AutomaticFitFindsThePowerLaw) {
  const auto w = write(R"({"width_m": 60, "bed": "flat", "max_depth_m": 5.0,
    "bank_depth_m": 5.0, "exponent": 0.22, "mean_velocity_mps": 1.0, "flow_direction_deg": 120,
    "transects": 4, "boat_speed_mps": 0.7, "left_edge_m": 4, "right_edge_m": 3,
    "matched_edges": true, "coord_sys": "Beam", "pitch_deg": 1.0, "roll_deg": -0.5,
    "magnetic_variation_deg": 5, "bad_cells": 0.02, "missing_ensembles": 0.01})",
                       "automatic");
  TrdiMeasurement m = load_trdi(w->mmt());
  const AutoFit a = automatic_fit(m);
  EXPECT_EQ("Power", a.fit.top_method);
  EXPECT_EQ("Power", a.fit.bot_method);
  EXPECT_NEAR(0.22, a.fit.exponent, 0.02);
  for (std::size_t i = 0; i < a.q.size(); ++i)
    EXPECT_LT(rel(a.q[i].total, w->measurement.transects[i].truth.total), 0.01) << i;
}

// A river slowed near the surface (wind, or a rougher surface layer): the power law through the
// whole profile overshoots the uppermost layers by more than 0.1, so the fit takes a constant top
// and a no-slip bottom, which come closer to the truth than the power law.
TEST(VirtualRiverDischarge, SurfaceSlowdownTakesAConstantTop) {
  const auto w = write(R"({"width_m": 60, "bed": "flat", "max_depth_m": 5.0,
    "bank_depth_m": 5.0, "profile": "surface_slowdown", "exponent": 0.1667, "slowdown": 0.35,
    "slowdown_power": 8, "mean_velocity_mps": 1.0, "flow_direction_deg": 120, "transects": 2,
    "boat_speed_mps": 0.7, "left_edge_m": 4, "right_edge_m": 3, "matched_edges": true,
    "coord_sys": "Earth"})",
                       "slowdown");
  TrdiMeasurement m = load_trdi(w->mmt());
  const AutoFit a = automatic_fit(m);
  EXPECT_GT(a.fit.top_max_diff, 0.1);
  EXPECT_EQ("Constant", a.fit.top_method);
  EXPECT_EQ("No Slip", a.fit.bot_method);
  for (std::size_t i = 0; i < a.q.size(); ++i) {
    QComp power;
    power.populate_data(m.transects[i], std::string("Power"), std::string("Power"),
                        a.fit.pp_exponent);
    const double truth = w->measurement.transects[i].truth.total;
    EXPECT_LT(std::abs(a.q[i].total - truth), std::abs(power.total - truth)) << i;
  }
}

// A measurement read and assembled, before it is prepared: the tests change the file's settings
// in memory first.
TrdiMeasurement assembled(const std::string& mmt_file, bool checked = false) {
  TrdiMeasurement m;
  m.file = mmt_file;
  m.mmt = MMTtrdi(mmt_file);
  for (auto& [transect, entry] : allocate_transects(m.mmt, "Q", checked)) {
    m.transects.push_back(std::move(transect));
    m.entries.push_back(std::move(entry));
  }
  return m;
}

constexpr const char* kSmallRiver = R"({"width_m": 20, "bed": "flat", "max_depth_m": 2.0,
  "bank_depth_m": 2.0, "transects": 2, "boat_speed_mps": 1.0, "left_edge_m": 2,
  "right_edge_m": 2, "coord_sys": "Earth", "speed_of_sound_mps": 1480})";

TEST(LoadTrdi, ThresholdsComeFromTheFirstTransectOfTheFileEvenWhenNotLoaded) {
  const auto w = write(kSmallRiver, "thresholds");
  TrdiMeasurement m;
  m.file = w->mmt();
  m.mmt = MMTtrdi(w->mmt());
  m.mmt.transects[0].Checked = 0;
  m.mmt.transects[0].active_config.set("Proc_WT_Error_Velocity_Threshold", 0.123);
  m.mmt.transects[0].active_config.set("Proc_BT_Up_Vel_Threshold", 0.456);
  m.mmt.transects[0].active_config.set("Proc_Use_3_Beam_WT", 0.0);
  m.mmt.transects[0].active_config.set("Proc_Use_Weighted_Mean_Depth", 0.0);
  for (auto& [transect, entry] : allocate_transects(m.mmt, "Q", true)) {
    m.transects.push_back(std::move(transect));
    m.entries.push_back(std::move(entry));
  }
  prepare_trdi_transects(m);
  ASSERT_EQ(1u, m.transects.size());
  const TransectData& t = m.transects.front();
  EXPECT_EQ("virtual_1.PD0", t.file_name);
  EXPECT_EQ("Manual", t.w_vel.d_filter);
  EXPECT_EQ(0.123, t.w_vel.d_filter_threshold);
  EXPECT_EQ(4, t.w_vel.beam_filter);
  EXPECT_EQ(0.456, t.boat_vel.bt_vel->w_filter_threshold);
  EXPECT_EQ("Simple", t.depths.bt_depths->avg_method);
  EXPECT_EQ("TRDI", t.depths.bt_depths->valid_data_method);
  EXPECT_EQ("On", t.w_vel.wt_depth_filter);
  EXPECT_EQ("None", t.boat_vel.bt_vel->interpolate);
  EXPECT_EQ("None", t.w_vel.interpolate_cells);

  // A threshold the configuration does not give stops the loading, naming the file.
  m.mmt.transects[0].active_config.set("Proc_WT_Up_Vel_Threshold", std::string("n/a"));
  try {
    prepare_trdi_transects(m);
    ADD_FAILURE() << "a missing threshold was accepted";
  } catch (const FileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Proc_WT_Up_Vel_Threshold"));
    EXPECT_EQ(m.file, e.file());
  }
}

TEST(LoadTrdi, SiteReferenceFallsBackToBottomTrackWhenATransectLacksIt) {
  const auto w = write(kSmallRiver, "reference");
  for (const bool all_have_gga : {true, false}) {
    TrdiMeasurement m = assembled(w->mmt());
    m.mmt.site_info.set("Reference", std::string("GGA"));
    if (!all_have_gga)
      m.transects[1].boat_vel.gga_vel.reset();
    prepare_trdi_transects(m);
    EXPECT_EQ(all_have_gga ? "GGA" : "BT", m.nav_ref);
    for (const TransectData& t : m.transects) {
      EXPECT_EQ(all_have_gga ? "gga_vel" : "bt_vel", t.boat_vel.selected);
      // GPS velocities are held over gaps as WinRiver II does.
      if (t.boat_vel.gga_vel) {
        EXPECT_EQ("HoldLast", t.boat_vel.gga_vel->interpolate);
      }
    }
  }
}

TEST(LoadTrdi, FixedSpeedOfSoundRescalesVelocitiesDepthsAndDischarge) {
  const auto w = write(R"({"width_m": 20, "bed": "flat", "max_depth_m": 2.0,
    "bank_depth_m": 2.0, "transects": 1, "boat_speed_mps": 1.0, "left_edge_m": 2,
    "right_edge_m": 2, "coord_sys": "Earth", "flow_direction_deg": 30, "draft_m": 0.2,
    "speed_of_sound_mps": 1480})",
                       "sos");
  TrdiMeasurement recorded = assembled(w->mmt());
  prepare_trdi_transects(recorded);
  TrdiMeasurement fixed = assembled(w->mmt());
  fixed.entries[0].active_config.set("Proc_Speed_of_Sound_Correction", 2.0);
  fixed.entries[0].active_config.set("Proc_Fixed_Speed_Of_Sound", 1500.0);
  prepare_trdi_transects(fixed);
  const double r = 1500.0 / 1480.0;
  const TransectData& a = recorded.transects[0];
  const TransectData& b = fixed.transects[0];
  EXPECT_EQ("user", b.sensors.speed_of_sound_mps.selected);
  // Velocities scale by the ratio, ranges below the transducer too.
  const Index k = 2, e = 5;
  ASSERT_FALSE(std::isnan(a.w_vel.u_processed_mps(k, e)));
  EXPECT_NEAR(a.w_vel.u_processed_mps(k, e) * r, b.w_vel.u_processed_mps(k, e), 1e-12);
  EXPECT_NEAR(a.w_vel.v_processed_mps(k, e) * r, b.w_vel.v_processed_mps(k, e), 1e-12);
  EXPECT_NEAR(a.boat_vel.bt_vel->u_processed_mps(e) * r, b.boat_vel.bt_vel->u_processed_mps(e),
              1e-12);
  EXPECT_NEAR(0.2 + (a.depths.bt_depths->depth_processed_m(e) - 0.2) * r,
              b.depths.bt_depths->depth_processed_m(e), 1e-9);
  // The middle's cells: velocity x velocity x cell size, each scaled.
  QComp qa, qb;
  qa.populate_data(a);
  qb.populate_data(b);
  EXPECT_NEAR(qa.middle * r * r * r, qb.middle, 1e-9 * std::abs(qa.middle));
}

}  // namespace
}  // namespace dulo
