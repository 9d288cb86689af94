/*
 * Computes the per-cent components of a measurement's discharge uncertainty from the discharge
 * records of its checked transects, then combines them. compute_uncertainty collects those records
 * in transect order, fills every automatic component, stores the overrides as given and calls
 * estimate_total_uncertainty. That call halves each 95 % component to a standard value, adds the
 * squares to the squared systematic part and doubles the root. The component functions are static
 * and read only their arguments, so each can be called alone.
 */
#include "dulo/discharge/Uncertainty.h"

#include "dulo/discharge/QComp.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/nan_stats.h"

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace dulo {
namespace {

// One field of every discharge record, in order.
ArrayXd field(const std::vector<const QComp*>& discharges, double QComp::*member) {
  // Reads the same member from each record through a pointer-to-member; for example, &QComp::total
  // gives every transect's total.
  ArrayXd values(static_cast<Index>(discharges.size()));
  for (std::size_t i = 0; i < discharges.size(); ++i)
    values(static_cast<Index>(i)) = discharges[i]->*member;
  return values;
}

double half_squared(double value_95) {
  const double half = value_95 / 2.0;
  return half * half;
}

}  // namespace

double Uncertainty::t_975(double dof) {
  // The negated comparison also rejects NaN; a single transect gives dof 0 and therefore NaN.
  if (!(dof >= 1.0) || !std::isfinite(dof))
    return kNaN;
  return boost::math::quantile(boost::math::students_t(dof), 0.975);
}

std::pair<double, double> Uncertainty::uncertainty_q_random(
    const std::vector<const QComp*>& discharges) {
  const auto n = static_cast<double>(discharges.size());
  if (discharges.empty())
    return {kNaN, kNaN};
  const ArrayXd totals = field(discharges, &QComp::total);
  // The standard deviation of a single transect is undefined (NaN), never 0.
  const double cov = std::abs(nanstd(totals) / nanmean(totals)) * 100.0;
  // Two transects take a coverage factor of 3.3 in place of t(1) = 12.7.
  const double cov_95 = discharges.size() == 2 ? cov * 3.3 : t_975(n - 1.0) * cov / std::sqrt(n);
  return {cov, cov_95};
}

double Uncertainty::uncertainty_invalid_data(const std::vector<const QComp*>& discharges) {
  const double q = nanmean(field(discharges, &QComp::total));
  const double cells = nanmean(field(discharges, &QComp::int_cells));
  const double ens = nanmean(field(discharges, &QComp::int_ens));
  // Example: a mean total of 100, invalid cells 5 and invalid ensembles -3 give (5 + 3) × 0.2 =
  // 1.6 %.
  return (std::abs(cells / q * 100.0) + std::abs(ens / q * 100.0)) * 0.2;
}

double Uncertainty::uncertainty_edges(const std::vector<const QComp*>& discharges) {
  const double q = nanmean(field(discharges, &QComp::total));
  const double left = nanmean(field(discharges, &QComp::left));
  // Example: left 4, right -2 and a mean total of 100 give 6 × 0.3 = 1.8 %.
  const double right = nanmean(field(discharges, &QComp::right));
  // Divided by the signed mean, as the totals carry the direction of the crossing.
  return (std::abs(left) + std::abs(right)) / q * 100.0 * 0.3;
}

double Uncertainty::uncertainty_extrapolation(const Measurement& meas,
                                              const std::vector<const QComp*>& discharges) {
  if (!meas.extrap_fit || !meas.extrap_fit->q_sensitivity)
    return kNaN;
  const ExtrapQSensitivity& s = *meas.extrap_fit->q_sensitivity;
  // Each of the six sensitivity discharges becomes its relative difference from the mean
  // uncorrected total.
  const double qs = nanmean(field(discharges, &QComp::total_uncorrected));
  std::array<double, 6> diff = {s.q_pp_mean,      s.q_pp_opt_mean, s.q_cns_mean,
                                s.q_cns_opt_mean, s.q_3p_ns_mean,  s.q_3p_ns_opt_mean};
  for (double& d : diff)
    d = std::abs(d - qs) / qs;
  // Ascending with NaN last: the smallest and the largest difference are dropped.
  std::sort(diff.begin(), diff.end(), [](double a, double b) {
    if (std::isnan(a))
      return false;
    if (std::isnan(b))
      return true;
    return a < b;
  });
  // Elements 1 to 4 of the sorted six are averaged. With one NaN, the NaN sorts last and is the
  // element dropped, so the largest real difference stays in.
  const ArrayXd middle = Eigen::Map<const ArrayXd>(diff.data() + 1, 4);
  return nanmean(middle) * 100.0;
}

double Uncertainty::uncertainty_moving_bed(const Measurement& meas,
                                           const std::vector<bool>& checked) {
  // Only the first checked transect's reference decides; if no transect is checked, the result is
  // 0.
  const auto first = std::find(checked.begin(), checked.end(), true);
  if (first == checked.end())
    return 0.0;
  const auto idx = static_cast<std::size_t>(first - checked.begin());
  if (idx >= meas.transects.size() || meas.transects[idx].boat_vel.selected != "bt_vel")
    return 0.0;  // GPS references do not see the bed
  if (meas.mb_tests.empty())
    return 3.0;

  // Only a test with errors is unusable; one that is not rated yet counts as acceptable.
  const auto acceptable = [](const MovingBedTests& t) { return t.test_quality != "Errors"; };
  const bool any_valid =
      std::any_of(meas.mb_tests.begin(), meas.mb_tests.end(),
                  [&](const MovingBedTests& t) { return acceptable(t) && t.user_valid; });
  if (!any_valid)
    return 3.0;

  // Both flags look at acceptable tests only; user_valid is not consulted in this loop.
  bool moving = false;
  bool corrected = false;
  for (const MovingBedTests& t : meas.mb_tests) {
    if (acceptable(t) && t.moving_bed == "Yes") {
      moving = true;
      corrected = corrected || t.use_2_correct;
    }
  }
  // If no acceptable test found a moving bed, the result is 1 %; a moving bed with a test marked
  // for correction gives 1.5 %; otherwise 3 %.
  if (!moving)
    return 1.0;
  return corrected ? 1.5 : 3.0;
}

void Uncertainty::compute_uncertainty(const Measurement& meas, std::optional<double> cov_95_user_in,
                                      std::optional<double> invalid_95_user_in,
                                      std::optional<double> edges_95_user_in,
                                      std::optional<double> extrapolation_95_user_in,
                                      std::optional<double> moving_bed_95_user_in,
                                      std::optional<double> systematic_user_in) {
  // A checked transect without a discharge record at its index is left out of the components but
  // keeps its flag in checked.
  std::vector<bool> checked(meas.transects.size());
  std::vector<const QComp*> discharges;
  for (std::size_t n = 0; n < meas.transects.size(); ++n) {
    checked[n] = meas.transects[n].checked;
    if (checked[n] && n < meas.discharge.size())
      discharges.push_back(&meas.discharge[n]);
  }

  std::tie(cov, cov_95) = uncertainty_q_random(discharges);
  invalid_95 = uncertainty_invalid_data(discharges);
  edges_95 = uncertainty_edges(discharges);
  extrapolation_95 = uncertainty_extrapolation(meas, discharges);
  moving_bed_95 = uncertainty_moving_bed(meas, checked);
  // Reset on every call; only systematic_user overrides it.
  systematic = 1.5;

  cov_95_user = cov_95_user_in;
  invalid_95_user = invalid_95_user_in;
  edges_95_user = edges_95_user_in;
  extrapolation_95_user = extrapolation_95_user_in;
  moving_bed_95_user = moving_bed_95_user_in;
  systematic_user = systematic_user_in;

  estimate_total_uncertainty();
}

// Example: components 2, 1.6, 1.8, 2 and 1.5 with systematic 1.5 give 2 × √(1 + 0.64 + 0.81 + 1 +
// 0.5625 + 2.25) ≈ 5.0 %. A NaN component makes the total NaN.
void Uncertainty::estimate_total_uncertainty() {
  // The systematic part is a standard deviation already; the others are 95 % values.
  total_95 = 2.0 * std::sqrt(half_squared(cov_95) + half_squared(invalid_95) +
                             half_squared(edges_95) + half_squared(extrapolation_95) +
                             half_squared(moving_bed_95) + systematic * systematic);
  // Each override replaces its automatic component in the second total only; a missing override
  // falls back to the automatic value.
  const double sys_user = systematic_user.value_or(systematic);
  total_95_user = 2.0 * std::sqrt(half_squared(cov_95_user.value_or(cov_95)) +
                                  half_squared(invalid_95_user.value_or(invalid_95)) +
                                  half_squared(edges_95_user.value_or(edges_95)) +
                                  half_squared(extrapolation_95_user.value_or(extrapolation_95)) +
                                  half_squared(moving_bed_95_user.value_or(moving_bed_95)) +
                                  sys_user * sys_user);
}

}  // namespace dulo
