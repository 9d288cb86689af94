/*
 * Checks how TransectData is assembled from SonTek-format MAT exports. Most tests build a
 * synthetic export with test::SonTekExport, change one setting, pass it through MatSonTek into
 * TransectData::sontek via assemble, and check the field that setting governs. problem_of turns a
 * failing load into the text of the FileError it throws. The later tests load recorded files
 * through load_sontek and compare QComp's discharge with the running totals in each file's Summary
 * record. TimeZone sets TZ for the date test and restores it when destroyed.
 */
#include "dulo/measurement/LoadSonTek.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MatSonTek.h"
#include "dulo/transect/TransectData.h"

#include "TestData.h"
#include "io/SonTekExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <array>
#include <functional>
#include <optional>
#include <tuple>
#include <string>

namespace dulo {
namespace {

// Both overloads load under the fixed name synthetic.mat, which problem_of and the file_name
// checks expect.
TransectData assemble(const test::SonTekExport& e) {
  TransectData t;
  t.sontek(MatSonTek(e.build()), "synthetic.mat");
  return t;
}

TransectData assemble(MatFile f) {
  TransectData t;
  t.sontek(MatSonTek(std::move(f)), "synthetic.mat");
  return t;
}

// The problem of the FileError a file gives, or "no error".
std::string problem_of(MatFile f) {
  // Exceptions other than FileError propagate and fail the test. The check inside confirms that
  // the error names the file given to sontek.
  try {
    assemble(std::move(f));
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), "synthetic.mat");
    return e.problem();
  }
  return "no error";
}

// The time zone for a test, restored afterwards.
class TimeZone {
 public:
  // Saves any TZ already set so the destructor can put it back. tzset makes the C library reread
  // TZ for local-time conversions.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ"))
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Unsets TZ when none was set before, so the environment ends as it began.
  ~TimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TransectSonTek, ErrorVelocityIsScaledByTheInstrumentsMatrix) {
  struct Case {
    double matrix_41;
    double error;
  };
  // 0.1 m/s doubled where the matrix gives half-scale error velocities, then divided by
  // sqrt(2) tan(25 degrees).
  for (const Case c : {Case{0.3, 0.30328}, Case{-0.3, 0.30328}, Case{0.6, 0.15164}}) {
    test::SonTekExport e;
    e.matrix_41 = c.matrix_41;
    const TransectData t = assemble(e);
    EXPECT_NEAR(t.w_vel.d_mps(0, 0), c.error, 1e-5) << c.matrix_41;
    EXPECT_NEAR(t.w_vel.d_mps(2, 5), c.error, 1e-5) << c.matrix_41;
  }
}

TEST(TransectSonTek, WaterVelocityIsReferredBackToTheInstrumentAndCellsPlacedAsExported) {
  test::SonTekExport e;  // water 0.4, 0.1 over the track; Boat_Vel -0.3, 0.05
  const TransectData t = assemble(e);
  EXPECT_NEAR(t.w_vel.raw_vel_mps(0, 1, 2), 0.1, 1e-12);
  EXPECT_NEAR(t.w_vel.raw_vel_mps(1, 1, 2), 0.15, 1e-12);
  EXPECT_NEAR(t.w_vel.raw_vel_mps(2, 1, 2), 0.01, 1e-12);
  EXPECT_EQ(t.w_vel.orig_coord_sys, "Earth");
  EXPECT_EQ(t.w_vel.rssi_units, "SNR");
  // Cell k (from 0) lies at Cell_Start + (k + 0.5) size, without the draft.
  const DepthData& bt = *t.depths.bt_depths;
  EXPECT_NEAR(bt.depth_cell_depth_m(0, 0), 0.35, 1e-12);
  EXPECT_NEAR(bt.depth_cell_depth_m(2, 3), 0.55, 1e-12);
  EXPECT_NEAR(bt.depth_cell_size_m(2, 3), 0.1, 1e-12);
  EXPECT_EQ(t.w_vel.water_mode, "HD");
  EXPECT_TRUE(t.checked);
  EXPECT_EQ(t.file_name, "synthetic.mat");
}

TEST(TransectSonTek, EdgeEnsemblesFollowTheStartBank) {
  struct Case {
    double start_edge;
    int step2, step3, step4;
    const char* start;
    int left, right;
  };
  // Step codes 2, 3 and 4 mark start-edge, in-transect and end-edge samples. With startEdge 1
  // (right bank), the start-edge samples count for the right edge: 10 right and 12 left. With 0
  // they count for the left. in_transect_idx lists the step-3 samples, so its first entry equals
  // the number of step-2 samples. The last case has no edge samples at all.
  const Case cases[] = {
      {1.0, 10, 80, 12, "Right", 12, 10},
      {0.0, 10, 80, 12, "Left", 10, 12},
      {0.0, 0, 5, 0, "Left", 0, 0},
  };
  for (const Case& c : cases) {
    test::SonTekExport e;
    e.start_edge = c.start_edge;
    e.n = c.step2 + c.step3 + c.step4;
    e.steps.assign(static_cast<std::size_t>(c.step2), 2.0);
    e.steps.insert(e.steps.end(), static_cast<std::size_t>(c.step3), 3.0);
    e.steps.insert(e.steps.end(), static_cast<std::size_t>(c.step4), 4.0);
    const TransectData t = assemble(e);
    EXPECT_EQ(t.start_edge, c.start);
    EXPECT_EQ(t.edges.left.number_ensembles, c.left);
    EXPECT_EQ(t.edges.right.number_ensembles, c.right);
    ASSERT_EQ(t.in_transect_idx.size(), static_cast<std::size_t>(c.step3));
    EXPECT_EQ(t.in_transect_idx.front(), c.step2);
    EXPECT_EQ(t.edges.rec_edge_method, "Variable");
    EXPECT_EQ(t.edges.vel_method, "VectorProf");
  }
}

TEST(TransectSonTek, EdgeAndExtrapolationCodes) {
  struct EdgeCase {
    double left, right;
    const char* left_type;
    const char* right_type;
  };
  // An unknown method leaves that edge's type unset, on either bank.
  for (const EdgeCase c : {EdgeCase{2, 1, "Triangular", "Rectangular"},
                           EdgeCase{0, 5, "User Q", ""}, EdgeCase{7, 2, "", "Triangular"}}) {
    test::SonTekExport e;
    e.left_method = c.left;
    e.right_method = c.right;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.edges.left.type, c.left_type);
    EXPECT_EQ(t.edges.right.type, c.right_type);
    EXPECT_EQ(t.edges.left.distance_m, 5.0);
    EXPECT_EQ(t.edges.right.distance_m, 7.0);
    EXPECT_EQ(t.edges.left.user_discharge_cms, 0.25);
    EXPECT_EQ(t.edges.right.user_discharge_cms, 0.5);
    EXPECT_FALSE(t.edges.left.cust_coef.has_value());
  }

  struct FitCase {
    double top, bottom, entire;
    const char* top_method;
    const char* bot_method;
  };
  // Top codes 0, 1 and 2 give Constant, Power and 3-Point. Bottom code 1 gives Power with
  // entire-profile flag 0 and No Slip with flag 2. The unrecognised top 9 and bottom 5 fall back
  // to Power. The exponent stays 0.2 whatever the fit.
  for (const FitCase c : {FitCase{0, 0, 0, "Constant", "Constant"},
                          FitCase{1, 1, 0, "Power", "Power"},
                          FitCase{2, 1, 2, "3-Point", "No Slip"},
                          FitCase{9, 5, 2, "Power", "Power"}}) {
    test::SonTekExport e;
    e.top_fit = c.top;
    e.bottom_fit = c.bottom;
    e.bottom_entire_profile = c.entire;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.extrap.top_method, c.top_method) << c.top;
    EXPECT_EQ(t.extrap.bot_method, c.bot_method) << c.bottom << " " << c.entire;
    EXPECT_EQ(t.extrap.exponent, 0.2);
  }
}

TEST(TransectSonTek, ExcludedDistanceIsTheScreeningDistanceBelowTheTransducer) {
  // Excluded distance is screening distance minus draft, floored at zero. 0.1 - 0.2 gives 0, and
  // 0.5 - 0.2 gives 0.3. Blanking distance takes the same value.
  for (const auto& [screening, draft, excluded] :
       {std::tuple{0.1, 0.2, 0.0}, std::tuple{0.5, 0.2, 0.3}}) {
    test::SonTekExport e;
    e.screening_distance = screening;
    e.sensor_depth = draft;
    const TransectData t = assemble(e);
    EXPECT_NEAR(t.w_vel.excluded_dist_m, excluded, 1e-12);
    EXPECT_NEAR(t.w_vel.blanking_distance_m, excluded, 1e-12);
  }
}

TEST(TransectSonTek, CompassLimitsAreDroppedTogetherWhenAnyReachesNinetyDegrees) {
  struct Case {
    std::array<double, 4> limits;
    bool kept;
  };
  // A magnitude of 90 or more in any of the four limits drops both the pitch and roll limits. -91
  // drops them, while 89.9 keeps them.
  for (const Case c : {Case{{15, -15, 20, -20}, true}, Case{{90, -90, 20, -20}, false},
                       Case{{10, -10, 20, -91}, false}, Case{{89.9, -10, 20, -20}, true}}) {
    test::SonTekExport e;
    e.compass_limits = c.limits;
    const TransectData t = assemble(e);
    const HeadingData& h = *t.sensors.heading_deg.internal;
    if (c.kept) {
      ASSERT_EQ(h.pitch_limit.size(), 2);
      EXPECT_EQ(h.pitch_limit(0), c.limits[0]);
      EXPECT_EQ(h.pitch_limit(1), c.limits[1]);
      EXPECT_EQ(h.roll_limit(1), c.limits[3]);
    } else {
      EXPECT_EQ(h.pitch_limit.size(), 0);
      EXPECT_EQ(h.roll_limit.size(), 0);
    }
    // The six magnetic-error values are kept whether or not the limits are.
    EXPECT_EQ(h.mag_error.size(), 6);
    EXPECT_EQ(t.sensors.pitch_deg.internal->data(0), 1.0);  // from the compass record
  }
  // Without a compass record: no limits, and no pitch or roll when the system has none.
  test::SonTekExport e;
  // reset takes the compass record out of the export.
  e.compass_limits.reset();
  const TransectData t = assemble(e);
  EXPECT_EQ(t.sensors.heading_deg.internal->pitch_limit.size(), 0);
  EXPECT_EQ(t.sensors.pitch_deg.internal->data.size(), 0);
}

TEST(TransectSonTek, MakerAndModelComeFromTheFile) {
  struct Case {
    std::optional<std::string> model;
    std::vector<double> frequencies;
    const char* maker;
    const char* expected_model;
  };
  const Case cases[] = {
      {std::nullopt, {3000, 1000, 500}, "SonTek", "M9"},
      {std::nullopt, {3000, 1000, 0}, "SonTek", "S5"},
      {std::nullopt, {3000}, "SonTek", "S5"},
      {std::string("Signature1000"), {1000, 500}, "Nortek", "Signature1000"},
  };
  // Without nortek_model, the model follows the frequencies. A non-zero third frequency gives the
  // first model name, and a zero or absent third gives the second. With nortek_model set, that
  // name becomes the model and the maker changes. Serial number and firmware text come from the
  // export either way.
  for (const Case& c : cases) {
    test::SonTekExport e;
    e.nortek_model = c.model;
    e.frequencies = c.frequencies;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.adcp.manufacturer, c.maker);
    EXPECT_EQ(t.adcp.model, c.expected_model);
    EXPECT_EQ(t.adcp.serial_num, "4610");
    EXPECT_EQ(t.adcp.firmware_text, "4.10");
    // The vertical beam's frequency is the second one, where there is one.
    const double vb = t.depths.vb_depths->depth_freq_kHz(0);
    if (c.frequencies.size() > 1) {
      EXPECT_EQ(vb, c.frequencies[1]);
    } else {
      EXPECT_TRUE(std::isnan(vb));
    }
  }
}

TEST(TransectSonTek, BeamAndInstrumentCoordinatesAreRefused) {
  struct Case {
    double code;
    const char* problem;
  };
  const Case cases[] = {
      {0, "Beam Coordinates are not supported for all RiverSuveyor firmware releases, use Earth "
          "coordinates."},
      {1, "Instrument Coordinates are not supported for all RiverSuveyor firmware releases, use "
          "Earth coordinates."},
      {3, "Coordinate system 3 is not supported, use Earth coordinates."},
  };
  // Coordinate codes 0, 1 and 3 are refused with a FileError whose text names the system. The
  // export's default code loads in every other test.
  for (const Case& c : cases) {
    test::SonTekExport e;
    e.coordinate_system = c.code;
    EXPECT_EQ(problem_of(e.build()), c.problem);
  }
}

TEST(TransectSonTek, NavigationReferenceFallsBackToBottomTrackWithoutThatGpsVelocity) {
  struct Case {
    double track_reference;
    bool gps;
    double quality;
    const char* selected;
  };
  // Track references 1, 2 and 3 select bottom track, GGA and VTG, and the unknown 5 falls back to
  // bottom track. Without GPS, or with quality 0, no GPS data is built, so a GPS reference also
  // falls back.
  const Case cases[] = {
      {1, true, 2, "bt_vel"},  {2, true, 2, "gga_vel"}, {3, true, 2, "vtg_vel"},
      {3, false, 2, "bt_vel"}, {2, true, 0, "bt_vel"},  {5, true, 2, "bt_vel"},
  };
  for (const Case& c : cases) {
    test::SonTekExport e;
    e.track_reference = c.track_reference;
    e.gps = c.gps;
    e.gps_quality = c.quality;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.boat_vel.selected, c.selected) << c.track_reference << " " << c.gps;
    // GPS data and the GGA velocity exist together, and only when the export has GPS with quality
    // above zero.
    EXPECT_EQ(t.gps.has_value(), c.gps && c.quality > 0);
    EXPECT_EQ(t.boat_vel.gga_vel.has_value(), t.gps.has_value());
  }
}

TEST(TransectSonTek, MissingGpsFieldsMeanNoGpsNotAnError) {
  {
    MatFile f = test::SonTekExport{}.build();
    // Without GPS_Quality the file loads as having no GPS instead of failing.
    test::remove_field(f, "GPS", "GPS_Quality");
    const TransectData t = assemble(std::move(f));
    EXPECT_FALSE(t.gps.has_value());
  }
  {
    test::SonTekExport e;
    // With vtg_mode off the raw mode indicators are empty, yet the VTG velocity is still built and
    // selected.
    e.vtg_mode = false;
    e.track_reference = 3;
    const TransectData t = assemble(e);
    ASSERT_TRUE(t.gps.has_value());
    EXPECT_TRUE(t.gps->raw_vtg_mode_indicator.empty());
    EXPECT_EQ(t.boat_vel.selected, "vtg_vel");
    // VTG course 90, speed 0.3: the boat moves east.
    EXPECT_NEAR(t.boat_vel.vtg_vel->u_mps(2), 0.3, 1e-9);
  }
  {
    // HDOP and satellites of each sample stand for every raw record of it.
    test::SonTekExport e;
    // With three raw GPS records per sample, each sample's HDOP and satellite count fill all three
    // of its columns.
    e.gps_records = 3;
    const TransectData t = assemble(e);
    ASSERT_EQ(t.gps->raw_gga_hdop.cols(), 3);
    EXPECT_EQ(t.gps->raw_gga_hdop(4, 2), 0.9);
    EXPECT_EQ(t.gps->raw_gga_num_sats(4, 2), 9.0);
  }
}

TEST(TransectSonTek, ExternalHeadingIsSelectedOnlyWhenThereIsOne) {
  struct Case {
    double source;
    bool varies;
    const char* selected;
  };
  // Source 2 selects the external heading only when the GPS heading varies; otherwise no external
  // source is built. Source 1 builds one but keeps the internal source selected. When built, the
  // external source carries the export's 1.5 alignment.
  for (const Case c : {Case{2, true, "external"}, Case{2, false, "internal"},
                       Case{1, true, "internal"}}) {
    test::SonTekExport e;
    e.heading_source = c.source;
    e.gps_heading_varies = c.varies;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.sensors.heading_deg.selected, c.selected);
    EXPECT_EQ(t.sensors.heading_deg.external.has_value(), c.varies);
    EXPECT_NE(t.sensors.heading_deg.selected_source(), nullptr);
    if (c.varies) {
      EXPECT_EQ(t.sensors.heading_deg.external->align_correction_deg, 1.5);
    }
  }
}

TEST(TransectSonTek, SensorsTemperatureAndSpeedOfSound) {
  struct Case {
    std::string length_unit;
    std::string temperature_unit;
    double temperature;
    double expected;
  };
  // In an export in feet the reader already made degrees Celsius of degrees Fahrenheit; a
  // metric export with degrees Fahrenheit is converted here; never twice.
  for (const Case& c : {Case{"m", "degC", 10.0, 10.0}, Case{"m", "degF", 50.0, 10.0},
                        Case{"ft", "degF", 50.0, 10.0}}) {
    test::SonTekExport e;
    e.length_unit = c.length_unit;
    e.temperature_unit = c.temperature_unit;
    e.temperature = c.temperature;
    e.salinity = 0.0;
    const TransectData t = assemble(e);
    EXPECT_NEAR(t.sensors.temperature_deg_c.internal->data(0), c.expected, 1e-12);
    EXPECT_EQ(t.sensors.speed_of_sound_mps.selected, "internal");
    EXPECT_NEAR(t.sensors.speed_of_sound_mps.internal->data(0),
                Sensors::speed_of_sound(c.expected, 0.0), 1e-9);
  }
  // The default export's salinity is a user value, and its magnetic variation of 3 is applied to
  // the internal heading.
  const TransectData t = assemble(test::SonTekExport{});
  EXPECT_EQ(t.sensors.salinity_ppt.selected, "user");
  EXPECT_EQ(t.sensors.heading_deg.internal->mag_var_deg, 3.0);
  EXPECT_NEAR(t.sensors.heading_deg.internal->data(0), 48.0, 1e-12);
}

TEST(TransectSonTek, DepthsSourceAndMissingValues) {
  // Among these references only 1.0 selects the bottom-track depths; 0 and 0.4 select the vertical
  // beam.
  for (const auto& [reference, selected] :
       {std::pair{0.0, "vb_depths"}, std::pair{0.4, "vb_depths"}, std::pair{1.0, "bt_depths"}}) {
    test::SonTekExport e;
    e.depth_reference = reference;
    EXPECT_EQ(assemble(e).depths.selected, selected);
  }
  // Only exact zeros are missing depths.
  test::SonTekExport e;
  MatFile f = e.build();
  MatValue& beams = *f.vars.find_mutable("BottomTrack")->as_record_mutable().find_mutable(
      "BT_Beam_Depth");
  std::vector<double> d = beams.data();
  d[0] = 0.0;   // sample 1, beam 1
  d[7] = 0.004;  // sample 2, beam 2
  beams.set_data(d);
  // After loading, the exact 0 becomes NaN in depth_orig_m, while 0.004 is kept as it is.
  // Composite depths are on by default.
  const TransectData t = assemble(std::move(f));
  EXPECT_TRUE(std::isnan(t.depths.bt_depths->depth_orig_m(0, 0)));
  EXPECT_EQ(t.depths.bt_depths->depth_orig_m(1, 1), 0.004);
  EXPECT_EQ(t.depths.composite, "On");
}

TEST(TransectSonTek, WaterModeFromCorrelations) {
  // A finite correlation gives HD and NaN everywhere gives IC. The block below shows that NaN in a
  // single value gives Variable.
  for (const auto& [corr, mode] : {std::pair{90.0, "HD"}, std::pair{std::nan(""), "IC"}}) {
    test::SonTekExport e;
    e.correlation = corr;
    EXPECT_EQ(assemble(e).w_vel.water_mode, mode);
  }
  MatFile f = test::SonTekExport{}.build();
  MatValue& c = *f.vars.find_mutable("WaterTrack")->as_record_mutable().find_mutable("Correlation");
  std::vector<double> d = c.data();
  d[5] = std::nan("");
  c.set_data(d);
  EXPECT_EQ(assemble(std::move(f)).w_vel.water_mode, "Variable");
}

TEST(TransectSonTek, TimesCountFromTheYear2000AndTheDateIsLocal) {
  test::SonTekExport e;
  // 2025-01-17 02:00:00 UTC.
  e.time0 = 1737079200.0 - 946684800.0;
  {
    const TimeZone utc("UTC");
    const TransectData t = assemble(e);
    // time0 counts from the year 2000, and start_serial_time comes back counting from 1970.
    EXPECT_EQ(t.date_time.start_serial_time, 1737079200.0);
    EXPECT_EQ(t.date_time.end_serial_time, 1737079205.0);
    EXPECT_EQ(t.date_time.transect_duration_sec, 5.0);
    // Six samples one second apart: the first duration is 0, each later one 1, and the transect
    // lasts 5 s.
    EXPECT_EQ(t.date_time.ens_duration_sec(0), 0.0);
    EXPECT_EQ(t.date_time.ens_duration_sec(3), 1.0);
    // The date is written month/day/year in local time, so it follows TZ.
    EXPECT_EQ(t.date_time.date, "01/17/2025");
  }
  {
    const TimeZone eastern("EST5");  // five hours behind: still the 16th
    EXPECT_EQ(assemble(e).date_time.date, "01/16/2025");
  }
}

TEST(TransectSonTek, SingleCellAndSingleSampleExportsLoseNoData) {
  // One sample, one cell, or both: the arrays keep their single-element dimensions and the last
  // value is still read. Bottom-track u of sample k is -0.3 - 0.001 k, for example -0.303 at k =
  // 3.
  for (const auto& [n, cells] : {std::pair{Index{1}, Index{3}}, std::pair{Index{4}, Index{1}},
                                 std::pair{Index{1}, Index{1}}}) {
    test::SonTekExport e;
    e.n = n;
    e.cells = cells;
    const TransectData t = assemble(e);
    EXPECT_EQ(t.w_vel.raw_vel_mps.rows(), cells);
    EXPECT_EQ(t.w_vel.raw_vel_mps.cols(), n);
    EXPECT_NEAR(t.w_vel.raw_vel_mps(1, cells - 1, n - 1), 0.15, 1e-12);
    EXPECT_EQ(t.depths.bt_depths->depth_orig_m.cols(), n);
    EXPECT_NEAR(t.boat_vel.bt_vel->u_mps(n - 1), -0.3 - 0.001 * double(n - 1), 1e-12);
  }
}

TEST(TransectSonTek, MissingFieldsAndWrongShapesNameTheFileAndTheField) {
  struct Missing {
    const char* record;
    const char* field;
    const char* problem;
  };
  const Missing missing[] = {
      {"Setup", "startEdge", "Setup.startEdge is missing"},
      {"System", "Step", "System.Step is missing"},
      {"WaterTrack", "Velocity", "WaterTrack.Velocity is missing"},
      {"BottomTrack", "BT_Vel", "BottomTrack.BT_Vel is missing"},
      {"Summary", "Boat_Vel", "Summary.Boat_Vel is missing"},
      {"Transformation_Matrices", "Matrix", "Transformation_Matrices.Matrix is missing"},
      {"Summary", "", "Summary is missing"},
  };
  // A missing field is named as record.field, and a missing record by its name alone.
  for (const Missing& m : missing) {
    MatFile f = test::SonTekExport{}.build();
    if (*m.field)
      test::remove_field(f, m.record, m.field);
    else
      test::remove_record(f, m.record);
    EXPECT_EQ(problem_of(std::move(f)), m.problem);
  }

  // Builds a default export with one field replaced by v, for the shape and type errors below.
  const auto replaced = [](const char* record, const char* field, MatValue v) {
    MatFile f = test::SonTekExport{}.build();
    f.vars.find_mutable(record)->as_record_mutable().set(field, std::move(v));
    f.assign_paths();
    return f;
  };
  // Velocities laid out as 4 x cells x samples instead of cells x 4 x samples.
  EXPECT_EQ(problem_of(replaced("WaterTrack", "Velocity",
                                MatValue::array({4, 3, 6}, std::vector<double>(72, 0.1)))),
            "WaterTrack.Velocity has 4 x 3 x 6 values where cells x 4 x samples (3 x 4 x 6) were "
            "expected");
  // A samples x 3 BT_Vel, a five-value Heading for six samples and a text startEdge each give a
  // message naming the field and the expected shape or type.
  EXPECT_EQ(problem_of(replaced("BottomTrack", "BT_Vel",
                                MatValue::matrix(ArrayXXd::Zero(6, 3)))),
            "BottomTrack.BT_Vel has 6 x 3 values where samples x 4 (6 x 4) were expected");
  EXPECT_EQ(problem_of(replaced("System", "Heading", MatValue::column(ArrayXd::Zero(5)))),
            "System.Heading has 5 values, 6 expected");
  EXPECT_EQ(problem_of(replaced("Setup", "startEdge", MatValue::text("left"))),
            "Setup.startEdge is a text, not a number");
}

TEST(LoadSonTek, StationOfTheLastFileAndTheMakerOfTheFirst) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "dulo-load-sontek-station";
  fs::create_directories(dir);
  test::SonTekExport first;
  first.nortek_model = std::string("Signature1000");
  first.track_reference = 2;  // GGA
  MatFile a = first.build();
  a.write((dir / "a.mat").string());
  test::SonTekExport second;
  second.track_reference = 3;  // VTG
  MatFile b = second.build();
  MatRecord site;
  site.set("Site_Name", MatValue::text("Havel bei Caputh"));
  site.set("Station_Number", MatValue::scalar(5830100));
  b.vars.set("SiteInfo", MatValue::record(site));
  b.write((dir / "b.mat").string());

  // The maker comes from the first file, and the station name and number from the last; the number
  // is rendered as text. Each transect keeps its own maker and its base file name.
  const SonTekMeasurement m = load_sontek({(dir / "a.mat").string(), (dir / "b.mat").string()});
  EXPECT_EQ(m.source, "Nortek");
  EXPECT_EQ(m.station_name, "Havel bei Caputh");
  EXPECT_EQ(m.station_number, "5830100");
  EXPECT_EQ(m.processing, "");
  EXPECT_EQ(m.transects[1].adcp.manufacturer, "SonTek");
  EXPECT_EQ(m.transects[0].file_name, "a.mat");
  // The first transect's reference serves every transect.
  EXPECT_EQ(m.nav_ref, "gga_vel");
  // The second file's own VTG reference is replaced by the first transect's GGA.
  EXPECT_EQ(m.transects[1].boat_vel.selected, "gga_vel");
  EXPECT_EQ(m.transects[1].w_vel.coord_sys, "Earth");
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// RiverSurveyor Live's own exports, processed as the files configured them. The Summary record
// holds RiverSurveyor Live's discharge as running totals: the last sample's value is the
// transect's.

struct AcquisitionQ {
  double top, middle, bottom, left, right, total;
};

// Summary values are running totals, so the last element of each is the whole transect's value.
AcquisitionQ acquisition_q(const std::string& file) {
  const MatSonTek rs(file);
  const MatRecord& s = rs.record("Summary");
  const auto last = [&](const char* name) {
    const ArrayXd v = s.at(name).as_vector();
    return v(v.size() - 1);
  };
  return {last("Top_Q"),  last("Middle_Q"), last("Bottom_Q"),
          last("Left_Q"), last("Right_Q"),  last("Total_Q")};
}

TEST(TransectSonTekRiverSurveyor, LakeLineMatchesTheAcquisitionProgramsDischarge) {
  DULO_SHARED_FILE(file, "sontek/caputh/20250117164416.mat");
  const SonTekMeasurement m = load_sontek({file.string()});
  ASSERT_EQ(m.transects.size(), 1u);
  EXPECT_EQ(m.source, "SonTek");
  EXPECT_EQ(m.nav_ref, "vtg_vel");
  const TransectData& t = m.transects.front();
  EXPECT_EQ(t.adcp.model, "M9");
  QComp q;
  q.populate_data(t);
  const AcquisitionQ rsl = acquisition_q(file.string());
  // Relative tolerance: a truth of 10 at 3 percent allows 9.7 to 10.3. Top, middle and bottom must
  // agree within 0.5 percent, and edges and total within 3.
  const auto within = [](double value, double truth, double percent) {
    return std::abs(value - truth) <= std::abs(truth) * percent / 100.0;
  };
  EXPECT_TRUE(within(q.top, rsl.top, 0.5)) << q.top << " vs " << rsl.top;
  EXPECT_TRUE(within(q.middle, rsl.middle, 0.5)) << q.middle << " vs " << rsl.middle;
  EXPECT_TRUE(within(q.bottom, rsl.bottom, 0.5)) << q.bottom << " vs " << rsl.bottom;
  EXPECT_TRUE(within(q.left, rsl.left, 3.0)) << q.left << " vs " << rsl.left;
  EXPECT_TRUE(within(q.right, rsl.right, 3.0)) << q.right << " vs " << rsl.right;
  EXPECT_TRUE(within(q.total, rsl.total, 3.0)) << q.total << " vs " << rsl.total;
}

// A very shallow section where most samples have no valid cell. Where a sample has cells, its
// top, middle and bottom match RiverSurveyor Live's; the samples without cells, which
// RiverSurveyor Live counts as nothing, are filled along the track from their neighbours.
TEST(TransectSonTekRiverSurveyor, ShallowSectionLoadsAndMatchesWhereCellsWereMeasured) {
  DULO_SHARED_FILE(file, "sontek/caputh/Abfluss_v.mat");
  const SonTekMeasurement m = load_sontek({file.string()});
  const TransectData& t = m.transects.front();
  EXPECT_EQ(t.start_edge, "Right");
  QComp q;
  q.populate_data(t);
  EXPECT_TRUE(std::isfinite(q.total));
  EXPECT_LT(q.total, 0.0);
  const AcquisitionQ rsl = acquisition_q(file.string());
  EXPECT_NEAR(q.top, rsl.top, std::abs(rsl.top) * 0.01);
  EXPECT_EQ(q.left, rsl.left);  // a zero-length edge

  // Sample by sample, where both measured cells.
  const MatSonTek rs(file.string());
  const MatRecord& s = rs.record("Summary");
  const ArrayXd mid = s.at("Middle_Q").as_vector();
  const ArrayXd top = s.at("Top_Q").as_vector();
  const ArrayXd bot = s.at("Bottom_Q").as_vector();
  const TransectData::RawValidity valid = TransectData::raw_valid_data(t);
  double dulo_sum = 0.0;
  double rsl_sum = 0.0;
  int samples = 0;
  // k counts in-transect samples, the index of QComp's per-sample arrays, while i is the sample in
  // the file, the index of the Summary totals. Sample 0 is skipped because its step needs an
  // earlier total. Invalid samples are skipped because their values were filled rather than
  // measured.
  for (std::size_t k = 0; k < t.in_transect_idx.size(); ++k) {
    const Index i = t.in_transect_idx[k];
    if (!valid.ensembles(static_cast<Index>(k)) || i == 0)
      continue;
    dulo_sum += q.middle_ens(static_cast<Index>(k)) + q.top_ens(static_cast<Index>(k)) +
                q.bottom_ens(static_cast<Index>(k));
    // Each sample's discharge is the step in the running totals from the sample before it.
    rsl_sum += (mid(i) - mid(i - 1)) + (top(i) - top(i - 1)) + (bot(i) - bot(i - 1));
    ++samples;
  }
  EXPECT_GT(samples, 50);
  EXPECT_NEAR(dulo_sum, rsl_sum, std::abs(rsl_sum) * 0.01);
}

TEST(TransectSonTekRiverSurveyor, StartEdgeSamplesOnlyGiveNoDischarge) {
  DULO_SHARED_FILE(file, "sontek/caputh/short.mat");
  const SonTekMeasurement m = load_sontek({file.string()});
  const TransectData& t = m.transects.front();
  // Every sample belongs to the start edge, so there is no in-transect part to integrate.
  EXPECT_TRUE(t.in_transect_idx.empty());
  EXPECT_EQ(t.edges.left.number_ensembles, 9);
  EXPECT_EQ(t.edges.right.number_ensembles, 0);
  QComp q;
  q.populate_data(t);
  EXPECT_EQ(q.middle, 0.0);
  EXPECT_EQ(q.top, 0.0);
  EXPECT_EQ(q.bottom, 0.0);
  // The total must still equal the file's exactly, though middle, top and bottom are zero.
  EXPECT_EQ(q.total, acquisition_q(file.string()).total);
}

TEST(TransectSonTekRiverSurveyor, SeveralFilesLoadInParallelAsTheyWouldOneByOne) {
  DULO_SHARED_FILE(a, "sontek/caputh/20250117164416.mat");
  DULO_SHARED_FILE(b, "sontek/caputh/Abfluss_v.mat");
  // The first file appears twice and the second once. Each transect's discharge and file name must
  // equal those from loading its file alone.
  const SonTekMeasurement both = load_sontek({a.string(), b.string(), a.string()});
  ASSERT_EQ(both.transects.size(), 3u);
  // The first transect's reference (VTG) serves all.
  EXPECT_EQ(both.nav_ref, "vtg_vel");
  for (std::size_t k = 0; k < 3; ++k) {
    // k == 1 is the only position that holds b.
    const SonTekMeasurement one = load_sontek({k == 1 ? b.string() : a.string()});
    QComp q_both, q_one;
    q_both.populate_data(both.transects[k]);
    q_one.populate_data(one.transects.front());
    EXPECT_EQ(q_both.total, q_one.total) << k;
    EXPECT_EQ(both.transects[k].file_name, one.transects.front().file_name);
  }
  // Neither file has a SiteInfo record, so the station name stays empty.
  EXPECT_EQ(both.station_name, "");
}

}  // namespace
}  // namespace dulo
