#pragma once
// Small arrays written out in tests.

#include "dulo/numeric/arrays.h"

#include <initializer_list>

namespace dulo::test {

inline ArrayXd arr(std::initializer_list<double> v) {
  ArrayXd a(static_cast<Index>(v.size()));
  Index i = 0;
  for (double x : v)
    a(i++) = x;
  return a;
}

}  // namespace dulo::test
