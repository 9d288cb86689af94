#pragma once
// Robust locally weighted quadratic smoothing of a series y(x) after Cleveland (1979),
// "Robust Locally Weighted Regression and Smoothing Scatterplots". The smooth filters of
// boat velocity, depths and water velocity and the smooth boat-velocity interpolation use it.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <vector>

namespace dulo::loess {

inline constexpr double kEps = 2.220446049250313e-16;    // machine epsilon of double
inline constexpr double kSeps = 1.4901161193847656e-08;  // its square root

// The neighbours of position n among the eligible positions (sorted ascending): all of them
// when there are at most `span`; otherwise every eligible position whose distance |x[i] - x[n]|
// is no more than the span-th smallest distance (ties can give more than span neighbours).
std::vector<Index> nearest_neighbors(Index span, Index n, const ArrayXd& x,
                                     const std::vector<Index>& eligible);

// w = (1 - (|d| / D)^3)^1.5 of the signed distances d to the point being smoothed, with D the
// largest |d| (unscaled when D is 0); all weights become 1 when every one is below seps.
ArrayXd tricube_weights(const ArrayXd& distances);

// |1 - u^2| for |u| < 1, else 0 (NaN gives 0).
double bisquare(double u);

// Robust weights of the residuals: s = max(floor, median |r|), weight bisquare(r / (6 s)),
// and 0 for a NaN residual.
ArrayXd robust_weights(const ArrayXd& residuals, double weight_floor);

// Local quadratic fit at position n through the given neighbours, solved as a minimum-norm
// least-squares problem; the fitted value at x[n]. NaN without neighbours.
double compute_loess(const ArrayXd& x, const ArrayXd& y, const std::vector<Index>& neighbours,
                     Index n, const ArrayXd* robust = nullptr);

}  // namespace dulo::loess

namespace dulo {

// Smoothed values of y(x), x non-decreasing, with `span` neighbours per point: one plain pass
// and four robust passes. Missing y values receive a smoothed value from their neighbours.
// A span of 1 or less returns y unchanged.
ArrayXd rloess(const ArrayXd& x, const ArrayXd& y, Index span);

}  // namespace dulo
