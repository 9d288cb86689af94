#pragma once
// Piecewise-linear interpolation of two quantities over a Delaunay triangulation (qhull) of
// scattered points that lie on columns: the points of column k share the second coordinate
// y_k, and y never decreases from one column to the next, as for the cells of the ensembles of a
// transect placed at their distance along the track.

#include "dulo/numeric/arrays.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace dulo {

struct ColumnPoints {
  std::vector<double> xy;                     // interleaved coordinates (x, y) of the points
  std::vector<std::pair<double, double>> uv;  // the two quantities at the points
  std::vector<std::size_t> first;             // first point of each column; columns + 1 entries
  ArrayXd column_y;                           // y of each column, never decreasing

  std::size_t size() const { return uv.size(); }
  double x(std::size_t i) const { return xy[2 * i]; }
  double y(std::size_t i) const { return xy[2 * i + 1]; }
};

// A place to evaluate: (x, column_y[column]); `point` is the index of the data point there when
// the place is one (a query of a data point), -1 otherwise.
struct SurfaceQuery {
  double x = 0.0;
  Index column = 0;
  std::ptrdiff_t point = -1;
};

enum class SurfaceMethod {
  // Triangulate all points and locate every query on that triangulation.
  kWhole,
  // Data points keep their values; other queries are settled on triangulations of their
  // neighbourhood where that gives what the whole triangulation gives, on the whole one
  // otherwise.
  kNeighbourhood,
};

// The surface's values at the queries, NaN outside the convex hull of the points. Returns false
// (and no values) when the points span no area or qhull finds no triangulation. `on_whole`, if
// given, receives how many queries were evaluated on the whole triangulation.
bool linear_surface_values(const ColumnPoints& points, const std::vector<SurfaceQuery>& queries,
                           SurfaceMethod method, std::vector<std::pair<double, double>>& values,
                           std::size_t* on_whole = nullptr);

}  // namespace dulo
