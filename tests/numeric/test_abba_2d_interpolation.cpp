#include "dulo/numeric/abba_2d_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

const double nan = kNaN;

// A cells x ensembles grid of unit cells (centres 0.5, 1.5, ...) with every cell invalid and
// above the side lobe until a test says otherwise.
struct Grid {
  Grid(Index cells, Index ens)
      : u(ArrayXXd::Constant(cells, ens, nan)),
        valid(ArrayXXb::Constant(cells, ens, false)),
        above_sl(ArrayXXb::Constant(cells, ens, true)),
        centres(cells, ens),
        sizes(ArrayXXd::Ones(cells, ens)),
        depth(ArrayXd::Constant(ens, 100.0)),
        track(ArrayXd::LinSpaced(ens, 0.0, static_cast<double>(ens - 1))) {
    for (Index e = 0; e < ens; ++e)
      centres.col(e) = ArrayXd::LinSpaced(cells, 0.5, static_cast<double>(cells) - 0.5);
  }
  void set(Index r, Index e, double value) {
    u(r, e) = value;
    valid(r, e) = true;
  }
  AbbaResult run(bool normalize = false) const {
    const ArrayXXd u10 = 10.0 * u;
    return abba_idw_interpolation({u, u10}, valid, above_sl, centres, sizes, depth, track,
                                  normalize);
  }
  ArrayXXd u;
  ArrayXXb valid, above_sl;
  ArrayXXd centres, sizes;
  ArrayXd depth, track;
};

double only_value(const AbbaResult& r) {
  EXPECT_EQ(2u, r.size());
  EXPECT_EQ(1u, r[0].size());
  return r[0].empty() ? nan : r[0][0].second;
}

TEST(Abba, AboveAndBelowOnlyGiveTheirInverseDistanceMean) {
  Grid g(3, 3);
  g.centres.col(1) << 1.0, 2.0, 4.0;
  g.set(0, 1, 1.0);
  g.set(2, 1, 4.0);
  g.above_sl.col(0).setConstant(false);  // neighbouring ensembles hold nothing usable
  g.above_sl.col(2).setConstant(false);
  const AbbaResult r = g.run();
  ASSERT_EQ(1u, r[0].size());
  EXPECT_EQ((CellIndex{1, 1}), r[0][0].first);
  // distances 1 and 2: (1/1 + 4/2) / (1/1 + 1/2) = 2
  EXPECT_DOUBLE_EQ(2.0, r[0][0].second);
  EXPECT_EQ(r[0][0].first, r[1][0].first);  // every data array, same targets
  EXPECT_DOUBLE_EQ(20.0, r[1][0].second);
}

TEST(Abba, StreambedBetweenTargetAndCandidates) {
  // Target: deepest cell (bottom 3 m) of ensemble 2. Ensemble 1 has no valid cell; ensemble 0
  // and ensemble 3 hold the same cell valid.
  struct Case {
    const char* name;
    double depth_1;
    bool uses_ensemble_0;
  };
  for (const Case c : {Case{"shallower ensemble hides the cells before it", 1.5, false},
                       Case{"deeper ensemble is passed over", 5.0, true},
                       Case{"depth equal to the target's bottom is passed over", 3.0, true},
                       Case{"missing depth is passed over", nan, true}}) {
    SCOPED_TRACE(c.name);
    Grid g(3, 4);
    g.depth << 5.0, c.depth_1, 5.0, 5.0;
    g.track << 0.0, 1.0, 2.0, 6.0;
    g.set(2, 0, 1.0);
    g.set(2, 3, 7.0);
    g.above_sl.col(1).setConstant(false);
    g.above_sl.col(0).setConstant(false);
    g.above_sl.col(3).setConstant(false);
    g.above_sl(0, 2) = g.above_sl(1, 2) = false;
    const double v = only_value(g.run());
    // Track distances 2 (ensemble 0) and 4 (ensemble 3).
    const double expected = c.uses_ensemble_0 ? (1.0 / 2 + 7.0 / 4) / (1.0 / 2 + 1.0 / 4) : 7.0;
    EXPECT_DOUBLE_EQ(expected, v);
  }
}

TEST(Abba, StreambedAfterTheTarget) {
  // The same rule walking forward: a shallow ensemble after the target hides those beyond it.
  Grid g(3, 4);
  g.depth << 5.0, 5.0, 1.5, 5.0;
  g.set(2, 0, 1.0);
  g.set(2, 3, 7.0);
  g.above_sl.col(0).setConstant(false);
  g.above_sl.col(2).setConstant(false);
  g.above_sl.col(3).setConstant(false);
  g.above_sl(0, 1) = g.above_sl(1, 1) = false;
  EXPECT_DOUBLE_EQ(1.0, only_value(g.run()));
}

TEST(Abba, FirstEnsembleWithMatchesGivesAllItsMatches) {
  Grid g(4, 3);
  g.above_sl.col(0).setConstant(false);
  g.above_sl.col(2).setConstant(false);
  g.sizes.col(1).setConstant(2.0);  // target spans 1..3 m: overlaps cells 0 to 3 (limits count)
  g.centres(1, 1) = 2.0;
  g.above_sl(0, 1) = g.above_sl(2, 1) = g.above_sl(3, 1) = false;
  for (Index r = 0; r < 4; ++r)
    g.set(r, 0, static_cast<double>(r + 1));
  g.set(0, 2, 100.0);  // [0, 1]: touches the target's top
  const AbbaResult r = g.run();
  ASSERT_EQ(1u, r[0].size());
  // Before: cells 0..3 of ensemble 0 (all overlap); after: cell 0 of ensemble 2.
  double sw = 0, sv = 0;
  for (Index k = 0; k < 4; ++k) {
    const double d = std::hypot(0.5 + static_cast<double>(k) - 2.0, 1.0);
    sw += 1 / d;
    sv += static_cast<double>(k + 1) / d;
  }
  const double d2 = std::hypot(0.5 - 2.0, 1.0);
  sw += 1 / d2;
  sv += 100.0 / d2;
  EXPECT_NEAR(sv / sw, r[0][0].second, 1e-12);
}

TEST(Abba, NormalizedDepthsMatchOtherCells) {
  // Ensemble 0 is 2 m deep, ensemble 1 is 4 m deep. The target is the lower cell of
  // ensemble 0 ([1, 2] m, normalized [0.5, 1.0]).
  Grid g(4, 2);
  g.depth << 2.0, 4.0;
  g.above_sl(0, 0) = g.above_sl(2, 0) = g.above_sl(3, 0) = false;
  for (Index r = 0; r < 4; ++r)
    g.set(r, 1, 10.0 * static_cast<double>(r + 1));
  const double plain = only_value(g.run(false));
  EXPECT_NEAR(20.0, plain, 1e-12);  // cells 0..2 of ensemble 1, symmetric about 1.5 m
  const double normalized = only_value(g.run(true));
  const double expected = (20.0 / 1 + 30.0 / std::sqrt(2.0) + 40.0 / std::sqrt(5.0)) /
                          (1.0 + 1.0 / std::sqrt(2.0) + 1.0 / std::sqrt(5.0));
  EXPECT_NEAR(expected, normalized, 1e-12);  // cells 1..3 match in normalized depth
}

TEST(Abba, TargetsWithoutUsableNeighbours) {
  {
    Grid g(1, 1);  // nothing valid at all
    EXPECT_TRUE(std::isnan(only_value(g.run())));
  }
  {
    Grid g(1, 2);  // a neighbour at distance 0 (boat and cell in the same place)
    g.track.setZero();
    g.set(0, 1, 3.0);
    EXPECT_TRUE(std::isnan(only_value(g.run())));
  }
}

TEST(Abba, TargetOrderAndSideLobe) {
  Grid g(3, 2);
  g.above_sl.row(2).setConstant(false);  // below the side-lobe cutoff: never a target
  g.set(0, 1, 1.0);
  const AbbaResult r = g.run();
  ASSERT_EQ(3u, r[0].size());
  EXPECT_EQ((CellIndex{0, 0}), r[0][0].first);
  EXPECT_EQ((CellIndex{1, 0}), r[0][1].first);
  EXPECT_EQ((CellIndex{1, 1}), r[0][2].first);
  // Interpolated values never serve as neighbours: (1,0) sees only the original valid cells.
  EXPECT_DOUBLE_EQ(1.0, r[0][1].second);

  Grid all(2, 2);
  for (Index c = 0; c < 2; ++c)
    for (Index e = 0; e < 2; ++e)
      all.set(c, e, 1.0);
  const AbbaResult none = all.run();
  ASSERT_EQ(2u, none.size());
  EXPECT_TRUE(none[0].empty() && none[1].empty());
}

TEST(Abba, MismatchedShapesAreRefused) {
  Grid g(2, 2);
  EXPECT_THROW(abba_idw_interpolation({g.u}, g.valid, g.above_sl, g.centres, g.sizes,
                                      ArrayXd::Ones(3), g.track, false),
               std::invalid_argument);
}

}  // namespace
}  // namespace dulo
