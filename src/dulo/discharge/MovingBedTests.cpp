#include "dulo/discharge/MovingBedTests.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include <cmath>

namespace dulo {

// ---------------------------------------------------------------------------------------------
// Near-bed velocity

std::pair<double, double> MovingBedTests::near_bed_ensemble(const double* u, const double* v,
                                                            const double* bin_depth,
                                                            const bool* above, Index cells,
                                                            double depth) {
  // The two deepest cells with a velocity (one if only one).
  Index found[2] = {-1, -1};
  int n = 0;
  for (Index r = cells - 1; r >= 0 && n < 2; --r)
    if ((above == nullptr || above[r]) && !std::isnan(u[r]))
      found[n++] = r;
  if (n == 0)
    return {kNaN, kNaN};
  double u_mean = 0.0, v_mean = 0.0, d_mean = 0.0;
  for (int k = 0; k < n; ++k) {
    u_mean += u[found[k]];
    v_mean += v[found[k]];
    d_mean += bin_depth[found[k]];
  }
  u_mean /= n;
  v_mean /= n;
  d_mean /= n;
  // Their mean centre's height above the bed, and the 1/6 power law carried to 10 % of the
  // depth above the bed.
  const double z = depth - d_mean;
  const double scale = std::pow(0.1 * depth, 1.0 / 6.0) / std::pow(z, 1.0 / 6.0);
  return {u_mean * scale, v_mean * scale};
}

MovingBedTests::NearBed MovingBedTests::near_bed_velocity(const ArrayXXd& u, const ArrayXXd& v,
                                                          const ArrayXd& depth,
                                                          const ArrayXXd& bin_depth) {
  const Index n = u.cols();
  const Index c = u.rows();
  NearBed out{nans(n), nans(n), nans(n), nans(n)};
  const bool shaped = v.rows() == c && v.cols() == n && bin_depth.rows() == c &&
                      bin_depth.cols() == n && depth.size() == n;
  if (!shaped)
    return out;
  for (Index i = 0; i < n; ++i) {
    const auto [nu, nv] = near_bed_ensemble(u.data() + i * c, v.data() + i * c,
                                            bin_depth.data() + i * c, nullptr, c, depth(i));
    const double speed = std::sqrt(nu * nu + nv * nv);
    out.u(i) = nu;
    out.v(i) = nv;
    out.unit_u(i) = nu / speed;
    out.unit_v(i) = nv / speed;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Selection of the tests that decide the moving-bed condition and correct the discharge

void MovingBedTests::auto_use_2_correct(std::vector<MovingBedTests>& tests,
                                        std::optional<std::string> boat_ref) {
  if (tests.empty())
    return;
  std::vector<MovingBedTests*> loops, fast_loops, stationary;
  for (MovingBedTests& t : tests) {
    t.use_2_correct = false;
    t.selected = false;
    if (!t.user_valid || t.test_quality == "Errors")
      continue;
    if (t.type == "Loop") {
      loops.push_back(&t);
      if (t.flow_spd_mps > 0.25)
        fast_loops.push_back(&t);
    } else if (t.type == "Stationary") {
      stationary.push_back(&t);
    }
  }
  // A loop needs enough flow to be trusted; the last valid one decides. Otherwise the stationary
  // tests decide together, and a slow loop only when there is nothing else.
  const auto use_loop = [](MovingBedTests* t) {
    t->selected = true;
    t->use_2_correct = t->moving_bed == "Yes";
  };
  if (!fast_loops.empty()) {
    use_loop(fast_loops.back());
  } else if (!stationary.empty()) {
    bool moving = false;
    for (MovingBedTests* t : stationary) {
      t->selected = true;
      moving = moving || t->moving_bed == "Yes";
    }
    if (moving)
      for (MovingBedTests* t : stationary)
        t->use_2_correct = true;
  } else if (!loops.empty()) {
    use_loop(loops.back());
  }
  // Only bottom track is biased by the bed: with a GPS reference nothing is corrected.
  if (boat_ref.value_or("BT") != "BT")
    for (MovingBedTests& t : tests)
      t.use_2_correct = false;
}

}  // namespace dulo
