// The uncertainty of a measurement's mean discharge, component by component, from discharges
// written out by hand, and the totals with and without the hydrographer's overrides.

#include "dulo/discharge/Uncertainty.h"

#include "dulo/discharge/QComp.h"
#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;

void expect_near_or_nan(double expected, double actual, double tol) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_NEAR(expected, actual, tol);
  }
}

std::vector<QComp> totals_of(const std::vector<double>& totals) {
  std::vector<QComp> q(totals.size());
  for (std::size_t i = 0; i < totals.size(); ++i)
    q[i].total = totals[i];
  return q;
}

std::vector<const QComp*> pointers(const std::vector<QComp>& q) {
  std::vector<const QComp*> p;
  for (const QComp& c : q)
    p.push_back(&c);
  return p;
}

TEST(Uncertainty, StudentQuantileAtNinetySevenAndAHalfPercent) {
  const std::vector<std::pair<double, double>> cases = {
      {1, 12.706}, {2, 4.303}, {3, 3.182}, {4, 2.776}, {5, 2.571}};
  for (const auto& [dof, t] : cases)
    EXPECT_NEAR(t, Uncertainty::t_975(dof), 5e-4) << dof << " degrees of freedom";
  EXPECT_TRUE(std::isnan(Uncertainty::t_975(0)));
  EXPECT_TRUE(std::isnan(Uncertainty::t_975(nan)));
}

TEST(Uncertainty, RandomPartFromTheSpreadOfTheTotals) {
  struct Case {
    const char* name;
    std::vector<double> totals;
    double cov;
    double cov_95;
  };
  // std of 100 and 110 is sqrt(50) = 7.0711 over the mean 105.
  const double cov_two = std::sqrt(50.0) / 105.0 * 100.0;
  const std::vector<Case> cases = {
      {"none", {}, nan, nan},
      // One transect has no spread to measure: undefined, not zero.
      {"one", {100}, nan, nan},
      {"two use 3.3", {100, 110}, 6.734350, 22.22336},
      {"two negative", {-100, -110}, 6.734350, 22.22336},
      // Four: t(3) = 3.182446 over sqrt(4); std sqrt(500/3) over the mean 115.
      {"four use t", {100, 110, 120, 130}, 11.226039, 17.863133},
      // A missing total leaves the spread to the others, but n stays the number of transects.
      {"three with a gap", {100, nan, 110}, cov_two, 4.3026527 * cov_two / std::sqrt(3.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<QComp> q = totals_of(c.totals);
    const auto [cov, cov_95] = Uncertainty::uncertainty_q_random(pointers(q));
    expect_near_or_nan(c.cov, cov, 1e-5);
    expect_near_or_nan(c.cov_95, cov_95, 1e-5);
  }
}

TEST(Uncertainty, InvalidDataAndEdgesAsShareOfTheMeanTotal) {
  struct Case {
    const char* name;
    double sign;  // of every discharge
    double invalid;
    double edges;
  };
  // Means: total 100, int_cells 6, int_ens -3, left 3, right -2.
  // Invalid: (6 + 3) * 0.2; edges: (3 + 2) / 100 * 100 * 0.3, against the signed mean total.
  const std::vector<Case> cases = {{"positive", 1.0, 1.8, 1.5}, {"negative", -1.0, 1.8, -1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QComp> q(2);
    const double total[] = {90, 110}, cells[] = {5, 7}, ens[] = {-2, -4}, left[] = {2, 4},
                 right[] = {-1, -3};
    for (std::size_t i = 0; i < 2; ++i) {
      q[i].total = c.sign * total[i];
      q[i].int_cells = c.sign * cells[i];
      q[i].int_ens = c.sign * ens[i];
      q[i].left = c.sign * left[i];
      q[i].right = c.sign * right[i];
    }
    EXPECT_NEAR(c.invalid, Uncertainty::uncertainty_invalid_data(pointers(q)), 1e-12);
    EXPECT_NEAR(c.edges, Uncertainty::uncertainty_edges(pointers(q)), 1e-12);
  }
}

TEST(Uncertainty, ExtrapolationDropsTheSmallestAndLargestAlternative) {
  struct Case {
    const char* name;
    double q_3p_ns_opt_mean;
    double expected;
  };
  // Against Qs = 100 the differences are 1, 3, 4, 0, 10 % and the last case's sixth.
  const std::vector<Case> cases = {
      // 0 1 2 3 4 10: the middle four 1 2 3 4.
      {"all six", 102, 2.5},
      // 0 1 3 4 10 NaN: NaN sorts last, the middle four are 1 3 4 10.
      {"one missing", nan, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas;
    meas.extrap_fit.emplace();
    ExtrapQSensitivity s;
    s.q_pp_mean = 101;
    s.q_pp_opt_mean = 97;
    s.q_cns_mean = 104;
    s.q_cns_opt_mean = 100;
    s.q_3p_ns_mean = 110;
    s.q_3p_ns_opt_mean = c.q_3p_ns_opt_mean;
    meas.extrap_fit->q_sensitivity = s;
    std::vector<QComp> q(2);
    q[0].total_uncorrected = 95;
    q[1].total_uncorrected = 105;
    EXPECT_NEAR(c.expected, Uncertainty::uncertainty_extrapolation(meas, pointers(q)), 1e-12);
  }

  // Without a fit or its sensitivity there is nothing to compare.
  std::vector<QComp> q(1);
  q[0].total_uncorrected = 100;
  Measurement meas;
  EXPECT_TRUE(std::isnan(Uncertainty::uncertainty_extrapolation(meas, pointers(q))));
  meas.extrap_fit.emplace();
  EXPECT_TRUE(std::isnan(Uncertainty::uncertainty_extrapolation(meas, pointers(q))));
}

struct MbTest {
  std::string quality;
  bool user_valid;
  std::string moving_bed;
  bool use_2_correct;
};

TEST(Uncertainty, MovingBedFromTheReferenceAndTheTests) {
  struct Case {
    const char* name;
    const char* reference;  // of the first checked transect; none: nothing checked
    std::vector<MbTest> tests;
    double expected;
  };
  const std::vector<Case> cases = {
      {"nothing checked", nullptr, {}, 0},
      {"GPS reference without tests", "gga_vel", {}, 0},
      {"VTG reference with a moving bed", "vtg_vel", {{"Good", true, "Yes", false}}, 0},
      {"bottom track without tests", "bt_vel", {}, 3},
      {"only a test with errors", "bt_vel", {{"Errors", true, "No", false}}, 3},
      {"only a rejected test", "bt_vel", {{"Good", false, "No", false}}, 3},
      {"no moving bed", "bt_vel", {{"Good", true, "No", false}}, 1},
      {"test with warnings, no moving bed", "bt_vel", {{"Warnings", true, "No", false}}, 1},
      {"moving bed corrected", "bt_vel", {{"Good", true, "Yes", true}}, 1.5},
      {"moving bed not corrected", "bt_vel", {{"Good", true, "Yes", false}}, 3},
      {"unrated test corrects", "bt_vel", {{"", true, "Yes", true}}, 1.5},
      {"manual test corrects", "bt_vel", {{"Manual", true, "Yes", true}}, 1.5},
      // A rejected test that saw a moving bed still counts once another test is accepted.
      {"rejected test shows the bed",
       "bt_vel",
       {{"Good", true, "No", false}, {"Good", false, "Yes", false}},
       3},
      {"erroneous moving bed ignored",
       "bt_vel",
       {{"Good", true, "No", false}, {"Errors", true, "Yes", true}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas;
    // An unchecked GPS-referenced transect first: only the checked one decides.
    meas.transects.resize(2);
    meas.transects[0].boat_vel.selected = "gga_vel";
    if (c.reference) {
      meas.transects[1].checked = true;
      meas.transects[1].boat_vel.selected = c.reference;
    }
    for (const MbTest& t : c.tests) {
      MovingBedTests mb;
      mb.type = "Loop";
      mb.test_quality = t.quality;
      mb.user_valid = t.user_valid;
      mb.moving_bed = t.moving_bed;
      mb.use_2_correct = t.use_2_correct;
      meas.mb_tests.push_back(mb);
    }
    const std::vector<bool> checked = {false, c.reference != nullptr};
    EXPECT_EQ(c.expected, Uncertainty::uncertainty_moving_bed(meas, checked));
  }
}

TEST(Uncertainty, TotalsWithAndWithoutOverrides) {
  Uncertainty u;
  u.cov_95 = 4;
  u.invalid_95 = 2;
  u.edges_95 = 2;
  u.extrapolation_95 = 2;
  u.moving_bed_95 = 2;
  // 2 * sqrt(2^2 + 4 * 1^2 + 1.5^2)
  const double automatic = 2.0 * std::sqrt(10.25);

  struct Case {
    const char* name;
    std::optional<double> Uncertainty::*override_field;
    double value;
    double expected_user;
  };
  const std::vector<Case> cases = {
      {"none", nullptr, 0, automatic},
      // The systematic part enters at one standard deviation: 2 * sqrt(4 + 4 + 1).
      {"systematic 1.0", &Uncertainty::systematic_user, 1.0, 6.0},
      // Zero is a value the hydrographer may enter: 2 * sqrt(4 + 2.25).
      {"random 0", &Uncertainty::cov_95_user, 0.0, 5.0},
      {"moving bed 6", &Uncertainty::moving_bed_95_user, 6.0, 2.0 * std::sqrt(18.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uncertainty v = u;
    if (c.override_field)
      v.*c.override_field = c.value;
    v.estimate_total_uncertainty();
    EXPECT_NEAR(automatic, v.total_95, 1e-12);
    EXPECT_NEAR(c.expected_user, v.total_95_user, 1e-12);
  }

  // With one transect the random part is unknown and so is the automatic total; an override of
  // the random part gives a total all the same: 2 * sqrt(2.5^2 + 4 * 1 + 1.5^2).
  Uncertainty one = u;
  one.cov_95 = nan;
  one.cov_95_user = 5.0;
  one.estimate_total_uncertainty();
  EXPECT_TRUE(std::isnan(one.total_95));
  EXPECT_NEAR(2.0 * std::sqrt(12.5), one.total_95_user, 1e-12);
}

// A measurement of two checked transects and an unchecked one far off, with a sensitivity and no
// moving-bed test on bottom track.
Measurement two_transects() {
  Measurement meas;
  meas.transects.resize(3);
  meas.discharge.resize(3);
  const bool checked[] = {true, false, true};
  const double total[] = {100, 1000, 110};
  for (std::size_t i = 0; i < 3; ++i) {
    meas.transects[i].checked = checked[i];
    meas.transects[i].boat_vel.selected = "bt_vel";
    QComp& q = meas.discharge[i];
    q.total = total[i];
    q.total_uncorrected = total[i];
    q.int_cells = total[i] * 0.05;  // invalid: (5 + 0) * 0.2 = 1
    q.int_ens = 0;
    q.left = total[i] * 0.02;  // edges: (2 + 3) * 0.3 = 1.5
    q.right = total[i] * 0.03;
  }
  meas.extrap_fit.emplace();
  ExtrapQSensitivity s;
  // Against Qs = 105: 0, 1.05, 2.1, 3.15, 4.2, 21 m3/s, the middle four 2.5 % on average.
  s.q_pp_mean = 105;
  s.q_pp_opt_mean = 106.05;
  s.q_cns_mean = 102.9;
  s.q_cns_opt_mean = 108.15;
  s.q_3p_ns_mean = 100.8;
  s.q_3p_ns_opt_mean = 126;
  meas.extrap_fit->q_sensitivity = s;
  return meas;
}

TEST(Uncertainty, ComputedFromTheCheckedTransectsOfAMeasurement) {
  const Measurement meas = two_transects();
  Uncertainty u;
  u.compute_uncertainty(meas, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.5);

  EXPECT_NEAR(6.734350, u.cov, 1e-5);
  EXPECT_NEAR(22.22336, u.cov_95, 1e-5);
  EXPECT_NEAR(1.0, u.invalid_95, 1e-12);
  EXPECT_NEAR(1.5, u.edges_95, 1e-12);
  EXPECT_NEAR(2.5, u.extrapolation_95, 1e-9);
  EXPECT_EQ(3.0, u.moving_bed_95);
  EXPECT_EQ(1.5, u.systematic);
  // Halves of the 95 % values squared, and the systematic part; the moving bed apart.
  const double others = std::pow(22.22335598 / 2, 2) + 0.25 + 0.5625 + 1.5625 + 1.5 * 1.5;
  EXPECT_NEAR(2.0 * std::sqrt(others + 1.5 * 1.5), u.total_95, 1e-6);
  ASSERT_TRUE(u.moving_bed_95_user.has_value());
  EXPECT_EQ(0.5, *u.moving_bed_95_user);
  EXPECT_FALSE(u.cov_95_user.has_value());
  EXPECT_NEAR(2.0 * std::sqrt(others + 0.25 * 0.25), u.total_95_user, 1e-6);

  // A new computation forgets the overrides.
  u.compute_uncertainty(meas);
  EXPECT_FALSE(u.moving_bed_95_user.has_value());
  EXPECT_EQ(u.total_95, u.total_95_user);
}

}  // namespace
}  // namespace dulo
