// Moving-bed tests on small synthetic tests whose bed speed is known: a river flowing east over a
// bed that bottom track sees moving, so the boat's bottom-track velocity carries the bed's
// velocity the other way and the water referred to it is slow by the same amount.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/numeric/common_functions.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dulo {
namespace {

const char* const kLoopYes =
    "Loop Indicates a Moving Bed -- Use GPS as reference. If GPS is unavailable or invalid use "
    "the loop method to correct the final discharge.";
const char* const kLoopBelow1 =
    "Moving Bed Velocity < 1% of Mean Velocity -- No Correction Recommended";
const char* const kLoopMinimum =
    "Moving-bed velocity < Minimum moving-bed velocity criteria -- No correction recommended";
const char* const kLoopDownstream =
    "ERROR: Loop closure error not in upstream direction. REPEAT LOOP or USE STATIONARY TEST";
const char* const kLoopNotValid =
    "ERROR: Due to ERRORS noted above this loop is NOT VALID. Please consider suggestions.";
const char* const kLoopNoBt =
    "ERROR: Loop has no valid bottom track data. REPEAT OR USE A STATIONARY MOVING-BED TEST.";
const char* const kLoopSlow =
    "WARNING: The water velocity is less than recommended minimum for this test and could cause "
    "the loop method to be inaccurate. CONSIDER USING A STATIONARY TEST TO CHECK MOVING-BED "
    "CONDITIONS";
const char* const kLoop20 =
    "ERROR: Percent invalid bottom track exceeds 20 percent. THE LOOP IS NOT ACCURATE. TRY A "
    "STATIONARY MOVING-BED TEST.";
const char* const kLoop5 =
    "WARNING: Percent invalid bottom track exceeds 5 percent. Loop may not be accurate. PLEASE "
    "REVIEW DATA.";
const char* const kLoop9s =
    "ERROR: Bottom track is invalid for more than 9 consecutive seconds.THE LOOP IS NOT "
    "ACCURATE. TRY A STATIONARY MOVING-BED TEST.";
const char* const kLoopCompass =
    "ERROR: Difference in flow direction between out and back sections of loop could result in "
    "a 5 percent or greater error in final discharge. REPEAT LOOP AFTER COMPASS CAL. OR USE A "
    "STATIONARY MOVING-BED TEST.";

const char* const kStatShort = "WARNING - Duration of stationary test is less than 5 minutes";
const char* const kStatInconsistent =
    "WARNING - Moving-bed velocity may not be consistent. Average maybe inaccurate.";
const char* const kStatInsufficient =
    "ERROR - Total duration of valid BT data is insufficient for a valid test.";
const char* const kStatInvalid10 =
    "WARNING - Number of ensembles with invalid bottom track exceeds 10%";
const char* const kStatNoBt = "ERROR - Stationary moving-bed test has no valid bottom track data.";

// Four cells of 0.5 m centred 0.75 to 2.25 m below the surface of water 3 m deep: the two
// deepest cells' centre lies 1 m above the bed, so the near-bed velocity (carried to 0.3 m by
// the 1/6 power law) is the cells' velocity times 0.3^(1/6).
constexpr Index kCells = 4;
const double kNearBed = std::pow(0.3, 1.0 / 6.0);

// A test transect with the bottom-track velocity (bt_u, bt_v; a NaN column where `bt_ok` is
// false) and water uniform over the depth (wu, wv) of every ensemble, in earth coordinates.
TransectData test_transect(const ArrayXd& bt_u, const ArrayXd& bt_v, const ArrayXb& bt_ok,
                           const ArrayXd& dur, const ArrayXd& wu, const ArrayXd& wv) {
  const Index n = bt_u.size();
  TransectData t;
  t.start_edge = "Right";
  t.date_time.ens_duration_sec = dur;
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  // A TRDI instrument records the bed's velocity relative to the boat.
  ArrayXXd bt = ArrayXXd::Zero(4, n);
  bt.row(0) = -bt_u.transpose();
  bt.row(1) = -bt_v.transpose();
  for (Index i = 0; i < n; ++i)
    if (!bt_ok(i))
      bt.col(i).setConstant(kNaN);
  t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(n, 1200), "Earth", "BT");
  t.boat_vel.set_nav_reference("BT");
  t.boat_vel.bt_vel->interpolate = "Linear";
  const ArrayXd centres = test::arr({0.75, 1.25, 1.75, 2.25});
  t.depths.add_depth_object(ArrayXXd::Constant(4, n, 3.0), "BT", ArrayXd::Constant(n, 1200), 0.0,
                            centres.replicate(1, n), ArrayXXd::Constant(kCells, n, 0.5));
  t.depths.selected = "bt_depths";
  t.depths.bt_depths->depth_processed_m = ArrayXd::Constant(n, 3.0);
  t.w_vel.u_processed_mps = wu.transpose().replicate(kCells, 1);
  t.w_vel.v_processed_mps = wv.transpose().replicate(kCells, 1);
  t.w_vel.cells_above_sl = ArrayXXb::Constant(kCells, n, true);
  return t;
}

// A loop across a river flowing east at `water` m/s over a bed moving east at `bed` m/s: out
// north and back south at 0.5 m/s (or `boat`), `half` pings of 1 s each way. Bottom track sees
// the boat drift west at the bed's speed, and the water referred to it flows at water - bed.
struct Loop {
  double water = 1.0, bed = 0.05, boat = 0.5;
  Index half = 50;
  std::vector<Index> invalid;  // pings without bottom track
  double back_turn_deg = 0.0;  // the water's direction on the way back, turned clockwise
  bool durations = true;

  MovingBedTests run() const {
    const Index n = 2 * half;
    ArrayXd bt_v(n), wu(n), wv(n);
    ArrayXb ok = ArrayXb::Constant(n, true);
    for (Index i = 0; i < n; ++i) {
      const bool back = i >= half;
      bt_v(i) = back ? -boat : boat;
      const double az = 90.0 + (back ? back_turn_deg : 0.0);
      wu(i) = (water - bed) * sind(az);
      wv(i) = (water - bed) * cosd(az);
    }
    for (Index i : invalid)
      ok(i) = false;
    const ArrayXd dur = durations ? ArrayXd::Ones(n) : nans(n);
    MovingBedTests test;
    test.type = "Loop";
    test.transect = test_transect(ArrayXd::Constant(n, -bed), bt_v, ok, dur, wu, wv);
    test.loop_test();
    return test;
  }
};

// A loop whose numbers are exact in binary: the whole drift is taken in one ping of `drift_m` west
// over 16 s. A drift of 1/4 m (2^-6 m/s) in water flowing east at 99 x 2^-6 m/s makes the bed's
// share 2^-6 / (100 x 2^-6) 1 % to the last bit; drifts of 0.2 m (0.0125 m/s) and 0.192 m
// (exactly 0.012 m/s) straddle the minimum moving-bed speed.
MovingBedTests exact_loop(double drift_m, double water) {
  const Index n = 16;
  ArrayXd bt_u = ArrayXd::Zero(n), bt_v = ArrayXd::Zero(n);
  for (Index i = 0; i < 7; ++i) {
    bt_v(i) = 0.5;
    bt_v(7 + i) = -0.5;
  }
  bt_u(14) = -drift_m;  // ping 15 drifts west, ping 16 holds still
  MovingBedTests test;
  test.type = "Loop";
  test.transect = test_transect(bt_u, bt_v, ArrayXb::Constant(n, true), ArrayXd::Ones(n),
                                ArrayXd::Constant(n, water), ArrayXd::Zero(n));
  test.loop_test();
  return test;
}

std::vector<Index> every(Index first, Index step, Index count) {
  std::vector<Index> out;
  for (Index k = 0; k < count; ++k)
    out.push_back(first + k * step);
  return out;
}

TEST(MovingBedLoop, RatesTheLoopAndDecidesTheBed) {
  struct Case {
    const char* name;
    MovingBedTests test;
    const char* quality;
    const char* moving_bed;
    std::vector<std::string> messages;
  };
  Loop slow;
  slow.water = 0.2;
  Loop below;
  below.water = 2.5;
  below.bed = 0.02;
  Loop downstream;
  downstream.bed = -0.05;
  Loop invalid21;
  invalid21.invalid = every(2, 4, 21);  // 21 of 100, never two in a row
  Loop invalid6;
  invalid6.invalid = every(5, 15, 6);
  Loop gap;
  gap.half = 120;
  gap.invalid = every(30, 1, 10);  // 10 s without bottom track, 4 % of the loop
  Loop compass;
  compass.boat = 1.0;
  compass.back_turn_deg = 10.0;
  Loop no_bt;
  no_bt.invalid = every(1, 1, 99);  // one ping with bottom track
  Loop untimed;
  untimed.durations = false;

  const Case cases[] = {
      {"moving bed", Loop{}.run(), "Good", "Yes", {kLoopYes}},
      {"slow water still decides", slow.run(), "Warnings", "Yes", {kLoopSlow, kLoopYes}},
      {"bed below 1 % of the flow", below.run(), "Good", "No", {kLoopBelow1}},
      {"exactly 1 % is no moving bed", exact_loop(0.25, 99.0 / 64.0), "Good", "No", {kLoopBelow1}},
      {"above 0.012 m/s", exact_loop(0.2, 1.0), "Good", "Yes", {kLoopYes}},
      {"exactly 0.012 m/s", exact_loop(0.192, 1.0), "Good", "No", {kLoopMinimum}},
      // A closure error downstream is an error of its own, not one of the errors noted above.
      {"closure downstream", downstream.run(), "Errors", "Unknown", {kLoopDownstream}},
      {"21 % invalid", invalid21.run(), "Errors", "Unknown", {kLoop20, kLoopNotValid}},
      {"6 % invalid", invalid6.run(), "Warnings", "Yes", {kLoop5, kLoopYes}},
      {"10 s without bottom track", gap.run(), "Errors", "Unknown", {kLoop9s, kLoopNotValid}},
      {"flow turned between out and back",
       compass.run(),
       "Errors",
       "Unknown",
       {kLoopCompass, kLoopNotValid}},
      {"one ping with bottom track", no_bt.run(), "Errors", "Unknown", {kLoopNoBt, kLoopNotValid}},
      // Without durations there is no closure speed, and nothing can be said of the bed.
      {"no durations", untimed.run(), "Good", "Unknown", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.quality, c.test.test_quality);
    EXPECT_EQ(c.moving_bed, c.test.moving_bed);
    EXPECT_EQ(c.messages, c.test.messages);
  }
  EXPECT_EQ(1.0, cases[3].test.percent_mb);
  EXPECT_EQ(0.012, cases[5].test.mb_spd_mps);
  EXPECT_NEAR(21.0, cases[7].test.percent_invalid_bt, 1e-12);
}

TEST(MovingBedLoop, ClosureErrorIsTheBedsVelocity) {
  const MovingBedTests t = Loop{}.run();
  EXPECT_NEAR(0.05, t.mb_spd_mps, 1e-12);
  EXPECT_NEAR(5.0, t.dist_us_m, 1e-12);  // 100 s at 0.05 m/s
  EXPECT_NEAR(100.0, t.duration_sec, 1e-12);
  EXPECT_NEAR(270.0, *t.mb_dir, 1e-9);  // the boat drifts west
  EXPECT_NEAR(90.0, *t.flow_dir, 1e-9);
  EXPECT_NEAR(0.95, t.flow_spd_mps, 1e-12);
  // The bed's share of the true water speed.
  EXPECT_NEAR(5.0, t.percent_mb, 1e-9);
  EXPECT_NEAR(0.0, *t.compass_diff_deg, 1e-9);
  EXPECT_EQ(0.0, t.percent_invalid_bt);

  // The back half flowing 10 degrees further: the difference of the halves' directions.
  Loop turned;
  turned.back_turn_deg = 10.0;
  EXPECT_NEAR(10.0, std::abs(*turned.run().compass_diff_deg), 1e-9);
}

// A stationary test of `seconds` pings of 1 s over a bed moving east at `bed` m/s: bottom track
// sees the boat drift west at that speed, the water referred to it flows at water - bed.
struct Stationary {
  double water = 1.0, bed = 0.05;
  Index seconds = 400;
  std::vector<Index> invalid;
  // The last `late` pings see the bed move at `late_bed` instead.
  Index late = 0;
  double late_bed = 0.0;

  MovingBedTests run() const {
    const Index n = seconds;
    ArrayXd bt_u = ArrayXd::Constant(n, -bed);
    bt_u.tail(late).setConstant(-late_bed);
    ArrayXb ok = ArrayXb::Constant(n, true);
    for (Index i : invalid)
      ok(i) = false;
    MovingBedTests test;
    test.type = "Stationary";
    test.transect = test_transect(bt_u, ArrayXd::Zero(n), ok, ArrayXd::Ones(n),
                                  ArrayXd::Constant(n, water - bed), ArrayXd::Zero(n));
    test.stationary_test();
    return test;
  }
};

TEST(MovingBedStationary, RatesTheTestAndDecidesTheBed) {
  struct Case {
    const char* name;
    MovingBedTests test;
    const char* quality;
    const char* moving_bed;
    std::vector<std::string> messages;
  };
  Stationary short_test;
  short_test.seconds = 250;
  Stationary too_short;
  too_short.seconds = 100;
  Stationary mostly_invalid;
  mostly_invalid.invalid = every(100, 1, 300);  // 100 s of valid bottom track in 400
  Stationary exact;                             // 1 % to the last bit: 2^-7 against 100 x 2^-7 m/s
  exact.bed = 1.0 / 128.0;
  exact.water = 100.0 / 128.0;
  Stationary upstream_bed;  // the boat drifts downstream: no moving bed
  upstream_bed.bed = -0.05;
  Stationary invalid15;
  invalid15.invalid = every(3, 6, 60);
  Stationary erratic;  // the bed starts to move in the last 30 s
  erratic.seconds = 130;
  erratic.bed = 0.0;
  erratic.late = 30;
  erratic.late_bed = 1.0;
  Stationary no_bt;
  no_bt.invalid = every(0, 1, 400);

  const Case cases[] = {
      {"moving bed", Stationary{}.run(), "Good", "Yes", {}},
      {"250 s", short_test.run(), "Warnings", "Yes", {kStatShort}},
      {"100 s", too_short.run(), "Errors", "Unknown", {kStatShort, kStatInsufficient}},
      {"100 s of valid bottom track",
       mostly_invalid.run(),
       "Errors",
       "Unknown",
       {kStatInsufficient}},
      {"exactly 1 % is a moving bed", exact.run(), "Good", "Yes", {}},
      {"boat drifts downstream", upstream_bed.run(), "Good", "No", {}},
      {"15 % invalid", invalid15.run(), "Warnings", "Yes", {kStatInvalid10}},
      {"bed speed not steady", erratic.run(), "Warnings", "Yes", {kStatShort, kStatInconsistent}},
      {"no valid bottom track", no_bt.run(), "Errors", "Unknown", {kStatNoBt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.quality, c.test.test_quality);
    EXPECT_EQ(c.moving_bed, c.test.moving_bed);
    EXPECT_EQ(c.messages, c.test.messages);
    // A stationary test has no flow or closure direction.
    EXPECT_FALSE(c.test.flow_dir.has_value());
    EXPECT_FALSE(c.test.compass_diff_deg.has_value());
  }
  EXPECT_EQ(1.0, cases[4].test.percent_mb);
  EXPECT_EQ(0.0, cases[5].test.percent_mb);  // a negative share is none
  EXPECT_EQ(400.0, cases[8].test.duration_sec);
  EXPECT_EQ(100.0, cases[8].test.percent_invalid_bt);
}

TEST(MovingBedStationary, UpstreamDriftIsTheBedsVelocity) {
  const MovingBedTests t = Stationary{}.run();
  EXPECT_NEAR(0.05, t.mb_spd_mps, 1e-12);
  // The water corrected for the bed flows at its true speed.
  EXPECT_NEAR(1.0, t.flow_spd_mps, 1e-12);
  EXPECT_NEAR(5.0, t.percent_mb, 1e-9);
  EXPECT_NEAR(20.0, t.dist_us_m, 1e-9);  // 400 s at 0.05 m/s
  EXPECT_NEAR(400.0, t.duration_sec, 1e-12);
  EXPECT_NEAR(0.95 * kNearBed, t.near_bed_speed_mps, 1e-12);
  ASSERT_EQ(400, t.stationary_us_track.size());
  EXPECT_NEAR(0.05 * 200, t.stationary_us_track(199), 1e-9);
  EXPECT_NEAR(0.0, t.stationary_cs_track.abs().maxCoeff(), 1e-12);
  EXPECT_NEAR(0.05, t.stationary_mb_vel(0), 1e-12);

  // Across the near-bed flow: a boat drifting north drifts to the left of water flowing east.
  MovingBedTests across = t;
  across.transect.boat_vel.bt_vel->u_processed_mps.setConstant(-0.05);
  across.transect.boat_vel.bt_vel->v_processed_mps.setConstant(0.02);
  across.stationary_test();
  EXPECT_NEAR(0.02 * 400, across.stationary_cs_track(399), 1e-9);
  EXPECT_NEAR(0.05, across.mb_spd_mps, 1e-12);
}

TEST(MovingBedTests, NearBedVelocityFollowsTheSixthPowerLaw) {
  // Three ensembles with two, three and one valid cells.
  const ArrayXXd u = (ArrayXXd(3, 3) << 1.0, 0.6, kNaN,  //
                      0.8, 0.8, 2.0,                     //
                      kNaN, 1.2, kNaN)
                         .finished();
  const ArrayXXd v = (ArrayXXd(3, 3) << 0.0, 0.8, kNaN,  //
                      0.0, 0.6, 1.0,                     //
                      kNaN, 0.0, kNaN)
                         .finished();
  const ArrayXXd cells = test::arr({0.5, 1.5, 2.5}).replicate(1, 3);
  const ArrayXd depth = test::arr({3.0, 4.0, 5.0});
  const MovingBedTests::NearBed nb = MovingBedTests::near_bed_velocity(u, v, depth, cells);
  // Ensemble 0: cells 0 and 1, centre 1 m deep, 2 m above the bed, carried to 0.3 m.
  const double k0 = std::pow(0.3 / 2.0, 1.0 / 6.0);
  // Ensemble 1: cells 1 and 2 (mean (1.0, 0.3)), centre 2 m deep, 2 m above the bed, to 0.4 m.
  const double k1 = std::pow(0.4 / 2.0, 1.0 / 6.0);
  // Ensemble 2: cell 1 alone, 3.5 m above the bed, to 0.5 m.
  const double k2 = std::pow(0.5 / 3.5, 1.0 / 6.0);
  test::expect_arrays_near(test::arr({0.9 * k0, 1.0 * k1, 2.0 * k2}), nb.u);
  test::expect_arrays_near(test::arr({0.0, 0.3 * k1, 1.0 * k2}), nb.v);
  const double s1 = std::hypot(1.0, 0.3);
  test::expect_arrays_near(test::arr({1.0, 1.0 / s1, 2.0 / std::sqrt(5.0)}), nb.unit_u);
  test::expect_arrays_near(test::arr({0.0, 0.3 / s1, 1.0 / std::sqrt(5.0)}), nb.unit_v);

  // An ensemble without a valid cell has no near-bed velocity.
  const MovingBedTests::NearBed none = MovingBedTests::near_bed_velocity(
      ArrayXXd::Constant(2, 1, kNaN), ArrayXXd::Constant(2, 1, kNaN), test::arr({2.0}),
      ArrayXXd::Constant(2, 1, 1.0));
  EXPECT_TRUE(std::isnan(none.u(0)) && std::isnan(none.unit_v(0)));
}

TEST(MovingBedTests, UnknownTestTypeIsRefused) {
  MovingBedTests test;
  try {
    test.populate_data("TRDI", TransectData{}, "Circle");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("Invalid moving-bed test identifier specified.", e.what());
  }
}

// Tests as a measurement holds them after processing.
MovingBedTests rated(const char* type, const char* quality, const char* moving_bed,
                     double flow = 0.5, bool user_valid = true) {
  MovingBedTests t;
  t.type = type;
  t.test_quality = quality;
  t.moving_bed = moving_bed;
  t.flow_spd_mps = flow;
  t.user_valid = user_valid;
  // Stale choices are cleared.
  t.selected = true;
  t.use_2_correct = true;
  return t;
}

TEST(MovingBedTests, SelectionOfTheTestsThatDecideAndCorrect) {
  struct Case {
    const char* name;
    std::vector<MovingBedTests> tests;
    std::optional<std::string> ref;
    std::vector<bool> selected, used;
  };
  const auto loop_errors = rated("Loop", "Errors", "Unknown");
  const auto stat_yes = rated("Stationary", "Good", "Yes");
  const auto stat_no = rated("Stationary", "Warnings", "No");
  const Case cases[] = {
      {"stationary tests decide together",
       {loop_errors, stat_yes, stat_no},
       "BT",
       {false, true, true},
       {false, true, true}},
      {"no reference means bottom track",
       {loop_errors, stat_yes, stat_no},
       std::nullopt,
       {false, true, true},
       {false, true, true}},
      {"GPS reference corrects nothing",
       {loop_errors, stat_yes, stat_no},
       "GGA",
       {false, true, true},
       {false, false, false}},
      {"VTG reference corrects nothing", {rated("Loop", "Good", "Yes")}, "VTG", {true}, {false}},
      {"a slow loop gives way to a stationary test",
       {rated("Loop", "Good", "Yes", 0.2), rated("Stationary", "Good", "No")},
       "BT",
       {false, true},
       {false, false}},
      {"the last fast loop decides",
       {rated("Loop", "Good", "No", 0.5), rated("Loop", "Warnings", "Yes", 0.6), stat_yes,
        rated("Loop", "Good", "No", 0.2)},
       "BT",
       {false, true, false, false},
       {false, true, false, false}},
      {"a slow loop when there is nothing else",
       {rated("Loop", "Good", "No", 0.5, false), rated("Loop", "Good", "Yes", 0.2)},
       "BT",
       {false, true},
       {false, true}},
      {"a loop the user rejected",
       {rated("Loop", "Good", "Yes", 0.8, false), stat_no},
       "BT",
       {false, true},
       {false, false}},
      {"a test forced by hand counts as valid",
       {rated("Loop", "Manual", "Yes", 0.8), stat_yes},
       "BT",
       {true, false},
       {true, false}},
      {"nothing valid",
       {loop_errors, rated("Stationary", "Errors", "Unknown")},
       "BT",
       {false, false},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MovingBedTests> tests = c.tests;
    MovingBedTests::auto_use_2_correct(tests, c.ref);
    std::vector<bool> selected, used;
    for (const MovingBedTests& t : tests) {
      selected.push_back(t.selected);
      used.push_back(t.use_2_correct);
    }
    EXPECT_EQ(c.selected, selected);
    EXPECT_EQ(c.used, used);
  }
  std::vector<MovingBedTests> none;
  MovingBedTests::auto_use_2_correct(none, "BT");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace dulo
