#pragma once
// Water-track filter plot: every depth cell at its ensemble number, "beam" (number of beams),
// "error" (error velocity), "vert" (vertical velocity) of the cells above the side lobe, or per
// ensemble "snr" (SNR range) and "speed" (mean water speed with the invalid-data letters), with
// what the filters reject circled.

#include "plots/FilterPlot.h"

namespace dulo::gui {

class WTFilters : public FilterPlot {
  Q_OBJECT

 public:
  explicit WTFilters(PlotCanvas* canvas, QObject* parent = nullptr);

  // `selected`: "beam", "error", "vert", "snr" or "speed".
  void create(const TransectData& transect, const Units& units, const std::string& selected);
};

}  // namespace dulo::gui
