/*
 * Builds the water-speed contour. create picks the in-transect ensembles to draw and turns each
 * into a column of depth-cell rectangles whose sides lie halfway to its neighbours. It hands those
 * rectangles and their speeds to a CellMesh coloured with viridis, and gives the same 0..upper
 * range to the QCPColorScale so that bar and mesh agree. The chosen depth data then supply a black
 * depth line and the depth axis range. mesh, colour_bar and depth are reset at the start of every
 * create, and handle_press reads mesh back to show the speed under the pointer.
 */
#include "plots/WTContour.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
}

// nth_element puts the value of rank floor(rank) at lo with every larger value after it, so the
// minimum of the tail is the next value in order. For example, 11 values give rank 9.9 and lo 9,
// and the result is a + 0.9·(b − a) with a and b the 10th and 11th smallest.
double percentile99(std::vector<float> values) {
  if (values.empty())
    return std::numeric_limits<double>::quiet_NaN();
  const double rank = 0.99 * static_cast<double>(values.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(rank));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lo), values.end());
  const double a = values[lo];
  // Only one value reaches this return: for n > 1, 0.99·(n − 1) < n − 1 keeps lo at most n − 2.
  if (lo + 1 >= values.size())
    return a;
  const double b =
      *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lo) + 1, values.end());
  return a + (rank - static_cast<double>(lo)) * (b - a);
}

WTContour::WTContour(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

double WTContour::create(const TransectData& transect, const Units& units_in,
                         const ArrayXXb& invalid_data, std::optional<Index> n_ensembles,
                         std::optional<bool> edge_start, double max_limit) {
  units = units_in;
  depth.clear();
  mesh = nullptr;
  colour_bar = nullptr;
  // Nothing is drawn: the figure is emptied and mesh was just nulled, so handle_press ignores
  // presses until the next create.
  if (n_ensembles && *n_ensembles <= 0) {
    fig->reset();
    ax = nullptr;
    annot = nullptr;
    fig->replot();
    return 0.0;
  }

  // The ensembles drawn, as positions among the in-transect ensembles.
  const auto& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  Index first = 0;
  Index count = m;
  // With m = 100, n_ensembles = 10 and edge_start false, first = 90 and count = 10. A missing
  // edge_start counts as the start edge. An n_ensembles of at least m draws every ensemble.
  if (n_ensembles && *n_ensembles < m) {
    count = *n_ensembles;
    first = edge_start.value_or(true) ? 0 : m - count;
  }

  const WaterData& w = transect.w_vel;
  // The edges view shows the data as recorded; elsewhere the processed data.
  const bool raw = edge_start.has_value();
  const ArrayXXd& u = raw ? w.u_mps : w.u_processed_mps;
  const ArrayXXd& v = raw ? w.v_mps : w.v_processed_mps;
  const DepthData* d = transect.depths.selected_data();
  if (d == nullptr)
    d = transect.depths.get("bt_depths");
  const Index cells = u.rows();
  const Index n_all = u.cols();
  // Any size mismatch, or no depth data, makes e zero. No cells are drawn then, and d is never
  // dereferenced in the cell loop, but the depth line and axes are still set up.
  const bool shapes = v.rows() == cells && v.cols() == n_all && d != nullptr &&
                      d->depth_cell_depth_m.rows() == cells &&
                      d->depth_cell_size_m.rows() == cells &&
                      d->depth_cell_depth_m.cols() == n_all && d->depth_cell_size_m.cols() == n_all;
  // The mask may be indexed by the full ensemble index or by the in-transect position. Any other
  // shape masks nothing.
  const bool mask_full = invalid_data.rows() == cells && invalid_data.cols() == n_all;
  const bool mask_in_transect = invalid_data.rows() == cells && invalid_data.cols() == m;

  std::vector<double> x;
  std::vector<Index> column;
  for (Index k = first; k < first + count; ++k) {
    const Index i = idx[static_cast<std::size_t>(k)];
    // Indices outside u's columns are dropped. x holds 1-based ensemble numbers, and column keeps
    // the position in idx for the mask and depth lookups.
    if (i >= 0 && i < n_all) {
      x.push_back(static_cast<double>(i + 1));
      column.push_back(k);
    }
  }
  const auto e = static_cast<std::size_t>(shapes ? x.size() : 0);
  const auto c_count = static_cast<std::size_t>(cells);
  std::vector<double> left(e), right(e);
  std::vector<float> top(e * c_count), bottom(e * c_count), speed(e * c_count);
  std::vector<float> finite;
  finite.reserve(e * c_count);
  for (std::size_t k = 0; k < e; ++k) {
    // Each ensemble reaches half way to its neighbours (a lone ensemble, half an ensemble).
    const double back = k > 0 ? (x[k] - x[k - 1]) / 2.0 : e > 1 ? (x[1] - x[0]) / 2.0 : 0.5;
    const double forward = k + 1 < e ? (x[k + 1] - x[k]) / 2.0
                           : e > 1   ? (x[k] - x[k - 1]) / 2.0
                                     : 0.5;
    left[k] = x[k] - back;
    right[k] = x[k] + forward;
    const Index pos = column[k];
    const Index i = idx[static_cast<std::size_t>(pos)];
    for (Index c = 0; c < cells; ++c) {
      const std::size_t f = k * c_count + static_cast<std::size_t>(c);
      const double depth_m = d->depth_cell_depth_m(c, i);
      const double size_m = d->depth_cell_size_m(c, i);
      // Cell top and bottom are the centre depth ∓ half the cell size, converted to display length
      // units.
      top[f] = static_cast<float>((depth_m - size_m / 2.0) * units.L);
      bottom[f] = static_cast<float>((depth_m + size_m / 2.0) * units.L);
      const bool masked =
          (mask_full && invalid_data(c, i)) || (mask_in_transect && invalid_data(c, pos));
      const double s = std::hypot(u(c, i), v(c, i)) * units.V;
      // Masked and NaN speeds become NaN. They are left out of finite, so they neither colour a
      // cell nor affect the percentile.
      speed[f] = masked || std::isnan(s) ? kNaNf : static_cast<float>(s);
      if (!std::isnan(speed[f]))
        finite.push_back(speed[f]);
    }
  }

  double upper = max_limit;
  // The negated test also catches a NaN max_limit, not only 0 or negatives.
  if (!(upper > 0.0)) {
    double sum = 0.0;
    for (const float s : finite)
      sum += static_cast<double>(s);
    upper = sum > 0.0 ? percentile99(finite) : 1.0;
    // A positive sum can still give a 99th percentile of 0 when nearly all speeds are 0; the scale
    // then falls back to 1.
    if (!(upper > 0.0))
      upper = 1.0;
  }

  // Axes and colour bar share the space within the margins: the bar takes the right 15 %.
  const FigureBox outer{0.08, 0.2, 1.0, 0.97};
  const double width = outer.right - outer.left;
  // With width 0.92 the bar starts at 0.862 while the axes end at 0.08 + 0.83·0.92 ≈ 0.844,
  // leaving a small gap between them.
  const double bar_left = outer.left + 0.85 * width;
  start_figure({outer.left, outer.bottom, outer.left + 0.83 * width, outer.top}, 12.0, true, 10.0,
               {0.0, 0.0, bar_left, 1.0});
  QCPAxis* x_axis = ax->axis(QCPAxis::atBottom);
  QCPAxis* y_axis = ax->axis(QCPAxis::atLeft);
  set_label(x_axis, QStringLiteral("Ensembles"));
  set_label(y_axis, QStringLiteral("Depth ") + QString::fromStdString(units.label_L));
  // The contour fills the axes: no grid over it.
  x_axis->grid()->setVisible(false);
  y_axis->grid()->setVisible(false);

  auto* cells_plot = new CellMesh(x_axis, y_axis);
  cells_plot->set_data(std::move(left), std::move(right), cells, std::move(top), std::move(bottom),
                       std::move(speed));
  cells_plot->set_colours(viridis(), QCPRange(0.0, upper));
  mesh = cells_plot;

  auto* bar = new QCPColorScale(fig);
  fig->place(bar, {bar_left, outer.bottom, outer.right, outer.top});
  bar->setType(QCPAxis::atRight);
  bar->setGradient(viridis());
  bar->setDataRange(QCPRange(0.0, upper));
  // The bar is never narrower than 8 pixels, whatever fig->px gives.
  bar->setBarWidth(std::max(8, qRound(fig->px(8.0))));
  bar->setRangeDrag(false);
  bar->setRangeZoom(false);
  bar->axis()->setLabel(QStringLiteral("Water Speed ") + QString::fromStdString(units.label_V));
  bar->axis()->setLabelFont(fig->font_pt(12.0));
  bar->axis()->setTickLabelFont(fig->font_pt(12.0));
  colour_bar = bar;

  // Depth of every drawn ensemble.
  QVector<double> dx, dy;
  double deepest = std::numeric_limits<double>::quiet_NaN();
  if (d != nullptr)
    for (std::size_t k = 0; k < x.size(); ++k) {
      const Index i = idx[static_cast<std::size_t>(column[k])];
      // Ensembles beyond depth_processed_m get NaN, a gap in the line. fmax ignores NaN, so
      // deepest stays NaN only when every depth is.
      const double value = i < d->depth_processed_m.size()
                               ? d->depth_processed_m(i) * units.L
                               : std::numeric_limits<double>::quiet_NaN();
      dx.push_back(x[k]);
      dy.push_back(value);
      deepest = std::fmax(deepest, value);
    }
  depth.push_back(add_line(dx, dy, colour::kBlack));

  set_reversed(y_axis, true);
  // The depth axis is reversed so depth grows downwards, and it is ranged from 0 to the deepest
  // depth rounded up only when that is positive and finite.
  if (std::isfinite(deepest) && std::ceil(deepest) > 0.0)
    y_axis->setRange(0.0, std::ceil(deepest));
  if (!x.empty()) {
    const double n = static_cast<double>(x.size());
    // The padding is 2 % of the ensemble count, at least 1 before and 2 after. For x = 1..100: lo
    // = 1 − 1 − 2 = −2, hi = 100 − 1 + 2 = 101.
    const double lo = x.front() - 1.0 - std::max(0.02 * n, 1.0);
    const double hi = x.back() - 1.0 + std::max(0.02 * n, 2.0);
    x_axis->setRange(lo, hi);
  }
  // A transect started at the right edge is mirrored so the plot keeps bank-to-bank orientation.
  set_reversed(x_axis, transect.start_edge == "Right");
  finish_figure();
  return upper;
}

void WTContour::handle_press(const QPointF& pos) {
  // Presses outside the axes, or with no mesh, are ignored. The x coordinate is shown rounded to a
  // whole ensemble, and the speed is appended only when the mesh has a finite value at that point.
  if (!in_axes(pos) || !mesh)
    return;
  const double x = ax->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
  const double y = ax->axis(QCPAxis::atLeft)->pixelToCoord(pos.y());
  QString text = QStringLiteral("x: ") + f2(std::nearbyint(x)) + QStringLiteral(", y: ") + f2(y);
  const std::optional<double> v = mesh->value_at(x, y);
  if (v && std::isfinite(*v))
    text += QStringLiteral(", \n v: ") + f1(*v);
  show_readout(x, y, text);
}

}  // namespace dulo::gui
