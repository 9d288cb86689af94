#include "dulo/discharge/ExtrapQSensitivity.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/QComp.h"
#include "dulo/discharge/SelectFit.h"
#include "dulo/numeric/nan_stats.h"

#include "PowerLawTransects.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;
using test::PowerLawRiver;

// The composite's fit as the fitting leaves it: automatic with the given methods and exponent,
// and the optimized exponents of the power law and of the no-slip fit.
std::vector<SelectFit> automatic_fit(const std::string& top, double exponent, double pp_exponent,
                                     double ns_exponent) {
  SelectFit composite;
  composite.fit_method = "Automatic";
  composite.top_method = composite.top_method_auto = top;
  composite.bot_method = composite.bot_method_auto = top == "Power" ? "Power" : "No Slip";
  composite.exponent = composite.exponent_auto = exponent;
  composite.pp_exponent = pp_exponent;
  composite.ns_exponent = ns_exponent;
  return {SelectFit(), composite};  // a transect's fit, then the composite's
}

std::vector<SelectFit> manual_fit(const std::string& top, const std::string& bot, double exponent,
                                  double pp_exponent = 0.2, double ns_exponent = 0.25) {
  std::vector<SelectFit> fits = automatic_fit("Power", 0.1667, pp_exponent, ns_exponent);
  fits.back().fit_method = "Manual";
  fits.back().top_method = top;
  fits.back().bot_method = bot;
  fits.back().exponent = exponent;
  return fits;
}

// The mean total of the checked transects with one extrapolation, each transect's discharge
// computed on its own.
double mean_total(const std::vector<TransectData>& transects, const char* top, const char* bot,
                  double exponent) {
  std::vector<double> totals;
  for (const TransectData& t : transects)
    if (t.checked) {
      QComp q;
      q.populate_data(t, top, bot, exponent);
      totals.push_back(q.total);
    }
  return nanmean(Eigen::Map<const ArrayXd>(totals.data(), static_cast<Index>(totals.size())));
}

// Two crossings of the river, one from each bank, with edges the user gave.
std::vector<TransectData> two_crossings(const PowerLawRiver& river) {
  std::vector<TransectData> transects = {river.transect("Right"), river.transect("Left")};
  for (TransectData& t : transects) {
    t.edges.left.populate_data("User Q", std::nullopt, 5, std::nullopt, 1.0);
    t.edges.right.populate_data("User Q", std::nullopt, 5, std::nullopt, 2.0);
  }
  return transects;
}

// The river's own law at the default exponent gives its discharge; it is the reference of an
// automatic Power/Power fit at 0.1667, and every other mean is its difference from it.
TEST(ExtrapQSensitivity, AutomaticPowerLawAtTheDefaultExponent) {
  const PowerLawRiver river;  // b = 0.1667
  const std::vector<TransectData> transects = two_crossings(river);
  ExtrapQSensitivity s;
  s.populate_data(transects, automatic_fit("Power", 0.1667, 0.21, 0.26));
  EXPECT_NEAR(river.q_true() + 3.0, s.q_pp_mean, 1e-9 * s.q_pp_mean);
  EXPECT_EQ(0.0, s.q_pp_per_diff);
  EXPECT_EQ(0.21, s.pp_exp);
  EXPECT_EQ(0.26, s.ns_exp);
  // Each mean is the mean of the transects' totals with its combination.
  const struct {
    double mean, per_diff;
    const char *top, *bot;
    double exponent;
  } rows[] = {{s.q_pp_mean, s.q_pp_per_diff, "Power", "Power", 0.1667},
              {s.q_pp_opt_mean, s.q_pp_opt_per_diff, "Power", "Power", 0.21},
              {s.q_cns_mean, s.q_cns_per_diff, "Constant", "No Slip", 0.1667},
              {s.q_cns_opt_mean, s.q_cns_opt_per_diff, "Constant", "No Slip", 0.26},
              {s.q_3p_ns_mean, s.q_3p_ns_per_diff, "3-Point", "No Slip", 0.1667},
              {s.q_3p_ns_opt_mean, s.q_3p_ns_opt_per_diff, "3-Point", "No Slip", 0.26}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.top) + "/" + r.bot + " " + std::to_string(r.exponent));
    EXPECT_EQ(mean_total(transects, r.top, r.bot, r.exponent), r.mean);
    EXPECT_DOUBLE_EQ((r.mean - s.q_pp_mean) / s.q_pp_mean * 100.0, r.per_diff);
    if (r.exponent != 0.1667 || std::string(r.top) != "Power") {
      EXPECT_GT(std::abs(r.per_diff), 1e-6);  // the wrong laws miss the river's discharge
    }
  }
  // No manual combination.
  EXPECT_TRUE(s.man_top.empty());
  EXPECT_TRUE(std::isnan(s.q_man_mean));
  EXPECT_TRUE(std::isnan(s.q_man_per_diff));
}

// An automatic constant top and no-slip bottom at an optimized exponent of 0.25: that mean is the
// reference, the other five differ from it.
TEST(ExtrapQSensitivity, AutomaticConstantNoSlipAtTheOptimizedExponent) {
  PowerLawRiver river;
  river.b = 0.25;
  const std::vector<TransectData> transects = two_crossings(river);
  ExtrapQSensitivity s;
  s.populate_data(transects, automatic_fit("Constant", 0.25, 0.25, 0.25));
  EXPECT_EQ(0.0, s.q_cns_opt_per_diff);
  const double ref = s.q_cns_opt_mean;
  EXPECT_EQ(mean_total(transects, "Constant", "No Slip", 0.25), ref);
  const auto diff = [&](double mean) { return (mean - ref) / ref * 100.0; };
  EXPECT_DOUBLE_EQ(diff(s.q_pp_mean), s.q_pp_per_diff);
  EXPECT_DOUBLE_EQ(diff(s.q_pp_opt_mean), s.q_pp_opt_per_diff);
  EXPECT_DOUBLE_EQ(diff(s.q_cns_mean), s.q_cns_per_diff);
  EXPECT_DOUBLE_EQ(diff(s.q_3p_ns_mean), s.q_3p_ns_per_diff);
  EXPECT_DOUBLE_EQ(diff(s.q_3p_ns_opt_mean), s.q_3p_ns_opt_per_diff);
  // The power law at the river's exponent is its discharge.
  EXPECT_NEAR(river.q_true() + 3.0, s.q_pp_opt_mean, 1e-9 * ref);
  EXPECT_GT(std::abs(s.q_pp_per_diff), 1e-6);

  // An automatic 3-point top that kept the default exponent refers to the 3-point mean at it;
  // one with another exponent to the optimized one.
  s.compute_percent_diff(automatic_fit("3-Point", 0.16671, 0.25, 0.25));
  EXPECT_EQ(0.0, s.q_3p_ns_per_diff);
  s.compute_percent_diff(automatic_fit("3-Point", 0.25, 0.25, 0.25));
  EXPECT_EQ(0.0, s.q_3p_ns_opt_per_diff);
}

TEST(ExtrapQSensitivity, ManualFitIsTheReference) {
  const PowerLawRiver river;
  const std::vector<TransectData> transects = two_crossings(river);
  ExtrapQSensitivity s;
  s.populate_data(transects, manual_fit("3-Point", "No Slip", 0.1667));
  EXPECT_EQ("3-Point", s.man_top);
  EXPECT_EQ("No Slip", s.man_bot);
  EXPECT_EQ(0.1667, s.man_exp);
  EXPECT_EQ(s.q_3p_ns_mean, s.q_man_mean);
  EXPECT_EQ(0.0, s.q_man_per_diff);
  EXPECT_EQ(0.0, s.q_3p_ns_per_diff);
  EXPECT_DOUBLE_EQ((s.q_pp_mean - s.q_man_mean) / s.q_man_mean * 100.0, s.q_pp_per_diff);

  // Another manual combination: recomputed from the transects when they are given.
  const std::vector<SelectFit> constant = manual_fit("Constant", "Power", 0.3);
  ExtrapQSensitivity recomputed = s;
  recomputed.compute_percent_diff(constant, &transects);
  EXPECT_EQ(mean_total(transects, "Constant", "Power", 0.3), recomputed.q_man_mean);
  EXPECT_EQ(0.0, recomputed.q_man_per_diff);
  // Without them the mean of the previous combination is no reference for the new one, and a
  // manual mean never computed is none either: no differences.
  for (ExtrapQSensitivity stale : {s, ExtrapQSensitivity()}) {
    stale.compute_percent_diff(constant);
    EXPECT_EQ("Constant", stale.man_top);
    EXPECT_TRUE(std::isnan(stale.q_man_mean));
    EXPECT_TRUE(std::isnan(stale.q_man_per_diff));
    EXPECT_TRUE(std::isnan(stale.q_pp_per_diff));
  }
  // The same combination again keeps its mean.
  ExtrapQSensitivity same = s;
  same.compute_percent_diff(manual_fit("3-Point", "No Slip", 0.1667));
  EXPECT_EQ(s.q_man_mean, same.q_man_mean);
  // Back to an automatic fit: no manual row any more.
  same.compute_percent_diff(automatic_fit("Power", 0.1667, 0.2, 0.25));
  EXPECT_TRUE(same.man_top.empty());
  EXPECT_TRUE(std::isnan(same.q_man_mean));
  EXPECT_EQ(0.0, same.q_pp_per_diff);
}

TEST(ExtrapQSensitivity, UncheckedTransectsStayOut) {
  const PowerLawRiver river;
  std::vector<TransectData> transects = two_crossings(river);
  ExtrapQSensitivity checked_only;
  checked_only.populate_data(transects, manual_fit("Constant", "No Slip", 0.2));
  // A third crossing, much faster, left unchecked.
  PowerLawRiver fast = river;
  fast.a = 5.0;
  transects.push_back(fast.transect("Right"));
  transects.back().checked = false;
  ExtrapQSensitivity s;
  s.populate_data(transects, manual_fit("Constant", "No Slip", 0.2));
  for (const auto& [a, b] : {std::pair{s.q_pp_mean, checked_only.q_pp_mean},
                             {s.q_pp_opt_mean, checked_only.q_pp_opt_mean},
                             {s.q_cns_mean, checked_only.q_cns_mean},
                             {s.q_cns_opt_mean, checked_only.q_cns_opt_mean},
                             {s.q_3p_ns_mean, checked_only.q_3p_ns_mean},
                             {s.q_3p_ns_opt_mean, checked_only.q_3p_ns_opt_mean},
                             {s.q_man_mean, checked_only.q_man_mean}})
    EXPECT_EQ(b, a);
  // None checked: no mean at all.
  for (TransectData& t : transects)
    t.checked = false;
  s.populate_data(transects, automatic_fit("Power", 0.1667, 0.2, 0.25));
  EXPECT_TRUE(std::isnan(s.q_pp_mean));
  EXPECT_TRUE(std::isnan(s.q_pp_per_diff));
}

// A composite with too few valid layers has no optimized exponent: the combinations that need it
// have no mean (the discharge would lack its top or bottom altogether), the others stand.
TEST(ExtrapQSensitivity, UnknownOptimizedExponentGivesNoMean) {
  const PowerLawRiver river;
  const std::vector<TransectData> transects = two_crossings(river);
  ExtrapQSensitivity s;
  s.populate_data(transects, automatic_fit("Power", 0.1667, nan, nan));
  EXPECT_TRUE(std::isnan(s.pp_exp));
  EXPECT_TRUE(std::isnan(s.q_pp_opt_mean));
  EXPECT_TRUE(std::isnan(s.q_cns_opt_mean));
  EXPECT_TRUE(std::isnan(s.q_3p_ns_opt_mean));
  EXPECT_TRUE(std::isnan(s.q_pp_opt_per_diff));
  EXPECT_NEAR(river.q_true() + 3.0, s.q_pp_mean, 1e-9 * s.q_pp_mean);
  EXPECT_EQ(mean_total(transects, "3-Point", "No Slip", 0.1667), s.q_3p_ns_mean);
  EXPECT_EQ(0.0, s.q_pp_per_diff);
}

// The totals of several extrapolations computed together are exactly those of the transect's
// discharge computed with each one alone, whatever the transect holds: gaps, ensembles without
// cells, a cell reaching below the bed, the acquisition program's expanded ensemble times,
// edges whose velocity depends on the extrapolation, and a real WinRiver II transect.
TEST(ExtrapQSensitivity, TotalsOfSeveralExtrapolationsTogetherAreEachOnesOwn) {
  const std::vector<QComp::Extrapolation> extrapolations = {
      {"Power", "Power", 0.1667},      {"Power", "Power", 0.21},
      {"Constant", "No Slip", 0.1667}, {"Constant", "No Slip", 0.26},
      {"3-Point", "No Slip", 0.1667},  {"3-Point", "No Slip", 0.26},
      {"Power", "Power", 1.0},         {"Power", "No Slip", 0.3},
      {"Constant", "Power", 0.1667},   {"3-Point", "Power", 0.21},
      {"Power", "Power", nan},         {"None", "None", 0.1667},
      {"Power", "Power", 0.1667}};

  const PowerLawRiver river;
  std::vector<std::pair<std::string, TransectData>> cases;
  TransectData gaps = river.transect("Left");
  for (Index i : {0, 6, 7, 8, 20})
    gaps.w_vel.u_processed_mps.col(i).setConstant(nan);  // ensembles without cells
  gaps.w_vel.u_processed_mps(2, 3) = nan;                // a gap in a profile
  gaps.w_vel.u_processed_mps(3, 11) = nan;
  const Index below = 11;  // a cell centred 4 cm below the bed of ensemble 12 (3.34 m deep)
  gaps.w_vel.u_processed_mps(below, 12) = 0.4;
  gaps.w_vel.v_processed_mps(below, 12) = 0.0;
  PowerLawRiver::mark_valid_cells(gaps);
  cases.emplace_back("gaps, Dulo's times", gaps);
  TransectData expanded = gaps;
  expanded.boat_vel.bt_vel->interpolate = "None";
  expanded.date_time.ens_duration_sec = 0.5 + ArrayXd::LinSpaced(river.ensembles, 0.0, 1.0);
  cases.emplace_back("gaps, expanded times", expanded);
  TransectData profile_edges = gaps;
  profile_edges.edges.vel_method = "VectorProf";
  profile_edges.adcp.manufacturer = "SonTek";
  profile_edges.edges.right.populate_data("Rectangular", 2.0, 4);
  cases.emplace_back("VectorProf edges", profile_edges);
  TransectData user_edges = river.transect("Right");
  user_edges.edges.left.populate_data("User Q", std::nullopt, 5, std::nullopt, 1.5);
  cases.emplace_back("user edges", user_edges);

  const std::filesystem::path mmt = test::shared_data_dir() / "trdi/winriver02/winriver02.mmt";
  if (std::filesystem::exists(mmt)) {
    TrdiMeasurement m = load_trdi(mmt.string());
    for (TransectData& t : m.transects)
      cases.emplace_back(t.file_name, std::move(t));
  }

  for (const auto& [name, t] : cases) {
    SCOPED_TRACE(name);
    const std::vector<double> together = QComp::extrapolated_totals(t, extrapolations);
    ASSERT_EQ(extrapolations.size(), together.size());
    for (std::size_t k = 0; k < extrapolations.size(); ++k) {
      const QComp::Extrapolation& e = extrapolations[k];
      SCOPED_TRACE(e.top_method + "/" + e.bot_method + " " + std::to_string(e.exponent));
      QComp alone;
      alone.populate_data(t, e.top_method, e.bot_method, e.exponent);
      if (std::isnan(alone.total_uncorrected))
        EXPECT_TRUE(std::isnan(together[k]));
      else
        EXPECT_EQ(alone.total_uncorrected, together[k]);
    }
  }
}

// The measurement's extrapolation fitting holds the sensitivity of its fits, rebuilt when the
// composite's fit changes unless the caller defers it.
TEST(ExtrapQSensitivity, BuiltByTheExtrapolationFitting) {
  const PowerLawRiver river;
  const std::vector<TransectData> transects = two_crossings(river);
  ComputeExtrap extrap;
  extrap.populate_data(transects, false);
  EXPECT_FALSE(extrap.q_sensitivity.has_value());
  extrap.populate_data(transects);
  ASSERT_TRUE(extrap.q_sensitivity.has_value());
  ExtrapQSensitivity direct;
  direct.populate_data(transects, extrap.sel_fit);
  EXPECT_EQ(direct.q_pp_mean, extrap.q_sensitivity->q_pp_mean);
  EXPECT_EQ(direct.q_cns_opt_mean, extrap.q_sensitivity->q_cns_opt_mean);
  EXPECT_EQ(extrap.sel_fit.back().pp_exponent, extrap.q_sensitivity->pp_exp);

  const std::size_t composite = extrap.sel_fit.size() - 1;
  // Deferred: the sensitivity still describes the automatic fit.
  extrap.change_fit_method(transects, "Manual", composite, "3-Point", "No Slip", 0.1667, false);
  EXPECT_TRUE(extrap.q_sensitivity->man_top.empty());
  // A transect's own fit does not touch it.
  extrap.change_fit_method(transects, "Manual", 0, "Constant", "No Slip", 0.2);
  EXPECT_TRUE(extrap.q_sensitivity->man_top.empty());
  // The composite's fit rebuilds it.
  extrap.change_fit_method(transects, "Manual", composite, "3-Point", "No Slip", 0.1667);
  EXPECT_EQ("3-Point", extrap.q_sensitivity->man_top);
  EXPECT_EQ(extrap.q_sensitivity->q_3p_ns_mean, extrap.q_sensitivity->q_man_mean);

  // Threshold, extents, data type: deferred or not.
  extrap.change_fit_method(transects, "Automatic", composite);
  const double before = extrap.q_sensitivity->q_pp_mean;
  ExtrapQSensitivity marked = *extrap.q_sensitivity;
  marked.q_pp_mean = -1.0;
  extrap.q_sensitivity = marked;
  extrap.change_threshold(transects, "q", 30.0, false);
  EXPECT_EQ(-1.0, extrap.q_sensitivity->q_pp_mean);
  extrap.change_threshold(transects, "q", 30.0);
  EXPECT_EQ(before, extrap.q_sensitivity->q_pp_mean);
  extrap.q_sensitivity = marked;
  extrap.change_extents(transects, "q", {10, 90}, false);
  extrap.change_data_type(transects, "v", false);
  extrap.change_data_auto(transects, false);
  EXPECT_EQ(-1.0, extrap.q_sensitivity->q_pp_mean);
  extrap.update_q_sensitivity(transects);
  EXPECT_EQ(before, extrap.q_sensitivity->q_pp_mean);
}

}  // namespace
}  // namespace dulo
