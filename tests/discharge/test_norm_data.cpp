#include "dulo/discharge/NormData.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include "ProfileTransects.h"
#include "TestArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dulo {
namespace {

const double nan = kNaN;
using test::arr;
using test::profile_transect;

ArrayXXd columns(std::initializer_list<std::initializer_list<double>> cols) {
  const auto rows = static_cast<Index>(cols.begin()->size());
  ArrayXXd a(rows, static_cast<Index>(cols.size()));
  Index c = 0;
  for (const auto& col : cols)
    a.col(c++) = arr(col);
  return a;
}

void expect_columns_near(const ArrayXXd& expected, const ArrayXXd& actual, double tol = 1e-12) {
  ASSERT_EQ(expected.rows(), actual.rows());
  ASSERT_EQ(expected.cols(), actual.cols());
  for (Index c = 0; c < expected.cols(); ++c) {
    SCOPED_TRACE("ensemble " + std::to_string(c));
    test::expect_arrays_near(expected.col(c), actual.col(c), tol);
  }
}

// A profile filled by hand: one column of normalized depths and values.
NormData hand_profile(const ArrayXd& depth, const ArrayXd& value) {
  NormData d;
  d.cell_depth_normalized = depth;
  d.unit_normalized = value;
  return d;
}

TEST(NormData, CellsRelativeToDepthAndToTheEnsembleMean) {
  // Cells 1 to 4 m deep in 5 m of water. In the second ensemble the cells at 2 m and 4 m are
  // invalid, the one at 4 m also below the side-lobe cutoff: neither counts in the ensemble's
  // mean.
  const ArrayXXd u = columns({{1, 2, 3, 2}, {4, 9, 2, 9}});
  TransectData t = profile_transect(u, ArrayXXd::Zero(4, 2), arr({1, 2, 3, 4}), arr({5, 5}));
  t.w_vel.valid_data(water_row::kAll)(1, 1) = false;
  t.w_vel.valid_data(water_row::kAll)(3, 1) = false;
  t.w_vel.cells_above_sl(3, 1) = false;
  NormData d;
  d.populate_data(t, "q", 20.0);
  expect_columns_near(columns({{0.2, 0.4, 0.6, 0.8}, {0.2, 0.4, 0.6, nan}}),
                      d.cell_depth_normalized);
  expect_columns_near(columns({{0.5, 1, 1.5, 1}, {4.0 / 3, nan, 2.0 / 3, nan}}), d.unit_normalized);
  EXPECT_EQ("profile.PD0", d.file_name);
  EXPECT_EQ("q", d.data_type);
  EXPECT_EQ((std::array<double, 2>{0, 100}), d.data_extent);
  // Layers 3 and 11 (depths 0.2 and 0.6) hold two values each, layers 7 and 15 one.
  ArrayXd counts = nans(20);
  counts(3) = counts(11) = 2;
  counts(7) = counts(15) = 1;
  test::expect_arrays_near(counts, d.unit_normalized_no);
  EXPECT_NEAR(0.8, d.unit_normalized_z(3), 1e-12);
  EXPECT_NEAR((1.5 + 2.0 / 3) / 2, d.unit_normalized_med(11), 1e-12);
}

TEST(NormData, TransectsFromEitherBankGiveTheSameSign) {
  // Water flowing east, or north-east; the velocity projected on the ensemble's mean direction
  // ("v", in any case) or the cross product with the boat velocity ("q").
  struct Case {
    const char* data_type;
    bool north_east;
  };
  for (const Case c : {Case{"q", false}, Case{"q", true}, Case{"V", false}, Case{"v", true}}) {
    SCOPED_TRACE(std::string(c.data_type) + (c.north_east ? " north-east" : " east"));
    const ArrayXXd u = columns({{1, 2, 3, 2}, {2, 4, 6, 4}});
    const ArrayXXd v = c.north_east ? u : ArrayXXd::Zero(4, 2);
    std::vector<ArrayXXd> by_bank;
    for (const char* bank : {"Left", "Right"}) {
      NormData d;
      d.populate_data(profile_transect(u, v, arr({1, 2, 3, 4}), arr({5, 5}), bank), c.data_type,
                      20.0);
      by_bank.push_back(d.unit_normalized);
    }
    expect_columns_near(columns({{0.5, 1, 1.5, 1}, {0.5, 1, 1.5, 1}}), by_bank[0]);
    expect_columns_near(by_bank[0], by_bank[1]);
  }
}

TEST(NormData, AnEnsembleWhollyAgainstTheFlowIsTurned) {
  // The third ensemble runs wholly upstream, the fourth partly; the transect as a whole runs
  // downstream.
  const ArrayXXd u = columns({{1, 2}, {2, 2}, {-1, -3}, {-1, 3}});
  for (const char* bank : {"Left", "Right"}) {
    SCOPED_TRACE(bank);
    NormData d;
    d.populate_data(profile_transect(u, ArrayXXd::Zero(2, 4), arr({1, 2}), arr({4, 4, 4, 4}), bank),
                    "q", 20.0);
    expect_columns_near(columns({{2.0 / 3, 4.0 / 3}, {1, 1}, {0.5, 1.5}, {-1, 3}}),
                        d.unit_normalized);
  }
}

TEST(NormData, SubsectionByCumulativeDischarge) {
  // Twelve ensembles of one cell, each carrying the same discharge; the first and the last lie
  // outside the transect. Each ensemble's depth tells it apart: its normalized depth is
  // 1 / (index + 2).
  const Index n = 12;
  const ArrayXd depth = ArrayXd::LinSpaced(n, 2.0, static_cast<double>(n + 1));
  struct Case {
    std::array<double, 2> extent;
    std::vector<Index> kept;
  };
  const std::vector<Case> cases = {
      {{0, 100}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // Cumulative discharge 1 (10 %) and 9 (90 %) and beyond are out.
      {{10, 90}, {2, 3, 4, 5, 6, 7, 8}},
      {{0, 50}, {1, 2, 3, 4}},
      // Short of [0, 100] the last ensemble, at 100 %, is out.
      {{50, 100}, {6, 7, 8, 9}},
  };
  for (const char* bank : {"Left", "Right"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(bank) + " " + std::to_string(c.extent[0]) + " to " +
                   std::to_string(c.extent[1]));
      TransectData t =
          profile_transect(ArrayXXd::Ones(1, n), ArrayXXd::Zero(1, n), arr({1}), depth, bank);
      t.in_transect_idx.assign({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
      NormData d;
      d.populate_data(t, "q", 20.0, c.extent);
      ArrayXd expected(static_cast<Index>(c.kept.size()));
      for (std::size_t k = 0; k < c.kept.size(); ++k)
        expected(static_cast<Index>(k)) = 1.0 / depth(c.kept[k]);
      ASSERT_EQ(1, d.cell_depth_normalized.rows());
      test::expect_arrays_near(expected, d.cell_depth_normalized.row(0).transpose());
      EXPECT_EQ(d.cell_depth_normalized.cols(), d.unit_normalized.cols());
      EXPECT_EQ(c.extent, d.data_extent);
    }
}

TEST(NormData, LayerBounds) {
  // A layer holds the depths above its upper bound and down to its lower bound: 0.05 is in the
  // surface layer, 0 and anything below the bed in none.
  NormData d = hand_profile(arr({0, 0.05, 0.075, 0.1, 1.0, 1.0001, nan, 0.5}),
                            arr({10, 1, 2, 3, 4, 5, 6, nan}));
  d.compute_stats(20.0);
  ArrayXd counts = nans(20);
  counts(0) = 1;
  counts(1) = 2;
  counts(19) = 1;
  test::expect_arrays_near(counts, d.unit_normalized_no);
  EXPECT_EQ(1.0, d.unit_normalized_med(0));
  EXPECT_EQ(2.5, d.unit_normalized_med(1));
  EXPECT_NEAR(1 - (0.075 + 0.1) / 2, d.unit_normalized_z(1), 1e-15);
  EXPECT_NEAR(0.0, d.unit_normalized_z(19), 1e-15);
  EXPECT_TRUE(std::isnan(d.unit_normalized_med(2)));
  EXPECT_TRUE(std::isnan(d.unit_normalized_25(2)));
  EXPECT_TRUE(std::isnan(d.unit_normalized_z(2)));
}

TEST(NormData, QuartilesOfSmallLayers) {
  struct Case {
    ArrayXd values;
    double q25, median, q75;
  };
  const std::vector<Case> cases = {
      {arr({3.5}), 3.5, 3.5, 3.5},        {arr({3, 1}), 1, 2, 3},
      {arr({4, 2, 1, 3}), 1.5, 2.5, 3.5}, {arr({5, 1, 4, 2, 3}), 1.75, 3, 4.25},
      {arr({-1, -1, 7, -1}), -1, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<double>(c.values.begin(), c.values.end())));
    NormData d = hand_profile(ArrayXd::Constant(c.values.size(), 0.5), c.values);
    d.compute_stats(20.0);
    EXPECT_DOUBLE_EQ(c.q25, d.unit_normalized_25(9));
    EXPECT_DOUBLE_EQ(c.median, d.unit_normalized_med(9));
    EXPECT_DOUBLE_EQ(c.q75, d.unit_normalized_75(9));
  }
}

// The quartiles by sorting: plotting positions (k - 0.5) / n held at the extreme values.
std::array<double, 3> sorted_quartiles(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  const auto n = static_cast<double>(x.size());
  std::array<double, 3> q{};
  const std::array<double, 3> p{0.25, 0.5, 0.75};
  for (std::size_t i = 0; i < 3; ++i) {
    if (x.size() == 1) {
      q[i] = x[0];
      continue;
    }
    const double h = n * p[i] + 0.5;
    const double k = std::floor(std::clamp(h, 1.0, n - 1));
    const double g = std::clamp(h - k, 0.0, 1.0);
    const auto j = static_cast<std::size_t>(k) - 1;
    q[i] = (1 - g) * x[j] + g * x[j + 1];
  }
  return q;
}

TEST(NormData, QuartilesOfLargeLayersAreExact) {
  // Tens of thousands of values in one layer, spread in several ways: packed close together, far
  // beyond the usual range of normalized values, with many ties.
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> small_int(0, 4);
  struct Case {
    const char* name;
    std::function<double(Index)> value;
  };
  const std::vector<Case> cases = {
      {"packed", [&](Index) { return 1.0 + 1e-6 * normal(rng); }},
      {"spread", [&](Index) { return 1.0 + 0.3 * normal(rng); }},
      {"outliers",
       [&](Index k) { return k % 7 == 0 ? 1e3 * normal(rng) : 0.8 + 0.1 * normal(rng); }},
      {"beyond the range", [&](Index) { return 50.0 + normal(rng); }},
      // An ensemble whose values average to zero gives infinite normalized values.
      {"infinite",
       [&](Index k) {
         return k % 5 == 0 ? std::copysign(std::numeric_limits<double>::infinity(), normal(rng))
                           : normal(rng);
       }},
      {"ties", [&](Index) { return static_cast<double>(small_int(rng)); }},
      {"all equal", [&](Index) { return 0.7; }},
      {"two values", [&](Index k) { return k == 0 ? -3.0 : 0.25; }},
  };
  for (const Case& c : cases) {
    for (const Index n : {Index{2}, Index{257}, Index{40001}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " values");
      ArrayXd values(n);
      for (Index k = 0; k < n; ++k)
        values(k) = c.value(k);
      const std::array<double, 3> q =
          sorted_quartiles(std::vector<double>(values.begin(), values.end()));
      // In one profile, and pooled from two that hold a part each.
      NormData d = hand_profile(ArrayXd::Constant(n, 0.3), values);
      d.compute_stats(20.0);
      std::vector<NormData> parts = {
          hand_profile(ArrayXd::Constant(n / 2, 0.3), values.head(n / 2)),
          hand_profile(ArrayXd::Constant(n - n / 2, 0.3), values.tail(n - n / 2))};
      for (NormData& part : parts)
        part.compute_stats(20.0);
      std::vector<TransectData> transects(2);
      transects[0].checked = transects[1].checked = true;
      NormData composite;
      composite.create_composite(transects, parts, 20.0);
      for (const NormData* p : {&d, &composite}) {
        // Equal to the last bit (NaN where an infinite value meets a weight of 0).
        const std::array<double, 3> got{p->unit_normalized_25(5), p->unit_normalized_med(5),
                                        p->unit_normalized_75(5)};
        for (std::size_t i = 0; i < 3; ++i)
          EXPECT_TRUE(got[i] == q[i] || (std::isnan(got[i]) && std::isnan(q[i])))
              << (p == &d ? "profile" : "composite") << " quartile " << i + 1 << ": " << got[i]
              << " instead of " << q[i];
      }
    }
  }
}

TEST(NormData, ValidLayersExceedTheThresholdShareOfTheMedianCount) {
  struct Case {
    std::vector<Index> counts;  // of layers 0, 1, ...
    double threshold;
    std::vector<Index> valid;
  };
  const std::vector<Case> cases = {
      {{100, 100, 100, 10}, 20, {0, 1, 2}},  // cutoff 20
      {{100, 100, 100, 20}, 20, {0, 1, 2}},  // a layer at the cutoff is not valid
      {{100, 100, 100, 21}, 20, {0, 1, 2, 3}},
      {{100, 100, 100, 10}, 5, {0, 1, 2, 3}},
      {{10, 0, 30}, 50, {2}},  // the median of the non-empty layers: 20
      {{}, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.counts) + " threshold " + std::to_string(c.threshold));
    std::vector<double> depth;
    for (std::size_t i = 0; i < c.counts.size(); ++i)
      depth.insert(depth.end(), static_cast<std::size_t>(c.counts[i]),
                   (static_cast<double>(i) + 0.5) * 0.05);
    const auto n = static_cast<Index>(depth.size());
    NormData d = hand_profile(Eigen::Map<const ArrayXd>(depth.data(), n), ArrayXd::Ones(n));
    d.compute_stats(c.threshold);
    EXPECT_EQ(c.valid, d.valid_data);
  }
}

TEST(NormData, CompositeOfTheCheckedTransects) {
  // Three transects of 3, 4 and 3 cells; the first is not checked.
  std::vector<TransectData> transects;
  const ArrayXd depth = arr({5, 6});
  transects.push_back(profile_transect(columns({{1, 2, 3}, {1, 1, 1}}), ArrayXXd::Zero(3, 2),
                                       arr({1, 2, 3}), depth));
  transects.push_back(profile_transect(columns({{1, 2, 3, 2}, {2, 2, 1, 1}}), ArrayXXd::Zero(4, 2),
                                       arr({1, 2, 3, 4}), depth));
  transects.push_back(profile_transect(columns({{3, 2, 1}, {1, 2, 4}}), ArrayXXd::Zero(3, 2),
                                       arr({0.5, 1.5, 2.5}), depth, "Left"));
  transects[0].checked = false;
  std::vector<NormData> profiles(3);
  profiles[0].populate_data(transects[0], "q", 20.0);
  profiles[1].populate_data(transects[1], "Q", 20.0, {5, 95});
  profiles[2].populate_data(transects[2], "q", 20.0);

  NormData composite;
  composite.create_composite(transects, profiles, 20.0);
  EXPECT_EQ("Measurement", composite.file_name);
  EXPECT_EQ("Q", composite.data_type);  // from the first checked transect
  EXPECT_EQ((std::array<double, 2>{5, 95}), composite.data_extent);
  // The subsection leaves one ensemble of the second transect.
  ASSERT_EQ(1, profiles[1].unit_normalized.cols());
  ArrayXXd expected = ArrayXXd::Constant(4, 5, nan);
  expected.block(0, 2, 4, 1) = profiles[1].unit_normalized;
  expected.block(0, 3, 3, 2) = profiles[2].unit_normalized;
  expect_columns_near(expected, composite.unit_normalized, 0.0);
  expected.setConstant(nan);
  expected.block(0, 2, 4, 1) = profiles[1].cell_depth_normalized;
  expected.block(0, 3, 3, 2) = profiles[2].cell_depth_normalized;
  expect_columns_near(expected, composite.cell_depth_normalized, 0.0);

  // The statistics are those of the pooled values, whether the transects' profiles bring their
  // layers along or were filled by hand.
  NormData pooled;
  pooled.cell_depth_normalized = composite.cell_depth_normalized;
  pooled.unit_normalized = composite.unit_normalized;
  pooled.compute_stats(20.0);
  std::vector<NormData> by_hand = profiles;
  for (NormData& p : by_hand)
    p.layers.reset();
  NormData composite_by_hand;
  composite_by_hand.create_composite(transects, by_hand, 20.0);
  for (const NormData* c : {&composite, &composite_by_hand}) {
    test::expect_arrays_near(pooled.unit_normalized_med, c->unit_normalized_med, 0.0);
    test::expect_arrays_near(pooled.unit_normalized_25, c->unit_normalized_25, 0.0);
    test::expect_arrays_near(pooled.unit_normalized_75, c->unit_normalized_75, 0.0);
    test::expect_arrays_near(pooled.unit_normalized_no, c->unit_normalized_no, 0.0);
    test::expect_arrays_near(pooled.unit_normalized_z, c->unit_normalized_z, 1e-15);
    EXPECT_EQ(pooled.valid_data, c->valid_data);
  }

  // Without a checked transect there is nothing to pool.
  for (TransectData& t : transects)
    t.checked = false;
  composite.create_composite(transects, profiles, 20.0);
  EXPECT_EQ(0, nancount(composite.unit_normalized));
  EXPECT_EQ(0, nancount(composite.unit_normalized_med));
  EXPECT_TRUE(composite.valid_data.empty());
}

}  // namespace
}  // namespace dulo
