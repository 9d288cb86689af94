#pragma once
// Small numeric helpers shared by the processing classes: trigonometry in degrees,
// compass azimuths and mathematical angles, a robust spread measure, a difference that
// skips missing values, safe text-to-number conversion, the display-units record and
// temperature conversion.

#include "dulo/numeric/arrays.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dulo {

inline constexpr double kDegToRad = std::numbers::pi / 180.0;
inline constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// --- Trigonometry in degrees ------------------------------------------------------------

inline double cosd(double deg) {
  return std::cos(deg * kDegToRad);
}
inline double sind(double deg) {
  return std::sin(deg * kDegToRad);
}
inline double tand(double deg) {
  return std::tan(deg * kDegToRad);
}
// Arctangent in degrees, principal value in [-90, 90].
inline double arctand(double ratio) {
  return std::atan(ratio) * kRadToDeg;
}

template <typename D>
auto cosd(const Eigen::ArrayBase<D>& deg) {
  return (deg * kDegToRad).cos().eval();
}
template <typename D>
auto sind(const Eigen::ArrayBase<D>& deg) {
  return (deg * kDegToRad).sin().eval();
}
template <typename D>
auto tand(const Eigen::ArrayBase<D>& deg) {
  return (deg * kDegToRad).tan().eval();
}
template <typename D>
auto arctand(const Eigen::ArrayBase<D>& ratio) {
  return (ratio.atan() * kRadToDeg).eval();
}

// --- Polar and Cartesian ------------------------------------------------------------------

// (phi, rho): phi = atan2(y, x) in radians (-pi to pi), rho = sqrt(x^2 + y^2).
inline std::pair<double, double> cart2pol(double x, double y) {
  return {std::atan2(y, x), std::sqrt(x * x + y * y)};
}
// (x, y) = (rho cos phi, rho sin phi).
inline std::pair<double, double> pol2cart(double phi, double rho) {
  return {rho * std::cos(phi), rho * std::sin(phi)};
}
std::pair<ArrayXXd, ArrayXXd> cart2pol(const ArrayXXd& x, const ArrayXXd& y);
std::pair<ArrayXXd, ArrayXXd> pol2cart(const ArrayXXd& phi, const ArrayXXd& rho);

// --- Azimuths -----------------------------------------------------------------------------

// Compass azimuth in degrees (clockwise from north) to a mathematical angle in radians
// (counter-clockwise from east): radians of (90 - azimuth), plus 2 pi where that is negative,
// so that azimuths 0..360 map onto 0..2 pi.
inline double azdeg2rad(double azimuth_deg) {
  double r = (90.0 - azimuth_deg) * kDegToRad;
  if (r < 0.0)
    r += 2.0 * std::numbers::pi;
  return r;
}
// Mathematical angle in radians to a compass azimuth in degrees: 90 - degrees(angle),
// plus 360 where that is negative.
inline double rad2azdeg(double angle_rad) {
  double d = 90.0 - angle_rad * kRadToDeg;
  if (d < 0.0)
    d += 360.0;
  return d;
}
template <typename D>
auto azdeg2rad(const Eigen::ArrayBase<D>& az) {
  return az.unaryExpr([](double a) { return azdeg2rad(a); }).eval();
}
template <typename D>
auto rad2azdeg(const Eigen::ArrayBase<D>& angle) {
  return angle.unaryExpr([](double a) { return rad2azdeg(a); }).eval();
}

// --- Spread and differences ------------------------------------------------------------------

// Interquartile range of the non-missing values of an array of any shape, with the quantile
// rule of MATLAB's prctile: the p-quantile lies at the 1-based position n p + 0.5, clamped to
// the first and last values. One value gives 0; none gives NaN.
double iqr(const Eigen::Ref<const ArrayXXd>& values);
// The same of n values already sorted ascending and free of NaN.
double iqr_sorted(const double* sorted, Index n);

// Differences of a 1-D series that skip missing values: element i is NaN when value i is
// missing, otherwise the next non-missing value minus value i (NaN when there is none).
// n values give n - 1 differences.
ArrayXd nandiff(const ArrayXd& values);

// --- Text and arrays ------------------------------------------------------------------------

// The numeric value of a text (surrounding blanks allowed; "nan" and "inf" are numbers), or
// no value when the text is not a number.
std::optional<double> parse_number(std::string_view text);

// The numeric value of a text, or NaN when the text is not a number.
inline double valid_number(std::string_view text) {
  return parse_number(text).value_or(kNaN);
}

inline ArrayXd nans(Index n) {
  return ArrayXd::Constant(n, kNaN);
}
inline ArrayXXd nans(Index rows, Index cols) {
  return ArrayXXd::Constant(rows, cols, kNaN);
}

// --- Display units -----------------------------------------------------------------------------

// Factors and labels of a unit system: an internal SI value times the factor is the value in
// display units.
struct Units {
  double L = 1.0;  // length
  double Q = 1.0;  // discharge
  double A = 1.0;  // area
  double V = 1.0;  // velocity
  std::string label_L;
  std::string label_Q;
  std::string label_A;
  std::string label_V;
  std::string ID;
  friend bool operator==(const Units&, const Units&) = default;
};

// "SI" gives metres and seconds; any other name gives the English (foot) system.
Units units_conversion(std::string_view units_id = "SI");

// Temperatures between degrees Celsius ("C") and Fahrenheit ("F"). Equal units return the
// values unchanged; a unit other than "C" or "F" gives no result.
std::optional<ArrayXd> convert_temperature(const ArrayXd& temperatures, std::string_view unit_in,
                                           std::string_view unit_out);
std::optional<double> convert_temperature(double temperature, std::string_view unit_in,
                                          std::string_view unit_out);

}  // namespace dulo
