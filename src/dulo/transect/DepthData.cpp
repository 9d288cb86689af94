#include "dulo/transect/DepthData.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/numeric/robust_loess.h"
#include "dulo/transect/TransectData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace dulo {

namespace {

// Smooth filter: half width of the running spread, its multiplier, loess span and passes.
constexpr Index kSmoothHalfWidth = 10;
constexpr double kSmoothMultiplier = 15.0;
constexpr Index kSmoothSpan = 20;
constexpr int kSmoothPasses = 2;
// The band is never narrower than this fraction of the depth, nor than kBandFloorM.
constexpr double kBandFloorFraction = 0.05;
constexpr double kBandFloorM = 0.1;
// TRDI filter: a beam deeper than this multiple of another beam sees a multiple reflection.
constexpr double kTrdiRatio = 1.75;

// The raw depths the screening looks at: the depths as read. Were the adjusted depths used,
// a zero reading (no bottom found) would turn into a depth equal to a later draft change.
const ArrayXXd& raw_depths(const DepthData& d) {
  const bool same_shape = d.depth_orig_m.rows() == d.depth_beams_m.rows() &&
                          d.depth_orig_m.cols() == d.depth_beams_m.cols();
  return same_shape ? d.depth_orig_m : d.depth_beams_m;
}

// Beam depths that are neither missing nor zero.
ArrayXXb present_beams(const DepthData& d) {
  const ArrayXXd& raw = raw_depths(d);
  return !(raw.isNaN() || raw == 0.0);
}

// A source filled from elsewhere (a saved file) may lack the validity arrays; screen it
// without a filter then, so that no operation reads arrays of the wrong shape.
void fix_valid_beams(DepthData& d) {
  if (d.valid_beams.rows() != d.depth_beams_m.rows() ||
      d.valid_beams.cols() != d.depth_beams_m.cols())
    d.valid_beams = present_beams(d);
}

void fix_validity(DepthData& d) {
  fix_valid_beams(d);
  if (d.valid_data.size() != d.depth_beams_m.cols())
    d.valid_mean_data();
}

bool is_bottom_track(const DepthData& d) {
  return d.depth_source == "BT";
}

// The single beam row of a vertical beam or depth sounder with NaN where the ensemble is
// invalid.
ArrayXd valid_single_beam(const DepthData& d) {
  const Index n = d.depth_beams_m.cols();
  if (d.depth_beams_m.rows() == 0 || d.valid_data.size() != n)
    return nans(n);
  return d.valid_data.select(d.depth_beams_m.row(0).transpose(), kNaN);
}

// The source's own depth per ensemble before any interpolation: the mean of the valid beams
// (bottom track) or the beam itself, NaN in invalid ensembles.
ArrayXd own_valid_depth(DepthData& d) {
  fix_validity(d);
  if (!is_bottom_track(d))
    return valid_single_beam(d);
  const ArrayXd mean = DepthData::average_depth(d.valid_beams.select(d.depth_beams_m, kNaN),
                                                d.draft_use_m, d.avg_method);
  return d.valid_data.select(mean, kNaN);
}

// Filter steps shared by every filter: ensemble validity and the processed depth.
void finish_filter(DepthData& d) {
  d.valid_mean_data();
  d.depth_processed_m = own_valid_depth(d);
}

// Track increments of each ensemble from the selected boat velocity and the ensemble
// durations; missing where either is missing or where there is no boat velocity.
struct Increments {
  ArrayXd east;
  ArrayXd north;
  ArrayXd duration;

  ArrayXd distance() const { return nancumsum((east.square() + north.square()).sqrt()); }
  ArrayXd elapsed() const { return nancumsum(duration); }
};

Increments track_increments(const TransectData& transect, Index n) {
  Increments inc{nans(n), nans(n), nans(n)};
  if (transect.date_time.ens_duration_sec.size() == n)
    inc.duration = transect.date_time.ens_duration_sec;
  const BoatData* boat = transect.boat_vel.selected_data();
  if (boat != nullptr && boat->u_processed_mps.size() == n && boat->v_processed_mps.size() == n) {
    inc.east = boat->u_processed_mps * inc.duration;
    inc.north = boat->v_processed_mps * inc.duration;
  }
  return inc;
}

// Linear interpolation of y(x) at every position from the anchor positions (x strictly
// increasing over the anchors); NaN before the first and after the last anchor and where x is
// missing. Only positions where `fill` is true are written.
void interpolate_between_anchors(const ArrayXd& x, const ArrayXd& y,
                                 const std::vector<Index>& anchors,
                                 const Eigen::Ref<const ArrayXb>& fill, Eigen::Ref<ArrayXd> out) {
  std::size_t k = 0;  // anchors[k] is the first anchor at or beyond the position's x
  for (Index i = 0; i < x.size(); ++i) {
    if (!fill(i))
      continue;
    const double xi = x(i);
    if (std::isnan(xi)) {
      out(i) = kNaN;
      continue;
    }
    // Anchors come in increasing x while the positions with an x do too.
    while (k < anchors.size() && x(anchors[k]) < xi)
      ++k;
    if (k == anchors.size() || (k == 0 && x(anchors[0]) > xi)) {
      out(i) = kNaN;
      continue;
    }
    const Index right = anchors[k];
    if (x(right) == xi) {
      out(i) = y(right);
      continue;
    }
    const Index left = anchors[k - 1];
    const double t = (xi - x(left)) / (x(right) - x(left));
    out(i) = y(left) + t * (y(right) - y(left));
  }
}

// One processed depth per ensemble from filled beam depths: averaged for bottom track,
// the single row otherwise.
ArrayXd depth_from_beams(const DepthData& d, const ArrayXXd& beams) {
  if (is_bottom_track(d))
    return DepthData::average_depth(beams, d.draft_use_m, d.avg_method);
  if (beams.rows() == 0)
    return nans(beams.cols());
  return beams.row(0).transpose();
}

const char* source_label(int code) {
  switch (code) {
    case 1:
      return "BT";
    case 2:
      return "VB";
    case 3:
      return "DS";
    case 4:
      return "IN";
    default:
      return "NA";
  }
}

int source_code(std::string_view name) {
  if (name == "bt_depths")
    return 1;
  if (name == "vb_depths")
    return 2;
  if (name == "ds_depths")
    return 3;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DepthData

void DepthData::populate_data(const ArrayXXd& depth_in, std::string source_in,
                              const ArrayXd& freq_in, double draft_in,
                              const ArrayXXd& cell_depth_in, const ArrayXXd& cell_size_in) {
  depth_orig_m = depth_in;
  depth_beams_m = depth_in;
  depth_freq_kHz = freq_in;
  depth_source = std::move(source_in);
  depth_source_ens.assign(static_cast<std::size_t>(depth_in.cols()), depth_source);
  draft_orig_m = draft_in;
  draft_use_m = draft_in;
  filter_type = "None";
  interp_type = "None";
  valid_data_method = "Dulo";
  avg_method = is_bottom_track(*this) ? "IDW" : "None";
  depth_cell_depth_orig_m = cell_depth_in;
  depth_cell_size_orig_m = cell_size_in;
  depth_cell_depth_m = cell_depth_in;
  depth_cell_size_m = cell_size_in;
  filter_none();
  finish_filter(*this);
}

void DepthData::change_draft(double draft) {
  const double change = draft - draft_use_m;
  draft_use_m = draft;
  // A depth sounder is mounted apart from the ADCP; the ADCP's draft does not move it.
  if (depth_source != "DS") {
    depth_beams_m += change;
    depth_processed_m += change;
  }
  if (depth_cell_depth_m.size() > 0)
    depth_cell_depth_m += change;
}

void DepthData::sos_correction(double ratio) {
  const double d = draft_use_m;
  // A depth sounder times its echoes with a sound speed of its own: only the ADCP's cells,
  // which every source carries, follow the ADCP's speed of sound.
  if (depth_source != "DS") {
    depth_beams_m = d + (depth_beams_m - d) * ratio;
    depth_processed_m = d + (depth_processed_m - d) * ratio;
  }
  depth_cell_size_m *= ratio;
  depth_cell_depth_m = d + (depth_cell_depth_m - d) * ratio;
}

void DepthData::sos_correction(const ArrayXd& ratio) {
  if (ratio.size() == 1) {
    sos_correction(ratio(0));
    return;
  }
  const Index n = depth_beams_m.cols();
  if (ratio.size() != n)
    return;
  const double d = draft_use_m;
  const auto r = ratio.transpose();
  if (depth_source != "DS") {
    depth_beams_m = ((depth_beams_m - d).rowwise() * r) + d;
    if (depth_processed_m.size() == n)
      depth_processed_m = d + (depth_processed_m - d) * ratio;
  }
  if (depth_cell_size_m.cols() == n)
    depth_cell_size_m.rowwise() *= r;
  if (depth_cell_depth_m.cols() == n)
    depth_cell_depth_m = ((depth_cell_depth_m - d).rowwise() * r) + d;
}

void DepthData::apply_filter(const TransectData& transect, std::optional<std::string> type) {
  if (!type || *type == "Off" || *type == "None") {
    filter_none();
  } else if (*type == "Smooth") {
    filter_smooth(transect);
  } else if (*type == "TRDI" && is_bottom_track(*this)) {
    filter_trdi();
  }
  // "TRDI" on a vertical beam or depth sounder keeps the screening it had.
  fix_valid_beams(*this);
  finish_filter(*this);
}

void DepthData::filter_none() {
  valid_beams = present_beams(*this);
  filter_type = "None";
}

void DepthData::filter_trdi() {
  filter_none();
  filter_type = "TRDI";
  const ArrayXXd& raw = raw_depths(*this);
  const Index beams = raw.rows();
  for (Index i = 0; i < beams; ++i) {
    for (Index j = 0; j < beams; ++j) {
      if (i == j)
        continue;
      // Ratios with a missing or zero depth compare false or are excluded.
      valid_beams.row(i) =
          valid_beams.row(i) && !((raw.row(i) / raw.row(j) > kTrdiRatio) && raw.row(j) != 0.0);
    }
  }
}

void DepthData::filter_smooth(const TransectData& transect) {
  const Index beams = depth_orig_m.rows();
  const Index n = depth_orig_m.cols();
  if (depth_beams_m.rows() != beams || depth_beams_m.cols() != n) {
    // Depths as read and as adjusted that do not match (a damaged saved file): no band.
    filter_none();
    filter_type = "Smooth";
    return;
  }
  // Depths at or above the transducer face are no readings.
  const ArrayXXd raw = (depth_orig_m > 0.0).select(depth_orig_m, kNaN);

  // The band is computed once per source; a band of another shape (a saved file that does not
  // match its depths) is computed anew.
  const bool band_fits = smooth_depth.size() > 0 && smooth_depth.rows() == beams &&
                         smooth_depth.cols() == n && smooth_upper_limit.rows() == beams &&
                         smooth_upper_limit.cols() == n && smooth_lower_limit.rows() == beams &&
                         smooth_lower_limit.cols() == n;
  if (!band_fits) {
    const Increments inc = track_increments(transect, n);
    // Distance along the track unless the boat velocity leaves gaps; time otherwise.
    const ArrayXd x = nancount(inc.east) > n - 2 ? inc.distance() : inc.elapsed();

    smooth_depth = nans(beams, n);
    smooth_upper_limit = nans(beams, n);
    smooth_lower_limit = nans(beams, n);
    for (Index b = 0; b < beams; ++b) {
      const ArrayXd depth = raw.row(b).transpose();
      // A beam is smoothed when its present depths outnumber half the number of beams.
      if (2 * nancount(depth) <= beams)
        continue;
      ArrayXd smooth = depth;
      if (n > 1) {
        try {
          smooth = rloess(x, depth, kSmoothSpan);
        } catch (const std::exception&) {
          smooth = depth;
        }
      }
      const ArrayXb present = !depth.isNaN();
      const ArrayXd floor = (kBandFloorFraction * depth).max(kBandFloorM);
      ArrayXd residual = depth - smooth;
      ArrayXd upper = nans(n);
      ArrayXd lower = nans(n);
      for (int pass = 0; pass < kSmoothPasses; ++pass) {
        ArrayXd criterion = kSmoothMultiplier * run_iqr(kSmoothHalfWidth, residual);
        // Where the depth is present the band is at least the floor, also where too few
        // residuals remain around it to measure their spread.
        criterion = (present && !(criterion >= floor)).select(floor, criterion);
        upper = smooth + criterion;
        lower = smooth - criterion;
        residual = (depth > upper || depth < lower).select(kNaN, residual);
      }
      smooth_depth.row(b) = smooth.transpose();
      smooth_upper_limit.row(b) = upper.transpose();
      smooth_lower_limit.row(b) = lower.transpose();
    }
  }

  filter_none();
  filter_type = "Smooth";
  for (Index b = 0; b < beams; ++b) {
    if (nansum(smooth_upper_limit.row(b)) > 0.0)
      valid_beams.row(b) = valid_beams.row(b) && !(raw.row(b) > smooth_upper_limit.row(b) ||
                                                   raw.row(b) < smooth_lower_limit.row(b));
    else  // a beam too sparse for a band keeps only its readings
      valid_beams.row(b) = valid_beams.row(b) && !raw.row(b).isNaN();
  }
}

void DepthData::valid_mean_data() {
  fix_valid_beams(*this);
  const Index n = valid_beams.cols();
  if (is_bottom_track(*this)) {
    const int needed = valid_data_method == "TRDI" ? 3 : 2;
    valid_data = (valid_beams.cast<int>().colwise().sum() >= needed).transpose();
  } else if (valid_beams.rows() > 0) {
    valid_data = valid_beams.row(0).transpose();
  } else {
    valid_data = ArrayXb::Constant(n, false);
  }
}

void DepthData::compute_avg_bt_depth(std::optional<std::string> method) {
  if (method)
    avg_method = *method;
  fix_validity(*this);
  const ArrayXd mean =
      average_depth(valid_beams.select(depth_beams_m, kNaN), draft_use_m, avg_method);
  depth_processed_m = valid_data.select(mean, kNaN);
}

ArrayXd DepthData::average_depth(const ArrayXXd& depth, double draft, std::string_view method) {
  if (depth.rows() == 0)
    return nans(depth.cols());
  if (method == "Simple")
    return nanmean_cols(depth);
  // Inverse-range weighting: each beam weighs 1 - r / R, so the deeper beams weigh less.
  const ArrayXXb present = !depth.isNaN();
  const ArrayXXd range = present.select(depth - draft, 0.0);
  const Eigen::Array<double, 1, Eigen::Dynamic> range_sum = range.colwise().sum();
  const ArrayXXd weight = present.select(1.0 - range.rowwise() / range_sum, 0.0);
  const ArrayXd mean =
      draft + ((range * weight).colwise().sum() / weight.colwise().sum()).transpose();
  // No beam, or a single beam of weight 0, leaves only the draft.
  return (mean == draft).select(kNaN, mean);
}

ArrayXd DepthData::run_iqr(Index half_width, const ArrayXd& data) {
  const Index n = data.size();
  if (n < 20)
    half_width = n / 2;
  half_width = std::max<Index>(half_width, 0);
  ArrayXd out(n);
  ArrayXd sample(2 * half_width);
  for (Index i = 0; i < n; ++i) {
    Index k = 0;
    for (Index j = std::max<Index>(0, i - half_width); j < i; ++j)
      sample(k++) = data(j);
    for (Index j = i + 1; j <= std::min(n - 1, i + half_width); ++j)
      sample(k++) = data(j);
    out(i) = iqr(sample.head(k));
  }
  return out;
}

void DepthData::apply_interpolation(const TransectData& transect,
                                    std::optional<std::string> method) {
  if (method)
    interp_type = *method;
  if (interp_type == "None")
    interpolate_none();
  else if (interp_type == "HoldLast")
    interpolate_hold_last();
  else if (interp_type == "Smooth")
    interpolate_smooth(transect);
  else
    interpolate_linear(transect);

  const Index n = depth_processed_m.size();
  if (static_cast<Index>(depth_source_ens.size()) != n)
    depth_source_ens.resize(static_cast<std::size_t>(n), depth_source);
  if (valid_data.size() != n)
    return;
  for (Index i = 0; i < n; ++i)
    if (!valid_data(i) && !std::isnan(depth_processed_m(i)))
      depth_source_ens[static_cast<std::size_t>(i)] = "IN";
}

void DepthData::apply_composite(const ArrayXd& comp_depth, const ArrayXi& comp_source) {
  depth_processed_m = comp_depth;
  depth_source_ens.resize(static_cast<std::size_t>(comp_source.size()));
  for (Index i = 0; i < comp_source.size(); ++i)
    depth_source_ens[static_cast<std::size_t>(i)] = source_label(comp_source(i));
}

void DepthData::interpolate_none() {
  depth_processed_m = own_valid_depth(*this);
  interp_type = "None";
}

void DepthData::interpolate_hold_last() {
  for (Index i = 1; i < depth_processed_m.size(); ++i)
    if (std::isnan(depth_processed_m(i)))
      depth_processed_m(i) = depth_processed_m(i - 1);
  interp_type = "HoldLast";
}

void DepthData::interpolate_smooth(const TransectData& /*transect*/) {
  fix_validity(*this);
  const bool has_band = smooth_depth.size() > 0 && smooth_depth.rows() == depth_beams_m.rows() &&
                        smooth_depth.cols() == depth_beams_m.cols();
  if (!has_band) {
    interpolate_none();
    interp_type = "Smooth";
    return;
  }
  // The smoothed depths follow the depths as read; move them with the draft as the beam depths
  // were moved (a depth sounder does not move with the draft).
  double shift = draft_use_m - draft_orig_m;
  if (depth_source == "DS" || std::isnan(shift))
    shift = 0.0;
  // Only gaps between valid depths of the beam are filled, and only with depths below the
  // transducer: beyond the ends the local quadratics of the smoother extrapolate without bound.
  ArrayXXd filled = valid_beams.select(depth_beams_m, kNaN);
  for (Index b = 0; b < filled.rows(); ++b) {
    Index first = -1, last = -1;
    for (Index i = 0; i < filled.cols(); ++i)
      if (valid_beams(b, i)) {
        if (first < 0)
          first = i;
        last = i;
      }
    for (Index i = first + 1; first >= 0 && i < last; ++i) {
      const double fill = smooth_depth(b, i) + shift;
      if (!valid_beams(b, i) && fill > draft_use_m)
        filled(b, i) = fill;
    }
  }
  depth_processed_m = depth_from_beams(*this, filled);
  interp_type = "Smooth";
}

void DepthData::interpolate_linear(const TransectData& transect) {
  fix_validity(*this);
  const Index beams = depth_beams_m.rows();
  const Index n = depth_beams_m.cols();

  // Abscissa: distance along the track when the boat velocity has no gap after the first
  // ensemble, time otherwise.
  const Increments inc = track_increments(transect, n);
  const bool by_distance = n < 2 || !inc.east.tail(n - 1).isNaN().any();
  const ArrayXd x = by_distance ? inc.distance() : inc.elapsed();

  // Only the valid beam depths anchor the interpolation: a rejected reading (a zero where no
  // bottom was found, a multiple reflection) must not pull an anchor towards it.
  ArrayXXd filled = valid_beams.select(depth_beams_m, kNaN);

  // Ensembles that do not advance x (a stationary boat, or no time between ensembles) are
  // collapsed into the first ensemble of their run, which takes the mean of the valid depths
  // read in the run; the others drop out. The remaining x values increase strictly.
  ArrayXd x_mono = x;
  ArrayXXd depth_mono = filled;
  for (Index start = 0; start < n;) {
    Index end = start + 1;
    while (end < n && !(x(end) > x(start)))
      ++end;
    const Index len = end - start;
    if (len > 1) {
      for (Index b = 0; b < beams; ++b)
        depth_mono(b, start) = nanmean(filled.row(b).segment(start, len));
      depth_mono.block(0, start + 1, beams, len - 1).setConstant(kNaN);
      x_mono.segment(start + 1, len - 1).setConstant(kNaN);
    }
    start = end;
  }

  std::vector<Index> anchors;
  anchors.reserve(static_cast<std::size_t>(n));
  ArrayXd row(n);
  ArrayXd beam_depth(n);
  for (Index b = 0; b < beams; ++b) {
    anchors.clear();
    beam_depth = depth_mono.row(b).transpose();
    for (Index i = 0; i < n; ++i)
      if (!std::isnan(x_mono(i)) && !std::isnan(beam_depth(i)))
        anchors.push_back(i);
    if (anchors.size() < 2)
      continue;
    row = filled.row(b).transpose();
    const ArrayXb invalid = !valid_beams.row(b).transpose();
    interpolate_between_anchors(x_mono, beam_depth, anchors, invalid, row);
    filled.row(b) = row.transpose();
  }
  depth_processed_m = depth_from_beams(*this, filled);
  interp_type = "Linear";
}

// ---------------------------------------------------------------------------------------------
// DepthStructure

void DepthStructure::add_depth_object(const ArrayXXd& depth_in, std::string_view source_in,
                                      const ArrayXd& freq_in, double draft_in,
                                      const ArrayXXd& cell_depth_in, const ArrayXXd& cell_size_in) {
  std::optional<DepthData>* target = nullptr;
  if (source_in == "BT")
    target = &bt_depths;
  else if (source_in == "VB")
    target = &vb_depths;
  else if (source_in == "DS")
    target = &ds_depths;
  if (target == nullptr)
    return;
  target->emplace();
  (*target)->populate_data(depth_in, std::string(source_in), freq_in, draft_in, cell_depth_in,
                           cell_size_in);
}

void DepthStructure::depth_filter(const TransectData& transect,
                                  std::optional<std::string> filter_method) {
  for (std::optional<DepthData>* d : {&bt_depths, &vb_depths, &ds_depths})
    if (*d)
      (*d)->apply_filter(transect, filter_method);
}

void DepthStructure::depth_interpolation(const TransectData& transect,
                                         std::optional<std::string> method) {
  for (std::optional<DepthData>* d : {&bt_depths, &vb_depths, &ds_depths})
    if (*d)
      (*d)->apply_interpolation(transect, method);
}

void DepthStructure::composite_depths(const TransectData& transect,
                                      std::optional<std::string> setting) {
  if (setting)
    composite = *setting;
  DepthData* sel = get(selected);
  if (sel == nullptr)
    return;
  fix_validity(*sel);
  const Index n = sel->depth_beams_m.cols();
  const int own_code = source_code(selected);

  if (composite == "On") {
    // Each source's depth where it is valid without interpolation.
    auto valid_depth = [n](const DepthData* d) -> ArrayXd {
      if (d == nullptr || d->depth_processed_m.size() != n || d->valid_data.size() != n)
        return nans(n);
      return d->valid_data.select(d->depth_processed_m, kNaN);
    };
    // The order in which the sources fill the selected one's gaps.
    std::array<const char*, 3> order = {"bt_depths", "ds_depths", "vb_depths"};
    if (selected == "vb_depths")
      order = {"vb_depths", "ds_depths", "bt_depths"};
    else if (selected == "ds_depths")
      order = {"ds_depths", "vb_depths", "bt_depths"};

    ArrayXd comp = nans(n);
    ArrayXi code = ArrayXi::Zero(n);
    auto fill = [&](const ArrayXd& values, int value_code) {
      if (values.size() != n)
        return;
      const ArrayXb gap = comp.isNaN() && !values.isNaN();
      comp = gap.select(values, comp);
      code = gap.select(value_code, code);
    };
    for (const char* name : order)
      fill(valid_depth(get(name)), source_code(name));
    fill(sel->depth_processed_m, 4);  // the selected source's own interpolation
    sel->apply_composite(comp, code);
    return;
  }

  // Off: the selected source alone. A composite may have filled its processed depths from the
  // other sources, so its interpolation restarts from its own valid depths.
  const ArrayXi code = sel->valid_data.select(own_code, ArrayXi::Zero(n));
  sel->depth_processed_m = own_valid_depth(*sel);
  sel->apply_interpolation(transect);
  sel->apply_composite(sel->depth_processed_m, code);
}

// Every source carries its own copy of the ADCP's cell geometry, and the discharge uses the
// selected source's copy: all of them follow, the depth sounder with its cells only.
void DepthStructure::sos_correction(double ratio) {
  for (std::optional<DepthData>* d : {&bt_depths, &vb_depths, &ds_depths})
    if (*d)
      (*d)->sos_correction(ratio);
}

void DepthStructure::sos_correction(const ArrayXd& ratio) {
  for (std::optional<DepthData>* d : {&bt_depths, &vb_depths, &ds_depths})
    if (*d)
      (*d)->sos_correction(ratio);
}

}  // namespace dulo
