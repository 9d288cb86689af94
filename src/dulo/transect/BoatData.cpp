/*
 * Loads, filters and interpolates boat velocities for one transect, and combines the references
 * into one composite track. populate_data puts one reference's raw velocities into u_mps and
 * v_mps, plus vertical and error components for bottom track, and the coordinate, heading and
 * speed-of-sound changes rework those values. Each filter writes one row of the six-row valid_data
 * mask, and update_valid_all folds rows 1 to 5 into the kAll row. apply_filter and
 * apply_gps_filter run the filters in a fixed order and always end with apply_interpolation. That
 * call sets invalid ensembles of u_processed_mps and v_processed_mps to NaN and then fills them by
 * the chosen method. BoatStructure holds up to three optional BoatData objects: composite_tracks
 * rebuilds each one's own processed track, optionally fills the selected reference's gaps from the
 * others, and compute_boat_track turns processed velocities into a track and a distance.
 */
#include "dulo/transect/BoatData.h"

#include "dulo/transect/CoordinateTransform.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/numeric/robust_loess.h"
#include "dulo/transect/GPSData.h"
#include "dulo/transect/InstrumentData.h"
#include "dulo/transect/Sensors.h"
#include "dulo/transect/TransectData.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dulo {

namespace {

bool is_bottom_track(std::string_view nav_ref) {
  return nav_ref == "BT";
}

// Ensemble times: the cumulative durations, a missing duration counting 0. A transect without
// durations for every ensemble falls back to one second per ensemble, so that the time axis
// still runs in ensemble order.
ArrayXd ensemble_times(const TransectData& transect, Index n) {
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  if (dur.size() == n)
    return nancumsum(dur);
  return ArrayXd::LinSpaced(n, 1.0, static_cast<double>(n));
}

// Interpolation through the points (x, y), x non-decreasing, at the values xi. Outside the
// points the result is NaN; where several points share one x, the value at that x is the last of
// them and values just before it interpolate towards the first.
ArrayXd interp_linear(const std::vector<double>& x, const std::vector<double>& y,
                      const ArrayXd& xi) {
  ArrayXd out = nans(xi.size());
  if (x.empty())
    return out;
  const std::size_t last = x.size() - 1;
  // j only moves forward while t rises. A falling t restarts the search from the first point.
  std::size_t j = 0;  // last point with x[j] <= t, for t rising; found afresh when t falls
  double previous = -std::numeric_limits<double>::infinity();
  for (Index k = 0; k < xi.size(); ++k) {
    const double t = xi(k);
    // t is skipped, leaving NaN, when it is NaN or lies outside the points.
    if (std::isnan(t) || t < x.front() || t > x.back())
      continue;
    if (t < previous)
      j = 0;
    previous = t;
    while (j < last && x[j + 1] <= t)
      ++j;
    if (j >= last) {
      out(k) = y[last];
    } else {
      // For example, x = [0, 2, 4], y = [10, 20, 40] and t = 3 give j = 1 and 20 + 1 * 20 / 2 =
      // 30.
      out(k) = y[j] + (t - x[j]) * (y[j + 1] - y[j]) / (x[j + 1] - x[j]);
    }
  }
  return out;
}

// The limits of the automatic difference and vertical filters: a window of five interquartile
// ranges (at least 0.01 m/s) about the median, narrowed until the interquartile range of the
// values inside no longer changes.
std::pair<double, double> auto_limits(const ArrayXd& values) {
  // Each narrowed sample is a run of the sorted values, so one sort serves every pass.
  std::vector<double> sorted = finite_values(values);
  std::sort(sorted.begin(), sorted.end());
  const auto stats = [&](std::size_t from, std::size_t to) {
    return iqr_sorted(sorted.data() + from, static_cast<Index>(to - from));
  };
  const auto median = [&](std::size_t from, std::size_t to) {
    const std::size_t n = to - from;
    if (n == 0)
      return kNaN;
    const std::size_t mid = from + n / 2;
    return n % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  };
  std::size_t from = 0;
  std::size_t to = sorted.size();
  double lower = kNaN;
  double upper = kNaN;
  // At most 1000 narrowing passes. Each pass keeps the run of sorted values inside the window
  // about the current median.
  for (int pass = 0; pass < 1000; ++pass) {
    const double q = stats(from, to);
    // For example, a median of 0.1 and an interquartile range of 0.02 give a window of 0.1 and
    // limits 0.0 to 0.2.
    const double window = std::max(5.0 * q, 0.01);
    const double m = median(from, to);
    lower = m - window;
    upper = m + window;
    const auto first = std::lower_bound(sorted.begin() + static_cast<std::ptrdiff_t>(from),
                                        sorted.begin() + static_cast<std::ptrdiff_t>(to), lower);
    const auto end =
        std::upper_bound(first, sorted.begin() + static_cast<std::ptrdiff_t>(to), upper);
    const auto new_from = static_cast<std::size_t>(first - sorted.begin());
    const auto new_to = static_cast<std::size_t>(end - sorted.begin());
    // An empty run counts as no change and stops the narrowing. The last window is the one
    // returned.
    const double change = new_to > new_from ? stats(new_from, new_to) - q : 0.0;
    from = new_from;
    to = new_to;
    if (change == 0.0 || std::isnan(change))
      break;
  }
  return {lower, upper};
}

// Source codes used in the composite: 1 to 3 for the three references, 0 for interpolated, and -1
// for invalid. Other codes get nullptr, and apply_composite then keeps the old label.
const char* composite_label(int code) {
  switch (code) {
    case 1:
      return "BT";
    case 2:
      return "GGA";
    case 3:
      return "VTG";
    case 0:
      return "INT";
    case -1:
      return "INV";
    default:
      return nullptr;
  }
}

// Any reference other than the three known ones maps to 0, the interpolated code.
int nav_ref_code(std::string_view nav_ref) {
  if (nav_ref == "BT")
    return 1;
  if (nav_ref == "GGA")
    return 2;
  if (nav_ref == "VTG")
    return 3;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filling and transforming

void BoatData::populate_data(std::string_view source, const ArrayXXd& vel_in,
                             const ArrayXd& freq_in, std::string coord_sys_in,
                             std::string nav_ref_in, int beam_filter_in,
                             std::string bottom_mode_in) {
  // Raw velocities from one source value first pass through filter_sontek, which blanks stalled
  // ensembles.
  raw_vel_mps = source == "SonTek" ? filter_sontek(vel_in) : vel_in;
  frequency_khz = freq_in;
  coord_sys = coord_sys_in;
  orig_coord_sys = std::move(coord_sys_in);
  nav_ref = std::move(nav_ref_in);
  beam_filter = beam_filter_in;
  bottom_mode = std::move(bottom_mode_in);
  // Columns are ensembles and rows are velocity components. row() gives NaN for a component that
  // vel_in lacks.
  const Index n = raw_vel_mps.cols();
  const auto row = [&](Index r) -> ArrayXd {
    return r < raw_vel_mps.rows() ? ArrayXd(raw_vel_mps.row(r).transpose()) : nans(n);
  };

  // For bottom track, u and v are the first two rows negated, and the third and fourth rows give w
  // and d.
  if (is_bottom_track(nav_ref)) {
    u_mps = -row(0);
    v_mps = -row(1);
    w_mps = row(2);
    d_mps = row(3);
    d_filter = "Off";
    d_filter_threshold = 99.0;
    w_filter = "Off";
    w_filter_threshold = 99.0;
  } else {
    u_mps = row(0);
    v_mps = row(1);
    // GPS references get one-element w and d, so the size checks in filter_diff_vel and
    // filter_vert_vel skip those filters for them.
    w_mps = nans(1);
    d_mps = nans(1);
    gps_diff_qual_filter = 2;
    gps_altitude_filter = "Off";
    gps_altitude_filter_change = 3.0;
    gps_HDOP_filter = "Off";
    gps_HDOP_filter_max = 2.5;
    gps_HDOP_filter_change = 1.0;
  }
  smooth_filter = "Off";
  interpolate = "None";
  u_processed_mps = u_mps;
  v_processed_mps = v_mps;
  smooth_speed = nans(1);
  smooth_upper_limit = nans(1);
  smooth_lower_limit = nans(1);

  // All six rows start valid. Only the raw row is judged here, and the other rows wait for the
  // filters.
  valid_data = ArrayXXb::Constant(6, n, true);
  // An ensemble is raw-valid when its column has at least three non-NaN components for bottom
  // track, or two for GPS.
  const Index needed = is_bottom_track(nav_ref) ? 3 : 2;
  for (Index i = 0; i < n; ++i)
    valid_data(boat_row::kRaw, i) = nancount(raw_vel_mps.col(i)) >= needed;
  update_valid_all();

  // Ensembles that are invalid after the raw check are labelled "INT"; valid ones carry the
  // reference's own name.
  processed_source.assign(static_cast<std::size_t>(n), "INT");
  for (Index i = 0; i < n; ++i)
    if (valid_data(boat_row::kAll, i))
      processed_source[static_cast<std::size_t>(i)] = nav_ref;
}

ArrayXXd BoatData::filter_sontek(const ArrayXXd& vel_in) {
  ArrayXXd vel = vel_in;
  const Index n = vel.cols();
  if (n == 0)
    return vel;
  std::vector<bool> bad(static_cast<std::size_t>(n), false);
  // The first ensemble is bad when its components sum to exactly 0, with NaN ignored.
  bad[0] = nansum(vel_in.col(0)) == 0.0;
  // An ensemble is bad when more than three components are within 1e-5 of the previous ensemble's,
  // or when all of its components are near zero, which adds 4. The comparison uses the unfiltered
  // input, so every ensemble in a run of repeats is marked.
  for (Index k = 1; k < n; ++k) {
    int count = 0;
    for (Index r = 0; r < vel_in.rows(); ++r)
      if (std::abs(vel_in(r, k) - vel_in(r, k - 1)) < 1e-05)
        ++count;
    if (nansum(vel_in.col(k).abs()) < 1e-05)
      count += 4;
    bad[static_cast<std::size_t>(k)] = count > 3;
  }
  for (Index k = 0; k < n; ++k)
    if (bad[static_cast<std::size_t>(k)])
      vel.col(k).setConstant(kNaN);
  return vel;
}

void BoatData::change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                                const InstrumentData& adcp) {
  const std::string_view orig = trim_blanks(orig_coord_sys);
  if (orig == new_coord_sys)
    return;
  const int from = coordinate_rank(orig);
  const int to = coordinate_rank(new_coord_sys);
  // Only a change to a later rank runs, from a known system, and only with four raw rows. That
  // excludes GPS velocities and any step back.
  if (from == 0 || to <= from || raw_vel_mps.rows() < 4)
    return;

  const Index n = raw_vel_mps.cols();
  const HeadingData* heading = sensors.heading_deg.selected_source();
  const SensorData* pitch = sensors.pitch_deg.selected_source();
  const SensorData* roll = sensors.roll_deg.selected_source();
  // A missing sensor leaves an empty array, and sensor_value is given it as it is.
  const ArrayXd none;
  const ArrayXd& h = heading ? heading->data : none;
  const ArrayXd& p = pitch ? pitch->data : none;
  const ArrayXd& r = roll ? roll->data : none;
  const bool riverray = adcp.model == "RiverRay";

  ArrayXd east = nans(n), north = nans(n), up = nans(n), err = nans(n);
  for (Index i = 0; i < n; ++i) {
    Eigen::Vector4d inst = raw_vel_mps.col(i).matrix();
    // Beam velocities first go through the instrument matrix for that ensemble's frequency. A
    // target of instrument coordinates stops there, unrotated.
    if (from == 1) {
      // Instruments with several frequencies have a matrix for each.
      const Eigen::Matrix4d& t =
          adcp.t_matrix.for_frequency(sensor_value(frequency_khz, i), adcp.frequencies_khz);
      if (to == 2) {
        // Instrument coordinates only: the beam solution itself.
        const Eigen::Vector4d s = beam_to_instrument(t, inst, riverray);
        east(i) = s(0), north(i) = s(1), up(i) = s(2), err(i) = s(3);
        continue;
      }
      inst = beam_to_instrument(t, inst, riverray);
    }
    // Ship data were already levelled by the instrument; ship coordinates keep heading 0.
    const bool levelled = from == 3;
    // A target of ship coordinates uses heading 0, so only pitch and roll are applied.
    const double hh = to == 3 ? 0.0 : sensor_value(h, i);
    const double pp = levelled ? 0.0 : sensor_value(p, i);
    const double rr = levelled ? 0.0 : sensor_value(r, i);
    const Eigen::Vector3d e = instrument_to_earth(hh, pp, rr) * inst.head<3>();
    east(i) = e(0), north(i) = e(1), up(i) = e(2), err(i) = inst(3);
  }
  // Sign convention as in populate_data. The processed velocities are reset to the new raw ones,
  // so earlier masking and interpolation must be run again.
  u_mps = -east;
  v_mps = -north;
  w_mps = up;
  d_mps = err;
  coord_sys = std::string(new_coord_sys);
  u_processed_mps = u_mps;
  v_processed_mps = v_mps;
}

void BoatData::change_heading(double heading_change_deg) {
  // A scalar change becomes a constant array sized to u_mps, or of one element when u_mps is
  // empty.
  change_heading(ArrayXd::Constant(std::max<Index>(u_mps.size(), 1), heading_change_deg));
}

void BoatData::change_heading(const ArrayXd& heading_change_deg) {
  // Turning the velocity clockwise by the change: subtract it from the mathematical angle.
  const auto rotate = [&](ArrayXd& u, ArrayXd& v) {
    if (u.size() == 0 || v.size() != u.size())
      return;
    const ArrayXd change = heading_change_deg.size() == 1
                               ? ArrayXd::Constant(u.size(), heading_change_deg(0))
                               : heading_change_deg;
    // A change array whose size differs from the velocities leaves them unrotated, with no report.
    if (change.size() != u.size())
      return;
    const ArrayXd c = (change * kDegToRad).cos();
    const ArrayXd s = (change * kDegToRad).sin();
    // For example, u = 1, v = 0 and a change of 90 deg give c = 0, s = 1, ur = 0 and vr = -1: east
    // turns to south, a clockwise turn.
    const ArrayXd ur = u * c + v * s;
    const ArrayXd vr = v * c - u * s;
    u = ur;
    v = vr;
  };
  rotate(u_processed_mps, v_processed_mps);
  rotate(u_mps, v_mps);
}

void BoatData::sos_correction(double ratio) {
  // Only the raw u and v are scaled. The processed values follow at the next apply_interpolation.
  u_mps *= ratio;
  v_mps *= ratio;
}

void BoatData::sos_correction(const ArrayXd& ratio) {
  if (ratio.size() == 1) {
    sos_correction(ratio(0));
    return;
  }
  // A ratio array whose size differs from u_mps is ignored.
  if (ratio.size() != u_mps.size())
    return;
  u_mps *= ratio;
  v_mps *= ratio;
}

void BoatData::update_valid_all() {
  // With fewer than six rows there is nothing to combine: num_invalid is set to 0 and no row is
  // touched.
  if (valid_data.rows() < 6) {
    num_invalid = 0;
    return;
  }
  // An ensemble is valid overall only when rows 1 to 5 are all valid. num_invalid counts the rest.
  valid_data.row(boat_row::kAll) = valid_data.middleRows(1, 5).colwise().all();
  num_invalid = (!valid_data.row(boat_row::kAll)).count();
}

// ---------------------------------------------------------------------------------------------
// Filters

void BoatData::apply_filter(const TransectData& transect, const BoatFilterSettings& s) {
  // With some settings given, only those filters run, and the other rows keep their last result.
  // With none given, every filter runs again with the stored settings.
  if (s.any()) {
    if (s.beam)
      filter_beam(*s.beam);
    if (s.difference)
      filter_diff_vel(*s.difference,
                      *s.difference == "Manual" ? s.difference_threshold : std::nullopt);
    if (s.vertical)
      filter_vert_vel(*s.vertical, *s.vertical == "Manual" ? s.vertical_threshold : std::nullopt);
    if (s.other)
      filter_smooth(transect, *s.other);
  } else {
    filter_beam(beam_filter);
    filter_diff_vel(d_filter, d_filter_threshold);
    filter_vert_vel(w_filter, w_filter_threshold);
    filter_smooth(transect, smooth_filter);
  }
  apply_interpolation(transect);
}

void BoatData::apply_gps_filter(const TransectData& transect, const GpsFilterSettings& s) {
  // Without GPS records every quality value is missing.
  static const GPSData no_gps;
  const GPSData& gps = transect.gps ? *transect.gps : no_gps;
  if (s.any()) {
    if (s.differential) {
      // The given differential setting applies to GGA. VTG always uses 1, and other references
      // skip this filter.
      if (nav_ref == "GGA")
        filter_diff_qual(gps, *s.differential);
      else if (nav_ref == "VTG")
        filter_diff_qual(gps, 1);
    }
    if (s.altitude && nav_ref == "GGA")
      filter_altitude(gps, *s.altitude,
                      *s.altitude == "Manual" ? s.altitude_threshold : std::nullopt);
    if (s.hdop) {
      if (*s.hdop == "Manual")
        filter_hdop(gps, *s.hdop, s.hdop_max_threshold, s.hdop_change_threshold);
      else
        filter_hdop(gps, *s.hdop);
    }
    if (s.other)
      filter_smooth(transect, *s.other);
  } else {
    // The default branch runs the altitude filter for every reference, not only GGA.
    filter_diff_qual(gps);
    filter_altitude(gps);
    filter_hdop(gps);
    filter_smooth(transect, smooth_filter);
  }
  apply_interpolation(transect);
}

void BoatData::filter_beam(int setting) {
  beam_filter = setting;
  const Index n = raw_vel_mps.cols();
  // A mask of another width keeps the stored setting but judges nothing.
  if (valid_data.cols() != n)
    return;
  ArrayXi present(n);
  for (Index i = 0; i < n; ++i)
    present(i) = static_cast<int>(nancount(raw_vel_mps.col(i)));

  if (setting != -1) {
    // A fixed setting is the minimum number of non-NaN components. For example, 3 accepts three-
    // and four-beam ensembles.
    valid_data.row(boat_row::kBeam) = (present >= setting).transpose();
    update_valid_all();
    return;
  }

  // Automatic: four-beam solutions stand; a three-beam solution is judged against the
  // nearest accepted ensembles on either side.
  auto row5 = valid_data.row(boat_row::kBeam);
  for (Index i = 0; i < n; ++i)
    row5(i) = present(i) >= 4;
  // next4[i]: the first four-beam ensemble after i (three-beam ones after i are still invalid
  // when i is judged).
  std::vector<Index> next4(static_cast<std::size_t>(n), -1);
  for (Index i = n - 1, next = -1; i >= 0; --i) {
    next4[static_cast<std::size_t>(i)] = next;
    if (present(i) >= 4)
      next = i;
  }
  Index before = -1;
  for (Index i = 0; i < n; ++i) {
    if (row5(i)) {
      before = i;
      continue;
    }
    // Fewer than three beams, and three-beam ensembles among the first two, stay invalid.
    if (present(i) != 3 || i < 2)
      continue;
    const Index after = next4[static_cast<std::size_t>(i)];
    double u_ratio = 1.0;
    double v_ratio = 1.0;
    // Without an accepted ensemble on both sides, both ratios stay 1.0, so the three-beam ensemble
    // is rejected.
    if (before >= 0 && after >= 0) {
      u_ratio = u_mps(i) / ((u_mps(before) + u_mps(after)) / 2.0) - 1.0;
      v_ratio = v_mps(i) / ((v_mps(before) + v_mps(after)) / 2.0) - 1.0;
    }
    // Rejected only when both u and v differ by more than half from the neighbours' mean. For
    // example, a neighbour mean of 1.1 and u = 2.0 give 0.82, so v must deviate as well. An
    // accepted one becomes the next "before".
    const bool bad = std::abs(u_ratio) > 0.5 && std::abs(v_ratio) > 0.5;
    row5(i) = !bad;
    if (!bad)
      before = i;
  }
  update_valid_all();
}

namespace {

// Shared by the difference and vertical filters: the limits by setting, the validity row and the
// stored threshold. `off_margin` widens the limits of "Off"; `exempt_missing` keeps ensembles
// without a value valid.
void velocity_limit_filter(BoatData& b, const ArrayXd& values, Index row, std::string_view setting,
                           std::optional<double> threshold, double off_margin, bool exempt_missing,
                           double& stored_threshold) {
  // "Manual" gives plus or minus the absolute threshold, falling back to the stored one. "Auto"
  // uses auto_limits. Any other setting widens the data range by off_margin, so every number
  // passes.
  double lower = kNaN;
  double upper = kNaN;
  if (setting == "Manual") {
    const double t = std::abs(threshold.value_or(stored_threshold));
    lower = -t;
    upper = t;
  } else if (setting == "Auto") {
    std::tie(lower, upper) = auto_limits(values);
  } else {
    lower = nanmin(values) - off_margin;
    upper = nanmax(values) + off_margin;
  }
  const Index n = values.size();
  if (b.valid_data.cols() == n) {
    for (Index i = 0; i < n; ++i) {
      // A NaN value fails the range test. It stays valid only when its raw row is invalid or
      // missing values are exempt.
      const double x = values(i);
      b.valid_data(row, i) = (x >= lower && x <= upper) || !b.valid_data(boat_row::kRaw, i) ||
                             (exempt_missing && std::isnan(x));
    }
    b.update_valid_all();
  }
  // The upper limit is stored for every setting. For example, "Off" stores the largest value plus
  // the margin.
  stored_threshold = upper;
}

}  // namespace

void BoatData::filter_diff_vel(std::string_view setting, std::optional<double> threshold) {
  d_filter = std::string(setting);
  if (setting == "Manual" && threshold)
    d_filter_threshold = *threshold;
  // Stops after storing the setting when d_mps has another size than u_mps, as for GPS references.
  if (d_mps.size() != u_mps.size())
    return;
  velocity_limit_filter(*this, d_mps, boat_row::kDiff, setting, threshold, 99.0, true,
                        d_filter_threshold);
}

void BoatData::filter_vert_vel(std::string_view setting, std::optional<double> threshold) {
  w_filter = std::string(setting);
  if (setting == "Manual" && threshold)
    w_filter_threshold = *threshold;
  if (w_mps.size() != u_mps.size())
    return;
  velocity_limit_filter(*this, w_mps, boat_row::kVert, setting, threshold, 1.0, false,
                        w_filter_threshold);
}

namespace {

struct WindowSums {
  Index count = 0;
  double sum = 0.0;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
};

// Count, sum, smallest and largest of the numbers among x[from..to).
WindowSums window_sums(const double* x, Index from, Index to) {
  WindowSums w;
  for (Index j = from; j < to; ++j) {
    const double v = x[j];
    // v == v is false only for NaN, so only numbers count.
    if (v == v) {
      ++w.count;
      w.sum += v;
      w.lowest = v < w.lowest ? v : w.lowest;
      w.highest = v > w.highest ? v : w.highest;
    }
  }
  return w;
}

}  // namespace

namespace {

// The trimmed standard deviation of the sample around point i, from the sample's count, sum,
// sum of squares, smallest and largest number and its count of missing values. Sorted with the
// missing values last, the sample loses its first and its last element: the smallest number,
// and a missing value if there is one, else the largest number. No value when the sums cannot
// give the answer to full precision; NaN when too few numbers remain.
std::optional<double> trimmed_std(Index count, Index missing, double sum, double sumsq,
                                  double lowest, double highest, double scale) {
  // For example, values 1, 2, 3 and 10 with none missing drop 1 and 10 and keep 2 and 3: sum 5,
  // sum of squares 13, ss = 13 - 25 / 2 = 0.5, and the result is sqrt(0.5 / 1) = 0.707.
  if (count + missing < 2 || count == 0)
    return kNaN;
  const bool drop_highest = missing == 0;
  const Index kept = count - 1 - (drop_highest ? 1 : 0);
  if (kept < 2)
    return kNaN;
  const double k = static_cast<double>(kept);
  const double kept_sum = sum - lowest - (drop_highest ? highest : 0.0);
  const double kept_sq = sumsq - lowest * lowest - (drop_highest ? highest * highest : 0.0);
  const double ss = kept_sq - kept_sum * kept_sum / k;
  // Sums much larger than the spread they hold lose its digits to the subtractions.
  if (!(ss > 1e-6 * scale))
    return std::nullopt;
  return std::sqrt(ss / (k - 1.0));
}

// The same by visiting the sample, for the points where the sums cannot serve.
double trimmed_std_direct(const double* x, Index i, Index lo, Index hi) {
  const WindowSums left = window_sums(x, lo, i);
  const WindowSums right = window_sums(x, i + 1, hi + 1);
  const Index count = left.count + right.count;
  // The window lo..hi without point i holds hi - lo positions, and those that are not numbers
  // count as missing.
  const Index missing = (hi - lo) - count;
  if (count + missing < 2 || count == 0)
    return kNaN;
  const double lowest = std::min(left.lowest, right.lowest);
  const double highest = std::max(left.highest, right.highest);
  const bool drop_highest = missing == 0;
  const Index kept = count - 1 - (drop_highest ? 1 : 0);
  if (kept < 2)
    return kNaN;
  const double mean =
      (left.sum + right.sum - lowest - (drop_highest ? highest : 0.0)) / static_cast<double>(kept);
  double ss = 0.0;
  bool low_dropped = false;
  // With a missing value present, the missing value takes the dropped last place, so the largest
  // number is kept.
  bool high_dropped = !drop_highest;
  for (Index j = lo; j <= hi; ++j) {
    const double v = x[j];
    if (j == i || std::isnan(v))
      continue;
    // Only the first occurrence of the lowest and of the highest is dropped. When both are equal,
    // a second equal value is dropped as the highest.
    if (!low_dropped && v == lowest) {
      low_dropped = true;
      continue;
    }
    if (!high_dropped && v == highest) {
      high_dropped = true;
      continue;
    }
    ss += (v - mean) * (v - mean);
  }
  return std::sqrt(ss / static_cast<double>(kept - 1));
}

// Smallest or largest number of every window of w consecutive values, by blocks of w: a window
// spans at most two blocks, so its extreme is that of the end of one block and the start of the
// next (van Herk, Gil and Werman).
class WindowExtremes {
 public:
  WindowExtremes(const double* x, Index n, Index w) : w_(w) {
    const double inf = std::numeric_limits<double>::infinity();
    lo_pre_.resize(static_cast<std::size_t>(n));
    lo_suf_.resize(static_cast<std::size_t>(n));
    hi_pre_.resize(static_cast<std::size_t>(n));
    hi_suf_.resize(static_cast<std::size_t>(n));
    // Windows are split into blocks of w, with running extremes forward (pre) and backward (suf)
    // in each block. A block without numbers gives infinities.
    for (Index start = 0; start < n; start += w) {
      const Index end = std::min(n, start + w);
      double lo_run = inf, hi_run = -inf;
      for (Index j = start; j < end; ++j) {
        const double v = x[j];
        if (v == v) {
          lo_run = std::min(lo_run, v);
          hi_run = std::max(hi_run, v);
        }
        lo_pre_[j] = lo_run;
        hi_pre_[j] = hi_run;
      }
      lo_run = inf;
      hi_run = -inf;
      for (Index j = end - 1; j >= start; --j) {
        const double v = x[j];
        if (v == v) {
          lo_run = std::min(lo_run, v);
          hi_run = std::max(hi_run, v);
        }
        lo_suf_[j] = lo_run;
        hi_suf_[j] = hi_run;
      }
    }
  }
  // Extremes of x[a .. a + w - 1].
  double lowest(Index a) const { return std::min(lo_suf_[a], lo_pre_[a + w_ - 1]); }
  double highest(Index a) const { return std::max(hi_suf_[a], hi_pre_[a + w_ - 1]); }

 private:
  Index w_;
  std::vector<double> lo_pre_, lo_suf_, hi_pre_, hi_suf_;
};

}  // namespace

ArrayXd BoatData::run_std_trim(Index half_width, const ArrayXd& data) {
  const Index n = data.size();
  // Short series use half the length as the half width. For example, n = 9 gives 4, so only the
  // middle point has a full window.
  if (n < 20)
    half_width = n / 2;
  ArrayXd out = nans(n);
  const double* x = data.data();
  // When no point has a full window, every point is computed directly.
  if (half_width < 1 || n < 2 * half_width + 1) {
    for (Index i = 0; i < n; ++i)
      out(i) = trimmed_std_direct(x, i, std::max<Index>(0, i - half_width),
                                  std::min(n - 1, i + half_width));
    return out;
  }
  // Running counts and sums of the values less their mean (so that differences of the sums keep
  // the digits of a window's spread), and the extremes of the windows on either side of each
  // point.
  const double centre = nanmean(data);
  std::vector<double> p_sum(static_cast<std::size_t>(n) + 1, 0.0);
  std::vector<double> p_sq(static_cast<std::size_t>(n) + 1, 0.0);
  std::vector<Index> p_count(static_cast<std::size_t>(n) + 1, 0);
  double run_sum = 0.0;
  double run_sq = 0.0;
  Index run_count = 0;
  for (Index j = 0; j < n; ++j) {
    const double v = x[j] - centre;
    if (v == v) {
      run_sum += v;
      run_sq += v * v;
      ++run_count;
    }
    p_sum[j + 1] = run_sum;
    p_sq[j + 1] = run_sq;
    p_count[j + 1] = run_count;
  }
  // Differences of running sums carry their rounding, a few units of the last place of the
  // whole sum: a window's spread far below that is found by visiting it.
  const double floor = 1e-9 * run_sq;
  const WindowExtremes extremes(x, n, half_width);
  for (Index i = 0; i < n; ++i) {
    const Index lo = std::max<Index>(0, i - half_width);
    const Index hi = std::min(n - 1, i + half_width);
    // Points whose window would pass either end have shorter samples and are computed directly.
    if (i - half_width < 0 || i + half_width > n - 1) {
      out(i) = trimmed_std_direct(x, i, lo, hi);  // the ends: shorter samples
      continue;
    }
    const double own = x[i] - centre;
    const bool has_own = own == own;
    // The window's sums come from differences of the running sums, less point i itself.
    const Index count = p_count[hi + 1] - p_count[lo] - (has_own ? 1 : 0);
    const double sum = p_sum[hi + 1] - p_sum[lo] - (has_own ? own : 0.0);
    const double sq = p_sq[hi + 1] - p_sq[lo] - (has_own ? own * own : 0.0);
    // The two half-windows lo..i-1 and i+1..i+half_width each have exactly half_width values, the
    // block width of extremes.
    const double lowest = std::min(extremes.lowest(lo), extremes.lowest(i + 1)) - centre;
    const double highest = std::max(extremes.highest(lo), extremes.highest(i + 1)) - centre;
    std::optional<double> sd =
        trimmed_std(count, 2 * half_width - count, sum, sq, lowest, highest, sq);
    // A result whose square is not above the rounding floor is computed again directly.
    if (sd && !std::isnan(*sd) && !(*sd * *sd > floor))
      sd.reset();
    out(i) = sd ? *sd : trimmed_std_direct(x, i, lo, hi);
  }
  return out;
}

void BoatData::filter_smooth(const TransectData& transect, std::string_view setting) {
  smooth_filter = std::string(setting);
  const Index n = u_mps.size();
  // Any setting other than "On", or mismatched sizes, accepts every ensemble and clears the
  // smoothing arrays. The mask is left alone when its width does not fit.
  if (setting != "On" || valid_data.cols() != n || v_mps.size() != n) {
    if (valid_data.cols() == n && n > 0) {
      valid_data.row(boat_row::kSmooth).setConstant(true);
      update_valid_all();
    }
    smooth_speed = nans(1);
    smooth_upper_limit = nans(1);
    smooth_lower_limit = nans(1);
    return;
  }
  const ArrayXd t = ensemble_times(transect, n);
  // Speeds come from the raw u and v, not the masked processed values.
  const ArrayXd speed = (u_mps.square() + v_mps.square()).sqrt();
  const ArrayXd smooth = rloess(t, speed, 10);
  ArrayXd residual = speed - smooth;
  ArrayXd upper = nans(n), lower = nans(n);
  ArrayXb bad = ArrayXb::Constant(n, false);
  // Three passes: each recomputes the trimmed deviation with the last pass's outliers left out,
  // and limits of 9 deviations about the fit. bad is judged afresh each pass, so a point can
  // become valid again.
  for (int pass = 0; pass < 3; ++pass) {
    const ArrayXd sigma = run_std_trim(10, residual);
    upper = smooth + 9.0 * sigma;
    lower = smooth - 9.0 * sigma;
    bad = speed > upper || speed < lower;
    residual = bad.select(kNaN, residual);
  }
  // Ensembles already invalid in the raw row are not marked by the smooth filter.
  valid_data.row(boat_row::kSmooth) =
      (!bad || !valid_data.row(boat_row::kRaw).transpose()).transpose();
  update_valid_all();
  smooth_speed = smooth;
  smooth_upper_limit = upper;
  smooth_lower_limit = lower;
}

void BoatData::filter_diff_qual(const GPSData& gps, std::optional<int> setting) {
  if (setting)
    gps_diff_qual_filter = *setting;
  const Index n = u_mps.size();
  if (valid_data.cols() != n)
    return;
  // Quality values of another length than the velocities count as all missing.
  const ArrayXd q = gps.diff_qual_ens.size() == n ? gps.diff_qual_ens : nans(n);
  const int limit = gps_diff_qual_filter;
  // Only limits 1, 2 and 4 set a minimum quality. For example, a limit of 2 rejects quality 1 and
  // accepts 2 and 4. Any other limit accepts every non-NaN quality.
  const bool limited = limit == 1 || limit == 2 || limit == 4;
  for (Index i = 0; i < n; ++i) {
    bool ok = !std::isnan(q(i));
    if (limited && q(i) < limit)
      ok = false;
    // For VTG a missing quality is accepted.
    if (nav_ref == "VTG" && std::isnan(q(i)))
      ok = true;
    valid_data(boat_row::kDiff, i) = ok;
  }
  update_valid_all();
}

void BoatData::filter_altitude(const GPSData& gps, std::optional<std::string> setting,
                               std::optional<double> threshold) {
  if (setting)
    gps_altitude_filter = *setting;
  if (gps_altitude_filter == "Manual" && threshold)
    gps_altitude_filter_change = *threshold;
  if (gps_altitude_filter == "Auto")
    gps_altitude_filter_change = 3.0;
  const Index n = u_mps.size();
  if (valid_data.cols() != n)
    return;
  // The altitude result is written to the kVert row.
  valid_data.row(boat_row::kVert).setConstant(true);
  if (gps_altitude_filter != "Off" && gps.altitude_ens_m.size() == n) {
    const ArrayXd& alt = gps.altitude_ens_m;
    // The mean altitude uses only raw-valid ensembles. For example, a mean of 100 and a change of
    // 3 reject 104. NaN altitudes never exceed the change and stay valid.
    const ArrayXd valid_alt = valid_data.row(boat_row::kRaw).transpose().select(alt, kNaN);
    const double mean = nanmean(valid_alt);
    for (Index i = 0; i < n; ++i)
      if (std::abs(alt(i) - mean) > gps_altitude_filter_change)
        valid_data(boat_row::kVert, i) = false;
  }
  update_valid_all();
}

void BoatData::filter_hdop(const GPSData& gps, std::optional<std::string> setting,
                           std::optional<double> max_threshold,
                           std::optional<double> change_threshold) {
  const Index n = u_mps.size();
  if (valid_data.cols() != n)
    return;
  // Without HDOP values the kBeam row is all valid, and the setting is not stored.
  if (gps.hdop_ens.size() == 0) {
    valid_data.row(boat_row::kBeam).setConstant(true);
    update_valid_all();
    return;
  }
  if (setting)
    gps_HDOP_filter = *setting;
  if (gps_HDOP_filter == "Manual") {
    if (max_threshold)
      gps_HDOP_filter_max = *max_threshold;
    if (change_threshold)
      gps_HDOP_filter_change = *change_threshold;
  } else if (gps_HDOP_filter == "Auto") {
    gps_HDOP_filter_change = 3.0;
    gps_HDOP_filter_max = 4.0;
  }
  // The HDOP result is written to the kBeam row.
  auto row5 = valid_data.row(boat_row::kBeam);
  row5.setConstant(true);
  if (gps_HDOP_filter != "Off" && gps.hdop_ens.size() == n) {
    const ArrayXd& hdop = gps.hdop_ens;
    for (Index i = 0; i < n; ++i)
      if (hdop(i) > gps_HDOP_filter_max)
        row5(i) = false;
    Index n_valid = row5.count();
    // Values above the maximum are rejected first. Then deviations from the mean of the remaining
    // ones are rejected repeatedly until the count of valid ensembles stops changing, for at most
    // 100 passes.
    for (int pass = 0; pass < 100; ++pass) {
      const double mean = nanmean(row5.transpose().select(hdop, kNaN));
      for (Index i = 0; i < n; ++i)
        if (std::abs(hdop(i) - mean) > gps_HDOP_filter_change)
          row5(i) = false;
      const Index now = row5.count();
      if (now == n_valid)
        break;
      n_valid = now;
    }
  }
  update_valid_all();
}

// ---------------------------------------------------------------------------------------------
// Interpolation

void BoatData::apply_interpolation(const TransectData& transect,
                                   std::optional<std::string> interpolation_method) {
  // Invalid ensembles become NaN before any method fills them.
  if (u_mps.size() > 0 && valid_data.cols() == u_mps.size() && v_mps.size() == u_mps.size()) {
    const auto valid = valid_data.row(boat_row::kAll).transpose();
    u_processed_mps = valid.select(u_mps, kNaN);
    v_processed_mps = valid.select(v_mps, kNaN);
  }
  if (interpolation_method)
    interpolate = *interpolation_method;
  // An object without velocities of its own (one made to carry a composite) has nothing to
  // interpolate from.
  if (u_mps.size() == 0 || u_processed_mps.size() != u_mps.size() ||
      v_processed_mps.size() != u_mps.size() || valid_data.cols() != u_mps.size())
    return;
  // Any method name not listed falls through to interpolate_none, which leaves the NaNs.
  if (interpolate == "ExpandedT")
    interpolate_next();
  else if (interpolate == "Hold9")
    interpolate_hold_9();
  else if (interpolate == "HoldLast")
    interpolate_hold_last();
  else if (interpolate == "Linear")
    interpolate_linear(transect);
  else if (interpolate == "Smooth")
    interpolate_smooth(transect);
  else
    interpolate_none();
}

void BoatData::interpolate_none() {}

void BoatData::interpolate_next() {
  const Index n = u_processed_mps.size();
  if (v_processed_mps.size() != n || valid_data.cols() != n)
    return;
  // Walks backwards, so a run of invalid ensembles takes the next valid value. The last ensemble,
  // if invalid, stays NaN.
  for (Index i = n - 2; i >= 0; --i)
    if (!valid_data(boat_row::kAll, i)) {
      u_processed_mps(i) = u_processed_mps(i + 1);
      v_processed_mps(i) = v_processed_mps(i + 1);
    }
}

void BoatData::interpolate_hold_last() {
  const Index n = u_processed_mps.size();
  if (v_processed_mps.size() != n || valid_data.cols() != n)
    return;
  // Walks forwards, so a run takes the last valid value. The first ensemble, if invalid, stays
  // NaN.
  for (Index i = 1; i < n; ++i)
    if (!valid_data(boat_row::kAll, i)) {
      u_processed_mps(i) = u_processed_mps(i - 1);
      v_processed_mps(i) = v_processed_mps(i - 1);
    }
}

void BoatData::interpolate_hold_9() {
  const Index n = u_processed_mps.size();
  if (v_processed_mps.size() != n || valid_data.cols() != n)
    return;
  int held = 0;
  for (Index i = 1; i < n; ++i) {
    // Holds at most nine ensembles of a run. The tenth keeps its NaN, resets held, and the
    // ensembles after it copy that NaN.
    if (!valid_data(boat_row::kAll, i) && held < 9) {
      u_processed_mps(i) = u_processed_mps(i - 1);
      v_processed_mps(i) = v_processed_mps(i - 1);
      ++held;
    } else {
      held = 0;
    }
  }
}

void BoatData::interpolate_linear(const TransectData& transect) {
  const Index n = u_processed_mps.size();
  if (u_mps.size() != n || v_mps.size() != n || valid_data.cols() != n)
    return;
  const auto valid = valid_data.row(boat_row::kAll).transpose();
  // Needs at least two non-NaN raw u values and two valid ensembles.
  if (nancount(u_mps) <= 1 || valid.count() <= 1)
    return;
  const ArrayXd t = ensemble_times(transect, n);
  const auto fill = [&](const ArrayXd& values) {
    std::vector<double> x, y;
    for (Index i = 0; i < n; ++i)
      if (valid(i) && !std::isnan(t(i))) {
        x.push_back(t(i));
        y.push_back(values(i));
      }
    // Only valid ensembles with a time are points. Ensembles before the first or after the last
    // such time become NaN.
    return interp_linear(x, y, t);
  };
  u_processed_mps = fill(u_mps);
  v_processed_mps = fill(v_mps);
}

void BoatData::interpolate_smooth(const TransectData& transect) {
  const Index n = u_processed_mps.size();
  if (u_mps.size() != n || v_mps.size() != n || valid_data.cols() != n)
    return;
  const auto valid = valid_data.row(boat_row::kAll).transpose();
  const ArrayXd t = ensemble_times(transect, n);
  const ArrayXd u = valid.select(u_mps, kNaN);
  const ArrayXd v = valid.select(v_mps, kNaN);
  // Invalid ensembles take the robust loess fit through the valid ones, while valid ones keep
  // their values.
  const ArrayXd u_smooth = rloess(t, u, 10);
  const ArrayXd v_smooth = rloess(t, v, 10);
  u_processed_mps = u.isNaN().select(u_smooth, u);
  v_processed_mps = v.isNaN().select(v_smooth, v);
}

void BoatData::interpolate_composite(const TransectData& transect) {
  const Index n = u_processed_mps.size();
  if (v_processed_mps.size() != n)
    return;
  // Unlike the other methods, this works on the processed values already in place, not on the
  // valid_data mask.
  if (nancount(u_processed_mps) <= 1)
    return;
  const ArrayXd t = ensemble_times(transect, n);
  std::vector<double> x, yu, yv;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(u_processed_mps(i)) && !std::isnan(t(i))) {
      x.push_back(t(i));
      yu.push_back(u_processed_mps(i));
      yv.push_back(v_processed_mps(i));
    }
  if (x.size() < 2)
    return;
  // Points at one time become one point at the mean, merged pairwise from the end.
  for (std::size_t k = x.size() - 1; k > 0; --k) {
    // For example, three points at one time with values 1, 2 and 3 become one point with (1 + (2 +
    // 3) / 2) / 2 = 1.75.
    if (x[k] == x[k - 1]) {
      yu[k - 1] = (yu[k - 1] + yu[k]) / 2.0;
      yv[k - 1] = (yv[k - 1] + yv[k]) / 2.0;
      x.erase(x.begin() + static_cast<std::ptrdiff_t>(k));
      yu.erase(yu.begin() + static_cast<std::ptrdiff_t>(k));
      yv.erase(yv.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  // Ends are held: before the first point its value, after the last point the last value.
  const ArrayXd tc = t.cwiseMax(x.front()).cwiseMin(x.back());
  u_processed_mps = interp_linear(x, yu, tc);
  v_processed_mps = interp_linear(x, yv, tc);
}

void BoatData::apply_composite(const ArrayXd& u_composite, const ArrayXd& v_composite,
                               const ArrayXi& composite_source) {
  u_processed_mps = u_composite;
  v_processed_mps = v_composite;
  // Labels grow or shrink with the codes. New entries start empty and stay so when their code has
  // no label.
  processed_source.resize(static_cast<std::size_t>(composite_source.size()));
  for (Index i = 0; i < composite_source.size(); ++i)
    if (const char* label = composite_label(composite_source(i)))
      processed_source[static_cast<std::size_t>(i)] = label;
}

// ---------------------------------------------------------------------------------------------
// BoatStructure

void BoatStructure::add_boat_object(std::string_view source, const ArrayXXd& vel_in,
                                    const ArrayXd& freq_in, std::string coord_sys_in,
                                    std::string_view nav_ref_in, int min_beams,
                                    std::string bottom_mode) {
  BoatData b;
  // Only bottom track gets the beam minimum and bottom mode. Any other reference name adds
  // nothing, and an existing object in the slot is replaced.
  if (nav_ref_in == "BT") {
    b.populate_data(source, vel_in, freq_in, std::move(coord_sys_in), "BT", min_beams,
                    std::move(bottom_mode));
    bt_vel = std::move(b);
  } else if (nav_ref_in == "GGA" || nav_ref_in == "VTG") {
    b.populate_data(source, vel_in, freq_in, std::move(coord_sys_in), std::string(nav_ref_in));
    (nav_ref_in == "GGA" ? gga_vel : vtg_vel) = std::move(b);
  }
}

void BoatStructure::set_nav_reference(std::string_view reference) {
  // Accepts either the reference name or the slot name. Anything else leaves selected unchanged.
  if (reference == "BT" || reference == "bt_vel")
    selected = "bt_vel";
  else if (reference == "GGA" || reference == "gga_vel")
    selected = "gga_vel";
  else if (reference == "VTG" || reference == "vtg_vel")
    selected = "vtg_vel";
}

void BoatStructure::change_nav_reference(std::string_view reference, const TransectData& transect) {
  set_nav_reference(reference);
  composite_tracks(transect);
}

void BoatStructure::change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                                     const InstrumentData& adcp) {
  for (auto* b : {&bt_vel, &gga_vel, &vtg_vel})
    if (*b)
      (*b)->change_coord_sys(new_coord_sys, sensors, adcp);
}

void BoatStructure::own_tracks(const TransectData& transect) {
  for (auto* slot_ptr : {&bt_vel, &gga_vel, &vtg_vel}) {
    std::optional<BoatData>& b = *slot_ptr;
    if (!b)
      continue;
    // A GPS object with no raw velocities is dropped here and rebuilt by composite_tracks when
    // needed.
    if (b->nav_ref != "BT" && b->u_mps.size() == 0) {
      b.reset();  // made only to carry a composite
      continue;
    }
    b->apply_interpolation(transect);
    const Index n = b->u_processed_mps.size();
    ArrayXi code(n);
    const int own = nav_ref_code(b->nav_ref);
    for (Index i = 0; i < n; ++i) {
      // Source codes: the reference's own code where valid, 0 where interpolation filled a value,
      // and -1 where the value is still NaN.
      if (b->valid_data.cols() == n && b->valid_data(boat_row::kAll, i))
        code(i) = own;
      else
        code(i) = std::isnan(b->u_processed_mps(i)) ? -1 : 0;
    }
    const ArrayXd u = b->u_processed_mps;
    const ArrayXd v = b->v_processed_mps;
    b->apply_composite(u, v, code);
  }
}

void BoatStructure::composite_tracks(const TransectData& transect,
                                     std::optional<std::string> setting) {
  if (setting)
    composite = *setting;

  // Every reference first gets its own interpolated velocities back, so that a composite is
  // always built from them and never from an earlier composite.
  own_tracks(transect);
  if (composite != "On")
    return;
  if (selected != "bt_vel" && selected != "gga_vel" && selected != "vtg_vel")
    return;
  // Bottom track can be selected only when present. A missing GPS reference is created below.
  if (selected == "bt_vel" && !bt_vel)
    return;

  Index n = 0;
  // The composite has the length of the longest processed track. Sources of another length give no
  // values.
  for (const auto* b : {&bt_vel, &gga_vel, &vtg_vel})
    if (*b)
      n = std::max(n, (*b)->u_processed_mps.size());
  // Each source's own valid processed velocities; an absent source has none.
  const auto masked = [&](const std::optional<BoatData>& b) -> std::pair<ArrayXd, ArrayXd> {
    if (!b || b->u_processed_mps.size() != n || b->valid_data.cols() != n)
      return {nans(n), nans(n)};
    const auto valid = b->valid_data.row(boat_row::kAll).transpose();
    return {valid.select(b->u_processed_mps, kNaN), valid.select(b->v_processed_mps, kNaN)};
  };
  const auto [bt_u, bt_v] = masked(bt_vel);
  const auto [gga_u, gga_v] = masked(gga_vel);
  const auto [vtg_u, vtg_v] = masked(vtg_vel);

  ArrayXd u = nans(n), v = nans(n);
  ArrayXi code = ArrayXi::Constant(n, -1);
  const auto fill = [&](const ArrayXd& su, const ArrayXd& sv, int c) {
    if (su.size() != n || sv.size() != n)
      return;
    for (Index i = 0; i < n; ++i)
      if (std::isnan(u(i)) && !std::isnan(su(i))) {
        u(i) = su(i);
        v(i) = sv(i);
        code(i) = c;
      }
  };
  // Each ensemble takes the first source in this order that has a valid value. For bottom track
  // the order is BT, VTG, GGA, and then BT's own interpolated values, labelled 0. For example,
  // with BT invalid, VTG NaN and GGA valid, the value is GGA's, with code 2.
  if (selected == "bt_vel") {
    fill(bt_u, bt_v, 1);
    fill(vtg_u, vtg_v, 3);
    fill(gga_u, gga_v, 2);
    fill(bt_vel->u_processed_mps, bt_vel->v_processed_mps, 0);
  } else if (selected == "gga_vel") {
    fill(gga_u, gga_v, 2);
    fill(vtg_u, vtg_v, 3);
    fill(bt_u, bt_v, 1);
  } else {
    fill(vtg_u, vtg_v, 3);
    fill(gga_u, gga_v, 2);
    fill(bt_u, bt_v, 1);
  }

  std::optional<BoatData>& target =
      selected == "bt_vel" ? bt_vel : (selected == "gga_vel" ? gga_vel : vtg_vel);
  if (!target) {
    // A GPS reference the transect lacks is created empty, to carry the composite.
    BoatData empty;
    // The carrier has no raw velocities and an all-invalid mask, so the next own_tracks drops it.
    empty.nav_ref = selected == "gga_vel" ? "GGA" : "VTG";
    empty.valid_data = ArrayXXb::Constant(6, n, false);
    empty.processed_source.assign(static_cast<std::size_t>(n), "");
    empty.interpolate = "None";
    target = std::move(empty);
  }
  target->apply_composite(u, v, code);
  // Gaps left by every source are filled by interpolating through the composite's numbers, with
  // both ends held.
  target->interpolate_composite(transect);
}

BoatTrack BoatStructure::compute_boat_track(const TransectData& transect,
                                            std::optional<std::string_view> ref) {
  // The track is always read from transect.boat_vel, falling back to bottom track when the
  // requested reference is absent.
  const BoatStructure& s = transect.boat_vel;
  const BoatData* b = s.get(ref ? *ref : std::string_view(s.selected));
  if (!b)
    b = s.get("bt_vel");
  BoatTrack track{nans(1), nans(1), nans(1)};
  if (!b)
    return track;
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  const Index n = b->u_processed_mps.size();
  const auto& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  ArrayXd x(m), y(m);
  for (Index k = 0; k < m; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    // Each ensemble listed in in_transect_idx moves by velocity times duration. Indices outside
    // the velocities or durations give NaN.
    const bool ok = i >= 0 && i < n && i < dur.size() && b->v_processed_mps.size() == n;
    x(k) = ok ? b->u_processed_mps(i) * dur(i) : kNaN;
    y(k) = ok ? b->v_processed_mps(i) * dur(i) : kNaN;
  }
  // With fewer than two displacements the track stays at one NaN each.
  if (nancount(x) <= 1)
    return track;
  track.track_x_m = nancumsum(x);
  track.track_y_m = nancumsum(y);
  // Distance adds the length of each step. For example, a step of (3, 4) m adds 5 m.
  track.distance_m = nancumsum((x.square() + y.square()).sqrt());
  return track;
}

}  // namespace dulo
