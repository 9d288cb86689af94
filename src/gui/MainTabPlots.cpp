// The main tab's four plots: contour and ship track of the displayed transect, the
// measurement's extrapolation profile and the discharge of every checked transect over time.
// Each canvas and its navigation are made once, inside the layout's placeholder; the plot drawn
// into it is new on every draw.
#include "Dulo.h"

#include "plots/DischargeTS.h"
#include "plots/ExtrapPlot.h"
#include "plots/NavigationController.h"
#include "plots/PlotCanvas.h"
#include "plots/Shiptrack.h"
#include "plots/WTContour.h"

#include <qcustomplot.h>

namespace dulo::gui {

void Dulo::make_slot(QWidget* placeholder, double width, double height, PlotCanvas*& canvas,
                     NavigationController*& toolbar) {
  if (canvas) return;
  canvas = new PlotCanvas(placeholder, width, height, 80);
  toolbar = new NavigationController(canvas, canvas);  // goes with its canvas
}

void Dulo::contour_shiptrack(Index transect_idx) {
  main_shiptrack(transect_idx);
  main_wt_contour(transect_idx);
  if (!figs.empty()) point_at_main_plots();
}

void Dulo::main_shiptrack(Index transect_idx) {
  if (!meas || transect_idx < 0) return;
  make_slot(graphics_shiptrack, 4, 3, main_shiptrack_canvas, main_shiptrack_toolbar);
  main_shiptrack_fig = std::make_unique<Shiptrack>(main_shiptrack_canvas);
  main_shiptrack_fig->create(meas->transects[static_cast<std::size_t>(transect_idx)], units);
}

void Dulo::main_wt_contour(Index transect_idx) {
  if (!meas || transect_idx < 0) return;
  make_slot(graphics_wt_contour, 12, 2, main_wt_contour_canvas, main_wt_contour_toolbar);
  main_wt_contour_fig = std::make_unique<WTContour>(main_wt_contour_canvas);
  main_wt_contour_fig->create(meas->transects[static_cast<std::size_t>(transect_idx)], units);
}

void Dulo::main_extrap_plot() {
  if (!meas) return;
  make_slot(graphics_main_extrap, 1, 4, main_extrap_canvas, main_extrap_toolbar);
  main_extrap_fig = std::make_unique<ExtrapPlot>(main_extrap_canvas);
  main_extrap_fig->create(*meas, units);
}

void Dulo::discharge_plot() {
  if (!meas) return;
  make_slot(graphics_main_timeseries, 4, 4, main_discharge_canvas, main_discharge_toolbar);
  main_discharge_fig = std::make_unique<DischargeTS>(main_discharge_canvas);
  main_discharge_fig->create(*meas, checked_transects_idx, units);
}

void Dulo::clear_main_plots() {
  // The plots go with what they drew: nothing is left to answer a click.
  main_shiptrack_fig.reset();
  main_wt_contour_fig.reset();
  main_extrap_fig.reset();
  main_discharge_fig.reset();
  for (PlotCanvas* c : {main_shiptrack_canvas, main_wt_contour_canvas, main_extrap_canvas,
                        main_discharge_canvas}) {
    if (!c) continue;
    c->fig->reset();
    c->fig->replot();
  }
}

void Dulo::point_at_main_plots() {
  figs.clear();
  canvases.clear();
  toolbars.clear();
  // Only plots that exist: with no checked transect they may never have been drawn.
  const auto add = [this](PlotWidget* fig, PlotCanvas* canvas, NavigationController* toolbar) {
    if (!canvas) return;
    figs.push_back(fig);
    canvases.push_back(canvas);
    toolbars.push_back(toolbar);
  };
  add(main_shiptrack_fig.get(), main_shiptrack_canvas, main_shiptrack_toolbar);
  add(main_wt_contour_fig.get(), main_wt_contour_canvas, main_wt_contour_toolbar);
  add(main_extrap_fig.get(), main_extrap_canvas, main_extrap_toolbar);
  add(main_discharge_fig.get(), main_discharge_canvas, main_discharge_toolbar);
}

}  // namespace dulo::gui
