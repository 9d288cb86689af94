/*
 * Switches the canvas figure between rectangle zoom and drag panning, turning the other off
 * whenever one is turned on, and stores or restores a home view. Each call does nothing once the
 * canvas is gone.
 */
#include "plots/NavigationController.h"

#include "plots/PlotCanvas.h"

namespace dulo::gui {

NavigationController::NavigationController(PlotCanvas* canvas, QObject* parent)
    : QObject(parent), canvas_(canvas) {
  // Both modes start off.
  set_zoom(false);
  set_pan(false);
}

PlotCanvas* NavigationController::canvas() const {
  return canvas_.data();
}

void NavigationController::home() {
  if (!canvas_)
    return;
  // Redraws only when restore_home reports that a stored view was applied.
  if (canvas_->fig->restore_home())
    canvas_->fig->replot();
}

void NavigationController::set_zoom(bool on) {
  if (!canvas_)
    return;
  // Turning zoom off leaves panning as it was.
  if (on)
    canvas_->fig->setInteraction(QCP::iRangeDrag, false);
  canvas_->fig->setSelectionRectMode(on ? QCP::srmZoom : QCP::srmNone);
}

void NavigationController::set_pan(bool on) {
  if (!canvas_)
    return;
  // Turning pan off leaves the zoom mode as it was.
  if (on)
    canvas_->fig->setSelectionRectMode(QCP::srmNone);
  canvas_->fig->setInteraction(QCP::iRangeDrag, on);
}

bool NavigationController::zoom_on() const {
  return canvas_ && canvas_->fig->selectionRectMode() == QCP::srmZoom;
}

bool NavigationController::pan_on() const {
  return canvas_ && canvas_->fig->interactions().testFlag(QCP::iRangeDrag);
}

void NavigationController::remember_home() {
  if (canvas_)
    canvas_->fig->store_home();
}

}  // namespace dulo::gui
