/*
 * Runs the pd0 command through run_cli, which gives back the exit code and the captured standard
 * output and error. A JSON run is checked for file-wide fields and for the ensembles picked with
 * --number. A plain run is checked for the lines meant for people, and a JSON run for GPS
 * positions. A table of bad arguments expects exit code 2 for usage errors and 1 for unreadable or
 * unsuitable files, with nothing on standard output in either case.
 */
#include "CliRun.h"

#include "TestData.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

TEST(CliPd0, JsonDescribesTheFileAndTheAskedEnsembles) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.PD0");
  // Two --number options ask for ensembles 127 and 78. The entries of "ensembles" follow the order
  // asked, not the order in the file.
  const Result r = run({"pd0", path.string(), "--json", "--number", "127", "--number", "78"});
  ASSERT_EQ(0, r.code) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(path.string(), j["file"]);
  EXPECT_EQ(74, j["n_ensembles"]);
  EXPECT_EQ(132, j["n_cells"]);
  EXPECT_EQ(4, j["n_beams"]);
  EXPECT_DOUBLE_EQ(51.40, j["firmware"].get<double>());
  EXPECT_EQ(300, j["frequency_khz"]);
  EXPECT_EQ(20, j["beam_angle_deg"]);
  EXPECT_EQ("Ship", j["coord_sys"]);
  EXPECT_TRUE(j["invalid"].empty());
  ASSERT_EQ(2u, j["ensembles"].size());
  const auto& e = j["ensembles"][0];
  // Slot and number differ (49 against 127), so --number looks an ensemble up by its recorded
  // number, not by its position in the file.
  EXPECT_EQ(49, e["slot"]);
  EXPECT_EQ(127, e["number"]);
  EXPECT_EQ(132, e["n_cells"]);
  EXPECT_DOUBLE_EQ(1.0, e["cell_size_m"].get<double>());
  // Water-track velocities form a cells-by-beams table: 132 rows of 4, matching n_cells and
  // n_beams. Bottom track has one velocity and one range per beam.
  ASSERT_EQ(132u, e["wt_vel_mps"].size());
  EXPECT_EQ(4u, e["wt_vel_mps"][0].size());
  EXPECT_EQ(4u, e["bt_vel_mps"].size());
  EXPECT_EQ(4u, e["bt_range_m"].size());
  EXPECT_TRUE(e["heading_deg"].is_number());
  EXPECT_TRUE(e.contains("gga"));
  // The second entry asked for sits at slot 0, ahead of slot 49 in the file, which shows the
  // output does not re-sort the ensembles by position.
  EXPECT_EQ(0, j["ensembles"][1]["slot"]);
}

TEST(CliPd0, TextForPeopleAndGpsPositionsWithHemisphere) {
  DULO_SHARED_FILE(path, "trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0");
  const Result text = run({"pd0", path.string()});
  ASSERT_EQ(0, text.code) << text.err;
  // The label is padded to a fixed column, so any change to the label width in the text output
  // breaks these searches.
  EXPECT_NE(std::string::npos, text.out.find("Ensembles:       580 slots"));
  EXPECT_NE(std::string::npos, text.out.find("Frequency:       1200 kHz"));
  const Result r = run({"pd0", path.string(), "--json"});
  const auto j = nlohmann::json::parse(r.out);
  const auto& gga = j["ensembles"][0]["gga"];
  // The half-degree tolerances only pin the hemisphere: the western longitude must come out
  // negative, around -149.1, not +149.1.
  EXPECT_NEAR(64.5, gga["latitude"].get<double>(), 0.5);
  EXPECT_NEAR(-149.1, gga["longitude"].get<double>(), 0.5);
}

TEST(CliPd0, Errors) {
  // The file has a fixed name under the temp directory and holds text with no PD0 ensemble. The
  // loop below uses EXPECT, so it always reaches the removal at the end.
  const auto junk = std::filesystem::temp_directory_path() / "dulo_cli_junk.pd0";
  {
    std::ofstream f(junk, std::ios::binary);
    f << "this is no ensemble file";
  }
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"pd0"}, 2, "Usage: dulo-cli pd0"},
      {{"pd0", "a.pd0", "--colour"}, 2, "unknown option '--colour'"},
      {{"pd0", "a.pd0", "--number"}, 2, "--number needs a value"},
      {{"pd0", "a.pd0", "--number", "x"}, 2, "--number takes an ensemble number"},
      {{"pd0", "/no/such/file.pd0"}, 1, "/no/such/file.pd0: no such file"},
      {{"pd0", junk.string()}, 1, "no valid PD0 ensemble"},
      {{"pd0", junk.string(), "b.pd0"}, 2, "one file at a time"},
  };
  // Each case must give the expected exit code, leave standard output empty and put its message on
  // standard error. The message is also printed as context when the code does not match.
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << c.message;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  std::filesystem::remove(junk);
}

TEST(CliPd0, UnknownEnsembleNumber) {
  DULO_SHARED_FILE(path, "trdi/pd0/RDI_test01.000");
  // 99999 parses as a number, so the failure is one of data, with exit code 1, rather than one of
  // usage.
  const Result r = run({"pd0", path.string(), "--number", "99999"});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("no ensemble numbered 99999"));
}

}  // namespace
