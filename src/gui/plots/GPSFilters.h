#pragma once
// GPS filter plot, on the GGA velocity's ensembles: "quality" (differential quality),
// "altitude", "hdop", "sats" (number of satellites), "other" (speed with the smooth filter of
// the GPS reference shown) or "source" (where each ensemble's boat velocity comes from), with
// the rejected ensembles circled.

#include "plots/FilterPlot.h"

namespace dulo::gui {

class GPSFilters : public FilterPlot {
  Q_OBJECT

 public:
  explicit GPSFilters(PlotCanvas* canvas, QObject* parent = nullptr);

  // `selected`: "quality", "altitude", "hdop", "sats", "other" or "source".
  void create(const TransectData& transect, const Units& units, const std::string& selected);
};

}  // namespace dulo::gui
