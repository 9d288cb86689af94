#include "dulo/discharge/SelectFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

// 20 layers following a z^b at their mean heights (surface first), layers 1 .. `valid` valid;
// `shift` added to the lowest five layers.
NormData profile(double a, double b, Index valid, double shift = 0.0) {
  NormData d;
  d.file_name = "t.PD0";
  d.data_type = "q";
  d.unit_normalized_med.resize(20);
  d.unit_normalized_z.resize(20);
  for (Index i = 0; i < 20; ++i) {
    const double z = 1.0 - 0.05 * static_cast<double>(i) - 0.025;
    d.unit_normalized_z(i) = z;
    d.unit_normalized_med(i) = a * std::pow(z, b) + (i >= valid - 4 ? shift : 0.0);
  }
  for (Index i = 1; i <= valid; ++i)
    d.valid_data.push_back(i);
  return d;
}

TEST(SelectFit, AutomaticChoice) {
  // Six valid layers: the 1/6 power law without any test.
  SelectFit six;
  six.populate_data(profile(1.0, 0.3, 6), "Automatic");
  EXPECT_EQ("Power", six.top_method);
  EXPECT_EQ(0.1667, six.exponent_auto);
  EXPECT_EQ(0.1667, six.ns_exponent);

  // Seven or more following a power law: the optimized law.
  SelectFit power;
  power.populate_data(profile(1.0, 0.3, 16), "Automatic");
  EXPECT_EQ("Power", power.top_method_auto);
  EXPECT_EQ("Power", power.bot_method_auto);
  EXPECT_NEAR(0.3, power.exponent_auto, 1e-4);
  EXPECT_NEAR(0.3, power.exponent, 1e-4);
  EXPECT_EQ(power.u.size(), power.u_auto.size());

  // Flow reversing near the bed (opposite signs at the top and the bottom): constant top and
  // no-slip bottom.
  SelectFit reversed;
  reversed.populate_data(profile(1.0, 0.3, 16, -1.5), "Automatic");
  EXPECT_EQ("Constant", reversed.top_method);
  EXPECT_EQ("No Slip", reversed.bot_method);

  // Manual: what is not given stays.
  SelectFit manual = power;
  manual.populate_data(profile(1.0, 0.3, 16), "Manual", std::string("3-Point"));
  EXPECT_EQ("3-Point", manual.top_method);
  EXPECT_EQ("Power", manual.bot_method);
  EXPECT_NEAR(0.3, manual.exponent, 1e-4);
  EXPECT_NEAR(0.3, manual.exponent_auto, 1e-4);
  manual.populate_data(profile(1.0, 0.3, 16), "Manual", std::nullopt, std::string("No Slip"), 0.2);
  EXPECT_EQ("3-Point", manual.top_method);
  EXPECT_EQ("No Slip", manual.bot_method);
  EXPECT_EQ(0.2, manual.exponent);
}

}  // namespace
}  // namespace dulo
