/*
 * Implements the array forms of polar and Cartesian conversion, the interquartile range, a forward
 * difference that skips NaN, strict text-to-number parsing, unit-system records and
 * Celsius/Fahrenheit conversion. iqr sorts what finite_values returns and passes that buffer to
 * iqr_sorted. The scalar temperature overload wraps the array overload.
 */
#include "dulo/numeric/common_functions.h"

#include "dulo/numeric/nan_stats.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace dulo {

std::pair<ArrayXXd, ArrayXXd> cart2pol(const ArrayXXd& x, const ArrayXXd& y) {
  return {y.binaryExpr(x, [](double yy, double xx) { return std::atan2(yy, xx); }),
          (x.square() + y.square()).sqrt()};
}

std::pair<ArrayXXd, ArrayXXd> pol2cart(const ArrayXXd& phi, const ArrayXXd& rho) {
  return {rho * phi.cos(), rho * phi.sin()};
}

double iqr_sorted(const double* v, Index n) {
  if (n == 0)
    return kNaN;
  if (n == 1)
    return 0.0;
  auto quantile = [&](double p) {
    // Worked example for n = 4: p = 0.25 gives h = 1.5, k = 1, g = 0.5, the mean of v[0] and v[1].
    // For n = 2 and p = 0.75, h = 2.0 and k clamps to 1, so g = 1 yields v[1].
    const double h = static_cast<double>(n) * p + 0.5;  // 1-based position
    const Index k = std::clamp<Index>(static_cast<Index>(std::floor(h)), 1, n - 1);
    const double g = std::clamp(h - static_cast<double>(k), 0.0, 1.0);
    return (1.0 - g) * v[k - 1] + g * v[k];
  };
  return quantile(0.75) - quantile(0.25);
}

double iqr(const Eigen::Ref<const ArrayXXd>& values) {
  std::vector<double> v = finite_values(values);
  std::sort(v.begin(), v.end());
  return iqr_sorted(v.data(), static_cast<Index>(v.size()));
}

ArrayXd nandiff(const ArrayXd& values) {
  const Index n = values.size();
  if (n < 2)
    return ArrayXd(0);
  ArrayXd out = nans(n - 1);
  // Walking backwards, `next` is the first non-missing value after position i.
  double next = kNaN;
  // Runs i from n - 2 down to 0. For [1, NaN, 4], i = 1 sets next = 4 and skips the NaN. Then i =
  // 0 keeps next = 4 and gives out = [3, NaN].
  for (Index i = n - 1; i-- > 0;) {
    if (!std::isnan(values(i + 1)))
      next = values(i + 1);
    if (!std::isnan(values(i)))
      out(i) = next - values(i);
  }
  return out;
}

std::optional<double> parse_number(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  // std::from_chars rejects a leading '+', so one '+' is stripped here. A sign right after it is
  // refused, so "+-5" is not a number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
      return std::nullopt;
  }
  if (text.empty())
    return std::nullopt;
  double value = kNaN;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Any trailing character rejects the whole text, so "12abc" gives no value.
  if (res.ptr != text.data() + text.size())
    return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Magnitudes beyond double's range: overflow to infinity, underflow to zero.
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    // A negative exponent means underflow: "1e-400" gives 0.0, while "-1e400" gives negative
    // infinity.
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny)
      return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (res.ec != std::errc())
    return std::nullopt;
  return value;
}

Units units_conversion(std::string_view units_id) {
  if (units_id == "SI")
    return Units{1.0, 1.0, 1.0, 1.0, "(m)", "(m3/s)", "(m2)", "(m/s)", "SI"};
  // Multiplying SI values by these factors gives feet, cubic feet per second, square feet and feet
  // per second.
  return Units{3.280839895013123, 35.31466672148858, 10.76391041670972, 3.280839895013123, "(ft)",
               "(ft3/s)",         "(ft2)",           "(ft/s)",          "English"};
}

std::optional<ArrayXd> convert_temperature(const ArrayXd& temperatures, std::string_view unit_in,
                                           std::string_view unit_out) {
  const bool in_ok = unit_in == "C" || unit_in == "F";
  const bool out_ok = unit_out == "C" || unit_out == "F";
  if (!in_ok || !out_ok)
    return std::nullopt;
  if (unit_in == unit_out)
    return temperatures;
  if (unit_in == "F")
    return ((temperatures - 32.0) * 0.5555555555555556).eval();
  return (temperatures * 1.8 + 32.0).eval();
}

std::optional<double> convert_temperature(double temperature, std::string_view unit_in,
                                          std::string_view unit_out) {
  // Wraps the scalar in a one-element array so both overloads share one set of unit checks.
  auto r = convert_temperature(ArrayXd::Constant(1, temperature), unit_in, unit_out);
  if (!r)
    return std::nullopt;
  return (*r)(0);
}

}  // namespace dulo
