#include "dulo/numeric/robust_loess.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace dulo::loess {

namespace {

bool is_sorted_finite(const ArrayXd& x) {
  for (Index i = 0; i < x.size(); ++i) {
    if (std::isnan(x(i)))
      return false;
    if (i > 0 && x(i) < x(i - 1))
      return false;
  }
  return true;
}

// The neighbours of a point at xn among m sorted positions xs(0) .. xs(m - 1): the window [lo, hi)
// of the span nearest ones and any that tie with the farthest of them. `pos` is the first position
// with xs >= xn.
template <typename Positions>
std::pair<Index, Index> nearest_window(const Positions& xs, Index m, double xn, Index span,
                                       Index pos) {
  if (m <= span)
    return {0, m};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Index hi = pos, lo = pos - 1;
  double limit = 0.0;
  for (Index taken = 0; taken < span; ++taken) {
    const double dl = lo >= 0 ? xn - xs(lo) : kInf;
    const double dr = hi < m ? xs(hi) - xn : kInf;
    if (dl <= dr) {
      limit = dl;
      --lo;
    } else {
      limit = dr;
      ++hi;
    }
  }
  while (lo >= 0 && xn - xs(lo) <= limit)
    --lo;
  while (hi < m && xs(hi) - xn <= limit)
    ++hi;
  return {lo + 1, hi};
}

// The general rule for any x: the span-th smallest distance by selection.
std::vector<Index> neighbours_by_selection(Index span, Index n, const ArrayXd& x,
                                           const std::vector<Index>& eligible) {
  std::vector<double> d;
  d.reserve(eligible.size());
  for (Index i : eligible) {
    const double di = std::abs(x(i) - x(n));
    d.push_back(std::isnan(di) ? std::numeric_limits<double>::infinity() : di);
  }
  std::vector<double> sorted = d;
  std::nth_element(sorted.begin(), sorted.begin() + (span - 1), sorted.end());
  const double limit = sorted[static_cast<std::size_t>(span - 1)];
  std::vector<Index> out;
  for (std::size_t k = 0; k < eligible.size(); ++k)
    if (d[k] <= limit)
      out.push_back(eligible[k]);
  return out;
}

std::vector<Index> neighbours(Index span, Index n, const ArrayXd& x,
                              const std::vector<Index>& eligible, bool x_sorted) {
  const auto m = static_cast<Index>(eligible.size());
  if (m <= span)
    return eligible;
  if (std::isnan(x(n)))
    return {};
  if (!x_sorted)
    return neighbours_by_selection(span, n, x, eligible);

  // With x sorted, the nearest eligible positions form a window around x[n] in the eligible
  // list.
  const double xn = x(n);
  const auto it = std::lower_bound(eligible.begin(), eligible.end(), xn,
                                   [&](Index i, double v) { return x(i) < v; });
  const auto [lo, hi] =
      nearest_window([&](Index k) { return x(eligible[static_cast<std::size_t>(k)]); }, m, xn, span,
                     it - eligible.begin());
  return std::vector<Index>(eligible.begin() + lo, eligible.begin() + hi);
}

// First coefficient of the minimum-norm least-squares solution of a c = b (a has 3 columns),
// treating singular values below eps * max(rows, 3) times the largest as zero. The QR factor R
// of a has a's singular values, so the SVD is taken of the 3 x 3 R only.
template <typename A, typename B>
double min_norm_first_coefficient(A& a, B& b) {
  const Index rows = a.rows();
  Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
  Eigen::Vector3d qtb = Eigen::Vector3d::Zero();
  if (rows >= 3) {
    const Eigen::HouseholderQR<A> qr(a);
    b.applyOnTheLeft(qr.householderQ().transpose());
    r = qr.matrixQR().template topRows<3>().template triangularView<Eigen::Upper>();
    qtb = b.template head<3>();
  } else {
    // Fewer rows than unknowns: the SVD of a padded with zero rows is the same.
    r.topRows(rows) = a;
    qtb.head(rows) = b;
  }
  const double threshold = kEps * static_cast<double>(std::max<Index>(rows, 3));
  // Well-conditioned R (the usual case): no singular value can fall below the threshold, the
  // minimum-norm solution is the unique one, and back substitution gives it. The Frobenius
  // condition number bounds sigma_max / sigma_min from above.
  if (r(0, 0) != 0.0 && r(1, 1) != 0.0 && r(2, 2) != 0.0) {
    const Eigen::Matrix3d r_inv =
        r.triangularView<Eigen::Upper>().solve(Eigen::Matrix3d::Identity());
    const double cond = r.norm() * r_inv.norm();
    if (std::isfinite(cond) && cond * threshold < 1e-3)
      return (r_inv * qtb)(0);
  }
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
  svd.setThreshold(threshold);
  return svd.solve(qtb)(0);
}

// w = (1 - (|d| / D)^3)^1.5, all ones when every weight is below seps.
template <typename D, typename W>
void tricube_into(const D& distances, W& w) {
  const Index k = distances.size();
  double dmax = 0.0;
  for (Index i = 0; i < k; ++i)
    dmax = std::max(dmax, std::abs(distances(i)));
  bool all_small = true;
  for (Index i = 0; i < k; ++i) {
    const double a = dmax > 0.0 ? std::abs(distances(i)) / dmax : std::abs(distances(i));
    const double t = 1.0 - a * a * a;
    w(i) = t * std::sqrt(t);  // t^1.5
    all_small = all_small && w(i) < kSeps;
  }
  if (all_small)
    w.setOnes();
}

}  // namespace

std::vector<Index> nearest_neighbors(Index span, Index n, const ArrayXd& x,
                                     const std::vector<Index>& eligible) {
  bool sorted = true;
  for (std::size_t k = 0; k < eligible.size() && sorted; ++k)
    sorted = !std::isnan(x(eligible[k])) && (k == 0 || x(eligible[k]) >= x(eligible[k - 1]));
  return neighbours(span, n, x, eligible, sorted);
}

ArrayXd tricube_weights(const ArrayXd& distances) {
  ArrayXd w(distances.size());
  tricube_into(distances, w);
  return w;
}

double bisquare(double u) {
  return std::abs(u) < 1.0 ? std::abs(1.0 - u * u) : 0.0;
}

ArrayXd robust_weights(const ArrayXd& residuals, double weight_floor) {
  const double s = std::max(weight_floor, nanmedian(residuals.abs()));
  return residuals.unaryExpr(
      [s](double r) { return std::isnan(r) ? 0.0 : bisquare(r / (6.0 * s)); });
}

namespace {

// The usual case, solved directly: the intercept of the weighted quadratic through the
// neighbours from its normal equations by Cramer's rule, with the distances scaled to [-1, 1]
// (scaling the columns leaves the intercept of the unique solution unchanged and keeps the
// equations well conditioned). No value when the system is too near singular for that, where
// the minimum-norm solution of the general path applies.
std::optional<double> direct_intercept(const ArrayXd& x, const ArrayXd& y,
                                       const std::vector<Index>& neighbours, Index n,
                                       const ArrayXd* robust) {
  const std::size_t k = neighbours.size();
  const double xn = x(n);
  double dmax = 0.0;
  for (std::size_t i = 0; i < k; ++i)
    dmax = std::max(dmax, std::abs(x(neighbours[i]) - xn));
  if (!(dmax > 0.0) || !std::isfinite(dmax))
    return std::nullopt;
  const double inv = 1.0 / dmax;
  // Tricube weights; when every one is negligible they all count as one.
  double w[64];
  bool all_small = true;
  for (std::size_t i = 0; i < k; ++i) {
    const double a = std::abs(x(neighbours[i]) - xn) / dmax;
    const double t = 1.0 - a * a * a;
    w[i] = t * std::sqrt(t);
    all_small = all_small && w[i] < kSeps;
  }
  double g0 = 0, g1 = 0, g2 = 0, g3 = 0, g4 = 0, r0 = 0, r1 = 0, r2 = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const Index j = neighbours[i];
    double wi = all_small ? 1.0 : w[i];
    if (robust != nullptr)
      wi *= (*robust)(j);
    const double ww = wi * wi;
    const double s = (x(j) - xn) * inv;
    const double s2 = s * s;
    const double yi = y(j);
    g0 += ww;
    g1 += ww * s;
    g2 += ww * s2;
    g3 += ww * s2 * s;
    g4 += ww * s2 * s2;
    r0 += ww * yi;
    r1 += ww * s * yi;
    r2 += ww * s2 * yi;
  }
  // Normal matrix [[g0 g1 g2] [g1 g2 g3] [g2 g3 g4]].
  const double m0 = g2 * g4 - g3 * g3;
  const double det = g0 * m0 - g1 * (g1 * g4 - g2 * g3) + g2 * (g1 * g3 - g2 * g2);
  // The determinant relative to the product of the diagonal bounds the condition number of the
  // diagonally scaled matrix from above (about 7 / ratio).
  const double diag = g0 * g2 * g4;
  if (!(diag > 0.0) || !(det > 1e-5 * diag) || !std::isfinite(r0 + r1 + r2))
    return std::nullopt;
  const double num = r0 * m0 - g1 * (r1 * g4 - g3 * r2) + g2 * (r1 * g3 - g2 * r2);
  return num / det;
}

template <typename Buf>
double loess_fit(const ArrayXd& x, const ArrayXd& y, const std::vector<Index>& neighbours, Index n,
                 const ArrayXd* robust, Buf& d, Buf& w) {
  const auto k = static_cast<Index>(neighbours.size());
  for (Index i = 0; i < k; ++i)
    d(i) = x(neighbours[i]) - x(n);
  tricube_into(d, w);
  if (robust != nullptr)
    for (Index i = 0; i < k; ++i)
      w(i) *= (*robust)(neighbours[i]);

  // Rows w (1, d, d^2) and right-hand sides w y. Up to 64 neighbours live on the stack.
  using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::ColMajor, 64, 3>;
  using Rhs = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, 64, 1>;
  auto solve = [&](auto& a, auto& b) {
    for (Index i = 0; i < k; ++i) {
      a(i, 0) = w(i);
      a(i, 1) = w(i) * d(i);
      a(i, 2) = w(i) * d(i) * d(i);
      b(i) = w(i) * y(neighbours[i]);
    }
    return min_norm_first_coefficient(a, b);
  };
  if (k <= 64) {
    Rows a(k, 3);
    Rhs b(k);
    return solve(a, b);
  }
  Eigen::Matrix<double, Eigen::Dynamic, 3> a(k, 3);
  Eigen::VectorXd b(k);
  return solve(a, b);
}

}  // namespace

double compute_loess(const ArrayXd& x, const ArrayXd& y, const std::vector<Index>& neighbours,
                     Index n, const ArrayXd* robust) {
  const auto k = static_cast<Index>(neighbours.size());
  if (k == 0)
    return kNaN;
  if (k <= 64)
    if (const std::optional<double> c = direct_intercept(x, y, neighbours, n, robust))
      return *c;
  using Small = Eigen::Array<double, Eigen::Dynamic, 1, Eigen::ColMajor, 64, 1>;
  if (k > 64) {
    ArrayXd dd(k), ww(k);
    return loess_fit(x, y, neighbours, n, robust, dd, ww);
  }
  Small dd(k), ww(k);
  return loess_fit(x, y, neighbours, n, robust, dd, ww);
}

}  // namespace dulo::loess

namespace dulo {

namespace {

// Intercept of the weighted quadratic through k points with tricube weights w, distances s
// scaled to [-1, 1], values y and robust weights rw (none: 1), from the normal equations by
// Cramer's rule; no value when the system is too near singular for that.
std::optional<double> cramer_intercept(const double* w, const double* s, const double* y,
                                       const double* rw, std::size_t k) {
  // Two neighbours at a time, in the two lanes of a vector register.
  using P = Eigen::Array2d;
  P a0 = P::Zero(), a1 = P::Zero(), a2 = P::Zero(), a3 = P::Zero(), a4 = P::Zero();
  P b0 = P::Zero(), b1 = P::Zero(), b2 = P::Zero();
  std::size_t i = 0;
  for (; i + 1 < k; i += 2) {
    P wi = Eigen::Map<const P>(w + i);
    if (rw != nullptr)
      wi *= Eigen::Map<const P>(rw + i);
    const P ww = wi * wi;
    const P si = Eigen::Map<const P>(s + i);
    const P s2 = si * si;
    const P wy = ww * Eigen::Map<const P>(y + i);
    const P ws2 = ww * s2;
    a0 += ww;
    a1 += ww * si;
    a2 += ws2;
    a3 += ws2 * si;
    a4 += ws2 * s2;
    b0 += wy;
    b1 += wy * si;
    b2 += wy * s2;
  }
  double g0 = a0.sum(), g1 = a1.sum(), g2 = a2.sum(), g3 = a3.sum(), g4 = a4.sum();
  double r0 = b0.sum(), r1 = b1.sum(), r2 = b2.sum();
  for (; i < k; ++i) {
    const double wi = rw != nullptr ? w[i] * rw[i] : w[i];
    const double ww = wi * wi;
    const double si = s[i];
    const double s2 = si * si;
    const double wy = ww * y[i];
    g0 += ww;
    g1 += ww * si;
    g2 += ww * s2;
    g3 += ww * s2 * si;
    g4 += ww * s2 * s2;
    r0 += wy;
    r1 += wy * si;
    r2 += wy * s2;
  }
  const double m0 = g2 * g4 - g3 * g3;
  const double det = g0 * m0 - g1 * (g1 * g4 - g2 * g3) + g2 * (g1 * g3 - g2 * g2);
  const double diag = g0 * g2 * g4;
  if (!(diag > 0.0) || !(det > 1e-5 * diag) || !std::isfinite(r0 + r1 + r2))
    return std::nullopt;
  return (r0 * m0 - g1 * (r1 * g4 - g3 * r2) + g2 * (r1 * g3 - g2 * r2)) / det;
}

// Tricube weights and distances scaled to [-1, 1] of the k sorted positions xs about xn, into
// w and s; false when the distances cannot be scaled (all at xn).
bool window_weights(const double* xs, std::size_t k, double xn, double* w, double* s) {
  if (k == 0)
    return false;
  const double dmax = std::max(std::abs(xs[0] - xn), std::abs(xs[k - 1] - xn));
  const double inv = dmax > 0.0 ? 1.0 / dmax : 1.0;
  const auto kk = static_cast<Index>(k);
  Eigen::Map<ArrayXd> wm(w, kk), sm(s, kk);
  sm = (Eigen::Map<const ArrayXd>(xs, kk) - xn) * inv;
  const ArrayXd::ConstantReturnType one = ArrayXd::Constant(kk, 1.0);
  const auto a = sm.abs();
  wm = one - a * a * a;
  wm = wm * wm.sqrt();
  if ((wm < loess::kSeps).all())
    wm.setOnes();
  return dmax > 0.0 && std::isfinite(dmax);
}

// The smoother for x sorted and free of missing values, which is what the filters pass (times
// and distances along the track). Each point's neighbours are a window of the present values;
// the window and its tricube weights are found once and serve the four robust passes.
ArrayXd rloess_sorted(const ArrayXd& x, const ArrayXd& y, Index span,
                      const std::vector<Index>& present) {
  using namespace loess;
  const Index n = y.size();
  const auto m = static_cast<Index>(present.size());
  std::vector<double> xp(present.size()), yp(present.size());
  for (std::size_t k = 0; k < present.size(); ++k) {
    xp[k] = x(present[k]);
    yp[k] = y(present[k]);
  }
  struct Window {
    Index lo = 0, hi = 0;    // positions in `present`
    std::size_t offset = 0;  // of its weights and scaled distances
    bool direct = false;     // the distances could be scaled
  };
  std::vector<Window> win(static_cast<std::size_t>(n));
  std::vector<double> weights(static_cast<std::size_t>(n * (span + 2)));
  std::vector<double> scaled(weights.size());
  std::size_t used = 0;
  std::vector<Index> nb;
  const auto window_list = [&](const Window& w) {
    nb.assign(present.begin() + w.lo, present.begin() + w.hi);
    return nb;
  };

  ArrayXd smooth = nans(n);
  Index pos = 0;  // first present position with xp >= x(i)
  for (Index i = 0; i < n; ++i) {
    const auto si = static_cast<std::size_t>(i);
    if (i > 0 && x(i) == x(i - 1)) {
      smooth(i) = smooth(i - 1);
      win[si] = win[si - 1];
      continue;
    }
    if (m == 0)
      continue;
    const double xn = x(i);
    while (pos < m && xp[static_cast<std::size_t>(pos)] < xn)
      ++pos;
    Window w;
    std::tie(w.lo, w.hi) =
        nearest_window([&](Index k) { return xp[static_cast<std::size_t>(k)]; }, m, xn, span, pos);
    const auto k = static_cast<std::size_t>(w.hi - w.lo);
    if (weights.size() < used + k) {
      weights.resize(2 * (used + k));
      scaled.resize(2 * (used + k));
    }
    w.offset = used;
    w.direct = window_weights(xp.data() + w.lo, k, xn, weights.data() + used, scaled.data() + used);
    used += k;
    win[si] = w;
    std::optional<double> c;
    if (w.direct)
      c = cramer_intercept(weights.data() + w.offset, scaled.data() + w.offset, yp.data() + w.lo,
                           nullptr, k);
    smooth(i) = c ? *c : compute_loess(x, y, window_list(w), i);
  }

  const double weight_floor = present.empty() ? 0.0 : 1e8 * kEps * nanmax(y.abs());
  std::vector<double> rwp(present.size());
  std::vector<Index> zeros(present.size() + 1, 0);  // running count of points of no weight
  // The points of positive weight of a pass: where some neighbours have none.
  std::vector<Index> positive;
  std::vector<double> xq, yq, rq;
  // Robust weights of the present points (the others never serve as neighbours), also laid
  // out by position for the general fit.
  ArrayXd robust = ArrayXd::Zero(n);
  std::vector<double> residual(present.size()), magnitude;
  magnitude.reserve(present.size());
  for (int pass = 0; pass < 4; ++pass) {
    magnitude.clear();
    for (std::size_t k = 0; k < present.size(); ++k) {
      residual[k] = yp[k] - smooth(present[k]);
      if (!std::isnan(residual[k]))
        magnitude.push_back(std::abs(residual[k]));
    }
    const double scale = 6.0 * std::max(weight_floor, median_inplace(magnitude));
    for (std::size_t k = 0; k < present.size(); ++k) {
      rwp[k] = std::isnan(residual[k]) ? 0.0 : bisquare(residual[k] / scale);
      robust(present[k]) = rwp[k];
      zeros[k + 1] = zeros[k] + (rwp[k] > 0.0 ? 0 : 1);
    }
    bool positive_built = false;
    for (Index i = 0; i < n; ++i) {
      const auto si = static_cast<std::size_t>(i);
      if (i > 0 && x(i) == x(i - 1)) {
        smooth(i) = smooth(i - 1);
        continue;
      }
      if (std::isnan(smooth(i)))
        continue;
      const Window& w = win[si];
      const bool some_zero =
          zeros[static_cast<std::size_t>(w.hi)] > zeros[static_cast<std::size_t>(w.lo)];
      if (some_zero) {
        // Points of no weight leave the neighbourhood; the nearest points of positive weight
        // take their place.
        if (!positive_built) {
          positive.clear();
          xq.clear();
          yq.clear();
          rq.clear();
          for (std::size_t k = 0; k < present.size(); ++k)
            if (rwp[k] > 0.0) {
              positive.push_back(present[k]);
              xq.push_back(xp[k]);
              yq.push_back(yp[k]);
              rq.push_back(rwp[k]);
            }
          positive_built = true;
        }
        if (positive.empty())
          continue;
        const double xn = x(i);
        const auto mq = static_cast<Index>(xq.size());
        const Index at = std::lower_bound(xq.begin(), xq.end(), xn) - xq.begin();
        const auto [lo, hi] = nearest_window(
            [&](Index k) { return xq[static_cast<std::size_t>(k)]; }, mq, xn, span, at);
        const auto k = static_cast<std::size_t>(hi - lo);
        std::optional<double> c;
        if (k <= 64) {
          double wq[64], sq[64];
          if (window_weights(xq.data() + lo, k, xn, wq, sq))
            c = cramer_intercept(wq, sq, yq.data() + lo, rq.data() + lo, k);
        }
        if (!c) {
          nb.assign(positive.begin() + lo, positive.begin() + hi);
          c = compute_loess(x, y, nb, i, &robust);
        }
        smooth(i) = *c;
        continue;
      }
      const auto k = static_cast<std::size_t>(w.hi - w.lo);
      std::optional<double> c;
      if (w.direct)
        c = cramer_intercept(weights.data() + w.offset, scaled.data() + w.offset, yp.data() + w.lo,
                             rwp.data() + w.lo, k);
      smooth(i) = c ? *c : compute_loess(x, y, window_list(w), i, &robust);
    }
  }
  return smooth;
}

}  // namespace

ArrayXd rloess(const ArrayXd& x, const ArrayXd& y, Index span) {
  using namespace loess;
  const Index n = y.size();
  if (x.size() != n)
    throw std::invalid_argument("rloess: x and y differ in length");
  if (span <= 1 || n == 0)
    return y;

  std::vector<Index> present;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(y(i)))
      present.push_back(i);

  if (is_sorted_finite(x))
    return rloess_sorted(x, y, span, present);

  // Any other order: smooth the points in order of x (the neighbours of a point do not depend
  // on the order) and put the values back in place. Points without an x get none.
  std::vector<Index> order;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(x(i)))
      order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) { return x(a) < x(b); });
  const auto m = static_cast<Index>(order.size());
  ArrayXd xs(m), ys(m);
  std::vector<Index> present_sorted;
  for (Index k = 0; k < m; ++k) {
    xs(k) = x(order[static_cast<std::size_t>(k)]);
    ys(k) = y(order[static_cast<std::size_t>(k)]);
    if (!std::isnan(ys(k)))
      present_sorted.push_back(k);
  }
  const ArrayXd smooth_sorted = rloess_sorted(xs, ys, span, present_sorted);
  ArrayXd smooth = nans(n);
  for (Index k = 0; k < m; ++k)
    smooth(order[static_cast<std::size_t>(k)]) = smooth_sorted(k);
  return smooth;
}

}  // namespace dulo
