// Uncertainty and quality checks of whole virtual-river measurements, loaded as the acquisition
// programs configured them: the components follow the river's true edge discharges and the
// moving bed the tests see, and the checks name the pings the instrument did not record.

#include "Generator.h"
#include "WrittenRiver.h"

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/measurement/LoadTrdi.h"
#include "dulo/measurement/Measurement.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dulo {
namespace {

// Four crossings of a flat channel whose custom edges match the river.
nlohmann::json flat_river(double moving_bed_mps, bool loop_test) {
  nlohmann::json j = nlohmann::json::parse(R"({"width_m": 50, "bed": "flat", "max_depth_m": 4.0,
    "bank_depth_m": 4.0, "exponent": 0.1667, "mean_velocity_mps": 1.0, "flow_direction_deg": 30,
    "transects": 4, "boat_speed_mps": 0.7, "left_edge_m": 3, "right_edge_m": 5,
    "matched_edges": true, "coord_sys": "Earth", "gps": false})");
  j["moving_bed_mps"] = moving_bed_mps;
  j["loop_test"] = loop_test;
  return j;
}

// The measurement as loaded, with every transect's discharge and the extrapolation sensitivity.
Measurement load(const test::WrittenRiver& w) {
  Measurement m;
  TrdiMeasurement t = load_trdi(w.mmt());
  m.transects = std::move(t.transects);
  m.mb_tests = std::move(t.mb_tests);
  m.compute_discharge();
  m.extrap_fit.emplace();
  m.extrap_fit->populate_data(m.transects);
  return m;
}

TEST(VirtualRiverQuality, UncertaintyOfAMeasurementOverAStillBed) {
  const test::WrittenRiver w(flat_river(0.0, false), "quality_still_bed", 7);
  const Measurement m = load(w);
  ASSERT_EQ(4u, m.transects.size());

  Uncertainty u;
  u.compute_uncertainty(m);

  // The edges' share of the true discharge, 0.3 of it.
  double left = 0, right = 0, total = 0;
  for (const auto& gt : w.measurement.transects) {
    left += gt.truth.left;
    right += gt.truth.right;
    total += gt.truth.total;
  }
  EXPECT_NEAR((std::abs(left) + std::abs(right)) / total * 100.0 * 0.3, u.edges_95,
              0.01 * u.edges_95);
  // The same river four times: hardly any random part.
  EXPECT_LT(u.cov, 0.5);
  // Bottom track without a test of the bed.
  EXPECT_EQ(3.0, u.moving_bed_95);
  // Every ping recorded and every cell good.
  EXPECT_LT(u.invalid_95, 0.05);
  // The river follows the 1/6 power law that four of the six alternatives use.
  EXPECT_LT(u.extrapolation_95, 2.0);
  EXPECT_TRUE(std::isfinite(u.total_95));
  EXPECT_EQ(u.total_95, u.total_95_user);

  QAData qa;
  qa.transects_qa(m);
  qa.moving_bed_qa(m);
  qa.compass_qa(m);
  EXPECT_EQ(4, qa.transects.number);
  for (const QAMessage& msg : qa.transects.messages)
    EXPECT_EQ(std::string::npos, msg.text.find("reciprocal")) << msg.text;
  EXPECT_EQ(3, qa.movingbed.code);
  // The boat holds its heading along each crossing: the compass shows nothing to assess.
  EXPECT_EQ("inactive", qa.compass.status);
}

TEST(VirtualRiverQuality, MovingBedFoundAndCorrected) {
  const test::WrittenRiver w(flat_river(0.05, true), "quality_moving_bed", 7);
  const Measurement m = load(w);
  ASSERT_EQ(1u, m.mb_tests.size());

  Uncertainty u;
  u.compute_uncertainty(m);
  EXPECT_EQ(1.5, u.moving_bed_95);

  QAData qa;
  qa.moving_bed_qa(m);
  EXPECT_EQ("caution", qa.movingbed.status);
  EXPECT_EQ(2, qa.movingbed.code);
  ASSERT_EQ(1u, qa.movingbed.messages.size());
  EXPECT_EQ("Moving-Bed Test: A moving-bed is present, use GPS or moving-bed correction;",
            qa.movingbed.messages[0].text);
}

// RiverSurveyor Live gives the sample after a gap the time of the whole gap; the check counts
// the pings the generator left out.
TEST(VirtualRiverQuality, SonTekMissingEnsemblesFromLongSamples) {
  nlohmann::json scenario = nlohmann::json::parse(R"({"width_m": 60, "bed": "parabolic",
    "max_depth_m": 3.0, "bank_depth_m": 0.8, "mean_velocity_mps": 0.8, "transects": 2,
    "boat_speed_mps": 0.5, "left_edge_m": 4, "right_edge_m": 4, "gps": false,
    "missing_ensembles": 0.04})");
  scenario["format"] = "SonTek";
  const test::WrittenRiver w(scenario, "quality_missing_sontek", 11);
  Measurement m;
  SonTekMeasurement s = load_sontek(w.transect_files());
  m.transects = std::move(s.transects);
  m.compute_discharge();
  ASSERT_EQ(2u, m.transects.size());

  QAData qa;
  qa.transects_qa(m);
  std::vector<std::string> expected;
  for (std::size_t k = 0; k < 2; ++k) {
    // Pings the instrument skipped: the time between samples in whole ensembles, less one.
    const auto& samples = w.measurement.transects[k].sontek.samples;
    int missing = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
      missing += static_cast<int>(std::lround(samples[i].time_s - samples[i - 1].time_s)) - 1;
    ASSERT_GT(missing, 0) << "the scenario should drop pings from transect " << k;
    expected.push_back("Transects: " + m.transects[k].file_name + " is missing " +
                       std::to_string(missing) + " ensembles;");
  }
  std::vector<std::string> found;
  for (const QAMessage& msg : qa.transects.messages)
    if (msg.text.find(" is missing ") != std::string::npos)
      found.push_back(msg.text);
  EXPECT_EQ(expected, found);
}

}  // namespace
}  // namespace dulo
