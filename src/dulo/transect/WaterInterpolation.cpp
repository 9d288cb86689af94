// Filling of the invalid water-track cells: by ensemble (copying neighbouring profiles or
// interpolating over a triangulation of the section), by cell (along the profile) or by the
// above-below-before-after inverse-distance mean.

#include "dulo/numeric/abba_2d_interpolation.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"
#include "dulo/transect/WaterData.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dulo {

namespace {

bool same_shape(const ArrayXXd& a, Index rows, Index cols) {
  return a.rows() == rows && a.cols() == cols;
}

// One validity row of the water data as a cells x ensembles array; all false when the stack
// does not match the velocities.
ArrayXXb valid_row(const WaterData& wt, Index row) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  const Array3b& vd = wt.valid_data;
  if (vd.slices() <= row || vd.rows() != rows || vd.cols() != cols)
    return ArrayXXb::Constant(rows, cols, false);
  return vd(row);
}

// Ensembles with at least one valid cell.
std::vector<char> valid_ensembles(const ArrayXXb& valid) {
  std::vector<char> out(static_cast<std::size_t>(valid.cols()), 0);
  for (Index e = 0; e < valid.cols(); ++e)
    out[static_cast<std::size_t>(e)] = valid.col(e).any() ? 1 : 0;
  return out;
}

// `values` at the valid cells, NaN elsewhere; NaN everywhere when the shapes differ.
ArrayXXd masked(const ArrayXXd& values, const ArrayXXb& valid) {
  if (!same_shape(values, valid.rows(), valid.cols()))
    return nans(valid.rows(), valid.cols());
  return valid.select(values, kNaN);
}

// The selected boat velocity when it has at least `min_valid` valid ensembles.
const BoatData* usable_boat(const TransectData& transect, Index min_valid) {
  const BoatData* boat = transect.boat_vel.selected_data();
  if (boat == nullptr || boat->valid_data.rows() <= boat_row::kAll)
    return nullptr;
  if (boat->valid_data.row(boat_row::kAll).count() < min_valid)
    return nullptr;
  return boat;
}

// The selected depth source when its arrays cover the water cells.
const DepthData* usable_depth(const TransectData& transect, Index rows, Index cols) {
  const DepthData* depth = transect.depths.selected_data();
  if (depth == nullptr || depth->depth_processed_m.size() != cols ||
      !same_shape(depth->depth_cell_depth_m, rows, cols))
    return nullptr;
  return depth;
}

// Piecewise-linear surface over a Delaunay triangulation of scattered points; outside the
// convex hull it has no value.
class TriangulatedSurface {
 public:
  // xy: interleaved coordinates of the points. Returns false when no triangulation exists
  // (fewer than three points, or all on one line).
  bool build(std::vector<double>& xy) {
    triangles_.clear();
    const auto n = static_cast<Index>(xy.size() / 2);
    if (n < 3 || collinear(xy))
      return false;
    auto qh_mem = std::make_unique<qhT>();
    qhT* qh = qh_mem.get();
    qh_zero(qh, stderr);
    char flags[] = "qhull d Qt Qbb Qc Qz Q12";
    const int exitcode =
        qh_new_qhull(qh, 2, static_cast<int>(n), xy.data(), False, flags, nullptr, stderr);
    if (exitcode == 0) {
      if (!qh->hasTriangulation)
        qh_triangulate(qh);
      extract(qh, n);
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0;
    int totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    return exitcode == 0 && !triangles_.empty();
  }

  // Triangle holding (x, y) and the point's barycentric weights of its corners, or -1.
  // `start` is where the search begins (the last triangle found suits neighbouring points).
  int locate(double x, double y, int& start, std::array<double, 3>& w) const {
    if (triangles_.empty())
      return -1;
    constexpr double kEps = 100.0 * DBL_EPSILON;
    int t = (start >= 0 && start < static_cast<int>(triangles_.size())) ? start : 0;
    const std::size_t max_steps = 1 + triangles_.size() / 4;
    for (std::size_t step = 0; step < max_steps; ++step) {
      const Triangle& tri = triangles_[static_cast<std::size_t>(t)];
      weights(tri, x, y, w);
      if (std::isnan(w[0]))
        break;  // flat triangle: search all
      int next = -2;
      bool inside = true;
      for (std::size_t k = 0; k < 3; ++k) {
        if (w[k] < -kEps) {
          next = tri.neighbour[k];
          inside = false;
          break;
        }
        if (!(w[k] <= 1.0 + kEps))
          inside = false;
      }
      if (inside) {
        start = t;
        return t;
      }
      if (next == -1) {
        start = t;
        return -1;  // beyond a hull edge
      }
      if (next == -2)
        break;
      t = next;
    }
    // The walk did not settle: look at every triangle.
    const double eps_broad = std::sqrt(DBL_EPSILON);
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
      weights(triangles_[i], x, y, w);
      if (w[0] >= -eps_broad && w[1] >= -eps_broad && w[2] >= -eps_broad &&
          w[0] <= 1.0 + eps_broad && w[1] <= 1.0 + eps_broad && w[2] <= 1.0 + eps_broad) {
        start = static_cast<int>(i);
        return start;
      }
    }
    return -1;
  }

  const std::array<Index, 3>& corners(int t) const {
    return triangles_[static_cast<std::size_t>(t)].vertex;
  }

 private:
  struct Triangle {
    std::array<Index, 3> vertex{};
    std::array<int, 3> neighbour{};  // across from each vertex; -1 outside the hull
    // Affine map from (x - x2, y - y2) to the first two barycentric weights.
    double a = kNaN, b = kNaN, c = kNaN, d = kNaN, x2 = kNaN, y2 = kNaN;
  };

  static void weights(const Triangle& t, double x, double y, std::array<double, 3>& w) {
    const double dx = x - t.x2;
    const double dy = y - t.y2;
    w[0] = t.a * dx + t.b * dy;
    w[1] = t.c * dx + t.d * dy;
    w[2] = 1.0 - w[0] - w[1];
  }

  // True when the points span no area (after scaling both coordinates to unit ranges).
  static bool collinear(const std::vector<double>& xy) {
    const std::size_t n = xy.size() / 2;
    double lo[2] = {xy[0], xy[1]};
    double hi[2] = {xy[0], xy[1]};
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        lo[k] = std::min(lo[k], xy[2 * i + k]);
        hi[k] = std::max(hi[k], xy[2 * i + k]);
      }
    }
    const double sx = hi[0] - lo[0];
    const double sy = hi[1] - lo[1];
    if (!(sx > 0.0) || !(sy > 0.0))
      return true;
    auto px = [&](std::size_t i) { return (xy[2 * i] - lo[0]) / sx; };
    auto py = [&](std::size_t i) { return (xy[2 * i + 1] - lo[1]) / sy; };
    std::size_t far = 0;
    double far_d = -1.0;
    for (std::size_t i = 1; i < n; ++i) {
      const double d = std::hypot(px(i) - px(0), py(i) - py(0));
      if (d > far_d) {
        far_d = d;
        far = i;
      }
    }
    const double ux = (px(far) - px(0)) / far_d;
    const double uy = (py(far) - py(0)) / far_d;
    for (std::size_t i = 1; i < n; ++i)
      if (std::abs((px(i) - px(0)) * uy - (py(i) - py(0)) * ux) > 1e-10)
        return false;
    return true;
  }

  void extract(qhT* qh, Index n_points) {
    std::vector<int> index(static_cast<std::size_t>(qh->facet_id) + 1, -1);
    facetT* facet = nullptr;
    vertexT* vertex = nullptr;
    vertexT** vertexp = nullptr;
    facetT* neighbor = nullptr;
    facetT** neighborp = nullptr;
    auto lower = [&](facetT* f) {
      if (f->upperdelaunay || !f->simplicial || qh_setsize(qh, f->vertices) != 3 ||
          qh_setsize(qh, f->neighbors) != 3)
        return false;
      vertexT* v = nullptr;
      vertexT** vp = nullptr;
      FOREACHsetelement_(vertexT, f->vertices, v) {
        const int id = qh_pointid(qh, v->point);
        if (id < 0 || id >= n_points)
          return false;
      }
      return true;
    };
    FORALLfacets {
      if (lower(facet)) {
        index[facet->id] = static_cast<int>(triangles_.size());
        triangles_.emplace_back();
      }
    }
    FORALLfacets {
      const int t = index[facet->id];
      if (t < 0)
        continue;
      Triangle& tri = triangles_[static_cast<std::size_t>(t)];
      std::size_t k = 0;
      FOREACHvertex_(facet->vertices) {
        tri.vertex[k++] = qh_pointid(qh, vertex->point);
      }
      k = 0;
      FOREACHneighbor_(facet) {
        tri.neighbour[k++] = neighbor->id < index.size() ? index[neighbor->id] : -1;
      }
    }
  }

 public:
  // Sets the affine maps from the input coordinates (the lifted copy qhull keeps is scaled).
  void prepare(const std::vector<double>& xy) {
    for (Triangle& t : triangles_) {
      const auto p = [&](std::size_t k, std::size_t c) {
        return xy[2 * static_cast<std::size_t>(t.vertex[k]) + c];
      };
      t.x2 = p(2, 0);
      t.y2 = p(2, 1);
      const double m00 = p(0, 0) - t.x2;
      const double m01 = p(1, 0) - t.x2;
      const double m10 = p(0, 1) - t.y2;
      const double m11 = p(1, 1) - t.y2;
      const double det = m00 * m11 - m01 * m10;
      if (det == 0.0 || !std::isfinite(det))
        continue;  // flat: weights stay NaN
      t.a = m11 / det;
      t.b = -m01 / det;
      t.c = -m10 / det;
      t.d = m00 / det;
    }
  }

 private:
  std::vector<Triangle> triangles_;
};

// Linear interpolation over the section: u and v of the valid cells on the plane of relative
// height above the bed and distance along the track, evaluated at the cells that a profile
// is expected to reach. Returns false (leaving the water data as it is) when the inputs do not
// allow it.
bool interpolate_section_linear(WaterData& wt, const TransectData& transect,
                                const ArrayXXb& valid) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  const BoatData* boat = usable_boat(transect, 1);
  const DepthData* depth = usable_depth(transect, rows, cols);
  if (boat == nullptr || depth == nullptr)
    return false;

  // Relative height of every cell above the bed.
  ArrayXXd z(rows, cols);
  for (Index e = 0; e < cols; ++e) {
    const double d = depth->depth_processed_m(e);
    for (Index r = 0; r < rows; ++r)
      z(r, e) = (d - depth->depth_cell_depth_m(r, e)) / d;
  }

  // Distance made good along the track; missing increments count nothing.
  ArrayXd track = ArrayXd::Zero(cols);
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  const bool boat_ok = boat->u_processed_mps.size() == cols &&
                       boat->v_processed_mps.size() == cols && dur.size() == cols;
  double sum = 0.0;
  for (Index e = 0; e < cols; ++e) {
    if (boat_ok) {
      const double x = boat->u_processed_mps(e) * dur(e);
      const double y = boat->v_processed_mps(e) * dur(e);
      const double inc = std::sqrt(x * x + y * y);
      if (!std::isnan(inc))
        sum += inc;
    }
    track(e) = sum;
  }

  const ArrayXXd u = masked(wt.u_mps, valid);
  const ArrayXXd v = masked(wt.v_mps, valid);
  std::vector<double> xy;
  std::vector<std::pair<double, double>> uv;
  xy.reserve(static_cast<std::size_t>(2 * valid.count()));
  uv.reserve(static_cast<std::size_t>(valid.count()));
  for (Index e = 0; e < cols; ++e) {
    for (Index r = 0; r < rows; ++r) {
      if (valid(r, e) && !std::isnan(z(r, e))) {
        xy.push_back(z(r, e));
        xy.push_back(track(e));
        uv.emplace_back(u(r, e), v(r, e));
      }
    }
  }

  const ArrayXXb targets = wt.estimate_processed_valid_cells(transect);
  wt.u_processed_mps = nans(rows, cols);
  wt.v_processed_mps = nans(rows, cols);

  TriangulatedSurface surface;
  if (surface.build(xy)) {
    surface.prepare(xy);
    int start = 0;
    std::array<double, 3> w{};
    for (Index e = 0; e < cols; ++e) {
      for (Index r = 0; r < rows; ++r) {
        if (!targets(r, e) || std::isnan(z(r, e)))
          continue;
        const int t = surface.locate(z(r, e), track(e), start, w);
        if (t < 0)
          continue;
        const auto& c = surface.corners(t);
        double su = 0.0;
        double sv = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
          const auto& p = uv[static_cast<std::size_t>(c[k])];
          su += w[k] * p.first;
          sv += w[k] * p.second;
        }
        wt.u_processed_mps(r, e) = su;
        wt.v_processed_mps(r, e) = sv;
      }
    }
    return true;
  }

  // No area to interpolate over: only cells that coincide with a valid one get its value.
  std::map<std::pair<double, double>, std::size_t> at;
  for (std::size_t i = 0; i < uv.size(); ++i)
    at.emplace(std::make_pair(xy[2 * i], xy[2 * i + 1]), i);
  for (Index e = 0; e < cols; ++e) {
    for (Index r = 0; r < rows; ++r) {
      if (!targets(r, e))
        continue;
      const auto it = at.find({z(r, e), track(e)});
      if (it == at.end())
        continue;
      wt.u_processed_mps(r, e) = uv[it->second].first;
      wt.v_processed_mps(r, e) = uv[it->second].second;
    }
  }
  return true;
}

}  // namespace

// --- Dispatch ---

void WaterData::apply_interpolation(const TransectData& transect, std::string_view ens_interp,
                                    std::string_view cells_interp) {
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);

  if (ens_interp != "None")
    interpolate_ens = std::string(ens_interp);
  if (cells_interp != "None")
    interpolate_cells = std::string(cells_interp);

  if (interpolate_ens == "abba" || interpolate_cells == "abba") {
    interpolate_abba(transect);
    return;
  }

  const std::string ens = interpolate_ens;
  if (ens == "None") {
    interpolate_ens_none();
  } else if (ens == "ExpandedT") {
    interpolate_ens_next();
  } else if (ens == "Hold9") {
    interpolate_ens_hold_last_9();
  } else if (ens == "HoldLast" || ens == "Hold") {
    interpolate_ens_hold_last();
  } else if (ens == "Linear") {
    interpolate_ens_linear(transect);
  } else if (ens == "TRDI") {
    interpolate_ens_none();
    interpolate_ens = "TRDI";
  }

  const std::string cells = interpolate_cells;
  if (cells == "None")
    interpolate_cells_none();
  else if (cells == "TRDI")
    interpolate_cells_trdi(transect);
  else if (cells == "Linear")
    interpolate_cells_linear(transect);
}

// --- Above, below, before, after ---

void WaterData::interpolate_abba(const TransectData& transect) {
  interpolate_ens = "abba";
  interpolate_cells = "abba";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);

  const std::optional<AbbaResult> result = compute_abba_interpolation(*this, valid, transect);
  if (!result || result->size() < 2)
    return;
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  auto write = [&](const std::vector<std::pair<CellIndex, double>>& values, ArrayXXd& target) {
    for (const auto& [cell, value] : values)
      if (cell.row >= 0 && cell.row < rows && cell.ens >= 0 && cell.ens < cols)
        target(cell.row, cell.ens) = value;
  };
  write((*result)[0], u_processed_mps);
  write((*result)[1], v_processed_mps);
}

std::optional<AbbaResult> WaterData::compute_abba_interpolation(const WaterData& wt,
                                                                const ArrayXXb& valid,
                                                                const TransectData& transect) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  if (valid.rows() != rows || valid.cols() != cols || valid.all())
    return std::nullopt;
  const BoatData* boat = usable_boat(transect, 2);
  if (boat == nullptr || boat->valid_data.cols() != cols)
    return std::nullopt;

  const BoatTrack track = BoatStructure::compute_boat_track(transect);
  ArrayXd x = track.distance_m;
  if (x.size() <= 1 || x.size() != cols)
    return std::nullopt;
  // No distance outside the span of valid boat velocities.
  Index first = -1;
  Index last = -1;
  for (Index e = 0; e < cols; ++e) {
    if (boat->valid_data(boat_row::kAll, e)) {
      if (first < 0)
        first = e;
      last = e;
    }
  }
  for (Index e = 0; e < first; ++e)
    x(e) = kNaN;
  for (Index e = last + 1; e < cols; ++e)
    x(e) = kNaN;

  const DepthData* depth = usable_depth(transect, rows, cols);
  if (depth == nullptr || !same_shape(depth->depth_cell_size_m, rows, cols))
    return std::nullopt;

  const ArrayXXb above_sl = valid_row(wt, water_row::kExcluded);
  // The processed velocities, or the valid measured ones when they have not been built.
  const ArrayXXd u =
      same_shape(wt.u_processed_mps, rows, cols) ? wt.u_processed_mps : masked(wt.u_mps, valid);
  const ArrayXXd v =
      same_shape(wt.v_processed_mps, rows, cols) ? wt.v_processed_mps : masked(wt.v_mps, valid);
  try {
    return abba_idw_interpolation({std::cref(u), std::cref(v)}, valid, above_sl,
                                  depth->depth_cell_depth_m, depth->depth_cell_size_m,
                                  depth->depth_processed_m, x, true);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// --- Ensemble methods ---

void WaterData::interpolate_ens_none() {
  interpolate_ens = "None";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
}

void WaterData::interpolate_ens_next() {
  interpolate_ens = "ExpandedT";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  for (Index e = n_ensembles() - 2; e >= 0; --e) {
    if (!ok[static_cast<std::size_t>(e)]) {
      u_processed_mps.col(e) = u_processed_mps.col(e + 1);
      v_processed_mps.col(e) = v_processed_mps.col(e + 1);
    }
  }
}

void WaterData::interpolate_ens_hold_last() {
  interpolate_ens = "HoldLast";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  for (Index e = 1; e < n_ensembles(); ++e) {
    if (!ok[static_cast<std::size_t>(e)]) {
      u_processed_mps.col(e) = u_processed_mps.col(e - 1);
      v_processed_mps.col(e) = v_processed_mps.col(e - 1);
    }
  }
}

void WaterData::interpolate_ens_hold_last_9() {
  interpolate_ens = "Hold9";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  int held = 0;
  for (Index e = 1; e < n_ensembles(); ++e) {
    if (!ok[static_cast<std::size_t>(e)] && held < 10) {
      ++held;
      u_processed_mps.col(e) = u_processed_mps.col(e - 1);
      v_processed_mps.col(e) = v_processed_mps.col(e - 1);
    } else {
      held = 0;
    }
  }
}

void WaterData::interpolate_ens_linear(const TransectData& transect) {
  interpolate_ens = "Linear";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  if (std::count(ok.begin(), ok.end(), 1) > 1)
    interpolate_section_linear(*this, transect, valid);
}

// --- Cell methods ---

void WaterData::interpolate_cells_none() {
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  if (!same_shape(u_processed_mps, valid.rows(), valid.cols()) ||
      !same_shape(v_processed_mps, valid.rows(), valid.cols()))
    return;
  for (Index e = 0; e < valid.cols(); ++e) {
    if (!valid.col(e).any())
      continue;
    for (Index r = 0; r < valid.rows(); ++r) {
      if (!valid(r, e)) {
        u_processed_mps(r, e) = kNaN;
        v_processed_mps(r, e) = kNaN;
      }
    }
  }
}

void WaterData::interpolate_cells_linear(const TransectData& transect) {
  interpolate_cells = "Linear";
  interpolate_section_linear(*this, transect, valid_row(*this, water_row::kAll));
}

void WaterData::interpolate_cells_trdi(const TransectData& transect) {
  interpolate_cells = "TRDI";
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  const DepthData* depth = usable_depth(transect, rows, cols);
  if (depth == nullptr || !same_shape(depth->depth_cell_size_m, rows, cols) ||
      !same_shape(u_processed_mps, rows, cols) || !same_shape(v_processed_mps, rows, cols))
    return;
  const std::string& method = transect.extrap.bot_method;
  const bool power = method == "Power";
  const bool no_slip = method == "No Slip";
  if (!power && !no_slip)
    return;
  const double ex = transect.extrap.exponent.value_or(kNaN);
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  const ArrayXXd& cell_depth = depth->depth_cell_depth_m;
  const ArrayXXd& cell_size = depth->depth_cell_size_m;

  for (Index e = 0; e < cols; ++e) {
    Index first = -1;
    Index last = -1;
    for (Index r = 0; r < rows; ++r) {
      if (valid(r, e)) {
        if (first < 0)
          first = r;
        last = r;
      }
    }
    bool any_target = false;
    for (Index r = first + 1; first >= 0 && r < last; ++r)
      any_target = any_target || !valid(r, e);
    if (!any_target)
      continue;

    const double depth_e = depth->depth_processed_m(e);
    if (power) {
      // Power law fitted to the profile: the measured flow of the valid cells equals the
      // integral of c * h^e over their heights above the bed.
      double su = 0.0;
      double sv = 0.0;
      double area = 0.0;
      for (Index r = 0; r < rows; ++r) {
        const double s = cell_size(r, e);
        const double pu = u_processed_mps(r, e) * s;
        const double pv = v_processed_mps(r, e) * s;
        if (!std::isnan(pu))
          su += pu;
        if (!std::isnan(pv))
          sv += pv;
        if (std::isnan(u_processed_mps(r, e)))
          continue;
        const double h = depth_e - cell_depth(r, e);
        double h_low = h - s / 2.0;
        if (h_low < 0.0)
          h_low = kNaN;
        const double term = std::pow(h + s / 2.0, ex + 1.0) - std::pow(h_low, ex + 1.0);
        if (!std::isnan(term))
          area += term;
      }
      const double cu = (ex + 1.0) * su / area;
      const double cv = (ex + 1.0) * sv / area;
      for (Index r = first + 1; r < last; ++r) {
        if (valid(r, e))
          continue;
        const double hp = std::pow(depth_e - cell_depth(r, e), ex);
        u_processed_mps(r, e) = cu * hp;
        v_processed_mps(r, e) = cv * hp;
      }
    } else {
      // No-slip: straight lines in depth between the valid cells around each gap.
      Index above = first;
      for (Index r = first + 1; r < last; ++r) {
        if (valid(r, e)) {
          above = r;
          continue;
        }
        Index below = r + 1;
        while (!valid(below, e))
          ++below;
        const double d0 = cell_depth(above, e);
        const double d1 = cell_depth(below, e);
        const double f = d1 == d0 ? 0.0 : (cell_depth(r, e) - d0) / (d1 - d0);
        u_processed_mps(r, e) =
            u_processed_mps(above, e) + f * (u_processed_mps(below, e) - u_processed_mps(above, e));
        v_processed_mps(r, e) =
            v_processed_mps(above, e) + f * (v_processed_mps(below, e) - v_processed_mps(above, e));
      }
    }
  }
}

// --- Cells a profile is expected to reach ---

ArrayXXb WaterData::estimate_processed_valid_cells(const TransectData& transect) const {
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  ArrayXXb out = valid_row(*this, water_row::kAll);
  const std::optional<DepthData>& bt = transect.depths.bt_depths;
  if (bt && same_shape(bt->depth_cell_depth_m, rows, cols)) {
    const ArrayXXd& cd = bt->depth_cell_depth_m;
    // Depth of the deepest valid cell of each ensemble (NaN where it has none).
    ArrayXd deepest = nans(cols);
    std::vector<char> ok(static_cast<std::size_t>(cols), 0);
    for (Index e = 0; e < cols; ++e) {
      for (Index r = 0; r < rows; ++r) {
        if (out(r, e)) {
          ok[static_cast<std::size_t>(e)] = 1;
          if (std::isnan(deepest(e)) || cd(r, e) > deepest(e))
            deepest(e) = cd(r, e);
        }
      }
    }
    ArrayXd before = ArrayXd::Zero(cols);
    ArrayXd after = ArrayXd::Zero(cols);
    double last = 0.0;
    for (Index e = 0; e < cols; ++e) {
      before(e) = last;
      if (ok[static_cast<std::size_t>(e)])
        last = std::isnan(deepest(e)) ? 0.0 : deepest(e);
    }
    last = 0.0;
    for (Index e = cols - 1; e >= 0; --e) {
      after(e) = last;
      if (ok[static_cast<std::size_t>(e)])
        last = std::isnan(deepest(e)) ? 0.0 : deepest(e);
    }
    for (Index e = 0; e < cols; ++e) {
      if (ok[static_cast<std::size_t>(e)])
        continue;
      const double cutoff = std::max(before(e), after(e));
      for (Index r = 0; r < rows; ++r)
        out(r, e) = cd(r, e) < cutoff;
    }
  }
  return out && valid_row(*this, water_row::kExcluded);
}

}  // namespace dulo
