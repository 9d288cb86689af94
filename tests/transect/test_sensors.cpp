/*
 * Checks how the sensor types derive their values. For headings, it covers magnetic variation and
 * alignment for internal and external sources, and how NaN headings are filled around the circle.
 * For Sensors, it covers speed of sound on scalars and arrays, choosing a source, and the mean
 * temperature over checked transects. Each case builds its input with arr and reads back data or
 * data_orig.
 */
#include "dulo/transect/Sensors.h"
#include "dulo/transect/TransectData.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

const double nan = kNaN;

using test::arr;

TEST(HeadingData, MagneticVariationAndAlignment) {
  struct Case {
    double heading, mag_var, expected;
  };
  // Variation is added to the heading. 355 + 10 = 365 comes back as 5, while 5 - 10 stays at -5,
  // so in these cases only results above 360 are brought back into range.
  for (const Case c : {Case{355, 10, 5}, Case{355, -10, 345}, Case{5, -10, -5}}) {
    HeadingData h;
    h.populate_data(arr({c.heading}), "internal", c.mag_var);
    EXPECT_DOUBLE_EQ(c.expected, h.data(0)) << c.heading << " " << c.mag_var;
  }
  // An external device is aligned, not corrected for variation; a new variation leaves it alone.
  HeadingData ext;
  // Variation 12 and alignment 3 give 100 + 3 = 103. The external heading takes only the
  // alignment, and the 12 is just stored.
  ext.populate_data(arr({100, 200}), "external", 12.0, 3.0);
  EXPECT_DOUBLE_EQ(103.0, ext.data(0));
  ext.set_mag_var(-5.0, "external");
  EXPECT_EQ(-5.0, ext.mag_var_deg);
  EXPECT_DOUBLE_EQ(103.0, ext.data(0));
  // The new alignment replaces the old one rather than adding to it: 200 - 4 = 196, with the
  // earlier 3 gone.
  ext.set_align_correction(-4.0, "external");
  EXPECT_DOUBLE_EQ(196.0, ext.data(1));
  EXPECT_EQ(12.0, ext.mag_var_orig_deg);

  HeadingData in;
  in.populate_data(arr({358, 10}), "internal", 0.0);
  in.set_mag_var(5.0, "internal");
  EXPECT_DOUBLE_EQ(3.0, in.data(0));  // 363 loses 360
  EXPECT_DOUBLE_EQ(15.0, in.data(1));
}

TEST(HeadingData, GapsFillAlongTheShorterWayRound) {
  struct Case {
    const char* name;
    ArrayXd headings;
    ArrayXd filled;
  };
  // Gaps are filled along the signed difference of at most 180 degrees. From 350 to 10 is +20, so
  // the middle is 360. From 100 to 300 is -160, so the middle is 100 - 80 = 20. Gaps before the
  // first or after the last valid heading copy that heading.
  const std::vector<Case> cases = {
      {"across north", arr({350, nan, 10}), arr({350, 360, 10})},
      {"a filled gap feeds the next", arr({340, nan, nan, 10}), arr({340, 350, 360, 10})},
      {"plain", arr({10, nan, nan, 40}), arr({10, 20, 30, 40})},
      {"leading gaps", arr({nan, nan, 90, 100}), arr({90, 90, 90, 100})},
      {"trailing gap", arr({90, 100, nan}), arr({90, 100, 100})},
      // Across south: 170 and 190 are 20 degrees apart; the gap is 180, not north.
      {"across south", arr({170, nan, 190}), arr({170, 180, 190})},
      {"long way south", arr({100, nan, 300}), arr({100, 20, 300})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadingData h;
    h.populate_data(c.headings, "internal");
    ASSERT_EQ(c.filled.size(), h.data.size());
    for (Index i = 0; i < h.data.size(); ++i)
      EXPECT_NEAR(c.filled(i), h.data(i), 1e-12) << i;
  }
  HeadingData none;
  none.populate_data(arr({nan, nan}), "internal");
  EXPECT_TRUE(none.data.isNaN().all());
}

TEST(Sensors, SpeedOfSound) {
  EXPECT_NEAR(1481.62, Sensors::speed_of_sound(20.0, 0.0), 1e-9);
  EXPECT_NEAR(1449.2, Sensors::speed_of_sound(0.0, 35.0), 1e-9);
  // A one-element salinity array applies to every temperature. Arrays of other unequal lengths
  // throw invalid_argument.
  const ArrayXd s = Sensors::speed_of_sound(arr({0, 20}), arr({35}));
  EXPECT_NEAR(1449.2, s(0), 1e-9);
  EXPECT_NEAR(Sensors::speed_of_sound(20.0, 35.0), s(1), 1e-9);
  EXPECT_THROW(Sensors::speed_of_sound(arr({1, 2}), arr({1, 2, 3})), std::invalid_argument);

  Sensors sensors;
  EXPECT_EQ(nullptr, sensors.temperature_deg_c.selected_source());
  sensors.temperature_deg_c.internal.emplace();
  sensors.temperature_deg_c.internal->populate_data(arr({12.0}), "Int. Sensor");
  sensors.temperature_deg_c.set_selected("internal");
  ASSERT_NE(nullptr, sensors.temperature_deg_c.selected_source());
  // change_data replaces the working values, while data_orig keeps those given to populate_data.
  sensors.temperature_deg_c.internal->change_data(arr({13.0}));
  EXPECT_EQ(12.0, sensors.temperature_deg_c.internal->data_orig(0));
  EXPECT_EQ(13.0, sensors.temperature_deg_c.selected_source()->data(0));
}

TEST(Sensors, MeanTemperatureOfTheCheckedTransects) {
  std::vector<TransectData> transects(3);
  const std::vector<ArrayXd> temps = {arr({10, 12}), arr({14, nan}), arr({30})};
  for (std::size_t k = 0; k < 3; ++k) {
    transects[k].sensors.temperature_deg_c.internal.emplace().populate_data(temps[k], "int");
    transects[k].checked = k < 2;
  }
  // Only checked transects count, and the mean is taken over their samples rather than over
  // transect means. (10 + 12 + 14) / 3 = 12 with the NaN skipped, whereas the transect means 11
  // and 14 would give 12.5. The unchecked 30 is ignored, and with none checked the result is NaN.
  EXPECT_DOUBLE_EQ(12.0, Sensors::avg_temperature(transects));
  transects[0].checked = transects[1].checked = false;
  EXPECT_TRUE(std::isnan(Sensors::avg_temperature(transects)));
}

}  // namespace
}  // namespace dulo
