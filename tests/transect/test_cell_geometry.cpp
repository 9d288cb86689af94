// The ADCP's cell geometry as every depth source carries it: bottom track, vertical beam and depth
// sounder must agree on the cells after speed-of-sound and draft changes, since the discharge
// takes its cells from whichever source is selected.
#include "dulo/discharge/QComp.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace dulo {
namespace {

constexpr Index kCells = 4;
constexpr Index kEns = 3;
constexpr double kDraft = 0.2;
constexpr double kCellSize = 0.25;
constexpr double kFirstCell = 0.5;
constexpr double kRecordedSos = 1480.0;

double cell_centre(Index k) {
  return kFirstCell + kCellSize * static_cast<double>(k);
}

// Three ensembles of 1 s, each counting its own duration in the discharge. The boat heads north at 1 m/s over bottom track; the water flows east at
// 0.5 m/s in every one of 4 cells of 0.25 m from 0.5 m, so the ADCP sees (0.5, -1) relative to it.
// Bottom track reads 5 m, the vertical beam 5.1 m, the depth sounder 4.9 m.
TransectData three_source_transect(const std::string& selected) {
  TransectData t;
  t.start_edge = "Left";
  t.adcp.model = "Rio Grande";
  t.adcp.beam_angle_deg = 20.0;
  t.date_time.ens_duration_sec = ArrayXd::Ones(kEns);
  for (Index i = 0; i < kEns; ++i)
    t.in_transect_idx.push_back(i);

  Sensors& s = t.sensors;
  s.speed_of_sound_mps.internal.emplace().populate_data(ArrayXd::Constant(kEns, kRecordedSos),
                                                        "Calculated");
  s.speed_of_sound_mps.set_selected("internal");
  s.temperature_deg_c.internal.emplace().populate_data(ArrayXd::Constant(kEns, 10.0), "int");
  s.temperature_deg_c.set_selected("internal");
  s.salinity_ppt.internal.emplace().populate_data(ArrayXd::Constant(kEns, 0.0), "int");
  s.salinity_ppt.set_selected("internal");

  ArrayXXd bt(4, kEns);
  bt.row(0).setZero();
  bt.row(1).setConstant(-1.0);  // the bottom moves south relative to the boat
  bt.row(2).setZero();
  bt.row(3).setZero();
  t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(kEns, 1200), "Earth", "BT");
  t.boat_vel.set_nav_reference("BT");

  ArrayXXd cell_depth(kCells, kEns);
  for (Index k = 0; k < kCells; ++k)
    cell_depth.row(k).setConstant(cell_centre(k));
  const ArrayXXd cell_size = ArrayXXd::Constant(kCells, kEns, kCellSize);
  const ArrayXd freq = ArrayXd::Constant(kEns, 1200);
  t.depths.add_depth_object(ArrayXXd::Constant(4, kEns, 5.0), "BT", freq, kDraft, cell_depth,
                            cell_size);
  t.depths.add_depth_object(ArrayXXd::Constant(1, kEns, 5.1), "VB", freq, kDraft, cell_depth,
                            cell_size);
  t.depths.add_depth_object(ArrayXXd::Constant(1, kEns, 4.9), "DS", freq, kDraft, cell_depth,
                            cell_size);
  t.depths.selected = selected;
  t.depths.composite = "Off";

  Array3d vel(4, kCells, kEns);
  vel(0) = ArrayXXd::Constant(kCells, kEns, 0.5);
  vel(1) = ArrayXXd::Constant(kCells, kEns, -1.0);
  vel(2) = ArrayXXd::Zero(kCells, kEns);
  vel(3) = ArrayXXd::Zero(kCells, kEns);
  t.w_vel.populate_data(vel, freq, "Earth", "None", Array3d(4, kCells, kEns, 50.0), "Counts", 0.0,
                        ArrayXXb::Constant(kCells, kEns, true), 6.0, 0.0, "Percent",
                        ArrayXd::Constant(1, 0.1), "1", 0.25);
  t.w_vel.change_coord_sys("Earth", t.sensors, t.adcp);
  t.boat_interpolations(true, "BT", "Linear");
  return t;
}

DepthData& source(TransectData& t, const char* name) {
  DepthData* d = t.depths.get(name);
  EXPECT_NE(nullptr, d) << name;
  return *d;
}

// The measured (middle) discharge of the transect's processed velocities and selected cells.
double middle_discharge(const TransectData& t) {
  const ArrayXXd xprod = QComp::cross_product(t);
  return nansum(QComp::discharge_middle_cells(xprod, t, QComp::ensemble_delta_t(t, xprod)));
}

const char* const kSources[] = {"bt_depths", "vb_depths", "ds_depths"};

TEST(CellGeometry, EverySourceFollowsTheSpeedOfSound) {
  TransectData t = three_source_transect("bt_depths");
  t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("user"), 1500.0);
  const double r = 1500.0 / kRecordedSos;
  for (const char* name : kSources) {
    SCOPED_TRACE(name);
    const DepthData& d = source(t, name);
    for (Index k = 0; k < kCells; ++k)
      for (Index i = 0; i < kEns; ++i) {
        // Cell 0 at 0.5 m: 0.2 + 0.3 r = 0.50405 m; every size 0.25 r = 0.25338 m.
        EXPECT_NEAR(kDraft + (cell_centre(k) - kDraft) * r, d.depth_cell_depth_m(k, i), 1e-12);
        EXPECT_NEAR(kCellSize * r, d.depth_cell_size_m(k, i), 1e-12);
      }
    // The cells as read stay as read.
    EXPECT_DOUBLE_EQ(kCellSize, d.depth_cell_size_orig_m(0, 0));
    EXPECT_DOUBLE_EQ(cell_centre(1), d.depth_cell_depth_orig_m(1, 0));
  }
  // The ADCP's ranges stretch about the transducer; the sounder's own depth does not.
  EXPECT_NEAR(kDraft + 4.8 * r, source(t, "bt_depths").depth_processed_m(0), 1e-12);
  EXPECT_NEAR(kDraft + 4.9 * r, source(t, "vb_depths").depth_processed_m(0), 1e-12);
  EXPECT_DOUBLE_EQ(4.9, source(t, "ds_depths").depth_processed_m(0));

  // Back to the speed as recorded: every source's cells as they were.
  t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("internal"));
  for (const char* name : kSources) {
    SCOPED_TRACE(name);
    const DepthData& d = source(t, name);
    EXPECT_NEAR(cell_centre(3), d.depth_cell_depth_m(3, 2), 1e-12);
    EXPECT_NEAR(kCellSize, d.depth_cell_size_m(3, 2), 1e-12);
  }
}

TEST(CellGeometry, EverySourcesCellsMoveWithTheDraft) {
  TransectData t = three_source_transect("bt_depths");
  t.change_draft(0.3);
  for (const char* name : kSources) {
    SCOPED_TRACE(name);
    const DepthData& d = source(t, name);
    EXPECT_DOUBLE_EQ(0.3, d.draft_use_m);
    for (Index k = 0; k < kCells; ++k)
      EXPECT_NEAR(cell_centre(k) + 0.1, d.depth_cell_depth_m(k, 1), 1e-12);
    EXPECT_DOUBLE_EQ(kCellSize, d.depth_cell_size_m(0, 1));
  }
  EXPECT_NEAR(5.1, source(t, "bt_depths").depth_processed_m(1), 1e-12);
  EXPECT_NEAR(5.2, source(t, "vb_depths").depth_processed_m(1), 1e-12);
  EXPECT_DOUBLE_EQ(4.9, source(t, "ds_depths").depth_processed_m(1));

  // A speed-of-sound change after the draft change stretches every source's cells about the
  // new draft: cell 0 at 0.6 m becomes 0.3 + 0.3 r.
  t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("user"), 1500.0);
  const double r = 1500.0 / kRecordedSos;
  for (const char* name : kSources)
    EXPECT_NEAR(0.3 + 0.3 * r, source(t, name).depth_cell_depth_m(0, 0), 1e-12) << name;
}

TEST(CellGeometry, MeasuredDischargeScalesAlikeForEverySelectedSource) {
  // Per ensemble and cell: water 0.5 m/s east times boat 1 m/s north times 0.25 m, over 1 s;
  // 3 ensembles of 4 cells give 1.5 m3/s. A speed of sound r times the recorded one scales the
  // water and boat velocities and the cell sizes: the discharge by r^3 (1.0412 for 1500/1480).
  const double r = 1500.0 / kRecordedSos;
  for (const char* name : kSources) {
    SCOPED_TRACE(name);
    TransectData t = three_source_transect(name);
    EXPECT_NEAR(1.5, std::abs(middle_discharge(t)), 1e-12);
    t.change_sos("sosSrc", std::nullopt, std::nullopt, std::string("user"), 1500.0);
    t.boat_interpolations(true, "BT", "Linear");
    EXPECT_NEAR(1.5 * r * r * r, std::abs(middle_discharge(t)), 1e-12);
  }
}

}  // namespace
}  // namespace dulo
