// dulo-cli summary of RiverSurveyor Live exports and of measurements with moving-bed tests:
// against RiverSurveyor Live's own discharge, and against the virtual river's truth.

#include "CliRun.h"
#include "Generator.h"
#include "tools/WrittenRiver.h"

#include "TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

double rel(double value, double reference) {
  return std::abs(value - reference) / std::abs(reference);
}

// A lake survey line: RiverSurveyor Live's totals of its Summary record (the last sample of the
// running totals).
TEST(CliSummarySonTek, SurveyLineMatchesRiverSurveyorLive) {
  DULO_SHARED_FILE(path, "sontek/caputh/20250117164416.mat");
  const Result r = run({"summary", path.string(), "--processing", "Original", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ("SonTek", j["source"]);
  EXPECT_EQ("VTG", j["navigation_reference"]);
  ASSERT_EQ(1u, j["transects"].size());
  const nlohmann::json& q = j["transects"][0]["q"];
  struct Part {
    const char* key;
    double rsl, tolerance;
  };
  for (const Part& p : {Part{"top", 0.0531, 0.005}, Part{"middle", 0.4383, 0.005},
                        Part{"bottom", 0.0919, 0.005}, Part{"left", 0.1179, 0.03},
                        Part{"right", -0.4479, 0.03}, Part{"total", 0.2533, 0.03}})
    EXPECT_LT(rel(q[p.key].get<double>(), p.rsl), p.tolerance) << p.key << " " << q;
  EXPECT_EQ(1.0, q["correction_factor"].get<double>());
  EXPECT_TRUE(j["moving_bed_tests"].empty());
  // Six standard extrapolations and the one in force, the file's own, which differs from itself
  // by nothing and gives the transect's total.
  const nlohmann::json& s = j["extrap_sensitivity"]["combinations"];
  ASSERT_EQ(7u, s.size());
  const nlohmann::json& own = s[6];
  EXPECT_EQ("manual", own["name"]);
  EXPECT_EQ(j["transects"][0]["extrap"]["top"], own["top"]);
  EXPECT_EQ(j["transects"][0]["extrap"]["exponent"], own["exponent"]);
  EXPECT_EQ(0.0, own["per_diff"].get<double>());
  EXPECT_NEAR(q["total"].get<double>(), own["q_mean"].get<double>(), 1e-12);

  const Result text = run({"summary", "--processing", "Original", path.string()});
  ASSERT_EQ(0, text.code) << text.err;
  for (const char* part : {"SonTek measurement", "Moving-bed tests", "  none",
                           "Extrapolation sensitivity", "Constant/No Slip"})
    EXPECT_NE(std::string::npos, text.out.find(part)) << part << "\n" << text.out;
}

// Start-edge samples only: nothing was measured across the river.
TEST(CliSummarySonTek, EdgeSamplesOnlyGiveNoDischarge) {
  DULO_SHARED_FILE(path, "sontek/caputh/short.mat");
  const Result r = run({"summary", "--processing", "Original", path.string(), "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json q = nlohmann::json::parse(r.out)["transects"][0]["q"];
  EXPECT_EQ(0.0, q["total"].get<double>()) << q;
}

struct Folder {
  fs::path path;
  explicit Folder(const std::string& tag)
      : path(fs::temp_directory_path() / ("dulo_cli_sontek_" + tag)) {
    fs::remove_all(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// A river whose bed moves downstream at 5 cm/s, measured by a SonTek instrument with a loop test
// beside its transects: the test is found, finds the bed and corrects the discharge back to the
// truth of the measured part. (A little noise: SonTek bottom track that repeats the previous ping
// exactly counts as bad.)
TEST(CliSummarySonTek, MovingBedTestsBesideTheTransectsCorrectTheDischarge) {
  const char* scenario = R"({"width_m": 50, "bed": "flat", "max_depth_m": 4.0,
    "bank_depth_m": 4.0, "exponent": 0.1667, "mean_velocity_mps": 1.0, "flow_direction_deg": 30,
    "transects": 2, "boat_speed_mps": 0.7, "left_edge_m": 3, "right_edge_m": 3,
    "coord_sys": "Earth", "gps": false, "moving_bed_mps": 0.05, "loop_test": true,
    "velocity_noise_mps": 0.01, "format": "SonTek"})";
  const dulo::test::WrittenRiver river(nlohmann::json::parse(scenario), "cli_moving_bed", 7);
  const fs::path& folder = river.folder;
  const dulo::vr::GeneratedMeasurement& m = river.measurement;
  const std::vector<std::string> transects = river.transect_files();
  ASSERT_EQ(2u, transects.size());
  ASSERT_TRUE(fs::exists(folder / "Loop_virtual.mat"));

  const Result r =
      run({"summary", "--processing", "Original", transects[0], transects[1], "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(1u, j["moving_bed_tests"].size()) << j["moving_bed_tests"];
  const nlohmann::json& test = j["moving_bed_tests"][0];
  EXPECT_EQ("Loop_virtual.mat", test["file"]);
  EXPECT_EQ("Loop", test["type"]);
  EXPECT_EQ("Yes", test["moving_bed"]);
  EXPECT_EQ(true, test["selected"]);
  EXPECT_EQ(true, test["use_2_correct"]);
  EXPECT_LT(rel(test["mb_spd_mps"].get<double>(), 0.05), 0.05) << test;
  for (std::size_t k = 0; k < 2; ++k) {
    const nlohmann::json& q = j["transects"][k]["q"];
    const dulo::vr::Truth& truth = m.transects[k].truth;
    const double measured = q["top"].get<double>() + q["middle"].get<double>() +
                            q["bottom"].get<double>();
    const double true_measured = truth.top + truth.middle + truth.bottom;
    // Bottom track sees the bed move upstream relative to the boat: the uncorrected discharge
    // is low, the corrected one within 1 % of the truth.
    EXPECT_GT(q["correction_factor"].get<double>(), 1.01) << q;
    EXPECT_LT(rel(measured * q["correction_factor"].get<double>(), true_measured), 0.01) << q;
    EXPECT_GT(rel(measured, true_measured), 0.02) << q;
  }

  const Result text = run({"summary", "--processing", "Original", transects[0], transects[1]});
  ASSERT_EQ(0, text.code) << text.err;
  for (const char* part : {"the total has them corrected for the moving bed", "Loop_virtual.mat",
                           "Loop Indicates a Moving Bed"})
    EXPECT_NE(std::string::npos, text.out.find(part)) << part << "\n" << text.out;

  // The same test named among the files is the same test, once; a damaged test file is left out
  // with a warning, and the measurement still loads.
  {
    std::ofstream bad(folder / "SMBA_damaged.mat", std::ios::binary);
    bad << "MATLAB 5.0 MAT-file, truncated";
  }
  const Result again = run({"summary", "--processing", "Original", transects[0],
                            (folder / "Loop_virtual.mat").string(), transects[1], "--json"});
  ASSERT_EQ(0, again.code) << again.err;
  const nlohmann::json k = nlohmann::json::parse(again.out);
  EXPECT_EQ(1u, k["moving_bed_tests"].size());
  EXPECT_NE(std::string::npos, again.err.find("SMBA_damaged.mat: moving-bed test left out"))
      << again.err;
  EXPECT_EQ(j["transects"], k["transects"]);
}

// The maker comes from the files themselves: a Nortek export names its instrument model.
TEST(CliSummarySonTek, SourceIsTheMakerOfTheExports) {
  for (const char* format : {"SonTek", "Nortek"}) {
    SCOPED_TRACE(format);
    nlohmann::json scenario = nlohmann::json::parse(R"({"width_m": 30, "bed": "flat",
      "max_depth_m": 2.0, "bank_depth_m": 2.0, "transects": 1, "boat_speed_mps": 0.6,
      "gps": false})");
    scenario["format"] = format;
    const dulo::test::WrittenRiver river(scenario, std::string("cli_source_") + format, 2);
    const Result r =
        run({"summary", "--processing", "Original", river.transect_files().front(), "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(format, j["source"]);
    EXPECT_LT(rel(j["transects"][0]["q"]["total"].get<double>(),
                  river.measurement.transects[0].truth.total),
              0.02);
  }
}

TEST(CliSummarySonTek, RefusesWhatItCannotRead) {
  Folder folder("refusals");
  fs::create_directories(folder.path);
  const std::string damaged = (folder.path / "transect.mat").string();
  {
    std::ofstream f(damaged, std::ios::binary);
    f << "not a MATLAB file at all";
  }
  const std::string loop = (folder.path / "loop_1.mat").string();
  fs::copy_file(damaged, loop);
  const std::string example =
      (fs::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  for (const Case& c : {
           Case{{"summary", "--processing", "Original", damaged}, 1, damaged + ":"},
           Case{{"summary", "--processing", "Original", loop},
                1,
                "only moving-bed test files were given"},
           Case{{"summary", example, damaged}, 2, "one FILE only"},
       }) {
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace
