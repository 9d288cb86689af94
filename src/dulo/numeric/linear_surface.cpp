// Piecewise-linear surface over a qhull Delaunay triangulation of points on columns.

#include "dulo/numeric/linear_surface.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace dulo {

namespace {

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

  // Triangle across the edge opposite corner k, or -1 on the hull.
  int neighbour(int t, std::size_t k) const {
    return triangles_[static_cast<std::size_t>(t)].neighbour[k];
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
 public:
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

 private:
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

// The whole triangulation of a section's valid cells is slow to build (qhull spends tens of
// microseconds per point on the near-regular grid of cells), and almost every cell asked for
// is a valid cell, where the surface takes the cell's own value. The other cells lie in the
// gaps of invalid ensembles. For each of them a triangulation of the neighbourhood proposes the
// triangle, edge or vertex holding it, and the proposal is accepted only when every Delaunay
// triangulation of all the points shares it:
// - a vertex, when no other point lies near it;
// - an edge, when some circle through its ends has every other point clearly outside;
// - a triangle, when its circumcircle has every other point clearly outside.
// "Clearly" means by far more than the tolerance within which qhull treats points as cocircular
// (in the lifted coordinates it works with, roundoff scales with the range of x^2 + y^2), so
// that qhull's own triangulation of the whole set has that simplex too, and the interpolated
// value is the same up to rounding. A cell far outside the convex hull of all points has no
// value. Whatever cannot be settled this way (cocircular points split one way or the other,
// points at the brink of the hull, near-duplicates) is evaluated on the whole triangulation.
class Certifier {
 public:
  explicit Certifier(const ColumnPoints& pts) : pts_(pts) {
    double lo = INFINITY;
    double hi = -INFINITY;
    double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double l = pts.x(i) * pts.x(i) + pts.y(i) * pts.y(i);
      lo = std::min(lo, l);
      hi = std::max(hi, l);
      x_lo = std::min(x_lo, pts.x(i));
      x_hi = std::max(x_hi, pts.x(i));
      y_lo = std::min(y_lo, pts.y(i));
      y_hi = std::max(y_hi, pts.y(i));
    }
    // qhull ('Qbb') scales x^2 + y^2 by s = m / (hi - lo), m the largest coordinate, and merges
    // facets closer than about 1e-14 m. A power with respect to a circle is a height above the
    // circle's plane in the lifted space; back in units of squared length, with the slope of
    // the planes, qhull's tolerance is about 1e-14 m sqrt(1 + slope^2) / s. The margin is ten
    // times that.
    const double m = std::max({std::abs(x_lo), std::abs(x_hi), std::abs(y_lo), std::abs(y_hi)});
    const double scale = m / std::max(hi - lo, DBL_MIN);
    const double slope = 2.0 * std::sqrt(2.0) * scale * m;
    margin_ = 1e-13 * m * std::sqrt(1.0 + slope * slope) / std::max(scale, DBL_MIN);
    diameter_ = std::hypot(x_hi - x_lo, y_hi - y_lo);
    const Index cols = pts.column_y.size();
    col_lo_.assign(static_cast<std::size_t>(cols), INFINITY);
    col_hi_.assign(static_cast<std::size_t>(cols), -INFINITY);
    for (Index e = 0; e < cols; ++e) {
      const auto k = static_cast<std::size_t>(e);
      for (std::size_t i = pts.first[k]; i < pts.first[k + 1]; ++i) {
        col_lo_[k] = std::min(col_lo_[k], pts.x(i));
        col_hi_[k] = std::max(col_hi_[k], pts.x(i));
      }
    }
    mark_near_duplicates();
    build_hull();
  }

  // False when some point is too close to another to be sure to be a vertex of qhull's
  // triangulation.
  bool distinct(std::size_t i) const { return !near_dup_[i]; }

  // True when (x, y) lies clearly outside the convex hull of all points.
  bool far_outside(double x, double y) const {
    // The walk over the whole triangulation gives up beyond 100 DBL_EPSILON times the height of
    // the hull triangle, which is at most the diameter.
    const double tol = 1e-12 * diameter_;
    const std::size_t n = hull_.size();
    if (n < 3)
      return false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t a = hull_[k];
      const auto& [ux, uy] = hull_dir_[k];
      // Counter-clockwise hull: the inside is to the left of each edge.
      const double left = ux * (y - pts_.y(a)) - uy * (x - pts_.x(a));
      if (left < -tol)
        return true;
    }
    return false;
  }

  // Every Delaunay triangulation has triangle (a, b, c).
  bool triangle_certain(std::size_t a, std::size_t b, std::size_t c) const {
    const double ax = pts_.x(a), ay = pts_.y(a);
    const double bx = pts_.x(b) - ax, by = pts_.y(b) - ay;
    const double cx = pts_.x(c) - ax, cy = pts_.y(c) - ay;
    const double d = 2.0 * (bx * cy - by * cx);
    if (d == 0.0 || !std::isfinite(d))
      return false;
    const double b2 = bx * bx + by * by;
    const double c2 = cx * cx + cy * cy;
    const double ox = (cy * b2 - by * c2) / d;
    const double oy = (bx * c2 - cx * b2) / d;
    const double r = std::hypot(ox, oy);
    if (!std::isfinite(r))
      return false;
    const std::array<Circle, 1> disk = {Circle{ax + ox, ay + oy, r}};
    return all_in_disks(disk, [&](std::size_t q) {
      if (q == a || q == b || q == c)
        return true;
      // Power with respect to the circle through a: |q - a|^2 - 2 (q - a) . (o - a), exact to
      // a few units in the last place of its terms.
      const double qx = pts_.x(q) - ax;
      const double qy = pts_.y(q) - ay;
      const double q2 = qx * qx + qy * qy;
      const double power = q2 - 2.0 * (qx * ox + qy * oy);
      return power > margin_ + 8.0 * DBL_EPSILON * (q2 + 2.0 * std::sqrt(q2) * r);
    });
  }

  // Every Delaunay triangulation has edge (a, b). `c` is the corner of a triangle on the edge
  // and `d` the corner of the triangle across it, or none on the hull of the proposal: the
  // circles through a and b between the circumcircles of the two hold the one looked for.
  bool edge_certain(std::size_t a, std::size_t b, std::size_t c, int d) const {
    const double mx = 0.5 * (pts_.x(a) + pts_.x(b));
    const double my = 0.5 * (pts_.y(a) + pts_.y(b));
    const double ex = pts_.x(b) - pts_.x(a);
    const double ey = pts_.y(b) - pts_.y(a);
    const double len = std::hypot(ex, ey);
    if (!(len > 0.0) || !std::isfinite(len))
      return false;
    const double nx = -ey / len;
    const double ny = ex / len;
    const double half2 = 0.25 * len * len;
    // Circles through a and b: centre m + s n, squared radius half2 + s^2. Each other point q
    // must have power |q - m|^2 - half2 - 2 s (n . (q - m)) above the margin.
    auto centre_of = [&](std::size_t k) {
      // Parameter s of the circle through a, b and point k.
      const double qx = pts_.x(k) - mx;
      const double qy = pts_.y(k) - my;
      const double h = nx * qx + ny * qy;
      return (qx * qx + qy * qy - half2) / (2.0 * h);
    };
    const double s1 = centre_of(c);
    double s2 = 0.0;
    if (d >= 0) {
      s2 = centre_of(static_cast<std::size_t>(d));
    } else {
      // Hull edge of the proposal: circles bulging away from c, up to one well beyond.
      const double hc = nx * (pts_.x(c) - mx) + ny * (pts_.y(c) - my);
      s2 = s1 - (hc > 0.0 ? 1.0 : -1.0) * (std::abs(s1) + 2.0 * len);
    }
    if (!std::isfinite(s1) || !std::isfinite(s2))
      return false;
    double lo = std::min(s1, s2);
    double hi = std::max(s1, s2);
    const double r_max = std::sqrt(half2 + std::max(lo * lo, hi * hi));
    // The two end circles cover every circle between them.
    const std::array<Circle, 2> disks = {
        Circle{mx + lo * nx, my + lo * ny, std::sqrt(half2 + lo * lo)},
        Circle{mx + hi * nx, my + hi * ny, std::sqrt(half2 + hi * hi)}};
    std::vector<std::pair<double, double>> constraints;  // (power at m, n . (q - m))
    double slack = 0.0;  // rounding of the powers
    const bool scanned = all_in_disks(disks, [&](std::size_t q) {
      if (q == a || q == b)
        return true;
      const double qx = pts_.x(q) - mx;
      const double qy = pts_.y(q) - my;
      const double q2 = qx * qx + qy * qy;
      const double p = q2 - half2;
      const double h = nx * qx + ny * qy;
      const double err = 8.0 * DBL_EPSILON * (q2 + half2 + 2.0 * std::sqrt(q2) * r_max);
      slack = std::max(slack, err);
      if (h == 0.0)
        return p > margin_ + err;  // on the line: must lie beyond the segment
      // p - 2 s h > margin
      const double bound = (p - margin_ - err) / (2.0 * h);
      if (h > 0.0)
        hi = std::min(hi, bound);
      else
        lo = std::max(lo, bound);
      constraints.emplace_back(p, h);
      return lo < hi;
    });
    if (!scanned || !(lo < hi))
      return false;
    const double s = 0.5 * (lo + hi);
    for (const auto& [p, h] : constraints)
      if (!(p - 2.0 * s * h > margin_ + slack))
        return false;
    return true;
  }

 private:
  struct Circle {
    double x, y, r;
  };

  // Calls ok(q) for every point that some of the circles reach, or nearly (and perhaps a few
  // more), while it returns true; false when some call failed or too many points are near.
  template <std::size_t N, class F>
  bool all_in_disks(std::array<Circle, N> disks, F&& ok) const {
    // Points with a power below the margin lie within sqrt(r^2 + margin) of the centre.
    for (Circle& c : disks)
      c.r = std::sqrt(c.r * c.r + 2.0 * margin_);
    double y0 = INFINITY;
    double y1 = -INFINITY;
    for (const Circle& c : disks) {
      if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r))
        return false;
      y0 = std::min(y0, c.y - c.r);
      y1 = std::max(y1, c.y + c.r);
    }
    const double* tr = pts_.column_y.data();
    const Index cols = pts_.column_y.size();
    const Index e0 = std::lower_bound(tr, tr + cols, y0 - pad(y0, disks)) - tr;
    const Index e1 = std::upper_bound(tr, tr + cols, y1 + pad(y1, disks)) - tr;
    std::size_t checked = 0;
    for (Index e = e0; e < e1; ++e) {
      const auto k = static_cast<std::size_t>(e);
      if (pts_.first[k + 1] == pts_.first[k])
        continue;
      // Each circle's chord along this column, widened for rounding.
      std::array<std::pair<double, double>, N> chord;
      bool near = false;
      for (std::size_t j = 0; j < N; ++j) {
        const Circle& c = disks[j];
        const double dy = tr[e] - c.y;
        const double w2 = (c.r - dy) * (c.r + dy);
        const double p = pad(c.r, disks);
        chord[j] = {INFINITY, -INFINITY};
        if (w2 < -p * (c.r + std::abs(dy)))
          continue;
        const double w = std::sqrt(std::max(w2, 0.0)) + p;
        chord[j] = {c.x - w, c.x + w};
        near = near || (col_hi_[k] >= c.x - w && col_lo_[k] <= c.x + w);
      }
      if (!near)
        continue;
      for (std::size_t q = pts_.first[k]; q < pts_.first[k + 1]; ++q) {
        bool inside = false;
        for (const auto& [lo, hi] : chord)
          inside = inside || (pts_.x(q) >= lo && pts_.x(q) <= hi);
        if (!inside)
          continue;
        if (++checked > kMaxScan)
          return false;
        if (!ok(q))
          return false;
      }
    }
    return true;
  }

  // Allowance for rounding in the extents of the circles.
  template <std::size_t N>
  static double pad(double v, const std::array<Circle, N>& disks) {
    double m = std::abs(v);
    for (const Circle& c : disks)
      m = std::max({m, std::abs(c.x), std::abs(c.y), c.r});
    return 1e-9 * (1.0 + m);
  }

  // Points with another within the margin: runs of ensembles whose tracks are that close,
  // sorted by height.
  void mark_near_duplicates() {
    near_dup_.assign(pts_.size(), 0);
    const double r = std::sqrt(margin_);
    const Index cols = pts_.column_y.size();
    std::vector<std::size_t> run;
    Index e = 0;
    while (e < cols) {
      Index end = e + 1;
      while (end < cols && pts_.column_y(end) - pts_.column_y(end - 1) <= r)
        ++end;
      run.clear();
      for (std::size_t i = pts_.first[static_cast<std::size_t>(e)];
           i < pts_.first[static_cast<std::size_t>(end)]; ++i)
        run.push_back(i);
      std::sort(run.begin(), run.end(),
                [&](std::size_t i, std::size_t j) { return pts_.x(i) < pts_.x(j); });
      for (std::size_t k = 0; k < run.size(); ++k) {
        for (std::size_t l = k + 1; l < run.size() && pts_.x(run[l]) - pts_.x(run[k]) <= r; ++l) {
          const double dx = pts_.x(run[l]) - pts_.x(run[k]);
          const double dy = pts_.y(run[l]) - pts_.y(run[k]);
          if (dx * dx + dy * dy <= margin_) {
            near_dup_[run[k]] = 1;
            near_dup_[run[l]] = 1;
          }
        }
      }
      e = end;
    }
  }

  // Convex hull (counter-clockwise) of the lowest and highest point of every ensemble.
  void build_hull() {
    std::vector<std::size_t> cand;
    const Index cols = pts_.column_y.size();
    for (Index e = 0; e < cols; ++e) {
      const std::size_t i0 = pts_.first[static_cast<std::size_t>(e)];
      const std::size_t i1 = pts_.first[static_cast<std::size_t>(e + 1)];
      if (i0 == i1)
        continue;
      std::size_t lo = i0;
      std::size_t hi = i0;
      for (std::size_t i = i0; i < i1; ++i) {
        if (pts_.x(i) < pts_.x(lo))
          lo = i;
        if (pts_.x(i) > pts_.x(hi))
          hi = i;
      }
      cand.push_back(lo);
      if (hi != lo)
        cand.push_back(hi);
    }
    std::sort(cand.begin(), cand.end(), [&](std::size_t i, std::size_t j) {
      return pts_.x(i) < pts_.x(j) || (pts_.x(i) == pts_.x(j) && pts_.y(i) < pts_.y(j));
    });
    auto cross = [&](std::size_t o, std::size_t a, std::size_t b) {
      return (pts_.x(a) - pts_.x(o)) * (pts_.y(b) - pts_.y(o)) -
             (pts_.y(a) - pts_.y(o)) * (pts_.x(b) - pts_.x(o));
    };
    hull_.clear();
    if (cand.size() < 3)
      return;
    std::vector<std::size_t> h(2 * cand.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < cand.size(); ++i) {
      while (k >= 2 && cross(h[k - 2], h[k - 1], cand[i]) <= 0.0)
        --k;
      h[k++] = cand[i];
    }
    for (std::size_t i = cand.size() - 1, t = k + 1; i-- > 0;) {
      while (k >= t && cross(h[k - 2], h[k - 1], cand[i]) <= 0.0)
        --k;
      h[k++] = cand[i];
    }
    h.resize(k - 1);
    hull_ = std::move(h);
    hull_dir_.clear();
    for (std::size_t i = 0; i < hull_.size(); ++i) {
      const std::size_t a = hull_[i];
      const std::size_t b = hull_[(i + 1) % hull_.size()];
      const double ex = pts_.x(b) - pts_.x(a);
      const double ey = pts_.y(b) - pts_.y(a);
      const double len = std::hypot(ex, ey);
      hull_dir_.emplace_back(len > 0.0 ? ex / len : 0.0, len > 0.0 ? ey / len : 0.0);
    }
  }

  static constexpr std::size_t kMaxScan = 20000;
  const ColumnPoints& pts_;
  double margin_ = 0.0;
  double diameter_ = 0.0;
  std::vector<double> col_lo_;  // lowest and highest x of each column
  std::vector<double> col_hi_;
  std::vector<char> near_dup_;
  std::vector<std::size_t> hull_;
  std::vector<std::pair<double, double>> hull_dir_;  // unit direction of each hull edge
};

// Value of the surface at (x, y) on a triangulation whose point i is points[map[i]], or false
// when the proposal there is not certain (see Certifier).
bool certain_value(const Certifier& certify, const ColumnPoints& pts,
                   const TriangulatedSurface& local, const std::vector<std::size_t>& map,
                   double x, double y, int& start, std::pair<double, double>& out) {
  std::array<double, 3> w{};
  const int t = local.locate(x, y, start, w);
  if (t < 0)
    return false;
  const auto& c = local.corners(t);
  std::array<std::size_t, 3> g{};
  for (std::size_t k = 0; k < 3; ++k)
    g[k] = map[static_cast<std::size_t>(c[k])];
  constexpr double kZero = 1e-14;
  std::size_t zeros = 0;
  std::size_t zero_at = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::abs(w[k]) <= kZero) {
      ++zeros;
      zero_at = k;
    }
  }
  auto value = [&](const std::array<double, 3>& weights) {
    double su = 0.0;
    double sv = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (weights[k] == 0.0)
        continue;
      su += weights[k] * pts.uv[g[k]].first;
      sv += weights[k] * pts.uv[g[k]].second;
    }
    out = {su, sv};
  };
  if (zeros >= 2) {
    // At a corner.
    std::size_t k = 0;
    while (k < 3 && std::abs(w[k]) <= kZero)
      ++k;
    if (k == 3 || !certify.distinct(g[k]))
      return false;
    std::array<double, 3> one{};
    one[k] = 1.0;
    value(one);
    return true;
  }
  if (zeros == 1) {
    // On the edge opposite corner zero_at.
    const std::size_t ka = (zero_at + 1) % 3;
    const std::size_t kb = (zero_at + 2) % 3;
    const int across = local.neighbour(t, zero_at);
    int d = -1;
    if (across >= 0) {
      for (const Index v : local.corners(across)) {
        const std::size_t gv = map[static_cast<std::size_t>(v)];
        if (gv != g[ka] && gv != g[kb])
          d = static_cast<int>(gv);
      }
      if (d < 0)
        return false;
    }
    if (!certify.edge_certain(g[ka], g[kb], g[zero_at], d))
      return false;
    std::array<double, 3> on{};
    const double sum = w[ka] + w[kb];
    on[ka] = w[ka] / sum;
    on[kb] = w[kb] / sum;
    value(on);
    return true;
  }
  if (!certify.triangle_certain(g[0], g[1], g[2]))
    return false;
  value(w);
  return true;
}


// Values of the whole triangulation at the listed queries.
void evaluate_whole(const TriangulatedSurface& surface, const ColumnPoints& pts,
                    const std::vector<SurfaceQuery>& queries, const std::vector<std::size_t>& which,
                    std::vector<std::pair<double, double>>& values) {
  int start = 0;
  std::array<double, 3> w{};
  for (const std::size_t q : which) {
    const SurfaceQuery& query = queries[q];
    const int t = surface.locate(query.x, pts.column_y(query.column), start, w);
    if (t < 0)
      continue;
    const auto& c = surface.corners(t);
    double su = 0.0;
    double sv = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& p = pts.uv[static_cast<std::size_t>(c[k])];
      su += w[k] * p.first;
      sv += w[k] * p.second;
    }
    values[q] = {su, sv};
  }
}

// Settles the queries `which` (all in columns g0 to g1, none at a data point) on triangulations
// of ever wider neighbourhoods; those left go to `rest`.
void settle_gap(const ColumnPoints& pts, const Certifier& certify,
                const std::vector<SurfaceQuery>& queries, std::vector<std::size_t> which, Index g0,
                Index g1, std::vector<std::pair<double, double>>& values,
                std::vector<std::size_t>& rest) {
  const Index cols = pts.column_y.size();
  auto has_points = [&](Index e) {
    return pts.first[static_cast<std::size_t>(e + 1)] > pts.first[static_cast<std::size_t>(e)];
  };
  // Far outside the hull of all points: no value.
  std::vector<std::size_t> open;
  for (const std::size_t q : which)
    if (!certify.far_outside(queries[q].x, pts.column_y(queries[q].column)))
      open.push_back(q);
  // Columns with points on either side of the gap; the neighbourhood grows until every query
  // is settled.
  for (const Index reach : {Index{1}, Index{3}, Index{12}}) {
    if (open.empty())
      return;
    Index w0 = g0;
    for (Index n = 0; w0 > 0 && n < reach;)
      if (has_points(--w0))
        ++n;
    while (w0 > 0 && pts.column_y(w0 - 1) == pts.column_y(w0))
      --w0;
    Index w1 = g1;
    for (Index n = 0; w1 < cols - 1 && n < reach;)
      if (has_points(++w1))
        ++n;
    while (w1 < cols - 1 && pts.column_y(w1 + 1) == pts.column_y(w1))
      ++w1;
    const std::size_t i0 = pts.first[static_cast<std::size_t>(w0)];
    const std::size_t i1 = pts.first[static_cast<std::size_t>(w1 + 1)];
    if (i1 - i0 < 3)
      continue;
    std::vector<double> xy(pts.xy.begin() + static_cast<std::ptrdiff_t>(2 * i0),
                           pts.xy.begin() + static_cast<std::ptrdiff_t>(2 * i1));
    if (TriangulatedSurface::collinear(xy))
      continue;
    TriangulatedSurface local;
    if (!local.build(xy))
      continue;
    local.prepare(xy);
    std::vector<std::size_t> map(i1 - i0);
    for (std::size_t i = 0; i < map.size(); ++i)
      map[i] = i0 + i;
    std::vector<std::size_t> still;
    int start = 0;
    for (const std::size_t q : open) {
      std::pair<double, double> value;
      if (certain_value(certify, pts, local, map, queries[q].x, pts.column_y(queries[q].column),
                        start, value))
        values[q] = value;
      else
        still.push_back(q);
    }
    open = std::move(still);
    if (w0 == 0 && w1 == cols - 1)
      break;
  }
  rest.insert(rest.end(), open.begin(), open.end());
}

// The `deep` highest (or lowest) points of every column: near the surface and the bed the
// convex hull's edges are long and the Delaunay triangles under them reach far along the
// track, beyond any neighbourhood, but not deep.
std::vector<std::size_t> band_points(const ColumnPoints& pts, bool top, std::size_t deep) {
  std::vector<std::size_t> out;
  std::vector<std::pair<double, std::size_t>> column;
  for (std::size_t e = 0; e + 1 < pts.first.size(); ++e) {
    column.clear();
    for (std::size_t q = pts.first[e]; q < pts.first[e + 1]; ++q)
      column.emplace_back(top ? -pts.x(q) : pts.x(q), q);
    const std::size_t keep = std::min(deep, column.size());
    std::partial_sort(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(keep),
                      column.end());
    for (std::size_t k = 0; k < keep; ++k)
      out.push_back(column[k].second);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Settles what it can of `open` (queries off the data points) on triangulations of the bands
// along the top and the bottom of the section; returns the rest.
std::vector<std::size_t> settle_in_bands(const ColumnPoints& pts, const Certifier& certify,
                                         const std::vector<SurfaceQuery>& queries,
                                         std::vector<std::size_t> open,
                                         std::vector<std::pair<double, double>>& values) {
  for (const bool top : {true, false}) {
    if (open.empty())
      break;
    const std::vector<std::size_t> map = band_points(pts, top, 3);
    std::vector<double> xy;
    xy.reserve(2 * map.size());
    for (const std::size_t i : map) {
      xy.push_back(pts.x(i));
      xy.push_back(pts.y(i));
    }
    TriangulatedSurface band;
    if (map.size() < 3 || TriangulatedSurface::collinear(xy) || !band.build(xy))
      continue;
    band.prepare(xy);
    std::vector<std::size_t> still;
    int start = 0;
    for (const std::size_t q : open) {
      std::pair<double, double> value;
      if (certain_value(certify, pts, band, map, queries[q].x, pts.column_y(queries[q].column),
                        start, value))
        values[q] = value;
      else
        still.push_back(q);
    }
    open = std::move(still);
  }
  return open;
}

}  // namespace

bool linear_surface_values(const ColumnPoints& pts, const std::vector<SurfaceQuery>& queries,
                           SurfaceMethod method, std::vector<std::pair<double, double>>& values,
                           std::size_t* on_whole) {
  if (on_whole != nullptr)
    *on_whole = 0;
  values.assign(queries.size(), {kNaN, kNaN});
  if (pts.size() < 3 || TriangulatedSurface::collinear(pts.xy)) {
    values.clear();
    return false;
  }
  bool finite = true;
  for (const auto& [u, v] : pts.uv)
    finite = finite && std::isfinite(u) && std::isfinite(v);

  std::vector<std::size_t> rest;  // queries for the whole triangulation
  if (method == SurfaceMethod::kWhole || !finite) {
    // (A missing value at a point spreads over its triangles, which only the whole
    // triangulation knows.)
    for (std::size_t q = 0; q < queries.size(); ++q)
      rest.push_back(q);
  } else {
    const Certifier certify(pts);
    // Queries off the data points, in runs of neighbouring columns.
    std::vector<std::size_t> order;
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const std::ptrdiff_t i = queries[q].point;
      if (i < 0)
        order.push_back(q);
      else if (certify.distinct(static_cast<std::size_t>(i)))
        values[q] = pts.uv[static_cast<std::size_t>(i)];
      else
        rest.push_back(q);
    }
    std::vector<std::size_t> left;  // not settled in neighbourhoods
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return queries[a].column < queries[b].column;
    });
    std::size_t k = 0;
    while (k < order.size()) {
      const Index g0 = queries[order[k]].column;
      Index g1 = g0;
      std::size_t end = k + 1;
      while (end < order.size() && queries[order[end]].column <= g1 + 1) {
        g1 = queries[order[end]].column;
        ++end;
      }
      settle_gap(pts, certify, queries,
                 std::vector<std::size_t>(order.begin() + static_cast<std::ptrdiff_t>(k),
                                          order.begin() + static_cast<std::ptrdiff_t>(end)),
                 g0, g1, values, left);
      k = end;
    }
    if (!left.empty())
      left = settle_in_bands(pts, certify, queries, std::move(left), values);
    rest.insert(rest.end(), left.begin(), left.end());
  }
  if (rest.empty())
    return true;
  if (on_whole != nullptr)
    *on_whole = rest.size();
  std::sort(rest.begin(), rest.end());
  TriangulatedSurface surface;
  std::vector<double> xy = pts.xy;
  if (!surface.build(xy)) {
    values.clear();
    return false;
  }
  surface.prepare(pts.xy);
  evaluate_whole(surface, pts, queries, rest, values);
  return true;
}

}  // namespace dulo
