/*
 * Implements the shared plot base. start_figure clears the figure and builds one axes rect in the
 * common style. The subclass then adds series and registers hit series. finish_figure syncs the
 * twin axes, adds a hidden read-out, stores the home view and replots. A press on the figure
 * reaches press only while set_hover_connection(true) holds the connection; handle_press walks the
 * hit series in order, first_hit finds a point index and show_readout places the box. The free
 * helpers manage check boxes, series visibility and axis limits.
 */
#include "plots/PlotWidget.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {

// Projects p onto segment ab, with t clamped to [0,1] so an end point is nearest when the
// projection falls outside. A zero-length segment gives t = 0, the distance to a. Example:
// a=(0,0), b=(10,0), p=(15,3) gives t=1.5, clamped to 1, q=(10,0), distance hypot(5,3) ≈ 5.83.
double segment_distance(const QPointF& p, const QPointF& a, const QPointF& b) {
  const QPointF ab = b - a;
  const double len2 = QPointF::dotProduct(ab, ab);
  double t = len2 > 0.0 ? QPointF::dotProduct(p - a, ab) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF q = a + t * ab;
  return std::hypot(p.x() - q.x(), p.y() - q.y());
}

}  // namespace

PlotWidget::PlotWidget(PlotCanvas* canvas_in, QObject* parent)
    : QObject(parent), canvas(canvas_in), fig(canvas_in->fig) {
  canvas->adopt(this);
}

PlotWidget::~PlotWidget() {
  // Drops the press connection so the figure stops calling into this widget once its destruction
  // has begun.
  set_hover_connection(false);
}

void PlotWidget::set_hover_connection(bool on) {
  if (on) {
    // The check keeps a single connection, so calling with true twice does not run press twice per
    // click.
    if (!hover_connection_)
      hover_connection_ = connect(fig, &QCustomPlot::mousePress, this,
                                  [this](QMouseEvent* event) { press(event->localPos()); });
  } else {
    if (hover_connection_)
      disconnect(hover_connection_);
    // The default Connection makes hover_connected() report false afterwards.
    hover_connection_ = QMetaObject::Connection();
  }
}

QCPAxisRect* PlotWidget::start_figure(const FigureBox& box, double label_pt, bool grid,
                                      double tick_pt, const FigureBox& outer) {
  fig->reset();
  // The previous drawing's hit series and read-out belong to the cleared figure. Until
  // finish_figure sets annot again, press returns early.
  clear_hits();
  annot = nullptr;
  QCPAxisRect* rect = fig->add_axes(box, outer);
  ax = rect;
  // Widths are floored at one pixel and tick length at two, so small resolutions still draw
  // visible axes.
  const QPen line_pen(Qt::black, std::max(1.0, fig->px(0.8)));
  const int tick = std::max(2, qRound(fig->px(3.5)));
  for (QCPAxis* axis : rect->axes()) {
    axis->setVisible(true);
    axis->setBasePen(line_pen);
    axis->setTickPen(line_pen);
    // Inside length only and 0 outside, giving the inner tick marks.
    axis->setTickLength(tick, 0);
    axis->setSubTicks(false);
    fig->set_label_size(axis, label_pt);
    axis->setTickLabelFont(fig->font_pt(tick_pt));
    axis->setTickLabelPadding(qRound(fig->px(2.0)));
    axis->setLabelPadding(qRound(fig->px(1.0)));
    // Grids are hidden on all four axes first, so only bottom and left ever draw one, as set by
    // `grid`.
    axis->grid()->setVisible(false);
    axis->grid()->setPen(QPen(colour::kGrid, std::max(1.0, fig->px(0.8))));
    axis->grid()->setZeroLinePen(QPen(colour::kGrid, std::max(1.0, fig->px(0.8))));
  }
  rect->axis(QCPAxis::atBottom)->grid()->setVisible(grid);
  rect->axis(QCPAxis::atLeft)->grid()->setVisible(grid);
  // The top and right axes only carry the inner tick marks of the bottom and left ones.
  const auto twin = [](QCPAxis* main, QCPAxis* other) {
    other->setTickLabels(false);
    // Each later range change of the main axis, such as a zoom or pan, is copied to its twin.
    QObject::connect(main, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), other,
                     qOverload<const QCPRange&>(&QCPAxis::setRange));
  };
  twin(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atTop));
  twin(rect->axis(QCPAxis::atLeft), rect->axis(QCPAxis::atRight));
  return rect;
}

void PlotWidget::finish_figure() {
  if (ax) {
    for (const auto& [main, other] :
         {std::pair{ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atTop)},
          std::pair{ax->axis(QCPAxis::atLeft), ax->axis(QCPAxis::atRight)}}) {
      // The subclass may change ticker, reversal or range after start_figure. The range signal
      // alone does not carry the first two, so all three are copied once here, and the shared
      // ticker makes the tick marks coincide.
      other->setTicker(main->ticker());
      other->setRangeReversed(main->rangeReversed());
      other->setRange(main->range());
    }
    // A fresh read-out is made on each drawing, anchored in the data coordinates of the bottom and
    // left axes and clipped to the axes. On the overlay layer, showing or hiding it replots only
    // that layer.
    auto* readout = new Readout(fig, fig->px_per_pt(), fig->font_pt(10.0));
    readout->position->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    readout->setClipAxisRect(ax);
    if (fig->layer(QStringLiteral("overlay")) != nullptr)
      readout->setLayer(QStringLiteral("overlay"));
    readout->set_offset(QPointF(-20.0, 20.0));
    readout->setVisible(false);
    annot = readout;
  }
  // Stored after all ranges are final, so the home view is the view as drawn.
  fig->store_home();
  fig->replot();
}

void PlotWidget::set_ensemble_x_range(std::ptrdiff_t n, const std::string& start_edge) {
  if (!ax)
    return;
  QCPAxis* x = ax->axis(QCPAxis::atBottom);
  // Example: n = 50 gives -1 to 51. If n ≤ 0, the range is left as it was.
  if (n > 0)
    x->setRange(-0.02 * static_cast<double>(n), 1.02 * static_cast<double>(n));
  // Only exactly "Right" reverses; any other string leaves the axis unreversed.
  set_reversed(x, start_edge == "Right");
}

void PlotWidget::set_reversed(QCPAxis* axis, bool reversed) {
  // An axis that is neither bottom nor left is reversed alone.
  if (!ax || axis == nullptr)
    return;
  axis->setRangeReversed(reversed);
  if (axis == ax->axis(QCPAxis::atBottom))
    ax->axis(QCPAxis::atTop)->setRangeReversed(reversed);
  else if (axis == ax->axis(QCPAxis::atLeft))
    ax->axis(QCPAxis::atRight)->setRangeReversed(reversed);
}

void PlotWidget::set_label(QCPAxis* axis, const QString& text) {
  if (axis != nullptr)
    axis->setLabel(text);
}

QCPGraph* PlotWidget::add_line(const QVector<double>& x, const QVector<double>& y, const QColor& c,
                               double width_pt) {
  // Requires ax, so series may only be added between start_figure and finish_figure.
  auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
  // The third argument tells QCPGraph the keys are already sorted, so unsorted keys are not
  // reordered.
  g->setData(x, y, true);
  g->setPen(QPen(c, std::max(1.0, fig->px(width_pt))));
  g->setLineStyle(QCPGraph::lsLine);
  return g;
}

QCPGraph* PlotWidget::add_markers(const QVector<double>& x, const QVector<double>& y,
                                  const QCPScatterStyle& style) {
  auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
  g->setData(x, y, true);
  g->setLineStyle(QCPGraph::lsNone);
  g->setScatterStyle(style);
  g->setPen(style.pen());
  return g;
}

QCPCurve* PlotWidget::add_curve(const QVector<double>& x, const QVector<double>& y, const QColor& c,
                                double width_pt) {
  auto* curve = new QCPCurve(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
  // QCPCurve keeps the given order, so a track may double back on itself.
  curve->setData(x, y);
  curve->setPen(QPen(c, std::max(1.0, fig->px(width_pt))));
  curve->setLineStyle(QCPCurve::lsLine);
  return curve;
}

QCPCurve* PlotWidget::add_curve_markers(const QVector<double>& x, const QVector<double>& y,
                                        const QCPScatterStyle& style) {
  auto* curve = new QCPCurve(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
  curve->setData(x, y);
  curve->setLineStyle(QCPCurve::lsNone);
  curve->setScatterStyle(style);
  curve->setPen(style.pen());
  return curve;
}

QCPScatterStyle PlotWidget::dots(const QColor& c) const {
  // Dot size is floored at two pixels so dots stay visible.
  return dot_style(c, std::max(2.0, fig->px(3.0)));
}

QCPScatterStyle PlotWidget::open_circles(const QColor& c) const {
  return open_circle_style(c, fig->px(6.0), std::max(1.0, fig->px(1.0)));
}

QCPScatterStyle PlotWidget::filled_circles(const QColor& c) const {
  return filled_circle_style(c, fig->px(6.0));
}

QCPScatterStyle PlotWidget::letters(QChar letter, const QColor& c) const {
  return letter_style(letter, c, fig->px(7.0));
}

// Null plottables are ignored. The order of add_hit calls is the order in which presses test the
// series, so earlier series win.
void PlotWidget::add_hit(QCPAbstractPlottable* p, bool line, std::function<QString(int)> text) {
  if (p != nullptr)
    hits_.push_back({p, line, std::move(text)});
}

bool PlotWidget::in_axes(const QPointF& pos) const {
  return ax && ax->rect().contains(pos.toPoint());
}

void PlotWidget::press(const QPointF& pos) {
  // ax and annot are QPointers; either is null after the figure is cleared.
  if (!ax || !annot)
    return;  // the figure has been cleared or redrawn by another widget
  handle_press(pos);
}

void PlotWidget::handle_press(const QPointF& pos) {
  // A press outside the axes leaves any shown read-out as it is; a press inside with no hit hides
  // it.
  if (!in_axes(pos))
    return;
  for (const HitSeries& s : hits_) {
    if (!s.plottable || !s.plottable->visible())
      continue;
    const int i = first_hit(*s.plottable, pos, s.line);
    if (i < 0)
      continue;
    QCPPlottableInterface1D* data = s.plottable->interface1D();
    show_readout(data->dataMainKey(i), data->dataMainValue(i), s.text ? s.text(i) : QString());
    return;
  }
  hide_readout();
}

int PlotWidget::first_hit(const QCPAbstractPlottable& p, const QPointF& pos, bool line) const {
  // interface1D is non-const in QCustomPlot, hence the cast.
  auto& plottable = const_cast<QCPAbstractPlottable&>(p);
  QCPPlottableInterface1D* data = plottable.interface1D();
  if (data == nullptr)
    return -1;
  const double tol = fig->px(5.0);
  const int n = data->dataCount();
  const auto pixel = [&](int i, QPointF& out) {
    const double k = data->dataMainKey(i);
    const double v = data->dataMainValue(i);
    if (!std::isfinite(k) || !std::isfinite(v))
      return false;
    out = p.coordsToPixels(k, v);
    return true;
  };
  QPointF a;
  QPointF b;
  // a holds the pixel of point i and b that of i+1, so each point is converted once. A non-finite
  // point disables both its own test and the segments on either side. Example: points 0, 1, 2 with
  // 1 NaN give no segment 0–1 and no segment 1–2.
  bool have_a = n > 0 && pixel(0, a);
  for (int i = 0; i < n; ++i) {
    const bool have_b = i + 1 < n && pixel(i + 1, b);
    if (have_a) {
      if (std::hypot(a.x() - pos.x(), a.y() - pos.y()) <= tol)
        return i;
      // A segment hit returns its starting index i.
      if (line && have_b && segment_distance(pos, a, b) <= tol)
        return i;
    }
    // When have_b is false, b may be stale, but have_a false stops it from being used.
    a = b;
    have_a = have_b;
  }
  return -1;
}

void PlotWidget::show_readout(double key, double value, const QString& text) {
  if (!annot || !ax)
    return;
  annot->position->setCoords(key, value);
  // Placement on the screen, so that reversed axes need no rule of their own: an anchor in the
  // left half gets its box to the right, one in the right half to the left; an anchor in the
  // upper half gets its box below, one in the lower half above.
  const QPointF anchor = annot->position->pixelPosition();
  const QRectF r = ax->rect();
  // The halves are judged in pixels, against the centre of the axes rect.
  const double dx = anchor.x() < r.center().x() ? -20.0 : -80.0;
  const double dy = anchor.y() < r.center().y() ? -40.0 : 20.0;
  annot->set_offset(QPointF(dx, dy));
  annot->set_text(text);
  annot->setVisible(true);
  if (QCPLayer* layer = annot->layer())
    layer->replot();
  else
    fig->replot();
}

void PlotWidget::hide_readout() {
  // Skips the replot when the read-out is already hidden, so repeated misses cost nothing.
  if (!annot || !annot->visible())
    return;
  annot->setVisible(false);
  if (QCPLayer* layer = annot->layer())
    layer->replot();
  else
    fig->replot();
}

void enable_reference_box(QCheckBox* box, bool present) {
  if (box == nullptr)
    return;
  // The blocker keeps toggled handlers from running while the box is unchecked here.
  const QSignalBlocker block(box);
  if (present) {
    box->setEnabled(true);
  } else {
    box->setChecked(false);
    box->setEnabled(false);
  }
}

bool box_checked(const QCheckBox* box) {
  // A null box counts as checked, so series without a box stay visible.
  return box == nullptr || box->isChecked();
}

void set_series_visible(const PlotWidget::Series& series, bool visible) {
  // Plottables already deleted leave null pointers, which are skipped.
  for (const auto& p : series)
    if (p)
      p->setVisible(visible);
}

std::optional<QCPRange> padded_limits(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi))
    return std::nullopt;
  // Example: lo=-5, hi=10 gives -5.5 to 11. lo=hi=0 gives no width, so the range becomes -0.5 to
  // 0.5.
  double a = lo - 0.1 * std::abs(lo);
  double b = hi + 0.1 * std::abs(hi);
  if (!(b > a)) {
    a -= 0.5;
    b += 0.5;
  }
  return QCPRange(a, b);
}

std::pair<double, double> finite_min_max(const QVector<double>& v) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const double x : v)
    if (std::isfinite(x)) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  // Empty input or input with no finite values leaves lo=+inf and hi=-inf, so lo > hi.
  if (lo > hi)
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  return {lo, hi};
}

}  // namespace dulo::gui
