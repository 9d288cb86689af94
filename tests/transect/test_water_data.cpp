#include "dulo/transect/TransectData.h"
#include "dulo/transect/WaterData.h"

#include "dulo/numeric/common_functions.h"

#include "TestArrays.h"

#include <Eigen/LU>

#include <tuple>

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

const double nan = kNaN;
using test::arr;

// Water velocities in earth coordinates: every cell of every ensemble (u, v, w, d), above the
// cutoff everywhere unless a mask is given.
WaterData earth_water(const ArrayXXd& u, const ArrayXXd& v, const ArrayXXd& w, const ArrayXXd& d,
                      ArrayXXb above = ArrayXXb()) {
  const Index c = u.rows(), n = u.cols();
  if (above.size() == 0)
    above = ArrayXXb::Constant(c, n, true);
  Array3d vel(4, c, n);
  vel(0) = u;
  vel(1) = v;
  vel(2) = w;
  vel(3) = d;
  WaterData wt;
  wt.populate_data(vel, ArrayXd::Constant(n, 1200), "Earth", "None", Array3d(4, c, n, 50.0),
                   "Counts", 0.0, above, 6.0, 0.0, "Percent", ArrayXd::Constant(1, 0.1), "1", 0.25);
  return wt;
}

ArrayXXd constant(Index c, Index n, double value) {
  return ArrayXXd::Constant(c, n, value);
}

// A transect of n ensembles of 1 s with bottom track (boat velocity (bu, 0)) and bottom-track
// depths `depth` with cells of 0.25 m from 0.5 m.
TransectData transect_with(Index c, Index n, double depth = 5.0, double bu = 1.0) {
  TransectData t;
  t.date_time.ens_duration_sec = ArrayXd::Ones(n);
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  ArrayXXd bt(4, n);
  bt.row(0).setConstant(-bu);
  bt.row(1).setZero();
  bt.row(2).setZero();
  bt.row(3).setZero();
  t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(n, 1200), "Earth", "BT");
  t.boat_vel.set_nav_reference("BT");
  const ArrayXXd cell_depth =
      ArrayXd::LinSpaced(c, 0.5, 0.5 + 0.25 * static_cast<double>(c - 1)).replicate(1, n);
  t.depths.add_depth_object(ArrayXXd::Constant(4, n, depth), "BT", ArrayXd::Constant(n, 1200), 0.2,
                            cell_depth, ArrayXXd::Constant(c, n, 0.25));
  t.depths.selected = "bt_depths";
  t.adcp.beam_angle_deg = 20.0;
  return t;
}

TEST(WaterData, PopulateWithSurfaceCells) {
  // Two regular cells; the first ensemble has one surface cell above them, the second none.
  const Index n = 2;
  Array3d vel(4, 2, n, 1.0), rssi(4, 2, n, 40.0), corr(4, 2, n, 0.0);
  vel(0) << 1, 2,  //
      3, 4;
  WaterData::Surface surface;
  surface.vel = Array3d(4, 1, n, 9.0);
  surface.rssi = Array3d(4, 1, n, 60.0);
  surface.corr = Array3d(4, 1, n, 100.0);
  surface.num_cells = arr({1, 0});
  WaterData wt;
  wt.populate_data(vel, arr({600, 600}), "Beam", "None", rssi, "Counts", 0.0,
                   ArrayXXb::Constant(3, n, true), 6.0, 0.0, "Percent", arr({0.1}), "1", nan, corr,
                   &surface);
  ASSERT_EQ(3, wt.raw_vel_mps.rows());
  // Ensemble 0: surface cell, then its regular cells; ensemble 1: regular cells from the top,
  // below them nothing.
  test::expect_arrays_near(arr({9, 1, 3}), wt.raw_vel_mps(0).col(0));
  test::expect_arrays_near(arr({2, 4, nan}), wt.raw_vel_mps(0).col(1));
  EXPECT_EQ(0.0, wt.blanking_distance_m);  // no blank given: the excluded distance
  EXPECT_EQ(60.0, wt.rssi(0, 0, 0));
  EXPECT_EQ("Off", wt.d_filter);
  EXPECT_EQ(99.0, wt.w_filter_threshold);
  EXPECT_FALSE(wt.valid_data(water_row::kAll)(2, 1));
  EXPECT_TRUE(wt.invalid_index.empty());
}

TEST(WaterData, RawValidityAndEnsemblesWithoutCells) {
  // Ensemble 1 has no cell with three components; ensembles 0 and 2 have two and one.
  ArrayXXd u(2, 4), v(2, 4);
  u << 1, nan, 1, 1,  //
      1, nan, nan, 1;
  v = u;
  WaterData wt = earth_water(u, v, constant(2, 4, 0), constant(2, 4, 0));
  EXPECT_EQ((std::vector<Index>{1}), wt.invalid_index);
  // floor((cells of the first ensemble with any (2) + of the last before it (2)) / 2)
  EXPECT_EQ((std::vector<double>{2}), wt.num_invalid);
  EXPECT_TRUE(std::isnan(wt.u_processed_mps(1, 2)));
  EXPECT_EQ(1.0, wt.u_processed_mps(0, 2));
}

TEST(WaterData, BeamToEarthAndTheMarksOfBadValues) {
  InstrumentData adcp;
  adcp.manufacturer = "TRDI";
  adcp.t_matrix.matrix = TransformationMatrix::nominal("Rio Grande");
  const Eigen::Vector4d inst(0.5, -0.25, 0.02, 0.0);
  const Eigen::Vector4d beams = adcp.t_matrix.matrix.fullPivLu().solve(inst);
  Array3d vel(4, 3, 1);
  for (Index k = 0; k < 4; ++k)
    vel(k).setConstant(beams(k));
  vel(2, 1, 0) = nan;  // one beam lost: a 3-beam solution
  vel(0, 2, 0) = nan;  // two lost: nothing
  vel(1, 2, 0) = nan;
  WaterData wt;
  wt.populate_data(vel, arr({1200}), "Beam", "None", Array3d(4, 3, 1, 50.0), "Counts", 0.0,
                   ArrayXXb::Constant(3, 1, true), 6.0, 0.0, "Percent", arr({0.1}), "1", 0.25);
  Sensors sensors;
  sensors.heading_deg.internal.emplace().populate_data(arr({90}), "internal", 0.0);
  sensors.heading_deg.set_selected("internal");
  for (auto* level : {&sensors.pitch_deg, &sensors.roll_deg}) {
    level->internal.emplace().populate_data(arr({0}), "int");
    level->set_selected("internal");
  }
  wt.change_coord_sys("Earth", sensors, adcp);
  // Facing east: instrument x (starboard) is south, y (forward) east.
  EXPECT_NEAR(-0.25, wt.u_mps(0, 0), 1e-9);
  EXPECT_NEAR(-0.5, wt.v_mps(0, 0), 1e-9);
  EXPECT_NEAR(-0.25, wt.u_mps(1, 0), 1e-9);
  EXPECT_TRUE(std::isnan(wt.d_mps(1, 0)));
  EXPECT_TRUE(std::isnan(wt.d_mps(0, 0)));  // exactly 0: a bad value as the instrument marks it
  EXPECT_TRUE(std::isnan(wt.u_mps(2, 0)));
  test::expect_arrays_near(wt.u_mps.col(0), wt.u_earth_no_ref_mps.col(0));
  EXPECT_EQ("Earth", wt.coord_sys);
}

TEST(WaterData, NavigationReferenceResetsTheFilters) {
  TransectData t = transect_with(3, 4);
  WaterData& wt = t.w_vel;
  wt = earth_water(constant(3, 4, -0.8), constant(3, 4, 0.3), constant(3, 4, 0.01),
                   constant(3, 4, 0.02));
  wt.change_coord_sys("Earth", t.sensors, t.adcp);
  wt.set_nav_reference(t.boat_vel);
  // Water over ground = water relative to the instrument + the boat's velocity.
  EXPECT_NEAR(0.2, wt.u_mps(1, 2), 1e-12);
  EXPECT_EQ("BT", wt.nav_ref);
  wt.filter_vert_vel("Manual", 0.005);
  EXPECT_FALSE(wt.valid_data(water_row::kAll).any());
  wt.set_nav_reference(t.boat_vel);
  for (Index r = 2; r <= 8; ++r)
    EXPECT_TRUE((wt.valid_data(r) == wt.valid_data(water_row::kRaw)).all()) << r;
  EXPECT_EQ(0.005, wt.w_filter_threshold);

  // Heading change of 90: the relative velocity turns clockwise, the boat's stays.
  wt.change_heading(t.boat_vel, arr({90}));
  EXPECT_NEAR(0.3 + 1.0, wt.u_mps(0, 0), 1e-12);
  EXPECT_NEAR(0.8, wt.v_mps(0, 0), 1e-12);
  wt.sos_correction(arr({2, 1, 1, 1}));
  EXPECT_NEAR(2 * 0.3, wt.u_earth_no_ref_mps(0, 0), 1e-12);

  // Without the selected boat velocity nothing is referred.
  t.boat_vel.bt_vel.reset();
  wt.set_nav_reference(t.boat_vel);
  EXPECT_TRUE(wt.u_mps.isNaN().all());
  EXPECT_FALSE(wt.valid_data(water_row::kAll).any());
}

TEST(WaterData, DifferenceAndVerticalFilters) {
  ArrayXXd d(2, 5);
  d << 0.01, 0.02, 0.03, 0.04, 1.0,  //
      0.02, 0.03, nan, 0.01, 0.02;
  WaterData wt = earth_water(constant(2, 5, 1), constant(2, 5, 1), constant(2, 5, 0), d);
  // "Auto": median 0.02, IQR 0.02, limits -0.08 .. 0.12 (no minimum window); the outlier goes,
  // then the IQR of the rest (0.01 .. 0.04) is 0.0125... until it settles.
  wt.filter_diff_vel("Auto");
  EXPECT_FALSE(wt.valid_data(water_row::kDiff)(0, 4));
  EXPECT_TRUE(wt.valid_data(water_row::kDiff)(1, 2));  // missing: never outside
  EXPECT_TRUE(wt.valid_data(water_row::kDiff)(0, 3));
  EXPECT_LT(wt.d_filter_threshold, 0.2);
  // "Off": limits one beyond the values.
  wt.filter_diff_vel("Off");
  EXPECT_TRUE(wt.valid_data(water_row::kDiff).all());
  EXPECT_DOUBLE_EQ(2.0, wt.d_filter_threshold);
  // No values at all: the threshold is NaN and nothing is rejected.
  WaterData none =
      earth_water(constant(2, 2, 1), constant(2, 2, 1), constant(2, 2, nan), constant(2, 2, nan));
  none.filter_vert_vel("Auto");
  EXPECT_TRUE(std::isnan(none.w_filter_threshold));
  EXPECT_TRUE(none.valid_data(water_row::kVert).all());
}

TEST(WaterData, ExcludedDistanceSnrAndDepthFilters) {
  TransectData t = transect_with(3, 2);
  // Cells 0.25 m high centred at 0.575 and 0.576: tops at 0.45 and 0.451.
  DepthData& d = *t.depths.bt_depths;
  d.depth_cell_depth_m.col(0) << 0.575, 1.0, 1.25;
  d.depth_cell_depth_m.col(1) << 0.576, 1.0, 1.25;
  WaterData& wt = t.w_vel;
  wt = earth_water(constant(3, 2, 1), constant(3, 2, 1), constant(3, 2, 0), constant(3, 2, 0));
  wt.filter_excluded(t, 0.25);  // with draft 0.2: 0.45
  EXPECT_FALSE(wt.valid_data(water_row::kExcluded)(0, 0));
  EXPECT_TRUE(wt.valid_data(water_row::kExcluded)(0, 1));
  EXPECT_EQ(0.25, wt.excluded_dist_m);

  // SNR: beam means 20, 25, 30, 33 dB: a range of 13 loses the ensemble under "Auto".
  wt.rssi_units = "SNR";
  for (Index b = 0; b < 4; ++b)
    wt.rssi(b).setConstant(std::vector<double>{20, 25, 30, 33}[static_cast<std::size_t>(b)]);
  wt.rssi(3).col(1).setConstant(31);  // range 11
  wt.compute_snr_rng();
  test::expect_arrays_near(arr({13, 11}), wt.snr_rng);
  wt.filter_snr("Auto");
  EXPECT_FALSE(wt.valid_data(water_row::kSnr).col(0).any());
  EXPECT_TRUE(wt.valid_data(water_row::kSnr).col(1).all());
  wt.rssi_units = "Counts";  // TRDI counts are never judged by it
  wt.filter_snr("Auto");
  EXPECT_TRUE(wt.valid_data(water_row::kSnr).all());

  d.depth_processed_m(1) = nan;
  wt.filter_wt_depth(t, "On");
  EXPECT_TRUE(wt.valid_data(water_row::kDepth).col(0).all());
  EXPECT_FALSE(wt.valid_data(water_row::kDepth).col(1).any());
  wt.filter_wt_depth(t, "Off");
  EXPECT_TRUE(wt.valid_data(water_row::kDepth).all());
}

TEST(WaterData, BeamFilter) {
  // Cell 1 of ensemble 2 is a 3-beam solution (no difference velocity).
  const Index c = 3, n = 5;
  ArrayXXd u = constant(c, n, 1.0), v = constant(c, n, 1.0), d = constant(c, n, 0.01);
  d(1, 2) = nan;
  for (const auto& [u3, v3, expect_auto] : std::vector<std::tuple<double, double, bool>>{
           {1.2, 1.3, true},   // within half of its neighbours in both components
           {1.2, 1.8, false},  // u within half, v not
       }) {
    u(1, 2) = u3;
    v(1, 2) = v3;
    TransectData t = transect_with(c, n);
    t.w_vel = earth_water(u, v, constant(c, n, 0), d);
    WaterData& wt = t.w_vel;
    wt.change_coord_sys("Earth", t.sensors, t.adcp);
    wt.u_earth_no_ref_mps = u - 1.0;  // relative to a boat at (1, 0)
    wt.v_earth_no_ref_mps = v;
    wt.set_nav_reference(t.boat_vel);
    wt.filter_beam(4, &t);
    EXPECT_FALSE(wt.valid_data(water_row::kBeam)(1, 2));
    wt.filter_beam(3, &t);
    EXPECT_TRUE(wt.valid_data(water_row::kBeam)(1, 2));
    wt.filter_excluded(t, 0.0);
    wt.filter_beam(-1, &t);
    EXPECT_EQ(expect_auto, wt.valid_data(water_row::kBeam)(1, 2)) << u3 << " " << v3;
    EXPECT_EQ(-1, wt.beam_filter);
    EXPECT_EQ(wt.valid_data(water_row::kBeam).count(), c * n - (expect_auto ? 0 : 1));
  }
}

TEST(WaterData, SideLobeOfAOneBeamDepth) {
  // The sounder selected: its single beam never makes four, so every ensemble's mask is
  // tested against the cutoff of the sounder depth: (3.2 - 0.2) cos 20 - 0.1 + 0.2 = 2.919.
  TransectData t = transect_with(12, 2, 8.0);
  t.depths.add_depth_object(ArrayXXd::Constant(1, 2, 3.2), "DS", ArrayXd::Constant(2, 1200), 0.2,
                            t.depths.bt_depths->depth_cell_depth_m,
                            t.depths.bt_depths->depth_cell_size_m);
  t.depths.selected = "ds_depths";
  t.depths.composite_depths(t, "Off");
  t.w_vel =
      earth_water(constant(12, 2, 1), constant(12, 2, 1), constant(12, 2, 0), constant(12, 2, 0));
  t.w_vel.adjust_side_lobe(t);
  // Cells at 0.5, 0.75, ... 3.25: those above 2.919 are 0.5 .. 2.75 (10 cells).
  EXPECT_EQ(10, t.w_vel.cells_above_sl.col(0).count());
  EXPECT_FALSE(t.w_vel.valid_data(water_row::kAll)(10, 0));
}

TEST(WaterData, SmoothFilterRejectsAnEnsembleSpike) {
  const Index n = 40;
  ArrayXXd u = constant(2, n, 0.0);
  for (Index i = 0; i < n; ++i)
    u.col(i).setConstant(0.5 + 0.01 * static_cast<double>(i % 3));
  u.col(20).setConstant(3.0);
  TransectData t = transect_with(2, n);
  t.w_vel = earth_water(u, constant(2, n, 0), constant(2, n, 0), constant(2, n, 0));
  t.w_vel.filter_smooth(t, "Auto");
  for (Index i = 0; i < n; ++i)
    EXPECT_EQ(i != 20, t.w_vel.valid_data(water_row::kSmooth).col(i).all()) << i;
  t.w_vel.filter_smooth(t, "Off");
  EXPECT_TRUE(t.w_vel.valid_data(water_row::kSmooth).all());
  EXPECT_EQ(1, t.w_vel.smooth_speed.size());
}

TEST(TransectData, SideLobeCutoffOfTheShallowestBeam) {
  ArrayXXd depths(4, 1);
  depths << 5.0, 5.2, 4.8, 5.1;
  ArrayXXd cells(2, 1);
  cells << 4.22, 4.23;
  // (4.8 - 0.2) cos 20 - 0.3 + 0.2 = 4.2226
  for (const auto& [type, value] : std::vector<std::pair<const char*, double>>{
           {"Percent", std::cos(20.0 * kDegToRad)}, {"Angle", 20.0}}) {
    const auto [above, cutoff] =
        TransectData::side_lobe_cutoff(depths, 0.2, cells, arr({0.3}), type, value);
    EXPECT_NEAR(4.2226, cutoff(0), 1e-4) << type;
    EXPECT_TRUE(above(0, 0));
    EXPECT_FALSE(above(1, 0));
  }
  // No depth: no cell above.
  const auto [none, cut] = TransectData::side_lobe_cutoff(ArrayXXd::Constant(4, 1, nan), 0.2, cells,
                                                          arr({0.3}), "Percent", 0.94);
  EXPECT_FALSE(none.any());
}

TEST(TransectData, MagneticVariationTurnsVelocitiesOnlyForTheInternalCompass) {
  for (const char* selected : {"internal", "external"}) {
    TransectData t = transect_with(2, 3);
    t.sensors.heading_deg.internal.emplace().populate_data(ArrayXd::Zero(3), "internal", 10.0);
    t.sensors.heading_deg.external.emplace().populate_data(ArrayXd::Zero(3), "external", 10.0);
    t.sensors.heading_deg.set_selected(selected);
    t.w_vel = earth_water(constant(2, 3, 1.0), constant(2, 3, 0.0), constant(2, 3, 0.0),
                          constant(2, 3, 0.0));
    t.w_vel.change_coord_sys("Earth", t.sensors, t.adcp);
    t.change_mag_var(12.0);
    EXPECT_EQ(12.0, t.sensors.heading_deg.internal->mag_var_deg);
    EXPECT_EQ(12.0, t.sensors.heading_deg.external->mag_var_deg);
    // +2 degrees clockwise for the internal compass: east turns a little south.
    const double expected_v = std::string(selected) == "internal" ? -std::sin(2 * kDegToRad) : 0.0;
    EXPECT_NEAR(expected_v, t.w_vel.v_earth_no_ref_mps(0, 0), 1e-12) << selected;
    EXPECT_NEAR(expected_v, t.boat_vel.bt_vel->v_mps(0), 1e-12) << selected;
  }
}

TEST(TransectData, SpeedOfSoundChanges) {
  for (const char* model : {"Rio Grande", "RiverRay"}) {
    TransectData t = transect_with(2, 3);
    t.adcp.model = model;
    t.sensors.speed_of_sound_mps.internal.emplace().populate_data(ArrayXd::Constant(3, 1480),
                                                                  "Calculated");
    t.sensors.speed_of_sound_mps.set_selected("internal");
    t.sensors.temperature_deg_c.internal.emplace().populate_data(ArrayXd::Constant(3, 10), "int");
    t.sensors.temperature_deg_c.set_selected("internal");
    t.sensors.salinity_ppt.internal.emplace().populate_data(ArrayXd::Constant(3, 0), "int");
    t.sensors.salinity_ppt.set_selected("internal");
    t.w_vel = earth_water(constant(2, 3, 1.0), constant(2, 3, 0.0), constant(2, 3, 0.0),
                          constant(2, 3, 0.0));
    t.w_vel.change_coord_sys("Earth", t.sensors, t.adcp);
    const double depth = t.depths.bt_depths->depth_processed_m(0);
    t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("user"), 1500.0);
    const double ratio = 1500.0 / 1480.0;
    const bool riverray = std::string(model) == "RiverRay";
    // Velocities follow except on a RiverRay; depths always, about the draft.
    EXPECT_NEAR(riverray ? 1.0 : ratio, t.w_vel.u_earth_no_ref_mps(0, 0), 1e-12) << model;
    EXPECT_NEAR(riverray ? 1.0 : ratio, t.boat_vel.bt_vel->u_mps(0), 1e-12) << model;
    EXPECT_NEAR(0.2 + (depth - 0.2) * ratio, t.depths.bt_depths->depth_processed_m(0), 1e-12);
    // Back to the internal speed, computed as loaded: everything as it was.
    t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("internal"));
    EXPECT_NEAR(1.0, t.w_vel.u_earth_no_ref_mps(0, 0), 1e-12);
    EXPECT_NEAR(depth, t.depths.bt_depths->depth_processed_m(0), 1e-12);
    EXPECT_EQ("Calculated", t.sensors.speed_of_sound_mps.internal->source);
    // A user temperature makes the internal speed "Computed" from it.
    t.change_sos("temperatureSrc", std::nullopt, 20.0, std::string("user"));
    EXPECT_EQ("Computed", t.sensors.speed_of_sound_mps.internal->source);
    EXPECT_NEAR(Sensors::speed_of_sound(20.0, 0.0), t.sensors.speed_of_sound_mps.internal->data(1),
                1e-9);
    // No salinity given: nothing changes.
    const ArrayXd before = t.sensors.speed_of_sound_mps.internal->data;
    t.change_sos("salinity");
    EXPECT_TRUE((before == t.sensors.speed_of_sound_mps.internal->data).all());
  }
}

TEST(TransectData, RawValidityNeedsNavigationWaterAndMeasuredDepth) {
  TransectData t = transect_with(2, 3);
  t.w_vel = earth_water(constant(2, 3, 1.0), constant(2, 3, 0.0), constant(2, 3, 0.0),
                        constant(2, 3, 0.0));
  t.w_vel.change_coord_sys("Earth", t.sensors, t.adcp);
  t.w_vel.set_nav_reference(t.boat_vel);
  t.depths.bt_depths->depth_source_ens[1] = "IN";
  const auto valid = TransectData::raw_valid_data(t);
  EXPECT_EQ((std::vector<bool>{true, false, true}),
            std::vector<bool>(valid.ensembles.begin(), valid.ensembles.end()));
  EXPECT_TRUE(valid.cells.all());
  // A selected boat velocity that is entirely missing: nothing is valid.
  t.boat_vel.bt_vel->u_processed_mps.setConstant(nan);
  EXPECT_FALSE(TransectData::raw_valid_data(t).ensembles.any());
}

}  // namespace
}  // namespace dulo
