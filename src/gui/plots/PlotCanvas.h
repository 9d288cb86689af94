#pragma once
// The plot canvas: a Qt widget that hosts one figure. The figure is a QCustomPlot whose axes are
// placed at fixed fractions of the figure (left, bottom, right, top, measured from the lower-left
// corner), whose sizes are given in points at the canvas's resolution, which can keep the two
// axes of a map at one scale, and which remembers the view it was drawn at (its home view).

#include <qcustomplot.h>

#include <QPointer>
#include <QWidget>

#include <vector>

namespace dulo::gui {

class PlotWidget;

// Position of an axes (or colour bar) in the figure, as fractions of the figure's width and
// height measured from its lower-left corner.
struct FigureBox {
  double left = 0.125;
  double bottom = 0.11;
  double right = 0.9;
  double top = 0.88;
};

class Figure : public QCustomPlot {
  Q_OBJECT

 public:
  Figure(QWidget* parent, int dpi);

  int dpi() const { return dpi_; }
  // Screen pixels per typographic point at the figure's resolution.
  double px_per_pt() const { return dpi_ / 72.0; }
  double px(double points) const { return points * px_per_pt(); }
  // The application font at `points` size for this figure's resolution.
  QFont font_pt(double points) const;
  // An axis label of `points` size, set smaller when the label is longer than its axis.
  void set_label_size(QCPAxis* axis, double points);

  // Removes everything drawn: plottables, items, axes with their tickers and reversal, colour
  // scales, equal scales and the home view. The figure then holds no axes until add_axes.
  void reset();
  // Adds an axes at `box` within the part `outer` of the figure. The axes keep their place
  // unless their tick labels and axis labels would not fit between them and `outer`; then they
  // give way as much as needed. The first axes become xAxis / yAxis / xAxis2 / yAxis2.
  QCPAxisRect* add_axes(const FigureBox& box, const FigureBox& outer = {0.0, 0.0, 1.0, 1.0});
  // Places a further layout element (a colour scale) at `box`.
  void place(QCPLayoutElement* element, const FigureBox& box);
  // Moves an element already placed (for an axes, its place within its part of the figure).
  void move(QCPLayoutElement* element, const FigureBox& box);

  // Keeps one data unit equally long on both axes of `rect`: the requested ranges (those set
  // last, by the program, a zoom or a pan) are widened about their centres in one direction to
  // fill the axes, whatever the figure's size.
  void set_equal_scale(QCPAxisRect* rect);
  bool has_equal_scale(const QCPAxisRect* rect) const;
  // The range asked of an axis: for an axis kept at equal scale the range before widening,
  // else the axis's range.
  QCPRange requested_range(const QCPAxis* axis) const;

  // Home view: the ranges of every axis as they stand now (for an equal-scale axes, the ranges
  // requested); `restore_home` sets them again.
  void store_home();
  bool restore_home();
  bool has_home() const { return !home_.empty(); }

 protected:
  void updateLayout() override;

 private:
  struct EqualScale {
    QPointer<QCPAxisRect> rect;
    QPointer<QCPAxis> x, y;
    QCPRange want_x, want_y;
    bool applying = false;
  };
  struct AxesPlace {
    QPointer<QCPAxisRect> rect;
    FigureBox box, outer;
  };
  struct HomeRange {
    QPointer<QCPAxis> axis;
    QCPRange range;
  };

  QRectF inset_fraction(const FigureBox& box) const;
  void fit_label(QCPAxis* axis, double length_px);
  // Widens the requested ranges to the axes' present size; true when a range changed.
  bool apply_equal_scale(EqualScale& e);

  int dpi_;
  QCPLayoutInset* inset_ = nullptr;
  std::vector<AxesPlace> axes_;
  std::vector<EqualScale> equal_;
  std::vector<HomeRange> home_;
};

class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  // A canvas of `width_in` by `height_in` inches at `dpi` dots per inch inside `parent`: added to
  // the parent's layout when it has one, else to a new vertical layout with 1-pixel margins.
  explicit PlotCanvas(QWidget* parent, double width_in = 5, double height_in = 4, int dpi = 100);

  Figure* const fig;

  QSize sizeHint() const override { return size_hint_; }

  // The plot widget that draws into this canvas now. A new widget takes the canvas over; the
  // previous one stops answering mouse presses.
  void adopt(PlotWidget* widget);
  PlotWidget* current_widget() const;

 private:
  QSize size_hint_;
  QPointer<PlotWidget> current_;
};

}  // namespace dulo::gui
