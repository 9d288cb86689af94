// The automatic thresholds of the filters, pinned on series with a known, non-zero spread: one
// value just inside and one just outside each threshold, so that a wrong multiplier, a wrong
// quartile rule or an untrimmed spread moves a value across.
#include "dulo/transect/BoatData.h"
#include "dulo/transect/DepthData.h"
#include "dulo/transect/TransectData.h"
#include "dulo/transect/WaterData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dulo {
namespace {

// A transect of n ensembles of 1 s each, without a boat velocity.
TransectData transect_of(Index n) {
  TransectData t;
  t.date_time.ens_duration_sec = ArrayXd::Ones(n);
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  return t;
}

// Bottom track in earth coordinates: boat velocity (u, v), vertical w, error d.
BoatData bottom_track(const ArrayXd& u, const ArrayXd& v, const ArrayXd& w, const ArrayXd& d) {
  const Index n = u.size();
  ArrayXXd raw(4, n);
  raw.row(0) = -u.transpose();
  raw.row(1) = -v.transpose();
  raw.row(2) = w.transpose();
  raw.row(3) = d.transpose();
  BoatData b;
  b.populate_data("TRDI", raw, ArrayXd::Constant(n, 1200.0), "Earth", "BT");
  return b;
}

// Water velocities of one cell per ensemble, every cell above the side-lobe cutoff.
WaterData one_cell_water(const ArrayXd& u, const ArrayXd& d) {
  const Index n = u.size();
  Array3d vel(4, 1, n);
  vel(0) = u.transpose();
  vel(1) = ArrayXXd::Zero(1, n);
  vel(2) = ArrayXXd::Zero(1, n);
  vel(3) = d.transpose();
  WaterData wt;
  wt.populate_data(vel, ArrayXd::Constant(n, 1200), "Earth", "None", Array3d(4, 1, n, 50.0),
                   "Counts", 0.0, ArrayXXb::Constant(1, n, true), 6.0, 0.0, "Percent",
                   ArrayXd::Constant(1, 0.1), "1", 0.25);
  return wt;
}

// --- Automatic difference and vertical velocity limits ---------------------------------------

// Eleven velocities (m/s), in no order, and a twelfth, the largest, put in the middle.
ArrayXd velocities_with(double x) {
  ArrayXd v(12);
  v << 0.0, 0.02, -0.04, 0.0, 0.03, -0.01, x, 0.01, -0.03, 0.0, -0.02, 0.0;
  return v;
}

TEST(AutomaticVelocityLimits, FiveInterquartileRangesAboutTheMedian) {
  // Sorted, the twelve values are -0.04 -0.03 -0.02 -0.01 0 0 0 0 0.01 0.02 0.03 x. The quartiles
  // sit at positions 12 p + 0.5 = 3.5 and 9.5: -0.015 and 0.015, so the IQR is 0.03 and the
  // limits are the median 0 -/+ 0.15 (a rule placing them at 3.75 and 9.25 would give 0.125).
  // x = 0.149 lies inside: nothing leaves, the IQR stays and the limits are +/-0.15.
  // x = 0.151 lies outside and leaves; the eleven left have quartiles at 3.25 and 8.75:
  // -0.0175 and 0.0075, an IQR of 0.025 and limits +/-0.125, inside which all eleven stay.
  struct Case {
    const char* name;
    double x;
    bool x_valid;
    double threshold;
  };
  const std::vector<Case> cases = {
      {"just inside", 0.149, true, 0.15},
      {"just outside", 0.151, false, 0.125},
  };
  const Index at = 6;  // where x sits
  const ArrayXd ones = ArrayXd::Ones(12);
  const ArrayXd zeros = ArrayXd::Zero(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayXd values = velocities_with(c.x);
    const TransectData t = transect_of(12);
    std::vector<bool> expected(12, true);
    expected[at] = c.x_valid;

    BoatData diff = bottom_track(ones, zeros, zeros, values);
    diff.apply_filter(t, {.difference = "Auto"});
    BoatData vert = bottom_track(ones, zeros, values, zeros);
    vert.apply_filter(t, {.vertical = "Auto"});
    WaterData water = one_cell_water(ones, values);
    water.filter_diff_vel("Auto");

    for (Index i = 0; i < 12; ++i) {
      EXPECT_EQ(expected[i], diff.valid_data(boat_row::kDiff, i)) << "difference " << i;
      EXPECT_EQ(expected[i], vert.valid_data(boat_row::kVert, i)) << "vertical " << i;
      EXPECT_EQ(expected[i], water.valid_data(water_row::kDiff)(0, i)) << "water " << i;
    }
    EXPECT_NEAR(c.threshold, diff.d_filter_threshold, 1e-12);
    EXPECT_NEAR(c.threshold, vert.w_filter_threshold, 1e-12);
    EXPECT_NEAR(c.threshold, water.d_filter_threshold, 1e-12);
  }
}

// --- Smooth filters of boat and water velocities ---------------------------------------------

// 41 speeds of 1 m/s, one per second, with 0.01 m/s added at every third ensemble from 0 and
// the sign alternating (+ at 0, - at 3, + at 6 ...), and a spike at ensemble 20. The smoother
// gives the noise and the spike no weight and returns 1 m/s everywhere, so the residuals are
// the noise. Ensemble 20 sees ensembles 10 to 30 but itself: +0.01 at 12, 18, 24, 30, -0.01 at
// 15, 21, 27, and 13 zeros. Trimmed of its smallest and largest value, the sample holds 3 x 0.01,
// 2 x -0.01 and 13 zeros: mean 0.01/18, sum of squared deviations 5e-4 - 1e-4/18, standard
// deviation sqrt(4.94444e-4 / 17) = 0.0053930 m/s, and 9 of them make 0.048537 m/s.
constexpr Index kSmoothN = 41;
constexpr Index kSpikeAt = 20;
constexpr double kNineSigma = 0.048537;

ArrayXd speeds_with_spike(double spike) {
  ArrayXd s = ArrayXd::Ones(kSmoothN);
  for (Index i = 0; i < kSmoothN; i += 3)
    s(i) += (i / 3) % 2 == 0 ? 0.01 : -0.01;
  s(kSpikeAt) = 1.0 + spike;
  return s;
}

struct SpikeCase {
  const char* name;
  double spike;
  bool valid;
};

const std::vector<SpikeCase> kSpeedSpikes = {
    {"just under nine sigma", 0.048, true},
    {"just over nine sigma", 0.049, false},
    {"just over nine sigma, downwards", -0.049, false},
};

TEST(SmoothFilterThresholds, BoatSpeedWithinNineTrimmedSigma) {
  for (const SpikeCase& c : kSpeedSpikes) {
    SCOPED_TRACE(c.name);
    const ArrayXd zeros = ArrayXd::Zero(kSmoothN);
    BoatData b = bottom_track(speeds_with_spike(c.spike), zeros, zeros, zeros);
    b.apply_filter(transect_of(kSmoothN), {.other = "On"});
    ASSERT_NEAR(1.0, b.smooth_speed(kSpikeAt), 1e-9);
    EXPECT_NEAR(1.0 + kNineSigma, b.smooth_upper_limit(kSpikeAt), 1e-6);
    EXPECT_NEAR(1.0 - kNineSigma, b.smooth_lower_limit(kSpikeAt), 1e-6);
    EXPECT_EQ(c.valid, b.valid_data(boat_row::kSmooth, kSpikeAt));
    // The noise itself stays.
    for (Index i = 0; i < kSmoothN; i += 3)
      EXPECT_TRUE(b.valid_data(boat_row::kSmooth, i)) << i;
  }
}

TEST(SmoothFilterThresholds, WaterSpeedWithinNineTrimmedSigma) {
  for (const SpikeCase& c : kSpeedSpikes) {
    SCOPED_TRACE(c.name);
    TransectData t = transect_of(kSmoothN);
    t.w_vel = one_cell_water(speeds_with_spike(c.spike), ArrayXd::Zero(kSmoothN));
    t.w_vel.filter_smooth(t, "Auto");
    ASSERT_NEAR(1.0, t.w_vel.smooth_speed(kSpikeAt), 1e-9);
    EXPECT_NEAR(1.0 + kNineSigma, t.w_vel.smooth_upper_limit(kSpikeAt), 1e-6);
    EXPECT_EQ(c.valid, t.w_vel.valid_data(water_row::kSmooth)(0, kSpikeAt));
    for (Index i = 0; i < kSmoothN; i += 3)
      EXPECT_TRUE(t.w_vel.valid_data(water_row::kSmooth)(0, i)) << i;
  }
}

// --- Smooth filter of depths ---------------------------------------------------------------

// A vertical beam reading 2 m over 41 ensembles of 1 s, with 2.04 m at ensembles 12, 16, 22, 26,
// 30 and 1.96 m at 10, 14, 18, 24, 28, and a spike at ensemble 20. The smoother returns 2 m, so
// the residuals are the +/-0.04 m. Ensemble 20 sees 10 to 30 but itself: five -0.04, ten zeros,
// five +0.04. Of the 20 sorted values the quartiles sit at positions 20 p + 0.5 = 5.5 and 15.5,
// halfway between -0.04 and 0 and between 0 and 0.04: the IQR is 0.04 m, 15 of them 0.6 m, above
// the floor (0.1 m or 5 % of the depth). A rule placing the quartiles at 5.75 and 15.25 would
// give 0.02 m and a band of 0.3 m.
ArrayXXd depths_with_spike(double spike) {
  ArrayXXd d = ArrayXXd::Constant(1, kSmoothN, 2.0);
  for (Index i : {12, 16, 22, 26, 30})
    d(0, i) = 2.04;
  for (Index i : {10, 14, 18, 24, 28})
    d(0, i) = 1.96;
  d(0, kSpikeAt) = 2.0 + spike;
  return d;
}

TEST(SmoothFilterThresholds, DepthWithinFifteenInterquartileRanges) {
  const std::vector<SpikeCase> cases = {
      {"just under fifteen IQR", 0.59, true},
      {"just over fifteen IQR", 0.61, false},
      {"just under fifteen IQR, shallower", -0.59, true},
      {"just over fifteen IQR, shallower", -0.61, false},
  };
  for (const SpikeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DepthData d;
    d.populate_data(depths_with_spike(c.spike), "VB", ArrayXd::Constant(1, 600), 0.2, ArrayXXd(),
                    ArrayXXd());
    d.apply_filter(transect_of(kSmoothN), "Smooth");
    ASSERT_NEAR(2.0, d.smooth_depth(0, kSpikeAt), 1e-9);
    EXPECT_NEAR(2.6, d.smooth_upper_limit(0, kSpikeAt), 1e-9);
    EXPECT_NEAR(1.4, d.smooth_lower_limit(0, kSpikeAt), 1e-9);
    EXPECT_EQ(c.valid, d.valid_beams(0, kSpikeAt));
    EXPECT_EQ(c.valid, d.valid_data(kSpikeAt));
    EXPECT_EQ(40 + (c.valid ? 1 : 0), d.valid_beams.count());
  }
}

}  // namespace
}  // namespace dulo
