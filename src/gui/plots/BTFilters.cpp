/*
 * Draws one bottom-track filter view, chosen by `selected`, through FilterPlot's helpers. start
 * clears the series list and sets the labels, then dots_with_flags, smooth_plot or source_plot
 * fills it; hit_first wires the data cursor to the first series, and the x range and figure are
 * finished. Any `selected` not matched earlier falls through to the source view.
 */
#include "plots/BTFilters.h"

#include <cmath>

namespace dulo::gui {

BTFilters::BTFilters(PlotCanvas* canvas_in, QObject* parent) : FilterPlot(canvas_in, parent) {}

void BTFilters::create(const TransectData& transect, const Units& units_in,
                       const std::string& selected_in) {
  units = units_in;
  selected = selected_in;
  // With no bottom track the pointer is null and n is 0, so the beam, error, vert and other views
  // draw only their axes.
  const BoatData* bt = transect.boat_vel.bt_vel ? &*transect.boat_vel.bt_vel : nullptr;
  const Index n = bt != nullptr ? bt->n_ensembles() : 0;
  const QVector<double> x = ensemble_numbers(n);
  const auto valid = [bt](Index row, Index i) {
    // A row or ensemble outside valid_data counts as valid, so a short matrix never circles a
    // point.
    return bt->valid_data.rows() <= row || i >= bt->valid_data.cols() || bt->valid_data(row, i);
  };
  const FigureBox box{0.07, 0.2, 0.99, 0.98};

  if (selected == "beam") {
    start(box, QStringLiteral("Number of Beams"));
    if (bt != nullptr) {
      // The beams each ensemble had: a copy filtered to accept only 4-beam solutions tells
      // the 3-beam ones apart.
      BoatData four = *bt;
      // Copying first keeps the transect's own bottom track unfiltered.
      four.filter_beam(4);
      QVector<double> beams(static_cast<int>(n));
      QVector<double> fx, fy;
      for (Index i = 0; i < n; ++i) {
        const int k = static_cast<int>(i);
        const bool four_beam = four.valid_data.rows() > boat_row::kBeam &&
                               i < four.valid_data.cols() && four.valid_data(boat_row::kBeam, i);
        // 0 when the raw row rejects the ensemble, 4 when the 4-beam copy keeps it, else 3. For
        // example, valid raw data dropped by the copy plots at 3.
        beams[k] = !valid(boat_row::kRaw, i) ? 0.0 : four_beam ? 4.0 : 3.0;
        if (!valid(boat_row::kBeam, i)) {
          fx.push_back(x[k]);
          fy.push_back(beams[k]);
        }
      }
      dots_with_flags(x, beams, fx, fy);
    }
    // Fixed so the 0, 3 and 4 levels always sit inside the axis.
    ax->axis(QCPAxis::atLeft)->setRange(-0.5, 4.5);
  } else if (selected == "error" || selected == "vert") {
    const bool error = selected == "error";
    start(box, (error ? QStringLiteral("Error Velocity") : QStringLiteral("Vert. Velocity")) +
                   QString::fromStdString(units.label_V));
    if (bt != nullptr) {
      const Index row = error ? boat_row::kDiff : boat_row::kVert;
      const QVector<double> y = per_ensemble(error ? bt->d_mps : bt->w_mps, n, units.V);
      QVector<double> fx, fy;
      for (Index i = 0; i < n; ++i)
        if (!valid(row, i)) {
          fx.push_back(x[static_cast<int>(i)]);
          fy.push_back(y[static_cast<int>(i)]);
        }
      dots_with_flags(x, y, fx, fy);
      const auto [lo, hi] = finite_min_max(y);
      // When padded_limits gives no value, the y axis keeps its default range.
      if (const auto limits = padded_limits(lo, hi))
        ax->axis(QCPAxis::atLeft)->setRange(*limits);
    }
  } else if (selected == "other") {
    start(box, QStringLiteral("Speed") + QString::fromStdString(units.label_V));
    if (bt != nullptr)
      smooth_plot(*bt, colour::kRed, false);
  } else {
    start(box, QStringLiteral("Boat Velocity Source"));
    const BoatData* source = transect.boat_vel.selected_data();
    source_plot(source != nullptr ? source : bt);
  }

  // The source view gets no data cursor.
  if (selected != "source")
    hit_first();
  set_ensemble_x_range(n, transect.start_edge);
  finish_figure();
}

}  // namespace dulo::gui
