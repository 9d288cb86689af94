/*
 * Shared helpers for the filter plots. Free functions build ensemble numbers and scaled
 * per-ensemble values, and the members add graphs while recording each in `data`. A subclass calls
 * start first, which clears `data`, then any drawing helpers, then hit_first and autoscale_y.
 * hit_first attaches the cursor to the first entry of `data`, and autoscale_y reads value ranges
 * from all of them.
 */
#include "plots/FilterPlot.h"

#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {
constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();
}

QVector<double> ensemble_numbers(Index n) {
  // A negative n gives an empty vector.
  QVector<double> x(static_cast<int>(std::max<Index>(n, 0)));
  for (int i = 0; i < x.size(); ++i)
    x[i] = i + 1.0;
  return x;
}

QVector<double> per_ensemble(const ArrayXd& values, Index n, double factor) {
  // Entries past the end of `values` stay NaN.
  QVector<double> y(static_cast<int>(std::max<Index>(n, 0)), kNaNd);
  for (Index i = 0; i < n && i < values.size(); ++i)
    y[static_cast<int>(i)] = values(i) * factor;
  return y;
}

FilterPlot::FilterPlot(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

void FilterPlot::start(const FigureBox& box, const QString& y_label) {
  data.clear();
  start_figure(box);
  set_label(ax->axis(QCPAxis::atBottom), QStringLiteral("Ensembles"));
  set_label(ax->axis(QCPAxis::atLeft), y_label);
}

void FilterPlot::dots_with_flags(const QVector<double>& x, const QVector<double>& y,
                                 const QVector<double>& flag_x, const QVector<double>& flag_y) {
  // The dots go in first, so hit_first attaches the cursor to them.
  data.push_back(add_markers(x, y, dots(colour::kBlue)));
  if (!flag_x.isEmpty())
    data.push_back(add_markers(flag_x, flag_y, open_circles(colour::kRed)));
}

void FilterPlot::smooth_plot(const BoatData& boat, const QColor& c, bool dots_when_off) {
  // The shorter of u and v.
  const Index n = std::min(boat.u_mps.size(), boat.v_mps.size());
  const QVector<double> x = ensemble_numbers(n);
  QVector<double> speed(static_cast<int>(n));
  for (Index i = 0; i < n; ++i)
    speed[static_cast<int>(i)] = std::hypot(boat.u_mps(i), boat.v_mps(i)) * units.V;
  // Only the exact string "On" draws the band.
  if (boat.smooth_filter == "On") {
    QCPGraph* lower = add_line(x, per_ensemble(boat.smooth_lower_limit, n, units.V), colour::kBand);
    QCPGraph* upper = add_line(x, per_ensemble(boat.smooth_upper_limit, n, units.V), colour::kBand);
    upper->setBrush(QBrush(colour::kBand));
    // Fills between the upper and lower limit lines.
    upper->setChannelFillGraph(lower);
    // The lower limit line is the first entry, so it is the series hit_first attaches to in this
    // case.
    data.push_back(lower);
    data.push_back(upper);
    data.push_back(add_line(x, speed, c));
    data.push_back(add_line(x, per_ensemble(boat.smooth_speed, n, units.V), colour::kSmoothed));
    QVector<double> fx, fy;
    for (Index i = 0; i < n; ++i)
      if (boat.valid_data.rows() > boat_row::kSmooth && i < boat.valid_data.cols() &&
          !boat.valid_data(boat_row::kSmooth, i)) {
        fx.push_back(x[static_cast<int>(i)]);
        fy.push_back(speed[static_cast<int>(i)]);
      }
    if (!fx.isEmpty())
      data.push_back(add_markers(fx, fy, filled_circles(colour::kBlack)));
  } else if (dots_when_off) {
    data.push_back(add_markers(x, speed, dots(c)));
  } else {
    data.push_back(add_line(x, speed, c));
  }
  autoscale_y();
}

void FilterPlot::source_plot(const BoatData* boat) {
  // A source's index in this list is its y value, 0 for INV up to 4 for VTG.
  static const QStringList categories = {QStringLiteral("INV"), QStringLiteral("INT"),
                                         QStringLiteral("BT"), QStringLiteral("GGA"),
                                         QStringLiteral("VTG")};
  QVector<double> x, y;
  if (boat != nullptr) {
    const auto n = static_cast<Index>(boat->processed_source.size());
    for (Index i = 0; i < n; ++i) {
      const int k = categories.indexOf(
          QString::fromStdString(boat->processed_source[static_cast<std::size_t>(i)]));
      // Source strings not in the list are not plotted.
      if (k < 0)
        continue;
      x.push_back(static_cast<double>(i + 1));
      y.push_back(k);
    }
  }
  data.push_back(add_markers(x, y, dots(colour::kBlue)));
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  for (int k = 0; k < categories.size(); ++k)
    ticker->addTick(k, categories[k]);
  ax->axis(QCPAxis::atLeft)->setTicker(ticker);
  ax->axis(QCPAxis::atLeft)->setRange(-0.5, 4.5);
}

void FilterPlot::hit_first() {
  // Nothing to hit when no series was drawn or the first one is gone.
  if (data.empty() || !data.front())
    return;
  QCPAbstractPlottable* p = data.front();
  // Treated as a line only for a graph drawn with a line style; markers are hit as points.
  const bool line = qobject_cast<QCPGraph*>(p) != nullptr &&
                    static_cast<QCPGraph*>(p)->lineStyle() != QCPGraph::lsNone;
  add_hit(p, line, [p](int i) {
    QCPPlottableInterface1D* d = p->interface1D();
    return QStringLiteral("x: ") + f2(d->dataMainKey(i)) + QStringLiteral(", y: ") +
           f2(d->dataMainValue(i));
  });
}

void FilterPlot::autoscale_y() {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto& p : data) {
    if (!p)
      continue;
    bool found = false;
    // found stays false for a series with no values.
    const QCPRange r = p->getValueRange(found);
    if (found) {
      lo = std::min(lo, r.lower);
      hi = std::max(hi, r.upper);
    }
  }
  // When no series had values, the axis keeps its range.
  if (!(lo <= hi))
    return;
  // For example, values 1 to 3 get a margin of 0.1, giving 0.9 to 3.1; a flat 2 gets 0.5, giving
  // 1.5 to 2.5.
  const double margin = hi > lo ? 0.05 * (hi - lo) : std::max(0.5, 0.05 * std::abs(hi));
  ax->axis(QCPAxis::atLeft)->setRange(lo - margin, hi + margin);
}

}  // namespace dulo::gui
