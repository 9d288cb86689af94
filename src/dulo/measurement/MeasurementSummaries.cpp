// Summaries of a measurement's checked transects for the tables, the XML summary and the EDI
// verticals: mean discharges, duration, the geometry and hydraulics of every transect and of the
// measurement, time series, and the equal-discharge-increment verticals of one transect.

#include "dulo/measurement/Measurement.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/StartEdge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dulo {

namespace {


// Compass azimuth of the vector (east, north), degrees in [0, 360).
double azimuth(double east, double north) {
  // Swapping the usual atan2 arguments measures the angle clockwise from north, so (1, 0) gives 90
  // and (0, -1) gives 180; negative results are wrapped by adding 360.
  double az = std::atan2(east, north) * kRadToDeg;
  if (az < 0)
    az += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360, so this keeps the result
  // strictly below 360.
  return az >= 360.0 ? az - 360.0 : az;
}

// a / b, NaN where the quotient cannot be formed (b = 0 gives NaN, not an infinity).
double ratio(double a, double b) {
  // Only an exact zero denominator is caught; a NaN in either argument still passes through the
  // division as NaN.
  return b == 0.0 ? kNaN : a / b;
}

// The value at position (n - 1) * p of the sorted finite values, linear between neighbours; NaN
// without values.
double percentile_linear(std::vector<double>& values, double p) {
  if (values.empty())
    return kNaN;
  // Example: 11 values and p = 0.99 give pos 9.9, so lo is 9 and hi is 10, and the result is 90
  // percent of the way from the 10th to the 11th smallest value.
  const double pos = static_cast<double>(values.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, values.size() - 1);
  // The vector is reordered in place, so the caller's order is lost; after this call everything
  // past lo is at least values[lo].
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lo), values.end());
  const double a = values[lo];
  if (hi == lo)
    return a;
  // Because nth_element leaves only larger-or-equal values after lo, their minimum is the next
  // order statistic, found without a full sort.
  const double b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lo) + 1,
                                     values.end());
  return a + (pos - static_cast<double>(lo)) * (b - a);
}

const ArrayXd* selected_depths(const TransectData& t) {
  const DepthData* d = t.depths.selected_data();
  return d != nullptr ? &d->depth_processed_m : nullptr;
}

double at_or_nan(const ArrayXd* a, Index i) {
  // A null array, a negative index or an index past the end all read as a missing value rather
  // than failing.
  return a != nullptr && i >= 0 && i < a->size() ? (*a)(i) : kNaN;
}

double edge_shape_factor(const EdgeData& edge) {
  if (edge.type == "Triangular")
    return 0.5;
  if (edge.type == "Rectangular")
    return 1.0;
  // The custom coefficient shifts the triangular 0.5 by its offset from a fixed constant; a
  // missing coefficient makes the factor, and so the edge area, NaN.
  if (edge.type == "Custom")
    return 0.5 + (edge.cust_coef.value_or(kNaN) - 0.3535);
  if (edge.type == "User Q")
    return 0.5;
  // Any other edge type falls back to the rectangular factor.
  return 1.0;
}

// Mean depth of an edge's ensembles times its distance and shape.
double edge_area(const TransectData& t, std::string_view edge_loc, const EdgeData& edge) {
  const ArrayXd* depth = selected_depths(t);
  double sum = 0.0;
  Index count = 0;
  for (Index i : QComp::edge_ensembles(edge_loc, t)) {
    const double d = at_or_nan(depth, i);
    if (!std::isnan(d)) {
      sum += d;
      ++count;
    }
  }
  // Ensembles without a depth are left out of the mean, and an edge with no valid depth gives NaN.
  const double mean = count > 0 ? sum / static_cast<double>(count) : kNaN;
  // A missing edge distance also makes the area NaN; callers treat a NaN edge area as zero.
  return mean * edge.distance_m.value_or(kNaN) * edge_shape_factor(edge);
}

}  // namespace

std::map<std::string, double> Measurement::mean_discharges(const Measurement& meas) {
  const std::vector<Index> checked = checked_transects(meas);
  // The pointer to member picks which component of each transect's QComp is averaged, so one loop
  // serves all nine keys.
  const auto mean = [&](double QComp::*attr) {
    // With no checked transects every key maps to NaN instead of dividing by zero.
    if (checked.empty())
      return kNaN;
    double sum = 0.0;
    for (Index n : checked)
      sum += meas.discharge.at(static_cast<std::size_t>(n)).*attr;
    return sum / static_cast<double>(checked.size());
  };
  return {{"total_mean", mean(&QComp::total)},
          {"uncorrected_mean", mean(&QComp::total_uncorrected)},
          {"top_mean", mean(&QComp::top)},
          {"mid_mean", mean(&QComp::middle)},
          {"bot_mean", mean(&QComp::bottom)},
          {"left_mean", mean(&QComp::left)},
          {"right_mean", mean(&QComp::right)},
          {"int_cells_mean", mean(&QComp::int_cells)},
          {"int_ensembles_mean", mean(&QComp::int_ens)}};
}

double Measurement::measurement_duration(const Measurement& meas) {
  // Sums only checked transects, so the result is zero when none are checked.
  double total = 0.0;
  for (Index n : checked_transects(meas))
    total += meas.transects[static_cast<std::size_t>(n)].date_time.transect_duration_sec;
  return total;
}

Measurement::Properties Measurement::compute_measurement_properties(const Measurement& meas) {
  const std::size_t n_t = meas.transects.size();
  Properties p;
  // Each per-transect vector gets one extra slot at index n_t that holds the whole-measurement
  // value, filled after the loop.
  for (auto* v : {&p.width, &p.width_cov, &p.area, &p.area_cov, &p.avg_boat_speed,
                  &p.avg_water_speed, &p.avg_water_dir, &p.avg_depth, &p.max_depth,
                  &p.max_water_speed})
    v->assign(n_t + 1, kNaN);
  // The boat course has no measurement entry, so this vector is only n_t long.
  p.avg_boat_course.assign(n_t, kNaN);
  std::vector<bool> has_track(n_t, false);

  for (std::size_t n = 0; n < n_t; ++n) {
    const TransectData& t = meas.transects[n];
    const BoatTrack track = BoatStructure::compute_boat_track(t, t.boat_vel.selected);
    // A track of fewer than two points cannot give a course, so every value for this transect
    // stays NaN and it is left out of the measurement values.
    if (track.track_x_m.size() < 2)
      continue;  // no track: the transect's properties stay unknown
    has_track[n] = true;
    const auto& idx = t.in_transect_idx;
    const Index m = track.track_x_m.size();

    // Course and distance made good.
    const double x_end = track.track_x_m(m - 1);
    const double y_end = track.track_y_m(m - 1);
    // The distance made good is the straight line from the track origin to its last point.
    const double dmg = std::hypot(x_end, y_end);
    p.avg_boat_course[n] = azimuth(x_end, y_end);

    if (const BoatData* b = t.boat_vel.selected_data()) {
      double sum = 0.0;
      Index count = 0;
      for (Index i : idx) {
        if (i < 0 || i >= b->u_processed_mps.size() || i >= b->v_processed_mps.size())
          continue;
        const double s = std::hypot(b->u_processed_mps(i), b->v_processed_mps(i));
        if (!std::isnan(s)) {
          sum += s;
          ++count;
        }
      }
      p.avg_boat_speed[n] = count > 0 ? sum / static_cast<double>(count) : kNaN;
    }

    const double left_dist = t.edges.left.distance_m.value_or(kNaN);
    const double right_dist = t.edges.right.distance_m.value_or(kNaN);
    // Missing distances count as zero here, so a transect always gets a finite width when dmg is
    // finite.
    p.width[n] = (std::isnan(dmg) ? 0.0 : dmg) + (std::isnan(left_dist) ? 0.0 : left_dist) +
                 (std::isnan(right_dist) ? 0.0 : right_dist);

    // Area of the moving-boat part: depth integrated over the station, the position along the
    // course made good. Without a course (the boat came back to its start) there is no station.
    const ArrayXd* depth = selected_depths(t);
    double mb_area = kNaN;
    // The dmg > 0 test also guards the division that builds the unit vector along the course.
    if (dmg > 0.0 && std::isfinite(dmg)) {
      const double ux = x_end / dmg;
      const double uy = y_end / dmg;
      double integral = 0.0;
      double prev_station = kNaN;
      double prev_depth = kNaN;
      for (Index k = 0; k < m; ++k) {
        // Projecting each track point onto the course unit vector gives its station, its position
        // along the straight line across the section.
        const double station = track.track_x_m(k) * ux + track.track_y_m(k) * uy;
        double d = at_or_nan(depth, idx[static_cast<std::size_t>(k)]);
        if (std::isnan(d))
          d = 0.0;
        if (k > 0)
          integral += (station - prev_station) * (d + prev_depth) / 2.0;
        prev_station = station;
        prev_depth = d;
      }
      // The absolute value makes the area positive whichever way stations run.
      mb_area = std::abs(integral);
    }
    const double left_area = edge_area(t, "left", t.edges.left);
    const double right_area = edge_area(t, "right", t.edges.right);
    // Missing edge areas add nothing, but without a moving-boat area the whole area is NaN.
    p.area[n] = std::isnan(mb_area) ? kNaN
                                    : mb_area + (std::isnan(left_area) ? 0.0 : left_area) +
                                          (std::isnan(right_area) ? 0.0 : right_area);
    const QComp* q = n < meas.discharge.size() ? &meas.discharge[n] : nullptr;
    // Mean velocity is discharge over area and mean depth is area over width; a zero area or width
    // yields NaN through ratio.
    p.avg_water_speed[n] = q != nullptr ? ratio(q->total, p.area[n]) : kNaN;
    p.avg_depth[n] = ratio(p.area[n], p.width[n]);

    // Water direction weighted by each cell's discharge, and the 99th percentile of the speeds.
    const ArrayXXd& u = t.w_vel.u_processed_mps;
    const ArrayXXd& v = t.w_vel.v_processed_mps;
    double su = 0.0;
    double sv = 0.0;
    Index weighted = 0;
    std::vector<double> speeds;
    speeds.reserve(static_cast<std::size_t>(u.rows() * m));
    double max_depth = kNaN;
    for (Index k = 0; k < m; ++k) {
      const Index i = idx[static_cast<std::size_t>(k)];
      const double d = at_or_nan(depth, i);
      // Written as !(d <= max_depth) so the first finite depth replaces the initial NaN, since any
      // comparison with NaN is false.
      if (!std::isnan(d) && !(d <= max_depth))
        max_depth = d;
      if (i < 0 || i >= u.cols() || i >= v.cols())
        continue;
      for (Index c = 0; c < u.rows(); ++c) {
        const double uc = u(c, i);
        const double vc = v(c, i);
        const double s = std::hypot(uc, vc);
        if (!std::isnan(s))
          speeds.push_back(s);
        // Cell weights are indexed by the ensemble's position k within the transect, while
        // velocities use its ensemble index i.
        if (q == nullptr || c >= q->middle_cells.rows() || k >= q->middle_cells.cols())
          continue;
        const double w = std::abs(q->middle_cells(c, k));
        if (!std::isnan(uc) && !std::isnan(vc) && !std::isnan(w)) {
          su += uc * w;
          sv += vc * w;
          ++weighted;
        }
      }
    }
    // A zero resultant vector has no direction, so it also gives NaN.
    p.avg_water_dir[n] = weighted > 0 && (su != 0.0 || sv != 0.0) ? azimuth(su, sv) : kNaN;
    p.max_depth[n] = max_depth;
    // The 99th percentile of all cell speeds stands in for the maximum, so a few extreme cells do
    // not set it.
    p.max_water_speed[n] = percentile_linear(speeds, 0.99);
  }

  // The measurement: the checked transects that have a track.
  std::vector<std::size_t> use;
  for (Index n : checked_transects(meas))
    if (has_track[static_cast<std::size_t>(n)])
      use.push_back(static_cast<std::size_t>(n));
  // Picks out, in order, the entries of the checked transects that have a track.
  const auto gather = [&](const std::vector<double>& values) {
    ArrayXd a(static_cast<Index>(use.size()));
    for (std::size_t k = 0; k < use.size(); ++k)
      a(static_cast<Index>(k)) = values[use[k]];
    return a;
  };
  const auto cov = [](const ArrayXd& a) {
    // The coefficient of variation, in percent, needs at least two finite values; with one value
    // it is NaN.
    return nancount(a) > 1 ? nanstd(a) / nanmean(a) * 100.0 : kNaN;
  };
  const ArrayXd width = gather(p.width);
  const ArrayXd area = gather(p.area);
  p.width[n_t] = nanmean(width);
  p.width_cov[n_t] = cov(width);
  p.area[n_t] = nanmean(area);
  p.area_cov[n_t] = cov(area);
  p.avg_boat_speed[n_t] = nanmean(gather(p.avg_boat_speed));
  p.avg_water_speed[n_t] = nanmean(gather(p.avg_water_speed));
  p.avg_depth[n_t] = nanmean(gather(p.avg_depth));
  p.max_depth[n_t] = nanmax(gather(p.max_depth));
  p.max_water_speed[n_t] = nanmax(gather(p.max_water_speed));
  double east = 0.0;
  double north = 0.0;
  Index dirs = 0;
  // Directions are averaged as unit vectors: 350 and 10 degrees give 0, where a plain mean of the
  // angles would give 180.
  for (std::size_t n : use) {
    const double az = p.avg_water_dir[n];
    if (std::isnan(az))
      continue;
    east += std::sin(az / kRadToDeg);
    north += std::cos(az / kRadToDeg);
    ++dirs;
  }
  p.avg_water_dir[n_t] = dirs > 0 ? azimuth(east / static_cast<double>(dirs),
                                            north / static_cast<double>(dirs))
                                  : kNaN;
  return p;
}

std::pair<std::vector<double>, std::vector<double>> Measurement::compute_time_series(
    const Measurement& meas, std::string_view variable) {
  std::vector<double> data;
  std::vector<double> times;
  for (Index n : checked_transects(meas)) {
    const TransectData& t = meas.transects[static_cast<std::size_t>(n)];
    // Each sample is stamped with the end of its ensemble.
    const ArrayXd elapsed = nancumsum(t.date_time.ens_duration_sec);
    for (Index i = 0; i < elapsed.size(); ++i)
      times.push_back(t.date_time.start_serial_time + elapsed(i));
    // Times are gathered for every checked transect whatever the variable, but data only for
    // internal temperature, so for any other variable the data vector stays empty.
    if (variable == "Temperature" && t.sensors.temperature_deg_c.internal) {
      const ArrayXd& temp = t.sensors.temperature_deg_c.internal->data;
      data.insert(data.end(), temp.data(), temp.data() + temp.size());
    }
  }
  return {std::move(data), std::move(times)};
}

Measurement::Edi Measurement::compute_edi(const Measurement& meas, Index selected_idx,
                                          std::vector<double>& percents) {
  // The caller's percentages are sorted in place, and the copy stored in edi follows that sorted
  // order.
  std::sort(percents.begin(), percents.end());
  Edi edi;
  const std::size_t n_p = percents.size();
  edi.percent = percents;
  for (auto* v : {&edi.target_q, &edi.actual_q, &edi.distance, &edi.depth, &edi.velocity})
    v->assign(n_p, kNaN);
  edi.lat.assign(n_p, std::nullopt);
  edi.lon.assign(n_p, std::nullopt);
  // For an index without a transect or discharge, every vertical is returned with NaN values and
  // no position.
  if (selected_idx < 0 || static_cast<std::size_t>(selected_idx) >= meas.transects.size() ||
      static_cast<std::size_t>(selected_idx) >= meas.discharge.size())
    return edi;
  const TransectData& t = meas.transects[static_cast<std::size_t>(selected_idx)];
  const QComp& q = meas.discharge[static_cast<std::size_t>(selected_idx)];
  const auto& idx = t.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  // The per-ensemble discharges must have one entry per in-transect ensemble for the running sum
  // below.
  if (m == 0 || q.middle_ens.size() != m || q.top_ens.size() != m || q.bottom_ens.size() != m)
    return edi;

  // Cumulative discharge from the start bank, edges included.
  const bool right_start = starts_at_right(t.start_edge);
  const double start_q = right_start ? q.right : q.left;
  const double end_q = right_start ? q.left : q.right;
  const double start_dist =
      (right_start ? t.edges.right.distance_m : t.edges.left.distance_m).value_or(kNaN);
  const double factor = q.correction_factor.value_or(1.0);
  ArrayXd cum(m);
  double running = 0.0;
  // Each ensemble adds its top, middle and bottom discharge, skipping NaN; the running sum is
  // scaled by the correction factor and offset by the start-edge discharge.
  for (Index k = 0; k < m; ++k) {
    const double qe = q.middle_ens(k) + q.top_ens(k) + q.bottom_ens(k);
    if (!std::isnan(qe))
      running += qe;
    cum(k) = running * factor + start_q;
  }
  // The end-edge discharge is added only to the last entry, so the total includes both edges.
  cum(m - 1) += end_q;

  // Straight-line distance of each ensemble's track position from the first one.
  const BoatData* b = t.boat_vel.selected_data();
  const ArrayXd& dur = t.date_time.ens_duration_sec;
  ArrayXd x(m), y(m);
  double cx = 0.0;
  double cy = 0.0;
  // Boat velocity times ensemble duration is integrated into a track; NaN steps are skipped, so
  // the position holds still for that ensemble.
  for (Index k = 0; k < m; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    const bool ok = b != nullptr && i >= 0 && i < b->u_processed_mps.size() &&
                    i < b->v_processed_mps.size() && i < dur.size();
    const double dx = ok ? b->u_processed_mps(i) * dur(i) : kNaN;
    const double dy = ok ? b->v_processed_mps(i) * dur(i) : kNaN;
    if (!std::isnan(dx))
      cx += dx;
    if (!std::isnan(dy))
      cy += dy;
    x(k) = cx;
    y(k) = cy;
  }

  const ArrayXd* depth = selected_depths(t);
  const ArrayXXd& u = t.w_vel.u_processed_mps;
  const ArrayXXd& v = t.w_vel.v_processed_mps;
  // The averaging window reaches 1 percent of the ensembles on each side: 250 ensembles give 2, a
  // five-ensemble window, and fewer than 100 give just the found ensemble.
  const Index half = static_cast<Index>(std::floor(0.01 * static_cast<double>(m)));
  const double total = cum(m - 1);
  for (std::size_t j = 0; j < n_p; ++j) {
    const double target = total * percents[j] / 100.0;
    edi.target_q[j] = target;
    Index found = -1;
    // The vertical is the first ensemble whose cumulative discharge goes strictly past the target,
    // toward its sign; a zero target never matches.
    for (Index k = 0; k < m && found < 0; ++k)
      if ((target > 0 && cum(k) > target) || (target < 0 && cum(k) < target))
        found = k;
    if (found < 0)
      continue;  // never reached: no vertical for this percentage
    const Index i = idx[static_cast<std::size_t>(found)];
    edi.actual_q[j] = cum(found);
    // Distance is measured from the first ensemble's position and then offset by the start-edge
    // distance.
    edi.distance[j] = std::hypot(x(found) - x(0), y(found) - y(0)) + start_dist;
    edi.depth[j] = at_or_nan(depth, i);
    if (t.gps && i >= 0 && i < t.gps->gga_lat_ens_deg.size() && i < t.gps->gga_lon_ens_deg.size()) {
      const double lat = t.gps->gga_lat_ens_deg(i);
      const double lon = t.gps->gga_lon_ens_deg(i);
      if (std::isfinite(lat) && std::isfinite(lon)) {
        edi.lat[j] = lat;
        edi.lon[j] = lon;
      }
    }
    // Mean profile of the neighbouring ensembles, then its mean over the cells.
    const Index first = std::max<Index>(0, found - half);
    const Index last = std::min<Index>(m - 1, found + half);
    double su = 0.0;
    double sv = 0.0;
    Index nu = 0;
    Index nv = 0;
    for (Index c = 0; c < u.rows(); ++c) {
      double cu = 0.0;
      double cv = 0.0;
      Index ku = 0;
      Index kv = 0;
      for (Index k = first; k <= last; ++k) {
        const Index e = idx[static_cast<std::size_t>(k)];
        if (e < 0 || e >= u.cols() || e >= v.cols())
          continue;
        if (!std::isnan(u(c, e))) {
          cu += u(c, e);
          ++ku;
        }
        if (!std::isnan(v(c, e))) {
          cv += v(c, e);
          ++kv;
        }
      }
      // Each cell's mean over the window counts once, so cells with more valid ensembles get no
      // extra weight in the vertical mean.
      if (ku > 0) {
        su += cu / static_cast<double>(ku);
        ++nu;
      }
      if (kv > 0) {
        sv += cv / static_cast<double>(kv);
        ++nv;
      }
    }
    // The speed is the magnitude of the separately averaged east and north components, and it is
    // NaN if either has no valid cell.
    edi.velocity[j] = nu > 0 && nv > 0 ? std::hypot(su / static_cast<double>(nu),
                                                    sv / static_cast<double>(nv))
                                       : kNaN;
  }
  return edi;
}

}  // namespace dulo
