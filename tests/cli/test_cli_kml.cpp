// dulo-cli kml: the ship tracks of the checked transects of a virtual-river measurement with
// GPS against the generator's positions, the refusal of a measurement without GPS, and a real
// WinRiver II measurement.

#include "CliRun.h"
#include "Generator.h"

#include "TestData.h"

#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

using Position = std::pair<double, double>;  // longitude, latitude

struct Track {
  std::string name;
  std::vector<Position> positions;
};

// The placemarks of a KML file.
std::vector<Track> tracks(const fs::path& file) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(file.c_str());
  EXPECT_TRUE(parsed) << file << ": " << parsed.description();
  const pugi::xml_node document = doc.child("kml").child("Document");
  EXPECT_STREQ("http://www.opengis.net/kml/2.2", doc.child("kml").attribute("xmlns").value());
  EXPECT_STREQ("1", document.child_value("open"));
  std::vector<Track> result;
  for (const pugi::xml_node p : document.children("Placemark")) {
    Track t{p.child_value("name"), {}};
    std::istringstream in(p.child("LineString").child_value("coordinates"));
    std::string pair;
    while (in >> pair) {
      const std::size_t comma = pair.find(',');
      t.positions.emplace_back(std::strtod(pair.substr(0, comma).c_str(), nullptr),
                               std::strtod(pair.substr(comma + 1).c_str(), nullptr));
    }
    result.push_back(std::move(t));
  }
  return result;
}

// A virtual-river measurement written with the transects `unchecked` left unchecked in the MMT
// file.
struct River {
  fs::path folder;
  dulo::vr::GeneratedMeasurement measurement;

  River(const std::string& scenario, const std::string& tag, std::vector<std::size_t> unchecked)
      : folder(fs::temp_directory_path() /
               ("dulo_cli_kml_" + tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(folder);
    measurement =
        dulo::vr::generate(dulo::vr::scenario_from_json(nlohmann::json::parse(scenario)), 3);
    // The MMT file is written from the measurement's own list.
    for (std::size_t k : unchecked) {
      measurement.transects.at(k).mmt.checked = false;
      measurement.mmt.transects.at(k).checked = false;
    }
    dulo::vr::write_measurement(folder, "virtual", measurement);
  }
  River(const River&) = delete;
  River& operator=(const River&) = delete;
  ~River() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::string mmt() const { return (folder / "virtual.mmt").string(); }
};

constexpr const char* kGpsRiver = R"({"width_m": 30, "bed": "flat", "max_depth_m": 2.0,
  "bank_depth_m": 2.0, "transects": 3, "boat_speed_mps": 1.0, "left_edge_m": 3,
  "right_edge_m": 3, "coord_sys": "Earth", "flow_direction_deg": 40, "crossing_angle_deg": 10,
  "gps": true})";

// The generator's GGA position of every ensemble of transect k.
std::vector<Position> generated(const dulo::vr::GeneratedMeasurement& m, std::size_t k) {
  std::vector<Position> positions;
  for (const dulo::vr::Pd0Ensemble& e : m.transects.at(k).ensembles) {
    EXPECT_EQ(1u, e.gga.size());
    positions.emplace_back(e.gga.back().lon_deg, e.gga.back().lat_deg);
  }
  return positions;
}

TEST(CliKml, TheCheckedTransectsTracksAsTheGeneratorLaidThemOut) {
  const River river(kGpsRiver, "tracks", {1});
  const fs::path kml = river.folder / "tracks.kml";
  const Result r = run({"kml", river.mmt(), "-o", kml.string()});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(kml.string() + "\n", r.out);
  EXPECT_EQ("", r.err);
  const std::vector<Track> t = tracks(kml);
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ("virtual_0", t[0].name);
  EXPECT_EQ("virtual_2", t[1].name);
  for (const auto& [mark, k] :
       {std::pair{&t[0], std::size_t{0}}, std::pair{&t[1], std::size_t{2}}}) {
    const std::vector<Position> expected = generated(river.measurement, k);
    ASSERT_EQ(expected.size(), mark->positions.size()) << mark->name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Longitude first; the values the GGA records hold, bit for bit.
      EXPECT_EQ(expected[i].first, mark->positions[i].first) << mark->name << " " << i;
      EXPECT_EQ(expected[i].second, mark->positions[i].second) << mark->name << " " << i;
    }
    // Near the origin of the section (the left bank's end), some 30 m across.
    EXPECT_NEAR(-149.09, mark->positions.front().first, 0.01);
    EXPECT_NEAR(64.56, mark->positions.front().second, 0.01);
  }

  // Loading only the checked transects, with processing and a setting changed, gives the same
  // tracks.
  const fs::path again = river.folder / "again.kml";
  const Result c = run(
      {"kml", "--checked-only", "--processing", "None", river.mmt(), "--output", again.string()});
  ASSERT_EQ(0, c.code) << c.err;
  const std::vector<Track> t2 = tracks(again);
  ASSERT_EQ(2u, t2.size());
  EXPECT_EQ(t[0].positions, t2[0].positions);
  EXPECT_EQ(t[1].positions, t2[1].positions);

  // An existing file is replaced.
  const Result replaced = run({"kml", river.mmt(), "-o", again.string()});
  ASSERT_EQ(0, replaced.code) << replaced.err;
  EXPECT_EQ(2u, tracks(again).size());
}

TEST(CliKml, WithoutOutputTheFileIsNamedAfterTheLocalTimeInTheCurrentFolder) {
  const River river(kGpsRiver, "default_name", {});
  const fs::path here = fs::current_path();
  const fs::path out_folder = river.folder / "out";
  fs::create_directories(out_folder);
  fs::current_path(out_folder);
  const Result r = run({"kml", river.mmt()});
  fs::current_path(here);
  ASSERT_EQ(0, r.code) << r.err;
  // FOLDER/YYYYMMDD_HHMMSS_Dulo.kml and a line break.
  ASSERT_FALSE(r.out.empty());
  ASSERT_EQ('\n', r.out.back()) << r.out;
  const fs::path written = r.out.substr(0, r.out.size() - 1);
  const std::string name = written.filename().string();
  ASSERT_EQ(std::string("YYYYMMDD_HHMMSS_Dulo.kml").size(), name.size()) << name;
  for (std::size_t i = 0; i < 15; ++i)
    EXPECT_TRUE(i == 8 ? name[i] == '_' : std::isdigit(static_cast<unsigned char>(name[i])) != 0)
        << name;
  EXPECT_EQ("_Dulo.kml", name.substr(15)) << name;
  EXPECT_TRUE(fs::equivalent(out_folder, written.parent_path())) << r.out;
  EXPECT_TRUE(fs::exists(out_folder / name));
  EXPECT_EQ(3u, tracks(out_folder / name).size());
}

TEST(CliKml, NoCheckedTransectWithGpsWritesNothing) {
  const River river(R"({"width_m": 30, "bed": "flat", "max_depth_m": 2.0, "bank_depth_m": 2.0,
    "transects": 2, "boat_speed_mps": 1.0, "coord_sys": "Earth", "gps": false})",
                    "no_gps", {});
  const fs::path kml = river.folder / "none.kml";
  const Result r = run({"kml", river.mmt(), "-o", kml.string()});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("no checked transect has GPS (GGA) positions")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("virtual.mmt")) << r.err;
  EXPECT_FALSE(fs::exists(kml));

  // GPS only in a transect that is not checked: the same.
  const River partly(kGpsRiver, "unchecked_gps", {0, 1, 2});
  const Result u = run({"kml", partly.mmt(), "-o", kml.string()});
  EXPECT_EQ(1, u.code);
  EXPECT_NE(std::string::npos, u.err.find("no transect is checked")) << u.err;
  EXPECT_FALSE(fs::exists(kml));
}

TEST(CliKml, AFolderThatCannotBeWrittenIsReported) {
  const River river(kGpsRiver, "missing_folder", {});
  const std::string kml = (river.folder / "missing" / "x.kml").string();
  const Result r = run({"kml", river.mmt(), "-o", kml});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.find("dulo-cli: " + kml + ": cannot be written")) << r.err;
}

TEST(CliKml, UsageErrors) {
  const Result none = run({"kml"});
  EXPECT_EQ(2, none.code);
  EXPECT_NE(std::string::npos, none.err.find("dulo-cli: kml: missing FILE. Usage: dulo-cli kml"))
      << none.err;
  const Result other = run({"kml", "notes.txt"});
  EXPECT_EQ(1, other.code);
  EXPECT_NE(std::string::npos, other.err.find("notes.txt: not a WinRiver II measurement file"))
      << other.err;
  const Result no_value = run({"kml", "x.mmt", "-o"});
  EXPECT_EQ(2, no_value.code) << no_value.err;
  const Result empty = run({"kml", "x.mmt", "-o", ""});
  EXPECT_EQ(2, empty.code);
  EXPECT_EQ(0u, empty.err.find("dulo-cli: kml: -o needs a file name. Usage: dulo-cli kml"))
      << empty.err;
  const Result help = run({"help", "kml"});
  EXPECT_EQ(0, help.code);
  EXPECT_NE(std::string::npos, help.out.find("-o,--output FILE.kml")) << help.out;
  EXPECT_NE(std::string::npos, run({"--help"}).out.find("  kml FILE.mmt|FILE.mat..."));
}

// A real WinRiver II measurement with GGA: its one transect's track, every position the
// transect holds that can be a place. The file's ensembles after the repeated #127 carry GPS
// records of random bytes (positions such as 1e+166 degrees); they are left out.
TEST(CliKml, RealWinRiverMeasurement) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.mmt");
  const fs::path kml = fs::temp_directory_path() /
                       ("dulo_cli_kml_winriver02_" + std::to_string(::getpid()) + ".kml");
  const Result r = run({"kml", path.string(), "-o", kml.string()});
  ASSERT_EQ(0, r.code) << r.err;
  const std::vector<Track> t = tracks(kml);
  fs::remove(kml);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ("winriver02", t[0].name);
  const dulo::Measurement m({path.string()}, "TRDI", "Dulo");
  ASSERT_TRUE(m.transects.at(0).gps);
  const dulo::GPSData& g = *m.transects[0].gps;
  std::vector<Position> expected;
  std::size_t known = 0;
  for (dulo::Index i = 0; i < g.gga_lon_ens_deg.size(); ++i) {
    const double lon = g.gga_lon_ens_deg(i), lat = g.gga_lat_ens_deg(i);
    if (std::isnan(lon) || std::isnan(lat))
      continue;
    ++known;
    if (std::abs(lon) <= 180.0 && std::abs(lat) <= 90.0)
      expected.emplace_back(lon, lat);
  }
  EXPECT_GE(expected.size(), 45u);
  EXPECT_LT(expected.size(), known);  // the damaged records are there, and left out
  EXPECT_EQ(expected, t[0].positions);
  for (const Position& p : t[0].positions) {
    // Off the coast of Maine: longitude first.
    EXPECT_NEAR(-66.99, p.first, 0.05);
    EXPECT_NEAR(44.92, p.second, 0.05);
  }
}

}  // namespace
