#pragma once
// Bottom-track filter plot: per ensemble, the quantity a filter judges ("beam": number of
// beams; "error": error velocity; "vert": vertical velocity; "other": speed with the smooth
// filter; "source": where each ensemble's boat velocity comes from), with the rejected ones
// circled.

#include "plots/FilterPlot.h"

namespace dulo::gui {

class BTFilters : public FilterPlot {
  Q_OBJECT

 public:
  explicit BTFilters(PlotCanvas* canvas, QObject* parent = nullptr);

  // `selected`: "beam", "error", "vert", "other" or "source".
  void create(const TransectData& transect, const Units& units, const std::string& selected);
};

}  // namespace dulo::gui
