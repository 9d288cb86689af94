#pragma once
// What every plot widget shares: the canvas and figure it draws into, the units of its last
// drawing, the data-cursor read-out and its registration with the canvas's mouse presses, the
// common axes style and the helpers that add series to the axes.
//
// A plot widget is made anew for every drawing of a canvas. `create` (in each widget) clears
// the figure, draws, stores the home view and redraws. While registered (set_hover_connection),
// a mouse press in the axes finds the first point of the widget's hit series within 5 points
// of the press and shows its read-out.

#include "plots/PlotCanvas.h"
#include "plots/PlotItems.h"

#include "dulo/numeric/common_functions.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;

namespace dulo::gui {

class PlotWidget : public QObject {
  Q_OBJECT

 public:
  // The plot is drawn into `canvas`; it takes the canvas over from the widget drawn there
  // before, which stops answering mouse presses.
  explicit PlotWidget(PlotCanvas* canvas, QObject* parent = nullptr);
  ~PlotWidget() override;

  // A series handle: the first element is the series' main line, the rest its markers or
  // companions; empty when the series was not drawn.
  using Series = std::vector<QPointer<QCPAbstractPlottable>>;

  PlotCanvas* const canvas;
  Figure* const fig;
  Units units;               // of the last drawing
  QPointer<QCPAxisRect> ax;  // the axes of the last drawing
  QPointer<Readout> annot;   // the data-cursor read-out, hidden until a hit

  // On: the widget answers mouse presses on its canvas with the read-out (registered once).
  // Off: it no longer does.
  void set_hover_connection(bool on);
  bool hover_connected() const { return static_cast<bool>(hover_connection_); }

  // What a mouse press at `pos` (pixels of the figure) does while registered.
  void press(const QPointF& pos);

 protected:
  // A series the data cursor tests: its points, and its segments when drawn as a line; `text`
  // gives the read-out of point i.
  struct HitSeries {
    QPointer<QCPAbstractPlottable> plottable;
    bool line = true;
    std::function<QString(int)> text;
  };

  // Clears the figure and adds the one axes at `box` in the common style: tick marks inside on
  // all four sides, axis labels of `label_pt` points, tick labels of `tick_pt` points, grid.
  // `outer` is the part of the figure the axes and their labels may take.
  QCPAxisRect* start_figure(const FigureBox& box, double label_pt = 12.0, bool grid = true,
                            double tick_pt = 10.0, const FigureBox& outer = {0.0, 0.0, 1.0, 1.0});
  // Adds the hidden read-out, stores the home view and redraws.
  void finish_figure();

  // x from -0.02 N to 1.02 N for ensembles 1 to N, reversed for a transect that starts at the
  // right bank so that every plot runs from the left bank to the right bank.
  void set_ensemble_x_range(std::ptrdiff_t n, const std::string& start_edge);
  // Reverses an axis together with its twin on the opposite side.
  void set_reversed(QCPAxis* axis, bool reversed);
  void set_label(QCPAxis* axis, const QString& text);

  // Series. Graphs need keys in ascending order (ensembles); curves keep any order (tracks).
  QCPGraph* add_line(const QVector<double>& x, const QVector<double>& y, const QColor& c,
                     double width_pt = 1.5);
  QCPGraph* add_markers(const QVector<double>& x, const QVector<double>& y,
                        const QCPScatterStyle& style);
  QCPCurve* add_curve(const QVector<double>& x, const QVector<double>& y, const QColor& c,
                      double width_pt = 1.5);
  QCPCurve* add_curve_markers(const QVector<double>& x, const QVector<double>& y,
                              const QCPScatterStyle& style);

  // Marker styles at the figure's resolution.
  QCPScatterStyle dots(const QColor& c) const;          // small filled dots
  QCPScatterStyle open_circles(const QColor& c) const;  // flagged values
  QCPScatterStyle filled_circles(const QColor& c) const;
  QCPScatterStyle letters(QChar letter, const QColor& c = colour::kBlack) const;

  void add_hit(QCPAbstractPlottable* p, bool line, std::function<QString(int)> text);
  void clear_hits() { hits_.clear(); }

  // The press handling of a widget; the default tests the hit series in order.
  virtual void handle_press(const QPointF& pos);
  bool in_axes(const QPointF& pos) const;
  // Index of the first point of `p` in data order within 5 points of `pos` (or, for a line,
  // starting a segment within 5 points); -1 without one.
  int first_hit(const QCPAbstractPlottable& p, const QPointF& pos, bool line) const;
  // Shows the read-out at (key, value) of the axes with `text`, placed so that the box stays
  // inside the axes; hides it.
  void show_readout(double key, double value, const QString& text);
  void hide_readout();

  static QString f2(double v) { return QString::number(v, 'f', 2); }
  static QString f1(double v) { return QString::number(v, 'f', 1); }

 private:
  std::vector<HitSeries> hits_;
  QMetaObject::Connection hover_connection_;
};

// Check boxes of a reference: enabled when the transect has it, else unchecked and disabled;
// their signals are held while this happens. A missing box counts as checked.
void enable_reference_box(QCheckBox* box, bool present);
bool box_checked(const QCheckBox* box);
void set_series_visible(const PlotWidget::Series& series, bool visible);

// Limits that show every value: the minimum lowered and the maximum raised by a tenth of their
// size; no value when either is missing.
std::optional<QCPRange> padded_limits(double lo, double hi);

// Minimum and maximum of the finite values; NaN when there is none.
std::pair<double, double> finite_min_max(const QVector<double>& v);

}  // namespace dulo::gui
