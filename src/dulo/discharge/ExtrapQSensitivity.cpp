/*
 * Computes mean discharges of the checked transects under six fixed top/bottom combinations, plus
 * the manual one when in force, and each one's percent difference from a reference. populate_data
 * builds the means, then calls compute_percent_diff, which can also run alone after the composite
 * fit changes, reusing the six means.
 */
#include "dulo/discharge/ExtrapQSensitivity.h"

#include "dulo/discharge/QComp.h"
#include "dulo/discharge/SelectFit.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/numeric/parallel.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <cstddef>

namespace dulo {

namespace {

// Two NaNs count as equal, so an unchanged manual fit without an exponent still reads as the same.
bool same_number(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The NaN-ignoring mean of the checked transects' totals with each extrapolation. A combination
// without a known exponent has no mean: its total would lack the top or bottom discharge
// altogether.
std::vector<double> mean_totals(const std::vector<TransectData>& transects,
                                const std::vector<QComp::Extrapolation>& extrapolations) {
  std::vector<QComp::Extrapolation> computable;
  for (const QComp::Extrapolation& e : extrapolations)
    if (!std::isnan(e.exponent))
      computable.push_back(e);
  std::vector<const TransectData*> checked;
  for (const TransectData& t : transects)
    if (t.checked)
      checked.push_back(&t);

  // One row of totals per checked transect, the transects side by side.
  const auto n = static_cast<Index>(checked.size());
  const auto c = static_cast<Index>(computable.size());
  ArrayXXd totals = nans(n, c);
  // With no computable combination the loop is skipped, and each mean below is NaN from its
  // exponent alone.
  if (c > 0)
    parallel_for(n, [&](Index k) {
      const std::vector<double> q =
          QComp::extrapolated_totals(*checked[static_cast<std::size_t>(k)], computable);
      for (Index j = 0; j < c; ++j)
        totals(k, j) = q[static_cast<std::size_t>(j)];
    });

  std::vector<double> means;
  Index j = 0;
  for (const QComp::Extrapolation& e : extrapolations)
    means.push_back(std::isnan(e.exponent) ? kNaN : nanmean(ArrayXd(totals.col(j++))));
  return means;
}

}  // namespace

void ExtrapQSensitivity::populate_data(const std::vector<TransectData>& transects,
                                       const std::vector<SelectFit>& extrap_fits) {
  *this = ExtrapQSensitivity{};
  // Reached after the reset, so an empty fit list leaves every result at its default.
  if (extrap_fits.empty())
    return;
  const SelectFit& composite = extrap_fits.back();
  pp_exp = composite.pp_exponent;
  ns_exp = composite.ns_exponent;
  // This order fixes the indices read below: pairs of power/power, constant/no slip and 3-point/no
  // slip, each with the default exponent then the composite's.
  std::vector<QComp::Extrapolation> combinations = {
      {"Power", "Power", kDefaultExponent},      {"Power", "Power", pp_exp},
      {"Constant", "No Slip", kDefaultExponent}, {"Constant", "No Slip", ns_exp},
      {"3-Point", "No Slip", kDefaultExponent},  {"3-Point", "No Slip", ns_exp}};
  // A manual fit's mean is computed with the six, from the same shared parts of each transect.
  const bool manual = composite.fit_method == "Manual";
  if (manual)
    combinations.push_back({composite.top_method, composite.bot_method, composite.exponent});
  const std::vector<double> means = mean_totals(transects, combinations);
  q_pp_mean = means[0];
  q_pp_opt_mean = means[1];
  q_cns_mean = means[2];
  q_cns_opt_mean = means[3];
  q_3p_ns_mean = means[4];
  q_3p_ns_opt_mean = means[5];
  if (manual) {
    man_top = composite.top_method;
    man_bot = composite.bot_method;
    man_exp = composite.exponent;
    q_man_mean = means[6];
  }
  // Percent differences need the means set above, so this comes last.
  compute_percent_diff(extrap_fits);
}

void ExtrapQSensitivity::compute_percent_diff(const std::vector<SelectFit>& extrap_fits,
                                              const std::vector<TransectData>* transects) {
  if (extrap_fits.empty())
    return;
  const SelectFit& composite = extrap_fits.back();
  double reference = kNaN;
  if (composite.fit_method == "Manual") {
    // Compared before overwriting, to know whether the stored manual mean still fits.
    const bool same = man_top == composite.top_method && man_bot == composite.bot_method &&
                      same_number(man_exp, composite.exponent);
    man_top = composite.top_method;
    man_bot = composite.bot_method;
    man_exp = composite.exponent;
    if (transects != nullptr)
      q_man_mean = mean_totals(*transects, {{man_top, man_bot, man_exp}}).front();
    else if (!same)
      q_man_mean = kNaN;  // a mean of another combination is no reference for this one
    reference = q_man_mean;
  } else {
    // No manual combination is in force.
    man_top.clear();
    man_bot.clear();
    man_exp = kNaN;
    q_man_mean = kNaN;
    q_man_per_diff = kNaN;
    // Within 0.0001 of the default counts as default, choosing the default-exponent mean.
    const bool default_exponent = std::abs(composite.exponent_auto - kDefaultExponent) < 0.0001;
    // Any top other than Power or Constant takes the 3-point mean.
    if (composite.top_method_auto == "Power")
      reference = default_exponent ? q_pp_mean : q_pp_opt_mean;
    else if (composite.top_method_auto == "Constant")
      reference = default_exponent ? q_cns_mean : q_cns_opt_mean;
    else
      reference = default_exponent ? q_3p_ns_mean : q_3p_ns_opt_mean;
  }

  // With reference 100 and mean 103 the difference is 3 percent; a NaN reference makes every
  // difference NaN.
  const auto percent = [&](double mean) { return (mean - reference) / reference * 100.0; };
  q_pp_per_diff = percent(q_pp_mean);
  q_pp_opt_per_diff = percent(q_pp_opt_mean);
  q_cns_per_diff = percent(q_cns_mean);
  q_cns_opt_per_diff = percent(q_cns_opt_mean);
  q_3p_ns_per_diff = percent(q_3p_ns_mean);
  q_3p_ns_opt_per_diff = percent(q_3p_ns_opt_mean);
  // Outside manual mode q_man_per_diff stays NaN from the branch above.
  if (composite.fit_method == "Manual")
    q_man_per_diff = percent(q_man_mean);
}

}  // namespace dulo
