#pragma once
// Extrapolation profile of the measurement: the normalized values of every cell of the checked
// transects (grey dots) against relative height above the bed, the median and quartiles of each
// layer (red for every layer, black for the layers the fit uses) and the fits (the automatic
// one green, the one in force black).

#include "plots/PlotWidget.h"

#include "dulo/measurement/Measurement.h"

namespace dulo::gui {

class ExtrapPlot : public PlotWidget {
  Q_OBJECT

 public:
  explicit ExtrapPlot(PlotCanvas* canvas, QObject* parent = nullptr);

  // Draws the measurement's composite profile; only the axes when it has no value at all.
  void create(const Measurement& meas, const Units& units);

  QPointer<PointCloud> cloud;
  Series medians;  // every layer's median with its quartile bars, then the layers in use
  Series fit;      // the automatic fit, then the fit in force

 protected:
  void handle_press(const QPointF& pos) override;
};

}  // namespace dulo::gui
