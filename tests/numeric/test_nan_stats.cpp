/*
 * Tests the NaN-skipping reductions over whole arrays and per column, the cumulative sum,
 * half-to-even rounding, the one text spelling for NaN and infinity, and the column-major layout
 * of three-dimensional arrays. Each test feeds small literal arrays and compares the results with
 * values worked out by hand.
 */
#include "dulo/numeric/arrays.h"
#include "dulo/numeric/format.h"
#include "dulo/numeric/nan_stats.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;

using test::arr;

// NaN never compares equal to itself, so an expected NaN is checked with isnan. Any other value
// goes through EXPECT_DOUBLE_EQ, which allows a few units in the last place.
void expect_same(double expected, double actual) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << "expected NaN, got " << actual;
  else
    EXPECT_DOUBLE_EQ(expected, actual);
}

struct StatsCase {
  const char* name;
  ArrayXd values;
  // std is the sample deviation over n - 1: for 1..4 the squared deviations from 2.5 sum to 5,
  // giving sqrt(5/3); for 4, 1, 7 they sum to 18, and 18 / 2 = 9 gives 3.
  double sum, mean, median, std, min, max;
};

TEST(NanStats, MissingValueRules) {
  // A sum over no values is 0 while every other statistic is NaN; a single value has a mean but no
  // sample std, since n - 1 is zero.
  const std::vector<StatsCase> cases = {
      {"plain", arr({1, 2, 3, 4}), 10, 2.5, 2.5, std::sqrt(5.0 / 3.0), 1, 4},
      {"NaN ignored", arr({nan, 4, 1, nan, 7}), 12, 4, 4, 3, 1, 7},
      {"all NaN", arr({nan, nan}), 0, nan, nan, nan, nan, nan},
      {"none", ArrayXd(0), 0, nan, nan, nan, nan, nan},
      {"one value has no sample std", arr({nan, 5}), 5, 5, 5, nan, 5, 5},
      {"odd count median", arr({9, 1, 5}), 15, 5, 5, 4, 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.sum, nansum(c.values));
    expect_same(c.mean, nanmean(c.values));
    expect_same(c.median, nanmedian(c.values));
    expect_same(c.std, nanstd(c.values));
    expect_same(c.min, nanmin(c.values));
    expect_same(c.max, nanmax(c.values));
  }
}

TEST(NanStats, ColumnsAreEnsembles) {
  ArrayXXd a(3, 3);
  // Column 0 holds 1, 2, 6 (sum 9, mean 3, median 2); column 1 is all NaN (sum 0, mean NaN);
  // column 2 holds 4 and 5 (sum 9, mean 4.5).
  a << 1, nan, 4,   //
      2, nan, nan,  //
      6, nan, 5;
  const ArrayXd sums = nansum_cols(a);
  EXPECT_DOUBLE_EQ(9, sums(0));
  EXPECT_DOUBLE_EQ(0, sums(1));
  EXPECT_DOUBLE_EQ(9, sums(2));
  const ArrayXd means = nanmean_cols(a);
  EXPECT_DOUBLE_EQ(3, means(0));
  EXPECT_TRUE(std::isnan(means(1)));
  EXPECT_DOUBLE_EQ(4.5, means(2));
  EXPECT_DOUBLE_EQ(2, nanmedian_cols(a)(0));
  EXPECT_DOUBLE_EQ(1, nanmin_cols(a)(0));
  EXPECT_DOUBLE_EQ(5, nanmax_cols(a)(2));
  // Whole-array reductions see every element whatever the shape.
  EXPECT_DOUBLE_EQ(18, nansum(a));
  // The five present values sort to 1 2 4 5 6, so the median is 4 and the sum is 18.
  EXPECT_DOUBLE_EQ(4, nanmedian(a));
}

TEST(NanStats, CumulativeSumCountsNaNAsZero) {
  const ArrayXd c = nancumsum(arr({1, nan, 2, nan}));
  EXPECT_TRUE((c == arr({1, 1, 3, 3})).all());
}

TEST(NanStats, RoundsHalvesToEven) {
  EXPECT_EQ(0.0, round_half_even(0.5));
  EXPECT_EQ(2.0, round_half_even(1.5));
  EXPECT_EQ(2.0, round_half_even(2.5));
  EXPECT_EQ(-0.0, round_half_even(-0.5));
  EXPECT_EQ(1.062, round_half_even(1.0625, 3));  // 1062.5 -> 1062
  EXPECT_TRUE(std::isnan(round_half_even(nan, 3)));
}

TEST(Format, NaNAndInfinityHaveOneSpelling) {
  EXPECT_EQ("nan", format_fixed(-nan, 2));
  EXPECT_EQ("nan", format_shortest(std::copysign(nan, -1.0)));
  EXPECT_EQ("inf", format_fixed(INFINITY, 3));
  EXPECT_EQ("-inf", format_shortest(-INFINITY));
  EXPECT_EQ("2.35", format_fixed(2.345, 2));  // 2.345 is stored just above the half
  EXPECT_EQ("0.1", format_shortest(0.1));
  // 1e308 written out has 309 integer digits; with the point and 6 decimals that makes 316
  // characters.
  EXPECT_EQ(316u, format_fixed(1e308, 6).size());
}

TEST(Array3, SlicesAreColumnMajorAndContiguous) {
  Array3d a(4, 2, 3, 0.0);
  a(1)(1, 2) = 7.0;
  EXPECT_EQ(7.0, a(1, 1, 2));
  // Slice 1 starts after 2 * 3 = 6 values; column 2 of a 2-row slice adds 4 and row 1 adds 1, for
  // offset 11.
  EXPECT_EQ(7.0, a.data()[1 * 6 + 2 * 2 + 1]);
  a(3).col(0).setConstant(nan);
  EXPECT_TRUE(std::isnan(a(3, 1, 0)));
  Array3d b = a;  // copies are deep
  b(1, 1, 2) = 1.0;
  EXPECT_EQ(7.0, a(1, 1, 2));
  Array3b m(9, 2, 3, true);
  m(0, 0, 0) = false;
  EXPECT_FALSE(m(0)(0, 0));
  // A slice of this array is 2 by 3, so six flags are true; clearing one leaves 5.
  EXPECT_EQ(5, m(0).count());
}

}  // namespace
}  // namespace dulo
