#pragma once
// The 95 % uncertainty of a measurement's mean discharge, in per cent, from the random variation
// between transects, the discharge in invalid cells and ensembles, the edges, the top and bottom
// extrapolation, the moving-bed conditions and a fixed systematic part. Every component may be
// overridden by the hydrographer; a second total is formed with the overrides.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <utility>
#include <vector>

namespace dulo {

class Measurement;
struct QComp;

struct Uncertainty {
  double cov = kNaN;  // coefficient of variation of the checked transects' totals
  double cov_95 = kNaN;
  double invalid_95 = kNaN;
  double edges_95 = kNaN;
  double extrapolation_95 = kNaN;
  double moving_bed_95 = kNaN;
  double systematic = 1.5;  // one standard deviation
  double total_95 = kNaN;
  std::optional<double> cov_95_user;
  std::optional<double> invalid_95_user;
  std::optional<double> edges_95_user;
  std::optional<double> extrapolation_95_user;
  std::optional<double> moving_bed_95_user;
  std::optional<double> systematic_user;
  double total_95_user = kNaN;

  // Every automatic component from the measurement's checked transects, the overrides as given
  // (0 is an override), then both totals.
  void compute_uncertainty(const Measurement& meas,
                           std::optional<double> cov_95_user_in = std::nullopt,
                           std::optional<double> invalid_95_user_in = std::nullopt,
                           std::optional<double> edges_95_user_in = std::nullopt,
                           std::optional<double> extrapolation_95_user_in = std::nullopt,
                           std::optional<double> moving_bed_95_user_in = std::nullopt,
                           std::optional<double> systematic_user_in = std::nullopt);
  // Both totals again from the stored components and overrides.
  void estimate_total_uncertainty();

  // The components. `discharges` are the checked transects' discharges in transect order.
  // Random: (cov, cov_95) of the totals.
  static std::pair<double, double> uncertainty_q_random(const std::vector<const QComp*>& discharges);
  static double uncertainty_invalid_data(const std::vector<const QComp*>& discharges);
  static double uncertainty_edges(const std::vector<const QComp*>& discharges);
  // NaN when the measurement has no extrapolation sensitivity.
  static double uncertainty_extrapolation(const Measurement& meas,
                                          const std::vector<const QComp*>& discharges);
  // `checked`: every transect's flag.
  static double uncertainty_moving_bed(const Measurement& meas, const std::vector<bool>& checked);

  // The 97.5 % quantile of Student's t distribution with `dof` degrees of freedom (NaN below 1).
  static double t_975(double dof);
};

}  // namespace dulo
