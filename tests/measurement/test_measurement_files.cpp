// Real measurements loaded whole: what they record beside their transects, and the quality
// record a hydrographer would expect of them.

#include "TestData.h"

#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace dulo {
namespace {

std::vector<std::string> messages(const QAData& qa) {
  std::vector<std::string> out;
  for (const QAMessage& m : qa.all_messages())
    out.push_back(m.text);
  return out;
}

void expect_messages(const QAData& qa, const std::vector<std::string>& expected) {
  const std::vector<std::string> all = messages(qa);
  for (const std::string& text : expected)
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), text))
        << text << "\nin " << ::testing::PrintToString(all);
}

// One transect on the Tanana at the end of its day: WinRiver II's file carries no tests, no
// station, no water temperature (-32768), a transducer depth and edge distances of 0, no
// variation although GGA was recorded, and GGA with gaps.
TEST(MeasurementFiles, WinRiverMeasurementAsAHydrographerWouldJudgeIt) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.mmt");
  const Measurement m({path.string()}, "TRDI", "Original");
  ASSERT_EQ(1u, m.transects.size());
  EXPECT_EQ("TRDI", m.source);
  EXPECT_EQ("WR2", m.processing);
  EXPECT_TRUE(m.system_tst.empty() && m.compass_cal.empty() && m.compass_eval.empty());
  EXPECT_TRUE(std::isnan(m.ext_temp_chk.user));
  // Its remarks are empty and its transect has no notes.
  EXPECT_EQ(std::vector<std::string>{"MMT Remarks: "}, m.comments);

  // One transect: no spread to measure, so no total uncertainty either.
  ASSERT_TRUE(m.uncertainty && m.qa);
  EXPECT_TRUE(std::isnan(m.uncertainty->cov_95));
  EXPECT_TRUE(std::isnan(m.uncertainty->total_95));
  EXPECT_EQ(3.0, m.uncertainty->moving_bed_95);
  EXPECT_EQ(0.0, m.uncertainty->edges_95);

  const QAData& qa = *m.qa;
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"transects", "caution"}, {"system_tst", "warning"}, {"compass", "warning"},
      {"temperature", "caution"}, {"movingbed", "warning"}, {"user", "caution"},
      {"depths", "warning"},      {"edges", "warning"},    {"bt_vel", "good"},
      {"w_vel", "good"},          {"vtg_vel", "inactive"}};
  for (const auto& [key, status] : statuses)
    EXPECT_EQ(status, qa.area(key)->status) << key;
  expect_messages(qa, {"Transects: Only one transect selected;",
                       "SYSTEM TEST: No system test;",
                       "COMPASS: No compass calibration or evaluation;",
                       "COMPASS: Magnetic variation is 0 and GPS data are present;",
                       "Temperature: No independent temperature reading;",
                       "MOVING-BED TEST: No moving bed test;",
                       "Site Info: Station name not entered;",
                       "Site Info: Station number not entered;",
                       "DEPTH: Transducer depth is too shallow, likely 0;",
                       "EDGES: Left edge has zero Q;",
                       "EDGES: Right edge has zero Q;"});
  // Warnings come first.
  const std::vector<QAMessage> all = qa.all_messages();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const QAMessage& a, const QAMessage& b) {
    return a.priority < b.priority;
  }));
}

// A hand-held M9 on a lake at Caputh: a discharge near zero, patchy bottom track, no tests in
// the folder, no moving-bed test and no site information.
TEST(MeasurementFiles, CaputhLakeTransectAsAHydrographerWouldJudgeIt) {
  DULO_SHARED_FILE(path, "sontek/caputh/Abfluss_v.mat");
  const Measurement m({path.string()}, "SonTek", "Original");
  ASSERT_EQ(1u, m.transects.size());
  EXPECT_EQ("SonTek", m.source);
  EXPECT_TRUE(m.processing.empty());
  EXPECT_TRUE(m.system_tst.empty() && m.compass_cal.empty());
  ASSERT_TRUE(m.uncertainty && m.qa);
  // A flow this small makes every share of it large.
  EXPECT_GT(std::abs(m.uncertainty->invalid_95), 10.0);
  const QAData& qa = *m.qa;
  for (const char* key : {"bt_vel", "depths", "w_vel", "movingbed", "system_tst", "compass"})
    EXPECT_EQ("warning", qa.area(key)->status) << key;
  EXPECT_EQ("caution", qa.extrapolation.status);
  expect_messages(qa, {"COMPASS: No compass calibration;",
                       "BT-All: Int. Q for invalid ensembles in a transect exceeds 25.0%;",
                       "WT-All: Int. Q for invalid cells and ensembles in a transect exceeds  25%;",
                       "Extrapolation: The extrapolation uncertainty is more than 2 percent;",
                       "    Carefully review the extrapolation;",
                       "Temperature: No independent temperature reading;"});
}

}  // namespace
}  // namespace dulo

namespace dulo {
namespace {

// Both real measurements load with every processing kind, and Dulo's processing keeps the
// discharge of WinRiver II's, where the instrument saw the bed well, within a few per cent.
TEST(MeasurementFiles, EveryProcessingKindOfTheRealMeasurements) {
  DULO_SHARED_FILE(mmt, "trdi/winriver02/winriver02.mmt");
  DULO_SHARED_FILE(mat, "sontek/caputh/20250117164416.mat");
  struct Case {
    std::string file;
    const char* source;
  };
  for (const Case& c : {Case{mmt.string(), "TRDI"}, Case{mat.string(), "SonTek"}}) {
    std::map<std::string, double> total;
    for (const char* kind : {"Dulo", "None", "Original"}) {
      SCOPED_TRACE(c.file + " " + kind);
      const Measurement m({c.file}, c.source, kind);
      ASSERT_EQ(1u, m.discharge.size());
      EXPECT_TRUE(std::isfinite(m.discharge[0].total));
      ASSERT_TRUE(m.qa && m.uncertainty && m.initial_settings);
      EXPECT_EQ(kind == std::string("Original") ? (c.source == std::string("TRDI") ? "WR2" : "")
                                                  : std::string(kind),
                m.processing);
      total[kind] = m.discharge[0].total;
    }
    if (std::string(c.source) == "TRDI") {
      EXPECT_NEAR(total["Original"], total["Dulo"], 0.05 * std::abs(total["Original"]));
    }
  }
}

}  // namespace
}  // namespace dulo
