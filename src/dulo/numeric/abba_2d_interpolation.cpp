#include "dulo/numeric/abba_2d_interpolation.h"

#include "dulo/numeric/nan_stats.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dulo {

namespace {

struct Grid {
  const ArrayXXb& valid;
  const ArrayXXd& match_top;  // vertical ranges used to match cells (normalized when asked)
  const ArrayXXd& match_bottom;
  const ArrayXXd& bottom;  // actual cell bottoms, for the streambed test
  const ArrayXd& depth;
  // Per ensemble: the valid cells and the extent of their matching ranges, so that an
  // ensemble whose valid cells cannot overlap a target is passed over at once.
  std::vector<std::vector<Index>> valid_rows;
  ArrayXd span_top;
  ArrayXd span_bottom;
  // True where the valid cells' ranges deepen with the row (the normal layout), so that the
  // matching cells are one run found by bisection.
  std::vector<char> ordered;
};

// Valid cells of ensemble e whose range overlaps [top, bottom], limits included.
void matching_cells(const Grid& g, Index e, double top, double bottom,
                    std::vector<CellIndex>& out) {
  if (!(top <= g.span_bottom(e) && bottom >= g.span_top(e)))
    return;
  const auto& rows = g.valid_rows[static_cast<std::size_t>(e)];
  if (g.ordered[static_cast<std::size_t>(e)]) {
    auto it = std::lower_bound(rows.begin(), rows.end(), top,
                               [&](Index r, double v) { return g.match_bottom(r, e) < v; });
    for (; it != rows.end() && g.match_top(*it, e) <= bottom; ++it)
      out.push_back({*it, e});
    return;
  }
  for (Index r : rows)
    if (top <= g.match_bottom(r, e) && bottom >= g.match_top(r, e))
      out.push_back({r, e});
}

// Walk from ensemble `start` in steps of `step` until an ensemble gives neighbours or the
// streambed lies between it and the target.
void walk(const Grid& g, Index row, Index ens, Index step, std::vector<CellIndex>& found,
          std::vector<CellIndex>& out) {
  const double top = g.match_top(row, ens);
  const double bottom = g.match_bottom(row, ens);
  const double actual_bottom = g.bottom(row, ens);
  const Index n_ens = g.valid.cols();
  for (Index e = ens + step; e >= 0 && e < n_ens; e += step) {
    found.clear();
    const double d = g.depth(e);
    if (actual_bottom < d) {
      matching_cells(g, e, top, bottom, found);
      if (!found.empty()) {
        out.insert(out.end(), found.begin(), found.end());
        return;
      }
    } else if (actual_bottom > d) {
      return;  // the bed is in the way
    }
  }
}

}  // namespace

AbbaResult abba_idw_interpolation(const DataList& data_list, const ArrayXXb& valid_data,
                                  const ArrayXXb& cells_above_sl, const ArrayXXd& y_centers,
                                  const ArrayXXd& y_cell_size, const ArrayXd& y_depth,
                                  const ArrayXd& x_shiptrack, bool normalize) {
  const Index rows = valid_data.rows();
  const Index cols = valid_data.cols();
  auto same_grid = [&](Index r, Index c) { return r == rows && c == cols; };
  if (!same_grid(cells_above_sl.rows(), cells_above_sl.cols()) ||
      !same_grid(y_centers.rows(), y_centers.cols()) ||
      !same_grid(y_cell_size.rows(), y_cell_size.cols()) || y_depth.size() != cols ||
      x_shiptrack.size() != cols)
    throw std::invalid_argument(
        "abba interpolation: arrays do not share one cells x ensembles grid");
  for (const ArrayXXd& d : data_list)
    if (!same_grid(d.rows(), d.cols()))
      throw std::invalid_argument("abba interpolation: a data array has another shape");

  AbbaResult result(data_list.size());
  if ((valid_data && cells_above_sl).all())
    return result;

  const ArrayXXd top = y_centers - y_cell_size / 2.0;
  const ArrayXXd bottom = y_centers + y_cell_size / 2.0;
  ArrayXXd norm_top, norm_bottom;
  if (normalize) {
    norm_top.resize(rows, cols);
    norm_bottom.resize(rows, cols);
    for (Index e = 0; e < cols; ++e) {
      for (Index r = 0; r < rows; ++r) {
        norm_top(r, e) = round_half_even(top(r, e) / y_depth(e), 3);
        norm_bottom(r, e) = round_half_even(bottom(r, e) / y_depth(e), 3);
      }
    }
  }
  Grid g{valid_data,
         normalize ? norm_top : top,
         normalize ? norm_bottom : bottom,
         bottom,
         y_depth,
         {},
         ArrayXd(cols),
         ArrayXd(cols),
         {}};
  g.valid_rows.resize(static_cast<std::size_t>(cols));
  g.ordered.assign(static_cast<std::size_t>(cols), 1);
  for (Index e = 0; e < cols; ++e) {
    const auto se = static_cast<std::size_t>(e);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    Index prev = -1;
    for (Index r = 0; r < rows; ++r) {
      if (!valid_data(r, e))
        continue;
      g.valid_rows[se].push_back(r);
      const double t = g.match_top(r, e);
      const double b = g.match_bottom(r, e);
      if (!std::isnan(t))
        lo = std::min(lo, t);
      if (!std::isnan(b))
        hi = std::max(hi, b);
      if (std::isnan(t) || std::isnan(b) ||
          (prev >= 0 && (t < g.match_top(prev, e) || b < g.match_bottom(prev, e))))
        g.ordered[se] = 0;
      prev = r;
    }
    g.span_top(e) = lo;
    g.span_bottom(e) = hi;
  }

  std::vector<CellIndex> neighbours;
  std::vector<CellIndex> found;
  for (Index r = 0; r < rows; ++r) {
    for (Index e = 0; e < cols; ++e) {
      if (valid_data(r, e) || !cells_above_sl(r, e))
        continue;
      neighbours.clear();
      for (Index a = r - 1; a >= 0; --a)
        if (valid_data(a, e)) {
          neighbours.push_back({a, e});
          break;
        }
      for (Index b = r + 1; b < rows; ++b)
        if (valid_data(b, e)) {
          neighbours.push_back({b, e});
          break;
        }
      walk(g, r, e, -1, found, neighbours);
      walk(g, r, e, +1, found, neighbours);

      // Inverse-distance weights from the actual cell-centre depths and track distances.
      for (std::size_t k = 0; k < data_list.size(); ++k) {
        double sum_w = 0.0;
        double sum_vw = 0.0;
        for (const CellIndex& nb : neighbours) {
          const double dy = y_centers(nb.row, nb.ens) - y_centers(r, e);
          const double dx = x_shiptrack(nb.ens) - x_shiptrack(e);
          const double dist = std::sqrt(dy * dy + dx * dx);
          sum_w += 1.0 / dist;
          sum_vw += data_list[k].get()(nb.row, nb.ens) / dist;
        }
        const double value = (sum_w > 0.0 && !std::isnan(sum_w)) ? sum_vw / sum_w : kNaN;
        result[k].push_back({CellIndex{r, e}, value});
      }
    }
  }
  return result;
}

}  // namespace dulo
