#pragma once
// Boat speed against ensemble: the processed speed of bottom track (red), VTG (green) and GGA
// (blue) as lines, with each reference's invalid-data letters at its unprocessed speed.

#include "plots/PlotWidget.h"

#include "dulo/transect/TransectData.h"

#include <QCheckBox>

namespace dulo::gui {

class BoatSpeed : public PlotWidget {
  Q_OBJECT

 public:
  explicit BoatSpeed(PlotCanvas* canvas, QObject* parent = nullptr);

  // With `cb` the check boxes decide which references are visible; the GGA and VTG boxes are
  // enabled only when the transect has that reference.
  void create(const TransectData& transect, const Units& units, bool cb = false,
              QCheckBox* cb_bt = nullptr, QCheckBox* cb_gga = nullptr, QCheckBox* cb_vtg = nullptr);
  // Applies the check boxes to the drawn series again and redraws.
  void change();

  bool cb = false;
  QPointer<QCheckBox> cb_bt, cb_gga, cb_vtg;
  Series bt, gga, vtg;

 private:
  void apply_boxes();
};

}  // namespace dulo::gui
