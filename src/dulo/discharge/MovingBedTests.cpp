#include "dulo/discharge/MovingBedTests.h"

#include "dulo/discharge/QComp.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {

constexpr double kMinMovingBedMps = 0.012;  // a loop's closure below this is no moving bed

// Values of a per-ensemble array at the given ensembles; NaN outside it.
ArrayXd at(const ArrayXd& a, const std::vector<Index>& idx) {
  ArrayXd out = nans(static_cast<Index>(idx.size()));
  for (std::size_t k = 0; k < idx.size(); ++k)
    if (idx[k] >= 0 && idx[k] < a.size())
      out(static_cast<Index>(k)) = a(idx[k]);
  return out;
}

// Columns of a cells x ensembles array at the given ensembles; NaN columns outside it, and all NaN
// (with `cells` rows) when the array has another number of rows.
ArrayXXd columns(const ArrayXXd& a, const std::vector<Index>& idx, Index cells) {
  ArrayXXd out = nans(cells, static_cast<Index>(idx.size()));
  if (a.rows() != cells)
    return out;
  for (std::size_t k = 0; k < idx.size(); ++k)
    if (idx[k] >= 0 && idx[k] < a.cols())
      out.col(static_cast<Index>(k)) = a.col(idx[k]);
  return out;
}

// Bottom-track validity (all filters passed) of the given ensembles.
ArrayXb bt_valid(const TransectData& t) {
  const auto& idx = t.in_transect_idx;
  ArrayXb out = ArrayXb::Constant(static_cast<Index>(idx.size()), false);
  const BoatData* bt = t.boat_vel.get("bt_vel");
  if (bt == nullptr || bt->valid_data.rows() <= boat_row::kAll)
    return out;
  for (std::size_t k = 0; k < idx.size(); ++k)
    if (idx[k] >= 0 && idx[k] < bt->valid_data.cols())
      out(static_cast<Index>(k)) = bt->valid_data(boat_row::kAll, idx[k]);
  return out;
}

// The east and north bottom-track components of the given ensembles.
std::pair<ArrayXd, ArrayXd> bt_components(const TransectData& t) {
  const auto& idx = t.in_transect_idx;
  const BoatData* bt = t.boat_vel.get("bt_vel");
  if (bt == nullptr)
    return {nans(static_cast<Index>(idx.size())), nans(static_cast<Index>(idx.size()))};
  return {at(bt->u_processed_mps, idx), at(bt->v_processed_mps, idx)};
}

// Cell sizes and depths of the bottom-track depths over the given ensembles.
ArrayXXd bt_cells(const TransectData& t, bool sizes, Index cells) {
  const DepthData* d = t.depths.get("bt_depths");
  if (d == nullptr)
    return nans(cells, static_cast<Index>(t.in_transect_idx.size()));
  return columns(sizes ? d->depth_cell_size_m : d->depth_cell_depth_m, t.in_transect_idx, cells);
}

double azimuth(double x, double y) {
  return rad2azdeg(std::atan2(y, x));
}

// Flow direction (azimuth) of the cells weighted by |q|, over the given ensembles (columns).
double weighted_direction(const ArrayXXd& u, const ArrayXXd& v, const ArrayXXd& q, Index first,
                          Index count) {
  const auto w = q.middleCols(first, count).abs();
  const double sw = nansum(w);
  const double mu = nansum((u.middleCols(first, count) * w).eval()) / sw;
  const double mv = nansum((v.middleCols(first, count) * w).eval()) / sw;
  return azimuth(mu, mv);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Processing of a test

void MovingBedTests::populate_data(std::string_view source, TransectData transect_in,
                                   std::string_view test_type) {
  if (test_type != "Loop" && test_type != "Stationary")
    throw std::invalid_argument("Invalid moving-bed test identifier specified.");
  transect = std::move(transect_in);
  user_valid = true;
  type = std::string(test_type);
  process(source == "TRDI");
}

void MovingBedTests::process(bool trdi) {
  // Bottom track filled linearly, in earth coordinates and referred to itself, so that the water
  // velocities are relative to the bed as the instrument saw it.
  if (transect.boat_vel.bt_vel)
    transect.boat_vel.bt_vel->apply_interpolation(transect, std::string("Linear"));
  transect.change_coord_sys("Earth");
  transect.change_nav_reference(true, "BT");
  if (type == "Loop") {
    if (trdi)
      loop_test(TransectData::adjusted_ensemble_duration(transect, "mbt"));
    else
      loop_test();
  } else {
    stationary_test();
  }
}

void MovingBedTests::loop_test(const std::optional<ArrayXd>& ens_duration) {
  transect.boat_interpolations(false, "BT", "Linear");
  transect.boat_interpolations(false, "GPS", "Linear");
  const TransectData& t = transect;
  const auto& idx = t.in_transect_idx;
  const auto n = static_cast<Index>(idx.size());
  const ArrayXb valid = bt_valid(t);
  messages.clear();
  test_quality = "Good";

  if (valid.count() < 2) {
    messages.emplace_back(
        "ERROR: Loop has no valid bottom track data. REPEAT OR USE A STATIONARY MOVING-BED "
        "TEST.");
    test_quality = "Errors";
  } else {
    // Water, time and bottom track of the loop, and the middle discharge of every cell.
    const Index cells = t.w_vel.u_processed_mps.rows();
    const ArrayXXd u = columns(t.w_vel.u_processed_mps, idx, cells);
    const ArrayXXd v = columns(t.w_vel.v_processed_mps, idx, cells);
    const ArrayXd dur =
        ens_duration ? at(*ens_duration, idx) : at(t.date_time.ens_duration_sec, idx);
    const auto [bt_u, bt_v] = bt_components(t);
    const ArrayXXd cell_size = bt_cells(t, true, cells);
    const ArrayXXd q = QComp::discharge_middle_cells(QComp::cross_product(t), t, dur);

    flow_dir = weighted_direction(u, v, q, 0, n);

    // Mean water speed, each cell weighted by the area the boat swept through it.
    const ArrayXd boat_speed = (bt_u.square() + bt_v.square()).sqrt();
    double su = 0.0, sv = 0.0, sw = 0.0;
    for (Index k = 0; k < n; ++k)
      for (Index r = 0; r < cells; ++r) {
        const double w = boat_speed(k) * cell_size(r, k) * dur(k);
        if (std::isnan(u(r, k)) || std::isnan(w))
          continue;
        su += u(r, k) * w;
        if (!std::isnan(v(r, k)))
          sv += v(r, k) * w;
        sw += w;
      }
    flow_spd_mps = std::hypot(su / sw, sv / sw);

    // The bottom-track track and its closure error.
    const ArrayXd x = nancumsum((bt_u * dur).eval());
    const ArrayXd y = nancumsum((bt_v * dur).eval());
    dist_us_m = std::hypot(x(n - 1), y(n - 1));
    mb_dir = azimuth(x(n - 1), y(n - 1));
    duration_sec = nansum(dur);
    mb_spd_mps = dist_us_m / duration_sec;
    percent_mb = mb_spd_mps / (flow_spd_mps + mb_spd_mps) * 100.0;
    const Index invalid = n - valid.count();
    percent_invalid_bt = static_cast<double>(invalid) / static_cast<double>(n) * 100.0;

    // Longest stretch of invalid bottom track, in seconds.
    double running = 0.0, longest = 0.0;
    for (Index k = 1; k < n; ++k) {
      if (valid(k))
        running = 0.0;
      else if (!std::isnan(dur(k)))
        running += dur(k);
      longest = std::max(longest, running);
    }

    // The turning point: the track point farthest from the line through the first and the
    // last point (from the first point when the loop closes on itself) ends the out half.
    const double lx = x(n - 1) - x(0), ly = y(n - 1) - y(0);
    const double len = std::hypot(lx, ly);
    Index turn = 0;
    double farthest = -1.0;
    for (Index k = 0; k < n; ++k) {
      const double px = x(k) - x(0), py = y(k) - y(0);
      const double d = len > 0.0 ? std::abs(px * ly - py * lx) / len : std::hypot(px, py);
      if (d > farthest) {
        farthest = d;
        turn = k;
      }
    }

    // Flow direction of each half and its uncertainty from the spread of the cells' directions.
    const auto half = [&](Index first, Index count, double& direction) {
      direction = weighted_direction(u, v, q, first, count);
      double swd = 0.0, sw2 = 0.0;
      Index cells_used = 0;
      for (Index k = first; k < first + count; ++k)
        for (Index r = 0; r < cells; ++r) {
          const double w = std::abs(q(r, k));
          if (std::isnan(w))
            continue;
          ++cells_used;
          double diff = azimuth(u(r, k), v(r, k)) - direction;
          if (diff > 180.0)
            diff = 360.0 - diff;
          else if (diff < -180.0)
            diff = 360.0 + diff;
          const double term = w * diff * diff;
          if (!std::isnan(term))
            swd += term;
          sw2 += w;
        }
      const double nc = static_cast<double>(cells_used);
      return 2.0 * std::sqrt(swd / ((nc - 1.0) * sw2 / nc)) / std::sqrt(nc);
    };
    double dir_out = kNaN, dir_back = kNaN;
    const double unc_out = half(0, turn + 1, dir_out);
    const double unc_back = half(turn + 1, n - turn - 1, dir_back);
    double diff = std::abs(dir_out - dir_back);
    if (diff > 180.0)
      diff -= 360.0;
    compass_diff_deg = diff;
    const double uncertainty = unc_out + unc_back;

    // The error a compass difference of this size would make over the loop's width.
    const double width = std::hypot(x(turn) - x(n - 1) / 2.0, y(turn) - y(n - 1) / 2.0);
    const double compass_error =
        2.0 * width * sind(diff / 2.0) * 100.0 / (duration_sec * flow_spd_mps);

    if (flow_spd_mps < 0.25) {
      messages.emplace_back(
          "WARNING: The water velocity is less than recommended minimum for this test and could "
          "cause the loop method to be inaccurate. CONSIDER USING A STATIONARY TEST TO CHECK "
          "MOVING-BED CONDITIONS");
      test_quality = "Warnings";
    }
    if (percent_invalid_bt > 20.0) {
      messages.emplace_back(
          "ERROR: Percent invalid bottom track exceeds 20 percent. THE LOOP IS NOT ACCURATE. TRY "
          "A STATIONARY MOVING-BED TEST.");
      test_quality = "Errors";
    } else if (percent_invalid_bt > 5.0) {
      messages.emplace_back(
          "WARNING: Percent invalid bottom track exceeds 5 percent. Loop may not be accurate. "
          "PLEASE REVIEW DATA.");
      test_quality = "Warnings";
    }
    if (longest > 9.0) {
      messages.emplace_back(
          "ERROR: Bottom track is invalid for more than 9 consecutive seconds.THE LOOP IS NOT "
          "ACCURATE. TRY A STATIONARY MOVING-BED TEST.");
      test_quality = "Errors";
    }
    if (std::abs(compass_error) > 5.0 && std::abs(diff) > 3.0 && std::abs(diff) > uncertainty) {
      messages.emplace_back(
          "ERROR: Difference in flow direction between out and back sections of loop could "
          "result in a 5 percent or greater error in final discharge. REPEAT LOOP AFTER COMPASS "
          "CAL. OR USE A STATIONARY MOVING-BED TEST.");
      test_quality = "Errors";
    }

    if (test_quality != "Errors") {
      if (mb_spd_mps > kMinMovingBedMps) {
        // The closure error points upstream when it opposes the flow.
        const double between = std::abs(*flow_dir - *mb_dir);
        if (between > 135.0 && between < 225.0) {
          if (percent_mb > 1.0) {
            messages.emplace_back(
                "Loop Indicates a Moving Bed -- Use GPS as reference. If GPS is unavailable or "
                "invalid use the loop method to correct the final discharge.");
            moving_bed = "Yes";
          } else {
            messages.emplace_back(
                "Moving Bed Velocity < 1% of Mean Velocity -- No Correction Recommended");
            moving_bed = "No";
          }
        } else {
          messages.emplace_back(
              "ERROR: Loop closure error not in upstream direction. REPEAT LOOP or USE "
              "STATIONARY TEST");
          test_quality = "Errors";
          moving_bed = "Unknown";
        }
      } else if (mb_spd_mps <= kMinMovingBedMps) {
        messages.emplace_back(
            "Moving-bed velocity < Minimum moving-bed velocity criteria -- No correction "
            "recommended");
        moving_bed = "No";
      } else {
        // No closure speed (no time or no track): nothing can be said of the bed.
        moving_bed = "Unknown";
      }
      return;
    }
  }
  messages.emplace_back(
      "ERROR: Due to ERRORS noted above this loop is NOT VALID. Please consider suggestions.");
  moving_bed = "Unknown";
}

void MovingBedTests::stationary_test() {
  const TransectData& t = transect;
  const auto& idx = t.in_transect_idx;
  const auto n = static_cast<Index>(idx.size());
  const ArrayXb valid = bt_valid(t);
  const ArrayXd dur = at(t.date_time.ens_duration_sec, idx);
  messages.clear();
  test_quality = "Good";

  if (!valid.any()) {
    messages.emplace_back("ERROR - Stationary moving-bed test has no valid bottom track data.");
    test_quality = "Errors";
    moving_bed = "Unknown";
    duration_sec = nansum(dur);
    percent_invalid_bt = 100.0;
    return;
  }

  // Water and bottom track of the ensembles with valid bottom track.
  const Index cells = t.w_vel.u_processed_mps.rows();
  ArrayXXd u = columns(t.w_vel.u_processed_mps, idx, cells);
  ArrayXXd v = columns(t.w_vel.v_processed_mps, idx, cells);
  auto [bt_u, bt_v] = bt_components(t);
  for (Index k = 0; k < n; ++k)
    if (!valid(k)) {
      u.col(k).setConstant(kNaN);
      v.col(k).setConstant(kNaN);
      bt_u(k) = bt_v(k) = kNaN;
    }
  const ArrayXXd cell_depth = bt_cells(t, false, cells);
  const ArrayXXd cell_size = bt_cells(t, true, cells);
  const DepthData* d = t.depths.selected_data();
  const ArrayXd depth = d != nullptr ? at(d->depth_processed_m, idx) : nans(n);

  // The boat's drift upstream against the near-bed flow, and across it.
  const NearBed nb = near_bed_velocity(u, v, depth, cell_depth);
  const ArrayXd us_vel = -(bt_u * nb.unit_u + bt_v * nb.unit_v);
  stationary_us_track = nancumsum((us_vel * dur).eval());
  const ArrayXd cs_vel = bt_u * -nb.unit_v + bt_v * nb.unit_u;
  stationary_cs_track = nancumsum((cs_vel * dur).eval());

  // The running moving-bed velocity: the mean upstream boat velocity so far.
  stationary_mb_vel.resize(n);
  double sum = 0.0, count = 0.0, valid_time = 0.0;
  for (Index k = 0; k < n; ++k) {
    if (!std::isnan(us_vel(k))) {
      sum += us_vel(k);
      count += 1.0;
      if (!std::isnan(dur(k)))
        valid_time += dur(k);
    }
    stationary_mb_vel(k) = sum / count;
  }
  const double m = n > 0 ? stationary_mb_vel(n - 1) : kNaN;

  // The water relative to the fixed bed where the bed moves.
  if (m > 0.0)
    for (Index k = 0; k < n; ++k) {
      u.col(k) += nb.unit_u(k) * us_vel(k);
      v.col(k) += nb.unit_v(k) * us_vel(k);
    }

  // Mean water speed weighted by cell size.
  double s_speed = 0.0, s_size = 0.0;
  for (Index k = 0; k < n; ++k)
    for (Index r = 0; r < cells; ++r) {
      const double speed = std::hypot(u(r, k), v(r, k));
      if (std::isnan(speed) || std::isnan(cell_size(r, k)))
        continue;
      s_speed += speed * cell_size(r, k);
      s_size += cell_size(r, k);
    }
  flow_spd_mps = s_speed / s_size;

  percent_mb = m / flow_spd_mps * 100.0;
  if (percent_mb < 0.0)
    percent_mb = 0.0;
  percent_invalid_bt = static_cast<double>(n - valid.count()) / static_cast<double>(n) * 100.0;
  dist_us_m = stationary_us_track(n - 1);
  duration_sec = nansum(dur);
  compass_diff_deg.reset();
  flow_dir.reset();
  mb_dir.reset();
  mb_spd_mps = m;
  near_bed_speed_mps = std::hypot(nanmean(nb.u), nanmean(nb.v));

  if (duration_sec < 300.0) {
    messages.emplace_back("WARNING - Duration of stationary test is less than 5 minutes");
    test_quality = "Warnings";
  }
  if (duration_sec > 60.0) {
    const Index last = std::min<Index>(30, n);
    const double s = nanstd(stationary_mb_vel.tail(last));
    // Only a bed moving upstream can be inconsistent in speed.
    if (m > 0.0 && s / m > 0.25 && s > 0.03) {
      messages.emplace_back(
          "WARNING - Moving-bed velocity may not be consistent. Average maybe inaccurate.");
      test_quality = "Warnings";
    }
  }
  if (valid_time <= 120.0) {
    messages.emplace_back(
        "ERROR - Total duration of valid BT data is insufficient for a valid test.");
    test_quality = "Errors";
    moving_bed = "Unknown";
  } else if (percent_invalid_bt > 10.0) {
    messages.emplace_back("WARNING - Number of ensembles with invalid bottom track exceeds 10%");
    test_quality = "Warnings";
  }
  if (test_quality != "Errors")
    moving_bed = percent_mb >= 1.0 ? "Yes" : "No";
}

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

std::optional<std::string> MovingBedTests::boat_ref_of(std::string_view nav_ref) {
  if (nav_ref == "bt_vel" || nav_ref == "BT")
    return "BT";
  if (nav_ref == "gga_vel" || nav_ref == "GGA")
    return "GGA";
  if (nav_ref == "vtg_vel" || nav_ref == "VTG")
    return "VTG";
  return std::nullopt;
}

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
