#include "dulo/discharge/FitData.h"

#include "NormProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace dulo {
namespace {

// A power-law profile with `surface_bias` added to the three uppermost layers.
NormData profile(double a, double b, Index valid_layers, double surface_bias = 0.0) {
  NormData d = test::power_profile(a, b, valid_layers);
  d.unit_normalized_med.head(3) += surface_bias;
  return d;
}

TEST(FitData, OptimizedPowerLawFindsTheExponent) {
  FitData f;
  f.populate_data(profile(1.1, 0.23, 16), "Power", "Power", "optimize");
  EXPECT_NEAR(0.23, f.exponent, 1e-5);
  EXPECT_NEAR(1.0, f.r_squared, 1e-9);
  EXPECT_LT(f.exponent_95_ci[0], f.exponent);
  EXPECT_GT(f.exponent_95_ci[1], f.exponent);
  EXPECT_NEAR(1.1, f.coef, 0.01);  // matched to 5 % layers rather than points
  ASSERT_EQ(101, f.u.size());
  EXPECT_DOUBLE_EQ(1.0, f.z(100));
  EXPECT_EQ(16, f.residuals.size());

  // An exponent below 0.05 is raised to it.
  FitData flat;
  flat.populate_data(profile(1.0, 0.02, 16), "Power", "Power", "Optimize");
  EXPECT_EQ(0.05, flat.exponent);
}

TEST(FitData, LayersOfTheNoSlipFits) {
  struct Case {
    const char* top;
    Index valid;
    Index used;
    const char* exp_method;
  };
  for (const Case& c : {Case{"Constant", 9, 3, "default"}, Case{"Constant", 12, 4, "optimize"},
                        Case{"3-Point", 10, 4, "optimize"}, Case{"Constant", 10, 3, "default"}}) {
    FitData f;
    f.populate_data(profile(1.0, 0.2, c.valid), c.top, "No Slip", "optimize");
    SCOPED_TRACE(testing::Message() << c.top << " " << c.valid);
    EXPECT_EQ(c.used, f.residuals.size());
    EXPECT_EQ(c.exp_method, f.exp_method);
  }
  // A power top with a no-slip bottom is fitted with a constant top.
  FitData f;
  f.populate_data(profile(1.0, 0.2, 18), "Power", "No Slip", "Manual", 0.2);
  EXPECT_EQ("Constant", f.top_method);
  // Without optimization: the layers at or below 0.2 of the depth (0.175, 0.125, 0.075)...
  EXPECT_EQ(3, f.residuals.size());
  // ... or, with none so low, the lowest valid layer alone.
  f.populate_data(profile(1.0, 0.2, 12), "Constant", "No Slip", "Manual", 0.2);
  EXPECT_EQ(1, f.residuals.size());
}

TEST(FitData, TopParts) {
  // A manual 3-point top with fewer than 6 layers is a constant above the uppermost layer.
  NormData d = profile(1.0, 0.2, 5);
  FitData f;
  f.populate_data(d, "3-Point", "Power", "Manual", 0.2);
  EXPECT_DOUBLE_EQ(d.unit_normalized_med(1), f.u(f.u.size() - 1));
  // With 6 or more the line through the three uppermost layers.
  d = profile(1.0, 0.2, 8, 0.3);
  f.populate_data(d, "3-Point", "Power", "Manual", 0.2);
  EXPECT_NE(d.unit_normalized_med(1), f.u(f.u.size() - 1));
  Index separators = 0;
  for (Index i = 0; i < f.u.size(); ++i)
    separators += std::isnan(f.u(i)) ? 1 : 0;
  EXPECT_EQ(1, separators);
  // No valid layer: no exponent.
  NormData none = profile(1.0, 0.2, 0);
  f.populate_data(none, "Power", "Power", "optimize");
  EXPECT_TRUE(std::isnan(f.exponent));
}

}  // namespace
}  // namespace dulo
