/*
 * Figure places every axes rect and colour scale inside one QCPLayoutInset that fills the plot
 * layout, at fractions of the whole figure. Each time the layout runs, updateLayout turns each
 * axes' box and outer part into minimum margins, sets tick counts and label sizes from the pixel
 * size, and then widens any equal-scale ranges. reset builds that inset, so the constructor calls
 * it and every later reset must come before add_axes or place. store_home snapshots axis ranges
 * that restore_home sets again, and PlotCanvas wraps one Figure in a zero-margin layout and tracks
 * which PlotWidget draws into it.
 */
#include "plots/PlotCanvas.h"

#include "plots/PlotWidget.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace dulo::gui {

// The dpi is held at 1 or more so px_per_pt is never zero, and QCustomPlot's own mouse
// interactions and selection rectangle are switched off.
Figure::Figure(QWidget* parent, int dpi) : QCustomPlot(parent), dpi_(std::max(dpi, 1)) {
  setAutoAddPlottableToLegend(false);
  setSelectionRectMode(QCP::srmNone);
  setInteractions(QCP::Interactions());
  reset();
}

// A pixel size rather than a point size lets the figure's dpi decide the size: 10 points at 100
// dpi give 13.89, rounded to 14 px, and never less than 1 px.
QFont Figure::font_pt(double points) const {
  QFont f = font();
  f.setPixelSize(std::max(1, qRound(px(points))));
  return f;
}

void Figure::reset() {
  clearItems();
  clearPlottables();
  equal_.clear();
  axes_.clear();
  home_.clear();
  // Deleting the layout elements deletes the axes with them (QCustomPlot forgets its xAxis,
  // yAxis, ... and legend pointers as they go), so every drawing starts from fresh axes.
  plotLayout()->clear();
  plotLayout()->setAutoMargins(QCP::msNone);
  plotLayout()->setMargins(QMargins());
  // The new inset is the only element of the main layout and has no margins, so fractions given to
  // it are fractions of the whole figure.
  inset_ = new QCPLayoutInset;
  inset_->setAutoMargins(QCP::msNone);
  inset_->setMargins(QMargins());
  plotLayout()->addElement(0, 0, inset_);
}

// The inset counts y downwards from the top, while a box counts upwards from the bottom: the
// default box (0.125, 0.11, 0.9, 0.88) becomes QRectF(0.125, 0.12, 0.775, 0.77).
QRectF Figure::inset_fraction(const FigureBox& box) const {
  return QRectF(box.left, 1.0 - box.top, box.right - box.left, box.top - box.bottom);
}

// The rect fills `outer`; the minimum margins that updateLayout derives from `box` keep its
// plotting area at `box`. It takes the default axis pointers only while xAxis is null, which is
// the case after reset.
QCPAxisRect* Figure::add_axes(const FigureBox& box, const FigureBox& outer) {
  auto* rect = new QCPAxisRect(this, true);
  rect->setAutoMargins(QCP::msAll);
  rect->setMinimumMargins(QMargins());
  rect->setMinimumSize(1, 1);
  inset_->addElement(rect, inset_fraction(outer));
  axes_.push_back({rect, box, outer});
  if (xAxis == nullptr) {
    xAxis = rect->axis(QCPAxis::atBottom);
    yAxis = rect->axis(QCPAxis::atLeft);
    xAxis2 = rect->axis(QCPAxis::atTop);
    yAxis2 = rect->axis(QCPAxis::atRight);
  }
  return rect;
}

void Figure::place(QCPLayoutElement* element, const FigureBox& box) {
  element->setAutoMargins(QCP::msNone);
  element->setMargins(QMargins());
  inset_->addElement(element, inset_fraction(box));
}

// For an axes only the stored box changes, so its inset rect stays at `outer` and the new place
// shows at the next updateLayout. For any other element the inset rect itself moves, and an
// element not placed here is ignored.
void Figure::move(QCPLayoutElement* element, const FigureBox& box) {
  for (AxesPlace& a : axes_)
    if (a.rect == element) {
      a.box = box;
      return;
    }
  for (int i = 0; i < inset_->elementCount(); ++i)
    if (inset_->elementAt(i) == element)
      inset_->setInsetRect(i, inset_fraction(box));
}

// Null or already-registered rects are ignored, and the ranges standing now become the first
// requested ones.
void Figure::set_equal_scale(QCPAxisRect* rect) {
  if (rect == nullptr || has_equal_scale(rect))
    return;
  EqualScale e;
  e.rect = rect;
  e.x = rect->axis(QCPAxis::atBottom);
  e.y = rect->axis(QCPAxis::atLeft);
  e.want_x = e.x->range();
  e.want_y = e.y->range();
  equal_.push_back(e);
  // A range set by the program, a zoom or a pan becomes the requested one; the widening made
  // here to keep the scale equal does not.
  const auto follow = [this, rect] {
    // The lambda finds its entry by rect on each call because equal_ may reallocate as entries are
    // added, so a captured reference could dangle.
    for (EqualScale& s : equal_)
      if (s.rect == rect && !s.applying && s.x && s.y) {
        s.want_x = s.x->range();
        s.want_y = s.y->range();
      }
  };
  connect(e.x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, follow);
  connect(e.y, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, follow);
}

bool Figure::has_equal_scale(const QCPAxisRect* rect) const {
  return std::any_of(equal_.begin(), equal_.end(),
                     [rect](const EqualScale& e) { return e.rect == rect; });
}

// The first entry that holds the axis wins; a null axis gives a default QCPRange.
QCPRange Figure::requested_range(const QCPAxis* axis) const {
  for (const EqualScale& e : equal_) {
    if (e.x == axis)
      return e.want_x;
    if (e.y == axis)
      return e.want_y;
  }
  return axis != nullptr ? axis->range() : QCPRange();
}

bool Figure::apply_equal_scale(EqualScale& e) {
  if (!e.rect || !e.x || !e.y)
    return false;
  const double w = e.rect->width();
  const double h = e.rect->height();
  const double wx = e.want_x.size();
  const double wy = e.want_y.size();
  if (!(w > 0.0 && h > 0.0 && wx > 0.0 && wy > 0.0))
    return false;
  // The larger data-per-pixel makes both requested ranges fit, and the other axis is widened: for
  // a 400×200 px rect and requests of 0..100 on both axes, per_px = max(0.25, 0.5) = 0.5, so x
  // becomes -50..150 and y stays 0..100.
  const double per_px = std::max(wx / w, wy / h);
  const double cx = e.want_x.center();
  const double cy = e.want_y.center();
  const QCPRange x(cx - per_px * w / 2.0, cx + per_px * w / 2.0);
  const QCPRange y(cy - per_px * h / 2.0, cy + per_px * h / 2.0);
  const bool changed = x != e.x->range() || y != e.y->range();
  // The flag makes the follow lambda ignore these rangeChanged signals, so the widened ranges
  // never replace the requested ones.
  e.applying = true;
  e.x->setRange(x);
  e.y->setRange(y);
  e.applying = false;
  return changed;
}

void Figure::set_label_size(QCPAxis* axis, double points) {
  axis->setProperty("label_pt", points);
  axis->setLabelFont(font_pt(points));
}

void Figure::fit_label(QCPAxis* axis, double length_px) {
  // A label longer than its axis is set smaller, down to 7 points, rather than cut off.
  const QVariant nominal = axis->property("label_pt");
  if (!nominal.isValid() || axis->label().isEmpty())
    return;
  // Example: nominal 10 points, a 300 px label and a 200 px axis give 6.67, which is raised to 7.
  // The font is set only when its pixel size changes.
  double points = nominal.toDouble();
  const double width = QFontMetricsF(font_pt(points)).horizontalAdvance(axis->label());
  if (width > length_px && width > 0.0)
    points = std::max(7.0, points * length_px / width);
  if (axis->labelFont().pixelSize() != font_pt(points).pixelSize())
    axis->setLabelFont(font_pt(points));
}

void Figure::updateLayout() {
  // Each axes keeps the margins of its place in the figure, or more where its labels need it;
  // about one tick label per 6 characters across and per 3 lines upwards.
  const double W = viewport().width();
  const double H = viewport().height();
  const double label_px = px(10.0);
  for (const AxesPlace& a : axes_) {
    if (!a.rect)
      continue;
    // Example for W = 500 and the default box inside a whole-figure outer: the left margin is
    // qRound(62.5) = 63 px.
    a.rect->setMinimumMargins(QMargins(
        qRound((a.box.left - a.outer.left) * W), qRound((a.outer.top - a.box.top) * H),
        qRound((a.outer.right - a.box.right) * W), qRound((a.box.bottom - a.outer.bottom) * H)));
    const double w = (a.box.right - a.box.left) * W;
    const double h = (a.box.top - a.box.bottom) * H;
    if (QCPAxis* x = a.rect->axis(QCPAxis::atBottom)) {
      // At 100 dpi label_px is 13.89; for w = 387.5 px that gives 387.5 / 83.3 = 4.65, so 5 ticks.
      // For h = 308 px the y axis gets 308 / 55.6 = 5.54, so 6 ticks.
      x->ticker()->setTickCount(std::clamp(qRound(w / (6.0 * label_px)), 2, 8));
      fit_label(x, w);
    }
    if (QCPAxis* y = a.rect->axis(QCPAxis::atLeft)) {
      y->ticker()->setTickCount(std::clamp(qRound(h / (4.0 * label_px)), 2, 8));
      fit_label(y, h);
    }
  }
  QCustomPlot::updateLayout();
  // An equal scale depends on the axes' size, known only now; the ticks follow in a second
  // pass.
  bool changed = false;
  for (EqualScale& e : equal_)
    changed = apply_equal_scale(e) || changed;
  if (changed)
    QCustomPlot::updateLayout();
}

// For an equal-scale rect the stored ranges are the requested ones, so restoring them is widened
// again to the size the axes have then. All four axes of every rect are stored.
void Figure::store_home() {
  home_.clear();
  for (QCPAxisRect* rect : axisRects()) {
    const EqualScale* eq = nullptr;
    for (const EqualScale& e : equal_)
      if (e.rect == rect)
        eq = &e;
    for (QCPAxis* axis : rect->axes()) {
      QCPRange range = axis->range();
      if (eq != nullptr && axis == eq->x)
        range = eq->want_x;
      else if (eq != nullptr && axis == eq->y)
        range = eq->want_y;
      home_.push_back({axis, range});
    }
  }
}

// Axes deleted since store_home are null through QPointer and are skipped. Setting an equal-scale
// axis fires its follow connection, so the restored ranges become the requested ones again.
bool Figure::restore_home() {
  bool any = false;
  for (const HomeRange& h : home_)
    if (h.axis) {
      h.axis->setRange(h.range);
      any = true;
    }
  return any;
}

PlotCanvas::PlotCanvas(QWidget* parent, double width_in, double height_in, int dpi)
    : QWidget(parent), fig(new Figure(this, dpi)) {
  // Example: 5 × 4 inches at 100 dpi gives a 500 × 400 px hint, with at least 1 px each way.
  size_hint_ = QSize(std::max(1, qRound(width_in * dpi)), std::max(1, qRound(height_in * dpi)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* own = new QVBoxLayout(this);
  own->setContentsMargins(0, 0, 0, 0);
  own->addWidget(fig);
  resize(size_hint_);
  // Sizing the figure and its viewport now gives updateLayout a real size before any layout has
  // run.
  fig->resize(size_hint_);
  fig->setViewport(fig->rect());
  if (parent != nullptr) {
    if (parent->layout() != nullptr) {
      parent->layout()->addWidget(this);
    } else {
      auto* layout = new QVBoxLayout(parent);
      layout->setContentsMargins(1, 1, 1, 1);
      layout->addWidget(this);
    }
  }
}

PlotWidget* PlotCanvas::current_widget() const {
  return current_.data();
}

void PlotCanvas::adopt(PlotWidget* widget) {
  // Only a different widget makes the previous one drop its hover connection; adopting the same
  // widget again leaves it as it is.
  if (current_ && current_ != widget)
    current_->set_hover_connection(false);
  current_ = widget;
}

}  // namespace dulo::gui
