/*
 * Checks that MatSonTek, built from an in-memory MatFile or from a path, gives each record of an
 * exported measurement through record(), and converts exports whose lengths are in feet to SI
 * units. Each test builds an export with test::SonTekExport and may edit its variables before
 * wrapping them. It then reads values and their Units texts back through the two helpers below. A
 * missing record is reported only when record() asks for it, as a FileError that names the file
 * and the problem.
 */
#include "dulo/io/FileError.h"
#include "dulo/io/MatSonTek.h"

#include "SonTekExport.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dulo {
namespace {

// Returns only the first element of the field's numeric data; every check here compares that
// leading value.
double first(const MatSonTek& rs, const char* record, const char* field) {
  return rs.record(record).at(field).data().front();
}
// A field's unit lives in the record's nested Units record under the same field name, so the
// lookup goes record, then Units, then field.
std::string unit(const MatSonTek& rs, const char* record, const char* field) {
  return rs.record(record).at("Units").as_record().at(field).as_text();
}

// An export in English units has every field its Units name in feet, feet per second, degrees
// Fahrenheit, cubic feet per second or square feet converted, and the unit texts replaced.
TEST(MatSonTek, EnglishUnitsBecomeSI) {
  test::SonTekExport e;
  e.length_unit = "ft";
  e.sensor_depth = 1.0;
  e.left_q = 10.0;
  e.temperature = 50.0;
  e.temperature_unit = "degF";
  e.boat_vel = {-2.0, 1.0};
  MatFile f = e.build();
  // Area and its "ft2" unit are added by hand so that the square-feet conversion is covered too;
  // Summary is edited in place before MatSonTek wraps the file.
  f.vars.find_mutable("Summary")->as_record_mutable().set("Area", MatValue::scalar(100.0));
  f.vars.find_mutable("Summary")
      ->as_record_mutable()
      .find_mutable("Units")
      ->as_record_mutable()
      .set("Area", MatValue::text("ft2"));
  const MatSonTek rs(f);

  struct Case {
    const char* record;
    const char* field;
    double value;
    const char* unit;
  };
  // Each expected value is the recorded one times its factor: 1 ft gives 0.3048 m, 10 ft3/s gives
  // 10 × 0.028316846592 = 0.28316846592 m3/s, -2 ft/s gives -0.6096 m/s, 100 ft2 gives 9.290304
  // m2, and 50 degF gives (50 − 32) × 5/9 = 10 degC.
  const Case cases[] = {
      {"Setup", "sensorDepth", 0.3048, "m"},
      {"Setup", "Edges_0__EstimatedQ", 0.28316846592, "m3/s"},
      {"Summary", "Boat_Vel", -0.6096, "m/s"},
      {"Summary", "Area", 9.290304, "m2"},
      {"System", "Temperature", 10.0, "degC"},
      {"System", "Cell_Size", 0.03048, "m"},
      {"BottomTrack", "BT_Beam_Depth", 0.3048, "m"},
      {"WaterTrack", "Velocity", 0.4 * 0.3048, "m/s"},
      {"GPS", "Altitude", 26.9 * 0.3048, "m"},
  };
  for (const Case& c : cases) {
    // Labels each failure with record.field, so a failing row of the table can be told apart.
    SCOPED_TRACE(std::string(c.record) + "." + c.field);
    EXPECT_NEAR(first(rs, c.record, c.field), c.value, 1e-12);
    EXPECT_EQ(unit(rs, c.record, c.field), c.unit);
  }
  // A field without a unit and the receiver's raw sentences stay as recorded.
  EXPECT_EQ(first(rs, "Setup", "startEdge"), 0.0);
  // GPS.Altitude was converted to 26.9 × 0.3048, yet the raw GgaAltitude keeps 26.9.
  EXPECT_EQ(first(rs, "RawGPSData", "GgaAltitude"), 26.9);
}

TEST(MatSonTek, MetricExportsAreLeftAlone) {
  test::SonTekExport e;
  e.temperature_unit = "degF";  // only an export with depths in feet is converted
  e.temperature = 50.0;
  const MatSonTek rs(e.build());
  // Without length_unit set to ft, the temperature stays 50 in degF and sensorDepth stays 0.2.
  EXPECT_EQ(first(rs, "System", "Temperature"), 50.0);
  EXPECT_EQ(unit(rs, "System", "Temperature"), "degF");
  EXPECT_EQ(first(rs, "Setup", "sensorDepth"), 0.2);
}

TEST(MatSonTek, VtgModeCodesBecomeCharacters) {
  test::SonTekExport e;
  e.n = 2;
  e.gps_records = 3;
  MatFile f = e.build();
  f.vars.find_mutable("RawGPSData")
      ->as_record_mutable()
      .set("VtgMode", MatValue::array({2, 3}, {68, 78, std::nan(""), 65, 0, 300}));
  const MatSonTek rs(f);
  const MatValue& mode = rs.record("RawGPSData").at("VtgMode");
  ASSERT_EQ(mode.kind(), MatValue::Kind::Cell);
  EXPECT_EQ(mode.dims(), (std::vector<std::size_t>{2, 3}));
  const std::string expected[] = {"D", "N", std::string(1, '\0'), "A", std::string(1, '\0'),
                                  std::string(1, '\0')};
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(mode.as_cells()[i].as_text(), expected[i]) << i;
}

TEST(MatSonTek, AMissingRecordNamesTheFile) {
  test::SonTekExport e;
  MatFile f = e.build();
  f.file_name = "/data/transect.mat";
  test::remove_record(f, "Setup");
  // Construction succeeds without Setup; the missing record is reported only when record("Setup")
  // is called.
  const MatSonTek rs(f);
  try {
    rs.record("Setup");
    FAIL();
  } catch (const FileError& err) {
    EXPECT_EQ(err.file(), "/data/transect.mat");
    EXPECT_EQ(err.problem(), "Setup is missing");
  }
  // A path that cannot be read throws from the constructor itself.
  EXPECT_THROW(MatSonTek("/nonexistent/folder/x.mat"), FileError);
}

// The small exports Dulo wrote for the fuzzer's seeds read back as written.
TEST(MatSonTek, ReadsExportsWrittenByDulo) {
  const MatSonTek small(test::fixture("mat/sontek_small.mat").string());
  EXPECT_EQ(small.record("WaterTrack").at("Velocity").dims(), (std::vector<std::size_t>{4, 4, 8}));
  const MatSonTek feet(test::fixture("mat/nortek_feet.mat").string());
  EXPECT_EQ(unit(feet, "BottomTrack", "BT_Depth"), "m");
  // The feet fixture's sensorDepth reads back as 0.2 × 0.3048 = 0.06096 m, and BT_Depth's unit
  // text is rewritten to m.
  EXPECT_NEAR(first(feet, "Setup", "sensorDepth"), 0.2 * 0.3048, 1e-12);
  EXPECT_EQ(feet.record("System").at("InstrumentModel").as_text(), "Signature1000");
}

TEST(MatSonTek, ReadsRiverSurveyorLiveExports) {
  DULO_SHARED_FILE(file, "sontek/caputh/20250117164416.mat");
  const MatSonTek rs(file.string());
  EXPECT_EQ(rs.file_name(), file.string());
  // The last dimension of Velocity, 34, matches the row count of BT_Vel below.
  EXPECT_EQ(rs.record("WaterTrack").at("Velocity").dims(),
            (std::vector<std::size_t>{35, 4, 34}));
  EXPECT_EQ(rs.record("BottomTrack").at("BT_Vel").dims(), (std::vector<std::size_t>{34, 4}));
  EXPECT_EQ(unit(rs, "BottomTrack", "BT_Depth"), "m");
  // The serial number comes back as text, not as a number.
  EXPECT_EQ(rs.record("SystemHW").at("SerialNumber").as_text(), "4610");
  // Real VtgMode codes come back as single-character cells, as in the synthetic case above.
  EXPECT_EQ(rs.record("RawGPSData").at("VtgMode").as_cells().front().as_text(), "D");
  // Empty unit texts stored without characters read as empty.
  EXPECT_EQ(unit(rs, "Setup", "startEdge"), "");
}

}  // namespace
}  // namespace dulo
