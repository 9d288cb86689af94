#include "dulo/transect/TransectData.h"
#include "dulo/transect/WaterData.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;

// A section of `rows` cells of `size` m under `depth` m of water and `cols` ensembles one second
// apart, the boat moving east at 1 m/s on bottom track; every water cell valid in every row,
// with zero velocities and no interpolation.
TransectData section(Index rows, Index cols, double depth = 3.0, double size = 0.5) {
  TransectData t;
  t.date_time.ens_duration_sec = ArrayXd::Ones(cols);
  for (Index i = 0; i < cols; ++i)
    t.in_transect_idx.push_back(i);
  DepthData d;
  d.depth_processed_m = ArrayXd::Constant(cols, depth);
  d.depth_cell_size_m = ArrayXXd::Constant(rows, cols, size);
  d.depth_cell_depth_m.resize(rows, cols);
  for (Index e = 0; e < cols; ++e)
    for (Index r = 0; r < rows; ++r)
      d.depth_cell_depth_m(r, e) = size * (static_cast<double>(r) + 0.5);
  t.depths.selected = "bt_depths";
  t.depths.bt_depths = d;
  BoatData b;
  b.u_processed_mps = ArrayXd::Ones(cols);
  b.v_processed_mps = ArrayXd::Zero(cols);
  b.valid_data = ArrayXXb::Constant(6, cols, true);
  t.boat_vel.selected = "bt_vel";
  t.boat_vel.bt_vel = b;
  t.w_vel.u_mps = ArrayXXd::Zero(rows, cols);
  t.w_vel.v_mps = ArrayXXd::Zero(rows, cols);
  t.w_vel.valid_data = Array3b(9, rows, cols, true);
  t.w_vel.interpolate_ens = "None";
  t.w_vel.interpolate_cells = "None";
  return t;
}

void invalidate(TransectData& t, Index r, Index e) {
  t.w_vel.valid_data(water_row::kAll, r, e) = false;
}

void invalidate_ensemble(TransectData& t, Index e) {
  for (Index r = 0; r < t.w_vel.n_cells(); ++r)
    invalidate(t, r, e);
}

void expect_value(double expected, double actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  } else {
    EXPECT_NEAR(expected, actual, 1e-12) << what;
  }
}

// --- Ensemble methods: whole profiles copied into invalid ensembles ---

struct EnsembleCase {
  std::string method;
  std::string pattern;  // 'x' valid ensemble, '.' invalid
  std::vector<double> expected;
  std::string stored;
};

TEST(WaterInterpolation, EnsembleMethodsCopyProfiles) {
  std::vector<double> hold9(11, 1.0);
  hold9.insert(hold9.end(), {nan, nan, 14.0});
  const std::vector<EnsembleCase> cases = {
      {"None", ".x.", {nan, 2, nan}, "None"},
      {"TRDI", ".x.", {nan, 2, nan}, "TRDI"},
      {"ExpandedT", "..x.x.", {3, 3, 3, 5, 5, nan}, "ExpandedT"},
      {"HoldLast", ".x..x.", {nan, 2, 2, 2, 5, 5}, "HoldLast"},
      {"Hold", "x..", {1, 1, 1}, "HoldLast"},
      {"Hold9", "x............x", hold9, "Hold9"},
  };
  for (const EnsembleCase& c : cases) {
    const auto cols = static_cast<Index>(c.pattern.size());
    TransectData t = section(2, cols);
    for (Index e = 0; e < cols; ++e) {
      t.w_vel.u_mps.col(e) = static_cast<double>(e + 1);
      t.w_vel.v_mps.col(e) = -static_cast<double>(e + 1);
      if (c.pattern[static_cast<std::size_t>(e)] == '.')
        invalidate_ensemble(t, e);
    }
    t.w_vel.apply_interpolation(t, c.method, "None");
    EXPECT_EQ(c.stored, t.w_vel.interpolate_ens) << c.method;
    EXPECT_EQ("None", t.w_vel.interpolate_cells) << c.method;
    for (Index e = 0; e < cols; ++e) {
      const double x = c.expected[static_cast<std::size_t>(e)];
      for (Index r = 0; r < 2; ++r) {
        const std::string what = c.method + " ens " + std::to_string(e);
        expect_value(x, t.w_vel.u_processed_mps(r, e), what);
        expect_value(-x, t.w_vel.v_processed_mps(r, e), what);
      }
    }
  }
}

// --- Above, below, before, after ---

TEST(WaterInterpolation, AbbaFillsSingleCellFromItsNeighbours) {
  // u = r + 10 e: the cells above and below, and those before and after, average 12 in pairs
  // at equal distances, so any inverse-distance weighting gives 12.
  TransectData t = section(5, 3);
  for (Index e = 0; e < 3; ++e)
    for (Index r = 0; r < 5; ++r)
      t.w_vel.u_mps(r, e) = static_cast<double>(r) + 10.0 * static_cast<double>(e);
  t.w_vel.v_mps.setConstant(0.5);
  invalidate(t, 2, 1);
  // A cell below the side-lobe cutoff is no target.
  invalidate(t, 4, 1);
  t.w_vel.valid_data(water_row::kExcluded, 4, 1) = false;
  t.w_vel.apply_interpolation(t, "abba", "None");
  EXPECT_EQ("abba", t.w_vel.interpolate_ens);
  EXPECT_EQ("abba", t.w_vel.interpolate_cells);
  EXPECT_NEAR(12.0, t.w_vel.u_processed_mps(2, 1), 1e-12);
  EXPECT_NEAR(0.5, t.w_vel.v_processed_mps(2, 1), 1e-12);
  EXPECT_TRUE(std::isnan(t.w_vel.u_processed_mps(4, 1)));
  EXPECT_EQ(13.0, t.w_vel.u_processed_mps(3, 1));

  // "None" for both re-applies the stored abba.
  t.w_vel.u_processed_mps.setConstant(nan);
  t.w_vel.apply_interpolation(t);
  EXPECT_EQ("abba", t.w_vel.interpolate_ens);
  EXPECT_EQ("abba", t.w_vel.interpolate_cells);
  EXPECT_NEAR(12.0, t.w_vel.u_processed_mps(2, 1), 1e-12);
}

TEST(WaterInterpolation, AbbaGivesUpWithoutBoatTrack) {
  struct Case {
    std::string name;
    void (*spoil)(TransectData&);
  };
  const std::vector<Case> cases = {
      {"one valid boat ensemble",
       [](TransectData& t) {
         t.boat_vel.bt_vel->valid_data.setConstant(false);
         t.boat_vel.bt_vel->valid_data(0, 1) = true;
       }},
      {"no boat velocity", [](TransectData& t) { t.boat_vel.bt_vel.reset(); }},
      {"no track", [](TransectData& t) { t.boat_vel.bt_vel->u_processed_mps.setConstant(nan); }},
      {"short depths", [](TransectData& t) { t.depths.bt_depths->depth_processed_m.resize(2); }},
  };
  for (const Case& c : cases) {
    TransectData t = section(4, 3);
    t.w_vel.u_mps.setConstant(1.0);
    invalidate(t, 1, 1);
    c.spoil(t);
    t.w_vel.apply_interpolation(t, "abba", "abba");
    EXPECT_TRUE(std::isnan(t.w_vel.u_processed_mps(1, 1))) << c.name;
    EXPECT_EQ(1.0, t.w_vel.u_processed_mps(0, 1)) << c.name;
  }
}

TEST(WaterInterpolation, AbbaComputeHasNothingToDoWhenAllValid) {
  const TransectData t = section(3, 4);
  EXPECT_FALSE(WaterData::compute_abba_interpolation(t.w_vel, t.w_vel.valid_data(0), t));
}

// --- Cell methods along the profile ---

TEST(WaterInterpolation, TrdiNoSlipIsLinearInDepth) {
  // Cells centred at 0.5, 1.0, 1.5, 2.0 and 2.5 m: valid at 1.0 m (0.4) and 2.0 m (0.2).
  TransectData t = section(5, 1, 3.0, 0.5);
  t.depths.bt_depths->depth_cell_depth_m.col(0) = test::arr({0.5, 1.0, 1.5, 2.0, 2.5});
  t.w_vel.u_mps.col(0) = test::arr({9.0, 0.4, 9.0, 0.2, 9.0});
  t.w_vel.v_mps.col(0) = test::arr({9.0, -0.4, 9.0, -0.2, 9.0});
  for (Index r : {0, 2, 4})
    invalidate(t, r, 0);
  t.extrap.bot_method = "No Slip";
  t.extrap.exponent = 0.1667;
  t.w_vel.apply_interpolation(t, "None", "TRDI");
  EXPECT_EQ("TRDI", t.w_vel.interpolate_cells);
  test::expect_arrays_near(test::arr({nan, 0.4, 0.3, 0.2, nan}), t.w_vel.u_processed_mps.col(0));
  test::expect_arrays_near(test::arr({nan, -0.4, -0.3, -0.2, nan}), t.w_vel.v_processed_mps.col(0));

  // Other bottom methods leave the gap.
  t.extrap.bot_method = "Constant";
  t.w_vel.apply_interpolation(t);
  EXPECT_TRUE(std::isnan(t.w_vel.u_processed_mps(2, 0)));
}

TEST(WaterInterpolation, TrdiPowerFitsCoefficientToValidCells) {
  // 4 m deep, 1 m cells: heights above the bed 3.5, 2.5, 1.5, 0.5. Valid cells 1.0 and 0.8 at
  // 3.5 and 1.5 m; e = 1/6:
  //   c = (7/6)(1.0 + 0.8) / ((4^(7/6) - 3^(7/6)) + (2^(7/6) - 1^(7/6))), target c 2.5^(1/6).
  TransectData t = section(4, 2, 4.0, 1.0);
  t.w_vel.u_mps.col(0) = test::arr({1.0, 0.0, 0.8, 0.0});
  t.w_vel.v_mps.col(0) = test::arr({0.5, 0.0, 0.4, 0.0});
  invalidate(t, 1, 0);
  invalidate(t, 3, 0);
  invalidate_ensemble(t, 1);
  t.extrap.bot_method = "Power";
  t.extrap.exponent = 1.0 / 6.0;
  t.w_vel.apply_interpolation(t, "HoldLast", "TRDI");
  test::expect_arrays_near(test::arr({1.0, 0.9122558544494824, 0.8, nan}),
                           t.w_vel.u_processed_mps.col(0));
  test::expect_arrays_near(test::arr({0.5, 0.4561279272247412, 0.4, nan}),
                           t.w_vel.v_processed_mps.col(0));
  // The held ensemble is the ensemble method's copy, before the cell method.
  test::expect_arrays_near(test::arr({1.0, nan, 0.8, nan}), t.w_vel.u_processed_mps.col(1));
}

// --- Linear interpolation over the section ---

TEST(WaterInterpolation, LinearReproducesPlaneInsideHullOnly) {
  // 6 cells of 0.5 m in 3 m of water: z = 1 - (r + 0.5)/6; track = e + 1.
  // u = 2 z + 0.5 track, v = -z: exact on the triangulation.
  const Index rows = 6;
  const Index cols = 5;
  TransectData t = section(rows, cols);
  auto z = [](Index r) { return 1.0 - (static_cast<double>(r) + 0.5) / 6.0; };
  for (Index e = 0; e < cols; ++e) {
    for (Index r = 0; r < rows; ++r) {
      t.w_vel.u_mps(r, e) = 2.0 * z(r) + 0.5 * static_cast<double>(e + 1);
      t.w_vel.v_mps(r, e) = -z(r);
    }
  }
  invalidate_ensemble(t, 0);  // before the first valid track point: outside the hull
  invalidate_ensemble(t, 2);  // inside
  invalidate(t, 1, 3);        // invalid cell of a valid ensemble: not expected to be filled
  for (Index e = 1; e < cols; ++e)
    invalidate(t, rows - 1, e);  // bottom cells
  t.w_vel.apply_interpolation(t, "Linear", "None");
  EXPECT_EQ("Linear", t.w_vel.interpolate_ens);
  for (Index e = 0; e < cols; ++e) {
    for (Index r = 0; r < rows; ++r) {
      // The invalid ensemble reaches above its neighbours' deepest valid cell (row 4).
      const bool filled = ((e == 1 || e == 4) && r < rows - 1) || (e == 2 && r < rows - 2);
      const bool kept = e == 3 && r != 1 && r < rows - 1;
      const double u = filled || kept ? 2.0 * z(r) + 0.5 * static_cast<double>(e + 1) : nan;
      const double v = filled || kept ? -z(r) : nan;
      const std::string what = "cell " + std::to_string(r) + " ens " + std::to_string(e);
      expect_value(u, t.w_vel.u_processed_mps(r, e), what);
      expect_value(v, t.w_vel.v_processed_mps(r, e), what);
    }
  }
}

TEST(WaterInterpolation, LinearOnCollinearPointsKeepsCoincidentValues) {
  // One valid ensemble: all points share one track value, so there is no triangle.
  TransectData t = section(3, 2);
  t.w_vel.u_mps.col(0) = test::arr({1.0, 2.0, 3.0});
  invalidate(t, 1, 0);
  invalidate_ensemble(t, 1);
  t.w_vel.apply_interpolation(t, "None", "Linear");
  EXPECT_EQ("Linear", t.w_vel.interpolate_cells);
  test::expect_arrays_near(test::arr({1.0, nan, 3.0}), t.w_vel.u_processed_mps.col(0));
  test::expect_arrays_near(test::arr({nan, nan, nan}), t.w_vel.u_processed_mps.col(1));
}

TEST(WaterInterpolation, EstimatedCellsReachNeighboursDeepestValidCell) {
  // Deepest valid cells: 1.25 m in ensemble 0, 1.75 m in ensemble 2; ensemble 1 is invalid.
  TransectData t = section(5, 3);
  invalidate_ensemble(t, 1);
  for (Index r = 3; r < 5; ++r)
    invalidate(t, r, 0);
  invalidate(t, 4, 2);
  t.w_vel.valid_data(water_row::kExcluded, 0, 1) = false;
  const ArrayXXb est = t.w_vel.estimate_processed_valid_cells(t);
  const std::vector<bool> expected = {false, true, true, false, false};
  for (Index r = 0; r < 5; ++r) {
    EXPECT_EQ(expected[static_cast<std::size_t>(r)], est(r, 1)) << r;
    EXPECT_EQ(t.w_vel.valid_data(0, r, 0), est(r, 0)) << r;
  }
}

// --- Odd shapes never fail ---

TEST(WaterInterpolation, DegenerateInputsLeaveValidCells) {
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"abba", "abba"},     {"None", "None"},   {"ExpandedT", "None"}, {"Hold9", "None"},
      {"HoldLast", "None"}, {"Linear", "None"}, {"TRDI", "TRDI"},      {"None", "Linear"}};
  struct Input {
    std::string name;
    TransectData t;
  };
  std::vector<Input> inputs;
  inputs.push_back({"empty", TransectData{}});
  inputs.push_back({"one ensemble", section(3, 1)});
  {
    TransectData t = section(3, 4);
    t.w_vel.valid_data(0).setConstant(false);
    inputs.push_back({"nothing valid", t});
  }
  {
    TransectData t = section(3, 4);
    t.w_vel.valid_data = Array3b(9, 2, 4, true);
    inputs.push_back({"short validity", t});
  }
  {
    TransectData t = section(3, 4);
    invalidate(t, 1, 1);
    t.depths.bt_depths->depth_cell_depth_m.resize(2, 4);
    t.boat_vel.bt_vel->u_processed_mps.resize(2);
    t.date_time.ens_duration_sec.resize(0);
    t.extrap.bot_method = "Power";
    inputs.push_back({"short transect arrays", t});
  }
  for (const auto& [ens, cells] : methods) {
    for (Input& in : inputs) {
      TransectData t = in.t;
      t.w_vel.apply_interpolation(t, ens, cells);
      EXPECT_EQ(t.w_vel.u_mps.rows(), t.w_vel.u_processed_mps.rows()) << in.name << " " << ens;
      EXPECT_EQ(t.w_vel.u_mps.cols(), t.w_vel.v_processed_mps.cols()) << in.name << " " << ens;
    }
  }
}

}  // namespace
}  // namespace dulo
