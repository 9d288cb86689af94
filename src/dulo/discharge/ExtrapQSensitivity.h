#pragma once
// How much the measurement's mean discharge depends on the choice of extrapolation: the mean
// total of the checked transects with six standard combinations of top method, bottom method
// and exponent (and, when the extrapolation was set by hand, with the manual one), each as a
// percent difference from the mean of the combination in force.

#include "dulo/numeric/arrays.h"

#include <string>
#include <vector>

namespace dulo {

struct TransectData;
struct SelectFit;

struct ExtrapQSensitivity {
  // Mean total discharge of the checked transects, m3/s (no moving-bed correction); NaN until
  // computed, and where a combination's exponent is not known.
  double q_pp_mean = kNaN;         // "Power"/"Power", 0.1667
  double q_pp_opt_mean = kNaN;     // "Power"/"Power", optimized power exponent
  double q_cns_mean = kNaN;        // "Constant"/"No Slip", 0.1667
  double q_cns_opt_mean = kNaN;    // "Constant"/"No Slip", optimized no-slip exponent
  double q_3p_ns_mean = kNaN;      // "3-Point"/"No Slip", 0.1667
  double q_3p_ns_opt_mean = kNaN;  // "3-Point"/"No Slip", optimized no-slip exponent
  // Percent differences of those means from the reference mean.
  double q_pp_per_diff = kNaN;
  double q_pp_opt_per_diff = kNaN;
  double q_cns_per_diff = kNaN;
  double q_cns_opt_per_diff = kNaN;
  double q_3p_ns_per_diff = kNaN;
  double q_3p_ns_opt_per_diff = kNaN;
  double pp_exp = kNaN;  // optimized exponents used
  double ns_exp = kNaN;
  // The manual combination (empty texts and NaN unless the composite's fit is manual).
  std::string man_top;
  std::string man_bot;
  double man_exp = kNaN;
  double q_man_mean = kNaN;
  double q_man_per_diff = kNaN;

  // The six means (and the manual one) of the measurement's transects, and their differences.
  // `extrap_fits` is the fit of every transect with the composite's last, as the measurement's
  // extrapolation fitting holds them.
  void populate_data(const std::vector<TransectData>& transects,
                     const std::vector<SelectFit>& extrap_fits);

  // The reference mean and the percent differences. The reference follows the composite's fit:
  // the manual mean when it was set by hand, otherwise the mean of its automatic methods and
  // exponent. The manual mean is recomputed from `transects` when given; without them it stands
  // only if it was computed for the same manual combination, and is NaN otherwise.
  void compute_percent_diff(const std::vector<SelectFit>& extrap_fits,
                            const std::vector<TransectData>* transects = nullptr);

  // The literal exponent of the standard combinations.
  static constexpr double kDefaultExponent = 0.1667;
};

}  // namespace dulo
