#pragma once
// Colour contour of the water speed in every depth cell of every ensemble (viridis, with a
// colour bar), depth growing downwards, with the depth of each ensemble as a black line. Cells
// without a speed, or masked as invalid, stay white.

#include "plots/PlotWidget.h"

#include "dulo/transect/TransectData.h"

#include <optional>

namespace dulo::gui {

class WTContour : public PlotWidget {
  Q_OBJECT

 public:
  explicit WTContour(PlotCanvas* canvas, QObject* parent = nullptr);

  // Draws the processed speed of the in-transect ensembles. `invalid_data` (cells x ensembles)
  // marks cells to leave white. `n_ensembles` with `edge_start`: only the first (true) or last
  // (false) n ensembles, unprocessed (the edges view); nothing is drawn for n <= 0. The colour
  // scale runs from 0 to `max_limit`, or when that is 0 to the 99th percentile of the speeds
  // (1 when there is none). Returns the scale's upper limit, 0 when nothing was drawn.
  double create(const TransectData& transect, const Units& units,
                const ArrayXXb& invalid_data = ArrayXXb(),
                std::optional<Index> n_ensembles = std::nullopt,
                std::optional<bool> edge_start = std::nullopt, double max_limit = 0.0);

  QPointer<CellMesh> mesh;
  QPointer<QCPColorScale> colour_bar;
  Series depth;

 protected:
  void handle_press(const QPointF& pos) override;
};

// The 99th percentile of the values, linear between ranks; NaN without values.
double percentile99(std::vector<float> values);

}  // namespace dulo::gui
