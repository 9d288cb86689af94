#pragma once
// Ship track: the boat's path over the ground from bottom track (red), VTG (green) and GGA
// (blue), with the invalid-data letters of each reference at its invalid ensembles, the mean
// water velocity of each ensemble as an arrow on the selected reference's track, equal scales.
// The edges view shows only the first or last ensembles of the track.

#include "plots/PlotWidget.h"

#include "dulo/transect/TransectData.h"

#include <QCheckBox>

#include <optional>
#include <string>
#include <vector>

namespace dulo::gui {

class Shiptrack : public PlotWidget {
  Q_OBJECT

 public:
  explicit Shiptrack(PlotCanvas* canvas, QObject* parent = nullptr);

  // Draws the transect's track. With `cb` the check boxes decide which references (and the
  // vectors) are visible; the GGA and VTG boxes are enabled only when the transect has that
  // reference. `n_ensembles` with `edge_start`: the edges view, only the first (true) or last
  // (false) n ensembles. `edge_start` alone marks the start (true) or end of the track.
  void create(const TransectData& transect, const Units& units, bool cb = false,
              QCheckBox* cb_bt = nullptr, QCheckBox* cb_gga = nullptr, QCheckBox* cb_vtg = nullptr,
              QCheckBox* cb_vectors = nullptr, std::optional<Index> n_ensembles = std::nullopt,
              std::optional<bool> edge_start = std::nullopt);
  // Applies the check boxes to the drawn series again and redraws.
  void change();

  bool cb = false;
  QPointer<QCheckBox> cb_bt, cb_gga, cb_vtg, cb_vectors;
  Series bt, gga, vtg, vectors;
  // The water velocity's navigation reference ("BT", "GGA" or "VTG"): its read-outs also give
  // the vector's speed.
  std::string vector_ref;
  // Speed of the vector at each point of the drawn tracks (display units; NaN without one).
  std::vector<double> vector_speed;

 private:
  void apply_boxes();
};

}  // namespace dulo::gui
