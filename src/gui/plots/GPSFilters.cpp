/*
 * Draws one GPS filter view, chosen by `selected`, on the GGA velocity's ensembles through
 * FilterPlot's helpers. gga_values plots a GPS array with the ensembles a GGA valid_data row
 * rejects circled and returns the plotted values for the range. The other view may draw the VTG
 * reference and the source view the selected one, so both reset n to the ensembles they drew
 * before the x range is set.
 */
#include "plots/GPSFilters.h"

#include <cmath>

namespace dulo::gui {

namespace {

// Ticks at whole numbers only: every one while they fit, else at whole multiples.
QSharedPointer<QCPAxisTickerFixed> whole_number_ticks() {
  auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
  ticker->setTickStep(1.0);
  // Lets the step grow to whole multiples of 1 when single steps would crowd the axis.
  ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
  return ticker;
}

}  // namespace

GPSFilters::GPSFilters(PlotCanvas* canvas_in, QObject* parent) : FilterPlot(canvas_in, parent) {}

void GPSFilters::create(const TransectData& transect, const Units& units_in,
                        const std::string& selected_in) {
  units = units_in;
  selected = selected_in;
  const BoatStructure& boats = transect.boat_vel;
  const BoatData* gga = boats.gga_vel ? &*boats.gga_vel : nullptr;
  const GPSData* gps = transect.gps ? &*transect.gps : nullptr;
  // n is 0 without a GGA velocity, and the GGA-based views then draw only axes.
  Index n = gga != nullptr ? gga->n_ensembles() : 0;
  const QVector<double> x = ensemble_numbers(n);
  const FigureBox box{0.1, 0.2, 0.98, 0.98};
  QCPAxis* y_axis = nullptr;

  // GGA values with the ensembles a GGA filter row rejects circled.
  const auto gga_values = [&](const ArrayXd* values, double factor, std::optional<Index> row) {
    // A missing GPS array plots all NaN.
    const QVector<double> y = values != nullptr ? per_ensemble(*values, n, factor)
                                                : QVector<double>(static_cast<int>(n), NAN);
    QVector<double> fx, fy;
    // With no row given, or no GGA velocity, nothing is circled.
    if (row && gga != nullptr)
      for (Index i = 0; i < n; ++i)
        if (gga->valid_data.rows() > *row && i < gga->valid_data.cols() &&
            !gga->valid_data(*row, i)) {
          fx.push_back(x[static_cast<int>(i)]);
          fy.push_back(y[static_cast<int>(i)]);
        }
    dots_with_flags(x, y, fx, fy);
    return y;
  };

  if (selected == "quality") {
    start(box, QStringLiteral("GPS Quality"));
    y_axis = ax->axis(QCPAxis::atLeft);
    const QVector<double> y =
        gga_values(gps != nullptr ? &gps->diff_qual_ens : nullptr, 1.0, boat_row::kDiff);
    const double top = finite_min_max(y).second;
    if (std::isfinite(top)) {
      // For example, top 2.4 rounds up to 3, giving -0.5 to 3.5.
      const double last = std::ceil(top);
      y_axis->setTicker(whole_number_ticks());
      y_axis->setRange(-0.5, last + 0.5);
    }
  } else if (selected == "altitude") {
    start(box, QStringLiteral("Altitude") + QString::fromStdString(units.label_L));
    gga_values(gps != nullptr ? &gps->altitude_ens_m : nullptr, units.L, boat_row::kVert);
    autoscale_y();
  } else if (selected == "hdop") {
    start(box, QStringLiteral("HDOP"));
    y_axis = ax->axis(QCPAxis::atLeft);
    const QVector<double> y =
        gga_values(gps != nullptr ? &gps->hdop_ens : nullptr, 1.0, boat_row::kBeam);
    const auto [lo, hi] = finite_min_max(y);
    // hi is finite whenever lo is, since both come from the same finite values.
    if (std::isfinite(lo))
      y_axis->setRange(lo - 0.5, hi + 0.5);
  } else if (selected == "sats") {
    start(box, QStringLiteral("Number of Satellites"));
    y_axis = ax->axis(QCPAxis::atLeft);
    const QVector<double> y =
        gga_values(gps != nullptr ? &gps->num_sats_ens : nullptr, 1.0, std::nullopt);
    const auto [lo, hi] = finite_min_max(y);
    if (std::isfinite(lo)) {
      y_axis->setRange(lo - 0.5, hi + 0.5);
      y_axis->setTicker(whole_number_ticks());
    }
  } else if (selected == "other") {
    start(box, QStringLiteral("Speed") + QString::fromStdString(units.label_V));
    // The GPS reference to show: the selected one when it is a GPS reference, else VTG when
    // the transect has it, else GGA.
    const BoatData* vtg = boats.vtg_vel ? &*boats.vtg_vel : nullptr;
    const BoatData* shown = boats.selected == "gga_vel"   ? gga
                            : boats.selected == "vtg_vel" ? vtg
                            : vtg != nullptr              ? vtg
                                                          : gga;
    if (shown != nullptr) {
      // Blue for GGA and green for VTG, drawn as dots when the smooth filter is off.
      smooth_plot(*shown, shown == gga ? colour::kBlue : colour::kGreen, true);
      n = std::min(shown->u_mps.size(), shown->v_mps.size());
    }
  } else {
    start(box, QStringLiteral("Boat Velocity Source"));
    const BoatData* source = boats.selected_data();
    source_plot(source);
    // Without a selected reference, n keeps the GGA count.
    if (source != nullptr)
      n = static_cast<Index>(source->processed_source.size());
  }

  if (selected != "source")
    hit_first();
  set_ensemble_x_range(n, transect.start_edge);
  finish_figure();
}

}  // namespace dulo::gui
