#pragma once
// The hidden navigation controller beside a plot canvas: home (the view the plot was drawn at),
// rectangle zoom and pan. Zoom and pan are modes, off until switched on, never on together.

#include <QObject>
#include <QPointer>

namespace dulo::gui {

class PlotCanvas;

class NavigationController : public QObject {
  Q_OBJECT

 public:
  explicit NavigationController(PlotCanvas* canvas, QObject* parent = nullptr);

  // Restores the view stored when the plot was drawn (or by remember_home) and redraws.
  void home();
  // Zoom mode: a rectangle dragged with the mouse becomes the view. Switching it on leaves pan.
  void set_zoom(bool on);
  // Pan mode: dragging moves the view. Switching it on leaves zoom.
  void set_pan(bool on);
  // Switches a mode to its other state (what the tool bar's Zoom and Pan buttons do).
  void toggle_zoom() { set_zoom(!zoom_on()); }
  void toggle_pan() { set_pan(!pan_on()); }
  bool zoom_on() const;
  bool pan_on() const;
  // Stores the current view as the home view.
  void remember_home();

  PlotCanvas* canvas() const;

 private:
  QPointer<PlotCanvas> canvas_;
};

}  // namespace dulo::gui
