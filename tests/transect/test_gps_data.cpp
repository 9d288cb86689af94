#include "dulo/transect/GPSData.h"

#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/nan_stats.h"

#include "TestArrays.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

const double nan = kNaN;

using test::arr;

// A rows x cols array written row by row.
ArrayXXd grid(Index rows, Index cols, std::initializer_list<double> v) {
  ArrayXXd a(rows, cols);
  auto it = v.begin();
  for (Index r = 0; r < rows; ++r)
    for (Index c = 0; c < cols; ++c)
      a(r, c) = *it++;
  return a;
}

ArrayXXd filled(Index rows, Index cols, double value) {
  return ArrayXXd::Constant(rows, cols, value);
}

// GGA records with good quality, 8 satellites, HDOP 1 and altitude 100 everywhere.
GPSData::Raw gga_raw(const ArrayXXd& lat, const ArrayXXd& lon, const ArrayXXd& utc,
                     const ArrayXXd& delta_time = ArrayXXd()) {
  GPSData::Raw raw;
  raw.gga_lat = lat;
  raw.gga_lon = lon;
  raw.gga_utc = utc;
  raw.gga_alt = filled(lat.rows(), lat.cols(), 100.0);
  raw.gga_diff = filled(lat.rows(), lat.cols(), 2.0);
  raw.gga_hdop = filled(lat.rows(), lat.cols(), 1.0);
  raw.gga_num_sats = filled(lat.rows(), lat.cols(), 8.0);
  raw.gga_delta_time = delta_time;
  return raw;
}

GPSData::Raw vtg_raw(const ArrayXXd& course, const ArrayXXd& speed,
                     const ArrayXXd& delta_time = ArrayXXd(), TextGrid mode = {}) {
  GPSData::Raw raw;
  raw.vtg_course = course;
  raw.vtg_speed = speed;
  raw.vtg_delta_time = delta_time;
  raw.vtg_mode_indicator = std::move(mode);
  return raw;
}

GPSData populated(const GPSData::Raw& raw, const std::string& p = "Mindt",
                  const std::string& v = "Mindt", const std::string& vtg = "Mindt",
                  const GPSData::External& ext = {}) {
  GPSData g;
  g.populate_data(raw, ext, p, v, vtg);
  return g;
}

// ---------------------------------------------------------------------------------------------
// Storing and cleaning.

TEST(GPSData, CleaningDropsZeroPositionsLowQualityAndNoVtgMotion) {
  GPSData::Raw raw = gga_raw(grid(1, 4, {0, 10, 20, 30}), grid(1, 4, {0, 40, 50, 60}),
                             grid(1, 4, {123456.5, 123457, 123458, 123459}));
  raw.gga_diff = grid(1, 4, {2, 0, nan, 1});  // quality 0 drops; NaN quality does not
  raw.vtg_course = grid(1, 3, {0, 45, nan});
  raw.vtg_speed = grid(1, 3, {0, 1, 2});
  GPSData::External ext;
  ext.gga_utc = arr({123456.5, nan});
  const GPSData g = populated(raw, "Mindt", "Mindt", "Mindt", ext);

  for (Index c : {0, 1}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(std::isnan(g.raw_gga_lat_deg(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_lon_deg(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_altitude_m(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_differential(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_hdop(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_num_sats(0, c)));
    EXPECT_TRUE(std::isnan(g.raw_gga_serial_time(0, c)));
  }
  EXPECT_EQ(20.0, g.raw_gga_lat_deg(0, 2));
  EXPECT_TRUE(std::isnan(g.raw_gga_differential(0, 2)));
  EXPECT_EQ(123456.5, g.raw_gga_utc(0, 0));  // the UTC texts stay
  EXPECT_DOUBLE_EQ(12 * 3600 + 34 * 60 + 58, g.raw_gga_serial_time(0, 2));
  EXPECT_DOUBLE_EQ(12 * 3600 + 34 * 60 + 56.5, g.ext_gga_serial_time(0));
  EXPECT_TRUE(std::isnan(g.ext_gga_serial_time(1)));
  // Absent delta times are NaN of the latitude's shape.
  EXPECT_EQ(4, g.raw_gga_delta_time.cols());
  EXPECT_TRUE(g.raw_gga_delta_time.isNaN().all());
  EXPECT_EQ(4, g.raw_vtg_delta_time.cols());

  EXPECT_TRUE(std::isnan(g.raw_vtg_course_deg(0, 0)));
  EXPECT_TRUE(std::isnan(g.raw_vtg_speed_mps(0, 0)));
  EXPECT_EQ(1.0, g.raw_vtg_speed_mps(0, 1));
  EXPECT_TRUE(std::isnan(g.raw_vtg_speed_mps(0, 2)));  // no course, no speed
}

TEST(GPSData, NothingPresentLeavesDerivedValuesEmpty) {
  // No GGA at all, zero records, all-NaN records, only (0, 0) positions.
  const std::vector<GPSData::Raw> cases = {
      GPSData::Raw{}, gga_raw(ArrayXXd(3, 0), ArrayXXd(3, 0), ArrayXXd()),
      gga_raw(filled(3, 2, nan), filled(3, 2, nan), filled(3, 2, nan)),
      gga_raw(filled(3, 2, 0.0), filled(3, 2, 0.0), ArrayXXd()),  // PD0 slots never written
  };
  for (const auto& raw : cases) {
    const GPSData g = populated(raw);
    EXPECT_EQ(0, g.gga_velocity_ens_mps.size());
    EXPECT_EQ(0, g.gga_lat_ens_deg.size());
    EXPECT_EQ(0, g.vtg_velocity_ens_mps.size());
  }
  // VTG without GGA: a VTG velocity, no GGA one.
  const GPSData g = populated(vtg_raw(grid(2, 1, {90, 0}), grid(2, 1, {2, 1}), grid(2, 1, {0, 0})));
  EXPECT_EQ(0, g.gga_velocity_ens_mps.size());
  ASSERT_EQ(2, g.vtg_velocity_ens_mps.cols());
  EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);
  EXPECT_NEAR(1.0, g.vtg_velocity_ens_mps(1, 1), 1e-12);
  // Processing an empty record directly does not fail either.
  GPSData empty;
  empty.process_gga("Average", "End");
  empty.process_vtg("Average");
  EXPECT_EQ(0, empty.gga_velocity_ens_mps.cols());
}

// ---------------------------------------------------------------------------------------------
// UTM and GGA velocity.

TEST(GPSData, ComputeUtmProjectsEachPointInItsOwnZone) {
  // On a central meridian the easting is 500 km; the northing is 0.9996 times the meridian arc
  // (4984944.38 m to 45 degrees), plus 10000 km south of the equator.
  const auto [north, east] =
      GPSData::compute_utm(arr({0, 0, 45, -45, nan, 50}), arr({3, 9, 3, 3, 3, nan}));
  EXPECT_NEAR(500000.0, east(0), 1e-6);
  EXPECT_NEAR(0.0, north(0), 1e-6);
  EXPECT_NEAR(500000.0, east(1), 1e-6);  // zone 32, not zone 31's 736 km
  EXPECT_NEAR(500000.0, east(2), 1e-6);
  EXPECT_NEAR(0.9996 * 4984944.38, north(2), 0.05);
  EXPECT_NEAR(10000000.0 - 0.9996 * 4984944.38, north(3), 0.05);
  for (Index i : {4, 5})
    EXPECT_TRUE(std::isnan(east(i)) && std::isnan(north(i)));
}

TEST(GPSData, GgaVelocityAtTheEquator) {
  const std::vector<Index> all = {0, 1};
  // 0.00001 degree of latitude in 1 s: rn = 110573.02 m per degree.
  auto [u, v] = GPSData::gga2_vel_trdi(arr({0, 0.00001}), arr({0, 0}), arr({10, 11}), all);
  EXPECT_TRUE(std::isnan(u(0)) && std::isnan(v(0)));
  EXPECT_NEAR(0.0, u(1), 1e-12);
  EXPECT_NEAR(1.1057, v(1), 5e-5);
  EXPECT_NEAR(110573.02 * 0.00001, v(1), 1e-6);
  // 0.00001 degree of longitude: 1.1132 m/s east.
  std::tie(u, v) = GPSData::gga2_vel_trdi(arr({0, 0}), arr({0, 0.00001}), arr({10, 11}), all);
  EXPECT_NEAR(1.1132, u(1), 5e-5);
  EXPECT_NEAR(0.0, v(1), 1e-12);
  // Equal times: no velocity. Listed ensembles skip the unlisted one between them.
  std::tie(u, v) =
      GPSData::gga2_vel_trdi(arr({0, 5, 0.00002}), arr({0, 5, 0}), arr({10, 10, 12}), {0, 2});
  EXPECT_TRUE(std::isnan(u(1)));
  EXPECT_NEAR(1.1057, v(2), 5e-5);
  std::tie(u, v) = GPSData::gga2_vel_trdi(arr({0, 0.00001}), arr({0, 0}), arr({10, 10}), all);
  EXPECT_TRUE(std::isnan(u(1)) && std::isnan(v(1)));
}

TEST(GPSData, ProcessGgaMovesNorthWithEqualTimesNaN) {
  // One record per ensemble, 1 s apart, 0.00001 degree north each; the 4th repeats the time.
  const ArrayXXd lat = grid(4, 1, {45, 45.00001, 45.00002, 45.00003});
  const GPSData g = populated(gga_raw(
      lat, filled(4, 1, 7.0), grid(4, 1, {120000, 120001, 120002, 120002}), filled(4, 1, 0.1)));
  ASSERT_EQ(2, g.gga_velocity_ens_mps.rows());
  ASSERT_EQ(4, g.gga_velocity_ens_mps.cols());
  EXPECT_TRUE(g.gga_velocity_ens_mps.col(0).isNaN().all());
  EXPECT_NEAR(0.0, g.gga_velocity_ens_mps(0, 1), 1e-9);
  EXPECT_NEAR(1.1132, g.gga_velocity_ens_mps(1, 2), 0.003);  // rn at 45 degrees: 111132 m
  EXPECT_TRUE(g.gga_velocity_ens_mps.col(3).isNaN().all());
  EXPECT_NEAR(g.utm_ens_m.second(1) - g.utm_ens_m.second(0), g.gga_velocity_ens_mps(1, 1), 0.01);
  EXPECT_GT(g.utm_ens_m.first(0), 100000.0);  // (eastings, northings)
  EXPECT_DOUBLE_EQ(43201.0, g.gga_serial_time_ens(1));
}

// ---------------------------------------------------------------------------------------------
// Selection of records: position and velocity methods.

TEST(GPSData, MindtTakesTheFirstQualifiedRecordNearestThePing) {
  // Ensemble 0: |dt| 0.5, 0.2, 0.2, and a 0.05 record without satellites; the first 0.2 wins.
  // Ensemble 1: every record without satellites. Ensemble 2: no delta times.
  GPSData::Raw raw = gga_raw(grid(3, 4,
                                  {40.1, 40.2, 40.3, 40.4,  //
                                   41.1, 41.2, 41.3, 41.4,  //
                                   42.1, 42.2, 42.3, 42.4}),
                             filled(3, 4, -100.0), filled(3, 4, 120000.0),
                             grid(3, 4,
                                  {0.5, -0.2, 0.2, 0.05,  //
                                   0.1, 0.2, 0.3, 0.4,    //
                                   nan, nan, nan, nan}));
  raw.gga_num_sats = grid(3, 4,
                          {5, 6, 7, 0,    //
                           0, nan, 0, 0,  //
                           9, 9, 9, 9});
  raw.gga_hdop = grid(3, 4,
                      {1.1, 1.2, 1.3, 1.4,  //
                       2.1, 2.2, 2.3, 2.4,  //
                       3.1, 3.2, 3.3, 3.4});
  const GPSData g = populated(raw);
  EXPECT_EQ(40.2, g.gga_lat_ens_deg(0));
  EXPECT_EQ(1.2, g.hdop_ens(0));
  EXPECT_EQ(6.0, g.num_sats_ens(0));
  EXPECT_EQ(2.0, g.diff_qual_ens(0));
  EXPECT_EQ(100.0, g.altitude_ens_m(0));
  for (Index e : {1, 2}) {
    SCOPED_TRACE(e);
    EXPECT_TRUE(std::isnan(g.gga_lat_ens_deg(e)));
    EXPECT_TRUE(std::isnan(g.utm_ens_m.first(e)));
    EXPECT_TRUE(g.gga_velocity_ens_mps.col(e).isNaN().all());
    EXPECT_TRUE(std::isnan(g.hdop_ens(e)));
    EXPECT_TRUE(std::isnan(g.num_sats_ens(e)));
    EXPECT_TRUE(std::isnan(g.diff_qual_ens(e)));
    EXPECT_TRUE(std::isnan(g.altitude_ens_m(e)));
    EXPECT_TRUE(std::isnan(g.gga_serial_time_ens(e)));
  }
}

TEST(GPSData, PositionAndVelocityMethods) {
  // Ensemble 0: records 10 (no satellites), 11, 12, NaN. Ensemble 1: only a latitude in record 1.
  GPSData::Raw raw = gga_raw(grid(2, 4,
                                  {10, 11, 12, nan,  //
                                   nan, 21, nan, nan}),
                             grid(2, 4,
                                  {-1, -1, -1, nan,  //
                                   nan, -2, nan, nan}),
                             grid(2, 4,
                                  {120000, 120001, 120002, nan,  //
                                   nan, 120011, nan, nan}));
  raw.gga_num_sats = grid(2, 4,
                          {0, 7, 8, 9,  //
                           9, 9, 9, 9});
  raw.gga_diff = grid(2, 4,
                      {1, 2, 2, 2,  //
                       2, 4, 2, 2});
  raw.gga_alt = grid(2, 4,
                     {90, 100, 101, 300,  //
                      0, 200, 0, 0});
  GPSData::External ext;
  ext.gga_lat = arr({50, 51});
  ext.gga_lon = arr({8, 9});
  ext.gga_num_sats = arr({12, 13});
  ext.gga_utc = arr({120000, 120005});

  GPSData g = populated(raw, "End", "Average", "Mindt", ext);
  EXPECT_EQ(12.0, g.gga_lat_ens_deg(0));
  EXPECT_EQ(21.0, g.gga_lat_ens_deg(1));
  EXPECT_EQ(-2.0, g.gga_lon_ens_deg(1));
  // Average: qualified records 11 and 12; satellites (7 + 8) / 2 rounded down; altitude and
  // quality over every record left by cleaning (90, 100, 101 and 1, 2, 2: 5/3 down to 1).
  EXPECT_DOUBLE_EQ(7.0, g.num_sats_ens(0));
  EXPECT_DOUBLE_EQ((90.0 + 100.0 + 101.0) / 3.0, g.altitude_ens_m(0));
  EXPECT_DOUBLE_EQ(1.0, g.diff_qual_ens(0));
  EXPECT_DOUBLE_EQ(43201.5, g.gga_serial_time_ens(0));

  g.process_gga("First", "First");
  EXPECT_TRUE(std::isnan(g.gga_lat_ens_deg(0)));  // record 0 has no satellites
  EXPECT_TRUE(std::isnan(g.gga_lat_ens_deg(1)));
  EXPECT_TRUE(std::isnan(g.num_sats_ens(0)));
  EXPECT_TRUE(g.gga_velocity_ens_mps.isNaN().all());

  g.process_gga("First", "End");
  EXPECT_EQ(8.0, g.num_sats_ens(0));
  EXPECT_EQ(4.0, g.diff_qual_ens(1));

  g.process_gga("External", "External");
  EXPECT_EQ(51.0, g.gga_lat_ens_deg(1));
  EXPECT_EQ(13.0, g.num_sats_ens(1));
  ASSERT_EQ(2, g.hdop_ens.size());  // no acquisition HDOP: NaN per ensemble
  EXPECT_TRUE(std::isnan(g.hdop_ens(0)));
  EXPECT_TRUE(std::isfinite(g.gga_velocity_ens_mps(1, 1)));
  EXPECT_TRUE(std::isnan(g.gga_velocity_ens_mps(1, 0)));
  EXPECT_EQ("End", g.gga_position_method);  // explicit methods are not stored
}

// ---------------------------------------------------------------------------------------------
// VTG.

TEST(GPSData, VtgMethodsAndTheirZeroRules) {
  // Ensemble 0: course 90 at 2 m/s. Ensemble 1: speed 0 at course 45. Ensemble 2: speed 0 at
  // course 0 (cleaned away). One record each, delta time 0.
  const GPSData::Raw raw =
      vtg_raw(grid(3, 1, {90, 45, 0}), grid(3, 1, {2, 0, 0}), filled(3, 1, 0.0));
  GPSData g = populated(raw);
  EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);
  EXPECT_NEAR(0.0, g.vtg_velocity_ens_mps(1, 0), 1e-12);
  EXPECT_EQ(0.0, g.vtg_velocity_ens_mps(0, 1));  // Mindt keeps (0, 0)
  EXPECT_EQ(0.0, g.vtg_velocity_ens_mps(1, 1));
  EXPECT_TRUE(g.vtg_velocity_ens_mps.col(2).isNaN().all());
  for (const char* method : {"Average", "End", "First"}) {
    SCOPED_TRACE(method);
    g.process_vtg(method);
    EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);
    EXPECT_TRUE(g.vtg_velocity_ens_mps.col(1).isNaN().all());
    EXPECT_TRUE(g.vtg_velocity_ens_mps.col(2).isNaN().all());
  }
  // External takes the acquisition program's values without a zero test.
  GPSData::External ext;
  ext.vtg_course = arr({180, 45});
  ext.vtg_speed = arr({1, 0});
  g = populated(raw, "Mindt", "Mindt", "External", ext);
  EXPECT_NEAR(-1.0, g.vtg_velocity_ens_mps(1, 0), 1e-12);
  EXPECT_EQ(0.0, g.vtg_velocity_ens_mps(0, 1));
  EXPECT_TRUE(g.vtg_velocity_ens_mps.col(2).isNaN().all());  // beyond the external values
}

TEST(GPSData, VtgRecordSelectionAndModeN) {
  // Ensemble 0: east 1 (dt 0.3), north 2 (dt -0.1, mode "N"), east 3 (dt 0.2), none.
  // Ensemble 1: a (0, 0)-velocity record at course 45 and a north 2 record; mode grid too short.
  const ArrayXXd course = grid(2, 4,
                               {90, 0, 90, nan,  //
                                45, 0, nan, nan});
  const ArrayXXd speed = grid(2, 4,
                              {1, 2, 3, nan,  //
                               0, 2, nan, nan});
  const ArrayXXd dt = grid(2, 4,
                           {0.3, -0.1, 0.2, nan,  //
                            0.0, 0.5, nan, nan});
  const TextGrid mode = {{"A", "N", "A", ""}, {"A"}};
  GPSData g = populated(vtg_raw(course, speed, dt, mode));
  EXPECT_NEAR(3.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);  // Mindt skips the "N" record
  EXPECT_EQ(0.0, g.vtg_velocity_ens_mps(0, 1));
  EXPECT_EQ(0.0, g.vtg_velocity_ens_mps(1, 1));
  g.process_vtg("Average");
  EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);  // (1 + 3) / 2
  EXPECT_NEAR(0.0, g.vtg_velocity_ens_mps(1, 0), 1e-12);
  EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(1, 1), 1e-12);  // the (0, 0) record is missing
  g.process_vtg("End");
  EXPECT_NEAR(3.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);
  EXPECT_NEAR(2.0, g.vtg_velocity_ens_mps(1, 1), 1e-12);
  g.process_vtg("First");
  EXPECT_NEAR(1.0, g.vtg_velocity_ens_mps(0, 0), 1e-12);
  EXPECT_TRUE(g.vtg_velocity_ens_mps.col(1).isNaN().all());
}

// ---------------------------------------------------------------------------------------------
// Real data: the GPS records WinRiver II stored in a Tanana River PD0 file.

TEST(GPSData, TananaPd0Records) {
  DULO_SHARED_FILE(path, "trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0");
  const Pd0TRDI pd0(path.string());
  ASSERT_TRUE(pd0.Gps2.has_value());
  const GPSData::Raw raw = gps_raw_from_pd0(pd0);
  const Index n = pd0.n_ensembles();
  ASSERT_EQ(n, raw.gga_lat.rows());
  EXPECT_EQ(n, static_cast<Index>(raw.vtg_mode_indicator.size()));
  GPSData g;
  g.populate_data(raw, {}, "Mindt", "Mindt", "Mindt");

  // Nenana, Alaska: north and west.
  EXPECT_NEAR(64.5, nanmedian(g.gga_lat_ens_deg), 0.5);
  EXPECT_NEAR(-149.1, nanmedian(g.gga_lon_ens_deg), 0.5);
  ASSERT_EQ(n, g.gga_velocity_ens_mps.cols());
  ASSERT_EQ(n, g.vtg_velocity_ens_mps.cols());
  EXPECT_GT(nancount(g.gga_lat_ens_deg), n * 9 / 10);
  EXPECT_GT(nancount(g.gga_velocity_ens_mps.row(0)), n * 9 / 10);
  EXPECT_GT(nancount(g.vtg_velocity_ens_mps.row(0)), n * 9 / 10);

  const ArrayXd gga_speed = g.gga_velocity_ens_mps.colwise().norm().transpose();
  const ArrayXd vtg_speed = g.vtg_velocity_ens_mps.colwise().norm().transpose();
  EXPECT_LT(nanmax(vtg_speed), 5.0);
  const double median_speed = nanmedian(vtg_speed);
  EXPECT_GT(median_speed, 0.1);  // the boat moves
  EXPECT_LT(median_speed, 3.0);
  const ArrayXd diff =
      (g.gga_velocity_ens_mps - g.vtg_velocity_ens_mps).colwise().norm().transpose();
  EXPECT_LT(nanmedian(diff), 0.15 * median_speed);
  EXPECT_NEAR(median_speed, nanmedian(gga_speed), 0.1 * median_speed);
  // The quality values of the records used are those of a differential fix with satellites.
  EXPECT_GE(nanmin(g.diff_qual_ens), 1.0);
  EXPECT_GT(nanmin(g.num_sats_ens), 0.0);
}

}  // namespace
}  // namespace dulo
