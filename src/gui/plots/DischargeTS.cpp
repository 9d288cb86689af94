/*
 * Plots total discharge against time for the transects in `checked`, one two-point segment per
 * transect. Each segment is kept in `q` and answers the data cursor with the clock time of the end
 * clicked and its discharge. Both axes are then sized to what was drawn.
 */
#include "plots/DischargeTS.h"

#include "GuiText.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace dulo::gui {


DischargeTS::DischargeTS(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

void DischargeTS::create(const Measurement& meas, const std::vector<Index>& checked,
                         const Units& units_in) {
  units = units_in;
  q.clear();
  start_figure({0.2, 0.15, 0.98, 0.98}, 10.0, true, 10.0);
  QCPAxis* x_axis = ax->axis(QCPAxis::atBottom);
  QCPAxis* y_axis = ax->axis(QCPAxis::atLeft);
  set_label(x_axis, QStringLiteral("Time "));
  set_label(y_axis, QStringLiteral("Discharge ") + QString::fromStdString(units.label_Q));
  // Tick labels show the serial times as UTC hours and minutes.
  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setTimeZone(QTimeZone::utc());
  ticker->setDateTimeFormat(QStringLiteral("hh:mm"));
  ticker->setTickCount(4);
  x_axis->setTicker(ticker);

  double t_lo = std::numeric_limits<double>::infinity(), t_hi = -t_lo;
  double q_lo = t_lo, q_hi = -t_lo;
  for (const Index k : checked) {
    // An index outside either the transects or the discharges is skipped.
    if (k < 0 || static_cast<std::size_t>(k) >= meas.transects.size() ||
        static_cast<std::size_t>(k) >= meas.discharge.size())
      continue;
    const DateTime& dt = meas.transects[static_cast<std::size_t>(k)].date_time;
    const double total = meas.discharge[static_cast<std::size_t>(k)].total * units.Q;
    const double start = dt.start_serial_time;
    // A missing end time gives a zero-length segment at the start, and an end before the start is
    // raised to it.
    const double end =
        std::isfinite(dt.end_serial_time) ? std::max(start, dt.end_serial_time) : start;
    if (!std::isfinite(start) || !std::isfinite(total))
      continue;
    QCPGraph* segment = add_line({start, end}, {total, total}, colour::kBlack, 2.0);
    segment->setScatterStyle(dot_style(colour::kBlack, fig->px(4.0)));
    q.push_back(segment);
    // Point 0 is the start and point 1 the end.
    add_hit(segment, true, [start, end, total](int i) {
      return QStringLiteral("x: ") + utc_clock(i == 0 ? start : end) + QStringLiteral(", y: ") +
             f2(total);
    });
    t_lo = std::min(t_lo, start);
    t_hi = std::max(t_hi, end);
    q_lo = std::min(q_lo, total);
    q_hi = std::max(q_hi, total);
  }
  // With nothing drawn, t_lo stays above t_hi and both axes keep their defaults.
  if (t_lo <= t_hi) {
    // For example, times 1000 to 2000 pad by 50 each side, while a single instant pads by 60.
    const double pad_t = t_hi > t_lo ? 0.05 * (t_hi - t_lo) : 60.0;
    x_axis->setRange(t_lo - pad_t, t_hi + pad_t);
    // With all totals at 20, pad_q is max(0.5, 1.0) = 1, giving 19 to 21.
    const double pad_q = q_hi > q_lo ? 0.05 * (q_hi - q_lo) : std::max(0.5, 0.05 * std::abs(q_hi));
    y_axis->setRange(q_lo - pad_q, q_hi + pad_q);
  }
  finish_figure();
}

}  // namespace dulo::gui
