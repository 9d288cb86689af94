// The pre-measurement tests: compass errors, system-test counts, the PT3 correlation tables of
// WinRiver II system tests, and the test files RiverSurveyor Live keeps beside a measurement.

#include "dulo/quality/PreMeasurement.h"

#include "dulo/io/FileError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dulo {
namespace {

using IntTable = Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>;

// Only the first occurrence is replaced. A pattern that is not found records a test failure, so a
// case whose edit no longer applies is reported rather than quietly testing the unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos)
    text.replace(pos, from.size(), to);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Compass errors

struct CompassCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* name;
  // Null means the generated over-long number built in the loop below.
  const char* text;
  // No value when no number can be read after the last marker.
  std::optional<double> error;
  // Expected display text: "N/A" when there is no error, otherwise the shortest spelling (3.0
  // shows as "3").
  const char* shown;
};

// The marker that appears last in the text decides, whatever its place in the list of markers. Its
// number is read after blanks and line breaks; a sign or a leading point is skipped, and "1..2"
// gives no number.
TEST(PreMeasurementCompass, ErrorIsTheFirstNumberAfterTheLastMarker) {
  const std::vector<CompassCase> cases = {
      {"total error", "Compass evaluation\nHeading   Error\n  90   0.6\n>>> Total error: 1.3\n",
       1.3, "1.3"},
      {"last marker wins by position",
       "Double Cycle Errors: 0.8 deg\nSingle Cycle Errors: 0.2\nError from calibration: 0.5 deg\n",
       0.5, "0.5"},
      {"marker order in the list does not matter",
       "Error from calibration: 0.5\nTotal error: 2.25\nDouble Cycle Errors: 0.75 deg\n", 0.75,
       "0.75"},
      {"blanks then the number then a word", "Total error:  0.4 deg", 0.4, "0.4"},
      {"a sign is not part of the number", "Total error: -0.4", 0.4, "0.4"},
      {"a point before the digits is skipped", "Total error: .5", 5.0, "5"},
      {"a trailing point", "Total error: 12. deg", 12.0, "12"},
      {"the number may be on a later line", "Total error:\n\n  3.0\n", 3.0, "3"},
      {"no marker", "Compass calibration complete\nHeading error 0.4\n", std::nullopt, "N/A"},
      {"marker without a number", "Total error: unknown", std::nullopt, "N/A"},
      {"two points make no number", "Total error: 1..2", std::nullopt, "N/A"},
      {"the last marker has no number", "Total error: 1.1\nTotal error: --", std::nullopt, "N/A"},
      {"a number too long for a double", nullptr, std::nullopt, "N/A"},
      {"empty text", "", std::nullopt, "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null text becomes the marker followed by 400 nines, about 1e400, which is beyond the range
    // of a double and must give no error value.
    const std::string text = c.text ? c.text : "Total error: " + std::string(400, '9');
    const CompassResult r = PreMeasurement::read_compass_error(text);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.text(), c.shown);
  }
}

// ---------------------------------------------------------------------------------------------
// System-test counts

TEST(PreMeasurementSysTest, CountsPassesAndFailuresAsWritten) {
  struct Case {
    const char* name;
    const char* text;
    int n_tests;
    int n_failed;
  };
  // Upper-case and capitalised markers count, lower-case "fail" and "pass" do not. "NOT DETECTED"
  // counts as a test without a failure, and letters spaced apart still match.
  const std::vector<Case> cases = {
      {"SonTek test", "Temperature ... PASS\nCompass ... PASS\nRecorder ... PASS\nNoise ... FAIL\n",
       4, 1},
      {"Failed counts once", "Beam 3 Failed\nBeam 4 Pass\n", 2, 1},
      {"spaced words", "RAM test  P A S S\nROM test  F A I L\n", 2, 1},
      {"not detected counts as a test", "Compass NOT DETECTED\nSensors PASS\n", 2, 0},
      {"other cases are not counted", "fail pass Passed PASSED FAILED\n", 3, 1},
      {"no markers", "Instrument serial number 1234\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SysTestCounts n = PreMeasurement::count_sys_tests(c.text);
    EXPECT_EQ(n.n_tests, c.n_tests);
    EXPECT_EQ(n.n_failed, c.n_failed);
  }
}

TEST(PreMeasurementSysTest, NoTextGivesEmptyCounts) {
  // An empty text parsed as kind "SST" still yields a sysTest result, with both counts zero, and
  // never a PT3 part.
  const PreMeasurement t("2019-06-12 15:30:00", "", "SST");
  ASSERT_TRUE(t.result.sysTest);
  EXPECT_FALSE(t.result.sysTest->n_tests);
  EXPECT_FALSE(t.result.sysTest->n_failed);
  EXPECT_FALSE(t.result.pt3);
}

// ---------------------------------------------------------------------------------------------
// PT3 correlation tables

// A WinRiver II system test of a single-beam-set instrument, its PT3 part with one lag block.
const std::string kTrdiSystemTest =
    "Fixed Leader:\n"
    "  Firmware version 10.16\n"
    "\n"
    ">PS0\n"
    "Frequency:     1228800 HZ\n"
    "Configuration: 4 BEAM, JANUS\n"
    "\n"
    ">PA\n"
    "DSP RAM Test..................................PASS\n"
    "System RAM Test...............................PASS\n"
    "Receive Path Test.............................PASS\n"
    "Transmit Test.................................PASS\n"
    "\n"
    ">PT3\n"
    "Correlation Magnitude: Wide Bandwidth\n"
    "\n"
    "  Lag  Bm1  Bm2  Bm3  Bm4\n"
    "    0  255  255  255  255\n"
    "    1  153  158  149  155\n"
    "    2   72   80   66   75\n"
    "    3   30   36   28   33\n"
    "    4   12   17   13   14\n"
    "    5    9   11    8   10\n"
    "    6    7    9    6    8\n"
    "    7    5    6    4    6\n"
    "\n"
    "  High Gain RSSI:   62   58   61   60\n"
    "  Low Gain RSSI:     9   10    9   11\n"
    "\n"
    "  SIN Duty Cycle:   49   51   50   48\n"
    "  COS Duty Cycle:   50   50   49   51\n"
    "\n"
    "Receive Test Results = $00000000 ... PASS\n";

// The eight lag rows by four beams of kTrdiSystemTest; the comma initialiser fills row by row.
IntTable trdi_table() {
  IntTable t(8, 4);
  t << 255, 255, 255, 255, 153, 158, 149, 155, 72, 80, 66, 75, 30, 36, 28, 33, 12, 17, 13, 14, 9,
      11, 8, 10, 7, 9, 6, 8, 5, 6, 4, 6;
  return t;
}

// The eight receiver settings by name, for checking that the others stay empty.
std::vector<std::pair<std::string, const Pt3Table*>> settings_of(const Pt3& p) {
  // The pointers point into p, so the list is usable only while p lives.
  return {
      {"hard high_wide", &p.hard_limit.high_wide}, {"hard high_narrow", &p.hard_limit.high_narrow},
      {"hard low_wide", &p.hard_limit.low_wide},   {"hard low_narrow", &p.hard_limit.low_narrow},
      {"linear high_wide", &p.linear.high_wide},   {"linear high_narrow", &p.linear.high_narrow},
      {"linear low_wide", &p.linear.low_wide},     {"linear low_narrow", &p.linear.low_narrow}};
}

// Used after a one-block, one-beam-set text, where every setting except the hard-limit high-wide
// one must stay empty.
void expect_only_hard_high_wide(const Pt3& p) {
  for (const auto& [name, table] : settings_of(p)) {
    if (name != "hard high_wide") {
      EXPECT_TRUE(table->empty()) << name;
    }
  }
}

// Four spellings of the same system test must all give the same hard-limit high-wide table: Unix
// and Windows line ends, a blank line made of spaces and tabs, and a text ending just after the
// cosine line.
TEST(PreMeasurementPt3, OneLagBlockFillsOnlyTheHardLimitHighWideSetting) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Puts a carriage return before every line feed.
  std::string crlf;
  for (char ch : kTrdiSystemTest) {
    if (ch == '\n')
      crlf += '\r';
    crlf += ch;
  }
  // Without the result line the cosine span runs to the end of the text.
  const std::string no_final_blank =
      kTrdiSystemTest.substr(0, kTrdiSystemTest.find("\n\nReceive Test Results") + 1);
  // The substring keeps everything through the newline after the cosine line and drops the blank
  // line and the result line.
  const std::vector<Case> cases = {
      {"as written", kTrdiSystemTest},
      {"Windows line ends", crlf},
      {"blank lines of spaces and tabs", replaced(kTrdiSystemTest, "    7    5    6    4    6\n\n",
                                                  "    7    5    6    4    6\n \t \n")},
      {"sine and cosine spans end the text", no_final_blank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kind "TST" runs both the count and the PT3 parsers; every marker in this text reads PASS, so
    // nothing has failed.
    const PreMeasurement t("06/12/2019 15:30:00", c.text, "TST");
    ASSERT_TRUE(t.result.sysTest);
    EXPECT_EQ(t.result.sysTest->n_failed, 0);
    ASSERT_TRUE(t.result.pt3);
    const Pt3Table& hw = t.result.pt3->hard_limit.high_wide;
    ASSERT_EQ(hw.corr_table.rows(), 8);
    ASSERT_EQ(hw.corr_table.cols(), 4);
    EXPECT_TRUE((hw.corr_table == trdi_table()).all()) << hw.corr_table;
    EXPECT_EQ(hw.sdc, (std::vector<double>{49, 51, 50, 48}));
    EXPECT_EQ(hw.cdc, (std::vector<double>{50, 50, 49, 51}));
    EXPECT_EQ(hw.noise_floor, (std::vector<double>{62, 58, 61, 60}));
    expect_only_hard_high_wide(*t.result.pt3);
    // Lag 0 is 255 in every beam, and no value from lag 3 onward exceeds even a quarter of it, so
    // there are no exceedances.
    EXPECT_FALSE(pt3_failed(hw.corr_table));
  }
}

// Any one of these defects makes read_pt3 return nothing at all, not a partly filled set of
// tables: a non-integer or overflowing correlation, a point in the RSSI values, too few or no RSSI
// values, a missing lag row, unlabelled beams or no cosine values.
TEST(PreMeasurementPt3, UnreadableCorrelationPartLeavesNoTables) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a correlation with a point", replaced(kTrdiSystemTest, "  153  158", "  12.5  158")},
      {"a number ending in a point", replaced(kTrdiSystemTest, "  153  158", "  153.  158")},
      {"a number too large for an integer",
       replaced(kTrdiSystemTest, "  153  158", "  99999999999  158")},
      {"a point among the RSSI values", replaced(kTrdiSystemTest, "  62   58", "  62.5 58")},
      {"no RSSI values",
       replaced(kTrdiSystemTest,
                "  High Gain RSSI:   62   58   61   60\n  Low Gain RSSI:     9   10    9   11\n\n",
                "")},
      {"too few RSSI values",
       replaced(kTrdiSystemTest,
                "  High Gain RSSI:   62   58   61   60\n  Low Gain RSSI:     9   10    9   11\n",
                "  RSSI:   62   58   61\n")},
      {"a lag row missing", replaced(kTrdiSystemTest, "    7    5    6    4    6\n", "")},
      {"a lag block without beam labels",
       replaced(kTrdiSystemTest, "  Lag  Bm1  Bm2  Bm3  Bm4\n", "  Lag\n")},
      {"no cosine values",
       replaced(kTrdiSystemTest, "  COS Duty Cycle:   50   50   49   51\n", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PreMeasurement::read_pt3(c.text));
  }
}

// The counts still come from the text: four PASS lines under PA plus the PASS on the receive-test
// result line make 5.
TEST(PreMeasurementPt3, WithoutSineValuesCountsRemainButNoTables) {
  const std::string text = replaced(kTrdiSystemTest, "  SIN Duty Cycle:   49   51   50   48\n", "");
  const PreMeasurement t("06/12/2019 15:30:00", text, "TST");
  ASSERT_TRUE(t.result.sysTest);
  EXPECT_EQ(t.result.sysTest->n_tests, 5);
  EXPECT_EQ(t.result.sysTest->n_failed, 0);
  EXPECT_FALSE(t.result.pt3);
}

// The sine span opens at the first case-sensitive "Sin", so a prepended "Single" paragraph
// supplies 7 8 9 10. The cosine values still come from the COS line.
TEST(PreMeasurementPt3, SineSpanOpensAtAnyCaseSensitiveMatch) {
  // "Single" begins with "Sin": its paragraph gives the sine values.
  const std::string text = "Single ping test: 7 8 9 10\n\n" + kTrdiSystemTest;
  const auto p = PreMeasurement::read_pt3(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hard_limit.high_wide.sdc, (std::vector<double>{7, 8, 9, 10}));
  EXPECT_EQ(p->hard_limit.high_wide.cdc, (std::vector<double>{50, 50, 49, 51}));
  // A lower-case "sin" opens nothing.
  EXPECT_FALSE(PreMeasurement::read_pt3("single 1 2 3 4\n\nCOS 1 2 3 4\n\nRSSI 1 2 3 4\n"));
}

// A blank line inserted after two sine values ends the sine paragraph. The short list is kept as
// it is, unlike the RSSI values, where too few spoil the part.
TEST(PreMeasurementPt3, ShortSineValuesAreKeptAsFarAsTheyGo) {
  const std::string text =
      replaced(kTrdiSystemTest, "  SIN Duty Cycle:   49   51   50   48\n  COS Duty Cycle",
               "  SIN Duty Cycle:   49   51\n\n  COS Duty Cycle");
  const auto p = PreMeasurement::read_pt3(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hard_limit.high_wide.sdc, (std::vector<double>{49, 51}));
  EXPECT_EQ(p->hard_limit.high_wide.noise_floor, (std::vector<double>{62, 58, 61, 60}));
}

// Sine and cosine alone give a result in which every setting is empty, and an empty correlation
// table is not counted as failed.
TEST(PreMeasurementPt3, SineAndCosineWithoutLagBlocksGiveEmptyTables) {
  const auto p =
      PreMeasurement::read_pt3("SIN Duty Cycle: 49 51 50 48\n\nCOS Duty Cycle: 50 50 49 51\n");
  ASSERT_TRUE(p);
  for (const auto& [name, table] : settings_of(*p)) {
    EXPECT_TRUE(table->empty()) << name;
  }
  EXPECT_FALSE(pt3_failed(p->hard_limit.high_wide.corr_table));
}

// A PT3 text of `blocks` lag blocks of `sets` beam sets each. Correlation of block k, beam set s,
// lag l and beam m (1-4): 1000 k + 100 s + 10 l + m. Sine values 200 + i, cosine values 300 + i
// and RSSI values 1 + i, for i from 0; each in its own paragraph. Line ends "\r\n" with `crlf`.
std::string pt3_text(int blocks, int sets, int n_values, bool crlf = false) {
  // Each lag block opens with a "Correlation Magnitude" line and a blank line, and then comes a
  // Lag header with one group of four beam labels per set.
  std::string text = ">PT3\n";
  for (int k = 0; k < blocks; ++k) {
    text += "Correlation Magnitude\n\nLag";
    for (int s = 0; s < sets; ++s)
      text += "  Bm1 Bm2 Bm3 Bm4";
    text += "\n";
    for (int l = 0; l < 8; ++l) {
      text += "  " + std::to_string(l);
      for (int s = 0; s < sets; ++s)
        for (int m = 1; m <= 4; ++m)
          text += " " + std::to_string(1000 * k + 100 * s + 10 * l + m);
      text += "\n";
    }
    text += "\n";
  }
  // Writes the heading and n_values consecutive numbers starting at first, then ends the paragraph
  // with a blank line.
  const auto line = [&](const std::string& head, int first) {
    text += head;
    for (int i = 0; i < n_values; ++i)
      text += " " + std::to_string(first + i);
    text += "\n\n";
  };
  // High- and low-gain RSSI in one paragraph, their halves one after the other.
  text += "High Gain RSSI:";
  // With 32 values, high gain gets 1 to 16 and low gain 17 to 32, so RSSI value i is still 1 + i
  // across both lines.
  for (int i = 0; i < n_values / 2; ++i)
    text += " " + std::to_string(1 + i);
  text += "\nLow Gain RSSI:";
  for (int i = n_values / 2; i < n_values; ++i)
    text += " " + std::to_string(1 + i);
  text += "\n\n";
  line("SIN Duty Cycle:", 200);
  line("COS Duty Cycle:", 300);
  if (!crlf)
    return text;
  // The same conversion as above: a carriage return before every line feed.
  std::string windows;
  for (char ch : text) {
    if (ch == '\n')
      windows += '\r';
    windows += ch;
  }
  return windows;
}

// Which lag block and beam set fill a receiver setting, and from where its values come.
struct Fill {
  // Setting name as spelled in settings_of.
  std::string setting;
  // Lag block whose correlations the setting must hold.
  int block;
  int set;
  // Index of the first of four sine and cosine values; from these the test expects 200 + index and
  // 300 + index.
  std::optional<int> sin_cos_first;  // none: no sine and cosine values
  // Index of the first of four RSSI values; the expected noise floor is 1 + index onward.
  int rssi_first;
};

// pt3_text numbers every correlation by its block, set, lag and beam, so the test can tell exactly
// which block and set landed in each setting and which slice of the value lists came with it.
TEST(PreMeasurementPt3, BeamSetsAndLagBlocksFillTheirSettings) {
  struct Case {
    const char* name;
    int blocks;
    int sets;
    std::vector<Fill> fills;
    bool crlf = false;
  };
  // Two beam sets, two blocks: block 0 gives the wide settings and block 1 the narrow ones, and
  // each setting takes the next four values, at offsets 0, 4, 8 and 12. The linear settings in
  // blocks 2 and 3 get RSSI values from 16 onward but no sine or cosine values.
  const std::vector<Fill> hard2 = {{"hard high_wide", 0, 0, 0, 0},
                                   {"hard low_wide", 0, 1, 4, 4},
                                   {"hard high_narrow", 1, 0, 8, 8},
                                   {"hard low_narrow", 1, 1, 12, 12}};
  std::vector<Fill> hard_linear2 = hard2;
  hard_linear2.insert(hard_linear2.end(), {{"linear high_wide", 2, 0, std::nullopt, 16},
                                           {"linear low_wide", 2, 1, std::nullopt, 20},
                                           {"linear high_narrow", 3, 0, std::nullopt, 24},
                                           {"linear low_narrow", 3, 1, std::nullopt, 28}});
  // With four beam sets, one block fills all four hard-limit settings: set 0 high wide, set 1 low
  // wide, set 2 high narrow, set 3 low narrow.
  const std::vector<Fill> hard4 = {{"hard high_wide", 0, 0, 0, 0},
                                   {"hard low_wide", 0, 1, 4, 4},
                                   {"hard high_narrow", 0, 2, 8, 8},
                                   {"hard low_narrow", 0, 3, 12, 12}};
  std::vector<Fill> hard_linear4 = hard4;
  hard_linear4.insert(hard_linear4.end(), {{"linear high_wide", 1, 0, std::nullopt, 16},
                                           {"linear low_wide", 1, 1, std::nullopt, 20},
                                           {"linear high_narrow", 1, 2, std::nullopt, 24},
                                           {"linear low_narrow", 1, 3, std::nullopt, 28}});
  // With one beam set the last block overwrites high wide. Three blocks of two sets match no
  // layout, yet read_pt3 still returns a result, with every setting empty.
  const std::vector<Case> cases = {
      {"one beam set, two blocks: the last remains", 2, 1, {{"hard high_wide", 1, 0, 0, 0}}},
      {"two beam sets, wide and narrow", 2, 2, hard2},
      {"two beam sets, hard limit and linear", 4, 2, hard_linear2},
      {"two beam sets, Windows line ends", 4, 2, hard_linear2, true},
      {"two beam sets, three blocks: no such layout", 3, 2, {}},
      {"four beam sets, hard limit only", 1, 4, hard4},
      {"four beam sets, hard limit and linear", 2, 4, hard_linear4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 32 values supply four per setting for all eight settings.
    const auto p = PreMeasurement::read_pt3(pt3_text(c.blocks, c.sets, 32, c.crlf));
    ASSERT_TRUE(p);
    for (const auto& [name, table] : settings_of(*p)) {
      SCOPED_TRACE(name);
      const auto fill = std::find_if(c.fills.begin(), c.fills.end(),
                                     [&](const Fill& f) { return f.setting == name; });
      if (fill == c.fills.end()) {
        EXPECT_TRUE(table->empty());
        continue;
      }
      ASSERT_EQ(table->corr_table.rows(), 8);
      ASSERT_EQ(table->corr_table.cols(), 4);
      for (int l = 0; l < 8; ++l)
        for (int m = 1; m <= 4; ++m)
          EXPECT_EQ(table->corr_table(l, m - 1), 1000 * fill->block + 100 * fill->set + 10 * l + m);
      std::vector<double> rssi, sin, cos;
      for (int i = 0; i < 4; ++i) {
        rssi.push_back(1 + fill->rssi_first + i);
        if (fill->sin_cos_first) {
          sin.push_back(200 + *fill->sin_cos_first + i);
          cos.push_back(300 + *fill->sin_cos_first + i);
        }
      }
      EXPECT_EQ(table->noise_floor, rssi);
      EXPECT_EQ(table->sdc, sin);
      EXPECT_EQ(table->cdc, cos);
    }
  }
}

TEST(PreMeasurementPt3, TablesMustHoldExactlyEightLagRows) {
  // Two beam sets: one number too many or too few in a block spoils the whole part.
  const std::string text = pt3_text(2, 2, 32);
  // "  7 7" first matches the lag-7 row of block 0. Adding a number there, or dropping 71 in the
  // next line, leaves that block one number long or short.
  EXPECT_FALSE(PreMeasurement::read_pt3(replaced(text, "  7 7", "  7 7 7")));
  // Removes the 71 from the same row, so the block is one number short.
  EXPECT_FALSE(PreMeasurement::read_pt3(replaced(text, "  7 71 ", "  7 ")));
  // One beam set: numbers after the eighth row of the block are not read.
  EXPECT_TRUE(PreMeasurement::read_pt3(replaced(kTrdiSystemTest, "    7    5    6    4    6\n",
                                                "    7    5    6    4    6\n    8 1 1 1 1\n")));
  // Two blocks of four beam sets need the RSSI values up to the last linear setting.
  EXPECT_FALSE(PreMeasurement::read_pt3(pt3_text(2, 4, 31)));
}

// The cases set the rule. From lag 3 on, a value above half its column's lag-0 value counts once;
// exactly half does not count. At lag 7, a value above a quarter counts once and above half counts
// again. Two or more exceedances fail. In the per-beam case, column 1 has lag 0 at 100, so 60 > 50
// and 30 > 25 make 2.
TEST(PreMeasurementPt3, InterferenceVerdictOnCorrelationTables) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> rows;  // lags 0.. x beams
    int exceedances;
    bool failed;
  };
  const std::vector<int> low = {10, 10, 10, 10};
  const std::vector<int> lag0 = {200, 200, 200, 200};
  const std::vector<Case> cases = {
      {"empty table", {}, 0, false},
      {"decaying correlations",
       {lag0, {150, 150, 150, 150}, {120, 120, 120, 120}, low, low, low, low, low},
       0,
       false},
      {"lags 1 and 2 do not count", {lag0, lag0, lag0, low, low, low, low, low}, 0, false},
      {"one lag-3 value above half",
       {lag0, low, low, {101, 10, 10, 10}, low, low, low, low},
       1,
       false},
      {"exactly half does not count",
       {lag0, low, low, {100, 100, 100, 100}, low, low, low, low},
       0,
       false},
      {"two values above half",
       {lag0, low, low, low, {150, 10, 10, 10}, low, {10, 10, 10, 101}, low},
       2,
       true},
      {"a lag-7 value above half counts twice",
       {lag0, low, low, low, low, low, low, {10, 10, 101, 10}},
       2,
       true},
      {"a lag-7 value above a quarter only",
       {lag0, low, low, low, low, low, low, {51, 10, 10, 10}},
       1,
       false},
      {"per beam: lag 0 of each column",
       {{200, 100, 200, 200}, low, low, {10, 60, 10, 10}, low, low, low, {10, 30, 10, 10}},
       2,
       true},
      {"five lags only", {lag0, low, low, {150, 150, 10, 10}, low}, 2, true},
      {"lag 0 alone", {lag0}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with no rows gets a 0 by 0 table, any other a table of its rows by four beams.
    IntTable t(static_cast<Eigen::Index>(c.rows.size()), c.rows.empty() ? 0 : 4);
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      for (std::size_t col = 0; col < 4; ++col)
        t(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(col)) = c.rows[r][col];
    EXPECT_EQ(pt3_exceedances(t), c.exceedances);
    EXPECT_EQ(pt3_failed(t), c.failed);
  }
}

// ---------------------------------------------------------------------------------------------
// Kinds of test

TEST(PreMeasurementKinds, EachKindGetsItsOwnParser) {
  struct Case {
    const char* kind;
    bool compass;
    bool counts;
    bool pt3;
  };
  // The same text serves every kind: a compass marker, PASS counts and a PT3 part, so each kind
  // shows which parsers it runs.
  const std::string text = kTrdiSystemTest + "Total error: 0.7\n";
  const std::vector<Case> cases = {
      {"TST", false, true, true},  {"SST", false, true, false},  {"TCC", true, false, false},
      {"SCC", true, false, false}, {"XYZ", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Parsing first as "TST" fills the counts and the PT3 part; the second call must reset every
    // result its own kind does not produce.
    PreMeasurement t;
    // A test parsed earlier as another kind keeps nothing of it.
    t.populate_data("old", text, "TST");
    t.populate_data("2019-06-12 15:30:00", text, c.kind);
    EXPECT_EQ(t.time_stamp, "2019-06-12 15:30:00");
    EXPECT_EQ(t.data, text);
    EXPECT_EQ(t.result.compass.has_value(), c.compass);
    EXPECT_EQ(t.result.sysTest.has_value(), c.counts);
    EXPECT_EQ(t.result.pt3.has_value(), c.pt3);
    if (c.compass) {
      EXPECT_EQ(t.result.compass->error, 0.7);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// RiverSurveyor Live test files

class SonTekTestFolder : public ::testing::Test {
 protected:
  // A random number and the test name make the folder unique, and remove_all clears any leftover
  // folder with that name before it is created.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("dulo_pre_measurement_" + std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  // Read permission on locked.txt is restored before deleting, or remove_all could fail on it. The
  // error_code overloads keep this cleanup from throwing when the file is absent.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir / "CompassCal" / "locked.txt",
                                 std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  // Binary mode writes the bytes exactly, with no line-end translation, so CRLF and UTF-16 inputs
  // arrive as given.
  void write(const std::string& relative, const std::string& bytes) {
    const auto path = dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::filesystem::path dir;
};

// The .ccal and .txt files in CompassCal are read, including file_list.txt; the .doc file and a
// directory named old.txt are not. The time stamp comes from the file name, and the text comes
// back with LF line ends.
TEST_F(SonTekTestFolder, ReadsCompassCalibrationsAndSystemTestsByName) {
  using namespace std::string_literals;
  write("CompassCal/20190612_153012_M9.ccal",
        "Calibration\r\nError from calibration: 0.15 deg\r\n");
  write("CompassCal/CompassCal 2019-06-12 15.31.txt", "Total error: 0.4\xB0\n");  // Latin-1 degree
  write("CompassCal/file_list.txt", "Total error: 9\n");
  write("CompassCal/notes.doc", "Total error: 9\n");
  // A directory whose name ends in .txt must be passed over, not read as a file.
  std::filesystem::create_directories(dir / "CompassCal" / "old.txt");
  // RiverSurveyor Live writes system tests with NUL characters between the letters.
  std::string utf16 = "\xFF\xFE"s;
  for (char ch :
       "Temperature ... PASS\r\nCompass ... PASS\r\nNoise ... FAIL\r\nRAM ... PASS\r\n"s) {
    utf16 += ch;
    utf16 += '\0';
  }
  write("SystemTest/SystemTest20190612153000.txt", utf16);
  write("SystemTest/SystemTest1.txt", "Recorder PASS\n");
  write("SystemTest/readme.txt", "FAIL\n");

  const SonTekPreMeasurements p = sontek_pre_measurements(dir.string());

  // Three compass files in the order checked below: the .ccal file, then the two .txt files.
  ASSERT_EQ(p.compass_cal.size(), 3u);
  EXPECT_EQ(p.compass_cal[0].time_stamp, "20190612_153012");
  EXPECT_EQ(p.compass_cal[0].data, "Calibration\nError from calibration: 0.15 deg\n");
  ASSERT_TRUE(p.compass_cal[0].result.compass);
  EXPECT_EQ(p.compass_cal[0].result.compass->error, 0.15);
  EXPECT_EQ(p.compass_cal[1].time_stamp, " 2019-06-12 15.31");
  // The Latin-1 degree byte comes back as its two-byte UTF-8 form.
  EXPECT_EQ(p.compass_cal[1].data, "Total error: 0.4\xC2\xB0\n");
  EXPECT_EQ(p.compass_cal[1].result.compass->error, 0.4);
  // Between the first and second "l" of "file_list".
  EXPECT_EQ(p.compass_cal[2].time_stamp, "e_");

  ASSERT_EQ(p.system_tst.size(), 2u);
  // SystemTest1.txt comes first and readme.txt is not listed, giving two system tests in all.
  EXPECT_EQ(p.system_tst[0].time_stamp, "1.txt");
  EXPECT_EQ(p.system_tst[1].time_stamp, "20190612153000");
  EXPECT_EQ(p.system_tst[1].data,
            "Temperature ... PASS\nCompass ... PASS\nNoise ... FAIL\nRAM ... PASS\n");
  ASSERT_TRUE(p.system_tst[1].result.sysTest);
  EXPECT_EQ(p.system_tst[1].result.sysTest->n_tests, 4);
  EXPECT_EQ(p.system_tst[1].result.sysTest->n_failed, 1);
  EXPECT_FALSE(p.system_tst[1].result.pt3);
}

// A folder without CompassCal or SystemTest subfolders, or a path that does not exist, gives empty
// lists rather than an error.
TEST_F(SonTekTestFolder, MissingSubFoldersGiveNoTests) {
  write("Loop_1.mat", "not read here");
  const SonTekPreMeasurements p = sontek_pre_measurements(dir.string());
  EXPECT_TRUE(p.compass_cal.empty());
  EXPECT_TRUE(p.system_tst.empty());
  EXPECT_TRUE(sontek_pre_measurements((dir / "no such folder").string()).compass_cal.empty());
}

// A file that cannot be read raises FileError, and its file() must be the full path of that file.
TEST_F(SonTekTestFolder, FileThatCannotBeReadIsNamedInTheError) {
  const auto expect_error_naming = [&](const std::filesystem::path& file) {
    try {
      sontek_pre_measurements(dir.string());
      ADD_FAILURE() << "no error for " << file;
    } catch (const FileError& e) {
      EXPECT_EQ(e.file(), file.string());
    }
  };
  // Far too large for a test text (a sparse file: nothing is written).
  write("SystemTest/SystemTest20190612153000.txt", "");
  const auto huge = dir / "SystemTest" / "SystemTest20190612153000.txt";
  // A 17 MiB length is set without writing any data; the reader must refuse it as too large.
  std::filesystem::resize_file(huge, std::uintmax_t{17} << 20);
  expect_error_naming(huge);
  std::filesystem::remove(huge);

  write("CompassCal/locked.txt", "Total error: 1\n");
  const auto locked = dir / "CompassCal" / "locked.txt";
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // For a user whom file permissions do not bind, the file stays readable, so the check would
  // prove nothing and is skipped.
  if (std::ifstream(locked).good())
    GTEST_SKIP() << "file permissions do not apply to this user";
  expect_error_naming(locked);
}

}  // namespace
}  // namespace dulo
