/*
 * Implements the out-of-line NaN statistics: a median by partial selection, a running sum,
 * column-wise reductions that apply the header's whole-array templates to each column in turn, and
 * decimal rounding through nearbyint in the current rounding mode.
 */
#include "dulo/numeric/nan_stats.h"

namespace dulo {

double median_inplace(std::vector<double>& v) {
  const std::size_t n = v.size();
  if (n == 0)
    return kNaN;
  const std::size_t mid = n / 2;
  // nth_element leaves the mid-th smallest at v[mid] and only smaller-or-equal values before it.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (n % 2 == 1)
    return upper;
  // For even n the lower middle is the largest of that front part: {4,1,3,2} gives upper 3, lower
  // 2, median 2.5.
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

ArrayXd nancumsum(const ArrayXd& x) {
  ArrayXd out(x.size());
  double running = 0.0;
  // NaN adds nothing, so {1, NaN, 2} becomes {1, 1, 3}.
  for (Index i = 0; i < x.size(); ++i) {
    if (!std::isnan(x(i)))
      running += x(i);
    out(i) = running;
  }
  return out;
}

namespace {
template <typename F>
ArrayXd per_column(const ArrayXXd& x, F f) {
  ArrayXd out(x.cols());
  for (Index c = 0; c < x.cols(); ++c)
    out(c) = f(x.col(c));
  return out;
}
}  // namespace

ArrayXd nansum_cols(const ArrayXXd& x) {
  return per_column(x, [](const auto& c) { return nansum(c); });
}
ArrayXd nanmean_cols(const ArrayXXd& x) {
  return per_column(x, [](const auto& c) { return nanmean(c); });
}
ArrayXd nanmedian_cols(const ArrayXXd& x) {
  return per_column(x, [](const auto& c) { return nanmedian(c); });
}
ArrayXd nanmin_cols(const ArrayXXd& x) {
  return per_column(x, [](const auto& c) { return nanmin(c); });
}
ArrayXd nanmax_cols(const ArrayXXd& x) {
  return per_column(x, [](const auto& c) { return nanmax(c); });
}

double round_half_even(double x, int decimals) {
  if (decimals == 0)
    return std::nearbyint(x);
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // The table covers 1 to 8; negative decimals use pow: 0.125 with 2 becomes 12.5, rounds to 12,
  // giving 0.12.
  const double scale = decimals > 0 && decimals <= 8 ? kPowers[decimals] : std::pow(10.0, decimals);
  return std::nearbyint(x * scale) / scale;
}

ArrayXd round_half_even(const ArrayXd& x, int decimals) {
  return x.unaryExpr([decimals](double v) { return round_half_even(v, decimals); });
}

}  // namespace dulo
