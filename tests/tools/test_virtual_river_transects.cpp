// Virtual-river measurements through Dulo's transect assembly: bottom track, GGA and VTG come
// back as the boat velocity the scenario sailed, and the water velocities as the river's.
#include "Generator.h"
#include "River.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace dulo {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

TEST(VirtualRiverBoat, BottomTrackAndGpsGiveTheScenarioBoatVelocity) {
  // 40 m of track between the edges at 0.5 m/s: 80 pings of 1 s, so the speed is exact.
  for (const char* coord : {"Beam", "Earth"}) {
    SCOPED_TRACE(coord);
    const auto scenario = vr::scenario_from_json(nlohmann::json::parse(std::string(R"({
      "width_m": 50, "bed": "parabolic", "max_depth_m": 3.0, "bank_depth_m": 0.8,
      "mean_velocity_mps": 0.9, "flow_direction_deg": 35, "transects": 2,
      "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5,
      "pitch_deg": 2.0, "roll_deg": -1.5, "magnetic_variation_deg": 12.0,
      "bad_bottom_track": 0.1, "coord_sys": ")") + coord + R"("})"));
    const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_boat";
    std::filesystem::remove_all(folder);
    vr::write_measurement(folder, "virtual", vr::generate(scenario, 5));
    const MMTtrdi mmt((folder / "virtual.mmt").string());
    ASSERT_EQ(2u, mmt.transects.size());
    for (std::size_t k = 0; k < 2; ++k) {
      const MMTtransect& entry = mmt.transects[k];
      const Pd0TRDI pd0((folder / entry.Files.front()).string());
      TransectData t;
      t.trdi(entry, pd0, mmt);
      t.boat_vel.change_coord_sys("Earth", t.sensors, t.adcp);
      // From the left bank the boat heads across the flow to its right: azimuth 35 + 90.
      const double sign = t.start_edge == "Left" ? 1.0 : -1.0;
      const double u = sign * 0.5 * std::sin(125 * kDeg);
      const double v = sign * 0.5 * std::cos(125 * kDeg);
      SCOPED_TRACE(t.start_edge);

      const BoatData& bt = *t.boat_vel.bt_vel;
      Index compared = 0;
      for (Index i = 0; i < bt.n_ensembles(); ++i) {
        if (!bt.valid_data(boat_row::kAll, i))
          continue;
        // Velocities recorded to the millimetre per second.
        EXPECT_NEAR(u, bt.u_mps(i), 0.003) << i;
        EXPECT_NEAR(v, bt.v_mps(i), 0.003) << i;
        ++compared;
      }
      EXPECT_GT(compared, 60);
      EXPECT_GT(bt.num_invalid, 0);  // the lost pings

      ASSERT_TRUE(t.boat_vel.gga_vel);
      ASSERT_TRUE(t.boat_vel.vtg_vel);
      for (const BoatData* gps : {&*t.boat_vel.gga_vel, &*t.boat_vel.vtg_vel}) {
        SCOPED_TRACE(gps->nav_ref);
        Index valid = 0;
        for (Index i = 0; i < gps->n_ensembles(); ++i) {
          if (!gps->valid_data(boat_row::kAll, i))
            continue;
          EXPECT_NEAR(u, gps->u_mps(i), 0.002) << i;
          EXPECT_NEAR(v, gps->v_mps(i), 0.002) << i;
          ++valid;
        }
        // Every ping but the first (which opens the GGA track) has a GPS velocity.
        EXPECT_GE(valid, gps->n_ensembles() - 1);
      }
      // Ship track: the crossing's 40 m.
      const BoatTrack track = BoatStructure::compute_boat_track(t, "gga_vel");
      EXPECT_NEAR(40.0, track.distance_m(track.distance_m.size() - 1), 0.1);
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(VirtualRiverWater, EarthVelocitiesReferredToBottomTrackAreTheRivers) {
  // A flat bed, so every vertical has the same profile; beam coordinates with attitude and
  // magnetic variation, and earth coordinates without.
  for (const char* extra : {R"("coord_sys": "Beam", "pitch_deg": 2.0, "roll_deg": -1.5,
                               "magnetic_variation_deg": 12.0)",
                            R"("coord_sys": "Earth")"}) {
    SCOPED_TRACE(extra);
    const auto scenario = vr::scenario_from_json(nlohmann::json::parse(std::string(R"({
      "width_m": 30, "bed": "flat", "max_depth_m": 2.5, "bank_depth_m": 2.5,
      "mean_velocity_mps": 0.9, "flow_direction_deg": 35, "transects": 2,
      "boat_speed_mps": 0.5, "left_edge_m": 3, "right_edge_m": 3, "bad_cells": 0.05,
      "missing_ensembles": 0.02, )") + extra + "}"));
    const vr::River river(scenario.channel, scenario.profile, scenario.mean_velocity_mps);
    const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_water";
    std::filesystem::remove_all(folder);
    vr::write_measurement(folder, "virtual", vr::generate(scenario, 7));
    const MMTtrdi mmt((folder / "virtual.mmt").string());
    for (const MMTtransect& entry : mmt.transects) {
      const Pd0TRDI pd0((folder / entry.Files.front()).string());
      TransectData t;
      t.trdi(entry, pd0, mmt);
      t.change_coord_sys("Earth");
      t.process_depths(false);
      t.update_water();
      const WaterData& wt = t.w_vel;
      const ArrayXXd& cell_depth = t.depths.bt_depths->depth_cell_depth_m;
      Index compared = 0;
      double worst = 0.0;
      for (Index i = 0; i < wt.n_ensembles(); ++i)
        for (Index k = 0; k < wt.n_cells(); ++k) {
          if (!wt.valid_data(water_row::kAll)(k, i))
            continue;
          const double speed = river.velocity_at(10.0, cell_depth(k, i));
          worst = std::max({worst, std::abs(wt.u_mps(k, i) - speed * std::sin(35 * kDeg)),
                            std::abs(wt.v_mps(k, i) - speed * std::cos(35 * kDeg))});
          ++compared;
        }
      // Each beam of the water and of the bottom is recorded to the millimetre per second; the
      // beam matrix (1.46) and the 3-beam solutions of the bad cells carry that to a few mm/s.
      EXPECT_LT(worst, 0.006);
      EXPECT_GT(compared, 250);
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(VirtualRiverWater, MissingAndDamagedTransectFiles) {
  const auto scenario = vr::scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 20, "bed": "flat", "max_depth_m": 2.0, "bank_depth_m": 2.0, "transects": 3,
    "boat_speed_mps": 1.0, "left_edge_m": 2, "right_edge_m": 2})"));
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_allocate";
  std::filesystem::remove_all(folder);
  vr::write_measurement(folder, "virtual", vr::generate(scenario, 9));
  // The second transect's file was not kept: the first and third come, each with its own entry.
  std::filesystem::remove(folder / "virtual_1.PD0");
  MMTtrdi mmt((folder / "virtual.mmt").string());
  auto transects = allocate_transects(mmt);
  ASSERT_EQ(2u, transects.size());
  EXPECT_EQ("virtual_0.PD0", transects[0].first.file_name);
  EXPECT_EQ("virtual_2.PD0", transects[1].first.file_name);
  EXPECT_EQ("virtual_2.PD0", transects[1].second.Files.front());
  EXPECT_EQ("Left", transects[1].first.start_edge);
  // Only the checked ones, when asked.
  mmt.transects[0].Checked = 0;
  transects = allocate_transects(mmt, "Q", true);
  ASSERT_EQ(1u, transects.size());
  EXPECT_EQ("virtual_2.PD0", transects[0].first.file_name);
  // A damaged file stops loading with an error that names it.
  {
    std::ofstream damaged(folder / "virtual_2.PD0", std::ios::binary | std::ios::trunc);
    damaged << std::string(300, 'x');
  }
  try {
    allocate_transects(mmt);
    ADD_FAILURE() << "a damaged file was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("virtual_2.PD0"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dulo
