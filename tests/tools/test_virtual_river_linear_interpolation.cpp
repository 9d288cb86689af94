// The linear interpolation of the water velocities of virtual-river transects (bad cells, lost
// pings, lost bottom track) against the reference computation: every cell a profile is expected
// to reach evaluated on a qhull triangulation of all the valid cells of the section.

#include "WrittenRiver.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/linear_surface.h"
#include "dulo/transect/TransectData.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace dulo {
namespace {

// The transects of a river read, referred, filtered and left without interpolation.
std::vector<TransectData> processed_transects(const std::string& bed, const std::string& tag) {
  // Scenario with a few per cent each of bad cells, missing ensembles and lost bottom track, so
  // every kind of gap appears in both transects of a wide, noisy river.
  nlohmann::json scenario = nlohmann::json::parse(R"({
    "width_m": 240, "max_depth_m": 6.5, "bank_depth_m": 2.0, "mean_velocity_mps": 1.0,
    "flow_direction_deg": 30, "transects": 2, "boat_speed_mps": 0.5, "left_edge_m": 5,
    "right_edge_m": 5, "cell_size_m": 0.25, "coord_sys": "Beam", "pitch_deg": 1.0,
    "roll_deg": -0.5, "velocity_noise_mps": 0.02, "bad_cells": 0.03,
    "missing_ensembles": 0.03, "bad_bottom_track": 0.03})");
  scenario["bed"] = bed;
  // A flat bed needs banks as deep as the bed itself, so the channel stays level from bank to
  // bank.
  if (bed == "flat")
    scenario["bank_depth_m"] = 6.5;
  // The fixed seed makes the generated noise and faults, and so the gaps under test, the same on
  // every run.
  const test::WrittenRiver river(scenario, "linear_interpolation_" + tag, 11);
  const MMTtrdi mmt(river.mmt());
  std::vector<TransectData> out;
  for (const MMTtransect& entry : mmt.transects) {
    const Pd0TRDI pd0((river.folder / entry.Files.front()).string());
    TransectData t;
    // The velocities are converted to Earth coordinates, the depths processed and the navigation
    // reference set before filtering, because the reference computation later reads the selected
    // depth and boat data.
    t.trdi(entry, pd0, mmt);
    t.change_coord_sys("Earth");
    t.process_depths(false, "Smooth", "Linear");
    t.w_vel.set_nav_reference(t.boat_vel);
    t.w_vel.apply_filter(t, {.beam = -1,
                             .difference = "Auto",
                             .vertical = "Auto",
                             .other = "Auto",
                             .excluded = 0.0,
                             .snr = "Auto",
                             .wt_depth = "On"});
    // Interpolation is cleared so the velocities stay filtered but unfilled; check_river applies
    // each interpolation itself.
    t.w_vel.interpolate_ens = "None";
    t.w_vel.interpolate_cells = "None";
    out.push_back(std::move(t));
  }
  return out;
}

// The reference: relative heights and track distances of the cells, the valid ones triangulated
// all together, every expected cell located on that triangulation.
std::pair<ArrayXXd, ArrayXXd> reference(const TransectData& t) {
  const WaterData& wt = t.w_vel;
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  const DepthData& depth = *t.depths.selected_data();
  const BoatData& boat = *t.boat_vel.selected_data();
  // Valid cells become the triangulation's vertices, while the targets below are the cells the
  // interpolation is expected to fill.
  const ArrayXXb valid = wt.valid_data(water_row::kAll);
  ColumnPoints pts;
  pts.column_y.resize(cols);
  // Cumulative distance along the boat track: an ensemble whose increment is NaN adds nothing and
  // shares the previous distance, so increments 0.25, NaN, 0.25 give 0.25, 0.25, 0.5.
  double track = 0.0;
  for (Index e = 0; e < cols; ++e) {
    const double dt = t.date_time.ens_duration_sec(e);
    const double inc = std::hypot(boat.u_processed_mps(e) * dt, boat.v_processed_mps(e) * dt);
    if (!std::isnan(inc))
      track += inc;
    pts.column_y(e) = track;
  }
  std::vector<SurfaceQuery> queries;
  std::vector<std::pair<Index, Index>> cells;
  const ArrayXXb targets = wt.estimate_processed_valid_cells(t);
  for (Index e = 0; e < cols; ++e) {
    // Records pts.size() before each ensemble's cells, and once more after the last ensemble, so
    // consecutive entries bracket one ensemble's points.
    pts.first.push_back(pts.size());
    for (Index r = 0; r < rows; ++r) {
      const double d = depth.depth_processed_m(e);
      // Height above the bed as a fraction of depth: at 2.0 m depth, a cell centred 0.5 m down
      // gives (2.0 - 0.5) / 2.0 = 0.75; a NaN depth skips the cell.
      const double z = (d - depth.depth_cell_depth_m(r, e)) / d;
      if (std::isnan(z))
        continue;
      if (targets(r, e)) {
        // Each query is stored alongside its cell's row and ensemble in cells, so the returned
        // values can be mapped back in order.
        queries.push_back({z, e, -1});
        cells.emplace_back(r, e);
      }
      if (valid(r, e)) {
        pts.xy.push_back(z);
        pts.xy.push_back(pts.column_y(e));
        pts.uv.emplace_back(wt.u_mps(r, e), wt.v_mps(r, e));
      }
    }
  }
  pts.first.push_back(pts.size());
  std::vector<std::pair<double, double>> values;
  // SurfaceMethod::kWhole triangulates all valid cells of the section together; cells that are not
  // targets stay NaN in u and v.
  EXPECT_TRUE(linear_surface_values(pts, queries, SurfaceMethod::kWhole, values));
  ArrayXXd u = ArrayXXd::Constant(rows, cols, kNaN);
  ArrayXXd v = ArrayXXd::Constant(rows, cols, kNaN);
  for (std::size_t q = 0; q < values.size(); ++q) {
    u(cells[q].first, cells[q].second) = values[q].first;
    v(cells[q].first, cells[q].second) = values[q].second;
  }
  return {u, v};
}

void expect_same(const ArrayXXd& expected, const ArrayXXd& actual, const std::string& what) {
  ASSERT_EQ(expected.rows(), actual.rows());
  ASSERT_EQ(expected.cols(), actual.cols());
  for (Index e = 0; e < expected.cols(); ++e) {
    for (Index r = 0; r < expected.rows(); ++r) {
      const std::string where = what + " cell " + std::to_string(r) + " ens " + std::to_string(e);
      // Filled and empty cells must coincide exactly, so a cell filled on one side only fails the
      // test.
      ASSERT_EQ(std::isnan(expected(r, e)), std::isnan(actual(r, e))) << where;
      if (!std::isnan(expected(r, e))) {
        // The interpolation must reproduce the whole triangulation up to rounding.
        ASSERT_NEAR(expected(r, e), actual(r, e), 1e-12) << where;
      }
    }
  }
}

void check_river(const std::string& bed) {
  std::vector<TransectData> transects = processed_transects(bed, bed);
  ASSERT_EQ(2U, transects.size());
  for (std::size_t k = 0; k < transects.size(); ++k) {
    TransectData& t = transects[k];
    const ArrayXXb valid = t.w_vel.valid_data(water_row::kAll);
    // Invalid ensembles with cells to fill: the gaps the neighbourhoods must settle.
    Index gaps = 0;
    // Counts ensembles with no valid cell at all, and more than five are required, so that
    // ensemble interpolation is really exercised.
    for (Index e = 0; e < valid.cols(); ++e)
      gaps += valid.col(e).any() ? 0 : 1;
    EXPECT_GT(gaps, 5) << bed;
    const auto [u, v] = reference(t);
    const std::string what = bed + " transect " + std::to_string(k);
    t.w_vel.apply_interpolation(t, "Linear", "None");
    expect_same(u, t.w_vel.u_processed_mps, what + " linear ensembles u");
    expect_same(v, t.w_vel.v_processed_mps, what + " linear ensembles v");
    // The ensemble setting is cleared before the second pass, which compares cell interpolation on
    // its own against the same reference.
    t.w_vel.interpolate_ens = "None";
    t.w_vel.apply_interpolation(t, "None", "Linear");
    expect_same(u, t.w_vel.u_processed_mps, what + " linear cells u");
    expect_same(v, t.w_vel.v_processed_mps, what + " linear cells v");
  }
}

TEST(VirtualRiverLinearInterpolation, SameAsWholeTriangulationOverSlopingBed) {
  check_river("parabolic");
}

// A level bed puts every ensemble's cells at the same heights, the case of cocircular rectangles.
TEST(VirtualRiverLinearInterpolation, SameAsWholeTriangulationOverLevelBed) {
  // Every ensemble's cells at the same heights: cocircular rectangles everywhere.
  check_river("flat");
}

}  // namespace
}  // namespace dulo
