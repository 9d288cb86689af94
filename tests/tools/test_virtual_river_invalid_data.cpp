// Quality checks of virtual-river measurements written as WinRiver II files and processed with
// interpolation, so that estimated ensembles and cells carry discharge: a clean river passes, and
// lost bottom track or rejected cells raise the messages a hydrographer would expect.

#include "WrittenRiver.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/quality/QAData.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dulo {
namespace {

using Written = test::WrittenRiver;

// Four transects of a 100 m river; with half-second pings the boat moves 2.7 m during the ten
// edge ensembles, less than the 4 m to either bank and than 5 % of the track.
Measurement measure(const std::string& extra, const std::string& tag,
                    const std::function<void(TransectData&)>& process) {
  nlohmann::json scenario = nlohmann::json::parse(R"({"width_m": 100, "bed": "parabolic",
      "max_depth_m": 3.5, "bank_depth_m": 1.0, "exponent": 0.1667, "mean_velocity_mps": 0.8,
      "flow_direction_deg": 30, "transects": 4, "boat_speed_mps": 0.6, "left_edge_m": 4,
      "right_edge_m": 4, "ensemble_duration_s": 0.5, "cell_size_m": 0.25, "draft_m": 0.25,
      "coord_sys": "Beam", "velocity_noise_mps": 0.02, "gps": true})");
  scenario.update(nlohmann::json::parse(extra));
  const Written river(scenario, "quality_" + tag, 7);
  TrdiMeasurement t = load_trdi(river.mmt());
  Measurement m;
  m.transects = std::move(t.transects);
  m.mb_tests = std::move(t.mb_tests);
  for (TransectData& tr : m.transects) {
    tr.checked = true;
    process(tr);
  }
  m.compute_discharge();
  return m;
}

QAData assess(const Measurement& m) {
  QAData qa;
  qa.depths_qa(m);
  qa.boat_qa(m);
  qa.water_qa(m);
  qa.edges_qa(m);
  return qa;
}

bool has(const QAArea& area, const QAMessage& message) {
  return std::find(area.messages.begin(), area.messages.end(), message) != area.messages.end();
}

TEST(VirtualRiverInvalidData, CleanRiverPasses) {
  const Measurement m = measure("{}", "clean", [](TransectData&) {});
  const QAData qa = assess(m);
  for (const char* key : {"depths", "bt_vel", "gga_vel", "vtg_vel", "w_vel", "edges"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ("good", qa.area(key)->status);
    EXPECT_TRUE(qa.area(key)->messages.empty()) << qa.area(key)->messages.front().text;
  }
}

TEST(VirtualRiverInvalidData, LostBottomTrackIsEstimatedDischarge) {
  // Lost bottom track loses the bottom-track depth as well; both are interpolated.
  const Measurement m = measure(R"({"bad_bottom_track": 0.3})", "bad_bt", [](TransectData& t) {
    t.process_depths(false, std::nullopt, "Linear");
    t.boat_interpolations(true, "BT", "Linear");
    t.w_vel.apply_interpolation(t, "abba", "abba");
  });
  const QAData qa = assess(m);
  EXPECT_EQ("warning", qa.bt_vel.status);
  EXPECT_TRUE(
      has(qa.bt_vel, {"BT-All: Int. Q for invalid ensembles in a transect exceeds 25.0%;", 1, 7}));
  EXPECT_EQ("warning", qa.depths.status);
  EXPECT_TRUE(
      has(qa.depths, {"DEPTH: Int. Q for invalid ensembles in a transect exceeds 25%;", 1, 10}));
  // About three pings in ten, spread over the section, carry about that share of the discharge.
  for (std::size_t n = 0; n < m.transects.size(); ++n) {
    const double share = qa.bt_vel.q_total(static_cast<Index>(n), 0) / m.discharge[n].total;
    EXPECT_GT(share, 0.2) << n;
    EXPECT_LT(share, 0.4) << n;
  }
}

TEST(VirtualRiverInvalidData, ThreeBeamCellsRejectedByAFourBeamFilter) {
  // A cell with one bad beam is a 3-beam solution; the filter rejects it and abba fills it.
  const Measurement m = measure(R"({"bad_cells": 0.3})", "bad_cells", [](TransectData& t) {
    WaterFilterSettings four_beams;
    four_beams.beam = 4;
    t.w_vel.apply_filter(t, four_beams);
    t.w_vel.apply_interpolation(t, "abba", "abba");
  });
  const QAData qa = assess(m);
  EXPECT_EQ("caution", qa.w_vel.status);
  EXPECT_TRUE(has(
      qa.w_vel,
      {"wt-3Beams: Int. Q for invalid cells and ensembles in a transect exceeds  10%;", 2, 11}));
  EXPECT_EQ("good", qa.bt_vel.status);
  EXPECT_EQ("good", qa.depths.status);
}

}  // namespace
}  // namespace dulo
