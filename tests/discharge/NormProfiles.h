#pragma once
// Normalized profiles written out for the extrapolation-fit tests.

#include "dulo/discharge/NormData.h"

#include <cmath>

namespace dulo::test {

// 20 layers of 5 % (surface first) whose medians follow a z^b at the layers' mean heights;
// layers 1 .. `valid` (below the surface layer) are valid.
inline NormData power_profile(double a, double b, Index valid) {
  NormData d;
  d.file_name = "t.PD0";
  d.data_type = "q";
  d.unit_normalized_med.resize(20);
  d.unit_normalized_z.resize(20);
  for (Index i = 0; i < 20; ++i) {
    const double z = 1.0 - 0.05 * static_cast<double>(i) - 0.025;
    d.unit_normalized_z(i) = z;
    d.unit_normalized_med(i) = a * std::pow(z, b);
  }
  for (Index i = 1; i <= valid; ++i)
    d.valid_data.push_back(i);
  return d;
}

}  // namespace dulo::test
