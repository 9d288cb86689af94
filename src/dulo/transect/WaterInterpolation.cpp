// Filling of the invalid water-track cells: by ensemble (copying neighbouring profiles or
// interpolating over a triangulation of the section), by cell (along the profile) or by the
// above-below-before-after inverse-distance mean.

#include "dulo/numeric/abba_2d_interpolation.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/linear_surface.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"
#include "dulo/transect/WaterData.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dulo {

namespace {

bool same_shape(const ArrayXXd& a, Index rows, Index cols) {
  return a.rows() == rows && a.cols() == cols;
}

// One validity row of the water data as a cells x ensembles array; all false when the stack
// does not match the velocities.
ArrayXXb valid_row(const WaterData& wt, Index row) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  const Array3b& vd = wt.valid_data;
  // A stack too short to hold the row, or sized differently from the velocities, counts as no
  // valid cell.
  if (vd.slices() <= row || vd.rows() != rows || vd.cols() != cols)
    return ArrayXXb::Constant(rows, cols, false);
  return vd(row);
}

// Ensembles with at least one valid cell.
std::vector<char> valid_ensembles(const ArrayXXb& valid) {
  std::vector<char> out(static_cast<std::size_t>(valid.cols()), 0);
  for (Index e = 0; e < valid.cols(); ++e)
    out[static_cast<std::size_t>(e)] = valid.col(e).any() ? 1 : 0;
  return out;
}

// `values` at the valid cells, NaN elsewhere; NaN everywhere when the shapes differ.
ArrayXXd masked(const ArrayXXd& values, const ArrayXXb& valid) {
  if (!same_shape(values, valid.rows(), valid.cols()))
    return nans(valid.rows(), valid.cols());
  return valid.select(values, kNaN);
}

// The selected boat velocity when it has at least `min_valid` valid ensembles.
const BoatData* usable_boat(const TransectData& transect, Index min_valid) {
  // Valid ensembles are counted in the boat's combined validity row. A missing row or too few
  // valid ensembles give null.
  const BoatData* boat = transect.boat_vel.selected_data();
  if (boat == nullptr || boat->valid_data.rows() <= boat_row::kAll)
    return nullptr;
  if (boat->valid_data.row(boat_row::kAll).count() < min_valid)
    return nullptr;
  return boat;
}

// The selected depth source when its arrays cover the water cells.
const DepthData* usable_depth(const TransectData& transect, Index rows, Index cols) {
  const DepthData* depth = transect.depths.selected_data();
  if (depth == nullptr || depth->depth_processed_m.size() != cols ||
      !same_shape(depth->depth_cell_depth_m, rows, cols))
    return nullptr;
  return depth;
}

// Linear interpolation over the section: u and v of the valid cells on the plane of relative
// height above the bed and distance along the track, evaluated at the cells that a profile
// is expected to reach. Returns false (leaving the water data as it is) when the inputs do not
// allow it.
bool interpolate_section_linear(WaterData& wt, const TransectData& transect,
                                const ArrayXXb& valid) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  const BoatData* boat = usable_boat(transect, 1);
  const DepthData* depth = usable_depth(transect, rows, cols);
  if (boat == nullptr || depth == nullptr)
    return false;

  // Relative height of every cell above the bed.
  ArrayXXd z(rows, cols);
  for (Index e = 0; e < cols; ++e) {
    const double d = depth->depth_processed_m(e);
    for (Index r = 0; r < rows; ++r)
      z(r, e) = (d - depth->depth_cell_depth_m(r, e)) / d;
  }

  // Distance made good along the track; missing increments count nothing.
  ColumnPoints pts;
  pts.column_y = ArrayXd::Zero(cols);
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  const bool boat_ok = boat->u_processed_mps.size() == cols &&
                       boat->v_processed_mps.size() == cols && dur.size() == cols;
  double sum = 0.0;
  for (Index e = 0; e < cols; ++e) {
    if (boat_ok) {
      const double x = boat->u_processed_mps(e) * dur(e);
      const double y = boat->v_processed_mps(e) * dur(e);
      const double inc = std::sqrt(x * x + y * y);
      if (!std::isnan(inc))
        sum += inc;
    }
    pts.column_y(e) = sum;
  }

  // The valid cells with a height are the points, ensemble by ensemble.
  const ArrayXXb targets = wt.estimate_processed_valid_cells(transect);
  const ArrayXXd u = masked(wt.u_mps, valid);
  const ArrayXXd v = masked(wt.v_mps, valid);
  pts.xy.reserve(static_cast<std::size_t>(2 * valid.count()));
  pts.uv.reserve(static_cast<std::size_t>(valid.count()));
  pts.first.reserve(static_cast<std::size_t>(cols + 1));
  std::vector<SurfaceQuery> queries;
  std::vector<CellIndex> cells;
  // Points are stored ensemble by ensemble with xy flattened as (height, distance). Each query
  // records a target's height and ensemble, plus the index of the coinciding point or -1 when the
  // target is not itself a point.
  for (Index e = 0; e < cols; ++e) {
    pts.first.push_back(pts.size());
    for (Index r = 0; r < rows; ++r) {
      const bool point = valid(r, e) && !std::isnan(z(r, e));
      if (targets(r, e) && !std::isnan(z(r, e))) {
        queries.push_back({z(r, e), e, point ? static_cast<std::ptrdiff_t>(pts.size()) : -1});
        cells.push_back({r, e});
      }
      if (point) {
        pts.xy.push_back(z(r, e));
        pts.xy.push_back(pts.column_y(e));
        pts.uv.emplace_back(u(r, e), v(r, e));
      }
    }
  }
  // Closing index, so ensemble e's points are first[e] up to first[e + 1].
  pts.first.push_back(pts.size());

  // Only targets receive values. Valid cells with a NaN height are left NaN.
  wt.u_processed_mps = nans(rows, cols);
  wt.v_processed_mps = nans(rows, cols);
  std::vector<std::pair<double, double>> values;
  if (linear_surface_values(pts, queries, SurfaceMethod::kNeighbourhood, values)) {
    for (std::size_t q = 0; q < cells.size(); ++q) {
      wt.u_processed_mps(cells[q].row, cells[q].ens) = values[q].first;
      wt.v_processed_mps(cells[q].row, cells[q].ens) = values[q].second;
    }
    return true;
  }

  // No area to interpolate over: only cells that coincide with a valid one get its value.
  std::map<std::pair<double, double>, std::size_t> at;
  for (std::size_t i = 0; i < pts.size(); ++i)
    at.emplace(std::make_pair(pts.x(i), pts.y(i)), i);
  for (Index e = 0; e < cols; ++e) {
    for (Index r = 0; r < rows; ++r) {
      if (!targets(r, e))
        continue;
      const auto it = at.find({z(r, e), pts.column_y(e)});
      if (it == at.end())
        continue;
      wt.u_processed_mps(r, e) = pts.uv[it->second].first;
      wt.v_processed_mps(r, e) = pts.uv[it->second].second;
    }
  }
  return true;
}

}  // namespace

// --- Dispatch ---

void WaterData::apply_interpolation(const TransectData& transect, std::string_view ens_interp,
                                    std::string_view cells_interp) {
  // Every method starts from the row-0 valid velocities, with NaN elsewhere.
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);

  // "None" keeps the stored method rather than clearing it.
  if (ens_interp != "None")
    interpolate_ens = std::string(ens_interp);
  if (cells_interp != "None")
    interpolate_cells = std::string(cells_interp);

  // "abba" in either setting replaces both methods.
  if (interpolate_ens == "abba" || interpolate_cells == "abba") {
    interpolate_abba(transect);
    return;
  }

  const std::string ens = interpolate_ens;
  if (ens == "None") {
    interpolate_ens_none();
  } else if (ens == "ExpandedT") {
    interpolate_ens_next();
  } else if (ens == "Hold9") {
    interpolate_ens_hold_last_9();
  } else if (ens == "HoldLast" || ens == "Hold") {
    interpolate_ens_hold_last();
  } else if (ens == "Linear") {
    interpolate_ens_linear(transect);
  } else if (ens == "TRDI") {
    interpolate_ens_none();
    interpolate_ens = "TRDI";
  }

  // Cell methods run after the ensemble method and work on its output.
  const std::string cells = interpolate_cells;
  if (cells == "None")
    interpolate_cells_none();
  else if (cells == "TRDI")
    interpolate_cells_trdi(transect);
  else if (cells == "Linear")
    interpolate_cells_linear(transect);
}

// --- Above, below, before, after ---

void WaterData::interpolate_abba(const TransectData& transect) {
  interpolate_ens = "abba";
  interpolate_cells = "abba";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);

  const std::optional<AbbaResult> result = compute_abba_interpolation(*this, valid, transect);
  if (!result || result->size() < 2)
    return;
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  // Values outside the array bounds are skipped.
  auto write = [&](const std::vector<std::pair<CellIndex, double>>& values, ArrayXXd& target) {
    for (const auto& [cell, value] : values)
      if (cell.row >= 0 && cell.row < rows && cell.ens >= 0 && cell.ens < cols)
        target(cell.row, cell.ens) = value;
  };
  write((*result)[0], u_processed_mps);
  write((*result)[1], v_processed_mps);
}

std::optional<AbbaResult> WaterData::compute_abba_interpolation(const WaterData& wt,
                                                                const ArrayXXb& valid,
                                                                const TransectData& transect) {
  const Index rows = wt.n_cells();
  const Index cols = wt.n_ensembles();
  // No result when shapes differ or no cell is invalid.
  if (valid.rows() != rows || valid.cols() != cols || valid.all())
    return std::nullopt;
  const BoatData* boat = usable_boat(transect, 2);
  if (boat == nullptr || boat->valid_data.cols() != cols)
    return std::nullopt;

  const BoatTrack track = BoatStructure::compute_boat_track(transect);
  ArrayXd x = track.distance_m;
  // Needs one track distance per ensemble and more than one ensemble.
  if (x.size() <= 1 || x.size() != cols)
    return std::nullopt;
  // No distance outside the span of valid boat velocities.
  Index first = -1;
  Index last = -1;
  for (Index e = 0; e < cols; ++e) {
    if (boat->valid_data(boat_row::kAll, e)) {
      if (first < 0)
        first = e;
      last = e;
    }
  }
  for (Index e = 0; e < first; ++e)
    x(e) = kNaN;
  for (Index e = last + 1; e < cols; ++e)
    x(e) = kNaN;

  const DepthData* depth = usable_depth(transect, rows, cols);
  if (depth == nullptr || !same_shape(depth->depth_cell_size_m, rows, cols))
    return std::nullopt;

  // Row 6 is handed to the interpolation as its above-cutoff mask.
  const ArrayXXb above_sl = valid_row(wt, water_row::kExcluded);
  // The processed velocities, or the valid measured ones when they have not been built.
  const ArrayXXd u =
      same_shape(wt.u_processed_mps, rows, cols) ? wt.u_processed_mps : masked(wt.u_mps, valid);
  const ArrayXXd v =
      same_shape(wt.v_processed_mps, rows, cols) ? wt.v_processed_mps : masked(wt.v_mps, valid);
  // Only std::invalid_argument turns into no result; any other exception propagates.
  try {
    return abba_idw_interpolation({std::cref(u), std::cref(v)}, valid, above_sl,
                                  depth->depth_cell_depth_m, depth->depth_cell_size_m,
                                  depth->depth_processed_m, x, true);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// --- Ensemble methods ---

void WaterData::interpolate_ens_none() {
  interpolate_ens = "None";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
}

void WaterData::interpolate_ens_next() {
  interpolate_ens = "ExpandedT";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  // Walking backwards lets a run of invalid ensembles take the profile after it: with 2 and 3
  // invalid and 4 valid, both get ensemble 4's profile. The last ensemble is never filled.
  for (Index e = n_ensembles() - 2; e >= 0; --e) {
    if (!ok[static_cast<std::size_t>(e)]) {
      u_processed_mps.col(e) = u_processed_mps.col(e + 1);
      v_processed_mps.col(e) = v_processed_mps.col(e + 1);
    }
  }
}

void WaterData::interpolate_ens_hold_last() {
  interpolate_ens = "HoldLast";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  // Walking forwards fills a run with the last valid profile before it. The first ensemble is
  // never filled.
  for (Index e = 1; e < n_ensembles(); ++e) {
    if (!ok[static_cast<std::size_t>(e)]) {
      u_processed_mps.col(e) = u_processed_mps.col(e - 1);
      v_processed_mps.col(e) = v_processed_mps.col(e - 1);
    }
  }
}

void WaterData::interpolate_ens_hold_last_9() {
  interpolate_ens = "Hold9";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  int held = 0;
  // After ten copies, the next invalid ensemble resets the counter without a copy and stays NaN,
  // so later copies carry NaN. With ensemble 0 valid and 1 to 15 invalid, only 1 to 10 get its
  // profile.
  for (Index e = 1; e < n_ensembles(); ++e) {
    if (!ok[static_cast<std::size_t>(e)] && held < 10) {
      ++held;
      u_processed_mps.col(e) = u_processed_mps.col(e - 1);
      v_processed_mps.col(e) = v_processed_mps.col(e - 1);
    } else {
      held = 0;
    }
  }
}

void WaterData::interpolate_ens_linear(const TransectData& transect) {
  interpolate_ens = "Linear";
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  u_processed_mps = masked(u_mps, valid);
  v_processed_mps = masked(v_mps, valid);
  const std::vector<char> ok = valid_ensembles(valid);
  // Needs at least two ensembles with a valid cell.
  if (std::count(ok.begin(), ok.end(), 1) > 1)
    interpolate_section_linear(*this, transect, valid);
}

// --- Cell methods ---

void WaterData::interpolate_cells_none() {
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  if (!same_shape(u_processed_mps, valid.rows(), valid.cols()) ||
      !same_shape(v_processed_mps, valid.rows(), valid.cols()))
    return;
  // Invalid cells become NaN only in ensembles that have a valid cell. Ensembles with none keep
  // what the ensemble method copied into them.
  for (Index e = 0; e < valid.cols(); ++e) {
    if (!valid.col(e).any())
      continue;
    for (Index r = 0; r < valid.rows(); ++r) {
      if (!valid(r, e)) {
        u_processed_mps(r, e) = kNaN;
        v_processed_mps(r, e) = kNaN;
      }
    }
  }
}

void WaterData::interpolate_cells_linear(const TransectData& transect) {
  interpolate_cells = "Linear";
  interpolate_section_linear(*this, transect, valid_row(*this, water_row::kAll));
}

void WaterData::interpolate_cells_trdi(const TransectData& transect) {
  interpolate_cells = "TRDI";
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  const DepthData* depth = usable_depth(transect, rows, cols);
  if (depth == nullptr || !same_shape(depth->depth_cell_size_m, rows, cols) ||
      !same_shape(u_processed_mps, rows, cols) || !same_shape(v_processed_mps, rows, cols))
    return;
  const std::string& method = transect.extrap.bot_method;
  const bool power = method == "Power";
  const bool no_slip = method == "No Slip";
  // Any other bottom extrapolation method leaves the profiles as they are.
  if (!power && !no_slip)
    return;
  const double ex = transect.extrap.exponent.value_or(kNaN);
  const ArrayXXb valid = valid_row(*this, water_row::kAll);
  const ArrayXXd& cell_depth = depth->depth_cell_depth_m;
  const ArrayXXd& cell_size = depth->depth_cell_size_m;

  for (Index e = 0; e < cols; ++e) {
    Index first = -1;
    Index last = -1;
    for (Index r = 0; r < rows; ++r) {
      if (valid(r, e)) {
        if (first < 0)
          first = r;
        last = r;
      }
    }
    bool any_target = false;
    // Targets are only the invalid cells strictly between the first and last valid cells. An
    // ensemble with no such cell is skipped.
    for (Index r = first + 1; first >= 0 && r < last; ++r)
      any_target = any_target || !valid(r, e);
    if (!any_target)
      continue;

    const double depth_e = depth->depth_processed_m(e);
    if (power) {
      // Power law fitted to the profile: the measured flow of the valid cells equals the
      // integral of c * h^e over their heights above the bed.
      double su = 0.0;
      double sv = 0.0;
      double area = 0.0;
      // su and sv sum the non-NaN processed values times cell size. A cell whose lower edge would
      // fall below the bed gives a NaN term and is left out of the area. An absent exponent makes
      // every filled value NaN.
      for (Index r = 0; r < rows; ++r) {
        const double s = cell_size(r, e);
        const double pu = u_processed_mps(r, e) * s;
        const double pv = v_processed_mps(r, e) * s;
        if (!std::isnan(pu))
          su += pu;
        if (!std::isnan(pv))
          sv += pv;
        if (std::isnan(u_processed_mps(r, e)))
          continue;
        const double h = depth_e - cell_depth(r, e);
        double h_low = h - s / 2.0;
        if (h_low < 0.0)
          h_low = kNaN;
        const double term = std::pow(h + s / 2.0, ex + 1.0) - std::pow(h_low, ex + 1.0);
        if (!std::isnan(term))
          area += term;
      }
      const double cu = (ex + 1.0) * su / area;
      const double cv = (ex + 1.0) * sv / area;
      for (Index r = first + 1; r < last; ++r) {
        if (valid(r, e))
          continue;
        const double hp = std::pow(depth_e - cell_depth(r, e), ex);
        u_processed_mps(r, e) = cu * hp;
        v_processed_mps(r, e) = cv * hp;
      }
    } else {
      // No-slip: straight lines in depth between the valid cells around each gap.
      Index above = first;
      for (Index r = first + 1; r < last; ++r) {
        if (valid(r, e)) {
          above = r;
          continue;
        }
        Index below = r + 1;
        while (!valid(below, e))
          ++below;
        const double d0 = cell_depth(above, e);
        const double d1 = cell_depth(below, e);
        const double f = d1 == d0 ? 0.0 : (cell_depth(r, e) - d0) / (d1 - d0);
        u_processed_mps(r, e) =
            u_processed_mps(above, e) + f * (u_processed_mps(below, e) - u_processed_mps(above, e));
        v_processed_mps(r, e) =
            v_processed_mps(above, e) + f * (v_processed_mps(below, e) - v_processed_mps(above, e));
      }
    }
  }
}

// --- Cells a profile is expected to reach ---

ArrayXXb WaterData::estimate_processed_valid_cells(const TransectData& transect) const {
  const Index rows = n_cells();
  const Index cols = n_ensembles();
  ArrayXXb out = valid_row(*this, water_row::kAll);
  const std::optional<DepthData>& bt = transect.depths.bt_depths;
  // Without bottom-track cell depths of the right shape, the result is just row 0 AND row 6.
  if (bt && same_shape(bt->depth_cell_depth_m, rows, cols)) {
    const ArrayXXd& cd = bt->depth_cell_depth_m;
    // Depth of the deepest valid cell of each ensemble (NaN where it has none).
    ArrayXd deepest = nans(cols);
    std::vector<char> ok(static_cast<std::size_t>(cols), 0);
    for (Index e = 0; e < cols; ++e) {
      for (Index r = 0; r < rows; ++r) {
        if (out(r, e)) {
          ok[static_cast<std::size_t>(e)] = 1;
          if (std::isnan(deepest(e)) || cd(r, e) > deepest(e))
            deepest(e) = cd(r, e);
        }
      }
    }
    // before(e) and after(e) hold the deepest valid cell depth of the nearest valid ensemble on
    // each side, or 0 when there is none.
    ArrayXd before = ArrayXd::Zero(cols);
    ArrayXd after = ArrayXd::Zero(cols);
    double last = 0.0;
    for (Index e = 0; e < cols; ++e) {
      before(e) = last;
      if (ok[static_cast<std::size_t>(e)])
        last = std::isnan(deepest(e)) ? 0.0 : deepest(e);
    }
    last = 0.0;
    for (Index e = cols - 1; e >= 0; --e) {
      after(e) = last;
      if (ok[static_cast<std::size_t>(e)])
        last = std::isnan(deepest(e)) ? 0.0 : deepest(e);
    }
    // In an ensemble with no valid cell, cells shallower than the larger neighbour depth are
    // expected. Neighbours at 3.2 and 2.8, for example, admit cells with a bottom-track depth
    // below 3.2.
    for (Index e = 0; e < cols; ++e) {
      if (ok[static_cast<std::size_t>(e)])
        continue;
      const double cutoff = std::max(before(e), after(e));
      for (Index r = 0; r < rows; ++r)
        out(r, e) = cd(r, e) < cutoff;
    }
  }
  return out && valid_row(*this, water_row::kExcluded);
}

}  // namespace dulo
