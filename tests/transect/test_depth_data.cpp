#include "dulo/transect/DepthData.h"

#include "dulo/transect/TransectData.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;

using test::arr;

// A beams x ensembles array written row by row.
ArrayXXd grid(std::initializer_list<std::initializer_list<double>> rows) {
  const auto n_rows = static_cast<Index>(rows.size());
  const auto n_cols = n_rows == 0 ? Index{0} : static_cast<Index>(rows.begin()->size());
  ArrayXXd a(n_rows, n_cols);
  Index r = 0;
  for (const auto& row : rows) {
    Index c = 0;
    for (double v : row)
      a(r, c++) = v;
    ++r;
  }
  return a;
}

// A transect with the given ensemble durations and, when u is given, a bottom-track boat
// velocity (v = 0) selected as the navigation reference.
TransectData make_transect(const ArrayXd& durations, const ArrayXd& u = ArrayXd()) {
  TransectData t;
  t.date_time.ens_duration_sec = durations;
  if (u.size() > 0) {
    t.boat_vel.bt_vel.emplace();
    t.boat_vel.bt_vel->u_processed_mps = u;
    t.boat_vel.bt_vel->v_processed_mps = ArrayXd::Zero(u.size());
    t.boat_vel.selected = "bt_vel";
  }
  return t;
}

DepthData make_depth(const ArrayXXd& depth, const std::string& source, double draft = 0.5,
                     const ArrayXXd& cells = ArrayXXd()) {
  DepthData d;
  d.populate_data(depth, source, arr({600}), draft, cells, cells);
  return d;
}

void expect_same(const ArrayXd& expected, const ArrayXd& actual, double tol = 1e-9) {
  test::expect_arrays_near(expected, actual, tol);
}

std::vector<std::string> labels(std::initializer_list<const char*> l) {
  return std::vector<std::string>(l.begin(), l.end());
}

// --- Averaging and validity ---------------------------------------------------------------

TEST(DepthAverage, SimpleAndInverseRangeWeighting) {
  struct Case {
    const char* name;
    std::vector<double> beams;  // four beams of one ensemble, draft 0.5
    double simple, idw;
  };
  const std::vector<Case> cases = {
      {"equal beams", {10, 10, 10, 10}, 10, 10},
      // Ranges 9 and 10, weights 10/19 and 9/19: 0.5 + 180/19.
      {"two beams", {9.5, nan, 10.5, nan}, 10, 0.5 + 180.0 / 19.0},
      // Ranges 8, 9, 10 (R = 27), weights 19/27, 18/27, 17/27 summing to 2.
      {"three beams", {8.5, 9.5, nan, 10.5}, 9.5, 0.5 + (8.0 * 19 + 9.0 * 18 + 10.0 * 17) / 54.0},
      {"single beam", {nan, nan, 7, nan}, 7, nan},
      {"no beam", {nan, nan, nan, nan}, nan, nan},
  };
  // All cases side by side: each ensemble is averaged on its own.
  ArrayXXd depth(4, static_cast<Index>(cases.size()));
  ArrayXd simple(depth.cols()), idw(depth.cols());
  for (Index c = 0; c < depth.cols(); ++c) {
    const Case& k = cases[static_cast<std::size_t>(c)];
    for (Index b = 0; b < 4; ++b)
      depth(b, c) = k.beams[static_cast<std::size_t>(b)];
    simple(c) = k.simple;
    idw(c) = k.idw;
  }
  expect_same(simple, DepthData::average_depth(depth, 0.5, "Simple"));
  expect_same(idw, DepthData::average_depth(depth, 0.5, "IDW"));
  EXPECT_NEAR(9.974, DepthData::average_depth(depth, 0.5, "IDW")(1), 5e-4);
  EXPECT_EQ(0, DepthData::average_depth(ArrayXXd(4, 0), 0.5, "IDW").size());
}

TEST(DepthValidity, EnoughValidBeamsMakeAValidEnsemble) {
  // Columns: one valid beam; two (a zero is no reading); three; four.
  const ArrayXXd depth =
      grid({{10, 10, 10, 10}, {nan, 0, 11, 11}, {nan, 10.5, 12, 12}, {nan, nan, 0, 13}});
  struct Case {
    const char* method;
    std::vector<bool> valid;
  };
  for (const Case& c :
       {Case{"Dulo", {false, true, true, true}}, Case{"TRDI", {false, false, true, true}}}) {
    SCOPED_TRACE(c.method);
    TransectData t = make_transect(ArrayXd::Ones(4));
    DepthData d = make_depth(depth, "BT");
    d.valid_data_method = c.method;
    d.apply_filter(t);
    for (Index i = 0; i < 4; ++i) {
      EXPECT_EQ(c.valid[static_cast<std::size_t>(i)], d.valid_data(i)) << i;
      EXPECT_EQ(c.valid[static_cast<std::size_t>(i)], !std::isnan(d.depth_processed_m(i))) << i;
    }
  }
  // Two beams of ranges 9.5 and 10 by IDW: 0.5 + (9.5 * 10 + 10 * 9.5) / 19.5 / 1.
  DepthData d = make_depth(depth, "BT");
  EXPECT_NEAR(0.5 + 190.0 / 19.5, d.depth_processed_m(1), 1e-12);
  EXPECT_EQ("IDW", d.avg_method);
  EXPECT_EQ("None", make_depth(grid({{5}}), "DS").avg_method);
  d.compute_avg_bt_depth("Simple");
  EXPECT_EQ("Simple", d.avg_method);
  EXPECT_DOUBLE_EQ(10.25, d.depth_processed_m(1));
}

// --- Filters ----------------------------------------------------------------------------------

TEST(DepthFilter, TrdiRejectsBeamsFarDeeperThanAnother) {
  // One ensemble per column.
  const ArrayXXd depth =
      grid({{20, 20, 20, 20}, {11, 12, 0, 11}, {12, 12, 12, nan}, {12, 12, nan, nan}});
  const ArrayXXb expected_beams = [] {
    ArrayXXb b(4, 4);
    b << false, true, true, false,  // 20 beside 11 is a reflection; beside 12 it is not
        true, true, false, true,    // zero is no reading and no reference
        true, true, true, false,    //
        true, true, false, false;
    return b;
  }();
  TransectData t = make_transect(ArrayXd::Ones(4));
  DepthData d = make_depth(depth, "BT");
  d.apply_filter(t, "TRDI");
  EXPECT_EQ("TRDI", d.filter_type);
  EXPECT_TRUE((d.valid_beams == expected_beams).all()) << d.valid_beams;
  // Last ensemble: 11 alone remains, too few beams.
  EXPECT_FALSE(d.valid_data(3));

  // The depths as read are compared: 8 beside 4.5 is a reflection whatever the draft is now.
  DepthData moved = make_depth(grid({{8}, {4.5}, {4.5}, {4.5}}), "BT");
  moved.change_draft(2.5);
  moved.apply_filter(t, "TRDI");
  EXPECT_FALSE(moved.valid_beams(0, 0));

  // Back to no filter, and the TRDI filter does not touch a vertical beam.
  d.apply_filter(t, "Off");
  EXPECT_EQ("None", d.filter_type);
  EXPECT_TRUE(d.valid_beams(0, 0));
  DepthData vb = make_depth(grid({{10, 0}}), "VB");
  vb.apply_filter(t, "TRDI");
  EXPECT_EQ("None", vb.filter_type);
  EXPECT_TRUE(vb.valid_data(0));
  EXPECT_FALSE(vb.valid_data(1));
}

TEST(DepthFilter, SmoothBandNeverNarrowerThanFloor) {
  // Constant depths have no spread: the band is the floor, 0.1 m or 5 % of the depth.
  const Index n = 30;
  struct Case {
    double depth, half_band;
  };
  const std::vector<Case> cases = {{1.0, 0.1}, {2.0, 0.1}, {3.0, 0.15}, {40.0, 2.0}};
  ArrayXXd depth(4, n);
  for (Index b = 0; b < 4; ++b)
    depth.row(b).setConstant(cases[static_cast<std::size_t>(b)].depth);
  TransectData t = make_transect(ArrayXd::Ones(n), ArrayXd::Constant(n, 1.5));
  DepthData d = make_depth(depth, "BT");
  d.apply_filter(t, "Smooth");
  EXPECT_EQ("Smooth", d.filter_type);
  for (Index b = 0; b < 4; ++b) {
    const Case& c = cases[static_cast<std::size_t>(b)];
    SCOPED_TRACE(c.depth);
    for (Index i = 0; i < n; i += 7) {
      EXPECT_NEAR(c.depth, d.smooth_depth(b, i), 1e-9);
      EXPECT_NEAR(c.depth + c.half_band, d.smooth_upper_limit(b, i), 1e-9);
      EXPECT_NEAR(c.depth - c.half_band, d.smooth_lower_limit(b, i), 1e-9);
    }
  }
  EXPECT_TRUE(d.valid_beams.all());
}

TEST(DepthFilter, SmoothRejectsSpikesAndKeepsItsBand) {
  const Index n = 41;
  ArrayXXd depth = ArrayXXd::Constant(1, n, 10.0);
  depth(0, 20) = 13.0;  // a spike
  depth(0, 30) = 10.3;  // within the 0.5 m floor
  depth(0, 35) = 0.0;   // no reading
  TransectData t = make_transect(ArrayXd::Ones(n));
  DepthData d = make_depth(depth, "VB");
  d.apply_filter(t, "Smooth");
  EXPECT_FALSE(d.valid_data(20));
  EXPECT_TRUE(d.valid_data(30));
  EXPECT_FALSE(d.valid_data(35));
  EXPECT_TRUE(std::isnan(d.depth_processed_m(20)));
  EXPECT_NEAR(10.0, d.smooth_depth(0, 20), 1e-6);
  EXPECT_NEAR(10.65, d.smooth_upper_limit(0, 20), 1e-6);  // 5 % of the 13 m read there
  EXPECT_NEAR(10.5, d.smooth_upper_limit(0, 21), 1e-6);

  // The band is computed once: a later filter run, after a draft change, compares the depths
  // as read with the same band.
  const ArrayXXd band = d.smooth_upper_limit;
  d.change_draft(1.5);
  d.depth_orig_m(0, 5) = 12.0;
  d.apply_filter(t, "Smooth");
  EXPECT_TRUE((band == d.smooth_upper_limit).all());
  EXPECT_FALSE(d.valid_data(5));
  EXPECT_TRUE(d.valid_data(6));
  EXPECT_NEAR(11.0, d.depth_processed_m(6), 1e-12);
}

TEST(DepthFilter, SmoothNeedsMorePresentDepthsThanHalfTheBeams) {
  // Four beams need three present depths; a beam with two gets no band, and its present
  // depths stay valid while its missing ones are invalid.
  const Index n = 10;
  ArrayXXd depth = ArrayXXd::Constant(4, n, nan);
  depth.row(0).setConstant(5.0);
  depth(1, 1) = depth(1, 4) = depth(1, 8) = 5.0;
  depth(2, 2) = depth(2, 6) = 5.0;
  TransectData t = make_transect(ArrayXd::Ones(n));
  DepthData d = make_depth(depth, "BT");
  d.apply_filter(t, "Smooth");
  EXPECT_NEAR(5.0, d.smooth_depth(0, 3), 1e-9);
  EXPECT_FALSE(std::isnan(d.smooth_depth(1, 3)));  // smoothed between its present depths
  EXPECT_TRUE(d.smooth_depth.row(2).isNaN().all());
  EXPECT_TRUE(d.smooth_upper_limit.row(3).isNaN().all());
  EXPECT_TRUE(d.valid_beams(2, 2));
  EXPECT_FALSE(d.valid_beams(2, 3));
  // A single beam needs one present depth.
  DepthData vb = make_depth(grid({{nan, 7, nan}}), "VB");
  vb.apply_filter(make_transect(ArrayXd::Ones(3)), "Smooth");
  EXPECT_NEAR(7.35, vb.smooth_upper_limit(0, 1), 1e-9);  // 5 % of 7 m
  EXPECT_TRUE(vb.valid_data(1));
}

TEST(DepthRunIqr, NeighboursOnBothSidesWithoutThePoint) {
  struct Case {
    const char* name;
    Index half_width;
    ArrayXd data, expected;
  };
  ArrayXd ramp(21);
  for (Index i = 0; i < 21; ++i)
    ramp(i) = static_cast<double>(i);
  const std::vector<Case> cases = {
      // Five points: the half width becomes 2. Point 2 sees 1 2 4 5: quartiles 1.5 and 4.5.
      {"short series", 10, arr({1, 2, 3, 4, 5}), arr({1, 2.25, 3, 2.25, 1})},
      {"missing values", 10, arr({1, nan, 3}), arr({nan, 2, nan})},
      {"single point", 10, arr({4}), arr({nan})},
      {"empty", 10, ArrayXd(), ArrayXd()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.expected, DepthData::run_iqr(c.half_width, c.data), 1e-12);
  }
  // 21 points keep the half width: point 0 sees 1..10 (quartiles 3 and 8), point 10 sees 0..9
  // and 11..20 (quartiles 4.5 and 15.5).
  const ArrayXd r = DepthData::run_iqr(10, ramp);
  EXPECT_DOUBLE_EQ(5.0, r(0));
  EXPECT_DOUBLE_EQ(11.0, r(10));
}

// --- Interpolation ------------------------------------------------------------------------------

TEST(DepthInterpolation, MethodsAtGapsAndEnds) {
  struct Case {
    const char* method;
    ArrayXd expected;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"None", arr({nan, 10, nan, 12, nan}), labels({"VB", "VB", "VB", "VB", "VB"})},
      {"HoldLast", arr({nan, 10, 10, 12, 12}), labels({"VB", "VB", "IN", "VB", "IN"})},
      {"Linear", arr({nan, 10, 11, 12, nan}), labels({"VB", "VB", "IN", "VB", "VB"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    TransectData t = make_transect(ArrayXd::Ones(5), ArrayXd::Ones(5));
    DepthData d = make_depth(grid({{nan, 10, 0, 12, nan}}), "VB");
    d.apply_interpolation(t, c.method);
    EXPECT_EQ(c.method, d.interp_type);
    expect_same(c.expected, d.depth_processed_m);
    EXPECT_EQ(c.labels, d.depth_source_ens);
  }
}

TEST(DepthInterpolation, LinearAbscissaIsDistanceOrTime) {
  // Depths 10 and 20 around one gap. Distance 1, 2, 5 puts the gap a quarter of the way
  // (12.5); time 1, 2, 3 halfway (15).
  struct Case {
    const char* name;
    ArrayXd u;  // empty: no boat velocity
    double expected;
  };
  const std::vector<Case> cases = {
      {"distance", arr({1, 1, 3}), 12.5},
      {"first velocity missing: still distance", arr({nan, 1, 3}), 12.5},
      {"later velocity missing: time", arr({1, nan, 3}), 15},
      {"no boat velocity: time", ArrayXd(), 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransectData t = make_transect(ArrayXd::Ones(3), c.u);
    DepthData d = make_depth(grid({{10, nan, 20}}), "DS");
    d.apply_interpolation(t, "Linear");
    EXPECT_NEAR(c.expected, d.depth_processed_m(1), 1e-12);
  }
}

TEST(DepthInterpolation, LinearCollapsesEnsemblesThatDoNotAdvanceOntoTheirValidDepths) {
  // Boat velocities 1, 0, ... over 1 s ensembles: the first ensembles share x = 1 and become one
  // anchor at x = 1 holding the mean of the valid depths read there. A zero (no bottom found)
  // is no depth: counted in, it would pull the 10 m anchor to 5 m and the gap to 12.5 m.
  struct Case {
    const char* name;
    ArrayXd u;
    ArrayXXd depth;
    const char* source;
    ArrayXd expected;
  };
  const std::vector<Case> cases = {
      // x = 1, 1, 1, 2, 3: the gap at x = 2 lies halfway between 10 and 20.
      {"zero after the valid reading", arr({1, 0, 0, 1, 1}), grid({{10, 0, nan, nan, 20}}), "VB",
       arr({10, nan, nan, 15, 20})},
      // The run's first ensemble has only the zero; the anchor is the 10 m read after it, and
      // the zero's ensemble, at the anchor's x, takes it.
      {"zero before the valid reading", arr({1, 0, 0, 1, 1}), grid({{0, 10, nan, nan, 20}}), "VB",
       arr({10, 10, nan, 15, 20})},
      // x = 1, 1, 2, 3: beam 4 reads 10 then 0 at x = 1; every beam is 15 at x = 2 (with the
      // zero counted in, beam 4 would be 12.5 there and pull the mean below 15).
      {"bottom-track beam", arr({1, 0, 1, 1}),
       grid({{10, 10, nan, 20}, {10, 10, nan, 20}, {10, 10, nan, 20}, {10, 0, nan, 20}}), "BT",
       arr({10, 10, 15, 20})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransectData t = make_transect(ArrayXd::Ones(c.u.size()), c.u);
    DepthData d = make_depth(c.depth, c.source);
    d.apply_interpolation(t, "Linear");
    expect_same(c.expected, d.depth_processed_m);
  }

  // Every ensemble with the same time: one anchor, nothing to interpolate from.
  TransectData still = make_transect(ArrayXd::Zero(4));
  DepthData s = make_depth(grid({{10, nan, 12, 14}}), "VB");
  s.apply_interpolation(still, "Linear");
  expect_same(arr({10, nan, 12, 14}), s.depth_processed_m);
}

TEST(DepthInterpolation, LinearFillsBottomTrackBeamsBeforeAveraging) {
  // The middle ensemble is valid on beams 3 and 4; beams 1 and 2 are filled with 11.
  const ArrayXXd depth = grid({{10, nan, 12}, {10, nan, 12}, {10, 12, 12}, {10, 12, 12}});
  TransectData t = make_transect(ArrayXd::Ones(3));
  DepthData d = make_depth(depth, "BT");
  d.compute_avg_bt_depth("Simple");
  EXPECT_DOUBLE_EQ(12.0, d.depth_processed_m(1));
  d.apply_interpolation(t, "Linear");
  EXPECT_DOUBLE_EQ(11.5, d.depth_processed_m(1));
  EXPECT_EQ("BT", d.depth_source_ens[1]);

  // A single valid beam is no valid ensemble, but it fills once its neighbours are interpolated.
  DepthData one =
      make_depth(grid({{10, nan, 12}, {10, 11, 12}, {10, nan, 12}, {10, nan, 12}}), "BT");
  EXPECT_TRUE(std::isnan(one.depth_processed_m(1)));
  one.apply_interpolation(t, "Linear");
  EXPECT_NEAR(11.0, one.depth_processed_m(1), 1e-12);
  EXPECT_EQ("IN", one.depth_source_ens[1]);
}

TEST(DepthInterpolation, SmoothFillsFromTheSmoothedDepths) {
  const Index n = 41;
  ArrayXXd depth = ArrayXXd::Constant(1, n, 10.0);
  depth(0, 20) = 13.0;
  TransectData t = make_transect(ArrayXd::Ones(n));
  DepthData d = make_depth(depth, "VB");
  // Without a band there is nothing to fill from.
  d.apply_interpolation(t, "Smooth");
  EXPECT_EQ("Smooth", d.interp_type);
  EXPECT_DOUBLE_EQ(13.0, d.depth_processed_m(20));
  d.apply_filter(t, "Smooth");
  d.apply_interpolation(t, "Smooth");
  EXPECT_NEAR(10.0, d.depth_processed_m(20), 1e-6);
  EXPECT_EQ("IN", d.depth_source_ens[20]);
  // The smoothed depths move with the draft as the beam depths do.
  d.change_draft(0.7);
  d.apply_interpolation(t, "Smooth");
  EXPECT_NEAR(10.2, d.depth_processed_m(20), 1e-6);
  EXPECT_NEAR(10.2, d.depth_processed_m(19), 1e-12);
}

// --- Composite
// ------------------------------------------------------------------------------------

// Six ensembles: bottom track valid in the first and fifth only, a vertical beam and a depth
// sounder with gaps of their own.
DepthStructure three_sources() {
  const ArrayXXd bt = grid({{10, nan, nan, nan, 14, nan},
                            {10, nan, nan, nan, 14, nan},
                            {10, nan, nan, nan, 14, nan},
                            {10, nan, nan, nan, 14, nan}});
  const ArrayXXd cells = ArrayXXd::Constant(2, 6, 1.0);
  DepthStructure s;
  s.add_depth_object(bt, "BT", arr({600}), 0.5, cells, cells);
  s.add_depth_object(grid({{11, 11, 11, nan, 15, nan}}), "VB", arr({600}), 0.5, cells, cells);
  s.add_depth_object(grid({{12, 12, nan, nan, nan, nan}}), "DS", arr({200}), 0.5, cells, cells);
  return s;
}

TEST(DepthComposite, GapsFilledFromTheOtherSourcesInOrder) {
  struct Case {
    const char* selected;
    ArrayXd depth;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      // The depth sounder comes before the vertical beam.
      {"bt_depths", arr({10, 12, 11, 13, 14, nan}), labels({"BT", "DS", "VB", "IN", "BT", "NA"})},
      {"vb_depths", arr({11, 11, 11, 13, 15, nan}), labels({"VB", "VB", "VB", "IN", "VB", "NA"})},
      {"ds_depths", arr({12, 12, 11, nan, 15, nan}), labels({"DS", "DS", "VB", "NA", "VB", "NA"})},
  };
  const TransectData t = make_transect(ArrayXd::Ones(6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    DepthStructure s = three_sources();
    s.selected = c.selected;
    s.depth_filter(t, "None");
    s.depth_interpolation(t, "Linear");
    s.composite_depths(t, "On");
    EXPECT_EQ("On", s.composite);
    expect_same(c.depth, s.selected_data()->depth_processed_m);
    EXPECT_EQ(c.labels, s.selected_data()->depth_source_ens);
  }
}

TEST(DepthComposite, OffKeepsTheSelectedSourceAlone) {
  const TransectData t = make_transect(ArrayXd::Ones(6));
  struct Case {
    const char* method;
    ArrayXd depth;
  };
  for (const Case& c : {Case{"Linear", arr({10, 11, 12, 13, 14, nan})},
                        Case{"HoldLast", arr({10, 10, 10, 10, 14, 14})}}) {
    SCOPED_TRACE(c.method);
    DepthStructure s = three_sources();
    s.selected = "bt_depths";
    s.depth_filter(t, std::nullopt);
    s.depth_interpolation(t, c.method);
    const ArrayXd vb_before = s.vb_depths->depth_processed_m;
    s.composite_depths(t, "On");
    EXPECT_EQ("DS", s.bt_depths->depth_source_ens[1]);
    expect_same(vb_before, s.vb_depths->depth_processed_m);  // only the selected source changes
    // Switching off restores the bottom track's own depths; interpolated ones are labelled "NA".
    s.composite_depths(t, "Off");
    expect_same(c.depth, s.bt_depths->depth_processed_m);
    EXPECT_EQ(labels({"BT", "NA", "NA", "NA", "BT", "NA"}), s.bt_depths->depth_source_ens);
    // No setting given: the stored one.
    s.composite_depths(t);
    EXPECT_EQ("Off", s.composite);
    expect_same(c.depth, s.bt_depths->depth_processed_m);
  }
}

// --- Draft and speed of sound ----------------------------------------------------------------

TEST(DepthDraft, MovesAdcpDepthsAndCellsButNotTheSounder) {
  const ArrayXXd cells = grid({{1.0, 1.0}, {2.0, 2.0}});
  DepthStructure s;
  s.add_depth_object(ArrayXXd::Constant(4, 2, 10.0), "BT", arr({600}), 0.5, cells, cells);
  s.add_depth_object(grid({{11, 11}}), "VB", arr({600}), 0.5, cells, cells);
  s.add_depth_object(grid({{12, 12}}), "DS", arr({200}), 0.5, cells, cells);
  for (DepthData* d : {s.get("bt_depths"), s.get("vb_depths"), s.get("ds_depths")})
    d->change_draft(0.6);

  EXPECT_TRUE((s.bt_depths->depth_beams_m - 10.1).abs().maxCoeff() < 1e-12);
  expect_same(arr({10.1, 10.1}), s.bt_depths->depth_processed_m, 1e-12);
  expect_same(arr({11.1, 11.1}), s.vb_depths->depth_processed_m, 1e-12);
  expect_same(arr({12, 12}), s.ds_depths->depth_processed_m, 0.0);
  EXPECT_EQ(12.0, s.ds_depths->depth_beams_m(0, 1));
  for (const DepthData* d : {s.get("bt_depths"), s.get("vb_depths"), s.get("ds_depths")}) {
    EXPECT_EQ(0.6, d->draft_use_m);
    EXPECT_EQ(0.5, d->draft_orig_m);
    EXPECT_NEAR(2.1, d->depth_cell_depth_m(1, 0), 1e-12);
    EXPECT_EQ(2.0, d->depth_cell_depth_orig_m(1, 0));
    EXPECT_EQ(1.0, d->depth_cell_size_m(0, 0));
  }
  EXPECT_EQ(10.0, s.bt_depths->depth_orig_m(0, 0));
}

TEST(DepthSpeedOfSound, ScalesRangesFromTheDraft) {
  // Draft 0.5, depth 10.5 (range 10); cells at 1.5 and 2.5 of size 1.
  const ArrayXXd cell_depth = grid({{1.5, 1.5}, {2.5, 2.5}});
  const ArrayXXd cell_size = ArrayXXd::Ones(2, 2);
  struct Case {
    const char* name;
    ArrayXd ratio;
    ArrayXd depth, cell2, size;
  };
  const std::vector<Case> cases = {
      {"one ratio", arr({1.1}), arr({11.5, 11.5}), arr({2.7, 2.7}), arr({1.1, 1.1})},
      {"per ensemble", arr({1.1, 0.9}), arr({11.5, 9.5}), arr({2.7, 2.3}), arr({1.1, 0.9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthStructure s;
    for (const char* source : {"BT", "VB", "DS"}) {
      const Index beams = std::string(source) == "BT" ? 4 : 1;
      s.add_depth_object(ArrayXXd::Constant(beams, 2, 10.5), source, arr({600}), 0.5, cell_depth,
                         cell_size);
    }
    s.sos_correction(c.ratio);
    for (const DepthData* d : {s.get("bt_depths"), s.get("vb_depths")}) {
      SCOPED_TRACE(d->depth_source);
      expect_same(c.depth, d->depth_processed_m);
      expect_same(c.depth, d->depth_beams_m.row(d->depth_beams_m.rows() - 1).transpose());
      expect_same(c.cell2, d->depth_cell_depth_m.row(1).transpose());
      expect_same(c.size, d->depth_cell_size_m.row(0).transpose());
    }
    // The depth sounder keeps its own sound speed.
    expect_same(arr({10.5, 10.5}), s.ds_depths->depth_processed_m, 0.0);
  }
  DepthData single = make_depth(grid({{10.5, 10.5}}), "VB");
  single.sos_correction(1.1);
  expect_same(arr({11.5, 11.5}), single.depth_processed_m);
}

// --- Degenerate transects ------------------------------------------------------------------------

TEST(DepthRobustness, EmptyShortAndMissingData) {
  struct Case {
    const char* name;
    ArrayXXd depth;
    bool with_boat;
  };
  const std::vector<Case> cases = {
      {"no ensembles", ArrayXXd(4, 0), true},
      {"no ensembles, single beam", ArrayXXd(1, 0), false},
      {"one ensemble", grid({{10}, {10.5}, {nan}, {11}}), false},
      {"one ensemble, single beam", grid({{10}}), true},
      {"all beams missing", ArrayXXd::Constant(4, 3, nan), true},
      {"all zero", ArrayXXd::Zero(1, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index n = c.depth.cols();
    // A boat velocity of another length than the depths counts as none.
    TransectData t =
        make_transect(ArrayXd::Ones(n), c.with_boat ? ArrayXd::Ones(n + 1) : ArrayXd());
    const std::string source = c.depth.rows() == 4 ? "BT" : "VB";
    DepthStructure s;
    s.add_depth_object(c.depth, source, arr({600}), 0.5, ArrayXXd(), ArrayXXd());
    s.selected = source == "BT" ? "bt_depths" : "vb_depths";
    for (const char* filter : {"TRDI", "Smooth", "None", "Smooth"}) {
      for (const char* method : {"None", "HoldLast", "Linear", "Smooth"}) {
        s.depth_filter(t, filter);
        s.depth_interpolation(t, method);
        for (const char* composite : {"On", "Off"}) {
          s.composite_depths(t, composite);
          const DepthData& d = *s.selected_data();
          ASSERT_EQ(n, d.depth_processed_m.size());
          ASSERT_EQ(static_cast<std::size_t>(n), d.depth_source_ens.size());
        }
      }
    }
    DepthData& d = *s.get(s.selected);
    d.change_draft(0.7);
    s.sos_correction(arr({1.01}));
    EXPECT_EQ(n, d.depth_beams_m.cols());
    if (c.depth.isNaN().all() || (c.depth == 0.0).all()) {
      EXPECT_TRUE(d.depth_processed_m.isNaN().all());
    }
  }
  // A structure with no source selected does nothing.
  DepthStructure none;
  none.composite_depths(make_transect(ArrayXd()), "On");
  EXPECT_EQ(nullptr, none.selected_data());
}

}  // namespace
}  // namespace dulo
