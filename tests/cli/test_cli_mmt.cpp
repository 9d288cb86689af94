/*
 * Runs the dulo-cli mmt command through run_cli and checks what it reports about WinRiver II
 * measurement files. It covers the plain-text description, the JSON form selected by --json, the
 * exit codes and stderr messages for bad arguments or files, and the help entries. Each test looks
 * only at fragments of the output: substrings via contains for text, or single fields of the
 * parsed JSON. Any layout beyond the matched lines is left unchecked.
 */
#include "CliRun.h"

#include "TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

// Plain substring search. An empty part would always match, so every expected fragment here is
// non-empty.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliMmt, DescribesAMeasurementForPeople) {
  // Each expected line includes its padding, so the values must start at column 28. For example,
  // "Measurement_Date" is 16 characters followed by 12 spaces, and "Reference" is 9 characters
  // followed by 19 spaces.
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.mmt");
  const Result r = run({"mmt", path.string()});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(r.err.empty());
  // On a miss, the failure message prints the fragment and the whole output, so the differing line
  // can be found without rerunning.
  for (const char* part :
       {"winriver02.mmt, version 1.0.0.2", "Measurement_Date            04/06/2017",
        "Reference                   BT", "Discharge transects: 1 (1 checked)",
        "1. winriver02.PD0  checked", "top / bottom method         Power / Power",
        "power-curve coefficient     0.1667", "left edge                   Triangular",
        "starts at                   left bank", "begin / end distance (m)    0 / 0",
        "shore pings averaged        10", "transducer depth (m)        0",
        "magnetic variation (deg)    0", "speed-of-sound correction   none",
        "river depth source          composite", "Moving-bed test transects: 0",
        "bottom track                winriv000  27573.411",
        "GGA                         winriv000  46824.824"})
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
}

TEST(CliMmt, JsonCarriesTheTransectsTestsAndWinRiverDischarges) {
  DULO_SHARED_FILE(path, "trdi/mmt/template.mmt");
  const Result r = run({"mmt", "--json", path.string()});
  ASSERT_EQ(0, r.code) << r.err;
  // parse throws if stdout holds anything but one JSON document, so --json output must carry no
  // extra text.
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(path.string(), j["file"]);
  EXPECT_EQ("GGA", j["site_info"]["Reference"]);
  // Compare with the fixture test: an entered temperature becomes the number 12.5, while an empty
  // entry stays the string "".
  EXPECT_EQ("", j["site_info"]["Water_Temperature"]);  // none entered
  ASSERT_EQ(1u, j["transects"].size());
  const nlohmann::json& t = j["transects"][0];
  EXPECT_EQ("2014-04-22-bifurcation-ii-spring-vadcp-transect-cat.PD0", t["file"]);
  EXPECT_EQ(true, t["checked"]);
  // The configuration WinRiver II processed with, not the one of the field.
  EXPECT_EQ(1.0, t["active_config"]["Q_Top_Method"]);
  EXPECT_EQ(2.0, t["active_config"]["Q_Bottom_Method"]);
  EXPECT_DOUBLE_EQ(0.1667, t["active_config"]["Q_Power_Curve_Coeff"].get<double>());
  EXPECT_EQ(4.0, t["active_config"]["Proc_River_Depth_Source"]);
  EXPECT_EQ(1.0, t["active_config"]["Edge_Begin_Left_Bank"]);
  // The summary is keyed by reference: "BT" has two rows here, and the second one belongs to
  // station001.
  ASSERT_EQ(2u, j["summary"]["BT"].size());
  EXPECT_EQ("station001", j["summary"]["BT"][1]["FileName"]);
  EXPECT_DOUBLE_EQ(55.737, j["summary"]["BT"][1]["TotalQ"].get<double>());
  EXPECT_DOUBLE_EQ(4853.001, j["summary"]["GGA"][0]["TotalQ"].get<double>());
}

TEST(CliMmt, TestsAndMovingBedTransectsOfAFixture) {
  const std::string path = dulo::test::fixture("mmt/measurement.mmt").string();
  const Result text = run({"mmt", path});
  ASSERT_EQ(0, text.code) << text.err;
  for (const char* part :
       {"Remarks                     50 cloud, wind calm", "Water_Temperature           12.5",
        "top / bottom method         3-Point / Power",
        "right edge                  Rectangular, coefficient 0.91",
        "starts at                   right bank", "begin / end distance (m)    4.5 / 7.25",
        "magnetic variation (deg)    -3.5", "note 1398179652: ferry crossing 100 of the section",
        "RG_Test: 2", "    1398179100", "Compass_Calibration: 1", "Moving-bed test transects: 6",
        "2. mbt_LBT.PD0  Stationary  not checked", "4. lorze_LBT.PD0  Loop  checked"})
    EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;

  const Result json = run({"mmt", path, "--json"});
  ASSERT_EQ(0, json.code) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // The count and the time stamps come from the same QA/QC entry. Its stamps stay strings,
  // matching the indented "    1398179100" line in the text view.
  EXPECT_EQ(2, j["qaqc"]["RG_Test"]["count"]);
  EXPECT_EQ((std::vector<std::string>{"1398179000", "1398179100"}),
            j["qaqc"]["RG_Test"]["time_stamps"].get<std::vector<std::string>>());
  // A QA/QC test absent from the file is left out as a key rather than given an empty value.
  EXPECT_FALSE(j["qaqc"].contains("Compass_Evaluation"));
  ASSERT_EQ(6u, j["moving_bed_tests"].size());
  EXPECT_EQ("Loop", j["moving_bed_tests"][0]["type"]);
  EXPECT_EQ(false, j["moving_bed_tests"][1]["checked"]);
  EXPECT_EQ("", j["moving_bed_tests"][2]["type"]);
  EXPECT_EQ("3", j["transects"][0]["notes"][0]["NoteFileNo"]);
  EXPECT_EQ(12.5, j["site_info"]["Water_Temperature"]);
  // A depth source missing from the configuration becomes null. The template above gives 4.0.
  EXPECT_EQ(nullptr, j["transects"][0]["active_config"]["Proc_River_Depth_Source"]);
  // A file without WinRiver II discharge summaries yields an empty summary object, not a missing
  // key.
  EXPECT_TRUE(j["summary"].empty());
}

// Usage mistakes exit with 2 and file problems with 1. In every case stdout stays empty and the
// message must begin stderr (find returns 0), not merely appear in it.
TEST(CliMmt, UsageAndFileErrors) {
  const std::string bad = dulo::test::fixture("mmt/missing_config_element.mmt").string();
  const std::string good = dulo::test::fixture("mmt/measurement.mmt").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"mmt"}, 2, "dulo-cli: mmt: missing FILE"},
      {{"mmt", "--json"}, 2, "dulo-cli: mmt: missing FILE"},
      {{"mmt", good, "--xml"}, 2, "dulo-cli: mmt: unknown option '--xml'"},
      {{"mmt", good, good}, 2, "dulo-cli: mmt: one FILE only"},
      {{"mmt", "/no/such/folder/x.mmt"}, 1, "dulo-cli: /no/such/folder/x.mmt: cannot be opened"},
      {{"mmt", bad, "--json"},
       1,
       "dulo-cli: " + bad + ": discharge transect 1 (lorze_000.PD0): configuration lacks"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
  }
}

TEST(CliMmt, ListedInTheHelp) {
  // The overview from --help and the per-command help must show the same synopsis.
  EXPECT_TRUE(contains(run({"--help"}).out, "mmt FILE [--json]"));
  const Result r = run({"help", "mmt"});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(contains(r.out, "Usage: dulo-cli mmt FILE [--json]"));
}

}  // namespace
