#include "dulo/transect/BoatData.h"
#include "dulo/transect/TransectData.h"

#include <Eigen/LU>

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace dulo {
namespace {

const double nan = kNaN;
using test::arr;

// A transect of n ensembles of the given duration each, all in the moving-boat part.
TransectData transect_of(Index n, double duration = 1.0) {
  TransectData t;
  t.date_time.ens_duration_sec = ArrayXd::Constant(n, duration);
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  return t;
}

// Bottom track in earth coordinates with boat velocity (u, v), vertical w and error d.
BoatData bottom_track(const ArrayXd& u, const ArrayXd& v, ArrayXd w = {}, ArrayXd d = {}) {
  const Index n = u.size();
  if (w.size() == 0)
    w = ArrayXd::Zero(n);
  if (d.size() == 0)
    d = ArrayXd::Zero(n);
  ArrayXXd raw(4, n);
  raw.row(0) = -u.transpose();
  raw.row(1) = -v.transpose();
  raw.row(2) = w.transpose();
  raw.row(3) = d.transpose();
  BoatData b;
  b.populate_data("TRDI", raw, ArrayXd::Constant(n, 1200.0), "Earth", "BT");
  return b;
}

BoatData gps_velocity(const ArrayXd& u, const ArrayXd& v, const std::string& ref) {
  ArrayXXd raw(2, u.size());
  raw.row(0) = u.transpose();
  raw.row(1) = v.transpose();
  BoatData b;
  b.populate_data("TRDI", raw, ArrayXd(), "Earth", ref);
  return b;
}

std::vector<bool> row(const BoatData& b, Index r) {
  std::vector<bool> out;
  for (Index i = 0; i < b.valid_data.cols(); ++i)
    out.push_back(b.valid_data(r, i));
  return out;
}

void expect_array(const ArrayXd& expected, const ArrayXd& actual, double tol = 1e-12) {
  test::expect_arrays_near(expected, actual, tol);
}

Sensors sensors_of(double heading, double pitch, double roll, Index n) {
  Sensors s;
  s.heading_deg.internal.emplace();
  s.heading_deg.internal->populate_data(ArrayXd::Constant(n, heading), "internal", 0.0);
  s.heading_deg.set_selected("internal");
  s.pitch_deg.internal.emplace();
  s.pitch_deg.internal->populate_data(ArrayXd::Constant(n, pitch), "int");
  s.pitch_deg.set_selected("internal");
  s.roll_deg.internal.emplace();
  s.roll_deg.internal->populate_data(ArrayXd::Constant(n, roll), "int");
  s.roll_deg.set_selected("internal");
  return s;
}

TEST(BoatData, PopulateBottomTrackAndGps) {
  ArrayXXd raw(4, 3);
  raw << 1, 1, nan,  //
      2, nan, nan,   //
      3, 3, 3,       //
      4, 4, 4;
  BoatData bt;
  bt.populate_data("TRDI", raw, arr({600, 600, 600}), "Inst", "BT", 4, "Variable");
  expect_array(arr({-1, -1, nan}), bt.u_mps);
  expect_array(arr({-2, nan, nan}), bt.v_mps);
  expect_array(arr({3, 3, 3}), bt.w_mps);
  EXPECT_EQ(4, bt.beam_filter);
  EXPECT_EQ("Off", bt.d_filter);
  EXPECT_EQ(99.0, bt.w_filter_threshold);
  // Three of four components make a valid raw ensemble; two do not.
  EXPECT_EQ((std::vector<bool>{true, true, false}), row(bt, boat_row::kRaw));
  EXPECT_EQ(1, bt.num_invalid);
  EXPECT_EQ((std::vector<std::string>{"BT", "BT", "INT"}), bt.processed_source);

  BoatData gga = gps_velocity(arr({1, nan}), arr({2, 2}), "GGA");
  EXPECT_EQ((std::vector<bool>{true, false}), row(gga, boat_row::kAll));
  EXPECT_EQ(1, gga.w_mps.size());
  EXPECT_EQ(2.5, gga.gps_HDOP_filter_max);
  EXPECT_EQ(3.0, gga.gps_altitude_filter_change);
}

TEST(BoatData, SonTekRepeatedAndZeroEnsemblesAreRemoved) {
  ArrayXXd raw(4, 4);
  raw << 0, 1, 1, 2,  //
      0, 2, 2, 2,     //
      0, 3, 3, 2,     //
      0, 4, 4, 2;
  const ArrayXXd out = BoatData::filter_sontek(raw);
  EXPECT_TRUE(out.col(0).isNaN().all());  // all zero
  EXPECT_EQ(1.0, out(0, 1));
  EXPECT_TRUE(out.col(2).isNaN().all());  // a repeat of the previous ensemble
  EXPECT_EQ(2.0, out(0, 3));
}

TEST(BoatData, InstrumentToEarth) {
  struct Case {
    const char* sys;
    double heading, pitch, roll;
    double x, y, z;
    double u, v, w;  // expected boat velocity (the negative of the bottom's), vertical
  };
  const double c10 = std::cos(10.0 * kDegToRad), s10 = std::sin(10.0 * kDegToRad);
  for (const Case& c : {
           // Facing east, the bottom moving to starboard (south) means the boat moves north.
           Case{"Inst", 90, 0, 0, 1, 0, 0, 0, 1, 0},
           // Bow up 10 degrees: the forward axis points partly upwards.
           Case{"Inst", 0, 10, 0, 0, 1, 0, 0, -c10, s10},
           // Rolled 10 degrees: starboard axis tilts, matrix row 3 is (-cp sr, sp, cp cr).
           Case{"Inst", 0, 0, 10, 1, 0, 0, -c10, 0, -s10},
           // Ship coordinates are already level: pitch and roll are ignored.
           Case{"Ship", 0, 10, 5, 0, 1, 0, 0, -1, 0},
       }) {
    ArrayXXd raw(4, 1);
    raw << c.x, c.y, c.z, 0.25;
    BoatData b;
    b.populate_data("TRDI", raw, arr({600}), c.sys, "BT");
    b.change_coord_sys("Earth", sensors_of(c.heading, c.pitch, c.roll, 1), InstrumentData{});
    SCOPED_TRACE(testing::Message()
                 << c.sys << " h" << c.heading << " p" << c.pitch << " r" << c.roll);
    expect_array(arr({c.u}), b.u_mps);
    expect_array(arr({c.v}), b.v_mps);
    expect_array(arr({c.w}), b.w_mps);
    expect_array(arr({0.25}), b.d_mps);
    EXPECT_EQ("Earth", b.coord_sys);
    expect_array(b.u_mps, b.u_processed_mps);
  }
}

TEST(BoatData, BeamToEarthWithThreeBeamSolutions) {
  // Beam velocities of a bottom moving (0.3, -0.7, 0.05) with no error velocity; any single
  // lost beam must give the same velocity back, without an error velocity.
  for (const char* model : {"Rio Grande", "RiverRay"}) {
    InstrumentData adcp;
    adcp.model = model;
    adcp.t_matrix.matrix = TransformationMatrix::nominal(model);
    const Eigen::Vector4d inst(0.3, -0.7, 0.05, 0.0);
    const Eigen::Vector4d beams = adcp.t_matrix.matrix.inverse() * inst;
    ArrayXXd raw(4, 7);
    for (Index i = 0; i < 7; ++i)
      raw.col(i) = beams.array();
    for (Index k = 0; k < 4; ++k)
      raw(k, k + 1) = nan;  // ensembles 1-4 lose beam k
    raw(0, 5) = nan;        // ensemble 5 loses two beams
    raw(2, 5) = nan;
    BoatData b;
    b.populate_data("TRDI", raw, ArrayXd::Constant(7, 600), "Beam", "BT");
    b.change_coord_sys("Earth", sensors_of(0, 0, 0, 7), adcp);
    SCOPED_TRACE(model);
    // RiverRay's nominal matrix is printed to four decimals: agreement to 1e-4 relative.
    const double tol = 2e-4;
    for (Index i : {0, 1, 2, 3, 4, 6}) {
      EXPECT_NEAR(-0.3, b.u_mps(i), tol) << i;
      EXPECT_NEAR(0.7, b.v_mps(i), tol) << i;
      EXPECT_NEAR(0.05, b.w_mps(i), tol) << i;
    }
    EXPECT_NEAR(0.0, b.d_mps(0), 1e-9);
    for (Index i = 1; i <= 4; ++i)
      EXPECT_TRUE(std::isnan(b.d_mps(i))) << i;
    EXPECT_TRUE(std::isnan(b.u_mps(5)));
    // Three beams count for the beam filter setting 3 but not 4.
    b.filter_beam(4);
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false, false, true}),
              row(b, boat_row::kBeam));
    b.filter_beam(3);
    EXPECT_EQ((std::vector<bool>{true, true, true, true, true, false, true}),
              row(b, boat_row::kBeam));
  }
}

TEST(BoatData, EachFrequencyItsOwnMatrix) {
  // A two-frequency instrument whose second matrix doubles every velocity.
  InstrumentData adcp;
  adcp.frequencies_khz = {3000, 1000};
  adcp.t_matrix.matrices = {Eigen::Matrix4d::Identity(), 2 * Eigen::Matrix4d::Identity()};
  adcp.t_matrix.matrix = adcp.t_matrix.matrices.front();
  ArrayXXd raw(4, 2);
  raw << 1, 1, 0, 0.5, 0, 0, 0, 0;
  BoatData b;
  b.populate_data("SonTek", raw, arr({3000, 1000}), "Beam", "BT");
  b.change_coord_sys("Earth", sensors_of(0, 0, 0, 2), adcp);
  expect_array(arr({-1, -2}), b.u_mps);
  expect_array(arr({0, -1}), b.v_mps);
}

TEST(BoatData, CoordinateChangeOnlyUpwardsAndAlwaysFromRaw) {
  ArrayXXd raw(4, 1);
  raw << 1, 0, 0, 0;
  BoatData b;
  b.populate_data("TRDI", raw, arr({600}), "Inst", "BT");
  b.change_coord_sys("Inst", sensors_of(90, 0, 0, 1), InstrumentData{});
  expect_array(arr({-1}), b.u_mps);
  b.change_coord_sys("Earth", sensors_of(90, 0, 0, 1), InstrumentData{});
  expect_array(arr({1}), b.v_mps);
  // Repeating with another heading starts again from the raw data.
  b.change_coord_sys("Earth", sensors_of(180, 0, 0, 1), InstrumentData{});
  expect_array(arr({1}), b.u_mps);
  expect_array(arr({0}), b.v_mps);
  // A missing heading source gives missing earth velocities rather than a fault.
  b.change_coord_sys("Earth", Sensors{}, InstrumentData{});
  EXPECT_TRUE(std::isnan(b.u_mps(0)));
}

TEST(BoatData, HeadingChangeAndSpeedOfSound) {
  BoatData b = bottom_track(arr({0, 2}), arr({1, 0}));
  b.change_heading(90.0);
  expect_array(arr({1, 0}), b.u_mps);
  expect_array(arr({0, -2}), b.v_mps);
  expect_array(arr({1, 0}), b.u_processed_mps);
  b.change_heading(arr({-90, 0}));
  expect_array(arr({0, 0}), b.u_mps);
  expect_array(arr({1, -2}), b.v_mps);
  b.sos_correction(arr({1.5, 0.5}));
  expect_array(arr({1.5, -1}), b.v_mps);
}

TEST(BoatData, AutomaticBeamFilterJudgesThreeBeamSolutions) {
  struct Case {
    const char* what;
    std::vector<int> beams;  // beams present per ensemble
    std::vector<double> uv;  // u = v per ensemble
    std::vector<bool> expected;
  };
  const std::vector<Case> cases = {
      {"both components off by more than half",
       {4, 4, 3, 4, 4},
       {1, 1, 2, 1, 1},
       {true, true, false, true, true}},
      {"within half", {4, 4, 3, 4, 4}, {1, 1, 1.4, 1, 1}, {true, true, true, true, true}},
      {"the first two ensembles",
       {4, 3, 4, 4, 4},
       {1, 1, 1, 1, 1},
       {true, false, true, true, true}},
      {"no reference after it", {4, 4, 4, 4, 3}, {1, 1, 1, 1, 1}, {true, true, true, true, false}},
      // The accepted solution at 2 is the reference before 3: (1.4 + 1) / 2 = 1.2 and 1.75 is
      // within half of it (against 1.0 it would not be).
      {"an accepted solution serves as reference",
       {4, 4, 3, 3, 4},
       {1, 1, 1.4, 1.75, 1},
       {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<Index>(c.beams.size());
    ArrayXd u(n), d(n);
    for (Index i = 0; i < n; ++i) {
      u(i) = c.uv[static_cast<std::size_t>(i)];
      d(i) = c.beams[static_cast<std::size_t>(i)] == 4 ? 0.0 : nan;
    }
    BoatData b = bottom_track(u, u, ArrayXd::Zero(n), d);
    b.filter_beam(-1);
    EXPECT_EQ(-1, b.beam_filter);
    EXPECT_EQ(c.expected, row(b, boat_row::kBeam)) << c.what;
  }
  // Only one component off by more than half: valid.
  BoatData b = bottom_track(arr({1, 1, 2, 1, 1}), arr({1, 1, 1, 1, 1}), ArrayXd::Zero(5),
                            arr({0, 0, nan, 0, 0}));
  b.filter_beam(-1);
  EXPECT_TRUE(b.valid_data(boat_row::kBeam, 2));
}

TEST(BoatData, DifferenceAndVerticalFilters) {
  // Interquartile range zero: the automatic window is 0.01 m/s about the median.
  const ArrayXd d = arr({0, 0, 0, 0, 0, 0, 0.02, -0.011, nan});
  BoatData b = bottom_track(ArrayXd::Ones(9), ArrayXd::Ones(9), ArrayXd::Zero(9), d);
  b.filter_diff_vel("Auto");
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true, true, false, false, true}),
            row(b, boat_row::kDiff));
  EXPECT_DOUBLE_EQ(0.01, b.d_filter_threshold);
  EXPECT_EQ("Auto", b.d_filter);

  b.filter_diff_vel("Off");
  EXPECT_TRUE(b.valid_data.row(boat_row::kDiff).all());
  EXPECT_DOUBLE_EQ(99.02, b.d_filter_threshold);

  b.filter_diff_vel("Manual", -0.015);
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true, true, false, true, true}),
            row(b, boat_row::kDiff));
  EXPECT_DOUBLE_EQ(0.015, b.d_filter_threshold);

  // Vertical: a missing vertical velocity is not exempted, an invalid raw ensemble is.
  ArrayXXd raw(4, 4);
  raw << 1, 1, 1, nan,      //
      1, 1, 1, nan,         //
      0.1, nan, -0.3, nan,  //
      0, 0, 0, 0;
  BoatData v;
  v.populate_data("TRDI", raw, ArrayXd::Constant(4, 600), "Earth", "BT");
  v.filter_vert_vel("Off");
  EXPECT_EQ((std::vector<bool>{true, false, true, true}), row(v, boat_row::kVert));
  EXPECT_DOUBLE_EQ(1.1, v.w_filter_threshold);
  v.filter_vert_vel("Manual", 0.2);
  EXPECT_EQ((std::vector<bool>{true, false, false, true}), row(v, boat_row::kVert));
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), row(v, boat_row::kAll));
  EXPECT_EQ(3, v.num_invalid);
}

TEST(BoatData, ApplyFilterRunsOnlyTheFiltersGiven) {
  const TransectData t = transect_of(4);
  BoatData b =
      bottom_track(arr({1, 1, 1, 1}), arr({1, 1, 1, 1}), ArrayXd::Zero(4), arr({0, 0.5, 0, 0}));
  b.interpolate = "HoldLast";
  // A threshold without its setting changes nothing.
  b.apply_filter(t, {.difference_threshold = 0.1});
  EXPECT_EQ("Off", b.d_filter);
  EXPECT_TRUE(b.valid_data.row(boat_row::kAll).all());
  b.apply_filter(t, {.difference = "Manual", .difference_threshold = 0.1});
  EXPECT_FALSE(b.valid_data(boat_row::kAll, 1));
  // The interpolation ends every filter operation.
  expect_array(arr({1, 1, 1, 1}), b.u_processed_mps);
  // Without arguments the stored settings run again.
  b.valid_data.row(boat_row::kDiff).setConstant(true);
  b.apply_filter(t);
  EXPECT_FALSE(b.valid_data(boat_row::kAll, 1));
}

TEST(BoatData, RunningTrimmedStandardDeviation) {
  // Five points: half width 2. Point 2 sees 1, 2, 4, 5; trimmed to 2, 4.
  expect_array(arr({nan, nan, std::sqrt(2.0), nan, nan}),
               BoatData::run_std_trim(10, arr({1, 2, 3, 4, 5})));
  // A missing value sorts last and is the one trimmed at the top: 1, 4, 5 lose 1 and NaN.
  EXPECT_NEAR(std::sqrt(0.5), BoatData::run_std_trim(10, arr({1, nan, 3, 4, 5}))(2), 1e-15);
  EXPECT_EQ(0, BoatData::run_std_trim(10, ArrayXd()).size());

  // Against the rule written out: sort with missing values last, drop both ends, nanstd.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::bernoulli_distribution missing(0.2);
  ArrayXd data(60);
  for (Index i = 0; i < data.size(); ++i)
    data(i) = missing(rng) ? nan : std::round(noise(rng) * 4.0) / 4.0;  // with ties
  const ArrayXd fast = BoatData::run_std_trim(10, data);
  for (Index i = 0; i < data.size(); ++i) {
    std::vector<double> sample;
    for (Index j = std::max<Index>(0, i - 10); j <= std::min<Index>(59, i + 10); ++j)
      if (j != i)
        sample.push_back(data(j));
    std::sort(sample.begin(), sample.end(),
              [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
    const Eigen::Map<const ArrayXd> trimmed(sample.data() + 1,
                                            static_cast<Index>(sample.size()) - 2);
    const double expected = nanstd(trimmed);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(fast(i))) << i;
    } else {
      EXPECT_NEAR(expected, fast(i), 1e-12) << i;
    }
  }
}

TEST(BoatData, SmoothFilterRejectsSpikesOnly) {
  const Index n = 60;
  ArrayXd u(n);
  for (Index i = 0; i < n; ++i)
    u(i) = 1.0 + 0.01 * static_cast<double>(i % 3 - 1);
  u(30) = 3.0;
  BoatData b = bottom_track(u, ArrayXd::Zero(n));
  const TransectData t = transect_of(n);
  b.filter_smooth(t, "On");
  for (Index i = 0; i < n; ++i)
    EXPECT_EQ(i != 30, b.valid_data(boat_row::kSmooth, i)) << i;
  EXPECT_EQ(n, b.smooth_speed.size());
  EXPECT_LT(b.smooth_upper_limit(30), 3.0);

  // Three ensembles: every trimmed sample has at most one number, so nothing is rejected.
  BoatData small = bottom_track(arr({1, 9, 1}), arr({0, 0, 0}));
  small.filter_smooth(transect_of(3), "On");
  EXPECT_TRUE(small.valid_data.row(boat_row::kSmooth).all());

  b.filter_smooth(t, "Off");
  EXPECT_TRUE(b.valid_data.row(boat_row::kSmooth).all());
  EXPECT_EQ(1, b.smooth_speed.size());
}

TEST(BoatData, GpsQualityFilters) {
  TransectData t = transect_of(4);
  GPSData& gps = t.gps.emplace();
  gps.diff_qual_ens = arr({2, 1, nan, 4});
  BoatData gga = gps_velocity(ArrayXd::Ones(4), ArrayXd::Ones(4), "GGA");
  BoatData vtg = gps_velocity(ArrayXd::Ones(4), ArrayXd::Ones(4), "VTG");
  gga.apply_gps_filter(t, {.differential = 2});
  EXPECT_EQ((std::vector<bool>{true, false, false, true}), row(gga, boat_row::kDiff));
  // VTG always asks for quality 1 and passes a missing quality.
  vtg.apply_gps_filter(t, {.differential = 2});
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), row(vtg, boat_row::kDiff));
  vtg.filter_diff_qual(gps, 2);
  EXPECT_EQ((std::vector<bool>{true, false, true, true}), row(vtg, boat_row::kDiff));
  gga.filter_diff_qual(gps, 3);  // no such level: only missing qualities fail
  EXPECT_EQ((std::vector<bool>{true, true, false, true}), row(gga, boat_row::kDiff));

  // Altitude "Auto" uses 3 m about the mean 11.25 of the present altitudes.
  TransectData t5 = transect_of(5);
  GPSData& g5 = t5.gps.emplace();
  g5.altitude_ens_m = arr({10, 10.5, 15, nan, 9.5});
  g5.hdop_ens = arr({1, 1, 4.5, 3.9, nan});
  BoatData b = gps_velocity(ArrayXd::Ones(5), ArrayXd::Ones(5), "GGA");
  b.gps_altitude_filter_change = 10;
  b.apply_gps_filter(t5, {.altitude = "Auto"});
  EXPECT_EQ((std::vector<bool>{true, true, false, true, true}), row(b, boat_row::kVert));
  EXPECT_EQ(3.0, b.gps_altitude_filter_change);

  // HDOP "Auto": maximum 4 and change 3 whatever is stored.
  b.gps_HDOP_filter_max = 1.0;
  b.apply_gps_filter(t5, {.hdop = "Auto"});
  EXPECT_EQ((std::vector<bool>{true, true, false, true, true}), row(b, boat_row::kBeam));
  b.apply_gps_filter(t5, {.hdop = "Manual", .hdop_max_threshold = 2.5, .hdop_change_threshold = 1});
  EXPECT_EQ((std::vector<bool>{true, true, false, false, true}), row(b, boat_row::kBeam));
  // The change test iterates against the mean of what is still valid: 1, 1, 2.2, 3.4.
  g5.hdop_ens = arr({1, 1, 2.2, 3.4, nan});
  b.apply_gps_filter(t5, {.hdop = "Manual", .hdop_max_threshold = 9, .hdop_change_threshold = 1});
  EXPECT_EQ((std::vector<bool>{true, true, true, false, true}), row(b, boat_row::kBeam));
  // Without an HDOP series every ensemble passes.
  g5.hdop_ens.resize(0);
  b.apply_gps_filter(t5, {.hdop = "Manual"});
  EXPECT_TRUE(b.valid_data.row(boat_row::kBeam).all());
}

TEST(BoatData, HoldingInterpolations) {
  // valid, invalid x 12, valid
  const Index n = 14;
  ArrayXd u = ArrayXd::Constant(n, nan);
  u(0) = 1.0;
  u(13) = 2.0;
  BoatData b = bottom_track(u, u);
  const TransectData t = transect_of(n);
  b.apply_interpolation(t, "HoldLast");
  for (Index i = 1; i <= 12; ++i)
    EXPECT_EQ(1.0, b.u_processed_mps(i)) << i;
  b.apply_interpolation(t, "Hold9");
  EXPECT_EQ("Hold9", b.interpolate);
  for (Index i = 1; i <= 9; ++i)
    EXPECT_EQ(1.0, b.v_processed_mps(i)) << i;
  for (Index i = 10; i <= 12; ++i)
    EXPECT_TRUE(std::isnan(b.u_processed_mps(i))) << i;
  EXPECT_EQ(2.0, b.u_processed_mps(13));

  const ArrayXd gaps = arr({nan, nan, 2, nan, 5, nan});
  BoatData e = bottom_track(gaps, gaps);
  e.apply_interpolation(transect_of(6), "ExpandedT");
  expect_array(arr({2, 2, 2, 5, 5, nan}), e.u_processed_mps);
  e.apply_interpolation(transect_of(6), "HoldLast");
  expect_array(arr({nan, nan, 2, 2, 5, 5}), e.u_processed_mps);
  e.apply_interpolation(transect_of(6), "None");
  expect_array(arr({nan, nan, 2, nan, 5, nan}), e.u_processed_mps);
}

TEST(BoatData, LinearInterpolationInTime) {
  // Times 1, 1.5, 2, 2, 3: the invalid ensemble at 1.5 interpolates towards the first of the
  // two values at time 2, and both ensembles at time 2 take the last of them.
  TransectData t = transect_of(5);
  t.date_time.ens_duration_sec = arr({1, 0.5, 0.5, 0, 1});
  BoatData b = bottom_track(arr({0, nan, 10, 20, 40}), arr({0, nan, 0, 0, 0}));
  b.apply_interpolation(t, "Linear");
  expect_array(arr({0, 5, 20, 20, 40}), b.u_processed_mps);

  // Leading and trailing gaps stay missing.
  BoatData g = bottom_track(arr({nan, 1, nan, 3, nan}), arr({nan, 0, nan, 0, nan}));
  g.apply_interpolation(transect_of(5), "Linear");
  expect_array(arr({nan, 1, 2, 3, nan}), g.u_processed_mps);

  // Smooth: a straight line is its own loess.
  ArrayXd line(30);
  for (Index i = 0; i < 30; ++i)
    line(i) = 0.1 * static_cast<double>(i);
  ArrayXd gappy = line;
  gappy(5) = gappy(6) = gappy(20) = nan;
  BoatData s = bottom_track(gappy, gappy);
  s.apply_interpolation(transect_of(30), "Smooth");
  expect_array(line, s.u_processed_mps, 1e-9);
}

TEST(BoatStructure, CompositeTracks) {
  const TransectData base = transect_of(4);
  TransectData t = base;
  BoatStructure& s = t.boat_vel;
  s.bt_vel = bottom_track(arr({1, nan, nan, nan}), arr({1, nan, nan, nan}));
  s.vtg_vel = gps_velocity(arr({3, 3, nan, nan}), arr({3, 3, nan, nan}), "VTG");
  s.gga_vel = gps_velocity(arr({2, 2, 2, nan}), arr({2, 2, 2, nan}), "GGA");
  s.bt_vel->apply_interpolation(t, "HoldLast");
  s.set_nav_reference("BT");
  s.composite_tracks(t, "On");
  // Bottom track, then VTG, then GGA, then the bottom track's own interpolated value.
  expect_array(arr({1, 3, 2, 1}), s.bt_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"BT", "VTG", "GGA", "INT"}), s.bt_vel->processed_source);
  // The other references keep their own processed velocities and labels.
  expect_array(arr({2, 2, 2, nan}), s.gga_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"GGA", "GGA", "GGA", "INV"}), s.gga_vel->processed_source);
  // Asked again, the composite is the same: it is built from each reference's own
  // interpolation, never from the previous composite.
  s.composite_tracks(t, "On");
  expect_array(arr({1, 3, 2, 1}), s.bt_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"BT", "VTG", "GGA", "INT"}), s.bt_vel->processed_source);

  // GGA selected: GGA, then VTG, then bottom track; the ensemble without any source is
  // interpolated (here: the end value held) and labelled "INV".
  s.change_nav_reference("gga_vel", t);
  expect_array(arr({2, 2, 2, 2}), s.gga_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"GGA", "GGA", "GGA", "INV"}), s.gga_vel->processed_source);
  s.gga_vel->valid_data(boat_row::kRaw, 1) = false;
  s.gga_vel->update_valid_all();
  s.gga_vel->apply_interpolation(t);
  s.composite_tracks(t);
  EXPECT_EQ((std::vector<std::string>{"GGA", "VTG", "GGA", "INV"}), s.gga_vel->processed_source);

  // Back to "Off": the selected reference's own interpolation and labels.
  s.composite_tracks(t, "Off");
  EXPECT_EQ((std::vector<std::string>{"GGA", "INV", "GGA", "INV"}), s.gga_vel->processed_source);
  expect_array(arr({2, nan, 2, nan}), s.gga_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"BT", "INT", "INT", "INT"}), s.bt_vel->processed_source);

  // A GPS reference the transect lacks is created empty for the composite and removed again.
  TransectData bt_only = base;
  bt_only.boat_vel.bt_vel = bottom_track(arr({1, nan, 3, nan}), arr({0, 0, 0, 0}));
  bt_only.boat_vel.set_nav_reference("VTG");
  bt_only.boat_vel.composite_tracks(bt_only, "On");
  ASSERT_TRUE(bt_only.boat_vel.vtg_vel);
  expect_array(arr({1, 2, 3, 3}), bt_only.boat_vel.vtg_vel->u_processed_mps);
  EXPECT_EQ((std::vector<std::string>{"BT", "INV", "BT", "INV"}),
            bt_only.boat_vel.vtg_vel->processed_source);
  // It has no velocities of its own to interpolate from: its composite stands.
  for (const char* method : {"Smooth", "Linear", "ExpandedT", "Hold9"}) {
    bt_only.boat_vel.vtg_vel->apply_interpolation(bt_only, method);
    expect_array(arr({1, 2, 3, 3}), bt_only.boat_vel.vtg_vel->u_processed_mps);
  }
  bt_only.boat_vel.composite_tracks(bt_only, "Off");
  EXPECT_FALSE(bt_only.boat_vel.vtg_vel);

  // Bottom track selected where there is none: no composite, nothing made up.
  TransectData gga_only = base;
  gga_only.boat_vel.gga_vel = gps_velocity(arr({1, 1, 1, 1}), arr({0, 0, 0, 0}), "GGA");
  gga_only.boat_vel.set_nav_reference("BT");
  gga_only.boat_vel.composite_tracks(gga_only, "On");
  EXPECT_FALSE(gga_only.boat_vel.bt_vel);
}

TEST(BoatStructure, CompositeInterpolationMergesEqualTimes) {
  // Times 1, 2, 2, 3 (the third ensemble has no duration); the two values at time 2 merge
  // into their mean, which then holds for both.
  TransectData t = transect_of(4);
  t.date_time.ens_duration_sec = arr({1, 1, 0, 1});
  BoatData b = bottom_track(arr({0, 2, 4, 6}), arr({0, 0, 0, 0}));
  b.interpolate_composite(t);
  expect_array(arr({0, 3, 3, 6}), b.u_processed_mps);
}

TEST(BoatStructure, ShipTrack) {
  TransectData t = transect_of(4);
  t.date_time.ens_duration_sec = arr({1, 2, 1, 1});
  t.boat_vel.bt_vel = bottom_track(arr({1, 1, nan, 1}), arr({0, 0, 0, 0}));
  t.boat_vel.set_nav_reference("BT");
  const BoatTrack track = BoatStructure::compute_boat_track(t);
  expect_array(arr({1, 3, 3, 4}), track.track_x_m);
  expect_array(arr({0, 0, 0, 0}), track.track_y_m);
  expect_array(arr({1, 3, 3, 4}), track.distance_m);

  t.boat_vel.bt_vel = bottom_track(arr({nan, 1, nan, nan}), arr({0, 0, 0, 0}));
  const BoatTrack single = BoatStructure::compute_boat_track(t, "bt_vel");
  EXPECT_EQ(1, single.track_x_m.size());
  EXPECT_TRUE(std::isnan(single.distance_m(0)));
}

TEST(BoatData, EmptyAndAllMissingSeriesGoThroughEverything) {
  for (const Index n : {0, 1, 2, 25}) {
    SCOPED_TRACE(n);
    TransectData t = transect_of(n);
    GPSData& gps = t.gps.emplace();
    gps.diff_qual_ens = nans(n);
    gps.altitude_ens_m = nans(n);
    gps.hdop_ens = nans(n);
    t.boat_vel.bt_vel = bottom_track(nans(n), nans(n), nans(n), nans(n));
    t.boat_vel.gga_vel = gps_velocity(nans(n), nans(n), "GGA");
    t.boat_vel.set_nav_reference("BT");
    BoatData& bt = *t.boat_vel.bt_vel;
    bt.change_coord_sys("Earth", Sensors{}, InstrumentData{});
    for (int beam : {3, 4, -1})
      bt.apply_filter(t, {.beam = beam, .difference = "Auto", .vertical = "Auto", .other = "On"});
    t.boat_vel.gga_vel->apply_gps_filter(
        t, {.differential = 2, .altitude = "Auto", .hdop = "Auto", .other = "On"});
    for (const char* method : {"None", "ExpandedT", "Hold9", "HoldLast", "Linear", "Smooth"}) {
      bt.apply_interpolation(t, method);
      EXPECT_EQ(n, nancount(bt.u_processed_mps) + (bt.u_processed_mps.isNaN()).count());
      EXPECT_EQ(0, nancount(bt.u_processed_mps)) << method;
    }
    EXPECT_EQ(n, bt.num_invalid);
    t.boat_vel.composite_tracks(t, "On");
    t.boat_vel.composite_tracks(t, "Off");
    const BoatTrack track = BoatStructure::compute_boat_track(t);
    EXPECT_TRUE(std::isnan(track.distance_m(0)));
  }
}

}  // namespace
}  // namespace dulo
