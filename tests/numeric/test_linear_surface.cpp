#include "dulo/numeric/linear_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dulo {
namespace {

// A section like a transect's: `cols` ensembles of `rows` cells, the cells' relative heights
// above the bed as x and the distance along the track as y, scattered invalid cells, invalid
// ensembles alone and in runs (some where the boat did not move), and a flow that no plane
// fits. The queries are the valid cells and the cells of the invalid ensembles down to the
// deeper of their neighbours' deepest valid cells, as the linear interpolation of the water
// velocities asks.
struct Section {
  ColumnPoints points;
  std::vector<SurfaceQuery> queries;
};

Section make_section(Index rows, Index cols, bool level_bed, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Section s;
  s.points.column_y.resize(cols);
  std::vector<double> depth(static_cast<std::size_t>(cols));
  std::vector<char> lost(static_cast<std::size_t>(cols), 0);
  double track = 0.0;
  for (Index e = 0; e < cols; ++e) {
    const auto k = static_cast<std::size_t>(e);
    // A level bed puts every ensemble's cells at the same heights: a grid of cocircular points.
    depth[k] = level_bed ? 8.0 : 8.0 + 2.0 * std::sin(0.02 * static_cast<double>(e)) +
                                     0.05 * unit(rng);
    if (e > 2 && e < cols - 3 && unit(rng) < 0.04) {
      const int run = 1 + static_cast<int>(unit(rng) * 3.0);
      for (int j = 0; j < run && e + j < cols - 3; ++j)
        lost[k + static_cast<std::size_t>(j)] = 1;
    }
    // Lost pings often have no boat velocity either: no distance made good.
    const bool still = lost[k] && unit(rng) < 0.5;
    if (e > 0 && !still)
      track += 0.3 + 0.4 * unit(rng);
    s.points.column_y(e) = track;
  }
  const double cell = 0.25;
  auto height = [&](Index r, Index e) {
    const double d = depth[static_cast<std::size_t>(e)];
    return (d - (0.5 + cell * (static_cast<double>(r) + 0.5))) / d;
  };
  // Valid cells reach down to a varying depth; a few are lost in between.
  std::vector<Index> deepest(static_cast<std::size_t>(cols), -1);
  std::vector<std::vector<char>> valid(static_cast<std::size_t>(cols));
  for (Index e = 0; e < cols; ++e) {
    const auto k = static_cast<std::size_t>(e);
    valid[k].assign(static_cast<std::size_t>(rows), 0);
    if (lost[k])
      continue;
    // Down to the side-lobe cutoff, less a few cells.
    Index reach = rows - 1 - static_cast<Index>(unit(rng) * 4.0);
    while (reach >= 0 && height(reach, e) < 0.06)
      --reach;
    for (Index r = 0; r <= reach; ++r)
      valid[k][static_cast<std::size_t>(r)] = unit(rng) > 0.03 ? 1 : 0;
    for (Index r = 0; r < rows; ++r)
      if (valid[k][static_cast<std::size_t>(r)])
        deepest[k] = r;
  }
  for (Index e = 0; e < cols; ++e) {
    const auto k = static_cast<std::size_t>(e);
    s.points.first.push_back(s.points.size());
    Index reach = -1;
    if (lost[k]) {
      for (Index b = e - 1; b >= 0 && reach < 0; --b)
        if (!lost[static_cast<std::size_t>(b)])
          reach = deepest[static_cast<std::size_t>(b)];
      for (Index a = e + 1; a < cols; ++a) {
        if (!lost[static_cast<std::size_t>(a)]) {
          reach = std::max(reach, deepest[static_cast<std::size_t>(a)]);
          break;
        }
      }
    }
    for (Index r = 0; r < rows; ++r) {
      const double x = height(r, e);
      const double y = s.points.column_y(e);
      if (valid[k][static_cast<std::size_t>(r)]) {
        s.queries.push_back({x, e, static_cast<std::ptrdiff_t>(s.points.size())});
        s.points.xy.push_back(x);
        s.points.xy.push_back(y);
        s.points.uv.emplace_back(std::pow(x, 1.0 / 6.0) + 0.2 * std::sin(0.3 * y) +
                                     0.02 * (unit(rng) - 0.5),
                                 0.3 * std::cos(0.17 * y) * x + 0.02 * (unit(rng) - 0.5));
      } else if (lost[k] && r < reach) {
        s.queries.push_back({x, e, -1});
      }
    }
  }
  s.points.first.push_back(s.points.size());
  return s;
}

// The neighbourhood evaluation against the whole triangulation: the same cells without a
// value, the same values up to rounding.
void expect_same_as_whole(const Section& s, const std::string& what) {
  std::vector<std::pair<double, double>> whole;
  std::vector<std::pair<double, double>> local;
  std::size_t on_whole = 0;
  ASSERT_TRUE(linear_surface_values(s.points, s.queries, SurfaceMethod::kWhole, whole)) << what;
  ASSERT_TRUE(
      linear_surface_values(s.points, s.queries, SurfaceMethod::kNeighbourhood, local, &on_whole))
      << what;
  ASSERT_EQ(whole.size(), local.size());
  std::size_t gap_values = 0;
  for (std::size_t q = 0; q < whole.size(); ++q) {
    const SurfaceQuery& query = s.queries[q];
    const std::string where = what + ": x " + std::to_string(query.x) + " column " +
                              std::to_string(query.column);
    ASSERT_EQ(std::isnan(whole[q].first), std::isnan(local[q].first)) << where;
    ASSERT_EQ(std::isnan(whole[q].second), std::isnan(local[q].second)) << where;
    if (!std::isnan(whole[q].first)) {
      EXPECT_NEAR(whole[q].first, local[q].first, 1e-12) << where;
      EXPECT_NEAR(whole[q].second, local[q].second, 1e-12) << where;
      if (query.point < 0)
        ++gap_values;
    }
  }
  // The fixture must reach the interesting cases: cells of invalid ensembles that get values.
  EXPECT_GT(gap_values, 50U) << what;
  // and settle most of them in neighbourhoods, or the comparison would prove little.
  EXPECT_LT(on_whole, gap_values / 4) << what;
}

TEST(LinearSurface, NeighbourhoodMatchesWholeTriangulationOnSlopingBed) {
  for (unsigned seed : {1U, 2U, 3U}) {
    expect_same_as_whole(make_section(30, 300, false, seed), "seed " + std::to_string(seed));
  }
}

TEST(LinearSurface, NeighbourhoodMatchesWholeTriangulationOnLevelBed) {
  // Cells at the same heights in every ensemble: the rectangles between two ensembles are
  // cocircular, and qhull's choice of diagonal matters wherever a cell lies inside one.
  for (unsigned seed : {4U, 5U, 6U}) {
    expect_same_as_whole(make_section(30, 300, true, seed), "seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace dulo
