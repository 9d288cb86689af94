// The virtual river's truth against closed-form discharges.
#include "River.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo::vr {
namespace {

TEST(VirtualRiverTruth, DepthAveragedVelocityIsTheMean) {
  for (const char* kind : {"power", "surface_slowdown"}) {
    SCOPED_TRACE(kind);
    Profile p;
    p.kind = kind;
    p.slowdown = 0.3;
    const River r({60.0, "flat", 3.0, 3.0}, p, 1.2);
    // Unit discharge of a vertical = mean velocity x depth.
    EXPECT_NEAR(1.2 * 3.0, r.unit_discharge(30.0, 0.0, 3.0), 1e-12);
    // A rectangular channel: mean velocity x area.
    EXPECT_NEAR(1.2 * 3.0 * 60.0, r.full_discharge(0.0, 60.0), 1e-9);
    // Layers add up to the whole column.
    EXPECT_NEAR(r.unit_discharge(10.0, 0.0, 3.0),
                r.unit_discharge(10.0, 0.0, 0.7) + r.unit_discharge(10.0, 0.7, 2.2) +
                    r.unit_discharge(10.0, 2.2, 3.0),
                1e-12);
  }
}

TEST(VirtualRiverTruth, PowerLawLayersInClosedForm) {
  const double b = 1.0 / 6.0;
  const River r({40.0, "flat", 4.0, 4.0}, Profile{}, 1.0);
  const double a = 1.0 * (b + 1.0);
  // The top metre of a 4 m column: a D / (b + 1) (1 - (3/4)^(b+1)).
  EXPECT_NEAR(a * 4.0 / (b + 1.0) * (1.0 - std::pow(0.75, b + 1.0)),
              r.unit_discharge(5.0, 0.0, 1.0), 1e-12);
  EXPECT_NEAR(a * std::pow(0.5, b), r.velocity_at(5.0, 2.0), 1e-12);
  EXPECT_EQ(0.0, r.velocity(0.0));
}

TEST(VirtualRiverTruth, ParabolicSectionArea) {
  // Banks 0 deep: area 2/3 W D; with the power law every vertical carries U d.
  const River r({90.0, "parabolic", 3.0, 0.0}, Profile{}, 0.8);
  EXPECT_NEAR(0.8 * 2.0 / 3.0 * 90.0 * 3.0, r.full_discharge(0.0, 90.0, 512), 1e-8);
  EXPECT_NEAR(3.0, r.depth(45.0), 1e-12);
  EXPECT_NEAR(0.0, r.depth(0.0), 1e-12);
  // A triangular-looking edge near the bank: 2 m from the bank, integral of U d(y).
  const double d2 = r.depth(2.0);
  EXPECT_GT(r.full_discharge(0.0, 2.0), 0.8 * d2 * 2.0 / 2.0);  // the bed is concave
  const River asym({90.0, "asymmetric", 3.0, 0.0}, Profile{}, 0.8);
  EXPECT_NEAR(3.0, asym.depth(60.0), 1e-12);
  // The integral of s^2 (1 - s) over [0, 1] is 1/12: area = W D (27/4) / 12.
  EXPECT_NEAR(0.8 * 90.0 * 3.0 * 27.0 / 48.0, asym.full_discharge(0.0, 90.0, 512), 1e-8);
}

TEST(VirtualRiverTruth, RefusesImpossibleRivers) {
  EXPECT_THROW(River({0.0, "flat", 3.0, 3.0}, Profile{}, 1.0), std::invalid_argument);
  EXPECT_THROW(River({10.0, "meandering", 3.0, 1.0}, Profile{}, 1.0), std::invalid_argument);
  Profile p;
  p.kind = "log";
  EXPECT_THROW(River({10.0, "flat", 3.0, 3.0}, p, 1.0), std::invalid_argument);
}

}  // namespace
}  // namespace dulo::vr
