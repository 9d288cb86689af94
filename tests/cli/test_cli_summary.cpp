/*
 * Exercises the summary and settings commands end to end, mostly through run_cli, on a WinRiver II
 * measurement and on the virtual_river example. The JSON output is parsed and compared with
 * discharges stored by WinRiver II, with a truth file beside the example, and with means, variance
 * and uncertainty recomputed here from each transect's figures. Table-driven cases fix the exit
 * codes and error texts of refusals. One test writes a changed copy of the example into the temp
 * directory. Another calls dulo::cli::run directly with its terminal flag set to see the progress
 * line.
 */
#include "Cli.h"
#include "CliRun.h"

#include "TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

// Relative difference: the gap divided by the magnitude of the reference, so the reference must
// not be zero. For example rel(918.0, 912.5) is 5.5 / 912.5, about 0.006, which would fail the
// 0.005 bounds below.
double rel(double value, double reference) {
  return std::abs(value - reference) / std::abs(reference);
}

// WinRiver II's own discharge of its measurement (bottom-track reference), as stored in the MMT
// file: the top and bottom extrapolations, and the middle of the valid cells alone
// (MB_Corrections/AccumulatedDischarge, sign WinRiver II's own). Its MeasuredQ (22586.724) also
// holds the invalid cells WinRiver II fills with the power law, which processing as configured
// leaves out.
TEST(CliSummary, WinRiverMeasurementAsConfiguredMatchesWinRiver) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.mmt");
  // "Original" asks for the processing stored in the file, which the JSON reports as "WR2".
  // Standard error must stay empty on success.
  const Result r = run({"summary", path.string(), "--processing", "Original", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(r.err.empty());
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ("TRDI", j["source"]);
  EXPECT_EQ("WR2", j["processing"]);
  ASSERT_EQ(1u, j["transects"].size());
  const nlohmann::json& t = j["transects"][0];
  EXPECT_EQ("winriver02.PD0", t["file"]);
  EXPECT_EQ(true, t["checked"]);
  EXPECT_EQ("Left", t["start_edge"]);
  const nlohmann::json& q = t["q"];
  EXPECT_LT(rel(q["top"].get<double>(), 912.500), 0.005) << q;
  EXPECT_LT(rel(q["bottom"].get<double>(), 4074.188), 0.005) << q;
  // The middle is compared by magnitude because the stored figure carries WinRiver II's own sign.
  // Its bound is tighter (0.1 %) than the one for the extrapolated top and bottom (0.5 %).
  EXPECT_LT(rel(std::abs(q["middle"].get<double>()), 22152.539), 0.001) << q;
  // Zero edge distances.
  EXPECT_EQ(0.0, q["left"].get<double>());
  EXPECT_EQ(0.0, q["right"].get<double>());
  // The total must equal top plus middle plus bottom, which holds here only because both edge
  // discharges are zero. The tolerance is relative to the sum.
  const double parts =
      q["top"].get<double>() + q["middle"].get<double>() + q["bottom"].get<double>();
  EXPECT_NEAR(parts, q["total"].get<double>(), 1e-9 * parts);
  // Nothing in this measurement makes the corrected total differ from the uncorrected one.
  EXPECT_EQ(q["total"], q["total_uncorrected"]);

  // A manual fit replaces the extrapolation; the measured middle stays.
  const Result m = run({"summary", "--processing", "Original", path.string(), "--extrap",
                        "constant,no slip,0.25", "--json"});
  ASSERT_EQ(0, m.code) << m.err;
  const nlohmann::json manual = nlohmann::json::parse(m.out);
  const nlohmann::json& mt = manual["transects"][0];
  // The methods were given in lower case ("constant,no slip") and come back spelled "Constant" and
  // "No Slip". The option may also come before the file.
  EXPECT_EQ("Constant", mt["extrap"]["top"]);
  EXPECT_EQ("No Slip", mt["extrap"]["bottom"]);
  EXPECT_EQ(0.25, mt["extrap"]["exponent"]);
  EXPECT_EQ(q["middle"], mt["q"]["middle"]);
  // A shift of more than 10 in the top discharge shows the manual fit was applied, not just
  // reported.
  EXPECT_GT(std::abs(mt["q"]["top"].get<double>() - q["top"].get<double>()), 10.0);
}

TEST(CliSummary, ListsTheExampleTransectsForPeople) {
  const std::filesystem::path mmt =
      std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt";
  const Result r = run({"summary", "--processing", "Original", mmt.string()});
  ASSERT_EQ(0, r.code) << r.err;
  // Each fragment includes its column spacing, so it fixes the layout of the text output as well
  // as the values.
  for (const char* part :
       {"TRDI measurement", "Processing         WR2", "Navigation ref.    BT",
        "Top     Middle    Bottom",
        "virtual_0.PD0  yes  Left   2026-06-15T12:00:00Z    96.0  Power/Power 0.1667",
        "virtual_1.PD0  yes  Right  2026-06-15T12:02:37Z    96.0  Power/Power 0.1667",
        "Mean of 4 checked", "Duration of the checked transects: 6 min 24 s",
        "Uncertainty (95 %, per cent of the mean discharge)", "Quality checks",
        "  movingbed      warning", "  warning  MOVING-BED TEST: No moving bed test;"})
    EXPECT_NE(std::string::npos, r.out.find(part)) << part << "\n" << r.out;
  // Every transect's truth lies near its total.
  std::ifstream truth_file(mmt.parent_path() / "truth.json");
  // truth.json lies beside the MMT file and lists the transects in the same order as the summary.
  // Each total must be within 3 % of its truth.
  const nlohmann::json truth = nlohmann::json::parse(truth_file);
  const nlohmann::json j = nlohmann::json::parse(
      run({"summary", "--processing", "Original", mmt.string(), "--json"}).out)["transects"];
  ASSERT_EQ(truth["transects"].size(), j.size());
  for (std::size_t i = 0; i < j.size(); ++i)
    EXPECT_LT(
        rel(j[i]["q"]["total"].get<double>(), truth["transects"][i]["q"]["total"].get<double>()),
        0.03);
}

// The automatic fit of the composite profile replaces every transect's extrapolation; the
// measured middle stays. The example river follows the 1/6 power law.
TEST(CliSummary, AutomaticFitOfTheMeasurement) {
  const std::string mmt =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  const nlohmann::json own =
      nlohmann::json::parse(run({"summary", "--processing", "Original", mmt, "--json"}).out);
  // Without --extrap no fit of the measurement is made, so extrap_fit is null.
  EXPECT_TRUE(own["extrap_fit"].is_null());
  const Result r =
      run({"summary", "--processing", "Original", mmt, "--extrap", "automatic", "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& fit = j["extrap_fit"];
  EXPECT_EQ("Automatic", fit["fit_method"]);
  EXPECT_EQ("Power", fit["top"]);
  EXPECT_EQ("Power", fit["bottom"]);
  // The fitted exponent must land within 0.01 of 0.1667, the 1/6 law the example follows.
  EXPECT_NEAR(0.1667, fit["exponent"].get<double>(), 0.01);
  // Every transect takes the fit's methods and exponent, while its measured middle stays exactly
  // as without the fit.
  for (std::size_t i = 0; i < j["transects"].size(); ++i) {
    EXPECT_EQ(fit["top"], j["transects"][i]["extrap"]["top"]);
    EXPECT_EQ(fit["exponent"], j["transects"][i]["extrap"]["exponent"]);
    EXPECT_EQ(own["transects"][i]["q"]["middle"], j["transects"][i]["q"]["middle"]);
  }
  // The text output names the fit on its Extrapolation line; "Automatic" in capitals is accepted
  // as well.
  EXPECT_NE(
      std::string::npos,
      run({"summary", "--processing", "Original", mmt, "--extrap", "Automatic"})
          .out.find("Extrapolation      automatic fit of the checked transects: Power/Power"));
}

// The measurement as a whole: means of the checked transects, the uncertainty of the mean and the
// quality record, recomputed here from the transects' own figures.
TEST(CliSummary, MeasurementMeansUncertaintyAndQuality) {
  const std::string mmt =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  const Result r = run({"summary", "--processing", "Original", mmt, "--json"});
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& transects = j["transects"];
  // At least two transects are needed, because the sample variance below divides by n - 1.
  ASSERT_GE(transects.size(), 2u);
  std::vector<double> totals;
  double duration = 0;
  double left = 0;
  for (const nlohmann::json& t : transects) {
    // Every transect must be checked, or the mean of the checked transects would not be the mean
    // computed here.
    ASSERT_TRUE(t["checked"].get<bool>());
    totals.push_back(t["q"]["total"].get<double>());
    left += t["q"]["left"].get<double>();
    duration += t["duration_s"].get<double>();
    // ISO 8601 in UTC: 2026-06-15T12:00:00Z.
    const std::string start = t["start_time"];
    // 20 characters: a 10-character date, 'T', an 8-character time and 'Z'.
    EXPECT_EQ(20u, start.size()) << start;
    EXPECT_EQ('T', start[10]);
    EXPECT_EQ('Z', start.back());
  }
  // Worked example: totals 100 and 110 give a mean of 105 and a variance of (25 + 25) / 1 = 50.
  // The deviation is about 7.07, so cov is about 6.73 %.
  const auto n = static_cast<double>(totals.size());
  double mean = 0;
  for (double q : totals)
    mean += q / n;
  double var = 0;
  for (double q : totals)
    var += (q - mean) * (q - mean) / (n - 1);
  EXPECT_NEAR(mean, j["mean"]["total"].get<double>(), 1e-9 * mean);
  // The mean left edge may be zero, so an absolute tolerance is used instead of one relative to
  // the value.
  EXPECT_NEAR(left / n, j["mean"]["left"].get<double>(), 1e-9);
  // The measurement's duration is the sum of the transects' durations.
  EXPECT_NEAR(duration, j["duration_s"].get<double>(), 1e-6);

  const nlohmann::json& u = j["uncertainty"];
  const double cov = std::sqrt(var) / mean * 100;
  EXPECT_NEAR(cov, u["cov"].get<double>(), 1e-6);
  // A factor of 3.3 is checked only for exactly two transects. Other counts leave cov_95 unchecked
  // here.
  if (totals.size() == 2) {
    EXPECT_NEAR(3.3 * cov, u["cov_95"].get<double>(), 1e-6);
  }
  EXPECT_EQ(1.5, u["systematic"].get<double>());
  // With no user-given value, the user cov_95 is null and the user total equals the computed
  // total.
  EXPECT_TRUE(u["user"]["cov_95"].is_null());
  // The total combines the parts: 2 * sqrt(sum of (part / 2)^2 + systematic^2).
  double sum = 1.5 * 1.5;
  // Example: if every part but cov_95 = 4 were zero, the sum would be 2.25 + 4 = 6.25, giving a
  // total of 2 × 2.5 = 5.
  for (const char* part : {"cov_95", "invalid_95", "edges_95", "extrapolation_95", "moving_bed_95"})
    sum += std::pow(u[part].get<double>() / 2, 2);
  EXPECT_NEAR(2 * std::sqrt(sum), u["total_95"].get<double>(), 1e-9);
  EXPECT_EQ(u["total_95"], u["total_95_user"]);

  const nlohmann::json& qa = j["qa"];
  // There are 13 quality areas. Each has one of four statuses, and every message carries priority
  // 1 or 2 and an integer module.
  EXPECT_EQ(13u, qa.size());
  for (const auto& [area, record] : qa.items()) {
    const std::string status = record["status"];
    EXPECT_TRUE(status == "good" || status == "caution" || status == "warning" ||
                status == "inactive")
        << area << " " << status;
    for (const nlohmann::json& message : record["messages"]) {
      const int priority = message["priority"];
      EXPECT_TRUE(priority == 1 || priority == 2) << message;
      EXPECT_TRUE(message["module"].is_number_integer()) << message;
    }
  }
  // The example has no moving-bed test: the uncertainty allows for a moving bed.
  EXPECT_EQ("warning", qa["movingbed"]["status"]);
  // The first moving-bed message is matched word for word, along with its module 6 and a
  // moving-bed uncertainty of 3.0.
  EXPECT_EQ("MOVING-BED TEST: No moving bed test;", qa["movingbed"]["messages"][0]["text"]);
  EXPECT_EQ(6, qa["movingbed"]["messages"][0]["module"]);
  EXPECT_EQ(3.0, u["moving_bed_95"].get<double>());
}

// Settings changed on the command line reach the data through the same road as in the window, and
// the settings command shows them with every other entry.
TEST(CliSummary, SettingsGivenWithSetAreAppliedAndListed) {
  const std::string mmt =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  // The same options feed both the settings and the summary command. They include --json, so both
  // outputs parse, and "manual" in lower case is listed as "Manual".
  const std::vector<std::string> set = {"--set", "BTdFilter=manual", "--set",
                                        "BTdFilterThreshold=0.05", "--set", "WTbeamFilter=4",
                                        "--json"};
  std::vector<std::string> args = {"settings", mmt};
  args.insert(args.end(), set.begin(), set.end());
  const Result r = run(args);
  ASSERT_EQ(0, r.code) << r.err;
  const nlohmann::json listed = nlohmann::json::parse(r.out)["settings"];
  std::map<std::string, nlohmann::json> value;
  // The settings are keyed by name. Entries not set keep their values from the file or their
  // defaults, such as WTCellInterpolation and extrapTop.
  for (const nlohmann::json& entry : listed)
    value[entry["key"]] = entry["value"];
  EXPECT_EQ("Manual", value["BTdFilter"]);
  EXPECT_EQ(0.05, value["BTdFilterThreshold"]);
  EXPECT_EQ(4, value["WTbeamFilter"]);
  EXPECT_EQ("abba", value["WTCellInterpolation"]);
  EXPECT_EQ("Power", value["extrapTop"]);

  // A tight error-velocity threshold rejects bottom track the default one keeps: the discharge
  // moves, and Dulo's processing is what the summary says it applied.
  const nlohmann::json plain = nlohmann::json::parse(run({"summary", mmt, "--json"}).out);
  // Run without --processing, the plain summary also reports "Dulo", so that is the default.
  args = {"summary", mmt};
  args.insert(args.end(), set.begin(), set.end());
  const Result changed = run(args);
  ASSERT_EQ(0, changed.code) << changed.err;
  const nlohmann::json j = nlohmann::json::parse(changed.out);
  EXPECT_EQ("Dulo", j["processing"]);
  EXPECT_EQ("Dulo", plain["processing"]);
  // The totals differ only if the tight threshold rejected bottom track that the default kept.
  EXPECT_NE(plain["transects"][0]["q"]["total"], j["transects"][0]["q"]["total"]);
}

TEST(CliSummary, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // A path assumed absent in the temp directory. The error must quote it whole.
  const std::string missing =
      (std::filesystem::temp_directory_path() / "dulo_no_such_measurement.mmt").string();
  const std::string example =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  // Argument and setting errors exit with 2, and the allowed values appear in parentheses. Files
  // that cannot be used exit with 1. extrapExp is refused through --set and must go through
  // --extrap. Exponents of 0 or non-numbers are refused.
  for (const Case& c : {
           Case{{"summary"}, 2, "missing FILE"},
           Case{{"summary", example, example}, 2, "one FILE only"},
           Case{{"summary", example, "--processing"}, 2, "--processing needs a value"},
           Case{{"summary", example, "--processing", "Fancy"}, 2, "unknown processing 'Fancy'"},
           Case{{"summary", example, "--extrap", "Power,Power"}, 2, "--extrap takes TOP,BOT,EXP"},
           Case{{"summary", example, "--extrap", "Linear,Power,0.2"}, 2, "unknown top method"},
           Case{{"summary", example, "--extrap", "Power,Constant,0.2"}, 2, "unknown bottom method"},
           Case{{"summary", example, "--extrap", "Power,Power,0"}, 2, "exponent must be"},
           Case{{"summary", example, "--extrap", "Power,Power,x"}, 2, "exponent must be"},
           Case{{"summary", example, "--frobnicate"}, 2, "unknown option '--frobnicate'"},
           Case{{"summary", example, "-q"}, 2, "unknown option '-q'"},
           Case{{"summary", example, "--set"}, 2, "--set needs a value"},
           Case{{"summary", example, "--set", "Processing"},
                2,
                "--set takes KEY=VALUE, got 'Processing'"},
           Case{{"summary", example, "--set", "=Dulo"}, 2, "--set takes KEY=VALUE, got '=Dulo'"},
           Case{{"summary", example, "--set", "WTbeamFilter=4", "--set", "B"},
                2,
                "--set takes KEY=VALUE, got 'B'"},
           Case{{"summary", example, "--set", "Frobnicate=1"}, 2, "unknown setting 'Frobnicate'"},
           Case{{"summary", example, "--set", "WTbeamFilter=5"},
                2,
                "WTbeamFilter: '5' is not allowed (3, 4, -1)"},
           Case{{"summary", example, "--set", "BTdFilterThreshold=-0.1"},
                2,
                "BTdFilterThreshold: '-0.1' is not allowed (a number > 0 (or empty))"},
           Case{{"summary", example, "--set", "extrapExp=0.2"},
                2,
                "set the extrapolation with --extrap, not --set extrapExp"},
           Case{{"settings"}, 2, "missing FILE"},
           Case{{"settings", example, "--set", "depthReference=sonar"},
                2,
                "depthReference: 'sonar' is not allowed (bt_depths, vb_depths, ds_depths)"},
           Case{{"summary", "notes.txt"}, 1, "notes.txt: not a WinRiver II measurement file"},
           Case{{"summary", "--processing", "Original", missing}, 1, missing.c_str()},
       }) {
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

TEST(CliSummary, MeasurementWithoutItsPd0FilesIsAnError) {
  // The MMT file loads but none of its transects does, so the run exits with 1.
  DULO_SHARED_FILE(path, "trdi/mmt/template.mmt");  // shared without its PD0 files
  const Result r = run({"summary", "--processing", "Original", path.string()});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("no discharge transect could be loaded")) << r.err;
}

// The processing kind is read in any case and reaches the measurement in Dulo's spelling.
TEST(CliSummary, ProcessingKindInAnyCase) {
  const std::string mmt =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  // All three spellings map to the same kind, reported as "WR2".
  for (const char* kind : {"original", "ORIGINAL", "Original"}) {
    const Result r = run({"summary", mmt, "--processing", kind, "--json"});
    ASSERT_EQ(0, r.code) << kind << ": " << r.err;
    EXPECT_EQ("WR2", nlohmann::json::parse(r.out)["processing"]) << kind;
  }
  // The last kind given holds.
  const Result last =
      run({"summary", mmt, "--processing", "None", "--processing", "original", "--json"});
  ASSERT_EQ(0, last.code) << last.err;
  // Later --processing options overwrite earlier ones, so "None" given first has no effect.
  EXPECT_EQ("WR2", nlohmann::json::parse(last.out)["processing"]);
}

// --checked-only leaves out the transects not checked in WinRiver II; without it they are loaded
// and shown unchecked.
TEST(CliSummary, CheckedOnlyLeavesOutTheUncheckedTransects) {
  const std::filesystem::path example = std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "dulo_cli_checked_only";
  // The folder is cleared first, so a run that stopped on an assertion before the final removal
  // leaves nothing behind for the next one.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(example))
    std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
  // Uncheck the second discharge transect.
  std::stringstream text;
  text << std::ifstream(example / "virtual_river.mmt").rdbuf();
  std::string mmt_text = text.str();
  const std::string checked = "<Transect Type=\"5\" Checked=\"1\">";
  // The second search starts one past the first match, so it finds the second discharge transect.
  // The replacement has the same length, and the test stops if fewer than two such tags exist.
  const std::size_t second = mmt_text.find(checked, mmt_text.find(checked) + 1);
  ASSERT_NE(std::string::npos, second);
  mmt_text.replace(second, checked.size(), "<Transect Type=\"5\" Checked=\"0\">");
  const std::string mmt = (folder / "virtual_river.mmt").string();
  std::ofstream(mmt, std::ios::trunc) << mmt_text;

  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> files;
    std::vector<bool> checked;
  };
  // Without the option, all four transects load in order with the second unchecked. With it, the
  // second is dropped and the rest stay checked.
  for (const Case& c : {Case{{},
                             {"virtual_0.PD0", "virtual_1.PD0", "virtual_2.PD0", "virtual_3.PD0"},
                             {true, false, true, true}},
                        Case{{"--checked-only"},
                             {"virtual_0.PD0", "virtual_2.PD0", "virtual_3.PD0"},
                             {true, true, true}}}) {
    std::vector<std::string> args = {"summary", mmt, "--processing", "Original", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = run(args);
    ASSERT_EQ(0, r.code) << r.err;
    const nlohmann::json transects = nlohmann::json::parse(r.out)["transects"];
    std::vector<std::string> files;
    std::vector<bool> flags;
    for (const nlohmann::json& t : transects) {
      files.push_back(t["file"]);
      flags.push_back(t["checked"]);
    }
    EXPECT_EQ(c.files, files);
    EXPECT_EQ(c.checked, flags);
  }
  std::filesystem::remove_all(folder);
}

// On a terminal the loading of a measurement's files is announced on standard error, and the line
// cleared once they are read; the results are the same.
TEST(CliSummary, ProgressOnlyOnATerminal) {
  const std::string mmt =
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();
  const std::vector<std::string> args = {"summary", mmt, "--processing", "Original", "--json"};
  std::ostringstream out, err;
  // Called directly with the terminal flag set, standard error gets the note, then a carriage
  // return, as many spaces as the note has characters, and a final carriage return that blanks the
  // line.
  ASSERT_EQ(0, dulo::cli::run(args, out, err, true)) << err.str();
  const std::string note = "Loading 5 files...";  // the MMT file and its four PD0 files
  EXPECT_EQ(note + "\r" + std::string(note.size(), ' ') + "\r", err.str());
  // Through run_cli no progress is shown, and standard output matches the terminal run byte for
  // byte.
  const Result quiet = run(args);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_EQ(quiet.out, out.str());
}

}  // namespace
