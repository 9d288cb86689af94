// Moving-bed correction of a transect's discharge. Where the bed moves, bottom track is biased
// upstream by the bed's velocity, and so are the water velocities referred to it. The correction
// adds an estimate of the bed's velocity back to the water and the bottom-track velocity of
// every ensemble and takes the ratio of the discharge so recomputed to the uncorrected one. The
// bed's velocity of each ensemble points along that ensemble's near-bed flow; its size comes from
// a loop test, scaled by the ensemble's near-bed speed, or from a regression over the stationary
// tests of the measurement.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/StartEdge.h"
#include "dulo/transect/TransectData.h"

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

namespace dulo {

namespace {

// The inputs of the correction as they stand in the transect (no copies): processed water and
// bottom-track velocities, side-lobe flags and the selected depth source's geometry, all
// checked for shape once.
struct Inputs {
  const ArrayXXd* u = nullptr;
  const ArrayXXd* v = nullptr;
  const ArrayXXb* above = nullptr;
  const ArrayXd* bt_u = nullptr;
  const ArrayXd* bt_v = nullptr;
  const ArrayXXd* cell_depth = nullptr;
  const ArrayXXd* cell_size = nullptr;
  const ArrayXd* depth = nullptr;
  Index cells = 0;
  bool ok = false;

  explicit Inputs(const TransectData& t) {
    const WaterData& w = t.w_vel;
    const BoatData* bt = t.boat_vel.get("bt_vel");
    const DepthData* d = t.depths.selected_data();
    cells = w.u_processed_mps.rows();
    const Index n = w.u_processed_mps.cols();
    const auto fits = [&](const auto& a) { return a.rows() == cells && a.cols() == n; };
    if (bt == nullptr || d == nullptr || !fits(w.v_processed_mps) || !fits(w.cells_above_sl) ||
        bt->u_processed_mps.size() != n || bt->v_processed_mps.size() != n ||
        !fits(d->depth_cell_depth_m) || !fits(d->depth_cell_size_m) ||
        d->depth_processed_m.size() != n)
      return;
    for (Index i : t.in_transect_idx)
      if (i < 0 || i >= n)
        return;
    u = &w.u_processed_mps;
    v = &w.v_processed_mps;
    above = &w.cells_above_sl;
    bt_u = &bt->u_processed_mps;
    bt_v = &bt->v_processed_mps;
    cell_depth = &d->depth_cell_depth_m;
    cell_size = &d->depth_cell_size_m;
    depth = &d->depth_processed_m;
    ok = true;
  }
};

// Near-bed velocity of every in-transect ensemble from the water above the side-lobe cutoff.
void near_bed(const TransectData& t, const Inputs& in, ArrayXd& nb_u, ArrayXd& nb_v) {
  const auto m = static_cast<Index>(t.in_transect_idx.size());
  nb_u.resize(m);
  nb_v.resize(m);
  const Index c = in.cells;
  for (Index k = 0; k < m; ++k) {
    const Index i = t.in_transect_idx[static_cast<std::size_t>(k)];
    std::tie(nb_u(k), nb_v(k)) = MovingBedTests::near_bed_ensemble(
        in.u->data() + i * c, in.v->data() + i * c, in.cell_depth->data() + i * c,
        in.above->data() + i * c, c, (*in.depth)(i));
  }
}

// Q1 / Q0: the middle, top and bottom discharge with the bed's velocity (mb_u, mb_v per
// in-transect ensemble) added to the water and the bottom-track velocity, over the uncorrected
// total. The adjusted cross product is formed ensemble by ensemble straight from the velocities.
std::optional<double> factor_of(double q0, const TransectData& t, const Inputs& in,
                                const ArrayXd& mb_u, const ArrayXd& mb_v, const ArrayXd& delta_t) {
  const auto& idx = t.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  if (delta_t.size() != m)
    return std::nullopt;
  const double sign = start_edge_sign(t.start_edge);
  const Index c = in.cells;
  ArrayXXd x(c, m), size(c, m), cell_depth(c, m), z(c, m);
  ArrayXd depth(m);
  double middle = 0.0;
  for (Index k = 0; k < m; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    const double bx = (*in.bt_u)(i) + mb_u(k);
    const double by = (*in.bt_v)(i) + mb_v(k);
    depth(k) = (*in.depth)(i);
    for (Index r = 0; r < c; ++r) {
      const double xp =
          (*in.above)(r, i)
              ? sign * (((*in.u)(r, i) + mb_u(k)) * by - ((*in.v)(r, i) + mb_v(k)) * bx)
              : kNaN;
      x(r, k) = xp;
      if (std::isnan(xp)) {
        size(r, k) = cell_depth(r, k) = z(r, k) = kNaN;
        continue;
      }
      size(r, k) = (*in.cell_size)(r, i);
      cell_depth(r, k) = (*in.cell_depth)(r, i);
      z(r, k) = depth(k) - cell_depth(r, k);
      const double q = xp * size(r, k) * delta_t(k);
      if (!std::isnan(q))
        middle += q;
    }
  }

  // The topmost three and the bottom-most valid cell of each ensemble and the ranges beyond.
  QComp::TopVariables tv{ArrayXi::Zero(m), Eigen::ArrayXXi::Constant(3, m, -1), ArrayXd::Zero(m)};
  QComp::BotVariables bv{ArrayXi::Constant(m, -1), ArrayXd::Zero(m)};
  for (Index k = 0; k < m; ++k) {
    int found = 0;
    int first3[3] = {-1, -1, -1};
    for (Index r = 0; r < c && found < 3; ++r) {
      if (std::isnan(x(r, k)))
        continue;
      if (found == 0) {
        tv.idx_top(k) = static_cast<int>(r);
        tv.top_rng(k) = cell_depth(r, k) - 0.5 * size(r, k);
      }
      first3[found++] = static_cast<int>(r);
    }
    if (found == 3)
      tv.idx_top_3.col(k) << first3[0], first3[1], first3[2];
    for (Index r = c - 1; r >= 0; --r)
      if (!std::isnan(x(r, k))) {
        bv.idx_bot(k) = static_cast<int>(r);
        bv.bot_rng(k) = depth(k) - cell_depth(r, k) - 0.5 * size(r, k);
        break;
      }
  }

  const ExtrapData& e = t.extrap;
  const double b = e.exponent.value_or(kNaN);
  const double top =
      nansum(QComp::discharge_top(e.top_method, b, tv.idx_top, tv.idx_top_3, tv.top_rng, x, size,
                                  cell_depth, depth, delta_t, z));
  // Cells reaching below the bed have no height for the bottom layer.
  z = (z < 0.0).select(kNaN, z);
  const double bottom = nansum(QComp::discharge_bot(e.bot_method, b, bv.idx_bot, bv.bot_rng, x,
                                                    size, cell_depth, depth, delta_t, z));
  const double q1 = middle + top + bottom;
  const double f = q1 / q0;
  if (!std::isfinite(f))
    return std::nullopt;
  return f;
}

}  // namespace

std::array<ArrayXd, 4> QComp::near_bed_velocity(const ArrayXXd& u, const ArrayXXd& v,
                                                const ArrayXd& depth, const ArrayXXd& bin_depth) {
  MovingBedTests::NearBed nb = MovingBedTests::near_bed_velocity(u, v, depth, bin_depth);
  return {std::move(nb.u), std::move(nb.v), std::move(nb.unit_u), std::move(nb.unit_v)};
}

std::optional<double> QComp::loop_correction_factor(double top_q, double middle_q, double bottom_q,
                                                    const TransectData& trans_data,
                                                    const MovingBedTests& mb_data,
                                                    const ArrayXd& delta_t) {
  const Inputs in(trans_data);
  if (!in.ok)
    return std::nullopt;
  ArrayXd nb_u, nb_v;
  near_bed(trans_data, in, nb_u, nb_v);
  const ArrayXd nb_speed = (nb_u.square() + nb_v.square()).sqrt();
  // The mean near-bed speed is the length of the mean near-bed vector.
  const double mean_u = nanmean(nb_u), mean_v = nanmean(nb_v);
  const double mean_speed = std::sqrt(mean_u * mean_u + mean_v * mean_v);
  const double scale = mb_data.mb_spd_mps / mean_speed;
  if (!std::isfinite(scale))
    return std::nullopt;
  // Each ensemble's bed velocity: the loop's speed scaled by the ensemble's near-bed speed,
  // along its near-bed direction.
  const ArrayXd mb_speed = scale * nb_speed;
  const ArrayXd mb_u = mb_speed * (nb_u / nb_speed);
  const ArrayXd mb_v = mb_speed * (nb_v / nb_speed);
  return factor_of(top_q + middle_q + bottom_q, trans_data, in, mb_u, mb_v, delta_t);
}

std::optional<double> QComp::stationary_correction_factor(
    double top_q, double middle_q, double bottom_q, const TransectData& trans_data,
    const std::vector<MovingBedTests>& mb_data, const ArrayXd& delta_t) {
  // Slope through the origin of the bed's speed against the near-bed speed over the stationary
  // tests in use; a test without both speeds says nothing about the slope.
  bool any = false;
  double sxy = 0.0, sxx = 0.0;
  for (const MovingBedTests& test : mb_data) {
    if (test.type != "Stationary" || !test.use_2_correct)
      continue;
    any = true;
    const double nb = test.near_bed_speed_mps, mb = test.mb_spd_mps;
    if (!std::isfinite(nb) || !std::isfinite(mb))
      continue;
    sxy += nb * mb;
    sxx += nb * nb;
  }
  if (!any)
    return std::nullopt;
  const double coef = sxy / sxx;
  if (!std::isfinite(coef))
    return std::nullopt;
  const Inputs in(trans_data);
  if (!in.ok)
    return std::nullopt;
  ArrayXd nb_u, nb_v;
  near_bed(trans_data, in, nb_u, nb_v);
  return factor_of(top_q + middle_q + bottom_q, trans_data, in, coef * nb_u, coef * nb_v, delta_t);
}

std::optional<double> QComp::moving_bed_correction(const TransectData& transect,
                                                   const std::vector<MovingBedTests>& mb_tests,
                                                   double top_q, double middle_q, double bottom_q,
                                                   const ArrayXd& delta_t) {
  if (transect.boat_vel.selected != "bt_vel")
    return 1.0;
  // The last test marked for correction decides the kind of correction.
  const MovingBedTests* last = nullptr;
  for (const MovingBedTests& test : mb_tests)
    if (test.use_2_correct)
      last = &test;
  if (last == nullptr || transect.boat_vel.composite != "Off")
    return 1.0;
  if (last->type == "Stationary")
    return stationary_correction_factor(top_q, middle_q, bottom_q, transect, mb_tests, delta_t);
  // A loop correction takes its speed from the first loop marked for correction, never from a
  // stationary test marked before it.
  for (const MovingBedTests& test : mb_tests)
    if (test.use_2_correct && test.type == "Loop")
      return loop_correction_factor(top_q, middle_q, bottom_q, transect, test, delta_t);
  return 1.0;
}

}  // namespace dulo
