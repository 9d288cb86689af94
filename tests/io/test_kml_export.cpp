// The KML ship-track export: the document read back with an XML parser.

#include "dulo/io/KmlExport.h"

#include "dulo/io/FileError.h"
#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;

// Stands for a coordinate the receiver did not give.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Position = std::pair<double, double>;  // longitude, latitude

// Builds a checked transect whose GPS data hold the given GGA longitudes and latitudes in order;
// an empty list still creates GPS data, but with no GGA values.
TransectData transect(const std::string& file_name, const std::vector<Position>& positions) {
  TransectData t;
  t.file_name = file_name;
  t.checked = true;
  GPSData& g = t.gps.emplace();
  g.gga_lon_ens_deg.resize(static_cast<Index>(positions.size()));
  g.gga_lat_ens_deg.resize(static_cast<Index>(positions.size()));
  for (std::size_t i = 0; i < positions.size(); ++i) {
    g.gga_lon_ens_deg(static_cast<Index>(i)) = positions[i].first;
    g.gga_lat_ens_deg(static_cast<Index>(i)) = positions[i].second;
  }
  return t;
}

// Holds one parsed placemark: the raw coordinates text and the pairs read from it.
struct Placemark {
  std::string name;
  bool has_line_string = false;
  std::string coordinates;
  std::vector<Position> positions;
};

// The placemarks of a KML text, checked to be the document the export writes.
std::vector<Placemark> placemarks(const std::string& kml) {
  // Each check is an EXPECT, not an ASSERT, so one faulty document reports all its faults and
  // still returns whatever placemarks it holds.
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_string(kml.c_str());
  EXPECT_TRUE(parsed) << parsed.description() << "\n" << kml;
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ("kml", root.name());
  EXPECT_STREQ("http://www.opengis.net/kml/2.2", root.attribute("xmlns").value());
  EXPECT_EQ(1, std::distance(root.children().begin(), root.children().end()));
  const pugi::xml_node document = root.child("Document");
  EXPECT_TRUE(document);
  // The document must start with open set to 1, followed only by placemarks.
  EXPECT_STREQ("1", document.child_value("open"));
  EXPECT_STREQ("open", document.first_child().name());
  std::vector<Placemark> result;
  for (const pugi::xml_node p : document.children()) {
    if (std::string(p.name()) == "open")
      continue;
    EXPECT_STREQ("Placemark", p.name());
    Placemark mark;
    mark.name = p.child_value("name");
    const pugi::xml_node line = p.child("LineString");
    mark.has_line_string = static_cast<bool>(line);
    // Nothing but the name and one line string; the line string holds only coordinates.
    EXPECT_EQ(2, std::distance(p.children().begin(), p.children().end()));
    // A placemark without a LineString gives an empty child range, so this check fails too.
    EXPECT_EQ(1, std::distance(line.children().begin(), line.children().end()));
    mark.coordinates = line.child_value("coordinates");
    // The classic locale makes the splitting of pairs independent of the global locale.
    std::istringstream in(mark.coordinates);
    in.imbue(std::locale::classic());
    std::string pair;
    while (in >> pair) {
      const std::size_t comma = pair.find(',');
      EXPECT_NE(std::string::npos, comma) << pair;
      // A second comma would mean an altitude, which the export must not write.
      EXPECT_EQ(std::string::npos, pair.find(',', comma + 1)) << "no altitude: " << pair;
      // At least eight decimals each.
      const std::string lon = pair.substr(0, comma), lat = pair.substr(comma + 1);
      for (const std::string& v : {lon, lat}) {
        EXPECT_NE(std::string::npos, v.find('.')) << v;
        // Counts the digits after the point: "-149.10000000" has eight.
        EXPECT_GE(v.size() - v.find('.') - 1, 8u) << v;
      }
      // strtod follows the C locale's LC_NUMERIC; the locale test restores it before calling this
      // function.
      mark.positions.emplace_back(std::strtod(lon.c_str(), nullptr),
                                  std::strtod(lat.c_str(), nullptr));
    }
    result.push_back(std::move(mark));
  }
  return result;
}

TEST(KmlExport, OnePlacemarkPerTransectInTheOrderGiven) {
  Measurement m;
  m.transects.push_back(transect("river_000.PD0", {{-149.1, 64.5}, {-149.2, 64.6}}));
  m.transects.push_back(transect("river_001.PD0", {{12.5, 52.25}}));
  m.transects.push_back(transect("river_002.PD0", {{7.0, 46.0}}));
  // The index list picks the transects and their order: {2, 0} gives river_002 first, and each
  // name is the file name without its extension.
  const std::vector<Placemark> marks = placemarks(kml_ship_tracks(m, {2, 0}));
  ASSERT_EQ(2u, marks.size());
  EXPECT_EQ("river_002", marks[0].name);
  EXPECT_EQ("river_000", marks[1].name);
  EXPECT_EQ((std::vector<Position>{{7.0, 46.0}}), marks[0].positions);
  // Longitude first, in ensemble order.
  EXPECT_EQ((std::vector<Position>{{-149.1, 64.5}, {-149.2, 64.6}}), marks[1].positions);
  EXPECT_EQ("-149.10000000,64.50000000 -149.20000000,64.60000000", marks[1].coordinates);

  // No transect: a document with nothing in it.
  EXPECT_TRUE(placemarks(kml_ship_tracks(m, {})).empty());
  // Index 3 is past the three transects.
  EXPECT_THROW(kml_ship_tracks(m, {3}), std::out_of_range);
}

// The fixed seed keeps the positions the same on every run; exact equality after reading back
// requires enough decimals for a round trip, with eight as the minimum.
TEST(KmlExport, CoordinatesGiveBackTheGgaValuesInTheCLocale) {
  // Positions as a GPS receiver gives them, with more digits than eight decimals hold.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> lon(-180.0, 180.0), lat(-90.0, 90.0);
  std::vector<Position> positions;
  for (int i = 0; i < 200; ++i)
    positions.emplace_back(lon(rng), lat(rng));
  // 1e-12 needs more than eight decimals, and written in exponent form it would have no point,
  // which the parser rejects.
  positions.emplace_back(-0.000000001234, 1e-12);
  positions.emplace_back(179.99999999999997, -89.99999999999999);
  Measurement m;
  m.transects.push_back(transect("a.PD0", positions));
  // A locale with a decimal comma must not change the file.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  // The locale may not be installed; the export is then tried in the current locale only, and this
  // is logged.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const std::string kml = kml_ship_tracks(m, {0});
  // Restored before parsing, so strtod in placemarks reads points, not commas.
  std::setlocale(LC_NUMERIC, saved.c_str());
  const std::vector<Placemark> marks = placemarks(kml);
  ASSERT_EQ(1u, marks.size());
  EXPECT_EQ(positions, marks[0].positions);  // bit for bit
  if (!german)
    GTEST_LOG_(INFO) << "no de_DE locale: the decimal-comma case was not tried";
}

TEST(KmlExport, NamesAreEscapedAndForbiddenCharactersDropped) {
  Measurement m;
  m.transects.push_back(transect("A&B <1> \"x\" 'y'.PD0", {{1.0, 2.0}}));
  // Control characters are not allowed in XML 1.0 and must be dropped; the tab is allowed and
  // kept.
  m.transects.push_back(transect(std::string("bell\x07") + "tab\t\x01" + "end.mat", {{1.0, 2.0}}));
  m.transects.push_back(transect("Müller_Ø.PD0", {{1.0, 2.0}}));
  // Bytes that are not valid UTF-8 must be dropped and the rest of the name kept.
  m.transects.push_back(transect(std::string("bad\xff\xc3utf8.PD0"), {{1.0, 2.0}}));
  m.transects.push_back(transect(".PD0", {{1.0, 2.0}}));
  m.transects.push_back(transect("ab", {{1.0, 2.0}}));
  const std::string kml = kml_ship_tracks(m, {0, 1, 2, 3, 4, 5});
  // The raw text is checked here because the parser turns entities back into characters.
  EXPECT_NE(std::string::npos, kml.find("A&amp;B &lt;1&gt;")) << kml;
  const std::vector<Placemark> marks = placemarks(kml);
  ASSERT_EQ(6u, marks.size());
  EXPECT_EQ("A&B <1> \"x\" 'y'", marks[0].name);
  EXPECT_EQ("belltab\tend", marks[1].name);
  EXPECT_EQ("Müller_Ø", marks[2].name);
  EXPECT_EQ("badutf8", marks[3].name);
  EXPECT_EQ("", marks[4].name);
  EXPECT_EQ("", marks[5].name);
}

// A position with either coordinate missing is dropped; a transect with no usable position still
// gets a placemark with empty coordinates, and one without GPS data gets none.
TEST(KmlExport, MissingAndImpossiblePositionsAreLeftOutAndTransectsWithoutGpsSkipped) {
  Measurement m;
  m.transects.push_back(transect(
      "one.PD0", {{nan, 64.0}, {-149.0, 64.1}, {-149.1, nan}, {nan, nan}, {-149.2, 64.2}}));
  m.transects.push_back(transect("all_missing.PD0", {{nan, 64.0}, {-149.0, nan}, {nan, nan}}));
  m.transects.push_back(transect("no_gga.PD0", {}));  // GPS data, VTG only
  // What a damaged GPS record gives: numbers that are no place on the Earth.
  m.transects.push_back(transect("damaged.PD0", {{1.9e128, 1.5e166},
                                                 {-66.9, 44.9},
                                                 {-180.5, 44.9},
                                                 {-66.9, 90.25},
                                                 {std::numeric_limits<double>::infinity(), 1.0},
                                                 {180.0, -90.0}}));
  TransectData no_gps;
  no_gps.file_name = "no_gps.PD0";
  m.transects.push_back(no_gps);
  // True only when at least one position survives; GPS data without GGA values is not enough.
  EXPECT_TRUE(has_ship_track(m.transects[0]));
  EXPECT_FALSE(has_ship_track(m.transects[1]));
  EXPECT_FALSE(has_ship_track(m.transects[2]));
  EXPECT_TRUE(has_ship_track(m.transects[3]));
  EXPECT_FALSE(has_ship_track(m.transects[4]));

  // The skipped transect leaves no gap, so the others keep the given order starting at marks[0].
  const std::string kml = kml_ship_tracks(m, {4, 0, 1, 2, 3});
  const std::vector<Placemark> marks = placemarks(kml);
  ASSERT_EQ(4u, marks.size());
  EXPECT_EQ("damaged", marks[3].name);
  // Longitudes past ±180, latitudes past ±90 and infinities are dropped, while the exact limits
  // 180 and -90 are kept.
  EXPECT_EQ((std::vector<Position>{{-66.9, 44.9}, {180.0, -90.0}}), marks[3].positions);
  EXPECT_EQ("one", marks[0].name);
  EXPECT_EQ((std::vector<Position>{{-149.0, 64.1}, {-149.2, 64.2}}), marks[0].positions);
  for (std::size_t k : {1u, 2u}) {
    EXPECT_TRUE(marks[k].has_line_string);
    EXPECT_EQ("", marks[k].coordinates);
  }
  EXPECT_EQ("all_missing", marks[1].name);
  EXPECT_EQ("no_gga", marks[2].name);
  EXPECT_NE(std::string::npos, kml.find("<coordinates></coordinates>")) << kml;
  EXPECT_EQ(std::string::npos, kml.find("no_gps")) << kml;
  // None of the names contain "nan" or "inf", so any match would be a number written as text.
  EXPECT_EQ(std::string::npos, kml.find("nan")) << kml;
  EXPECT_EQ(std::string::npos, kml.find("inf")) << kml;
}

// tm_year counts from 1900 and tm_mon from 0, so month 5 is written as 06; every field is
// zero-padded.
TEST(KmlExport, FileNameFromTheLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;  // June
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ((fs::path("/data/river") / "20260607_090503_Dulo.kml").string(),
            kml_file_name("/data/river", t));
  // A trailing separator on the folder must give the same joining as std::filesystem, and an empty
  // folder gives the bare name.
  EXPECT_EQ((fs::path("/data/river/") / "20260607_090503_Dulo.kml").string(),
            kml_file_name("/data/river/", t));
  EXPECT_EQ("20260607_090503_Dulo.kml", kml_file_name("", t));
  t.tm_year = 1999 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ("19991231_235959_Dulo.kml", kml_file_name("", t));
}

// Each test gets a folder named by process id and test name, plus a measurement with one transect
// of one position.
class KmlExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("dulo_kml_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    m.transects.push_back(transect("t.PD0", {{-149.5, 64.5}}));
  }
  void TearDown() override {
    std::error_code ec;
    // Adds owner permissions without removing any, so a folder a test made read-only can still be
    // deleted.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path dir;
  Measurement m;
};

TEST_F(KmlExportFile, WritesAndReplacesTheFile) {
  const std::string file = (dir / "20260607_090503_Dulo.kml").string();
  write_kml_ship_tracks(file, m, {0});
  EXPECT_EQ(kml_ship_tracks(m, {0}), read(file));
  // A second export within the same second: the same name, replaced.
  m.transects.push_back(transect("u.PD0", {{-149.6, 64.6}}));
  write_kml_ship_tracks(file, m, {0, 1});
  EXPECT_EQ(2u, placemarks(read(file)).size());
  // A single entry shows the file was replaced and no temporary was left behind.
  EXPECT_EQ(1u, entries(dir));
}

TEST_F(KmlExportFile, AMissingFolderIsAFileErrorNamingTheFile) {
  const std::string file = (dir / "missing" / "x.kml").string();
  try {
    write_kml_ship_tracks(file, m, {0});
    FAIL() << "written into a missing folder";
  } catch (const FileError& e) {
    EXPECT_EQ(file, e.file());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(file)) << e.what();
  }
  // No entry at all: not even a temporary was created in the parent folder.
  EXPECT_EQ(0u, entries(dir));
}

TEST_F(KmlExportFile, AReadOnlyFolderIsAFileErrorAndLeavesNothing) {
  const fs::path folder = dir / "read_only";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // access is used instead of the user id, because what matters is whether writing into the folder
  // is actually refused.
  if (::access(folder.c_str(), W_OK) == 0)
    GTEST_SKIP() << "this user writes into read-only folders (root)";
  const std::string file = (folder / "x.kml").string();
  EXPECT_THROW(write_kml_ship_tracks(file, m, {0}), FileError);
  // Write permission is restored because TearDown opens only dir itself, and anything left inside
  // folder could not be deleted without it.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(0u, entries(folder));
}

// What even the administrator cannot replace: a folder of the file's name. The temporary file
// goes away with the failure.
TEST_F(KmlExportFile, ATargetThatCannotBeReplacedIsAFileErrorAndLeavesNothing) {
  // A non-empty folder with the target's name cannot be replaced by a rename.
  const fs::path target = dir / "x.kml";
  fs::create_directories(target / "inside");
  try {
    write_kml_ship_tracks(target.string(), m, {0});
    FAIL() << "a folder replaced";
  } catch (const FileError& e) {
    EXPECT_EQ(target.string(), e.file());
  }
  // Only the folder remains, so the temporary file was removed after the failure.
  EXPECT_EQ(1u, entries(dir));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

}  // namespace
}  // namespace dulo
