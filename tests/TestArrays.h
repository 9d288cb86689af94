#pragma once
// Small arrays written out in tests.

#include "dulo/numeric/arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace dulo::test {

inline ArrayXd arr(std::initializer_list<double> v) {
  ArrayXd a(static_cast<Index>(v.size()));
  Index i = 0;
  for (double x : v)
    a(i++) = x;
  return a;
}

// Element-wise comparison within a tolerance, where NaN expects NaN.
inline void expect_arrays_near(const ArrayXd& expected, const ArrayXd& actual, double tol = 1e-12) {
  ASSERT_EQ(expected.size(), actual.size());
  for (Index i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected(i))) {
      EXPECT_TRUE(std::isnan(actual(i))) << "at " << i << ": " << actual(i);
    } else {
      EXPECT_NEAR(expected(i), actual(i), tol) << "at " << i;
    }
  }
}

}  // namespace dulo::test
