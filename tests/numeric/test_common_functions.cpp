/*
 * Checks the shared numeric helpers on small values that can be worked by hand: degree
 * trigonometry and polar conversion on scalars and arrays, compass azimuth against mathematical
 * angle, the interquartile range, differences that skip NaN, text-to-number parsing, NaN-filled
 * arrays, unit factors and temperature conversion. NaN inputs are checked to come out as NaN in
 * place. Array results are compared through `same`, which treats NaN as equal to NaN.
 */
#include "dulo/numeric/common_functions.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;
const double pi = std::numbers::pi;

using test::arr;

// True only when the sizes match, NaN sits at the same positions in both, and every other pair
// differs by at most tol; the default tol of 0 asks for exact equality.
bool same(const ArrayXd& a, const ArrayXd& b, double tol = 0.0) {
  if (a.size() != b.size())
    return false;
  for (Index i = 0; i < a.size(); ++i) {
    if (std::isnan(a(i)) != std::isnan(b(i)))
      return false;
    if (!std::isnan(a(i)) && std::abs(a(i) - b(i)) > tol)
      return false;
  }
  return true;
}

TEST(Trigonometry, DegreesAndArrays) {
  EXPECT_NEAR(0.5, cosd(60.0), 1e-15);
  EXPECT_NEAR(0.5, sind(30.0), 1e-15);
  EXPECT_NEAR(1.0, tand(45.0), 1e-15);
  EXPECT_NEAR(45.0, arctand(1.0), 1e-13);
  // The limit at minus infinity must come out as -90, not NaN.
  EXPECT_NEAR(-90.0, arctand(-INFINITY), 1e-13);
  const ArrayXd c = cosd(arr({0, 90, 180, nan}));
  EXPECT_TRUE(same(arr({1, 0, -1, nan}), c, 1e-15));
  ArrayXXd m(2, 2);
  m << 0, 30, 90, 270;
  const ArrayXXd s = sind(m);
  EXPECT_NEAR(-1.0, s(1, 1), 1e-15);
  EXPECT_NEAR(0.5, s(0, 1), 1e-15);
}

TEST(Trigonometry, PolarRoundTrip) {
  // The angle comes first, then the radius; (-1, -1) lies in the third quadrant, so the angle is
  // negative, -3π/4.
  const auto [phi, rho] = cart2pol(-1.0, -1.0);
  EXPECT_NEAR(-3 * pi / 4, phi, 1e-15);
  EXPECT_NEAR(std::sqrt(2.0), rho, 1e-15);
  ArrayXXd x(1, 3), y(1, 3);
  x << 3, 0, -2;
  y << 4, -5, 0;
  const auto [p, r] = cart2pol(x, y);
  EXPECT_NEAR(5.0, r(0, 0), 1e-15);
  EXPECT_NEAR(-pi / 2, p(0, 1), 1e-15);
  // A point on the negative x axis, (-2, 0), gives +π rather than -π.
  EXPECT_NEAR(pi, p(0, 2), 1e-15);
  const auto [x2, y2] = pol2cart(p, r);
  EXPECT_TRUE(x2.isApprox(x, 1e-14) || (x2 - x).abs().maxCoeff() < 1e-14);
  EXPECT_LT((y2 - y).abs().maxCoeff(), 1e-14);
}

TEST(Azimuth, CompassAndMathematicalAngles) {
  struct Case {
    double az, rad;
  };
  // Compass degrees run clockwise from north, mathematical radians anticlockwise from east, kept
  // in [0, 2π): 135 gives π/2 - 3π/4 = -π/4, wrapped to 7π/4.
  for (const Case c : {Case{0, pi / 2}, Case{90, 0}, Case{180, 3 * pi / 2}, Case{270, pi},
                       Case{45, pi / 4}, Case{135, 7 * pi / 4}}) {
    SCOPED_TRACE(c.az);
    EXPECT_NEAR(c.rad, azdeg2rad(c.az), 1e-14);
    EXPECT_NEAR(c.az, rad2azdeg(c.rad), 1e-12);
  }
  EXPECT_NEAR(90.0, rad2azdeg(0.0), 1e-14);
  // -π/2 is 90 degrees clockwise of east, so the azimuth is 90 + 90 = 180.
  EXPECT_NEAR(180.0, rad2azdeg(-pi / 2), 1e-14);
  EXPECT_NEAR(270.0, rad2azdeg(pi), 1e-14);
  EXPECT_TRUE(std::isnan(azdeg2rad(nan)));
  EXPECT_TRUE(std::isnan(rad2azdeg(nan)));
  EXPECT_TRUE(same(arr({pi / 2, 0, 3 * pi / 2, nan}), azdeg2rad(arr({0, 90, 180, nan})), 1e-14));
  EXPECT_TRUE(same(arr({90, 180, nan}), rad2azdeg(arr({0, -pi / 2, nan})), 1e-12));
}

TEST(Iqr, QuantileRuleOfMatlab) {
  struct Case {
    const char* name;
    ArrayXd values;
    double expected;
  };
  const std::vector<Case> cases = {
      {"quartiles 1.5 and 3.5", arr({4, 1, 3, 2}), 2.0},
      {"NaN ignored", arr({1, nan, 2, 3, nan, 4}), 2.0},
      {"five values: 1.75 and 4.25", arr({1, 2, 3, 4, 5}), 2.5},
      {"two values clamp to the ends", arr({1, 3}), 2.0},
      {"one value", arr({7}), 0.0},
      {"only NaN", arr({nan, nan}), nan},
      {"none", ArrayXd(0), nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double v = iqr(c.values);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_DOUBLE_EQ(c.expected, v);
  }
  // Flattened and with NaN dropped this is {1, 3, 2, 4}, the same quartiles as the first case.
  ArrayXXd m(2, 3);  // any shape is flattened
  m << 1, 3, nan, 2, 4, nan;
  EXPECT_DOUBLE_EQ(2.0, iqr(m));
}

TEST(NanDiff, SkipsMissingValues) {
  // Each output slot holds the next non-NaN value minus this one, or NaN when this value is NaN or
  // none follows: 4 - 1 = 3 at slot 0, and the output is one shorter than the input.
  EXPECT_TRUE(same(arr({3, nan, nan}), nandiff(arr({1, nan, 4, nan}))));
  EXPECT_TRUE(same(arr({nan, 2, 5, -3}), nandiff(arr({nan, 1, 3, 8, 5}))));
  EXPECT_TRUE(same(arr({4, nan, 1}), nandiff(arr({1, nan, 5, 6}))));
  EXPECT_EQ(0, nandiff(arr({1})).size());
  EXPECT_EQ(0, nandiff(ArrayXd(0)).size());
}

TEST(ValidNumber, TextToNumber) {
  EXPECT_EQ(12.5, valid_number("12.5"));
  EXPECT_EQ(-0.001, valid_number(" -1e-3 "));
  EXPECT_EQ(3.0, valid_number("+3"));
  // An overflowing exponent gives infinity, while the same text with trailing letters is refused.
  EXPECT_EQ(HUGE_VAL, valid_number("1e400"));
  for (const char* bad : {"abc", "", " ", "12.5m", "1,5", "0x10", "--1", "+-5", "1e400abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::isnan(valid_number(bad)));
    EXPECT_FALSE(parse_number(bad).has_value());
  }
  // The text "nan" is parsed to a value, unlike every malformed string above.
  EXPECT_TRUE(parse_number("nan").has_value());
}

TEST(Nans, ShapesFilledWithNaN) {
  EXPECT_EQ(5, nans(5).size());
  EXPECT_TRUE(nans(5).isNaN().all());
  const ArrayXXd m = nans(3, 4);
  EXPECT_EQ(3, m.rows());
  EXPECT_EQ(4, m.cols());
  EXPECT_TRUE(m.isNaN().all());
}

TEST(Units, SiAndEnglish) {
  const Units si = units_conversion();
  EXPECT_EQ("SI", si.ID);
  EXPECT_EQ(1.0, si.L);
  EXPECT_EQ("(m3/s)", si.label_Q);
  EXPECT_EQ("(m)", si.label_L);
  EXPECT_EQ("(m2)", si.label_A);
  EXPECT_EQ("(m/s)", si.label_V);
  EXPECT_EQ(1.0, si.Q);
  // Every name tried here, the empty string included, gives English factors; only the default
  // argument gave SI above.
  for (const char* name : {"English", "english", "Imperial", ""}) {
    SCOPED_TRACE(name);
    const Units en = units_conversion(name);
    EXPECT_EQ("English", en.ID);
    EXPECT_DOUBLE_EQ(1.0 / 0.3048, en.L);
    EXPECT_DOUBLE_EQ(en.L, en.V);
    // EXPECT_EQ demands these area and discharge factors to the last bit, not just nearly.
    EXPECT_EQ(10.76391041670972, en.A);
    EXPECT_EQ(35.31466672148858, en.Q);
    EXPECT_EQ("(ft)", en.label_L);
    EXPECT_EQ("(ft3/s)", en.label_Q);
    EXPECT_EQ("(ft2)", en.label_A);
    EXPECT_EQ("(ft/s)", en.label_V);
  }
}

TEST(Temperature, CelsiusAndFahrenheit) {
  EXPECT_NEAR(100.0, *convert_temperature(212.0, "F", "C"), 1e-12);
  EXPECT_NEAR(-40.0, *convert_temperature(-40.0, "C", "F"), 1e-12);
  EXPECT_EQ(21.5, *convert_temperature(21.5, "C", "C"));
  const auto arr_f = convert_temperature(arr({0, 100, nan}), "C", "F");
  ASSERT_TRUE(arr_f.has_value());
  EXPECT_TRUE(same(arr({32, 212, nan}), *arr_f, 1e-12));
  // A unit outside C and F, on either side, gives an empty result instead of a number.
  EXPECT_FALSE(convert_temperature(20.0, "K", "C").has_value());
  EXPECT_FALSE(convert_temperature(20.0, "C", "K").has_value());
}

}  // namespace
}  // namespace dulo
