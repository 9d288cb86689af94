/*
 * Keeps a transect's water-track velocities per depth cell and ensemble, together with the
 * nine-row validity stack that screens them. populate_data builds everything from the raw
 * four-component stack, optionally placing separate surface cells above each ensemble's regular
 * cells, and seeds rows 1 to 8 from the side-lobe mask. change_coord_sys fills the unreferenced
 * earth copies that set_nav_reference and change_heading turn into u_mps and v_mps, and
 * sos_correction scales them in place. Each filter stores its setting, rewrites its own row
 * starting from cells_above_sl and recomputes row 0. set_nav_reference resets rows 2 to 8 to row
 * 1, so the filters have to be rerun after it, as adjust_side_lobe does through apply_filter.
 */
#include "dulo/transect/WaterData.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/numeric/robust_loess.h"
#include "dulo/transect/BoatData.h"
#include "dulo/transect/CoordinateTransform.h"
#include "dulo/transect/InstrumentData.h"
#include "dulo/transect/Sensors.h"
#include "dulo/transect/TransectData.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {

using ArrayXXi = Eigen::ArrayXXi;
// Rows in valid_data, kAll through kDepth (0 to 8).
constexpr Index kRows = 9;

// Number of the four components present in each cell of a 4 x cells x N stack.
ArrayXXi components_present(const Array3d& vel) {
  // Counts the non-NaN values among the first four slices only; for example, beams 0.1, NaN, 0.2,
  // 0.3 in one cell give 3, a three-beam solution.
  ArrayXXi count = ArrayXXi::Zero(vel.rows(), vel.cols());
  for (Index k = 0; k < vel.slices() && k < 4; ++k)
    count += (!vel(k).isNaN()).cast<int>();
  return count;
}

// Limits of the automatic difference and vertical filters: median +/- 5 interquartile ranges,
// narrowed (values outside dropped) until the interquartile range no longer changes. Each
// narrowed sample is a run of the sorted values, so one sort serves every pass.
std::pair<double, double> auto_water_limits(const ArrayXXd& values) {
  std::vector<double> sorted = finite_values(values);
  std::sort(sorted.begin(), sorted.end());
  std::size_t from = 0;
  std::size_t to = sorted.size();
  // Median of the run sorted[a, b). With a = 0, b = 4 and values 1, 2, 3, 4, mid is 2 and the
  // result is (2 + 3) / 2 = 2.5; an empty run gives NaN.
  const auto median = [&](std::size_t a, std::size_t b) {
    const std::size_t n = b - a;
    if (n == 0)
      return kNaN;
    const std::size_t mid = a + n / 2;
    return n % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  };
  double lower = kNaN;
  double upper = kNaN;
  // The 1000-pass cap bounds the loop when the interquartile range keeps changing.
  for (int pass = 0; pass < 1000; ++pass) {
    const double q = iqr_sorted(sorted.data() + from, static_cast<Index>(to - from));
    const double m = median(from, to);
    lower = m - 5.0 * q;
    upper = m + 5.0 * q;
    if (std::isnan(lower) || std::isnan(upper))
      break;  // nothing left to narrow: every further pass would be the same
    const auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(to);
    // lower_bound finds the first value >= lower and upper_bound the first value > upper, so
    // values equal to a limit are kept.
    const auto first = std::lower_bound(begin, end, lower);
    const auto last = std::upper_bound(first, end, upper);
    from = static_cast<std::size_t>(first - sorted.begin());
    to = static_cast<std::size_t>(last - sorted.begin());
    // The limits returned are the ones computed at the start of the last pass, from the sample
    // before its final narrowing.
    const double change = iqr_sorted(sorted.data() + from, static_cast<Index>(to - from)) - q;
    if (change == 0.0)
      break;
  }
  return {lower, upper};
}

// Per-ensemble value of a series that may hold one value for every ensemble.
double per_ensemble(const ArrayXd& values, Index i) {
  return sensor_value(values, i);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filling

void WaterData::populate_data(const Array3d& vel_in, const ArrayXd& freq_in,
                              std::string coord_sys_in, std::string nav_ref_in,
                              const Array3d& rssi_in, std::string rssi_units_in,
                              double excluded_dist_in, const ArrayXXb& cells_above_sl_in,
                              double sl_cutoff_per_in, double sl_cutoff_num_in,
                              std::string sl_cutoff_type_in, const ArrayXd& sl_lag_effect_in,
                              std::string wm_in, double blank_in, const Array3d& corr_in,
                              const Surface* surface, const ArrayXd& sl_cutoff_m_in) {
  // Both the current and the original coordinate system and reference are kept: change_coord_sys
  // always converts from orig_coord_sys, and it resets nav_ref to orig_nav_ref.
  frequency = freq_in;
  coord_sys = coord_sys_in;
  orig_coord_sys = std::move(coord_sys_in);
  nav_ref = nav_ref_in;
  orig_nav_ref = std::move(nav_ref_in);
  water_mode = std::move(wm_in);
  excluded_dist_m = excluded_dist_in;
  rssi_units = std::move(rssi_units_in);

  // Slices 0 to 3 are read later as u, v, w and d, so fewer slices cannot be used.
  if (vel_in.slices() < 4)
    throw std::invalid_argument("water velocities: four components per cell are needed");
  const Index n = vel_in.cols();
  // The surface merge happens only when there is one surface count per ensemble and at least one
  // cell in total.
  const bool with_surface =
      surface != nullptr && surface->num_cells.size() == n && nansum(surface->num_cells) > 0.0;
  if (with_surface) {
    // Surface cells first, then each ensemble's regular cells right below its own surface
    // cells.
    const Index c = cells_above_sl_in.rows();
    const Index r = vel_in.rows();
    // Output rows reserved for surface cells. For example, 30 mask rows and 25 regular rows leave
    // s_max = 5.
    const Index s_max = c - r;
    if (s_max < 0 || surface->vel.cols() != n)
      throw std::invalid_argument("water velocities: surface and regular cells do not match");
    // A NaN count is taken as no surface cells.
    const ArrayXd counts = surface->num_cells.isNaN().select(0.0, surface->num_cells);
    const auto merge = [&](const Array3d& surf, const Array3d& regular) {
      Array3d out(4, c, n, kNaN);
      for (Index k = 0; k < 4 && k < surf.slices(); ++k)
        out(k).topRows(std::min(s_max, surf.rows())) =
            surf(k).topRows(std::min(s_max, surf.rows()));
      // Each ensemble's regular profile starts at its own surface count s, clamped to [0, s_max]
      // and truncated to an integer. With s = 3, s_max = 5 and r = 25, regular cells overwrite
      // rows 3 to 27 and rows 28 and 29 stay NaN.
      for (Index i = 0; i < n; ++i) {
        const Index s = std::clamp<Index>(static_cast<Index>(counts(i)), 0, s_max);
        for (Index k = 0; k < 4 && k < regular.slices(); ++k)
          out(k).col(i).segment(s, r) = regular(k).col(i);
      }
      return out;
    };
    raw_vel_mps = merge(surface->vel, vel_in);
    // Missing RSSI or correlation becomes an all-NaN stack of the merged shape.
    rssi = rssi_in.empty() ? Array3d(4, c, n, kNaN) : merge(surface->rssi, rssi_in);
    corr = corr_in.empty() ? Array3d(4, c, n, kNaN) : merge(surface->corr, corr_in);
  } else {
    raw_vel_mps = vel_in;
    rssi = rssi_in.empty() ? Array3d(4, vel_in.rows(), n, kNaN) : rssi_in;
    // A correlation stack of zeros is treated like a missing one. The scan stops at the first
    // nonzero value.
    bool no_corr = corr_in.empty();
    if (!no_corr) {
      no_corr = true;
      for (Index k = 0; k < corr_in.size() && no_corr; ++k)
        no_corr = corr_in.data()[k] == 0.0;
    }
    corr = no_corr ? Array3d(rssi.slices(), rssi.rows(), rssi.cols(), kNaN) : corr_in;
  }
  const Index c = raw_vel_mps.rows();
  // The mask must match the cell count after any merge.
  if (cells_above_sl_in.rows() != c || cells_above_sl_in.cols() != n)
    throw std::invalid_argument("water velocities: side-lobe mask and cells do not match");

  u_mps = raw_vel_mps(0);
  v_mps = raw_vel_mps(1);
  w_mps = raw_vel_mps(2);
  d_mps = raw_vel_mps(3);
  // A NaN blanking distance falls back to the excluded distance.
  blanking_distance_m = std::isnan(blank_in) ? excluded_dist_in : blank_in;
  cells_above_sl = cells_above_sl_in;
  // cells_above_sl_bt keeps the mask as read, so that adjust_side_lobe always restarts from it
  // rather than from an earlier adjustment.
  cells_above_sl_bt = cells_above_sl_in;
  sl_cutoff_percent = sl_cutoff_per_in;
  sl_cutoff_number = sl_cutoff_num_in;
  sl_cutoff_type = std::move(sl_cutoff_type_in);
  sl_lag_effect_m = sl_lag_effect_in;
  sl_cutoff_m = sl_cutoff_m_in;

  // Beam setting 3 keeps three-beam solutions. The other filters start off, with 99 as the stored
  // difference and vertical thresholds.
  beam_filter = 3;
  d_filter = "Off";
  d_filter_threshold = 99.0;
  w_filter = "Off";
  w_filter_threshold = 99.0;
  smooth_filter = "Off";
  smooth_speed = nans(1);
  smooth_upper_limit = nans(1);
  smooth_lower_limit = nans(1);
  interpolate_ens = "None";
  interpolate_cells = "None";

  // Every filter row starts as the side-lobe mask. Row 1 also needs at least three velocity
  // components in the cell.
  valid_data = Array3b(kRows, c, n, false);
  for (Index r = 1; r < kRows; ++r)
    valid_data(r) = cells_above_sl;
  valid_data(water_row::kRaw) = cells_above_sl && components_present(raw_vel_mps) >= 3;
  all_valid_data();

  // Ensembles without a valid cell, and an estimate of the cells they would have had.
  invalid_index.clear();
  num_invalid.clear();
  const ArrayXi row1_count = valid_data(water_row::kRaw).cast<int>().colwise().sum().transpose();
  Index first_with = -1;
  Index last_with = -1;
  // For each ensemble without a valid cell, num_invalid gets the floored mean of the valid-cell
  // counts of the first valid ensemble seen so far and of the latest one. Counts 20 at ensemble 0
  // and 15 at ensemble 1 give floor(35 / 2) = 17 for an empty ensemble 2, and 0 before any valid
  // ensemble.
  for (Index i = 0; i < n; ++i) {
    if (row1_count(i) > 0) {
      if (first_with < 0)
        first_with = i;
      last_with = i;
      continue;
    }
    invalid_index.push_back(i);
    const double nb = last_with >= 0 ? row1_count(last_with) : 0.0;
    const double na = first_with >= 0 ? row1_count(first_with) : 0.0;
    num_invalid.push_back(std::floor((na + nb) / 2.0));
  }

  // Processed velocities start as the raw u and v, set to NaN wherever row 0 is invalid.
  u_processed_mps = valid_data(water_row::kAll).select(u_mps, kNaN);
  v_processed_mps = valid_data(water_row::kAll).select(v_mps, kNaN);
  if (rssi_units == "SNR")
    compute_snr_rng();
}

void WaterData::all_valid_data() {
  // A stack with fewer than nine rows is left as it is.
  if (valid_data.slices() < kRows)
    return;
  auto all = valid_data(water_row::kAll);
  all = valid_data(1);
  for (Index r = 2; r < kRows; ++r)
    all = all && valid_data(r);
}

// ---------------------------------------------------------------------------------------------
// Coordinates, reference, heading, speed of sound

void WaterData::change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                                 const InstrumentData& adcp) {
  // Conversion goes only from a positive rank to a higher one, and always starts from raw_vel_mps,
  // so repeated calls do not compound rotations.
  const std::string_view orig = trim_blanks(orig_coord_sys);
  const int from = coordinate_rank(orig);
  const int to = coordinate_rank(new_coord_sys);
  const Index c = raw_vel_mps.rows();
  const Index n = raw_vel_mps.cols();
  if (orig != new_coord_sys && from > 0 && to > from && raw_vel_mps.slices() >= 4) {
    const HeadingData* heading = sensors.heading_deg.selected_source();
    const SensorData* pitch = sensors.pitch_deg.selected_source();
    const SensorData* roll = sensors.roll_deg.selected_source();
    const ArrayXd none;
    const ArrayXd& h = heading ? heading->data : none;
    const ArrayXd& p = pitch ? pitch->data : none;
    const ArrayXd& r = roll ? roll->data : none;
    u_mps = nans(c, n);
    v_mps = nans(c, n);
    w_mps = nans(c, n);
    d_mps = nans(c, n);
    for (Index i = 0; i < n; ++i) {
      // A levelled source (rank 3) gets pitch and roll 0, and a rank-3 target gets heading 0, so
      // only tilt is removed.
      const bool levelled = from == 3;
      const Eigen::Matrix3d m = instrument_to_earth(to == 3 ? 0.0 : sensor_value(h, i),
                                                    levelled ? 0.0 : sensor_value(p, i),
                                                    levelled ? 0.0 : sensor_value(r, i));
      // The beam-to-instrument matrix is chosen by the ensemble's frequency, one value or one per
      // ensemble.
      const Eigen::Matrix4d& t =
          adcp.t_matrix.for_frequency(per_ensemble(frequency, i), adcp.frequencies_khz);
      for (Index k = 0; k < c; ++k) {
        Eigen::Vector4d inst(raw_vel_mps(0, k, i), raw_vel_mps(1, k, i), raw_vel_mps(2, k, i),
                             raw_vel_mps(3, k, i));
        if (from == 1)
          inst = beam_to_instrument(t, inst, false);  // water has no RiverRay solution
        // A rank-2 target keeps instrument components unrotated. The fourth component is never
        // rotated.
        Eigen::Vector3d e = inst.head<3>();
        if (to != 2)
          e = m * e;
        // An instrument marks bad values as 0 once converted: no velocity is exactly 0.
        const auto value = [](double x) { return x == 0.0 ? kNaN : x; };
        u_mps(k, i) = value(e(0));
        v_mps(k, i) = value(e(1));
        w_mps(k, i) = value(e(2));
        d_mps(k, i) = value(inst(3));
      }
    }
    // The converted velocities carry no navigation reference yet, so nav_ref returns to its
    // original value.
    coord_sys = std::string(new_coord_sys);
    nav_ref = orig_nav_ref;
  } else if (raw_vel_mps.slices() >= 4) {
    u_mps = raw_vel_mps(0);
    v_mps = raw_vel_mps(1);
    w_mps = raw_vel_mps(2);
    d_mps = raw_vel_mps(3);
    if (adcp.manufacturer == "TRDI")
      for (ArrayXXd* a : {&u_mps, &v_mps, &w_mps, &d_mps})
        *a = (*a == 0.0).select(kNaN, *a);
  }
  // Processed velocities go back to unfiltered values. The earth copies, which set_nav_reference
  // and change_heading start from, are refreshed only for an "Earth" target.
  u_processed_mps = u_mps;
  v_processed_mps = v_mps;
  if (new_coord_sys == "Earth") {
    u_earth_no_ref_mps = u_mps;
    v_earth_no_ref_mps = v_mps;
  }
}

void WaterData::set_nav_reference(const BoatStructure& boat_vel) {
  const Index c = u_earth_no_ref_mps.rows();
  const Index n = u_earth_no_ref_mps.cols();
  const BoatData* boat = boat_vel.selected_data();
  // Adds the boat velocity of each ensemble to every cell of its column: u(k, i) =
  // u_earth_no_ref(k, i) + boat_u(i). Boat arrays must have exactly one value per ensemble.
  if (boat != nullptr && boat->u_processed_mps.size() == n && boat->v_processed_mps.size() == n) {
    u_mps = u_earth_no_ref_mps.rowwise() + boat->u_processed_mps.transpose();
    v_mps = v_earth_no_ref_mps.rowwise() + boat->v_processed_mps.transpose();
    nav_ref = boat->nav_ref;
  } else {
    u_mps = nans(c, n);
    v_mps = nans(c, n);
    nav_ref =
        boat_vel.selected == "gga_vel" ? "GGA" : (boat_vel.selected == "vtg_vel" ? "VTG" : "BT");
  }
  if (valid_data.slices() < kRows || cells_above_sl.rows() != c || cells_above_sl.cols() != n)
    return;
  // Rows 2 to 8 are overwritten with row 1, discarding earlier filter results until the filters
  // are reapplied.
  valid_data(water_row::kRaw) = cells_above_sl && !u_mps.isNaN();
  for (Index r = 2; r < kRows; ++r)
    valid_data(r) = valid_data(water_row::kRaw);
  all_valid_data();
}

void WaterData::change_heading(const BoatStructure& boat_vel, const ArrayXd& heading_change_deg) {
  const Index n = u_earth_no_ref_mps.cols();
  // A heading change of the wrong length skips the rotation, but the reference is still reapplied.
  if (heading_change_deg.size() == 1 || heading_change_deg.size() == n) {
    for (Index i = 0; i < n; ++i) {
      const double change = per_ensemble(heading_change_deg, i) * kDegToRad;
      const double cs = std::cos(change);
      const double sn = std::sin(change);
      // Clockwise by the change: the polar angle less the change.
      const ArrayXd u = u_earth_no_ref_mps.col(i);
      const ArrayXd v = v_earth_no_ref_mps.col(i);
      u_earth_no_ref_mps.col(i) = u * cs + v * sn;
      v_earth_no_ref_mps.col(i) = v * cs - u * sn;
    }
  }
  set_nav_reference(boat_vel);
}

void WaterData::sos_correction(const ArrayXd& ratio) {
  // A ratio that is neither one value nor one per ensemble changes nothing. w and d are not
  // scaled; for example, a ratio of 1.01 turns u = 0.5 into 0.505.
  const Index n = u_mps.cols();
  if (ratio.size() != 1 && ratio.size() != n)
    return;
  for (ArrayXXd* a : {&u_mps, &v_mps, &u_earth_no_ref_mps, &v_earth_no_ref_mps}) {
    if (a->cols() != n)
      continue;
    if (ratio.size() == 1)
      *a *= ratio(0);
    else
      a->rowwise() *= ratio.transpose();
  }
}

void WaterData::adjust_side_lobe(const TransectData& transect) {
  const DepthData* d = transect.depths.selected_data();
  const Index c = cells_above_sl_bt.rows();
  const Index n = cells_above_sl_bt.cols();
  // Starts from the mask as read, never from the previously adjusted one.
  ArrayXXb mask = cells_above_sl_bt;
  if (d != nullptr && d->depth_cell_depth_m.rows() == c && d->depth_cell_depth_m.cols() == n &&
      d->depth_processed_m.size() == n) {
    const double cos_angle = cosd(transect.adcp.beam_angle_deg);
    const double draft = d->draft_use_m;
    // Cutoff depth. With depth 5, draft 0.5, a 20° beam angle (cos 0.9397) and a lag of 0.1, it is
    // 4.5 × 0.9397 − 0.1 + 0.5 ≈ 4.63.
    const auto cutoff = [&](double depth, Index i) {
      return (depth - draft) * cos_angle - per_ensemble(sl_lag_effect_m, i) + draft;
    };
    const ArrayXXd& cell_depth = d->depth_cell_depth_m;

    if (transect.depths.selected == "vb_depths") {
      // The vertical beam's cutoff, compared at centimetres; where bottom track has no depth its
      // mask is the vertical beam's.
      const DepthData* bt = transect.depths.bt_depths ? &*transect.depths.bt_depths : nullptr;
      for (Index i = 0; i < n; ++i) {
        const double cut = round_half_even(cutoff(d->depth_processed_m(i), i), 2);
        ArrayXb vb_col(c);
        for (Index k = 0; k < c; ++k)
          vb_col(k) = round_half_even(cell_depth(k, i), 2) < cut;
        const bool bt_valid = bt != nullptr && bt->valid_data.size() == n && bt->valid_data(i);
        // Where bottom track is invalid, the vertical-beam column replaces the mask. Otherwise the
        // bottom-track mask is ANDed with it, which the next line does in both cases.
        if (!bt_valid)
          mask.col(i) = vb_col;
        mask.col(i) = mask.col(i) && vb_col;
      }
    }
    const Index beams = d->valid_beams.rows();
    const bool beams_fit = d->valid_beams.cols() == n;
    // Ensembles with four valid beams keep the mask built so far. Ensembles with fewer get the
    // unrounded cutoff test, which replaces the mask when no beam is valid and is ANDed in
    // otherwise.
    for (Index i = 0; i < n; ++i) {
      const Index valid_beams = beams_fit ? d->valid_beams.col(i).count() : 0;
      if (valid_beams >= 4 && beams >= 4)
        continue;
      const double cut = cutoff(d->depth_processed_m(i), i);
      const ArrayXb test = cell_depth.col(i) < cut;
      if (valid_beams == 0)
        mask.col(i) = test;
      else
        mask.col(i) = mask.col(i) && test;
    }
  }
  // Row 1 follows the new mask. apply_filter with default settings then reruns every stored
  // filter, so the other rows follow it too.
  cells_above_sl = mask;
  if (valid_data.slices() >= kRows && u_mps.rows() == c && u_mps.cols() == n) {
    valid_data(water_row::kRaw) = cells_above_sl && !u_mps.isNaN();
    all_valid_data();
  }
  compute_snr_rng();
  apply_filter(transect);
}

// ---------------------------------------------------------------------------------------------
// Filters

void WaterData::apply_filter(const TransectData& transect, const WaterFilterSettings& s) {
  if (valid_data.slices() < kRows)
    return;
  // Given settings run only those filters; passing none reruns all of them with their stored
  // values. A threshold is passed only for "Manual".
  if (s.any()) {
    if (s.difference)
      filter_diff_vel(*s.difference,
                      *s.difference == "Manual" ? s.difference_threshold : std::nullopt);
    if (s.vertical)
      filter_vert_vel(*s.vertical, *s.vertical == "Manual" ? s.vertical_threshold : std::nullopt);
    if (s.other)
      filter_smooth(transect, *s.other);
    if (s.excluded)
      filter_excluded(transect, *s.excluded);
    if (s.snr)
      filter_snr(*s.snr);
    if (s.wt_depth)
      filter_wt_depth(transect, *s.wt_depth);
    // Last: the automatic beam filter relies on the excluded distance.
    if (s.beam)
      filter_beam(*s.beam, &transect);
  } else {
    filter_diff_vel(d_filter, d_filter_threshold);
    filter_vert_vel(w_filter, w_filter_threshold);
    filter_smooth(transect, smooth_filter);
    filter_excluded(transect, excluded_dist_m);
    filter_snr(snr_filter);
    filter_wt_depth(transect, wt_depth_filter);
    filter_beam(beam_filter, &transect);
  }
}

void WaterData::filter_beam(int setting, const TransectData* transect) {
  beam_filter = setting;
  if (valid_data.slices() < kRows)
    return;
  const ArrayXXi present = components_present(raw_vel_mps);
  if (present.rows() != cells_above_sl.rows() || present.cols() != cells_above_sl.cols())
    return;
  // Exactly three components present marks a three-beam solution.
  const ArrayXXb three_beam = present == 3;
  // Setting 4 rejects the 3-beam solutions; cells with 2 or fewer components are row 1's to
  // reject.
  if (setting == 4 || setting == -1)
    valid_data(water_row::kBeam) = cells_above_sl && !three_beam;
  else
    valid_data(water_row::kBeam) = cells_above_sl;
  if (setting == -1 && transect != nullptr && (three_beam && cells_above_sl).any())
    judge_three_beam_solutions(*transect, three_beam && cells_above_sl);
  all_valid_data();
}

void WaterData::judge_three_beam_solutions(const TransectData& transect,
                                           const ArrayXXb& three_beam) {
  // A scratch copy of what the interpolation reads: the 3-beam solutions removed, as the beam
  // filter's setting 4 would leave them.
  WaterData scratch;
  scratch.valid_data = valid_data;
  scratch.all_valid_data();
  scratch.cells_above_sl = cells_above_sl;
  scratch.u_mps = u_mps;
  scratch.v_mps = v_mps;
  scratch.u_processed_mps = three_beam.select(kNaN, u_mps);
  scratch.v_processed_mps = three_beam.select(kNaN, v_mps);
  // Only row 5 decides which cells are sources, regardless of the other filters' rows.
  const ArrayXXb neighbours = scratch.valid_data(water_row::kBeam);
  const std::optional<AbbaResult> result =
      compute_abba_interpolation(scratch, neighbours, transect);
  if (!result || result->size() < 2)
    return;  // nothing to judge them by: they stay rejected
  const auto& u_est = (*result)[0];
  const auto& v_est = (*result)[1];
  // Only three-beam cells are judged. For example, u = 0.6 against an estimate of 0.5 gives 0.2
  // and passes, while u = 0.8 gives 0.6 and stays rejected. filter_beam recomputes row 0
  // afterwards.
  for (std::size_t k = 0; k < u_est.size() && k < v_est.size(); ++k) {
    const CellIndex cell = u_est[k].first;
    if (!three_beam(cell.row, cell.ens))
      continue;
    const double u_ratio = u_mps(cell.row, cell.ens) / u_est[k].second - 1.0;
    const double v_ratio = v_mps(cell.row, cell.ens) / v_est[k].second - 1.0;
    if (std::abs(u_ratio) < 0.5 && std::abs(v_ratio) < 0.5)
      valid_data(water_row::kBeam)(cell.row, cell.ens) = true;
  }
}

namespace {

void limit_filter(WaterData& wt, const ArrayXXd& values, Index row, std::string_view setting,
                  std::optional<double> threshold, double& stored_threshold) {
  double lower = kNaN;
  double upper = kNaN;
  // "Manual" gives ±|threshold|, using the stored threshold when none is given. "Auto" gives
  // median ± 5 IQR. Any other setting puts the limits 1 beyond the data, so no finite value is
  // rejected.
  if (setting == "Manual") {
    const double t = std::abs(threshold.value_or(stored_threshold));
    lower = -t;
    upper = t;
  } else if (setting == "Auto") {
    std::tie(lower, upper) = auto_water_limits(values);
  } else {
    lower = nanmin(values) - 1.0;
    upper = nanmax(values) + 1.0;
  }
  // The stored threshold becomes the upper limit of whatever mode ran. A threshold of -0.3, for
  // example, is stored as 0.3.
  stored_threshold = upper;
  if (wt.valid_data.slices() < kRows || values.rows() != wt.cells_above_sl.rows() ||
      values.cols() != wt.cells_above_sl.cols())
    return;
  // A missing value is never outside the limits; limits that are NaN reject nothing.
  wt.valid_data(row) = wt.cells_above_sl && !(values < lower || values > upper);
  wt.all_valid_data();
}

}  // namespace

void WaterData::filter_diff_vel(std::string_view setting, std::optional<double> threshold) {
  d_filter = std::string(setting);
  if (threshold)
    d_filter_threshold = *threshold;
  limit_filter(*this, d_mps, water_row::kDiff, setting, threshold, d_filter_threshold);
}

void WaterData::filter_vert_vel(std::string_view setting, std::optional<double> threshold) {
  w_filter = std::string(setting);
  if (threshold)
    w_filter_threshold = *threshold;
  limit_filter(*this, w_mps, water_row::kVert, setting, threshold, w_filter_threshold);
}

void WaterData::filter_smooth(const TransectData& transect, std::string_view setting) {
  // The stored name maps "false" to "Off", but the test below uses the setting as given, so only
  // "Auto" runs the filter.
  smooth_filter = setting == "false" ? std::string("Off") : std::string(setting);
  if (valid_data.slices() < kRows)
    return;
  const Index n = u_mps.cols();
  if (setting != "Auto" || n == 0) {
    valid_data(water_row::kSmooth) = cells_above_sl;
    smooth_speed = nans(1);
    smooth_upper_limit = nans(1);
    smooth_lower_limit = nans(1);
    all_valid_data();
    return;
  }
  // Speed of each ensemble's mean u and v; the time axis is cumulative ensemble duration, or 1 to
  // n when durations are missing.
  const ArrayXd u_mean = nanmean_cols(u_mps);
  const ArrayXd v_mean = nanmean_cols(v_mps);
  const ArrayXd speed = (u_mean.square() + v_mean.square()).sqrt();
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  const ArrayXd t =
      dur.size() == n ? nancumsum(dur) : ArrayXd::LinSpaced(n, 1.0, static_cast<double>(n));
  const ArrayXd smooth = rloess(t, speed, 10);
  ArrayXd residual = speed - smooth;
  ArrayXd upper = nans(n), lower = nans(n);
  ArrayXb bad = ArrayXb::Constant(n, false);
  // Three passes: a trimmed running standard deviation of the residuals over 10 ensembles sets ±9
  // sigma limits. Residuals outside them become NaN, so the outliers do not widen the next pass's
  // limits.
  for (int pass = 0; pass < 3; ++pass) {
    const ArrayXd sigma = BoatData::run_std_trim(10, residual);
    upper = smooth + 9.0 * sigma;
    lower = smooth - 9.0 * sigma;
    bad = speed > upper || speed < lower;
    residual = bad.select(kNaN, residual);
  }
  valid_data(water_row::kSmooth) = cells_above_sl;
  // An ensemble outside the limits loses every cell.
  for (Index i = 0; i < n; ++i)
    if (bad(i))
      valid_data(water_row::kSmooth).col(i).setConstant(false);
  smooth_speed = smooth;
  smooth_upper_limit = upper;
  smooth_lower_limit = lower;
  all_valid_data();
}

void WaterData::compute_snr_rng() {
  if (rssi_units != "SNR")
    return;
  const Index n = rssi.cols();
  snr_rng = nans(n);
  if (rssi.rows() != cells_above_sl.rows() || n != cells_above_sl.cols())
    return;
  // Per ensemble, each beam's mean SNR over the cells above the cutoff, then max − min across
  // beams. Means of 20, 25, 30 and 22 give 10.
  for (Index i = 0; i < n; ++i) {
    ArrayXd means(rssi.slices());
    for (Index b = 0; b < rssi.slices(); ++b)
      means(b) = nanmean(cells_above_sl.col(i).select(rssi(b).col(i), kNaN));
    snr_rng(i) = nanmax(means) - nanmin(means);
  }
}

void WaterData::filter_snr(std::string_view setting) {
  snr_filter = std::string(setting);
  if (valid_data.slices() < kRows)
    return;
  valid_data(water_row::kSnr) = cells_above_sl;
  // Only automatic filtering of SNR data rejects anything, and then whole ensembles whose range
  // exceeds 12; a range of 13 is rejected and 10 is kept.
  if (setting == "Auto" && rssi_units == "SNR" && snr_rng.size() == cells_above_sl.cols())
    for (Index i = 0; i < snr_rng.size(); ++i)
      if (snr_rng(i) > 12.0)
        valid_data(water_row::kSnr).col(i).setConstant(false);
  all_valid_data();
}

void WaterData::filter_wt_depth(const TransectData& transect, std::string_view setting) {
  // "true" and "false" are stored as "On" and "Off".
  wt_depth_filter = setting == "true"
                        ? std::string("On")
                        : (setting == "false" ? std::string("Off") : std::string(setting));
  if (valid_data.slices() < kRows)
    return;
  valid_data(water_row::kDepth) = cells_above_sl;
  if (wt_depth_filter == "On") {
    const DepthData* d = transect.depths.selected_data();
    const Index n = cells_above_sl.cols();
    for (Index i = 0; i < n; ++i) {
      // With no selected depth source, every ensemble is rejected.
      const bool has_depth =
          d != nullptr && i < d->depth_processed_m.size() && !std::isnan(d->depth_processed_m(i));
      if (!has_depth)
        valid_data(water_row::kDepth).col(i).setConstant(false);
    }
  }
  all_valid_data();
}

void WaterData::filter_excluded(const TransectData& transect, double setting) {
  excluded_dist_m = setting;
  if (valid_data.slices() < kRows)
    return;
  valid_data(water_row::kExcluded) = cells_above_sl;
  const DepthData* d = transect.depths.selected_data();
  // When the depth arrays do not match the cells, nothing is excluded beyond the side-lobe mask.
  if (d != nullptr && d->depth_cell_depth_m.rows() == cells_above_sl.rows() &&
      d->depth_cell_depth_m.cols() == cells_above_sl.cols() &&
      d->depth_cell_size_m.rows() == cells_above_sl.rows() &&
      d->depth_cell_size_m.cols() == cells_above_sl.cols()) {
    // Compared at millimetres, so that a top exactly at the limit is excluded whatever the
    // rounding of the sums.
    const double limit = round_half_even(setting + d->draft_use_m, 3);
    // Cell top is centre depth minus half the cell size. With an excluded distance of 0.25 and a
    // draft of 0.3, the limit is 0.55, so a cell centred at 0.8 with size 0.5 has its top at 0.55
    // and is excluded.
    const ArrayXXd top = d->depth_cell_depth_m - d->depth_cell_size_m / 2.0;
    for (Index i = 0; i < top.cols(); ++i)
      for (Index k = 0; k < top.rows(); ++k)
        if (round_half_even(top(k, i), 3) <= limit)
          valid_data(water_row::kExcluded)(k, i) = false;
  }
  all_valid_data();
}

}  // namespace dulo
