#include "dulo/discharge/QComp.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/StartEdge.h"
#include "dulo/transect/TransectData.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

namespace dulo {

namespace {

// Columns of a cells x ensembles array at the given ensembles; NaN columns where an index lies
// outside the array.
ArrayXXd columns(const ArrayXXd& a, const std::vector<Index>& idx) {
  ArrayXXd out = nans(a.rows(), static_cast<Index>(idx.size()));
  for (std::size_t k = 0; k < idx.size(); ++k)
    if (idx[k] >= 0 && idx[k] < a.cols())
      out.col(static_cast<Index>(k)) = a.col(idx[k]);
  return out;
}

ArrayXd elements(const ArrayXd& a, const std::vector<Index>& idx) {
  ArrayXd out = nans(static_cast<Index>(idx.size()));
  for (std::size_t k = 0; k < idx.size(); ++k)
    if (idx[k] >= 0 && idx[k] < a.size())
      out(static_cast<Index>(k)) = a(idx[k]);
  return out;
}

// The selected depth source's cell sizes and depths and its depth, over all ensembles, as they
// stand (no copies); NaN stand-ins of the given shape without them.
class Geometry {
 public:
  Geometry(const TransectData& t, Index cells, Index n) {
    const DepthData* d = t.depths.selected_data();
    const auto fits = [&](const ArrayXXd& a) { return a.rows() == cells && a.cols() == n; };
    const bool sized = d != nullptr && fits(d->depth_cell_size_m);
    const bool placed = d != nullptr && fits(d->depth_cell_depth_m);
    const bool deep = d != nullptr && d->depth_processed_m.size() == n;
    if (!sized || !placed)
      nan_cells_ = nans(cells, n);
    if (!deep)
      nan_depth_ = nans(n);
    cell_size = sized ? &d->depth_cell_size_m : &nan_cells_;
    cell_depth = placed ? &d->depth_cell_depth_m : &nan_cells_;
    depth = deep ? &d->depth_processed_m : &nan_depth_;
  }
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;

  const ArrayXXd* cell_size;
  const ArrayXXd* cell_depth;
  const ArrayXd* depth;

 private:
  ArrayXXd nan_cells_;
  ArrayXd nan_depth_;
};

// The in-transect ensembles' cross product and the geometry of its cells: sizes, depths and
// heights above the bed z (negative below it), NaN wherever the cross product is.
struct Profiles {
  Profiles(const ArrayXXd& xprod, const TransectData& t) {
    const auto& idx = t.in_transect_idx;
    const Geometry g(t, xprod.rows(), xprod.cols());
    const Index c = xprod.rows();
    const auto m = static_cast<Index>(idx.size());
    x.resize(c, m);
    size.resize(c, m);
    cell_depth.resize(c, m);
    z.resize(c, m);
    depth = nans(m);
    for (Index k = 0; k < m; ++k) {
      const Index i = idx[static_cast<std::size_t>(k)];
      if (i < 0 || i >= xprod.cols()) {
        x.col(k).setConstant(kNaN);
        size.col(k).setConstant(kNaN);
        cell_depth.col(k).setConstant(kNaN);
        z.col(k).setConstant(kNaN);
        continue;
      }
      depth(k) = (*g.depth)(i);
      for (Index r = 0; r < c; ++r) {
        const double v = xprod(r, i);
        x(r, k) = v;
        if (std::isnan(v)) {
          size(r, k) = cell_depth(r, k) = z(r, k) = kNaN;
        } else {
          size(r, k) = (*g.cell_size)(r, i);
          cell_depth(r, k) = (*g.cell_depth)(r, i);
          z(r, k) = depth(k) - cell_depth(r, k);
        }
      }
    }
  }
  ArrayXXd x, size, cell_depth, z;
  ArrayXd depth;
};

// The power law's coefficient per ensemble is (b + 1) S1 / S2 over the cells used (all cells
// without `used`): S1 sums component x cell size, S2 the integral of z^b over each cell,
// (z + s/2)^(b+1) - (z - s/2)^(b+1), wherever it is a real number (for a fractional exponent
// not for cells reaching below the bed).
// Over a run of touching cells the integrals telescope to the run's top and bottom, which spares
// all but two powers per run; boundaries that differ by rounding alone count as touching. S1 and
// the runs do not depend on the exponent, only on whether it is whole: several exponents are
// fitted to the same cells from one pass over them.
struct PowerRuns {
  ArrayXd s1;                      // per ensemble
  std::vector<double> upper;       // top and bottom (heights above the bed) of each run, the runs
  std::vector<double> lower;       // of the first ensemble first
  std::vector<std::size_t> first;  // first run of each ensemble, and the end of the last

  ArrayXd coefficient(double b) const {
    const double p = b + 1.0;
    const auto n = s1.size();
    ArrayXd coef(n);
    for (Index i = 0; i < n; ++i) {
      double s2 = 0.0;
      for (std::size_t r = first[static_cast<std::size_t>(i)];
           r < first[static_cast<std::size_t>(i) + 1]; ++r)
        s2 += std::pow(upper[r], p) - std::pow(lower[r], p);
      coef(i) = p * s1(i) / s2;
    }
    return coef;
  }
};

// A negative base has a real power only for a whole exponent.
bool whole_power(double b) {
  return b + 1.0 == std::floor(b + 1.0);
}

PowerRuns power_runs(bool whole, const ArrayXXd& component, const ArrayXXd& cell_size,
                     const ArrayXXd& z, const ArrayXXb* used = nullptr) {
  const Index n = component.cols();
  PowerRuns runs;
  runs.s1.resize(n);
  runs.first.reserve(static_cast<std::size_t>(n) + 1);
  for (Index i = 0; i < n; ++i) {
    runs.first.push_back(runs.upper.size());
    double s1 = 0.0;
    double run_top = kNaN, run_bottom = kNaN;
    const auto close = [&] {
      if (!std::isnan(run_top)) {
        runs.upper.push_back(run_top);
        runs.lower.push_back(run_bottom);
      }
      run_top = kNaN;
    };
    for (Index k = 0; k < component.rows(); ++k) {
      if (used != nullptr && !(*used)(k, i)) {
        close();
        continue;
      }
      const double t1 = component(k, i) * cell_size(k, i);
      if (!std::isnan(t1))
        s1 += t1;
      const double upper = z(k, i) + 0.5 * cell_size(k, i);
      const double lower = z(k, i) - 0.5 * cell_size(k, i);
      if (std::isnan(upper) || std::isnan(lower) || (lower < 0.0 && !whole)) {
        close();
        continue;
      }
      if (!std::isnan(run_top) &&
          std::abs(run_bottom - upper) <= 1e-12 * std::max(1.0, std::abs(upper))) {
        run_bottom = lower;
        continue;
      }
      close();
      run_top = upper;
      run_bottom = lower;
    }
    close();
    runs.s1(i) = s1;
  }
  runs.first.push_back(runs.upper.size());
  return runs;
}

ArrayXd power_coefficient(double b, const ArrayXXd& component, const ArrayXXd& cell_size,
                          const ArrayXXd& z, const ArrayXXb* used = nullptr) {
  return power_runs(whole_power(b), component, cell_size, z, used).coefficient(b);
}

// The cells the "No Slip" bottom fits: those of the lowest fifth of the depth, and always the
// bottom-most valid cell.
ArrayXXb no_slip_cells(const ArrayXXd& component, const ArrayXXd& cell_depth,
                       const ArrayXd& depth_ens, const ArrayXi& idx_bot) {
  const Index c = component.rows();
  const Index n = component.cols();
  ArrayXXb used = ArrayXXb::Constant(c, n, false);
  for (Index i = 0; i < n; ++i) {
    const double cutoff = 0.8 * depth_ens(i);
    for (Index k = 0; k < c; ++k)
      used(k, i) = cell_depth(k, i) > cutoff && !std::isnan(component(k, i));
    if (idx_bot(i) >= 0 && idx_bot(i) < c)
      used(idx_bot(i), i) = true;
  }
  return used;
}

// The topmost valid cells of each ensemble of a cross product, and the range above them.
QComp::TopVariables top_of(const ArrayXXd& x, const ArrayXXd& cell_depth,
                           const ArrayXXd& cell_size) {
  const Index c = x.rows();
  const Index n = x.cols();
  QComp::TopVariables v{ArrayXi::Zero(n), Eigen::ArrayXXi::Constant(3, n, -1), ArrayXd::Zero(n)};
  for (Index i = 0; i < n; ++i) {
    Index found = 0;
    int first3[3] = {-1, -1, -1};
    for (Index k = 0; k < c && found < 3; ++k) {
      if (std::isnan(x(k, i)))
        continue;
      if (found == 0) {
        v.idx_top(i) = static_cast<int>(k);
        v.top_rng(i) = cell_depth(k, i) - 0.5 * cell_size(k, i);
      }
      first3[found++] = static_cast<int>(k);
    }
    if (found == 3)
      v.idx_top_3.col(i) << first3[0], first3[1], first3[2];
  }
  return v;
}

// The bottom-most valid cell of each ensemble of a cross product, and the range below it.
QComp::BotVariables bottom_of(const ArrayXXd& x, const ArrayXXd& cell_depth,
                              const ArrayXXd& cell_size, const ArrayXd& depth) {
  const Index c = x.rows();
  const Index m = x.cols();
  QComp::BotVariables v{ArrayXi::Constant(m, -1), ArrayXd::Zero(m)};
  for (Index i = 0; i < m && i < depth.size(); ++i)
    for (Index k = c - 1; k >= 0; --k)
      if (!std::isnan(x(k, i))) {
        v.idx_bot(i) = static_cast<int>(k);
        v.bot_rng(i) = depth(i) - cell_depth(k, i) - 0.5 * cell_size(k, i);
        break;
      }
  return v;
}

// Heights above the bed for the bottom extrapolation: cells reaching below the bed have none.
ArrayXXd bottom_z(const ArrayXXd& z) {
  return (z < 0.0).select(kNaN, z);
}

}  // namespace

ArrayXXd QComp::cross_product(const TransectData& transect) {
  const WaterData& w = transect.w_vel;
  const Index c = w.u_processed_mps.rows();
  const Index n = w.u_processed_mps.cols();
  const BoatData* b = transect.boat_vel.selected_data();
  const bool masked = w.cells_above_sl.rows() == c && w.cells_above_sl.cols() == n;
  const bool boat =
      b != nullptr && b->u_processed_mps.size() == n && b->v_processed_mps.size() == n;
  if (!masked || !boat || w.v_processed_mps.rows() != c || w.v_processed_mps.cols() != n)
    return nans(c, n);
  const double sign = start_edge_sign(transect.start_edge);
  ArrayXXd out(c, n);
  for (Index i = 0; i < n; ++i) {
    const double bx = b->u_processed_mps(i), by = b->v_processed_mps(i);
    for (Index k = 0; k < c; ++k)
      out(k, i) = w.cells_above_sl(k, i)
                      ? sign * (w.u_processed_mps(k, i) * by - w.v_processed_mps(k, i) * bx)
                      : kNaN;
  }
  return out;
}

ArrayXXd QComp::cross_product(const ArrayXXd& w_vel_x, const ArrayXXd& w_vel_y,
                              const ArrayXd& b_vel_x, const ArrayXd& b_vel_y,
                              std::string_view start_edge) {
  const double sign = start_edge_sign(start_edge);
  if (b_vel_x.size() != w_vel_x.cols() || b_vel_y.size() != w_vel_x.cols() ||
      w_vel_y.rows() != w_vel_x.rows() || w_vel_y.cols() != w_vel_x.cols())
    return nans(w_vel_x.rows(), w_vel_x.cols());
  return sign * (w_vel_x.rowwise() * b_vel_y.transpose() - w_vel_y.rowwise() * b_vel_x.transpose());
}

std::string_view QComp::processing_kind(const TransectData& transect) {
  const BoatData* bt = transect.boat_vel.get("bt_vel");
  const std::string_view method = bt != nullptr ? std::string_view(bt->interpolate) : "";
  if (method == "None")
    return "WR2";
  if (method == "Linear")
    return "Dulo";
  return "RSL";
}

ArrayXd QComp::ensemble_delta_t(const TransectData& transect, const ArrayXXd& xprod) {
  const auto& idx = transect.in_transect_idx;
  const ArrayXd durations = elements(transect.date_time.ens_duration_sec, idx);
  if (processing_kind(transect) != "WR2")
    return durations;
  // Expanded delta time: a valid ensemble carries the durations of the invalid ones before it;
  // the first ensemble opens the transect and carries nothing.
  const auto m = static_cast<Index>(idx.size());
  ArrayXd weights = nans(m);
  double carried = 0.0;
  for (Index k = 1; k < m; ++k) {
    if (!std::isnan(durations(k)))
      carried += durations(k);
    const Index i = idx[static_cast<std::size_t>(k)];
    const bool valid = i < xprod.cols() && (!xprod.col(i).isNaN()).any();
    if (valid) {
      weights(k) = carried;
      carried = 0.0;
    }
  }
  return weights;
}

ArrayXXd QComp::discharge_middle_cells(const ArrayXXd& xprod, const TransectData& transect,
                                       const ArrayXd& delta_t) {
  const Profiles p(xprod, transect);
  if (delta_t.size() != p.x.cols())
    return nans(p.x.rows(), p.x.cols());
  return (p.x * p.size).rowwise() * delta_t.transpose();
}

QComp::TopVariables QComp::top_variables(const ArrayXXd& xprod, const TransectData& transect) {
  const Geometry g(transect, xprod.rows(), xprod.cols());
  return top_of(xprod, *g.cell_depth, *g.cell_size);
}

QComp::BotVariables QComp::bot_variables(const ArrayXXd& x_prod, const TransectData& transect) {
  const auto& idx = transect.in_transect_idx;
  const DepthData* d = transect.depths.selected_data();
  if (d == nullptr)
    return {ArrayXi::Constant(x_prod.cols(), -1), ArrayXd::Zero(x_prod.cols())};
  const Geometry g(transect, x_prod.rows(), d->depth_processed_m.size());
  return bottom_of(x_prod, columns(*g.cell_depth, idx), columns(*g.cell_size, idx),
                   elements(*g.depth, idx));
}

ArrayXd QComp::extrapolate_top(const ArrayXXd& xprod, const TransectData& transect,
                               const ArrayXd& delta_t, std::string_view top_method,
                               double exponent) {
  const Profiles p(xprod, transect);
  const TopVariables v = top_of(p.x, p.cell_depth, p.size);
  return discharge_top(top_method, exponent, v.idx_top, v.idx_top_3, v.top_rng, p.x, p.size,
                       p.cell_depth, p.depth, delta_t, p.z);
}

ArrayXd QComp::extrapolate_bot(const ArrayXXd& xprod, const TransectData& transect,
                               const ArrayXd& delta_t, std::string_view bot_method,
                               double exponent) {
  const Profiles p(xprod, transect);
  const BotVariables v = bottom_of(p.x, p.cell_depth, p.size, p.depth);
  return discharge_bot(bot_method, exponent, v.idx_bot, v.bot_rng, p.x, p.size, p.cell_depth,
                       p.depth, delta_t, bottom_z(p.z));
}

ArrayXd QComp::discharge_top(std::string_view top_method, double exponent, const ArrayXi& idx_top,
                             const Eigen::ArrayXXi& idx_top_3, const ArrayXd& top_rng,
                             const ArrayXXd& component, const ArrayXXd& cell_size,
                             const ArrayXXd& cell_depth, const ArrayXd& depth_ens,
                             const ArrayXd& delta_t, const ArrayXXd& z, const ArrayXd* power_coef) {
  const Index n = component.cols();
  ArrayXd top = nans(n);
  const double b = exponent;
  const auto constant = [&](Index i) {
    const Index k = idx_top(i);
    return k >= 0 && k < component.rows() ? delta_t(i) * component(k, i) * top_rng(i) : kNaN;
  };
  if (top_method == "Power") {
    const ArrayXd coef =
        power_coef != nullptr ? *power_coef : power_coefficient(b, component, cell_size, z);
    for (Index i = 0; i < n; ++i)
      top(i) = delta_t(i) * (coef(i) / (b + 1.0)) *
               (std::pow(depth_ens(i), b + 1.0) - std::pow(depth_ens(i) - top_rng(i), b + 1.0));
  } else if (top_method == "Constant") {
    for (Index i = 0; i < n; ++i)
      top(i) = constant(i);
  } else if (top_method == "3-Point") {
    for (Index i = 0; i < n; ++i) {
      const Index valid = nancount(component.col(i));
      if (valid > 0 && valid < 6) {
        top(i) = constant(i);
      } else if (valid > 5) {
        // The straight line through the three topmost cells, integrated from the surface to
        // the top of the topmost one.
        double sd = 0.0, sd2 = 0.0, sq = 0.0, sqd = 0.0;
        for (Index j = 0; j < 3; ++j) {
          const Index k = idx_top_3(j, i);
          if (k < 0 || k >= component.rows())
            continue;
          const double d = cell_depth(k, i);
          const double q = component(k, i);
          sd += d;
          sd2 += d * d;
          sq += q;
          sqd += q * d;
        }
        const double delta = 3.0 * sd2 - sd * sd;
        const double a = (3.0 * sqd - sq * sd) / delta;
        const double b0 = (sq * sd2 - sqd * sd) / delta;
        top(i) = delta_t(i) * (a * top_rng(i) * top_rng(i) / 2.0 + b0 * top_rng(i));
      }
    }
  } else {
    top.setZero();
  }
  return top;
}

ArrayXd QComp::discharge_bot(std::string_view bot_method, double exponent, const ArrayXi& idx_bot,
                             const ArrayXd& bot_rng, const ArrayXXd& component,
                             const ArrayXXd& cell_size, const ArrayXXd& cell_depth,
                             const ArrayXd& depth_ens, const ArrayXd& delta_t, const ArrayXXd& z,
                             const ArrayXd* power_coef) {
  const Index n = component.cols();
  const double b = exponent;
  ArrayXd coef = ArrayXd::Zero(n);
  if (bot_method == "Power") {
    coef = power_coef != nullptr ? *power_coef : power_coefficient(b, component, cell_size, z);
  } else if (bot_method == "No Slip") {
    if (power_coef != nullptr) {
      coef = *power_coef;
    } else {
      const ArrayXXb used = no_slip_cells(component, cell_depth, depth_ens, idx_bot);
      coef = power_coefficient(b, component, cell_size, z, &used);
    }
  }
  ArrayXd bottom(n);
  for (Index i = 0; i < n; ++i)
    bottom(i) = delta_t(i) * (coef(i) / (b + 1.0)) * std::pow(bot_rng(i), b + 1.0);
  return bottom;
}

std::pair<std::vector<Index>, std::vector<Index>> QComp::compute_run_length(const ArrayXb& values) {
  std::pair<std::vector<Index>, std::vector<Index>> runs;
  Index start = 0;
  for (Index i = 1; i <= values.size(); ++i) {
    if (i < values.size() && values(i) == values(i - 1))
      continue;
    if (values.size() > 0)
      (values(start) ? runs.second : runs.first).push_back(i - start);
    start = i;
  }
  return runs;
}

std::vector<std::vector<Index>> QComp::group_consecutives(const ArrayXd& values) {
  std::vector<std::vector<Index>> groups;
  std::vector<Index> run;
  for (Index i = 1; i < values.size(); ++i) {
    if (values(i) == values(i - 1)) {
      if (run.empty())
        run.push_back(i - 1);
      run.push_back(i);
    } else if (!run.empty()) {
      groups.push_back(std::move(run));
      run.clear();
    }
  }
  return groups;  // a run reaching the last value is not reported
}

namespace {

// Depth, duration and distance along the track of each in-transect ensemble: what the unit
// discharges of ensembles without cells are interpolated over; and the runs of equal distances
// (a boat that did not move).
struct AlongTrack {
  ArrayXd depth, duration, distance;
  std::vector<std::vector<Index>> halts;
};

AlongTrack along_track(const TransectData& t) {
  const auto& idx = t.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  const DepthData* d = t.depths.selected_data();
  AlongTrack a;
  a.depth = d != nullptr ? elements(d->depth_processed_m, idx) : nans(m);
  a.duration = elements(t.date_time.ens_duration_sec, idx);
  const BoatTrack track = BoatStructure::compute_boat_track(t);
  a.distance = track.distance_m.size() == m ? track.distance_m : nans(m);
  a.halts = QComp::group_consecutives(a.distance);
  return a;
}

// Whether some ensembles, but not all and not all but one, lack a top, middle or bottom.
bool has_ensembles_without_cells(const ArrayXd& q) {
  const Index with_q = nancount(q);
  return with_q > 1 && with_q < q.size();
}

// Gives the ensembles whose q = top + middle + bottom is NaN the unit discharge interpolated
// along the track from the others, in their middle discharge.
void fill_ensembles_without_cells(const ArrayXd& q, const AlongTrack& a, ArrayXd& middle_ens) {
  const Index m = q.size();
  ArrayXd unit = q / a.depth / a.duration;
  ArrayXd distance = a.distance;
  // A boat that did not move: one point at the run's first ensemble, with the run's mean.
  for (const std::vector<Index>& run : a.halts) {
    ArrayXd values(static_cast<Index>(run.size()));
    for (std::size_t k = 0; k < run.size(); ++k)
      values(static_cast<Index>(k)) = unit(run[k]);
    unit(run.front()) = nanmean(values);
    for (std::size_t k = 1; k < run.size(); ++k) {
      unit(run[k]) = kNaN;
      distance(run[k]) = kNaN;
    }
  }
  std::vector<double> x, y;
  for (Index i = 0; i < m; ++i)
    if (!std::isnan(unit(i)) && !std::isnan(distance(i))) {
      x.push_back(distance(i));
      y.push_back(unit(i));
    }
  // Without any point every unit discharge is 0; outside the points' distances there is none.
  const auto interpolated = [&](Index i) {
    if (x.empty())
      return 0.0;
    const double t = distance(i);
    if (std::isnan(t) || t < x.front() || t > x.back())
      return kNaN;
    // Where several points share a distance, the last of them holds at that distance.
    const auto j =
        static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin()) - 1;
    return j + 1 >= x.size() ? y.back() : y[j] + (t - x[j]) * (y[j + 1] - y[j]) / (x[j + 1] - x[j]);
  };
  for (Index i = 0; i < m; ++i)
    if (std::isnan(q(i)))
      middle_ens(i) = interpolated(i) * a.depth(i) * a.duration(i);
}

}  // namespace

void QComp::interpolate_no_cells(const TransectData& transect) {
  const auto m = static_cast<Index>(transect.in_transect_idx.size());
  if (top_ens.size() != m || middle_ens.size() != m || bottom_ens.size() != m)
    return;
  const ArrayXd q = top_ens + middle_ens + bottom_ens;
  if (!has_ensembles_without_cells(q))
    return;
  fill_ensembles_without_cells(q, along_track(transect), middle_ens);
  middle = nansum(middle_ens);
}

std::pair<double, double> QComp::discharge_interpolated(const ArrayXd& q_top_ens,
                                                        const ArrayXXd& q_mid_cells,
                                                        const ArrayXd& q_bot_ens,
                                                        const TransectData& transect) {
  const TransectData::RawValidity valid = TransectData::raw_valid_data(transect);
  const Index m = valid.ensembles.size();
  if (q_mid_cells.cols() != m || q_top_ens.size() != m || q_bot_ens.size() != m)
    return {kNaN, kNaN};
  const double int_cells = valid.cells.rows() == q_mid_cells.rows()
                               ? nansum(valid.cells.select(kNaN, q_mid_cells))
                               : nansum(q_mid_cells);
  double int_ens = 0.0;
  if (processing_kind(transect) == "WR2") {
    // The first valid ensemble after a run of n invalid ones carries their time: n / (n + 1) of
    // its discharge belongs to them.
    const std::vector<Index> invalid_runs = compute_run_length(valid.ensembles).first;
    std::size_t run = 0;
    for (Index k = 1; k < m; ++k) {
      if (!(valid.ensembles(k) && !valid.ensembles(k - 1)))
        continue;
      if (run >= invalid_runs.size())
        break;
      const double n = static_cast<double>(invalid_runs[run++]);
      const double q = nansum(q_mid_cells.col(k)) + q_bot_ens(k) + q_top_ens(k);
      if (!std::isnan(q))
        int_ens += q * n / (n + 1.0);
    }
  } else {
    for (Index k = 0; k < m; ++k)
      if (!valid.ensembles(k)) {
        int_ens += nansum(q_mid_cells.col(k));
        if (!std::isnan(q_top_ens(k)))
          int_ens += q_top_ens(k);
        if (!std::isnan(q_bot_ens(k)))
          int_ens += q_bot_ens(k);
      }
  }
  return {int_cells, int_ens};
}

// ---------------------------------------------------------------------------------------------
// Edges

namespace {

const EdgeData& edge_of(std::string_view edge_loc, const TransectData& t) {
  return same_edge(edge_loc, "left") ? t.edges.left : t.edges.right;
}

// The course made good over the whole transect (east, north; NaN without a boat reference).
std::pair<double, double> course_made_good(const TransectData& t) {
  const BoatData* b = t.boat_vel.selected_data();
  if (b == nullptr)
    return {kNaN, kNaN};
  const auto& idx = t.in_transect_idx;
  const ArrayXd dur = elements(t.date_time.ens_duration_sec, idx);
  return {nansum(elements(b->u_processed_mps, idx) * dur),
          nansum(elements(b->v_processed_mps, idx) * dur)};
}

// Sign of the cross product of the water's direction and the course made good over the whole
// transect, referred to the start bank.
double edge_sign(double water_x, double water_y, const TransectData& t) {
  const auto [track_x, track_y] = course_made_good(t);
  const double cross = water_x * track_y - water_y * track_x;
  const double sign = std::isnan(cross) ? kNaN : (cross > 0.0 ? 1.0 : (cross < 0.0 ? -1.0 : 0.0));
  return sign * start_edge_sign(t.start_edge);
}

// The processed water velocities of the valid cells of the given ensembles.
std::pair<ArrayXXd, ArrayXXd> valid_water(const std::vector<Index>& idx, const TransectData& t) {
  const WaterData& w = t.w_vel;
  ArrayXXd u = columns(w.u_processed_mps, idx);
  ArrayXXd v = columns(w.v_processed_mps, idx);
  if (!w.valid_data.empty() && w.valid_data.rows() == w.u_processed_mps.rows() &&
      w.valid_data.cols() == w.u_processed_mps.cols()) {
    const auto valid = w.valid_data(water_row::kAll);
    for (std::size_t k = 0; k < idx.size(); ++k) {
      const auto col = static_cast<Index>(k);
      if (idx[k] < 0 || idx[k] >= valid.cols())
        continue;
      u.col(col) = valid.col(idx[k]).select(u.col(col), kNaN);
      v.col(col) = valid.col(idx[k]).select(v.col(col), kNaN);
    }
  } else {
    u.setConstant(kNaN);
    v.setConstant(kNaN);
  }
  return {u, v};
}

}  // namespace

ArrayXb QComp::valid_edge_ens(const TransectData& transect) {
  const DepthData* d = transect.depths.selected_data();
  if (d == nullptr)
    return ArrayXb();
  const auto& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  ArrayXb valid = ArrayXb::Constant(m, false);
  const BoatData* boat = transect.boat_vel.selected_data();
  const WaterData& w = transect.w_vel;
  for (Index k = 0; k < m; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    bool nav = false;
    if (boat != nullptr && i < boat->u_processed_mps.size()) {
      nav = boat->interpolate == "TRDI"
                ? (i < boat->valid_data.cols() && boat->valid_data(boat_row::kAll, i))
                : !std::isnan(boat->u_processed_mps(i));
    }
    const bool water = !w.valid_data.empty() && i < w.valid_data.cols() &&
                       w.valid_data(water_row::kAll).col(i).any();
    const bool depth = i < d->depth_processed_m.size() && !std::isnan(d->depth_processed_m(i));
    valid(k) = nav && water && depth;
  }
  return valid;
}

std::vector<Index> QComp::edge_ensembles(std::string_view edge_loc, const TransectData& transect) {
  const EdgeData& edge = edge_of(edge_loc, transect);
  const Index wanted = std::max(0, edge.number_ensembles.value_or(0));
  const bool start = same_edge(edge_loc, transect.start_edge);
  std::vector<Index> out;
  if (transect.adcp.manufacturer == "TRDI") {
    const ArrayXb valid = valid_edge_ens(transect);
    const auto& idx = transect.in_transect_idx;
    const Index n = std::min<Index>(wanted, static_cast<Index>(idx.size()));
    if (n == 0 || valid.size() != static_cast<Index>(idx.size()))
      return out;
    if (start) {
      for (Index k = 0; k < valid.size() && static_cast<Index>(out.size()) < n; ++k)
        if (valid(k))
          out.push_back(idx[static_cast<std::size_t>(k)]);
    } else {
      for (Index k = valid.size() - 1; k >= 0 && static_cast<Index>(out.size()) < n; --k)
        if (valid(k))
          out.push_back(idx[static_cast<std::size_t>(k)]);
      std::reverse(out.begin(), out.end());
    }
    return out;
  }
  const DepthData* d = transect.depths.selected_data();
  const Index total = d != nullptr ? d->depth_processed_m.size() : 0;
  const Index n = std::min(wanted, total);
  for (Index k = 0; k < n; ++k)
    out.push_back(start ? k : total - n + k);
  return out;
}

std::pair<double, double> QComp::edge_velocity_trdi(const std::vector<Index>& edge_idx,
                                                    const TransectData& transect) {
  const auto [u, v] = valid_water(edge_idx, transect);
  const double mean_u = nanmean(nanmean_cols(u));
  const double mean_v = nanmean(nanmean_cols(v));
  const double magnitude = std::hypot(mean_u, mean_v);
  return {magnitude, edge_sign(mean_u / magnitude, mean_v / magnitude, transect)};
}

std::pair<double, double> QComp::edge_velocity_profile(const std::vector<Index>& edge_idx,
                                                       const TransectData& transect) {
  const auto [u, v] = valid_water(edge_idx, transect);
  const DepthData* d = transect.depths.selected_data();
  const DepthData* bt = transect.depths.bt_depths ? &*transect.depths.bt_depths : nullptr;
  if (d == nullptr || bt == nullptr)
    return {kNaN, kNaN};
  const ArrayXXd size = columns(bt->depth_cell_size_m, edge_idx);
  const ArrayXXd cell_depth = columns(bt->depth_cell_depth_m, edge_idx);
  const ArrayXd depth = elements(d->depth_processed_m, edge_idx);
  constexpr double b = 1.0 / 6.0;
  const auto m = static_cast<Index>(edge_idx.size());
  ArrayXd vx = nans(m), vy = nans(m);
  for (Index k = 0; k < m; ++k) {
    if (size.rows() != u.rows())
      break;
    // The direction of the ensemble's depth-weighted mean velocity, and its profile along it.
    const ArrayXd s = u.col(k).isNaN().select(kNaN, size.col(k));
    const double dx = nansum(u.col(k) * s) / nansum(s);
    const double dy = nansum(v.col(k) * s) / nansum(s);
    const double norm = std::hypot(dx, dy);
    if (!(norm > 0.0))
      continue;
    const ArrayXXd along = ((u.col(k) * dx + v.col(k) * dy) / norm).matrix();
    const ArrayXXd z = along.isNaN().select(kNaN, (depth(k) - cell_depth.col(k)).matrix());
    const ArrayXd coef = power_coefficient(b, along, size.col(k).matrix(), z);
    const double mean_speed = coef(0) * std::pow(depth(k), b) / (b + 1.0);
    vx(k) = mean_speed * dx / norm;
    vy(k) = mean_speed * dy / norm;
  }
  const double mx = nanmean(vx), my = nanmean(vy);
  const double magnitude = std::hypot(mx, my);
  return {magnitude, edge_sign(mx / magnitude, my / magnitude, transect)};
}

std::pair<double, double> QComp::edge_velocity_sontek(const std::vector<Index>& edge_idx,
                                                      const TransectData& transect,
                                                      std::optional<std::string> top_method,
                                                      std::optional<std::string> bot_method,
                                                      std::optional<double> exponent) {
  const ExtrapData& extrap = transect.extrap;
  const std::string top_m = top_method ? *top_method : extrap.top_method;
  const std::string bot_m = bot_method ? *bot_method : extrap.bot_method;
  const double b = exponent ? *exponent : extrap.exponent.value_or(kNaN);
  const double sign = -start_edge_sign(transect.start_edge);

  const auto [u, v] = valid_water(edge_idx, transect);
  if (u.size() == 0 || u.isNaN().all())
    return {0.0, 1.0};
  const DepthData* bt = transect.depths.bt_depths ? &*transect.depths.bt_depths : nullptr;
  const DepthData* d = transect.depths.selected_data();
  const Index first = edge_idx.front();
  if (bt == nullptr || d == nullptr || first < 0 || first >= bt->depth_cell_depth_m.cols() ||
      bt->depth_cell_depth_m.rows() != u.rows() || bt->depth_cell_size_m.rows() != u.rows() ||
      bt->depth_beams_m.cols() != bt->depth_cell_depth_m.cols() ||
      d->depth_processed_m.size() != bt->depth_cell_depth_m.cols())
    return {kNaN, sign};

  // The ensembles whose cells lie as the first one's, and their mean profile.
  const Index c = u.rows();
  const double size0 = bt->depth_cell_size_m(0, first);
  const double depth0 = bt->depth_cell_depth_m(0, first);
  ArrayXd sum_u = ArrayXd::Zero(c), sum_v = ArrayXd::Zero(c), count = ArrayXd::Zero(c);
  double shallowest = kNaN, depth_sum = 0.0, depth_count = 0.0;
  for (std::size_t k = 0; k < edge_idx.size(); ++k) {
    const Index i = edge_idx[k];
    if (i < 0 || i >= bt->depth_cell_depth_m.cols() || bt->depth_cell_size_m(0, i) != size0 ||
        bt->depth_cell_depth_m(0, i) != depth0)
      continue;
    const auto col = static_cast<Index>(k);
    for (Index r = 0; r < c; ++r)
      if (!std::isnan(u(r, col)) && !std::isnan(v(r, col))) {
        sum_u(r) += u(r, col);
        sum_v(r) += v(r, col);
        count(r) += 1.0;
      }
    const double beam_min = nanmin(bt->depth_beams_m.col(i));
    if (!std::isnan(beam_min) && !(beam_min >= shallowest))
      shallowest = beam_min;
    if (!std::isnan(d->depth_processed_m(i))) {
      depth_sum += d->depth_processed_m(i);
      depth_count += 1.0;
    }
  }
  const double depth = depth_count > 0.0 ? depth_sum / depth_count : kNaN;

  // The side-lobe cutoff of the shallowest beam under those ensembles.
  const WaterData& w = transect.w_vel;
  const double draft = bt->draft_use_m;
  const double lag = w.sl_lag_effect_m.size() == 0 ? 0.0
                     : w.sl_lag_effect_m.size() == 1
                         ? w.sl_lag_effect_m(0)
                         : (first < w.sl_lag_effect_m.size() ? w.sl_lag_effect_m(first) : kNaN);
  const double percent = std::isnan(w.sl_cutoff_percent) ? 0.0 : w.sl_cutoff_percent;
  const double cutoff = (shallowest - draft) * (1.0 - percent / 100.0) - lag + draft;
  const ArrayXd cell_depth = bt->depth_cell_depth_m.col(first);
  const ArrayXd cell_size = bt->depth_cell_size_m.col(first);
  ArrayXXd mean_u = nans(c, 1), mean_v = nans(c, 1);
  Index kept = 0, last = -1;
  for (Index r = 0; r < c; ++r)
    if (count(r) > 0.0 && cell_depth(r) < cutoff) {
      mean_u(r, 0) = sum_u(r) / count(r);
      mean_v(r, 0) = sum_v(r) / count(r);
      last = r;
      ++kept;
    }
  // A cutoff given as a number of cells drops that many more of the deepest cells.
  if (w.sl_cutoff_type == "Number" && w.sl_cutoff_number > 0.0)
    for (Index r = last, dropped = 0; r >= 0 && static_cast<double>(dropped) < w.sl_cutoff_number;
         --r)
      if (!std::isnan(mean_u(r, 0))) {
        mean_u(r, 0) = mean_v(r, 0) = kNaN;
        ++dropped;
        --kept;
      }
  if (kept == 0 || !(depth > 0.0))
    return {kNaN, sign};

  // Top, measured and bottom parts of each component at weight 1: their sum over the depth is
  // the depth-averaged velocity.
  const ArrayXXd size_m = mean_u.isNaN().select(kNaN, cell_size);
  const ArrayXXd depth_m = mean_u.isNaN().select(kNaN, cell_depth);
  const ArrayXXd z = depth - depth_m;
  const ArrayXd depth_ens = ArrayXd::Constant(1, depth);
  const ArrayXd one = ArrayXd::Ones(1);
  const TopVariables tv = top_of(mean_u, depth_m, size_m);
  const BotVariables bv = bottom_of(mean_u, depth_m, size_m, depth_ens);
  const auto averaged = [&](const ArrayXXd& component) {
    const double top = discharge_top(top_m, b, tv.idx_top, tv.idx_top_3, tv.top_rng, component,
                                     size_m, depth_m, depth_ens, one, z)(0);
    const double bottom = discharge_bot(bot_m, b, bv.idx_bot, bv.bot_rng, component, size_m,
                                        depth_m, depth_ens, one, bottom_z(z))(0);
    return (top + nansum(component * size_m) + bottom) / depth;
  };
  const double ux = averaged(mean_u), uy = averaged(mean_v);

  // Normal to the course made good over the whole transect.
  const auto [track_x, track_y] = course_made_good(transect);
  const double norm = std::hypot(track_x, track_y);
  return {(uy * track_x - ux * track_y) / norm, sign};
}

std::pair<double, double> QComp::edge_velocity(const std::vector<Index>& edge_idx,
                                               const TransectData& transect,
                                               std::optional<std::string> top_method,
                                               std::optional<std::string> bot_method,
                                               std::optional<double> exponent) {
  if (edge_idx.empty())
    return {1.0, 0.0};
  const std::string& method = transect.edges.vel_method;
  if (method == "MeasMag") {
    const auto [magnitude, sign] = edge_velocity_trdi(edge_idx, transect);
    return {sign, magnitude};
  }
  if (method == "VectorProf") {
    const auto [magnitude, sign] = edge_velocity_sontek(edge_idx, transect, std::move(top_method),
                                                        std::move(bot_method), exponent);
    return {sign, magnitude};
  }
  if (method == "Profile") {
    const auto [magnitude, sign] = edge_velocity_profile(edge_idx, transect);
    return {sign, magnitude};
  }
  return {1.0, 0.0};
}

double QComp::edge_coef(std::string_view edge_loc, const TransectData& transect) {
  const EdgeData& edge = edge_of(edge_loc, transect);
  if (edge.type == "Triangular")
    return 0.3535;
  if (edge.type == "Rectangular") {
    if (transect.edges.rec_edge_method == "Fixed")
      return 0.91;
    const DepthData* d = transect.depths.selected_data();
    const double depth =
        d != nullptr ? nanmean(elements(d->depth_processed_m, edge_ensembles(edge_loc, transect)))
                     : kNaN;
    const double length = edge.distance_m.value_or(kNaN);
    const double e = std::exp(-4.0 * length / depth);
    return (1.0 - 0.0875 * (depth / length) * (1.0 - e)) / (1.0 - 0.35 * e);
  }
  if (edge.type == "Custom")
    return edge.cust_coef.value_or(kNaN);
  return kNaN;
}

std::pair<double, std::vector<Index>> QComp::discharge_edge(std::string_view edge_loc,
                                                            const TransectData& transect,
                                                            std::optional<std::string> top_method,
                                                            std::optional<std::string> bot_method,
                                                            std::optional<double> exponent) {
  std::vector<Index> idx = edge_ensembles(edge_loc, transect);
  const DepthData* d = transect.depths.selected_data();
  const double depth = d != nullptr ? nanmean(elements(d->depth_processed_m, idx)) : kNaN;
  const auto [sign, magnitude] =
      edge_velocity(idx, transect, std::move(top_method), std::move(bot_method), exponent);
  const double coef = edge_coef(edge_loc, transect);
  const double distance = edge_of(edge_loc, transect).distance_m.value_or(kNaN);
  double q = coef * depth * magnitude * distance * sign;
  if (std::isnan(q))
    q = 0.0;
  return {q, std::move(idx)};
}

// ---------------------------------------------------------------------------------------------
// The whole transect

namespace {

bool same_number(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// What a transect's discharge shares whatever the extrapolation: the in-transect profiles of the
// cross product and their time weights, the middle layer, the topmost and bottom-most valid
// cells and, when some ensembles lack cells, the track. The top and bottom discharges of each
// method and exponent asked for are computed once and kept.
class MeasuredPart {
 public:
  explicit MeasuredPart(const TransectData& t) : MeasuredPart(t, QComp::cross_product(t)) {}
  MeasuredPart(const MeasuredPart&) = delete;
  MeasuredPart& operator=(const MeasuredPart&) = delete;

  const TransectData& transect;
  ArrayXd delta_t;
  Profiles p;
  ArrayXXd middle_cells;
  ArrayXd middle_ens;

  const ArrayXd& top(const std::string& method, double b) {
    // Only the power law depends on the exponent.
    const double key = method == "Power" ? b : 0.0;
    for (const Kept& k : tops_)
      if (k.method == method && same_number(k.b, key))
        return k.q;
    const ArrayXd* coef = method == "Power" ? &power_coef(Cells::kAll, b) : nullptr;
    tops_.push_back({method, key,
                     QComp::discharge_top(method, b, tv_.idx_top, tv_.idx_top_3, tv_.top_rng, p.x,
                                          p.size, p.cell_depth, p.depth, delta_t, p.z, coef)});
    return tops_.back().q;
  }

  const ArrayXd& bottom(const std::string& method, double b) {
    for (const Kept& k : bottoms_)
      if (k.method == method && same_number(k.b, b))
        return k.q;
    const ArrayXd* coef = method == "Power"     ? &power_coef(Cells::kAboveBed, b)
                          : method == "No Slip" ? &power_coef(Cells::kNoSlip, b)
                                                : nullptr;
    bottoms_.push_back({method, b,
                        QComp::discharge_bot(method, b, bv_.idx_bot, bv_.bot_rng, p.x, p.size,
                                             p.cell_depth, p.depth, delta_t, z_bot_, coef)});
    return bottoms_.back().q;
  }

  const AlongTrack& along() {
    if (!along_)
      along_ = along_track(transect);
    return *along_;
  }

 private:
  MeasuredPart(const TransectData& t, const ArrayXXd& xprod)
      : transect(t), delta_t(QComp::ensemble_delta_t(t, xprod)), p(xprod, t) {
    const Index m = p.x.cols();
    middle_cells = delta_t.size() == m ? ArrayXXd((p.x * p.size).rowwise() * delta_t.transpose())
                                       : nans(p.x.rows(), m);
    middle_ens = nansum_cols(middle_cells);
    tv_ = top_of(p.x, p.cell_depth, p.size);
    bv_ = bottom_of(p.x, p.cell_depth, p.size, p.depth);
    z_bot_ = bottom_z(p.z);
  }

  // The cells a power law is fitted to: all valid ones (the top), those whose centre lies above
  // the bed (the power-law bottom) or those of the no-slip bottom.
  enum class Cells { kAll, kAboveBed, kNoSlip };

  // The power law's coefficient of each ensemble, fitted to those cells. Cells reaching below
  // the bed have no real integral for a fractional exponent, so the top and the power-law bottom
  // share their fit; with a whole exponent the top keeps those cells and the bottom does not.
  const ArrayXd& power_coef(Cells cells, double b) {
    const bool whole = whole_power(b);
    if (cells == Cells::kAboveBed && !whole)
      cells = Cells::kAll;
    for (const Coef& c : coefs_)
      if (c.cells == cells && same_number(c.b, b))
        return c.coef;
    const PowerRuns* runs = nullptr;
    for (const Runs& r : runs_)
      if (r.cells == cells && r.whole == whole)
        runs = &r.runs;
    if (runs == nullptr) {
      PowerRuns fitted;
      if (cells == Cells::kNoSlip) {
        const ArrayXXb used = no_slip_cells(p.x, p.cell_depth, p.depth, bv_.idx_bot);
        fitted = power_runs(whole, p.x, p.size, z_bot_, &used);
      } else {
        fitted = power_runs(whole, p.x, p.size, cells == Cells::kAll ? p.z : z_bot_);
      }
      runs_.push_back({cells, whole, std::move(fitted)});
      runs = &runs_.back().runs;
    }
    coefs_.push_back({cells, b, runs->coefficient(b)});
    return coefs_.back().coef;
  }

  struct Kept {
    std::string method;
    double b;
    ArrayXd q;
  };
  struct Runs {
    Cells cells;
    bool whole;
    PowerRuns runs;
  };
  struct Coef {
    Cells cells;
    double b;
    ArrayXd coef;
  };
  QComp::TopVariables tv_;
  QComp::BotVariables bv_;
  ArrayXXd z_bot_;
  // Deques keep the references handed out valid while more are computed.
  std::deque<Kept> tops_, bottoms_;
  std::deque<Runs> runs_;
  std::deque<Coef> coefs_;
  std::optional<AlongTrack> along_;
};

struct EdgeDischarges {
  double right = kNaN, left = kNaN;
  std::vector<Index> right_idx, left_idx;
};

// The right edge first, then the left; an edge given by the user is its discharge. The
// extrapolation arguments reach only the "VectorProf" edge velocity.
EdgeDischarges edge_discharges(const TransectData& t, const std::optional<std::string>& top_method,
                               const std::optional<std::string>& bot_method,
                               std::optional<double> exponent) {
  EdgeDischarges e;
  const auto edge = [&](std::string_view loc, const EdgeData& data, double& q,
                        std::vector<Index>& idx) {
    if (data.type == "User Q") {
      q = data.user_discharge_cms.value_or(kNaN);
      idx.clear();
      return;
    }
    std::tie(q, idx) = QComp::discharge_edge(loc, t, top_method, bot_method, exponent);
  };
  edge("right", t.edges.right, e.right, e.right_idx);
  edge("left", t.edges.left, e.left, e.left_idx);
  return e;
}

}  // namespace

void QComp::populate_data(const TransectData& transect, std::optional<std::string> top_method,
                          std::optional<std::string> bot_method, std::optional<double> exponent) {
  populate_data(transect, nullptr, std::move(top_method), std::move(bot_method), exponent);
}

void QComp::populate_data(const TransectData& transect, const std::vector<MovingBedTests>* mb_tests,
                          std::optional<std::string> top_method,
                          std::optional<std::string> bot_method, std::optional<double> exponent) {
  const ExtrapData& extrap = transect.extrap;
  const std::string top_m = top_method ? *top_method : extrap.top_method;
  // An override without an exponent keeps the transect's exponent.
  const double own_exp = extrap.exponent.value_or(kNaN);
  const double top_exp = top_method ? exponent.value_or(own_exp) : own_exp;
  const std::string bot_m = bot_method ? *bot_method : extrap.bot_method;
  const double bot_exp = bot_method ? exponent.value_or(own_exp) : own_exp;

  MeasuredPart measured(transect);
  top_ens = measured.top(top_m, top_exp);
  bottom_ens = measured.bottom(bot_m, bot_exp);
  middle_cells = std::move(measured.middle_cells);
  middle_ens = std::move(measured.middle_ens);
  middle = nansum(middle_ens);
  interpolate_no_cells(transect);
  top = nansum(top_ens);
  bottom = nansum(bottom_ens);
  std::tie(int_cells, int_ens) =
      discharge_interpolated(top_ens, middle_cells, bottom_ens, transect);

  EdgeDischarges edges = edge_discharges(transect, top_method, bot_method, exponent);
  right = edges.right;
  right_idx = std::move(edges.right_idx);
  left = edges.left;
  left_idx = std::move(edges.left_idx);

  // Without the measurement's tests the factor set on this object stands.
  if (mb_tests != nullptr)
    correction_factor =
        moving_bed_correction(transect, *mb_tests, top, middle, bottom, measured.delta_t);

  total_uncorrected = left + right + middle + bottom + top;
  if (!correction_factor || *correction_factor == 1.0)
    total = total_uncorrected;
  else
    total = left + right + (middle + bottom + top) * *correction_factor;
}

std::vector<double> QComp::extrapolated_totals(const TransectData& transect,
                                               const std::vector<Extrapolation>& extrapolations) {
  MeasuredPart measured(transect);
  const Index m = static_cast<Index>(transect.in_transect_idx.size());
  // Only the "VectorProf" edge velocity extrapolates; the other edges are the same for all.
  const bool edges_extrapolate = transect.edges.vel_method == "VectorProf";
  std::optional<EdgeDischarges> common_edges;
  if (!edges_extrapolate)
    common_edges = edge_discharges(transect, std::nullopt, std::nullopt, std::nullopt);
  std::vector<double> totals;
  totals.reserve(extrapolations.size());
  for (const Extrapolation& e : extrapolations) {
    const ArrayXd& top_ens = measured.top(e.top_method, e.exponent);
    const ArrayXd& bottom_ens = measured.bottom(e.bot_method, e.exponent);
    double middle = nansum(measured.middle_ens);
    if (top_ens.size() == m && bottom_ens.size() == m && measured.middle_ens.size() == m) {
      const ArrayXd q = top_ens + measured.middle_ens + bottom_ens;
      if (has_ensembles_without_cells(q)) {
        ArrayXd middle_ens = measured.middle_ens;
        fill_ensembles_without_cells(q, measured.along(), middle_ens);
        middle = nansum(middle_ens);
      }
    }
    const double top = nansum(top_ens);
    const double bottom = nansum(bottom_ens);
    const EdgeDischarges edges =
        edges_extrapolate ? edge_discharges(transect, e.top_method, e.bot_method, e.exponent)
                          : *common_edges;
    totals.push_back(edges.left + edges.right + middle + bottom + top);
  }
  return totals;
}

}  // namespace dulo
