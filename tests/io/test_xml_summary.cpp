// The XML summary written beside a saved measurement, read back with an XML parser: a
// virtual-river measurement against the river it was made from, the rules of each summary value
// on small hand-made measurements, hostile texts, incomplete measurements and the layout of the
// file.

#include "dulo/io/XmlSummary.h"

#include "TestData.h"
#include "tools/WrittenRiver.h"

#include "dulo/io/FileError.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Quiet NaN and infinity, used to check how non-finite numbers are written and that NaN readings
// are skipped where values are gathered.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The whole file as bytes, with no newline translation.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder for one test, removed with the object.
struct TempFolder {
  fs::path path;
  // The process id keeps concurrent test processes apart, and a leftover folder of the same name
  // is removed first.
  explicit TempFolder(const std::string& tag)
      : path(fs::temp_directory_path() / ("dulo_xml_" + tag + "_" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // The error_code overload keeps a failed removal from throwing in the destructor.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The summary parsed; a document that is not well-formed fails the test.
struct Parsed {
  pugi::xml_document doc;
  pugi::xml_node root;
  // parse_declaration and parse_pi keep the XML declaration and the stylesheet instruction as
  // nodes. A parse failure is recorded as a test failure with its offset and the full text, and
  // construction continues.
  explicit Parsed(const std::string& xml) {
    const pugi::xml_parse_result r =
        doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_declaration | pugi::parse_pi);
    EXPECT_TRUE(r) << r.description() << " at " << r.offset << "\n" << xml;
    root = doc.child("Channel");
  }
  // The text of the element at `path` below the root, or nothing when there is no such element.
  std::optional<std::string> at(const std::string& path) const {
    // first_element_by_path follows '/'-separated names, taking the first matching child at each
    // step, so a path through Transect reads the first Transect element only.
    const pugi::xml_node e = root.first_element_by_path(path.c_str());
    if (!e)
      return std::nullopt;
    // An element without text yields "", which keeps a present but empty element apart from an
    // absent one.
    return std::string(e.text().get());
  }
};

// Names of the direct children in document order, for checking element order.
std::vector<std::string> child_names(pugi::xml_node node) {
  std::vector<std::string> names;
  for (const pugi::xml_node c : node.children())
    names.emplace_back(c.name());
  return names;
}

// --- A small measurement made by hand --------------------------------------------------------

TransectData bare_transect(const std::string& name, const std::string& start) {
  TransectData t;
  t.file_name = name;
  t.checked = true;
  t.start_edge = start;
  t.edges.rec_edge_method = "Fixed";
  t.edges.vel_method = "MeasMag";
  t.edges.left.populate_data("Triangular", 3.0);
  t.edges.right.populate_data("Triangular", 4.0);
  t.date_time.start_serial_time = 1781524800.0;  // 06/15/2026 12:00:00 UTC
  t.date_time.end_serial_time = 1781524800.0 + 200.0;
  t.date_time.transect_duration_sec = 200.0;
  return t;
}

// Transects start alternately from the left and right bank. The middle discharge is 10 + k, so the
// totals are 11.875 + k: 11.875, 12.875 and 13.875 for three. The uncorrected total equals the
// total, so there is no moving-bed correction.
Measurement bare_measurement(int transects = 3) {
  Measurement m;
  for (int k = 0; k < transects; ++k) {
    m.transects.push_back(bare_transect("T" + std::to_string(k) + ".PD0", k % 2 ? "Right" : "Left"));
    QComp q;
    q.top = 1.0;
    q.middle = 10.0 + k;
    q.bottom = 0.5;
    q.left = 0.25;
    q.right = 0.125;
    q.total = q.top + q.middle + q.bottom + q.left + q.right;
    q.total_uncorrected = q.total;
    q.int_cells = 0.0;
    q.int_ens = 0.0;
    m.discharge.push_back(q);
  }
  return m;
}

// The version becomes the DuloVersion attribute and SoftwareVersion; the name becomes the
// DuloFilename attribute.
std::string summary_of(const Measurement& m) {
  return xml_summary(m, "Dulo 4.16", "site_Dulo");
}

// Sets the selected depth record's draft.
void set_draft(TransectData& t, double draft) {
  // The depth record is selected by name, and emplace replaces any record already there.
  t.depths.selected = "bt_depths";
  t.depths.bt_depths.emplace().draft_use_m = draft;
}

// Copies the values into a new internal salinity record and selects it.
void set_salinity(TransectData& t, std::vector<double> values) {
  t.sensors.salinity_ppt.selected = "internal";
  SensorData& s = t.sensors.salinity_ppt.internal.emplace();
  s.data = Eigen::Map<ArrayXd>(values.data(), static_cast<Index>(values.size()));
}

PreMeasurement test_text(const std::string& text) {
  PreMeasurement p;
  p.data = text;
  return p;
}

// The test's file name is its type plus ".PD0", which FileLayout expects as "Loop.PD0".
MovingBedTests mb_test(const std::string& type, bool selected, const std::string& moving_bed) {
  MovingBedTests t;
  t.type = type;
  t.selected = selected;
  t.moving_bed = moving_bed;
  t.transect.file_name = type + ".PD0";
  return t;
}

// Each case starts from three fresh transects, applies its change, writes the summary and reads
// one path. An expected nullopt means the element must be absent; "" means it is present and
// empty.
TEST(XmlSummary, EachValueFollowsItsRule) {
  struct Case {
    const char* name;
    std::function<void(Measurement&)> change;
    const char* path;
    std::optional<std::string> expected;  // nothing: the element is absent
  };
  // Builds a change that sets transect k's left edge type to types[k].
  const auto left_types = [](std::vector<std::string> types) {
    return [types](Measurement& m) {
      for (std::size_t k = 0; k < types.size(); ++k)
        m.transects[k].edges.left.type = types[k];
    };
  };
  const Case cases[] = {
      // System tests: failures counted in the last test's text, upper case only.
      {"no system test", [](Measurement&) {}, "QA/DiagnosticTestResult", "None"},
      {"no system test, no text", [](Measurement&) {}, "QA/DiagnosticTest", std::nullopt},
      {"two failures in the last test",
       [](Measurement& m) {
         // Only the last test's text counts, and only upper-case FAIL: it holds two, since "Fail"
         // does not match, giving "2 Failed". The first text's three are ignored.
         m.system_tst = {test_text("FAIL FAIL FAIL"), test_text("a FAIL b FAIL c Fail")};
       },
       "QA/DiagnosticTestResult", "2 Failed"},
      {"last test passed",
       [](Measurement& m) { m.system_tst = {test_text("FAIL"), test_text("PASS")}; },
       "QA/DiagnosticTestResult", "Pass"},
      {"every system test's text, joined",
       [](Measurement& m) { m.system_tst = {test_text("one\n"), test_text("two")}; },
       "QA/DiagnosticTest/Text", "one\ntwo"},
      // Compass: the heading error of the last evaluation.
      {"no compass evaluation", [](Measurement&) {}, "QA/CompassCalibrationResult", "No"},
      {"typical heading error",
       [](Measurement& m) {
         // The number after the typical-heading-error marker and its "<" is read up to the space:
         // 0.42.
         m.compass_eval = {test_text("Typical Heading Error: <0.42 deg> rest")};
       },
       "QA/CompassCalibrationResult", "Max 0.42"},
      {"total error, one character after the marker",
       [](Measurement& m) {
         // Only the last evaluation is read. After the total-error marker one character, the
         // space, is skipped, and 1.5 is read up to the line break.
         m.compass_eval = {test_text("x"), test_text(">>> Total error: 1.5 deg\r\nnext 99")};
       },
       "QA/CompassCalibrationResult", "Max 1.5"},
      {"first marker counts",
       [](Measurement& m) {
         // Of two markers in one text, the first gives the value.
         m.compass_eval = {test_text(">>> Total error: 2.5\n>>> Total error: 3.5")};
       },
       "QA/CompassCalibrationResult", "Max 2.5"},
      {"marker at the very end",
       [](Measurement& m) { m.compass_eval = {test_text("abc >>> Total error:")}; },
       "QA/CompassCalibrationResult", "Yes"},
      {"no marker", [](Measurement& m) { m.compass_eval = {test_text("Total error: 0.4")}; },
       "QA/CompassCalibrationResult", "Yes"},
      {"calibrations, then evaluations",
       [](Measurement& m) {
         // Calibration texts come first, then evaluation texts, joined with no separator.
         m.compass_eval = {test_text("E1")};
         m.compass_cal = {test_text("C1"), test_text("C2")};
       },
       "QA/CompassCalibration/Text", "C1C2E1"},
      {"SonTek texts from CAL_TIME on",
       [](Measurement& m) {
         // With the first transect's manufacturer set to this value, each calibration text is cut
         // to begin at CAL_TIME; a text without it stays whole.
         m.transects[0].adcp.manufacturer = "SonTek";
         m.compass_cal = {test_text("raw readings CAL_TIME 12:00"), test_text("no marker")};
       },
       "QA/CompassCalibration/Text", "CAL_TIME 12:00no marker"},
      {"no compass text", [](Measurement&) {}, "QA/CompassCalibration", std::nullopt},
      // Moving-bed tests.
      {"no moving-bed test", [](Measurement&) {}, "QA/MovingBedTestType", "None"},
      {"no moving-bed test, no result", [](Measurement&) {}, "QA/MovingBedTestResult",
       std::nullopt},
      {"type of the first selected test",
       [](Measurement& m) {
         // The first selected test, the loop at index 1, gives the type; the unselected first test
         // is passed over.
         m.mb_tests = {mb_test("Stationary", false, "Yes"), mb_test("Loop", true, "No"),
                       mb_test("Stationary", true, "Yes")};
       },
       "QA/MovingBedTestType", "Loop"},
      {"a selected test that found a moving bed",
       [](Measurement& m) {
         // The result is Yes although the first selected test found no moving bed: the third, also
         // selected, found one.
         m.mb_tests = {mb_test("Stationary", false, "Yes"), mb_test("Loop", true, "No"),
                       mb_test("Stationary", true, "Yes")};
       },
       "QA/MovingBedTestResult", "Yes"},
      {"type of the last test when none is selected",
       [](Measurement& m) {
         // With no test selected, the type comes from the last test.
         m.mb_tests = {mb_test("Loop", false, "Yes"), mb_test("Stationary", false, "Yes")};
       },
       "QA/MovingBedTestType", "Stationary"},
      {"no selected test: unknown",
       [](Measurement& m) { m.mb_tests = {mb_test("Loop", false, "Yes")}; },
       "QA/MovingBedTestResult", "Unknown"},
      {"heading difference of exactly 0 left empty",
       [](Measurement& m) {
         // A heading difference of exactly zero is written as an empty element, which FileLayout
         // shows self-closed.
         m.mb_tests = {mb_test("Loop", true, "No")};
         m.mb_tests[0].compass_diff_deg = 0.0;
       },
       "QA/MovingBedTest/HeadingDifference", ""},
      {"unknown flow direction left empty",
       [](Measurement& m) { m.mb_tests = {mb_test("Stationary", true, "No")}; },
       "QA/MovingBedTest/MeanFlowDirection", ""},
      {"moving-bed direction",
       [](Measurement& m) {
         // Directions get two decimals: 12.3456 becomes 12.35.
         m.mb_tests = {mb_test("Loop", true, "No")};
         m.mb_tests[0].mb_dir = 12.3456;
       },
       "QA/MovingBedTest/MovingBedDirection", "12.35"},
      {"test messages, each followed by a separator",
       [](Measurement& m) {
         m.mb_tests = {mb_test("Loop", true, "No")};
         // Each message is followed by "; ", the last one too.
         m.mb_tests[0].messages = {"a", "b"};
       },
       "QA/MovingBedTest/Message", "a; b; "},
      {"no test messages",
       [](Measurement& m) { m.mb_tests = {mb_test("Loop", true, "No")}; },
       "QA/MovingBedTest/Message", std::nullopt},
      // Temperature check.
      {"no independent reading", [](Measurement&) {}, "QA/TemperatureCheck/VerificationTemperature",
       std::nullopt},
      {"independent reading",
       [](Measurement& m) { m.ext_temp_chk.user = 20.5; },
       "QA/TemperatureCheck/VerificationTemperature", "20.50"},
      {"range of every transect's temperatures, unchecked ones too",
       [](Measurement& m) {
         // The range spans all three transects, the unchecked one included, with the NaN reading
         // skipped: constants 10, 10.5 and 11 give 11 - 10 = 1.00.
         m.transects[2].checked = false;
         for (std::size_t k = 0; k < 3; ++k) {
           auto& temp = m.transects[k].sensors.temperature_deg_c;
           temp.selected = "internal";
           temp.internal.emplace().data = ArrayXd::Constant(3, 10.0 + 0.5 * static_cast<double>(k));
         }
         m.transects[1].sensors.temperature_deg_c.internal->data(1) = nan;
       },
       "QA/TemperatureCheck/TemperatureChange", "1.00"},
      {"a user temperature counts where the instrument recorded",
       [](Measurement& m) {
         // Transect 0 selects its user value 14 over its internal 10s, so the range is 14 - 11 =
         // 3.00 and the internal 10 is not counted.
         auto& temp = m.transects[0].sensors.temperature_deg_c;
         temp.selected = "user";
         temp.internal.emplace().data = ArrayXd::Constant(2, 10.0);
         temp.user.emplace().data = ArrayXd::Constant(1, 14.0);
         auto& other = m.transects[1].sensors.temperature_deg_c;
         other.selected = "internal";
         other.internal.emplace().data = ArrayXd::Constant(2, 11.0);
       },
       "QA/TemperatureCheck/TemperatureChange", "3.00"},
      // Quality messages: warnings first.
      {"quality messages joined, warnings first",
       [](Measurement& m) {
         // The transects' message is expected before the user's, though set after it; each keeps
         // its own semicolon and nothing is added between them.
         QAData& qa = m.qa.emplace();
         qa.user.messages = {{"Site Info: Station name not entered;", 2, 2}};
         qa.transects.messages = {{"TRANSECTS: No transects selected;", 1, 0}};
       },
       "QA/Dulo_Message", "TRANSECTS: No transects selected;Site Info: Station name not entered;"},
      {"no quality message", [](Measurement& m) { m.qa.emplace(); }, "QA/Dulo_Message",
       std::nullopt},
      // Edges of the checked transects.
      {"left types that differ", left_types({"Triangular", "Triangular", "Rectangular"}),
       "Processing/Edge/LeftType", "Varies"},
      {"no coefficient for differing types", left_types({"Triangular", "Triangular", "Rectangular"}),
       "Processing/Edge/LeftEdgeCoefficient", "N/A"},
      {"triangular edges", [](Measurement&) {}, "Processing/Edge/LeftEdgeCoefficient", "0.3535"},
      {"an unchecked transect's edge does not count",
       [&left_types](Measurement& m) {
         // Once transect 2 is unchecked, only triangular left edges remain, so the type no longer
         // varies.
         left_types({"Triangular", "Triangular", "Rectangular"})(m);
         m.transects[2].checked = false;
       },
       "Processing/Edge/LeftType", "Triangular"},
      {"fixed rectangular edges", left_types({"Rectangular", "Rectangular", "Rectangular"}),
       "Processing/Edge/LeftEdgeCoefficient", "0.9100"},
      {"user discharge edges", left_types({"User Q", "User Q", "User Q"}),
       "Processing/Edge/LeftEdgeCoefficient", "N/A"},
      {"custom coefficients that differ",
       [](Measurement& m) {
         // Two transects share one custom coefficient and the third gets 0.1 more, so the
         // coefficient reads Varies.
         for (std::size_t k = 0; k < 3; ++k)
           m.transects[k].edges.right.populate_data("Custom", 4.0, 10, 0.5 + (k == 2 ? 0.1 : 0.0));
       },
       "Processing/Edge/RightEdgeCoefficient", "Varies"},
      {"a transect's user-discharge edge has no coefficient",
       [](Measurement& m) { m.transects[0].edges.right.type = "User Q"; },
       "Transect/Edge/RightEdgeCoefficient", ""},
      // Sensors of the checked transects.
      {"one salinity", [](Measurement& m) {
         // The NaN is skipped, leaving the single salinity 0, written with one decimal.
         set_salinity(m.transects[0], {0.0, nan});
         set_salinity(m.transects[1], {0.0});
       },
       "Processing/Sensor/Salinity", "0.0"},
      {"two salinities", [](Measurement& m) {
         set_salinity(m.transects[0], {0.0});
         set_salinity(m.transects[1], {35.0});
       },
       "Processing/Sensor/Salinity", "Varies"},
      {"internal speed of sound written as the ADCP's",
       [](Measurement& m) {
         // A speed of sound from the internal source is written as ADCP.
         for (TransectData& t : m.transects)
           t.sensors.speed_of_sound_mps.selected = "internal";
       },
       "Processing/Sensor/SpeedofSound", "ADCP"},
      {"speed-of-sound sources that differ",
       [](Measurement& m) {
         for (TransectData& t : m.transects)
           t.sensors.speed_of_sound_mps.selected = "internal";
         m.transects[1].sensors.speed_of_sound_mps.selected = "user";
       },
       "Processing/Sensor/SpeedofSound", "Varies"},
      // Drafts: exactly equal or not.
      {"drafts that differ by 4 mm",
       [](Measurement& m) {
         // Drafts are compared exactly: 0.204 against 0.20 makes the depth inconsistent, with no
         // tolerance.
         set_draft(m.transects[0], 0.20);
         set_draft(m.transects[1], 0.20);
         set_draft(m.transects[2], 0.204);
       },
       "Processing/Depth/ADCPDepthConsistent", "No"},
      {"equal drafts",
       [](Measurement& m) {
         for (TransectData& t : m.transects)
           set_draft(t, 0.2);
       },
       "Processing/Depth/ADCPDepthConsistent", "Yes"},
      // Comments.
      {"one comment", [](Measurement& m) { m.comments = {"only"}; }, "UserComment", std::nullopt},
      {"two comments", [](Measurement& m) { m.comments = {"a", "b"}; }, "UserComment",
       "a |||b |||"},
      {"line breaks of every kind",
       [](Measurement& m) { m.comments = {"x\r\ny", "p\nq\rr"}; },
       "UserComment", "x |||y |||p |||q |||r |||"},
      // Uncertainty overrides: 0 is none.
      {"an override of 0 is none",
       [](Measurement& m) {
         // An override of 0 counts as none: no UserRandom element appears, and Random keeps the
         // automatic 3.0.
         Uncertainty& u = m.uncertainty.emplace();
         u.cov_95 = 3.0;
         u.cov_95_user = 0.0;
       },
       "ChannelSummary/Uncertainty/UserRandom", std::nullopt},
      {"an override of 0 leaves the automatic value",
       [](Measurement& m) {
         Uncertainty& u = m.uncertainty.emplace();
         u.cov_95 = 3.0;
         u.cov_95_user = 0.0;
       },
       "ChannelSummary/Uncertainty/Random", "3.0"},
      {"an override",
       [](Measurement& m) {
         // A non-zero override replaces the automatic 3.0 with 5.0 in Edge and is also written as
         // UserEdge.
         Uncertainty& u = m.uncertainty.emplace();
         u.edges_95 = 3.0;
         u.edges_95_user = 5.0;
       },
       "ChannelSummary/Uncertainty/Edge", "5.0"},
      {"an override written as the user's",
       [](Measurement& m) {
         Uncertainty& u = m.uncertainty.emplace();
         u.edges_95 = 3.0;
         u.edges_95_user = 5.0;
       },
       "ChannelSummary/Uncertainty/UserEdge", "5.0"},
      {"unknown coefficient of variation left out",
       [](Measurement& m) { m.uncertainty.emplace(); }, "ChannelSummary/Uncertainty/COV",
       std::nullopt},
      // Site and rating.
      {"no station name or number", [](Measurement&) {}, "SiteInformation", std::nullopt},
      {"station number alone", [](Measurement& m) { m.station_number = "15485500"; },
       "SiteInformation/SiteID", "15485500"},
      {"station number alone, no name", [](Measurement& m) { m.station_number = "15485500"; },
       "SiteInformation/StationName", std::nullopt},
      {"station name alone, empty number", [](Measurement& m) { m.station_name = "Tanana"; },
       "SiteInformation/SiteID", ""},
      {"no rating", [](Measurement&) {}, "ChannelSummary/Other/UserRating", "Not Rated"},
      {"a rating", [](Measurement& m) { m.user_rating = "Good"; },
       "ChannelSummary/Other/UserRating", "Good"},
      // Transects: only the checked ones.
      {"checked transects counted",
       [](Measurement& m) { m.transects[1].checked = false; },
       "ChannelSummary/Other/NumberofTransects", "2"},
      {"start time, UTC",
       [](Measurement&) {}, "Transect/StartDateTime", "06/15/2026 12:00:00"},
      {"a time a hair short of its second keeps it",
       [](Measurement& m) { m.transects[0].date_time.end_serial_time = 1781524859.99999; },
       "Transect/EndDateTime", "06/15/2026 12:01:00"},
      {"a time within the second is truncated",
       [](Measurement& m) { m.transects[0].date_time.end_serial_time = 1781524859.9; },
       "Transect/EndDateTime", "06/15/2026 12:00:59"},
      {"a leap day's last second",
       [](Measurement& m) { m.transects[0].date_time.start_serial_time = 1709251199.5; },
       "Transect/StartDateTime", "02/29/2024 23:59:59"},
      {"before 1970", [](Measurement& m) { m.transects[0].date_time.start_serial_time = -1.5; },
       "Transect/StartDateTime", "12/31/1969 23:59:58"},
      {"no time", [](Measurement& m) { m.transects[0].date_time.start_serial_time = nan; },
       "Transect/StartDateTime", "nan"},
      // Blanking: the transects' mean, or the first transect's excluded distance when larger or
      // when the first transect has no blanking distance.
      {"mean blanking distance",
       [](Measurement& m) {
         // Blanking distances 0.1, 0.2 and 0.3 average 0.2000, and the excluded distance 0 does
         // not exceed it.
         for (std::size_t k = 0; k < m.transects.size(); ++k) {
           m.transects[k].w_vel.blanking_distance_m = 0.1 * static_cast<double>(k + 1);
           m.transects[k].w_vel.excluded_dist_m = 0.0;
         }
       },
       "Instrument/BlankingDistance", "0.2000"},
      {"excluded distance larger than the mean blanking",
       [](Measurement& m) {
         // Every blanking distance is 0.1, so the first transect's larger excluded 0.3 is written.
         for (TransectData& t : m.transects)
           t.w_vel.blanking_distance_m = 0.1;
         m.transects[0].w_vel.excluded_dist_m = 0.3;
       },
       "Instrument/BlankingDistance", "0.3000"},
      {"first transect without blanking distance",
       [](Measurement& m) {
         // With the first blanking distance NaN, its excluded 0.05 is written, even though the
         // others' 0.5 is larger.
         for (TransectData& t : m.transects)
           t.w_vel.blanking_distance_m = 0.5;
         m.transects[0].w_vel.blanking_distance_m = nan;
         m.transects[0].w_vel.excluded_dist_m = 0.05;
       },
       "Instrument/BlankingDistance", "0.0500"},
      {"moving-bed correction of a transect",
       [](Measurement& m) { m.discharge[0].total_uncorrected = m.discharge[0].total / 1.05; },
       "Transect/Discharge/MovingBedPercentCorrection", "5.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m = bare_measurement();
    c.change(m);
    // Parsed fails the case if the summary is not well-formed XML.
    const Parsed p(summary_of(m));
    EXPECT_EQ(c.expected, p.at(c.path));
  }
}

// Transect 1 is unchecked, leaving totals 11.875 and 13.875, middles 10 and 12, and a left
// discharge of 0.25 twice.
TEST(XmlSummary, ChannelDischargesAreTheMeansOfTheCheckedTransects) {
  Measurement m = bare_measurement(3);
  m.transects[1].checked = false;
  // Totals 11.875 and 13.875: mean 12.875; uncorrected 10 % lower on the third.
  m.discharge[2].total_uncorrected = m.discharge[2].total / 1.1;
  const Parsed p(summary_of(m));
  EXPECT_EQ("12.875", p.at("ChannelSummary/Discharge/Total"));
  EXPECT_EQ("11.000", p.at("ChannelSummary/Discharge/Middle"));
  EXPECT_EQ("0.250", p.at("ChannelSummary/Discharge/Left"));
  // The correction compares the mean corrected total with the mean uncorrected total: (11.875 +
  // 12.614) / 2 = 12.244, and 12.875 / 12.244 - 1 is about 5.15 %.
  const double uncorrected = (11.875 + 13.875 / 1.1) / 2.0;
  EXPECT_EQ(format_fixed((12.875 / uncorrected - 1.0) * 100.0, 2),
            p.at("ChannelSummary/Discharge/MovingBedPercentCorrection"));
  // The left share is 100 × 0.25 / 12.875, about 1.94 %.
  EXPECT_EQ(format_fixed(100.0 * 0.25 / 12.875, 2), p.at("ChannelSummary/Other/LeftQPer"));
  // The two checked 200 s transects add up to 400 s.
  EXPECT_EQ("400.00", p.at("ChannelSummary/Other/Duration"));
  std::vector<std::string> files;
  for (const pugi::xml_node t : p.root.children("Transect"))
    files.emplace_back(t.child_value("Filename"));
  // Only checked transects get a Transect element, in their order.
  EXPECT_EQ((std::vector<std::string>{"T0.PD0", "T2.PD0"}), files);
}

TEST(XmlSummary, NumbersThatAreNotFiniteAreWrittenAsWords) {
  Measurement m = bare_measurement(1);
  // A negative NaN is written as plain "nan", and the infinities as inf and -inf.
  m.discharge[0].top = -nan;
  m.discharge[0].middle = inf;
  m.discharge[0].bottom = -inf;
  const Parsed p(summary_of(m));
  EXPECT_EQ("nan", p.at("Transect/Discharge/Top"));
  EXPECT_EQ("inf", p.at("Transect/Discharge/Middle"));
  EXPECT_EQ("-inf", p.at("Transect/Discharge/Bottom"));
  // Width and area need a boat track, which this transect lacks.
  EXPECT_EQ("nan", p.at("Transect/Other/Width"));
}

TEST(XmlSummary, HostileTextsStayWellFormedWithoutForbiddenCharacters) {
  // Texts with markup characters, control bytes, bytes that are not UTF-8 and valid non-ASCII
  // letters go into comments, the station name, a file name, a test text and both summary
  // arguments.
  Measurement m = bare_measurement(1);
  m.comments = {"a < b && c >>> d", std::string("bell\x01 esc\x1b tab\t bad\xff\xc3 end"),
                "Müller"};
  m.station_name = "Tanana <at> Fairbanks & \"Nenana\"";
  m.transects[0].file_name = std::string("x&y<z>\x02.PD0");
  // The bell byte after FAIL is removed. The literal &amp; comes back unchanged, so it was escaped
  // again on writing.
  m.system_tst = {test_text("<test>\r\n&amp; ]]> FAIL\x07")};
  const std::string xml = xml_summary(m, "Dulo & <4.16>", std::string("a&b\x03_Dulo"));
  const Parsed p(xml);
  // The control bytes \x01 and \x1b and the stray bytes \xff and \xc3 are removed, the tab and ü
  // are kept, and each comment ends with " |||".
  EXPECT_EQ(std::string("a < b && c >>> d |||bell esc tab\t bad end |||Müller |||"),
            p.at("UserComment"));
  EXPECT_EQ("Tanana <at> Fairbanks & \"Nenana\"", p.at("SiteInformation/StationName"));
  EXPECT_EQ("x&y<z>.PD0", p.at("Transect/Filename"));
  // A reader sees the line break "\r\n" as "\n", as XML asks.
  EXPECT_EQ("<test>\n&amp; ]]> FAIL", p.at("QA/DiagnosticTest/Text"));
  // The one upper-case FAIL gives "1 Failed".
  EXPECT_EQ("1 Failed", p.at("QA/DiagnosticTestResult"));
  EXPECT_STREQ("a&b_Dulo", p.root.attribute("DuloFilename").value());
  EXPECT_STREQ("Dulo & <4.16>", p.root.attribute("DuloVersion").value());
  EXPECT_EQ("Dulo & <4.16>", p.at("Processing/SoftwareVersion"));
  // Nothing unescaped slipped through.
  EXPECT_EQ(std::string::npos, xml.find("<z>"));
  EXPECT_EQ(std::string::npos, xml.find('\x01'));
  EXPECT_EQ(std::string::npos, xml.find('\xff'));
}

// Measurements without usable transects, or with only tests, must still give a well-formed summary
// with the right number of Transect elements.
TEST(XmlSummary, IncompleteMeasurementsGiveAWellFormedSummary) {
  struct Case {
    const char* name;
    Measurement m;
    std::size_t transects;  // Transect elements
  };
  Measurement unchecked = bare_measurement(2);
  for (TransectData& t : unchecked.transects)
    t.checked = false;
  Measurement short_discharge = bare_measurement(2);
  short_discharge.transects[1].checked = false;
  // Dropping the last discharge leaves the unchecked transect without one, so the summary has to
  // be written without it.
  short_discharge.discharge.pop_back();
  Measurement tests_only;
  tests_only.mb_tests = {mb_test("Loop", true, "Unknown")};
  tests_only.system_tst = {test_text("")};
  // A marker followed by no number and a lone CAL_TIME test the ends of the text rules.
  tests_only.compass_eval = {test_text(">>> Total error:x")};
  tests_only.compass_cal = {test_text("CAL_TIME")};
  const Case cases[] = {{"nothing checked", unchecked, 0},
                        {"no transects at all", Measurement(), 0},
                        {"no discharge for an unchecked transect", short_discharge, 1},
                        {"tests without transects", tests_only, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p(summary_of(c.m));
    ASSERT_TRUE(p.root);
    const auto transects = p.root.children("Transect");
    // children() gives a range without a size, so the Transect elements are counted with
    // std::distance.
    EXPECT_EQ(c.transects, static_cast<std::size_t>(std::distance(transects.begin(), transects.end())));
    EXPECT_EQ(std::to_string(c.transects), p.at("ChannelSummary/Other/NumberofTransects"));
    EXPECT_EQ("Not Rated", p.at("ChannelSummary/Other/UserRating"));
    // With no checked transect the mean discharge, the mean course and the edge coefficient read
    // nan, and the edge type is empty.
    if (c.transects == 0) {
      EXPECT_EQ("nan", p.at("ChannelSummary/Discharge/Total"));
      EXPECT_EQ("nan", p.at("ChannelSummary/Other/MeanCourseMadeGood"));
      EXPECT_EQ("", p.at("Processing/Edge/LeftType"));
      EXPECT_EQ("nan", p.at("Processing/Edge/LeftEdgeCoefficient"));
    }
  }
}

// --- The file -------------------------------------------------------------------------------

TEST(XmlSummary, FileLayout) {
  // One transect and a selected loop test with zero heading difference, so the file holds an empty
  // leaf to check.
  Measurement m = bare_measurement(1);
  m.mb_tests = {mb_test("Loop", true, "No")};
  m.mb_tests[0].compass_diff_deg = 0.0;
  const TempFolder folder("layout");
  const fs::path file = folder.path / "river_Dulo.xml";
  // DuloFilename holds the file name without its folder and its .xml ending.
  m.xml_output("Dulo 4.16", file.string());
  const std::string xml = read_text(file);
  // find returning 0 means the file begins with exactly this text: declaration, stylesheet
  // instruction, root attributes, tab indentation and type attributes.
  EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<?xml-stylesheet type= \"text/xsl\" href=\"DuloStylesheet.xsl\"?>\n"
                         "<Channel DuloFilename=\"river_Dulo\" DuloVersion=\"Dulo 4.16\">\n"
                         "\t<QA>\n"
                         "\t\t<DiagnosticTestResult type=\"char\">None</DiagnosticTestResult>\n"))
      << xml;
  // One tab per level, units after the type, empty leaves closed at once.
  EXPECT_NE(std::string::npos,
            xml.find("\n\t\t<MovingBedTest>\n\t\t\t<Filename type=\"char\">Loop.PD0</Filename>\n"));
  EXPECT_NE(std::string::npos,
            xml.find("\n\t\t\t<HeadingDifference type=\"double\" unitsCode=\"deg\" />\n"));
  EXPECT_NE(std::string::npos,
            xml.find("\n\t\t\t<Total type=\"double\" unitsCode=\"cms\">11.875</Total>\n"));
  // "</Channel>\n" is 11 characters, so the file ends with the closing root tag and one newline.
  EXPECT_EQ("</Channel>\n", xml.substr(xml.size() - 11));

  const Parsed p(xml);
  // With no station name or number there is no SiteInformation element, so the root's children
  // start at QA.
  EXPECT_EQ((std::vector<std::string>{"QA", "Instrument", "Processing", "Transect",
                                      "ChannelSummary"}),
            child_names(p.root));
  // Every leaf is typed; physical values carry a known unit.
  const std::set<std::string> types = {"char", "double", "integer", "boolean"};
  const std::set<std::string> units = {"m", "mps", "cms", "sqm", "deg", "degC", "sec", "ppt",
                                       "kHz"};
  // The XPath selects every element without element children. Each such leaf needs one of the four
  // types, and any unitsCode must be one of the known units.
  for (const pugi::xpath_node& x : p.doc.select_nodes("//*[not(*)]")) {
    const pugi::xml_node e = x.node();
    if (std::string(e.name()) == "Channel")
      continue;
    EXPECT_TRUE(types.count(e.attribute("type").value())) << e.name();
    if (e.attribute("unitsCode")) {
      EXPECT_TRUE(units.count(e.attribute("unitsCode").value())) << e.name();
    }
  }
}

TEST(XmlSummary, UnwritableFileIsReportedWithItsName) {
  const TempFolder folder("unwritable");
  // The folder "missing" is never created, so writing must fail with a FileError carrying exactly
  // this path.
  const std::string file = (folder.path / "missing" / "m_Dulo.xml").string();
  try {
    bare_measurement(1).xml_output("Dulo 4.16", file);
    FAIL() << "no error for a missing folder";
  } catch (const FileError& e) {
    EXPECT_EQ(file, e.file());
  }
}

// --- A virtual river ------------------------------------------------------------------------

// A flat channel 60 m wide flowing towards 20 degrees, whose custom edges match the river:
// every part of the discharge has a true value. Four reciprocal transects, a loop test, a
// failed system test and a compass evaluation.
json river_scenario() {
  return json::parse(R"({"width_m": 60, "bed": "flat", "max_depth_m": 3.0, "bank_depth_m": 3.0,
    "mean_velocity_mps": 1.0, "flow_direction_deg": 20, "transects": 4, "boat_speed_mps": 1.0,
    "left_edge_m": 5, "right_edge_m": 4, "matched_edges": true, "magnetic_variation_deg": 10,
    "loop_test": true, "system_test": "fail", "compass_error_deg": 0.6})");
}

// Reads the element's text as a double, recording a failure when the path is absent.
double number_at(pugi::xml_node node, const char* path) {
  const pugi::xml_node e = node.first_element_by_path(path);
  EXPECT_TRUE(e) << path;
  return std::stod(e.text().get());
}

// The smallest angle between two directions, from 0 to 180: 350 and 10 give fmod(340, 360) = 340,
// then min(340, 20) = 20.
double angle_difference(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

TEST(XmlSummary, VirtualRiverSummaryAgreesWithTheRiver) {
  const test::WrittenRiver w(river_scenario(), "xml_summary", 7);
  // The acquisition program's processing: the power law of the river, as it was recorded.
  Measurement m({w.mmt()}, "TRDI", "Original");
  m.station_name = "Virtual River";
  m.station_number = "00000001";
  ASSERT_EQ(4u, m.transects.size());
  const fs::path file = w.folder / "virtual_Dulo.xml";
  m.xml_output("Dulo 4.16", file.string());
  const Parsed p(read_text(file));

  // With station name and number set, SiteInformation comes first, followed by one Transect per
  // checked transect, four here.
  EXPECT_EQ((std::vector<std::string>{"SiteInformation", "QA", "Instrument", "Processing",
                                      "Transect", "Transect", "Transect", "Transect",
                                      "ChannelSummary"}),
            child_names(p.root));
  EXPECT_EQ((std::vector<std::string>{"DiagnosticTestResult", "CompassCalibrationResult",
                                      "MovingBedTestType", "MovingBedTestResult", "DiagnosticTest",
                                      "CompassCalibration", "MovingBedTest", "TemperatureCheck",
                                      "Dulo_Message"}),
            child_names(p.root.child("QA")));
  // The scenario's failed system test, loop test and magnetic variation of 10 show up in QA and
  // Processing, the variation with two decimals.
  EXPECT_EQ("1 Failed", p.at("QA/DiagnosticTestResult"));
  EXPECT_EQ("Loop", p.at("QA/MovingBedTestType"));
  EXPECT_EQ("TRDI", p.at("Instrument/Manufacturer"));
  EXPECT_EQ("1200", p.at("Instrument/Frequency"));
  EXPECT_EQ("20.0", p.at("Instrument/BeamAngle"));
  EXPECT_EQ("10.00", p.at("Processing/Navigation/MagneticVariation"));
  EXPECT_EQ("Custom", p.at("Processing/Edge/LeftType"));

  // Each transect's discharge as computed, and as the river gives it.
  std::size_t k = 0;
  double true_mean = 0.0;
  // Each Transect element is paired with transect k in order. Its numbers must match the computed
  // ones and lie within 0.5 % of the river's true discharge, and its width within 1 % of 60 m.
  for (const pugi::xml_node t : p.root.children("Transect")) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.transects[k].file_name, t.child_value("Filename"));
    const pugi::xml_node q = t.child("Discharge");
    EXPECT_EQ(format_fixed(m.discharge[k].total, 3), q.child_value("Total"));
    EXPECT_EQ(format_fixed(m.discharge[k].left, 3), q.child_value("Left"));
    const double truth = w.measurement.transects[k].truth.total;
    // Four transects, so each true total adds a quarter to the true mean.
    true_mean += truth / 4.0;
    EXPECT_NEAR(truth, number_at(t, "Discharge/Total"), 0.005 * truth);
    EXPECT_NEAR(60.0, number_at(t, "Other/Width"), 0.6);
    // The boat crosses square to the flow, from its start bank.
    const double course = m.transects[k].start_edge == "Left" ? 110.0 : 290.0;
    // The flow heads to 20 degrees, so crossing square to it is 20 + 90 = 110 from the left bank
    // and 290 from the right, within 2 degrees.
    EXPECT_LT(angle_difference(course, number_at(t, "Other/CourseMadeGood")), 2.0);
    EXPECT_LT(angle_difference(20.0, number_at(t, "Other/MeanFlowDirection")), 1.0);
    EXPECT_EQ(std::to_string(m.transects[k].in_transect_idx.size()),
              std::string(t.child("Other").child_value("NumberofEnsembles")));
    EXPECT_EQ("0.00", std::string(t.child("Other").child_value("PercentInvalidEns")));
    ++k;
  }
  EXPECT_EQ(4u, k);
  EXPECT_EQ("06/15/2026 12:00:00", p.at("Transect/StartDateTime"));

  const std::map<std::string, double> means = Measurement::mean_discharges(m);
  // The channel total must equal mean_discharges' mean at three decimals and lie within 0.5 % of
  // the true mean.
  EXPECT_EQ(format_fixed(means.at("total_mean"), 3), p.at("ChannelSummary/Discharge/Total"));
  EXPECT_NEAR(true_mean, number_at(p.root, "ChannelSummary/Discharge/Total"), 0.005 * true_mean);
  // Four checked transects. A plain arithmetic mean of the courses 110 and 290 would give 200 and
  // fail the 2-degree check that follows.
  EXPECT_EQ("4", p.at("ChannelSummary/Other/NumberofTransects"));
  // Reciprocal courses average to the crossing from the left bank, not to noise.
  EXPECT_LT(angle_difference(110.0, number_at(p.root, "ChannelSummary/Other/MeanCourseMadeGood")),
            2.0);
  EXPECT_LT(angle_difference(20.0, number_at(p.root, "ChannelSummary/Other/MeanFlowDirection")),
            1.0);
  // Width within 0.6 m. The next check's area is 60 m × 3 m = 180 m² over the flat bed, allowed 3
  // %, that is 5.4 m².
  EXPECT_NEAR(60.0, number_at(p.root, "ChannelSummary/Other/MeanWidth"), 0.6);
  // The custom edges shape the edge areas a little: a few tenths of a square metre each.
  EXPECT_NEAR(180.0, number_at(p.root, "ChannelSummary/Other/MeanArea"), 0.03 * 180.0);

  // Saved and reopened as saved: the times read back from the saved date numbers are the same.
  const Measurement processed({w.mmt()}, "TRDI", "Dulo");
  // The same recording is processed again and summarised, then saved with Meas2Matlab and reopened
  // from that file for a third summary.
  const Parsed before(xml_summary(processed, "Dulo 4.16", "virtual_Dulo"));
  const std::string mat = Meas2Matlab::save_matlab_file(
      processed, (w.folder / "virtual_Dulo").string(), "Dulo 4.16");
  const Measurement reopened({mat}, "Dulo", "None");
  const Parsed again(xml_summary(reopened, "Dulo 4.16", "virtual_Dulo"));
  // Start and end time of each Transect element in order; all three summaries must give the same
  // list.
  const auto times = [](const Parsed& x) {
    std::vector<std::string> out;
    for (const pugi::xml_node t : x.root.children("Transect")) {
      out.emplace_back(t.child_value("StartDateTime"));
      out.emplace_back(t.child_value("EndDateTime"));
    }
    return out;
  };
  // Reprocessing keeps the first summary's times, and reopening the saved file keeps them again.
  EXPECT_EQ(times(p), times(before));
  EXPECT_EQ(times(before), times(again));
}

// --- A real measurement ---------------------------------------------------------------------

TEST(XmlSummary, RealWinRiverMeasurement) {
  DULO_SHARED_FILE(mmt, "trdi/winriver02/winriver02.mmt");
  const Measurement m({mmt.string()}, "TRDI", "Dulo");
  const Parsed p(xml_summary(m, "Dulo 4.16", "winriver02_Dulo"));
  // Indices of the checked transects; the k-th Transect element must belong to checked[k].
  const std::vector<Index> checked = Measurement::checked_transects(m);
  ASSERT_FALSE(checked.empty());
  std::size_t k = 0;
  for (const pugi::xml_node t : p.root.children("Transect")) {
    ASSERT_LT(k, checked.size());
    const auto n = static_cast<std::size_t>(checked[k]);
    EXPECT_EQ(m.transects[n].file_name, t.child_value("Filename"));
    EXPECT_EQ(format_fixed(m.discharge[n].total, 3), t.child("Discharge").child_value("Total"));
    ++k;
  }
  // No Transect element beyond the checked transects.
  EXPECT_EQ(checked.size(), k);
  EXPECT_EQ(std::to_string(checked.size()), p.at("ChannelSummary/Other/NumberofTransects"));
  // A QA message element is expected exactly when the quality checks produced messages.
  EXPECT_TRUE(p.at("QA/Dulo_Message").has_value() == !m.qa->all_messages().empty());
}

}  // namespace
}  // namespace dulo
