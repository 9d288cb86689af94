#pragma once
// Discharge time series: for every checked transect a black segment at its total discharge
// from its start to its end time (UTC clock time).

#include "plots/PlotWidget.h"

#include "dulo/measurement/Measurement.h"

#include <vector>

namespace dulo::gui {

class DischargeTS : public PlotWidget {
  Q_OBJECT

 public:
  explicit DischargeTS(PlotCanvas* canvas, QObject* parent = nullptr);

  void create(const Measurement& meas, const std::vector<Index>& checked, const Units& units);

  Series q;  // one segment per transect drawn, in the order of `checked`
};


}  // namespace dulo::gui
