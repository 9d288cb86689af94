#pragma once
// What the filter plots of bottom track, GPS and water track share: values against ensemble
// as blue dots with red open circles where a filter rejects them, the speed with the smooth
// filter's band, and the source of every ensemble's boat velocity.

#include "plots/PlotWidget.h"

#include "dulo/transect/TransectData.h"

#include <string>
#include <vector>

namespace dulo::gui {

class FilterPlot : public PlotWidget {
  Q_OBJECT

 public:
  explicit FilterPlot(PlotCanvas* canvas, QObject* parent = nullptr);

  std::string selected;  // what was drawn last
  Series data;           // the drawn series; the first is the one the data cursor tests

 protected:
  // Starts the figure with "Ensembles" below and `y_label` at the side.
  void start(const FigureBox& box, const QString& y_label);
  // Blue dots of y against x with red open circles at the points flagged; the dots are hit by
  // the data cursor.
  void dots_with_flags(const QVector<double>& x, const QVector<double>& y,
                       const QVector<double>& flag_x, const QVector<double>& flag_y);
  // The unprocessed speed of a boat velocity: with its smooth filter on, the band between the
  // filter's limits, the speed as a line, the smoothed speed and black circles where the filter
  // rejects the speed; with it off, the speed alone, as a line or as dots.
  void smooth_plot(const BoatData& boat, const QColor& c, bool dots_when_off);
  // The source of every ensemble's boat velocity ("INV", "INT", "BT", "GGA", "VTG").
  void source_plot(const BoatData* boat);
  // The first drawn series answers the data cursor with "x: " x ", y: " y.
  void hit_first();
  // y from the values' extent widened by 5 % each way (x keeps its range).
  void autoscale_y();
};

// Ensemble numbers 1 to n.
QVector<double> ensemble_numbers(Index n);
// A per-ensemble array as n values times `factor`, NaN past its end.
QVector<double> per_ensemble(const ArrayXd& values, Index n, double factor = 1.0);

}  // namespace dulo::gui
