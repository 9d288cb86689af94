#include "dulo/numeric/robust_loess.h"

#include "dulo/numeric/nan_stats.h"

#include "TestArrays.h"

#include <Eigen/QR>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

namespace dulo {
namespace {

const double nan = kNaN;

using test::arr;

TEST(LoessParts, NeighboursIncludeTiesAndSkipIneligible) {
  const ArrayXd x = arr({0, 1, 2, 3, 4, 5});
  // Span 2 around x = 2: distances 2 1 0 1 2 3; the second smallest is 1, tied twice.
  EXPECT_EQ((std::vector<Index>{1, 2, 3}), loess::nearest_neighbors(2, 2, x, {0, 1, 2, 3, 4, 5}));
  // Position 2 itself not eligible (its y missing).
  EXPECT_EQ((std::vector<Index>{1, 3}), loess::nearest_neighbors(2, 2, x, {0, 1, 3, 4, 5}));
  // At the end of the series the window grows inwards.
  EXPECT_EQ((std::vector<Index>{3, 4, 5}), loess::nearest_neighbors(3, 5, x, {0, 1, 2, 3, 4, 5}));
  // No more eligible positions than the span: all of them.
  EXPECT_EQ((std::vector<Index>{0, 4}), loess::nearest_neighbors(3, 2, x, {0, 4}));
  // Unsorted x takes the general rule: distances 3 1 0 2 2 1.
  const ArrayXd xu = arr({5, 3, 2, 4, 0, 1});
  EXPECT_EQ((std::vector<Index>{1, 2, 5}), loess::nearest_neighbors(2, 2, xu, {0, 1, 2, 3, 4, 5}));
}

TEST(LoessParts, Weights) {
  const ArrayXd w = loess::tricube_weights(arr({-2, -1, 0, 1, 2}));
  EXPECT_DOUBLE_EQ(0.0, w(0));
  EXPECT_DOUBLE_EQ(std::pow(7.0 / 8.0, 1.5), w(1));
  EXPECT_DOUBLE_EQ(1.0, w(2));
  // Every weight below seps (one neighbour at the largest distance): all become 1.
  EXPECT_TRUE((loess::tricube_weights(arr({3})) == 1.0).all());
  EXPECT_TRUE((loess::tricube_weights(arr({0, 0})) == 1.0).all());

  EXPECT_DOUBLE_EQ(0.75, loess::bisquare(0.5));
  EXPECT_DOUBLE_EQ(0.0, loess::bisquare(1.0));
  EXPECT_DOUBLE_EQ(0.0, loess::bisquare(nan));
  // Median |r| = 1 sets the scale: u = r / 6.
  const ArrayXd rw = loess::robust_weights(arr({0, 1, nan, 100, -1}), 0.0);
  EXPECT_DOUBLE_EQ(1.0, rw(0));
  EXPECT_DOUBLE_EQ(1.0 - 1.0 / 36.0, rw(1));
  EXPECT_DOUBLE_EQ(0.0, rw(2));
  EXPECT_DOUBLE_EQ(0.0, rw(3));
  // The floor takes over when the residuals are all tiny.
  EXPECT_DOUBLE_EQ(0.75, loess::robust_weights(arr({3, 0, 0}), 1.0)(0));
}

TEST(Rloess, SpanOfOneReturnsData) {
  const ArrayXd y = arr({1, nan, 7, 2});
  const ArrayXd s = rloess(arr({0, 1, 2, 3}), y, 1);
  EXPECT_EQ(1.0, s(0));
  EXPECT_TRUE(std::isnan(s(1)));
  EXPECT_EQ(2.0, s(3));
}

// The smoother written plainly: every fit a minimum-norm least-squares solve of the weighted
// rows (1, d, d^2) by a complete orthogonal decomposition. Slow, but independent of the
// arithmetic the smoother uses for speed.
ArrayXd reference_rloess(const ArrayXd& x, const ArrayXd& y, Index span) {
  const Index n = y.size();
  std::vector<Index> present;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(y(i)))
      present.push_back(i);
  const auto fit = [&](const std::vector<Index>& nb, Index i, const ArrayXd* robust) {
    const auto k = static_cast<Index>(nb.size());
    if (k == 0)
      return nan;
    ArrayXd d(k);
    for (Index j = 0; j < k; ++j)
      d(j) = x(nb[static_cast<std::size_t>(j)]) - x(i);
    ArrayXd w = loess::tricube_weights(d);
    Eigen::MatrixXd a(k, 3);
    Eigen::VectorXd b(k);
    for (Index j = 0; j < k; ++j) {
      const Index m = nb[static_cast<std::size_t>(j)];
      const double wj = w(j) * (robust ? (*robust)(m) : 1.0);
      a.row(j) << wj, wj * d(j), wj * d(j) * d(j);
      b(j) = wj * y(m);
    }
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(a);
    cod.setThreshold(loess::kEps * static_cast<double>(std::max<Index>(k, 3)));
    return (cod.solve(b))(0);
  };
  ArrayXd s = ArrayXd::Constant(n, nan);
  std::vector<std::vector<Index>> nbs(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i) {
    if (i > 0 && x(i) == x(i - 1)) {
      s(i) = s(i - 1);
      nbs[static_cast<std::size_t>(i)] = nbs[static_cast<std::size_t>(i - 1)];
      continue;
    }
    nbs[static_cast<std::size_t>(i)] = loess::nearest_neighbors(span, i, x, present);
    s(i) = fit(nbs[static_cast<std::size_t>(i)], i, nullptr);
  }
  const double floor = present.empty() ? 0.0 : 1e8 * loess::kEps * nanmax(y.abs());
  for (int pass = 0; pass < 4; ++pass) {
    const ArrayXd rw = loess::robust_weights(y - s, floor);
    std::vector<Index> positive;
    for (Index j = 0; j < n; ++j)
      if (rw(j) > 0.0)
        positive.push_back(j);
    for (Index i = 0; i < n; ++i) {
      if (i > 0 && x(i) == x(i - 1)) {
        s(i) = s(i - 1);
        continue;
      }
      if (std::isnan(s(i)))
        continue;
      std::vector<Index> nb = nbs[static_cast<std::size_t>(i)];
      bool some_zero = false;
      for (Index j : nb)
        some_zero = some_zero || !(rw(j) > 0.0);
      if (some_zero) {
        if (positive.empty())
          continue;
        nb = loess::nearest_neighbors(span, i, x, positive);
      }
      s(i) = fit(nb, i, &rw);
    }
  }
  return s;
}

TEST(Rloess, AgreesWithAPlainMinimumNormSmoother) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::uniform_real_distribution<double> step(0.0, 2.0);
  std::bernoulli_distribution missing(0.15), spike(0.03), repeat(0.05);
  for (int series = 0; series < 40; ++series) {
    const Index n = 30 + 7 * series;
    ArrayXd x(n), y(n);
    double t = 0.0;
    for (Index i = 0; i < n; ++i) {
      if (!repeat(rng))
        t += step(rng);
      x(i) = t;
      y(i) = missing(rng) ? nan : std::sin(t / 7.0) + noise(rng) + (spike(rng) ? 3.0 : 0.0);
    }
    for (Index span : {10, 20}) {
      const ArrayXd fast = rloess(x, y, span);
      const ArrayXd slow = reference_rloess(x, y, span);
      for (Index i = 0; i < n; ++i) {
        if (std::isnan(slow(i))) {
          EXPECT_TRUE(std::isnan(fast(i))) << series << " " << i;
        } else {
          EXPECT_NEAR(slow(i), fast(i), 1e-9 * (1.0 + std::abs(slow(i)))) << series << " " << i;
        }
      }
    }
  }
}

TEST(Rloess, OrderOfThePointsDoesNotMatter) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.1);
  const Index n = 80;
  ArrayXd x(n), y(n);
  for (Index i = 0; i < n; ++i) {
    x(i) = 0.5 * static_cast<double>(i / 2);  // pairs of equal x
    y(i) = std::cos(x(i) / 4.0) + noise(rng) + (i == 40 ? 2.0 : 0.0);
  }
  y(7) = nan;
  std::vector<Index> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  ArrayXd xp(n + 1), yp(n + 1);
  for (Index k = 0; k < n; ++k) {
    xp(k) = x(perm[static_cast<std::size_t>(k)]);
    yp(k) = y(perm[static_cast<std::size_t>(k)]);
  }
  xp(n) = nan;  // a point without an abscissa takes no part
  yp(n) = 100.0;
  const ArrayXd sorted = rloess(x, y, 10);
  const ArrayXd shuffled = rloess(xp, yp, 10);
  for (Index k = 0; k < n; ++k)
    EXPECT_NEAR(sorted(perm[static_cast<std::size_t>(k)]), shuffled(k), 1e-12) << k;
  EXPECT_TRUE(std::isnan(shuffled(n)));
}

TEST(Rloess, ReproducesQuadraticsAndFillsGaps) {
  const Index n = 40;
  ArrayXd x(n), y(n);
  for (Index i = 0; i < n; ++i) {
    x(i) = 0.7 * static_cast<double>(i);
    y(i) = 2.0 + 0.5 * x(i) - 0.01 * x(i) * x(i);
  }
  const ArrayXd truth = y;
  y(0) = nan;   // missing at the start: extrapolated by the neighbours' quadratic
  y(17) = nan;  // missing inside
  for (Index span : {10, 20}) {
    SCOPED_TRACE(span);
    const ArrayXd s = rloess(x, y, span);
    EXPECT_LT((s - truth).abs().maxCoeff(), 1e-9);
  }
}

TEST(Rloess, RobustPassesRejectAnOutlier) {
  const Index n = 50;
  ArrayXd x(n), y(n);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (Index i = 0; i < n; ++i) {
    x(i) = static_cast<double>(i);
    y(i) = 1.0 + 0.02 * x(i) + noise(rng);
  }
  y(25) += 5.0;  // a spike, as from a bad bottom-track ping
  const ArrayXd s = rloess(x, y, 10);
  for (Index i = 0; i < n; ++i)
    EXPECT_NEAR(1.0 + 0.02 * x(i), s(i), 0.02) << "position " << i;
}

TEST(Rloess, RepeatedTimesShareTheFirstValue) {
  const ArrayXd x = arr({0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const ArrayXd y = arr({0, 1, 1.4, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const ArrayXd s = rloess(x, y, 5);
  EXPECT_EQ(s(1), s(2));
  EXPECT_FALSE(std::isnan(s(1)));
}

TEST(Rloess, DegenerateSeries) {
  // Every value missing: nothing to smooth from.
  EXPECT_TRUE(rloess(arr({0, 1, 2}), arr({nan, nan, nan}), 10).isNaN().all());
  // All zero: every robust weight is zero; the plain pass's values stand.
  const ArrayXd z = rloess(arr({0, 1, 2, 3, 4}), ArrayXd::Zero(5), 3);
  EXPECT_TRUE((z == 0.0).all());
  // A constant series stays constant.
  const ArrayXd c = rloess(arr({0, 1, 2, 3, 4, 5}), ArrayXd::Constant(6, 2.5), 3);
  EXPECT_LT((c - 2.5).abs().maxCoeff(), 1e-12);
  // One or two usable points still give an answer (minimum-norm solution).
  const ArrayXd one = rloess(arr({0, 1, 2}), arr({nan, 4, nan}), 10);
  EXPECT_NEAR(4.0, one(1), 1e-12);
  EXPECT_FALSE(std::isnan(one(0)));
  EXPECT_TRUE(rloess(ArrayXd(0), ArrayXd(0), 10).size() == 0);
}

}  // namespace
}  // namespace dulo
