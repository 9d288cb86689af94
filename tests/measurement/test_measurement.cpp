// The measurement record and the summaries that need no instrument files: which transects are
// checked, the means of their discharges, and the EDI verticals of a small hand-made transect.

#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dulo {
namespace {

QComp discharge_of(double total, double top = 1, double middle = 2, double bottom = 3) {
  QComp q;
  q.total = total;
  q.total_uncorrected = total;
  q.top = top;
  q.middle = middle;
  q.bottom = bottom;
  q.left = 0.5;
  q.right = 0.25;
  q.int_cells = 0.1;
  q.int_ens = 0.2;
  return q;
}

TEST(MeasurementRecord, CheckedTransectsAndExternalHeading) {
  Measurement m;
  EXPECT_TRUE(Measurement::checked_transects(m).empty());
  m.compute_discharge();
  EXPECT_TRUE(m.discharge.empty());
  EXPECT_FALSE(Measurement::h_external_valid(m));

  m.transects.resize(4);
  EXPECT_TRUE(Measurement::checked_transects(m).empty());
  m.transects[1].checked = true;
  m.transects[3].checked = true;
  EXPECT_EQ((std::vector<Index>{1, 3}), Measurement::checked_transects(m));

  m.transects[2].sensors.heading_deg.internal.emplace();
  EXPECT_FALSE(Measurement::h_external_valid(m));
  // An external heading record counts, whichever source is selected.
  m.transects[2].sensors.heading_deg.external.emplace();
  m.transects[2].sensors.heading_deg.selected = "internal";
  EXPECT_TRUE(Measurement::h_external_valid(m));
}

TEST(MeasurementSummaries, MeansAndDurationOfTheCheckedTransectsOnly) {
  Measurement m;
  m.transects.resize(3);
  m.discharge = {discharge_of(100), discharge_of(1000), discharge_of(110)};
  for (std::size_t n : {0u, 2u}) {
    m.transects[n].checked = true;
    m.transects[n].date_time.transect_duration_sec = 300;
  }
  m.transects[1].date_time.transect_duration_sec = 999;

  std::map<std::string, double> mean = Measurement::mean_discharges(m);
  EXPECT_DOUBLE_EQ(105, mean.at("total_mean"));
  EXPECT_DOUBLE_EQ(105, mean.at("uncorrected_mean"));
  EXPECT_DOUBLE_EQ(2, mean.at("mid_mean"));
  EXPECT_DOUBLE_EQ(0.2, mean.at("int_ensembles_mean"));
  EXPECT_EQ(9u, mean.size());
  EXPECT_DOUBLE_EQ(600, Measurement::measurement_duration(m));

  // Plain means: one unknown part makes its mean unknown.
  m.discharge[2].top = kNaN;
  mean = Measurement::mean_discharges(m);
  EXPECT_TRUE(std::isnan(mean.at("top_mean")));
  EXPECT_DOUBLE_EQ(3, mean.at("bot_mean"));

  for (TransectData& t : m.transects)
    t.checked = false;
  for (const auto& [key, value] : Measurement::mean_discharges(m))
    EXPECT_TRUE(std::isnan(value)) << key;
  EXPECT_EQ(0, Measurement::measurement_duration(m));
}

// Five in-transect ensembles (of six; the first is outside the transect) of 1 m3/s each, the
// boat moving 2 m east per ensemble, started at the right bank.
Measurement edi_measurement() {
  Measurement m;
  TransectData& t = m.transects.emplace_back();
  t.start_edge = "Right";
  t.checked = true;
  t.in_transect_idx = {1, 2, 3, 4, 5};
  t.date_time.ens_duration_sec = ArrayXd::Constant(6, 1.0);
  t.boat_vel.selected = "bt_vel";
  BoatData& b = t.boat_vel.bt_vel.emplace();
  b.u_processed_mps = ArrayXd::Constant(6, 2.0);
  b.v_processed_mps = ArrayXd::Zero(6);
  t.depths.selected = "bt_depths";
  t.depths.bt_depths.emplace().depth_processed_m = ArrayXd::LinSpaced(6, 1.0, 6.0);
  t.w_vel.u_processed_mps = ArrayXXd::Constant(3, 6, 0.3);
  t.w_vel.v_processed_mps = ArrayXXd::Constant(3, 6, 0.4);
  t.edges.left.distance_m = 7.0;
  t.edges.right.distance_m = 3.0;
  QComp& q = m.discharge.emplace_back();
  q.middle_ens = ArrayXd::Constant(5, 0.5);
  q.top_ens = ArrayXd::Constant(5, 0.25);
  q.bottom_ens = ArrayXd::Constant(5, 0.25);
  q.right = 2.0;  // the start edge
  q.left = 1.0;
  q.total = 8.0;
  return m;
}

TEST(MeasurementSummaries, EdiVerticalsAccumulateFromTheStartBank) {
  Measurement m = edi_measurement();
  // Cumulative discharge: 3, 4, 5, 6, 8 (the far edge added to the last ensemble).
  std::vector<double> percents = {60, 0, 40, 100, 120};
  const Measurement::Edi edi = Measurement::compute_edi(m, 0, percents);
  ASSERT_EQ((std::vector<double>{0, 40, 60, 100, 120}), percents);
  ASSERT_EQ(5u, edi.actual_q.size());
  const double nan = kNaN;
  // 40 % of 8 is 3.2, first passed by 4 (ensemble 2); 60 % is 4.8, passed by 5 (ensemble 3).
  const std::vector<double> actual = {nan, 4, 5, nan, nan};
  const std::vector<double> distance = {nan, 3 + 2, 3 + 4, nan, nan};
  const std::vector<double> depth = {nan, 3, 4, nan, nan};
  for (std::size_t j = 0; j < 5; ++j) {
    SCOPED_TRACE(percents[j]);
    EXPECT_DOUBLE_EQ(8 * percents[j] / 100, edi.target_q[j]);
    if (std::isnan(actual[j])) {
      // A target of 0 or one beyond the total finds no vertical: the row stays, empty.
      EXPECT_TRUE(std::isnan(edi.actual_q[j]));
      EXPECT_TRUE(std::isnan(edi.distance[j]));
      EXPECT_TRUE(std::isnan(edi.velocity[j]));
    } else {
      EXPECT_DOUBLE_EQ(actual[j], edi.actual_q[j]);
      EXPECT_DOUBLE_EQ(distance[j], edi.distance[j]);
      EXPECT_DOUBLE_EQ(depth[j], edi.depth[j]);
      EXPECT_DOUBLE_EQ(0.5, edi.velocity[j]);
    }
    EXPECT_FALSE(edi.lat[j].has_value());  // no GPS
  }

  // The moving-bed correction scales the measured part, not the edges; an ensemble with an
  // unknown layer adds nothing; a left start takes the left edge first.
  m.discharge[0].correction_factor = 2.0;
  m.discharge[0].top_ens(0) = kNaN;
  m.transects[0].start_edge = "left";
  percents = {50};
  const Measurement::Edi corrected = Measurement::compute_edi(m, 0, percents);
  // Cumulative: 1 + 2 * (0, 1, 2, 3, 4) = 1, 3, 5, 7, 9 (+2 on the last) -> 1, 3, 5, 7, 11.
  EXPECT_DOUBLE_EQ(5.5, corrected.target_q[0]);
  EXPECT_DOUBLE_EQ(7, corrected.actual_q[0]);
  EXPECT_DOUBLE_EQ(7 + 6, corrected.distance[0]);

  // A negative discharge looks for values below the target.
  m.discharge[0].correction_factor = -1.0;
  m.discharge[0].left = -1.0;
  m.discharge[0].right = -2.0;
  percents = {50};
  const Measurement::Edi negative = Measurement::compute_edi(m, 0, percents);
  // Cumulative: -1, -2, -3, -4, -7; target -3.5.
  EXPECT_DOUBLE_EQ(-3.5, negative.target_q[0]);
  EXPECT_DOUBLE_EQ(-4, negative.actual_q[0]);

  // An index outside the measurement gives rows without verticals.
  percents = {50};
  EXPECT_TRUE(std::isnan(Measurement::compute_edi(m, 3, percents).distance[0]));
}

}  // namespace
}  // namespace dulo
