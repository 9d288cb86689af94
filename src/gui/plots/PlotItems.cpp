/*
 * Helpers here build the colour gradient and marker styles, and the rest are one QCustomPlot item
 * and three plottables that paint themselves directly. Each plottable's set_data keeps its own
 * arrays, and its range getters go through finite_range so automatic rescaling skips NaN, infinite
 * and wrong-sign values. selectTest returns -1 for all four classes, so a click never selects
 * them, and legend icons are left blank. CellMesh alone keeps its last image, keyed by clip rect
 * and both axis ranges; set_data and set_colours drop it so the next draw rebuilds it.
 */
#include "plots/PlotItems.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {

template <typename T>
QCPRange finite_range(const std::vector<T>& v, bool& found, QCP::SignDomain domain) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  found = false;
  // Wrong-sign values are skipped for a sign domain, which log axes ask for. Example: {NaN, 3, -1,
  // 5} with sdPositive gives 3..5. With no value left, found is false and a default range is
  // returned.
  for (const T value : v) {
    const double x = static_cast<double>(value);
    if (!std::isfinite(x) || (domain == QCP::sdPositive && x <= 0.0) ||
        (domain == QCP::sdNegative && x >= 0.0))
      continue;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    found = true;
  }
  return found ? QCPRange(lo, hi) : QCPRange();
}

}  // namespace

QCPColorGradient viridis() {
  QCPColorGradient g;
  g.clearColorStops();
  static const char* const stops[] = {"#440154", "#482475", "#414487", "#355f8d",
                                      "#2a788e", "#21918c", "#22a884", "#44bf70",
                                      "#7ad151", "#bddf26", "#fde725"};
  // Eleven stops spaced evenly at 0, 0.1, ..., 1.0, interpolated in RGB into 256 levels.
  for (int i = 0; i < 11; ++i)
    g.setColorStopAt(i / 10.0, QColor(stops[i]));
  g.setColorInterpolation(QCPColorGradient::ciRGB);
  g.setLevelCount(256);
  return g;
}

QCPScatterStyle dot_style(const QColor& c, double size_px) {
  return QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, size_px);
}

QCPScatterStyle open_circle_style(const QColor& c, double size_px, double pen_px) {
  return QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(c, pen_px), Qt::NoBrush, size_px);
}

QCPScatterStyle filled_circle_style(const QColor& c, double size_px) {
  return QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, size_px);
}

QCPScatterStyle filled_square_style(const QColor& c, double size_px) {
  return QCPScatterStyle(QCPScatterStyle::ssSquare, QPen(c), QBrush(c), size_px);
}

QCPScatterStyle letter_style(QChar letter, const QColor& c, double height_px) {
  QFont font;
  font.setPixelSize(64);
  QPainterPath glyph;
  // The glyph is built at 64 px and then scaled so its bounding box is height_px tall. A 40 px
  // tall glyph and height_px 10 give scale 0.25; an empty glyph keeps scale 1.
  glyph.addText(0.0, 0.0, font, QString(letter));
  const QRectF bounds = glyph.boundingRect();
  const double scale = bounds.height() > 0.0 ? height_px / bounds.height() : 1.0;
  QTransform t;
  t.scale(scale, scale);
  // With QTransform the later translate acts first on points, so the glyph centre moves to the
  // origin before the scaling.
  t.translate(-bounds.center().x(), -bounds.center().y());
  // A custom shape is drawn scaled by size / 6: size 6 keeps the glyph as built.
  return QCPScatterStyle(t.map(glyph), Qt::NoPen, QBrush(c), 6.0);
}

// --- Readout ---

Readout::Readout(QCustomPlot* plot, double px_per_pt, const QFont& font)
    : QCPAbstractItem(plot),
      position(createPosition(QStringLiteral("position"))),
      px_per_pt_(px_per_pt),
      font_(font) {
  // The box may reach beyond the axes, because it is not clipped to the axis rect.
  setClipToAxisRect(false);
  setSelectable(false);
}

double Readout::selectTest(const QPointF&, bool, QVariant*) const {
  return -1.0;
}

QRectF Readout::text_rect() const {
  const QFontMetricsF fm(font_);
  // The very large rectangle means the text's own line breaks decide the size and nothing wraps.
  const QRectF size = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text_);
  const QPointF anchor = position->pixelPosition();
  // The offset places the lower-left corner of the text; points count upwards.
  const QPointF corner(anchor.x() + offset_pt_.x() * px_per_pt_,
                       anchor.y() - offset_pt_.y() * px_per_pt_);
  return QRectF(corner.x(), corner.y() - size.height(), size.width(), size.height());
}

QRectF Readout::box_rect() const {
  const double pad = 4.0 * px_per_pt_;
  return text_rect().adjusted(-pad, -pad, pad, pad);
}

void Readout::draw(QCPPainter* painter) {
  const QPointF anchor = position->pixelPosition();
  const QRectF text = text_rect();
  const QRectF box = box_rect();
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QPen pen(Qt::black, std::max(1.0, px_per_pt_ * 0.8));
  painter->setPen(pen);

  // Arrow from the box's edge to the anchor, with an open head at the anchor.
  const QPointF centre = box.center();
  const QPointF d = anchor - centre;
  // t is the fraction of the way from the box centre to the anchor at which the line leaves the
  // box. For a 100 × 40 box and d = (200, 10), tx = 0.25 and ty = 2, so the line starts on the
  // right edge. A zero component gets 1e300 so that side never limits.
  const double tx = d.x() != 0.0 ? box.width() / 2.0 / std::abs(d.x()) : 1e300;
  const double ty = d.y() != 0.0 ? box.height() / 2.0 / std::abs(d.y()) : 1e300;
  const double t = std::min(tx, ty);
  // t < 1 only when the anchor lies outside the box, which also makes d non-zero for the division
  // below.
  if (t < 1.0) {
    const QPointF start = centre + t * d;
    painter->drawLine(start, anchor);
    const double len = std::hypot(d.x(), d.y());
    const QPointF unit = d / len;
    const QPointF normal(-unit.y(), unit.x());
    const double head = 6.0 * px_per_pt_;
    painter->drawLine(anchor, anchor - head * unit + 0.5 * head * normal);
    painter->drawLine(anchor, anchor - head * unit - 0.5 * head * normal);
  }

  // The box is painted after the arrow so that it covers the part of the arrow's line near it.
  painter->setBrush(Qt::white);
  const double radius = 4.0 * px_per_pt_;
  painter->drawRoundedRect(box, radius, radius);
  painter->setFont(font_);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, text_);
}

// --- ArrowField ---

ArrowField::ArrowField(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
  setPen(QPen(Qt::black, 1.0));
  setBrush(Qt::black);
  setSelectable(QCP::stNone);
}

void ArrowField::set_data(std::vector<double> x, std::vector<double> y, std::vector<double> u,
                          std::vector<double> v, double max_speed) {
  // All four arrays are cut to the shortest, so indexes stay in range in draw.
  const std::size_t n = std::min({x.size(), y.size(), u.size(), v.size()});
  x.resize(n);
  y.resize(n);
  u.resize(n);
  v.resize(n);
  x_ = std::move(x);
  y_ = std::move(y);
  u_ = std::move(u);
  v_ = std::move(v);
  max_speed_ = max_speed;
}

double ArrowField::selectTest(const QPointF&, bool, QVariant*) const {
  return -1.0;
}

QCPRange ArrowField::getKeyRange(bool& found, QCP::SignDomain domain) const {
  return finite_range(x_, found, domain);
}

QCPRange ArrowField::getValueRange(bool& found, QCP::SignDomain domain, const QCPRange&) const {
  return finite_range(y_, found, domain);
}

void ArrowField::drawLegendIcon(QCPPainter*, const QRectF&) const {}

void ArrowField::draw(QCPPainter* painter) {
  QCPAxis* ka = keyAxis();
  QCPAxis* va = valueAxis();
  const QRect rect = clipRect();
  // Nothing is drawn unless max_speed is finite and positive, because it divides the scale.
  if (ka == nullptr || va == nullptr || !(max_speed_ > 0.0) || !std::isfinite(max_speed_) ||
      rect.width() <= 0)
    return;
  // Example: a clip 800 px wide and a max_speed of 2 give 100 px per unit, so (u, v) = (1, 0)
  // draws 100 px to the right whatever the zoom.
  const double scale = rect.width() / 4.0 / max_speed_;
  const double sx = ka->rangeReversed() ? -1.0 : 1.0;
  const double sy = va->rangeReversed() ? 1.0 : -1.0;  // pixels count downwards
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(pen());
  painter->setBrush(pen().color());
  for (std::size_t i = 0; i < x_.size(); ++i) {
    if (!std::isfinite(x_[i]) || !std::isfinite(y_[i]) || !std::isfinite(u_[i]) ||
        !std::isfinite(v_[i]))
      continue;
    const QPointF base = coordsToPixels(x_[i], y_[i]);
    const QPointF d(sx * u_[i] * scale, sy * v_[i] * scale);
    const double len = std::hypot(d.x(), d.y());
    // Arrows under half a pixel are skipped, which also keeps len well away from zero for the
    // division.
    if (len < 0.5)
      continue;
    const QPointF unit = d / len;
    const QPointF normal(-unit.y(), unit.x());
    const QPointF tip = base + d;
    // Example: a 10 px arrow gets a 4 px head, and from 15 px on the head stays 6 px.
    const double head = std::min(6.0, 0.4 * len);
    const QPointF neck = tip - head * unit;
    painter->drawLine(base, neck);
    const QPointF head_shape[3] = {tip, neck + 0.4 * head * normal, neck - 0.4 * head * normal};
    painter->drawPolygon(head_shape, 3);
  }
}

// --- CellMesh ---

CellMesh::CellMesh(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
  setPen(Qt::NoPen);
  setSelectable(QCP::stNone);
  set_colours(viridis(), range_);
}

void CellMesh::set_data(std::vector<double> left, std::vector<double> right, std::ptrdiff_t cells,
                        std::vector<float> top, std::vector<float> bottom,
                        std::vector<float> value) {
  const std::size_t columns = std::min(left.size(), right.size());
  const std::size_t needed = columns * static_cast<std::size_t>(std::max<std::ptrdiff_t>(cells, 0));
  // When any cell array is shorter than columns × cells, the mesh is emptied so later indexing
  // cannot run past the end; a negative cell count is checked as 0.
  if (top.size() < needed || bottom.size() < needed || value.size() < needed) {
    left.clear();
    right.clear();
    cells = 0;
  }
  left_ = std::move(left);
  right_ = std::move(right);
  left_.resize(std::min(left_.size(), right_.size()));
  right_.resize(left_.size());
  cells_ = cells;
  top_ = std::move(top);
  bottom_ = std::move(bottom);
  value_ = std::move(value);
  cache_ = QImage();
}

void CellMesh::set_colours(const QCPColorGradient& gradient, const QCPRange& range) {
  range_ = range;
  QCPColorGradient g = gradient;
  lut_.resize(256);
  for (int i = 0; i < 256; ++i)
    lut_[static_cast<std::size_t>(i)] = g.color(i / 255.0, QCPRange(0.0, 1.0));
  cache_ = QImage();
}

std::optional<std::ptrdiff_t> CellMesh::column_at(double key) const {
  if (left_.empty() || !std::isfinite(key))
    return std::nullopt;
  // A binary search on left edges, so they must be sorted. Example: left {0, 10, 20} and right {5,
  // 15, 25} give column 1 for key 12, and nothing for key 7, which falls in the gap after column
  // 0.
  const auto it = std::upper_bound(left_.begin(), left_.end(), key);
  if (it == left_.begin())
    return std::nullopt;
  const auto k = static_cast<std::ptrdiff_t>(it - left_.begin()) - 1;
  if (key > right_[static_cast<std::size_t>(k)])
    return std::nullopt;
  return k;
}

std::optional<std::ptrdiff_t> CellMesh::cell_at(std::ptrdiff_t column, double depth) const {
  const std::size_t base = static_cast<std::size_t>(column * cells_);
  for (std::ptrdiff_t c = 0; c < cells_; ++c) {
    const double top = top_[base + static_cast<std::size_t>(c)];
    const double bottom = bottom_[base + static_cast<std::size_t>(c)];
    // A cell covers top ≤ depth < bottom, and a NaN edge fails both comparisons, so that cell is
    // skipped. The column must be valid.
    if (top <= depth && depth < bottom)
      return c;
  }
  return std::nullopt;
}

std::optional<double> CellMesh::value_at(double key, double depth) const {
  const auto column = column_at(key);
  if (!column || !std::isfinite(depth))
    return std::nullopt;
  const auto cell = cell_at(*column, depth);
  if (!cell)
    return std::nullopt;
  // A NaN value is returned as it is, which marks a cell without a value.
  return value_[static_cast<std::size_t>(*column * cells_ + *cell)];
}

double CellMesh::selectTest(const QPointF&, bool, QVariant*) const {
  return -1.0;
}

QCPRange CellMesh::getKeyRange(bool& found, QCP::SignDomain domain) const {
  bool found_left = false;
  bool found_right = false;
  QCPRange a = finite_range(left_, found_left, domain);
  const QCPRange b = finite_range(right_, found_right, domain);
  found = found_left || found_right;
  // Both edge arrays are merged, and when only the right edges are finite their range alone is
  // returned.
  if (found_left && found_right)
    a.expand(b);
  return found_left ? a : b;
}

QCPRange CellMesh::getValueRange(bool& found, QCP::SignDomain domain, const QCPRange&) const {
  bool found_top = false;
  bool found_bottom = false;
  QCPRange a = finite_range(top_, found_top, domain);
  const QCPRange b = finite_range(bottom_, found_bottom, domain);
  found = found_top || found_bottom;
  if (found_top && found_bottom)
    a.expand(b);
  return found_top ? a : b;
}

void CellMesh::drawLegendIcon(QCPPainter*, const QRectF&) const {}

void CellMesh::draw(QCPPainter* painter) {
  QCPAxis* ka = keyAxis();
  QCPAxis* va = valueAxis();
  const QRect rect = clipRect();
  if (ka == nullptr || va == nullptr || left_.empty() || cells_ <= 0 || rect.isEmpty())
    return;
  // The image is rebuilt only when the clip rect or either axis range has changed since the last
  // drawing.
  if (cache_.isNull() || cache_rect_ != rect || cache_key_ != ka->range() ||
      cache_value_ != va->range()) {
    // One lookup per screen pixel: the column under the pixel's centre, then its cells walked
    // downwards together with the pixel rows sorted by depth.
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int w = rect.width();
    const int h = rect.height();
    std::vector<double> depth(static_cast<std::size_t>(h));
    for (int py = 0; py < h; ++py)
      depth[static_cast<std::size_t>(py)] = va->pixelToCoord(rect.top() + py + 0.5);
    // Rows are walked in increasing depth whichever way the value axis runs, so each column's cell
    // index only moves forward. That makes a column cost h + cells steps rather than h × cells.
    const bool rows_deepen = h < 2 || depth.front() <= depth.back();
    const double lo = range_.lower;
    const double span = range_.size();
    for (int px = 0; px < w; ++px) {
      const auto column = column_at(ka->pixelToCoord(rect.left() + px + 0.5));
      if (!column)
        continue;
      const std::size_t base = static_cast<std::size_t>(*column * cells_);
      std::ptrdiff_t c = 0;
      for (int step = 0; step < h; ++step) {
        const int py = rows_deepen ? step : h - 1 - step;
        const double y = depth[static_cast<std::size_t>(py)];
        while (c < cells_) {
          const double top = top_[base + static_cast<std::size_t>(c)];
          const double bottom = bottom_[base + static_cast<std::size_t>(c)];
          // Cells wholly above y or with a NaN edge are passed over; because y only grows, none of
          // them is needed again.
          if (std::isnan(top) || std::isnan(bottom) || bottom <= y)
            ++c;
          else
            break;
        }
        // Every cell lies above this depth, so the rest of the column stays transparent.
        if (c >= cells_)
          break;
        // The depth falls in a gap above the current cell.
        if (!(static_cast<double>(top_[base + static_cast<std::size_t>(c)]) <= y))
          continue;
        const double v = value_[base + static_cast<std::size_t>(c)];
        if (!(v >= lo))
          continue;  // no value, or below the colour range: left white
        // Example: a range of 0..10 and v = 2.5 give f = 0.25 and table entry lround(63.75) = 64;
        // values above the range take entry 255, and a zero span gives the top colour.
        const double f = span > 0.0 ? std::min(1.0, (v - lo) / span) : 1.0;
        reinterpret_cast<QRgb*>(image.scanLine(py))[px] =
            lut_[static_cast<std::size_t>(std::lround(f * 255.0))];
      }
    }
    cache_ = image;
    cache_rect_ = rect;
    cache_key_ = ka->range();
    cache_value_ = va->range();
  }
  painter->drawImage(rect.topLeft(), cache_);
}

// --- PointCloud ---

PointCloud::PointCloud(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
  setSelectable(QCP::stNone);
}

void PointCloud::set_data(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  x_.clear();
  y_.clear();
  x_.reserve(n);
  y_.reserve(n);
  // Pairs with a non-finite coordinate are dropped, the rest are kept as float, and both arrays
  // are cut to the shorter input.
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(x[i]) && std::isfinite(y[i])) {
      x_.push_back(static_cast<float>(x[i]));
      y_.push_back(static_cast<float>(y[i]));
    }
}

double PointCloud::selectTest(const QPointF&, bool, QVariant*) const {
  return -1.0;
}

QCPRange PointCloud::getKeyRange(bool& found, QCP::SignDomain domain) const {
  return finite_range(x_, found, domain);
}

QCPRange PointCloud::getValueRange(bool& found, QCP::SignDomain domain, const QCPRange&) const {
  return finite_range(y_, found, domain);
}

void PointCloud::drawLegendIcon(QCPPainter*, const QRectF&) const {}

void PointCloud::draw(QCPPainter* painter) {
  QCPAxis* ka = keyAxis();
  QCPAxis* va = valueAxis();
  const QRect rect = clipRect();
  if (ka == nullptr || va == nullptr || x_.empty() || rect.isEmpty())
    return;
  QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // On two linear axes, pixel = origin + slope × coordinate, computed from two coordToPixel calls;
  // any other scale, such as log, falls back to a call per point.
  const bool linear = ka->scaleType() == QCPAxis::stLinear && va->scaleType() == QCPAxis::stLinear;
  const double kx0 = ka->coordToPixel(0.0);
  const double kx1 = ka->coordToPixel(1.0) - kx0;
  const double vy0 = va->coordToPixel(0.0);
  const double vy1 = va->coordToPixel(1.0) - vy0;
  const QRgb rgb = colour_.rgba();
  const int w = rect.width();
  const int h = rect.height();
  const double half = dot_px_ / 2.0;
  for (std::size_t i = 0; i < x_.size(); ++i) {
    double px = 0.0;
    double py = 0.0;
    if (linear) {
      px = kx0 + kx1 * static_cast<double>(x_[i]);
      py = vy0 + vy1 * static_cast<double>(y_[i]);
    } else {
      px = ka->coordToPixel(x_[i]);
      py = va->coordToPixel(y_[i]);
    }
    // x0 is the top-left of the dot's square in image coordinates, rounded. Example: px 10.3 with
    // a 2 px dot gives floor(9.8) = 9, covering pixels 9 and 10.
    const int x0 = static_cast<int>(std::floor(px - rect.left() - half + 0.5));
    const int y0 = static_cast<int>(std::floor(py - rect.top() - half + 0.5));
    // Dots entirely outside the clip are skipped, and those partly outside are cut at the image
    // edges by the loop bounds.
    if (x0 >= w || y0 >= h || x0 + dot_px_ <= 0 || y0 + dot_px_ <= 0)
      continue;
    for (int yy = std::max(0, y0); yy < std::min(h, y0 + dot_px_); ++yy) {
      QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(yy));
      for (int xx = std::max(0, x0); xx < std::min(w, x0 + dot_px_); ++xx)
        line[xx] = rgb;
    }
  }
  painter->drawImage(rect.topLeft(), image);
}

}  // namespace dulo::gui
