#include "dulo/discharge/ComputeExtrap.h"

#include "ProfileTransects.h"
#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace dulo {
namespace {

using test::profile_transect;

// A river whose velocity at relative height z above the bed is `law`(z), crossed from the given
// bank over a bed whose depth varies between 8 and 12 m: cells of 0.25 m from 0.6 m below the
// surface down to the side-lobe cutoff at 90 % of the depth.
TransectData river_transect(const std::function<double(double)>& law,
                            const std::string& bank = "Right") {
  const Index n = 40, cells = 48;
  const ArrayXd cell_depth = ArrayXd::LinSpaced(cells, 0.6, 0.6 + 0.25 * (cells - 1));
  ArrayXd depth(n);
  for (Index j = 0; j < n; ++j)
    depth(j) = 8.0 + 4.0 * static_cast<double>(j % 10) / 9.0;
  ArrayXXd u(cells, n);
  for (Index j = 0; j < n; ++j)
    for (Index k = 0; k < cells; ++k)
      u(k, j) = law((depth(j) - cell_depth(k)) / depth(j));
  TransectData t = profile_transect(u, ArrayXXd::Zero(cells, n), cell_depth, depth, bank);
  for (Index j = 0; j < n; ++j)
    for (Index k = 0; k < cells; ++k)
      if (cell_depth(k) > 0.9 * depth(j)) {
        t.w_vel.cells_above_sl(k, j) = false;
        t.w_vel.valid_data(water_row::kAll)(k, j) = false;
        t.w_vel.u_processed_mps(k, j) = kNaN;
      }
  return t;
}

double power_law(double z) {
  return 1.3 * std::pow(z, 1.0 / 6.0);
}

// Flow turning upstream near the bed.
double reversing(double z) {
  return std::pow(z, 1.0 / 6.0) - 0.6;
}

TEST(ComputeExtrap, PowerLawRiverGetsThePowerLaw) {
  const std::vector<TransectData> transects = {river_transect(power_law, "Right"),
                                               river_transect(power_law, "Left")};
  ComputeExtrap extrap;
  extrap.populate_data(transects);
  EXPECT_EQ(20.0, extrap.threshold);
  EXPECT_EQ((std::array<double, 2>{0, 100}), extrap.subsection);
  EXPECT_EQ("Automatic", extrap.fit_method);
  ASSERT_EQ(3u, extrap.norm_data.size());
  ASSERT_EQ(3u, extrap.sel_fit.size());
  EXPECT_EQ("Measurement", extrap.norm_data.back().file_name);
  EXPECT_EQ("q", extrap.norm_data.back().data_type);
  EXPECT_GT(extrap.norm_data.back().valid_data.size(), 6u);
  for (const SelectFit& fit : extrap.sel_fit) {
    EXPECT_EQ("Automatic", fit.fit_method);
    EXPECT_EQ("Power", fit.top_method);
    EXPECT_EQ("Power", fit.bot_method);
    EXPECT_NEAR(1.0 / 6.0, fit.exponent, 5e-4);
  }
  EXPECT_TRUE(extrap.messages.empty());
}

TEST(ComputeExtrap, UncheckedTransectsStayOutOfTheComposite) {
  std::vector<TransectData> transects = {river_transect(power_law), river_transect(reversing)};
  transects[1].checked = false;
  transects[1].file_name = "reversing.PD0";
  ComputeExtrap extrap;
  extrap.populate_data(transects);
  // The composite holds the checked transect's values alone.
  const NormData& composite = extrap.norm_data.back();
  const NormData& checked = extrap.norm_data[0];
  test::expect_arrays_near(checked.unit_normalized_med, composite.unit_normalized_med, 0.0);
  test::expect_arrays_near(checked.unit_normalized_no, composite.unit_normalized_no, 0.0);
  EXPECT_EQ("Power", extrap.sel_fit.back().bot_method);
  // The unchecked transect keeps a profile and a fit of its own.
  EXPECT_EQ("reversing.PD0", extrap.norm_data[1].file_name);
  EXPECT_EQ("Constant", extrap.sel_fit[1].top_method);
  EXPECT_EQ("No Slip", extrap.sel_fit[1].bot_method);
}

TEST(ComputeExtrap, ManualFitsKeepEachTransectsMethods) {
  std::vector<TransectData> transects = {river_transect(power_law), river_transect(power_law)};
  ComputeExtrap extrap;
  extrap.populate_data(transects);
  const std::size_t composite = 2;

  extrap.change_fit_method("Manual", composite, "Constant", "No Slip", 0.25);
  EXPECT_EQ("Manual", extrap.fit_method);
  EXPECT_EQ("Constant", extrap.sel_fit[composite].top_method);
  EXPECT_EQ("No Slip", extrap.sel_fit[composite].bot_method);
  EXPECT_EQ(0.25, extrap.sel_fit[composite].exponent);
  // What is not given stays.
  extrap.change_fit_method("Manual", composite, "3-Point");
  EXPECT_EQ("3-Point", extrap.sel_fit[composite].top_method);
  EXPECT_EQ("No Slip", extrap.sel_fit[composite].bot_method);
  EXPECT_EQ(0.25, extrap.sel_fit[composite].exponent);

  // Rebuilding the profiles in manual mode fits each transect with its own methods and leaves the
  // composite's fit as it was.
  transects[0].extrap.set_extrap_data("Constant", "Power", 0.2);
  transects[1].extrap.set_extrap_data("Power", "No Slip", 0.3);
  extrap.change_threshold(transects, "q", 10.0);
  EXPECT_EQ("Constant", extrap.sel_fit[0].top_method);
  EXPECT_EQ("Power", extrap.sel_fit[0].bot_method);
  EXPECT_EQ(0.2, extrap.sel_fit[0].exponent);
  EXPECT_EQ("Constant", extrap.sel_fit[1].top_method);  // a no-slip bottom takes a constant top
  EXPECT_EQ("No Slip", extrap.sel_fit[1].bot_method);
  EXPECT_EQ(0.3, extrap.sel_fit[1].exponent);
  EXPECT_EQ("3-Point", extrap.sel_fit[composite].top_method);
  EXPECT_EQ(0.25, extrap.sel_fit[composite].exponent);

  // Back to the automatic fit.
  extrap.change_fit_method("Automatic", composite);
  EXPECT_EQ("Automatic", extrap.fit_method);
  EXPECT_EQ("Power", extrap.sel_fit[composite].top_method);
  EXPECT_NEAR(0.1667, extrap.sel_fit[composite].exponent, 2e-3);
}

TEST(ComputeExtrap, SettingChangesRebuildTheProfiles) {
  const std::vector<TransectData> transects = {river_transect(power_law)};
  ComputeExtrap extrap;
  extrap.populate_data(transects);
  const Index ensembles = extrap.norm_data[0].unit_normalized.cols();

  extrap.change_threshold(transects, "q", 45.0);
  EXPECT_EQ(45.0, extrap.threshold);

  extrap.change_extents(transects, "q", {10, 90});
  EXPECT_EQ((std::array<double, 2>{10, 90}), extrap.subsection);
  for (const NormData& d : extrap.norm_data)
    EXPECT_EQ((std::array<double, 2>{10, 90}), d.data_extent);
  EXPECT_LT(extrap.norm_data[0].unit_normalized.cols(), ensembles);

  extrap.change_data_type(transects, "v");
  for (const NormData& d : extrap.norm_data)
    EXPECT_EQ("v", d.data_type);
  EXPECT_EQ(45.0, extrap.threshold);
  EXPECT_EQ((std::array<double, 2>{10, 90}), extrap.subsection);

  extrap.change_fit_method("Manual", 1, "Constant");
  extrap.change_data_auto(transects);
  EXPECT_EQ(20.0, extrap.threshold);
  EXPECT_EQ((std::array<double, 2>{0, 100}), extrap.subsection);
  EXPECT_EQ("q", extrap.norm_data[0].data_type);
  EXPECT_EQ(ensembles, extrap.norm_data[0].unit_normalized.cols());
  EXPECT_EQ("Manual", extrap.fit_method);  // kept until the fits are made anew

  extrap.change_threshold(transects, "q", 45.0);
  extrap.populate_data(transects);
  EXPECT_EQ(20.0, extrap.threshold);
  EXPECT_EQ("Automatic", extrap.fit_method);
}

TEST(ComputeExtrap, AdvisesAThreePointTopWhereTheTopLayersFollowALine) {
  // One cell in the middle of each layer below the surface layer and above the bed layer: a
  // 1/6 power law, except that the four uppermost cells rise steeply along a line (with a little
  // scatter about it).
  const double depth = 10.0;
  const ArrayXd middles = test::layer_middles(depth).segment(1, 18);
  ArrayXd u(18);
  const double z5 = 1.0 - 5.5 * 0.05;
  for (Index k = 0; k < 18; ++k) {
    const double z = 1.0 - middles(k) / depth;
    u(k) = k < 4 ? std::pow(z5, 1.0 / 6.0) + 3.0 * (z - z5) + (k % 2 == 0 ? 1e-3 : -1e-3)
                 : std::pow(z, 1.0 / 6.0);
  }
  const ArrayXXd water = u.replicate(1, 5);
  const std::vector<TransectData> transects = {
      profile_transect(water, ArrayXXd::Zero(18, 5), middles, ArrayXd::Constant(5, depth))};
  const std::string advice = "The measurement profile may warrant a 3-point fit at the top";
  ComputeExtrap extrap;
  extrap.populate_data(transects);
  EXPECT_EQ(std::vector<std::string>{advice}, extrap.messages);
  // Each run that finds it adds it again.
  extrap.change_threshold(transects, "q", 30.0);
  EXPECT_EQ((std::vector<std::string>{advice, advice}), extrap.messages);
}

}  // namespace
}  // namespace dulo
