#pragma once
// Drawing pieces the plot widgets share beyond what QCustomPlot offers: the data-cursor read-out
// box, a field of velocity arrows, a mesh of depth cells coloured by value, a dense cloud of
// small dots, marker styles (invalid-data letters among them) and the colours in use.

#include <qcustomplot.h>

#include <QImage>

#include <cstddef>
#include <optional>
#include <vector>

namespace dulo::gui {

namespace colour {
inline const QColor kRed{255, 0, 0};
inline const QColor kGreen{0, 128, 0};
inline const QColor kBlue{0, 0, 255};
inline const QColor kBlack{0, 0, 0};
inline const QColor kMagenta{255, 0, 255};
inline const QColor kBand{0xd5, 0xdc, 0xe6};      // smooth-filter limits and the band between
inline const QColor kSmoothed{0x1f, 0x77, 0xb4};  // the smoothed speed
inline const QColor kCloud{0xce, 0xce, 0xce};     // normalized data points
inline const QColor kGrid{0xb0, 0xb0, 0xb0};
}  // namespace colour

// The perceptually uniform "viridis" colour map, dark blue to yellow.
QCPColorGradient viridis();

// Marker styles; sizes in pixels.
QCPScatterStyle dot_style(const QColor& c, double size_px);
QCPScatterStyle open_circle_style(const QColor& c, double size_px, double pen_px);
QCPScatterStyle filled_circle_style(const QColor& c, double size_px);
QCPScatterStyle filled_square_style(const QColor& c, double size_px);
// A capital letter drawn as the marker symbol, `height_px` tall, centred on the point.
QCPScatterStyle letter_style(QChar letter, const QColor& c, double height_px);

// The data-cursor read-out: a rounded white box with the text, offset from its anchor point by
// a distance in points (x to the right, y upwards) and pointing at it with an arrow. The anchor
// is `position` (data coordinates of the axes it is attached to).
class Readout : public QCPAbstractItem {
  Q_OBJECT

 public:
  Readout(QCustomPlot* plot, double px_per_pt, const QFont& font);

  QCPItemPosition* const position;

  void set_text(const QString& text) { text_ = text; }
  const QString& text() const { return text_; }
  void set_offset(const QPointF& points) { offset_pt_ = points; }
  QPointF offset() const { return offset_pt_; }
  // The box in pixels where it is drawn now.
  QRectF box_rect() const;

  double selectTest(const QPointF& pos, bool only_selectable,
                    QVariant* details = nullptr) const override;

 protected:
  void draw(QCPPainter* painter) override;

 private:
  QRectF text_rect() const;

  double px_per_pt_;
  QFont font_;
  QString text_;
  QPointF offset_pt_{-20.0, 20.0};
};

// Arrows from points (x, y) with components (u, v), all in data units of the axes. An arrow of
// speed `max_speed` is drawn a quarter of the axes' width long; the direction is that of (u, v)
// on the screen (east to the right, north up).
class ArrowField : public QCPAbstractPlottable {
  Q_OBJECT

 public:
  ArrowField(QCPAxis* key_axis, QCPAxis* value_axis);

  void set_data(std::vector<double> x, std::vector<double> y, std::vector<double> u,
                std::vector<double> v, double max_speed);
  std::size_t size() const { return x_.size(); }
  double max_speed() const { return max_speed_; }

  double selectTest(const QPointF& pos, bool only_selectable,
                    QVariant* details = nullptr) const override;
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& in_key_range = QCPRange()) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  std::vector<double> x_, y_, u_, v_;
  double max_speed_ = 0.0;
};

// Depth cells coloured by value: column k spans [left_k, right_k] along the key axis; its cell c
// spans [top, bottom] along the value axis and carries one value. Cells without a value (NaN) or
// below the colour range are left white. The columns must be ordered by position and the cells
// of a column by depth.
class CellMesh : public QCPAbstractPlottable {
  Q_OBJECT

 public:
  CellMesh(QCPAxis* key_axis, QCPAxis* value_axis);

  // `top`, `bottom`, `value`: cells x columns, column after column.
  void set_data(std::vector<double> left, std::vector<double> right, std::ptrdiff_t cells,
                std::vector<float> top, std::vector<float> bottom, std::vector<float> value);
  void set_colours(const QCPColorGradient& gradient, const QCPRange& range);
  QCPRange colour_range() const { return range_; }

  // The value of the cell at (key, depth): NaN in a cell without a value, no value outside
  // every cell.
  std::optional<double> value_at(double key, double depth) const;

  double selectTest(const QPointF& pos, bool only_selectable,
                    QVariant* details = nullptr) const override;
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& in_key_range = QCPRange()) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  std::optional<std::ptrdiff_t> column_at(double key) const;
  std::optional<std::ptrdiff_t> cell_at(std::ptrdiff_t column, double depth) const;

  std::vector<double> left_, right_;
  std::ptrdiff_t cells_ = 0;
  std::vector<float> top_, bottom_, value_;
  QCPRange range_{0.0, 1.0};
  std::vector<QRgb> lut_;
  // The image of the last drawing, kept while the view and the size stay the same.
  mutable QImage cache_;
  mutable QRect cache_rect_;
  mutable QCPRange cache_key_, cache_value_;
};

// Many small dots of one colour. Only the pixels they cover are painted, so hundreds of
// thousands of points draw as fast as the pixels they fall on.
class PointCloud : public QCPAbstractPlottable {
  Q_OBJECT

 public:
  PointCloud(QCPAxis* key_axis, QCPAxis* value_axis);

  // Points with a missing coordinate are dropped.
  void set_data(const std::vector<double>& x, const std::vector<double>& y);
  void set_style(const QColor& c, int dot_px) {
    colour_ = c;
    dot_px_ = std::max(1, dot_px);
  }
  std::size_t size() const { return x_.size(); }

  double selectTest(const QPointF& pos, bool only_selectable,
                    QVariant* details = nullptr) const override;
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& in_key_range = QCPRange()) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  std::vector<float> x_, y_;
  QColor colour_ = colour::kCloud;
  int dot_px_ = 2;
};

}  // namespace dulo::gui
