// Moving-bed tests end to end: a virtual river whose bed moves downstream, recorded with a loop or
// a stationary test beside its transects, loaded as WinRiver II configured it. The tests must
// find the bed's speed, and the corrected discharge must return to the river's truth.

#include "Generator.h"
#include "WrittenRiver.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace dulo {
namespace {

namespace fs = std::filesystem;


// A flat bed with the same depth-averaged velocity everywhere, so that the near-bed flow, and
// with it the correction's share of the bed speed, is the same in every ensemble.
std::string scenario(const std::string& tests) {
  return R"({"width_m": 50, "bed": "flat", "max_depth_m": 4.0, "bank_depth_m": 4.0,
    "exponent": 0.1667, "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 2,
    "boat_speed_mps": 0.7, "left_edge_m": 3, "right_edge_m": 3, "matched_edges": true,
    "coord_sys": "Earth", "gps": false, "moving_bed_mps": 0.05, )" +
         tests + "}";
}

TEST(VirtualRiverMovingBed, TestsFindTheBedAndTheCorrectionRestoresTheTruth) {
  struct Case {
    const char* name;
    const char* tests;
    const char* type;
  };
  const Case cases[] = {
      {"loop", R"("loop_test": true)", "Loop"},
      {"stationary", R"("stationary_test": true, "stationary_duration_s": 360)", "Stationary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::WrittenRiver w(nlohmann::json::parse(scenario(c.tests)),
                               std::string("moving_bed_") + c.name, 5);
    const TrdiMeasurement m = load_trdi(w.mmt());

    ASSERT_EQ(1u, m.mb_tests.size());
    const MovingBedTests& test = m.mb_tests[0];
    EXPECT_EQ(c.type, test.type);
    EXPECT_NEAR(0.05, test.mb_spd_mps, 0.05 * 0.03);
    EXPECT_EQ("Yes", test.moving_bed);
    EXPECT_NE("Errors", test.test_quality);
    EXPECT_TRUE(test.selected);
    EXPECT_TRUE(test.use_2_correct);

    ASSERT_EQ(2u, m.transects.size());
    for (std::size_t i = 0; i < m.transects.size(); ++i) {
      const vr::Truth& truth = w.measurement.transects[i].truth;
      QComp q;
      q.populate_data(m.transects[i], &m.mb_tests);
      ASSERT_TRUE(q.correction_factor.has_value());
      // Bottom track carried the bed upstream: 5 % of the flow is missing before the correction.
      const double measured = truth.top + truth.middle + truth.bottom;
      const double before = q.top + q.middle + q.bottom;
      EXPECT_NEAR(0.95, before / measured, 0.01);
      EXPECT_NEAR(1.0, before * *q.correction_factor / measured, 0.005);
      // The edges stay as measured, so the total keeps their small share of the bias.
      EXPECT_NEAR(1.0, q.total / truth.total, 0.01);
    }
  }
}

// Referred to GPS the discharge does not see the bed: the loop still decides the moving-bed
// condition but corrects nothing.
TEST(VirtualRiverMovingBed, GpsReferenceCorrectsNothing) {
  std::string s = scenario(R"("loop_test": true, "navigation_reference": "GGA")");
  s.replace(s.find(R"("gps": false)"), 12, R"("gps": true)");
  const test::WrittenRiver w(nlohmann::json::parse(s), "moving_bed_gga", 5);
  const TrdiMeasurement m = load_trdi(w.mmt());
  ASSERT_EQ(1u, m.mb_tests.size());
  EXPECT_EQ("Yes", m.mb_tests[0].moving_bed);
  EXPECT_TRUE(m.mb_tests[0].selected);
  EXPECT_FALSE(m.mb_tests[0].use_2_correct);
  ASSERT_FALSE(m.transects.empty());
  EXPECT_EQ("gga_vel", m.transects[0].boat_vel.selected);
  QComp q;
  q.populate_data(m.transects[0], &m.mb_tests);
  EXPECT_EQ(1.0, q.correction_factor.value_or(kNaN));
  EXPECT_EQ(q.total_uncorrected, q.total);
}

// RiverSurveyor Live exports its tests as transect files of their own beside the transects.
TEST(VirtualRiverMovingBed, SonTekAndNortekTestFilesFindTheBed) {
  for (const char* format : {"SonTek", "Nortek"}) {
    SCOPED_TRACE(format);
    // A little noise: SonTek bottom track that repeats the previous ping exactly counts as bad.
    nlohmann::json j = nlohmann::json::parse(scenario(
        R"("loop_test": true, "stationary_test": true, "stationary_duration_s": 360,
            "velocity_noise_mps": 0.01)"));
    j["format"] = format;
    const test::WrittenRiver w(j, std::string("moving_bed_") + format, 5);
    struct Case {
      const char* file;
      const char* type;
    };
    for (const Case& c :
         {Case{"Loop_virtual.mat", "Loop"}, Case{"SMBA_virtual.mat", "Stationary"}}) {
      SCOPED_TRACE(c.type);
      MovingBedTests test;
      test.populate_data("SonTek", (w.folder / c.file).string(), c.type);
      EXPECT_EQ(c.type, test.type);
      EXPECT_EQ(c.file, test.transect.file_name);
      EXPECT_NEAR(0.05, test.mb_spd_mps, 0.05 * 0.03);
      EXPECT_EQ("Yes", test.moving_bed);
      EXPECT_NE("Errors", test.test_quality);
    }
    // A file that is no MATLAB export stops with an error naming it.
    const fs::path bad = w.folder / "Loop_broken.mat";
    std::ofstream(bad) << "not a MATLAB file";
    MovingBedTests test;
    try {
      test.populate_data("SonTek", bad.string(), "Loop");
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("Loop_broken.mat"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace dulo
