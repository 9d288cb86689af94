#include "dulo/discharge/SelectFit.h"

#include "NormProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace dulo {
namespace {

// A power-law profile with `shift` added to the layers from the fourth lowest valid one down.
NormData profile(double a, double b, Index valid, double shift = 0.0) {
  NormData d = test::power_profile(a, b, valid);
  d.unit_normalized_med.tail(20 - std::max<Index>(0, valid - 4)) += shift;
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
