// Moving-bed correction of a transect whose water is uniform over the depth of each ensemble and
// flows east, crossed northwards by bottom track from the right bank. Adding a bed velocity b
// (east) to the water and to the boat turns each ensemble's cross product u x B into (u + b) x B,
// so every layer of the ensemble grows by (u + b) / u whatever the extrapolation: the factor is
// known in closed form.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"
#include "dulo/numeric/common_functions.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace dulo {
namespace {

using test::arr;

// Cells of 0.25 m centred from 0.475 m down to 3.725 m in water 4 m deep: the centre of the two
// deepest cells lies 0.4 m above the bed, where the near-bed velocity is taken, so the near-bed
// velocity is the water's own.
TransectData uniform_transect(const ArrayXd& water, const ArrayXd& durations,
                              const std::string& top = "Power", const std::string& bot = "Power") {
  const Index n = water.size();
  const Index cells = 14;
  TransectData t;
  t.start_edge = "Right";
  t.date_time.ens_duration_sec = durations;
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  ArrayXXd bt = ArrayXXd::Zero(4, n);
  bt.row(1).setConstant(-0.8);  // the bed seen from a boat heading north at 0.8 m/s
  t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(n, 1200), "Earth", "BT");
  t.boat_vel.set_nav_reference("BT");
  t.boat_vel.bt_vel->interpolate = "Linear";
  const ArrayXd centres = ArrayXd::LinSpaced(cells, 0.475, 0.475 + 0.25 * (cells - 1));
  t.depths.add_depth_object(ArrayXXd::Constant(4, n, 4.0), "BT", ArrayXd::Constant(n, 1200), 0.0,
                            centres.replicate(1, n), ArrayXXd::Constant(cells, n, 0.25));
  t.depths.selected = "bt_depths";
  t.depths.bt_depths->depth_processed_m = ArrayXd::Constant(n, 4.0);
  t.w_vel.u_processed_mps = water.transpose().replicate(cells, 1);
  t.w_vel.v_processed_mps = ArrayXXd::Zero(cells, n);
  t.w_vel.cells_above_sl = ArrayXXb::Constant(cells, n, true);
  t.extrap.populate_data(top, bot, SettingValue(1.0 / 6.0));
  t.edges.left.populate_data("User Q", std::nullopt, 10, std::nullopt, 2.0);
  t.edges.right.populate_data("User Q", std::nullopt, 10, std::nullopt, 3.0);
  return t;
}

MovingBedTests loop(double mb_spd, bool use = true) {
  MovingBedTests t;
  t.type = "Loop";
  t.mb_spd_mps = mb_spd;
  t.use_2_correct = use;
  return t;
}

MovingBedTests stationary(double near_bed, double mb_spd, bool use = true) {
  MovingBedTests t;
  t.type = "Stationary";
  t.near_bed_speed_mps = near_bed;
  t.mb_spd_mps = mb_spd;
  t.use_2_correct = use;
  return t;
}

// Ensembles of 0.5, 1.0 and 1.5 m/s (mean 1.0), the last one twice as long.
const ArrayXd kWater = arr({0.5, 1.0, 1.5});
const ArrayXd kDurations = arr({1.0, 1.0, 2.0});

TEST(MovingBedCorrection, LoopSpeedScalesWithEachEnsemblesNearBedSpeed) {
  // The loop's bed speed b is shared out in proportion to the near-bed speeds, b u / mean(u),
  // so each ensemble grows by 1 + b / mean(u) = 1.05, whatever the weights and extrapolation.
  // (The same bed speed in every ensemble would give 1 + b sum(t) / sum(u t) = 1.0444.)
  const char* const methods[][2] = {
      {"Power", "Power"}, {"Constant", "No Slip"}, {"3-Point", "Power"}};
  for (const auto& m : methods) {
    SCOPED_TRACE(std::string(m[0]) + "/" + m[1]);
    const TransectData t = uniform_transect(kWater, kDurations, m[0], m[1]);
    QComp q0;
    q0.populate_data(t);
    const auto f =
        QComp::loop_correction_factor(q0.top, q0.middle, q0.bottom, t, loop(0.05), kDurations);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(1.05, *f, 1e-9);
    // No bed speed, no correction.
    EXPECT_NEAR(
        1.0, *QComp::loop_correction_factor(q0.top, q0.middle, q0.bottom, t, loop(0.0), kDurations),
        1e-12);
  }
  // Uniform near-bed flow: every ensemble takes the loop's speed unchanged.
  const TransectData t = uniform_transect(ArrayXd::Constant(3, 0.8), kDurations);
  QComp q0;
  q0.populate_data(t);
  EXPECT_NEAR(
      1.0 + 0.05 / 0.8,
      *QComp::loop_correction_factor(q0.top, q0.middle, q0.bottom, t, loop(0.05), kDurations),
      1e-9);
}

TEST(MovingBedCorrection, StationaryTestsGiveTheSlopeOfBedAgainstNearBedSpeed) {
  // (0.5, 0.05) and (1.0, 0.1): the bed moves at a tenth of the near-bed speed everywhere.
  const TransectData t = uniform_transect(kWater, kDurations);
  QComp q0;
  q0.populate_data(t);
  struct Case {
    const char* name;
    std::vector<MovingBedTests> tests;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {"c = 0.1", {stationary(0.5, 0.05), stationary(1.0, 0.1)}, 1.1},
      {"tests not marked are left out",
       {stationary(0.5, 0.05), stationary(1.0, 0.9, false), stationary(1.0, 0.1)},
       1.1},
      // A test without a near-bed speed says nothing about the slope.
      {"incomplete test",
       {stationary(0.5, 0.05), stationary(kNaN, 0.3), stationary(1.0, 0.1)},
       1.1},
      {"no complete test", {stationary(kNaN, 0.3)}, std::nullopt},
      {"no stationary test marked", {stationary(0.5, 0.05, false), loop(0.1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f =
        QComp::stationary_correction_factor(q0.top, q0.middle, q0.bottom, t, c.tests, kDurations);
    ASSERT_EQ(c.factor.has_value(), f.has_value());
    if (f) {
      EXPECT_NEAR(*c.factor, *f, 1e-9);
    }
  }
}

TEST(MovingBedCorrection, MarkedTestsChooseTheCorrection) {
  const TransectData bt = uniform_transect(kWater, kDurations);
  TransectData gga = bt;
  gga.boat_vel.selected = "gga_vel";
  TransectData composite = bt;
  composite.boat_vel.composite = "On";
  const auto pair = [](bool use) {
    return std::vector<MovingBedTests>{stationary(0.5, 0.05, use), stationary(1.0, 0.1, use)};
  };
  const auto with = [](std::vector<MovingBedTests> a, const std::vector<MovingBedTests>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    const TransectData& transect;
    std::vector<MovingBedTests> tests;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {"nothing marked", bt, with({loop(0.05, false)}, pair(false)), 1.0},
      {"loop", bt, {loop(0.05, false), loop(0.05)}, 1.05},
      // The last marked test's type decides: the stationary regression, not the loop.
      {"loop first, stationary last", bt, with({loop(0.3)}, pair(true)), 1.1},
      // A loop correction takes the first marked loop's speed, not the speed of a stationary
      // test marked before it.
      {"stationary first, loop last", bt, {stationary(1.0, 0.3), loop(0.05), loop(0.2)}, 1.05},
      {"GPS reference", gga, {loop(0.05)}, 1.0},
      {"composite tracks", composite, {loop(0.05)}, 1.0},
      {"loop without a speed", bt, {loop(kNaN)}, std::nullopt},
  };
  QComp q0;
  q0.populate_data(bt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f =
        QComp::moving_bed_correction(c.transect, c.tests, q0.top, q0.middle, q0.bottom, kDurations);
    ASSERT_EQ(c.factor.has_value(), f.has_value());
    if (f) {
      EXPECT_NEAR(*c.factor, *f, 1e-9);
    }
  }
}

TEST(MovingBedCorrection, EdgesAreNotCorrected) {
  const TransectData t = uniform_transect(kWater, kDurations);
  const std::vector<MovingBedTests> tests{loop(0.05)};
  QComp q;
  q.populate_data(t, &tests);
  ASSERT_TRUE(q.correction_factor.has_value());
  EXPECT_NEAR(1.05, *q.correction_factor, 1e-9);
  EXPECT_EQ(2.0, q.left);
  EXPECT_EQ(3.0, q.right);
  const double measured = q.top + q.middle + q.bottom;
  EXPECT_NEAR(5.0 + measured, q.total_uncorrected, 1e-12);
  EXPECT_NEAR(5.0 + 1.05 * measured, q.total, 1e-9);

  // A factor that cannot be formed leaves the total uncorrected.
  const std::vector<MovingBedTests> unknown{loop(kNaN)};
  QComp u;
  u.populate_data(t, &unknown);
  EXPECT_FALSE(u.correction_factor.has_value());
  EXPECT_EQ(u.total_uncorrected, u.total);
}

}  // namespace
}  // namespace dulo
