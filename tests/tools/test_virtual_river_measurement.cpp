// The measurement as a whole, loaded by its constructor from virtual-river files: its summaries
// against the river's geometry and flow, its EDI verticals against the river's cumulative
// discharge, and its quality record for a clean measurement and for the faults a hydrographer
// meets in the field.

#include "Generator.h"
#include "River.h"
#include "WrittenRiver.h"

#include "dulo/measurement/Measurement.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace dulo {
namespace {

using Written = test::WrittenRiver;
using nlohmann::json;

// A parabolic channel with banks 0.5 m deep, edges whose coefficients match the river, GPS, a
// pace that makes four transects last 800 s, a heading that swings a little about the course, a
// loop test, a passed system test and a well calibrated compass.
json river_scenario() {
  return json::parse(R"({"width_m": 60, "bed": "parabolic", "max_depth_m": 3.0,
    "bank_depth_m": 0.5, "mean_velocity_mps": 1.0, "flow_direction_deg": 20, "transects": 4,
    "boat_speed_mps": 0.25, "left_edge_m": 5, "right_edge_m": 5, "matched_edges": true,
    "magnetic_variation_deg": 10, "yaw_deg": 3, "loop_test": true, "system_test": "pass",
    "compass_error_deg": 0.1})");
}

Measurement load(const Written& w) {
  return w.measurement.format == "TRDI" ? Measurement({w.mmt()}, "TRDI", "Original")
                                        : Measurement(w.transect_files(), w.measurement.format,
                                                      "Original");
}

double angle_difference(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Distance from the left bank at which the river's discharge reaches `fraction` of the whole.
double truth_position(const vr::River& river, double fraction) {
  const double width = river.channel().width_m;
  const double target = fraction * river.full_discharge(0.0, width);
  double lo = 0.0;
  double hi = width;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (river.full_discharge(0.0, mid) < target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(VirtualRiverMeasurement, EdiVerticalsFallWhereTheRiverPutsTheCumulativeDischarge) {
  // Pings a metre apart, as a boat crossing at walking pace records them, over a bed with steep
  // banks whose edges the custom coefficients describe exactly (on sloping banks they hold only
  // for the pings nearest the bank, while the edge discharge comes from the ten nearest).
  json scenario = river_scenario();
  scenario["boat_speed_mps"] = 1.0;
  scenario["bed"] = "flat";
  scenario["bank_depth_m"] = 3.0;
  const Written w(scenario, "measurement_edi", 5);
  const vr::Scenario s = vr::scenario_from_json(scenario);
  const vr::River river(s.channel, s.profile, s.mean_velocity_mps);
  const Measurement m = load(w);
  ASSERT_EQ(4u, m.transects.size());
  const double ensemble_width = s.boat_speed_mps * s.ensemble_duration_s;

  for (Index n : {0, 1}) {  // started at the left bank, then at the right
    SCOPED_TRACE(m.transects[static_cast<std::size_t>(n)].start_edge);
    const bool from_left = m.transects[static_cast<std::size_t>(n)].start_edge == "Left";
    std::vector<double> percents = {90, 10, 50, 30, 70, 100};
    const Measurement::Edi edi = Measurement::compute_edi(m, n, percents);
    ASSERT_EQ((std::vector<double>{10, 30, 50, 70, 90, 100}), percents);
    ASSERT_EQ(percents, edi.percent);
    for (std::size_t j = 0; j + 1 < percents.size(); ++j) {
      SCOPED_TRACE(percents[j]);
      const double y = truth_position(river, from_left ? percents[j] / 100 : 1 - percents[j] / 100);
      const double from_start = from_left ? y : s.channel.width_m - y;
      // The vertical is the first ping past the point where the percentage is reached.
      EXPECT_GT(edi.distance[j], from_start - 0.02 * ensemble_width) << from_start;
      EXPECT_LE(edi.distance[j], from_start + 1.02 * ensemble_width) << from_start;
      EXPECT_NEAR(river.depth(y), edi.depth[j], 0.05);
      EXPECT_NEAR(s.mean_velocity_mps, edi.velocity[j], 0.1);
      EXPECT_GT(edi.actual_q[j], edi.target_q[j]);
      ASSERT_TRUE(edi.lat[j] && edi.lon[j]);
      EXPECT_NEAR(s.origin_lat_deg, *edi.lat[j], 0.01);
    }
    // The whole discharge is never exceeded: a row without a vertical, not a missing row.
    EXPECT_TRUE(std::isnan(edi.distance.back()));
    EXPECT_FALSE(edi.lat.back().has_value());
    EXPECT_NEAR(m.discharge[static_cast<std::size_t>(n)].total, edi.target_q.back(), 1e-9);
  }
}

TEST(VirtualRiverMeasurement, PropertiesDescribeTheRiverSection) {
  // Water flowing north: the transects' directions fall on both sides of 0 degrees.
  json scenario = river_scenario();
  scenario["flow_direction_deg"] = 0;
  const Written w(scenario, "measurement_properties", 6);
  const vr::Scenario s = vr::scenario_from_json(scenario);
  const vr::River river(s.channel, s.profile, s.mean_velocity_mps);
  Measurement m = load(w);
  ASSERT_EQ(4u, m.transects.size());

  // The area of the section by Simpson's rule over the river's own depths.
  const int panels = 600;
  const double h = s.channel.width_m / panels;
  double area = 0.0;
  for (int i = 0; i <= panels; ++i)
    area += (i == 0 || i == panels ? 1 : i % 2 == 1 ? 4 : 2) * river.depth(i * h);
  area *= h / 3;

  const Measurement::Properties p = Measurement::compute_measurement_properties(m);
  ASSERT_EQ(5u, p.width.size());
  ASSERT_EQ(4u, p.avg_boat_course.size());
  for (std::size_t n = 0; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(s.channel.width_m, p.width[n], 0.5);
    // The edges' areas are shaped by their custom discharge coefficients, made for the
    // discharge, not the area: a few tenths of a square metre each.
    EXPECT_NEAR(area, p.area[n], 0.03 * area) << p.area[n];
    EXPECT_NEAR(s.mean_velocity_mps, p.avg_water_speed[n], 0.03);
    EXPECT_LT(angle_difference(s.flow_direction_deg, p.avg_water_dir[n]), 1.0);
    EXPECT_NEAR(s.channel.max_depth_m, p.max_depth[n], 0.05);
    EXPECT_NEAR(area / s.channel.width_m, p.avg_depth[n], 0.03 * area / s.channel.width_m);
    EXPECT_NEAR(s.boat_speed_mps, p.avg_boat_speed[n], 0.02);
    // The fastest cells are those near the surface of the deepest verticals.
    EXPECT_GT(p.max_water_speed[n], s.mean_velocity_mps);
    EXPECT_LT(p.max_water_speed[n], 1.3 * s.mean_velocity_mps);
    if (n < 4) {
      const bool from_left = m.transects[n].start_edge == "Left";
      EXPECT_LT(angle_difference(s.flow_direction_deg + (from_left ? 90 : 270),
                                 p.avg_boat_course[n]),
                1.0);
    }
  }
  EXPECT_LT(p.width_cov[4], 1.0);
  EXPECT_LT(p.area_cov[4], 2.0);

  // A transect without a boat track has no properties and no part in the measurement's.
  {
    Measurement lost = m;
    lost.transects[3].boat_vel.bt_vel->u_processed_mps.setConstant(kNaN);
    const Measurement::Properties q = Measurement::compute_measurement_properties(lost);
    EXPECT_TRUE(std::isnan(q.width[3]) && std::isnan(q.area[3]) && std::isnan(q.avg_boat_course[3]));
    EXPECT_DOUBLE_EQ((p.width[0] + p.width[1] + p.width[2]) / 3, q.width[4]);
  }

  // One checked transect: no spread to speak of.
  for (std::size_t n = 1; n < 4; ++n)
    m.transects[n].checked = false;
  const Measurement::Properties one = Measurement::compute_measurement_properties(m);
  EXPECT_TRUE(std::isnan(one.width_cov[4]));
  EXPECT_TRUE(std::isnan(one.area_cov[4]));
  EXPECT_DOUBLE_EQ(one.width[0], one.width[4]);

  // The temperature series: one sample per ensemble, each at the end of its ensemble.
  const auto [temperature, times] = Measurement::compute_time_series(m, "Temperature");
  const DateTime& dt = m.transects[0].date_time;
  ASSERT_EQ(static_cast<std::size_t>(dt.ens_duration_sec.size()), temperature.size());
  ASSERT_EQ(temperature.size(), times.size());
  EXPECT_NEAR(15.0, temperature.front(), 0.01);
  const double first = dt.ens_duration_sec(0);  // unknown for the first ping of a PD0 file
  EXPECT_DOUBLE_EQ(dt.start_serial_time + (std::isnan(first) ? 0.0 : first), times.front());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_TRUE(Measurement::compute_time_series(m, "Salinity").first.empty());
}

// The texts of an area's messages.
std::vector<std::string> texts(const QAArea& area) {
  std::vector<std::string> out;
  for (const QAMessage& msg : area.messages)
    out.push_back(msg.text);
  return out;
}

bool has_message(const QAData& qa, const std::string& text) {
  const std::vector<QAMessage> all = qa.all_messages();
  return std::any_of(all.begin(), all.end(), [&](const QAMessage& m) { return m.text == text; });
}

TEST(VirtualRiverMeasurement, CleanMeasurementIsGoodInEveryArea) {
  for (const char* format : {"TRDI", "SonTek"}) {
    SCOPED_TRACE(format);
    json scenario = river_scenario();
    scenario["format"] = format;
    const Written w(scenario, std::string("measurement_clean_") + format, 7);
    const Measurement m = load(w);
    ASSERT_TRUE(m.qa && m.uncertainty);
    const QAData& qa = *m.qa;
    const bool trdi = std::string(format) == "TRDI";
    for (const std::string& key : QAData::message_order()) {
      SCOPED_TRACE(key);
      if (key == "temperature" && !trdi) {
        // RiverSurveyor Live keeps no independent reading: the hydrographer enters it.
        EXPECT_EQ("caution", qa.temperature.status);
        EXPECT_EQ(std::vector<std::string>{"Temperature: No independent temperature reading;"},
                  texts(qa.temperature));
        continue;
      }
      EXPECT_EQ("good", qa.area(key)->status);
      EXPECT_TRUE(qa.area(key)->messages.empty()) << ::testing::PrintToString(texts(*qa.area(key)));
    }
    ASSERT_EQ(1u, m.system_tst.size());
    ASSERT_TRUE(m.system_tst[0].result.sysTest);
    EXPECT_EQ(std::optional<int>(0), m.system_tst[0].result.sysTest->n_failed);
    // WinRiver II's test includes the correlation tables of a quiet receiver.
    EXPECT_EQ(trdi, m.system_tst[0].result.pt3.has_value());
    ASSERT_EQ(1u, m.compass_cal.size());
    // Four transects of one river: the discharge is known to within a few per cent.
    EXPECT_LT(m.uncertainty->cov, 1.0);
    EXPECT_EQ(1.0, m.uncertainty->moving_bed_95);
    EXPECT_LT(m.uncertainty->total_95, 5.0);
  }
}

TEST(VirtualRiverMeasurement, FieldProblemsRaiseTheMessagesAHydrographerExpects) {
  struct Case {
    const char* name;
    const char* changes;  // merged into the clean scenario
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, std::string>> statuses;
  };
  const std::vector<Case> cases = {
      {"one short transect", R"({"transects": 1})",
       {"Transects: Duration of selected transects is less than 720 seconds;",
        "Transects: Only one transect selected;"},
       {{"transects", "caution"}}},
      {"not reciprocal", R"({"transects": 3})",
       {"Transects: Duration of selected transects is less than 720 seconds;",
        "TRANSECTS: Transects selected are not reciprocal transects;"},
       {{"transects", "warning"}}},
      {"moving bed", R"({"moving_bed_mps": 0.15})",
       {"Moving-Bed Test: A moving-bed is present, use GPS or moving-bed correction;"},
       {{"movingbed", "caution"}}},
      {"no moving-bed test", R"({"loop_test": false})",
       {"MOVING-BED TEST: No moving bed test;"},
       {{"movingbed", "warning"}}},
      {"no left edge", R"({"left_edge_m": 0})",
       {"EDGES: Left edge has zero Q;"},
       {{"edges", "warning"}}},
      {"compass without variation", R"({"magnetic_variation_deg": 0})",
       {"COMPASS: Magnetic variation is 0 and GPS data are present;"},
       {{"compass", "warning"}}},
      {"pitched", R"({"pitch_deg": 6})",
       {"Pitch: One or more transects have a mean pitch > 4 deg;"},
       {{"compass", "caution"}}},
      {"compass off", R"({"compass_error_deg": 1.5})",
       {"Compass: Evaluation result > 1 deg;"},
       {{"compass", "caution"}}},
      {"no compass calibration", R"({"compass_error_deg": null})",
       {"COMPASS: No compass calibration or evaluation;"},
       {{"compass", "warning"}}},
      {"system test failed", R"({"system_test": "fail"})",
       {"SYSTEM TEST: All system test sets have at least one test that failed;"},
       {{"system_tst", "warning"}}},
      {"no system test", R"({"system_test": "none"})",
       {"SYSTEM TEST: No system test;"},
       {{"system_tst", "warning"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json scenario = river_scenario();
    scenario.merge_patch(json::parse(c.changes));
    std::string tag = c.name;
    std::replace(tag.begin(), tag.end(), ' ', '_');
    const Written w(scenario, "measurement_qa_" + tag, 11);
    const Measurement m = load(w);
    ASSERT_TRUE(m.qa);
    for (const std::string& text : c.expected)
      EXPECT_TRUE(has_message(*m.qa, text)) << text;
    for (const auto& [key, status] : c.statuses)
      EXPECT_EQ(status, m.qa->area(key)->status) << key;
  }
}

TEST(VirtualRiverMeasurement, IndependentTemperatureThatDisagreesIsAWarning) {
  const Written w(river_scenario(), "measurement_temperature", 12);
  Measurement m = load(w);
  ASSERT_TRUE(m.qa);
  EXPECT_EQ(15.0, m.ext_temp_chk.user);  // the MMT file's water temperature
  EXPECT_EQ("good", m.qa->temperature.status);
  // The hydrographer's thermometer read 18 C while the ADCP says 15 C.
  m.ext_temp_chk.user = 18.0;
  m.qa->temperature_qa(m);
  EXPECT_EQ("warning", m.qa->temperature.status);
  EXPECT_EQ(std::vector<std::string>{"TEMPERATURE: The difference between ADCP and reference is "
                                     "> 2:  3.0 C;"},
            texts(m.qa->temperature));
}

}  // namespace
}  // namespace dulo

namespace dulo {
namespace {

// The virtual river's MMT file with remarks and notes added, as WinRiver II writes them: what the
// measurement records besides its transects.
TEST(VirtualRiverMeasurement, MmtTestsNotesAndTemperatureAreRecorded) {
  const Written w(river_scenario(), "measurement_mmt_records", 13);
  std::string text;
  {
    std::ifstream in(w.mmt(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto insert_after = [&](const std::string& anchor, const std::string& addition) {
    const std::size_t at = text.find(anchor);
    ASSERT_NE(std::string::npos, at) << anchor;
    text.insert(at + anchor.size(), addition);
  };
  insert_after("<Remarks>", "50 cloud, wind calm");
  insert_after("virtual_0.PD0</File>",
               "<Note TimeStamp=\"1781524900\" Text=\"boat wake at the right bank\"/>");
  insert_after("virtual_loop_LBT.PD0</File>",
               "<Note TimeStamp=\"1781524000\" Text=\"loop around the gauge\"/>");
  {
    std::ofstream out(w.mmt(), std::ios::binary | std::ios::trunc);
    out << text;
  }

  const Measurement m({w.mmt()}, "TRDI", "Original");
  ASSERT_EQ(4u, m.transects.size());
  EXPECT_EQ("Virtual River", m.station_name);
  EXPECT_EQ(15.0, m.ext_temp_chk.user);
  EXPECT_EQ("C", m.ext_temp_chk.units);
  // The moving-bed tests' notes, the remarks, then the transects' notes.
  EXPECT_EQ((std::vector<std::string>{" File: 0 1781524000: loop around the gauge",
                                      "MMT Remarks: 50 cloud, wind calm",
                                      " File: 0 1781524900: boat wake at the right bank"}),
            m.comments);
  ASSERT_EQ(1u, m.system_tst.size());
  EXPECT_EQ("06/15/2026 11:30:00", m.system_tst[0].time_stamp);
  ASSERT_TRUE(m.system_tst[0].result.sysTest);
  EXPECT_EQ(std::optional<int>(6), m.system_tst[0].result.sysTest->n_tests);
  ASSERT_EQ(1u, m.compass_cal.size());
  ASSERT_EQ(1u, m.compass_eval.size());
  ASSERT_TRUE(m.compass_eval[0].result.compass);
  EXPECT_EQ("0.1", m.compass_eval[0].result.compass->text());
  EXPECT_EQ(1u, m.mb_tests.size());
}

}  // namespace
}  // namespace dulo
