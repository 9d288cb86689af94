#pragma once
// NaN-aware statistics: the one place where Dulo's missing-value rules live.
//
//  - a NaN-ignoring sum of values that are all NaN (or of none) is 0;
//  - a NaN-ignoring mean, median, minimum or maximum of values that are all NaN is NaN;
//  - sample standard deviations use the divisor n - 1 (NaN for fewer than two values);
//  - a cumulative sum counts NaN as 0.
// Whole-array functions work on the flattened array, whatever its shape. The *_cols
// variants reduce each column (one ensemble) to one value.

#include "dulo/numeric/arrays.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dulo {

template <typename Derived>
Index nancount(const Eigen::ArrayBase<Derived>& x) {
  return (!x.isNaN()).count();
}

template <typename Derived>
double nansum(const Eigen::ArrayBase<Derived>& x) {
  return x.isNaN().select(0.0, x).sum();
}

template <typename Derived>
double nanmean(const Eigen::ArrayBase<Derived>& x) {
  const Index n = nancount(x);
  return n == 0 ? kNaN : nansum(x) / static_cast<double>(n);
}

// The non-missing values of an array, in storage order.
template <typename Derived>
std::vector<double> finite_values(const Eigen::ArrayBase<Derived>& x) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(x.size()));
  const auto& e = x.derived();
  for (Index c = 0; c < e.cols(); ++c)
    for (Index r = 0; r < e.rows(); ++r)
      if (!std::isnan(e(r, c)))
        out.push_back(e(r, c));
  return out;
}

// Median of values that are already free of NaN; the vector is reordered.
double median_inplace(std::vector<double>& v);

template <typename Derived>
double nanmedian(const Eigen::ArrayBase<Derived>& x) {
  std::vector<double> v = finite_values(x);
  return median_inplace(v);
}

template <typename Derived>
double nanmin(const Eigen::ArrayBase<Derived>& x) {
  if (nancount(x) == 0)
    return kNaN;
  return x.isNaN().select(std::numeric_limits<double>::infinity(), x).minCoeff();
}

template <typename Derived>
double nanmax(const Eigen::ArrayBase<Derived>& x) {
  if (nancount(x) == 0)
    return kNaN;
  return x.isNaN().select(-std::numeric_limits<double>::infinity(), x).maxCoeff();
}

template <typename Derived>
double nanstd(const Eigen::ArrayBase<Derived>& x) {
  const Index n = nancount(x);
  if (n < 2)
    return kNaN;
  const double mean = nanmean(x);
  const double ss = x.isNaN().select(0.0, (x - mean).square()).sum();
  return std::sqrt(ss / static_cast<double>(n - 1));
}

// Cumulative sum along a 1-D series, counting NaN as 0.
ArrayXd nancumsum(const ArrayXd& x);

// Column-wise reductions: one value per column (ensemble).
ArrayXd nansum_cols(const ArrayXXd& x);
ArrayXd nanmean_cols(const ArrayXXd& x);
ArrayXd nanmedian_cols(const ArrayXXd& x);
ArrayXd nanmin_cols(const ArrayXXd& x);
ArrayXd nanmax_cols(const ArrayXXd& x);

// Round to a number of decimals with halves to even (the default IEEE rounding mode),
// as x * 10^d is rounded to an integer and divided back.
double round_half_even(double x, int decimals = 0);
ArrayXd round_half_even(const ArrayXd& x, int decimals = 0);

}  // namespace dulo
