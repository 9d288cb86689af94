#include "plots/Shiptrack.h"

#include "dulo/numeric/nan_stats.h"

#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {

constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();

struct LetterRow {
  char letter;
  Index row;
};

struct Reference {
  const char* name;   // boat-velocity source
  const char* label;  // in read-outs and the water's navigation reference
  QColor colour;
  std::vector<LetterRow> letters;
};

const std::vector<Reference>& references() {
  static const std::vector<Reference> refs = {
      {"bt_vel", "BT", colour::kRed, {{'O', 1}, {'E', 2}, {'V', 3}, {'S', 4}, {'B', 5}}},
      {"gga_vel", "GGA", colour::kBlue, {{'O', 1}, {'Q', 2}, {'A', 3}, {'S', 4}, {'H', 5}}},
      {"vtg_vel", "VTG", colour::kGreen, {{'O', 1}, {'S', 4}, {'H', 5}}},
  };
  return refs;
}

// One reference's track as drawn: positions in display units and validity rows, cut to the
// ensembles shown.
struct Track {
  const Reference* ref = nullptr;
  QVector<double> x, y;
  ArrayXXb valid;  // 6 x points
};

// Widens a range in two steps: the maximum up by a tenth of the range, then the minimum down by
// a tenth of the new range.
void widen(double& lo, double& hi) {
  hi += 0.1 * (hi - lo);
  lo -= 0.1 * (hi - lo);
}

}  // namespace

Shiptrack::Shiptrack(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

void Shiptrack::create(const TransectData& transect, const Units& units_in, bool cb_in,
                       QCheckBox* cb_bt_in, QCheckBox* cb_gga_in, QCheckBox* cb_vtg_in,
                       QCheckBox* cb_vectors_in, std::optional<Index> n_ensembles,
                       std::optional<bool> edge_start) {
  units = units_in;
  cb = cb_in;
  cb_bt = cb_bt_in;
  cb_gga = cb_gga_in;
  cb_vtg = cb_vtg_in;
  cb_vectors = cb_vectors_in;
  bt.clear();
  gga.clear();
  vtg.clear();
  vectors.clear();
  vector_speed.clear();
  vector_ref = transect.w_vel.nav_ref;
  const BoatStructure& boats = transect.boat_vel;
  if (cb) {
    enable_reference_box(cb_gga, boats.gga_vel.has_value());
    enable_reference_box(cb_vtg, boats.vtg_vel.has_value());
  }

  start_figure({0.18, 0.18, 0.98, 0.98});
  fig->set_equal_scale(ax);
  QCPAxis* x_axis = ax->axis(QCPAxis::atBottom);
  QCPAxis* y_axis = ax->axis(QCPAxis::atLeft);
  set_label(x_axis, QStringLiteral("Distance East ") + QString::fromStdString(units.label_L));
  set_label(y_axis, QStringLiteral("Distance North ") + QString::fromStdString(units.label_L));

  // The ensembles shown: all in-transect ensembles, or in the edges view the first or last n.
  const auto& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  const bool edges_view = n_ensembles.has_value();
  Index first = 0;
  Index count = m;
  if (edges_view) {
    const Index n = std::max<Index>(0, *n_ensembles);
    if (n < m) {
      count = n;
      first = edge_start.value_or(true) ? 0 : m - n;
    }
  }

  std::vector<Track> tracks;
  for (const Reference& ref : references()) {
    const BoatData* boat = boats.get(ref.name);
    if (boat == nullptr)
      continue;
    const BoatTrack full = BoatStructure::compute_boat_track(transect, ref.name);
    // A track of fewer than two increments comes back as a single missing value: no track.
    if (m == 0 || full.track_x_m.size() != m || nancount(full.track_x_m) == 0)
      continue;
    Track t;
    t.ref = &ref;
    t.x.resize(static_cast<int>(count));
    t.y.resize(static_cast<int>(count));
    t.valid = ArrayXXb::Constant(6, count, true);
    for (Index k = 0; k < count; ++k) {
      const Index j = first + k;
      t.x[static_cast<int>(k)] = full.track_x_m(j) * units.L;
      t.y[static_cast<int>(k)] = full.track_y_m(j) * units.L;
      const Index i = idx[static_cast<std::size_t>(j)];
      if (boat->valid_data.rows() >= 6 && i >= 0 && i < boat->valid_data.cols())
        t.valid.col(k) = boat->valid_data.col(i);
    }
    tracks.push_back(std::move(t));
  }

  // Mean water velocity of each shown ensemble over its cells (in the edges view, only the
  // cells valid in every filter), in display units.
  const WaterData& w = transect.w_vel;
  std::vector<double> vu(static_cast<std::size_t>(count), kNaNd);
  std::vector<double> vv(static_cast<std::size_t>(count), kNaNd);
  vector_speed.assign(static_cast<std::size_t>(count), kNaNd);
  const bool mask = edges_view && w.valid_data.slices() > 0 &&
                    w.valid_data.rows() == w.u_processed_mps.rows() &&
                    w.valid_data.cols() == w.u_processed_mps.cols();
  const bool have_water = w.v_processed_mps.rows() == w.u_processed_mps.rows() &&
                          w.v_processed_mps.cols() == w.u_processed_mps.cols();
  double max_speed = 0.0;
  for (Index k = 0; k < count && have_water; ++k) {
    const Index i = idx[static_cast<std::size_t>(first + k)];
    if (i < 0 || i >= w.u_processed_mps.cols())
      continue;
    double su = 0.0, sv = 0.0;
    Index nu = 0, nv = 0;
    for (Index c = 0; c < w.u_processed_mps.rows(); ++c) {
      if (mask && !w.valid_data(water_row::kAll, c, i))
        continue;
      const double u = w.u_processed_mps(c, i);
      const double v = w.v_processed_mps(c, i);
      if (!std::isnan(u)) {
        su += u;
        ++nu;
      }
      if (!std::isnan(v)) {
        sv += v;
        ++nv;
      }
    }
    const auto sk = static_cast<std::size_t>(k);
    vu[sk] = nu > 0 ? su / static_cast<double>(nu) * units.V : kNaNd;
    vv[sk] = nv > 0 ? sv / static_cast<double>(nv) * units.V : kNaNd;
    vector_speed[sk] = std::hypot(vu[sk], vv[sk]);
    if (vector_speed[sk] > max_speed)
      max_speed = vector_speed[sk];
  }

  // Tracks, start or end marker, invalid-data letters.
  const double line_pt = 1.5;
  for (const Track& t : tracks) {
    Series& series = t.ref == &references()[0] ? bt : t.ref == &references()[1] ? gga : vtg;
    QCPCurve* line = add_curve(t.x, t.y, t.ref->colour, line_pt);
    line->setName(QString::fromLatin1(t.ref->label));
    series.push_back(line);
    if (edge_start.has_value() && count > 0) {
      const int p = *edge_start ? 0 : static_cast<int>(count) - 1;
      series.push_back(
          add_curve_markers({t.x[p]}, {t.y[p]}, filled_square_style(colour::kBlack, fig->px(6.0))));
    }
    for (const LetterRow& lr : t.ref->letters) {
      QVector<double> lx, ly;
      for (Index k = 0; k < count; ++k)
        if (!t.valid(lr.row, k)) {
          lx.push_back(t.x[static_cast<int>(k)]);
          ly.push_back(t.y[static_cast<int>(k)]);
        }
      if (lx.isEmpty())
        continue;
      QCPCurve* marks = add_curve_markers(lx, ly, letters(QLatin1Char(lr.letter)));
      marks->setName(QString(QLatin1Char(lr.letter)));
      series.push_back(marks);
    }
  }

  // Vectors on the selected reference's track, or on bottom track's when that one is not
  // drawn; none when no ensemble has a water velocity.
  const Track* vector_track = nullptr;
  for (const Track& t : tracks)
    if (boats.selected == t.ref->name)
      vector_track = &t;
  if (vector_track == nullptr)
    for (const Track& t : tracks)
      if (t.ref == &references()[0])
        vector_track = &t;
  if (vector_track != nullptr && max_speed > 0.0 && std::isfinite(max_speed)) {
    auto* arrows = new ArrowField(x_axis, y_axis);
    arrows->set_data(std::vector<double>(vector_track->x.begin(), vector_track->x.end()),
                     std::vector<double>(vector_track->y.begin(), vector_track->y.end()), vu, vv,
                     max_speed);
    vectors.push_back(arrows);
  }

  // Limits: the tracks' extent widened; in the edges view that of the water's navigation
  // reference, elsewhere rounded outwards to whole units.
  double x_lo = kNaNd, x_hi = kNaNd, y_lo = kNaNd, y_hi = kNaNd;
  const auto extent = [&](const Track& t) {
    const auto [a, b] = finite_min_max(t.x);
    const auto [c, d] = finite_min_max(t.y);
    x_lo = std::fmin(x_lo, a);
    x_hi = std::fmax(x_hi, b);
    y_lo = std::fmin(y_lo, c);
    y_hi = std::fmax(y_hi, d);
  };
  for (const Track& t : tracks)
    if (!edges_view || vector_ref == t.ref->label)
      extent(t);
  const bool known =
      std::isfinite(x_lo) && std::isfinite(x_hi) && std::isfinite(y_lo) && std::isfinite(y_hi);
  if (known) {
    widen(x_lo, x_hi);
    widen(y_lo, y_hi);
    if (!edges_view) {
      x_lo = std::floor(x_lo);
      y_lo = std::floor(y_lo);
      x_hi = std::ceil(x_hi);
      y_hi = std::ceil(y_hi);
    }
    // A track that does not move along an axis still gets a range to show it in.
    if (!(x_hi > x_lo)) {
      x_lo -= 1.0;
      x_hi += 1.0;
    }
    if (!(y_hi > y_lo)) {
      y_lo -= 1.0;
      y_hi += 1.0;
    }
    x_axis->setRange(x_lo, x_hi);
    y_axis->setRange(y_lo, y_hi);
  } else if (!tracks.empty()) {
    x_axis->rescale();
    y_axis->rescale();
  }

  // Data cursor: the main lines of bottom track, GGA and VTG, in that order.
  for (Series* s : {&bt, &gga, &vtg}) {
    if (s->empty())
      continue;
    const Track* t = nullptr;
    for (const Track& candidate : tracks)
      if ((s == &bt && candidate.ref == &references()[0]) ||
          (s == &gga && candidate.ref == &references()[1]) ||
          (s == &vtg && candidate.ref == &references()[2]))
        t = &candidate;
    const QString label = QString::fromLatin1(t->ref->label);
    const bool with_speed = vector_ref == t->ref->label;
    const QVector<double> x = t->x;
    const QVector<double> y = t->y;
    const std::vector<double> speed = vector_speed;
    add_hit(s->front(), true, [label, with_speed, x, y, speed](int i) {
      QString text = label + QStringLiteral(" x: ") + f2(x[i]) + QStringLiteral(", y: ") + f2(y[i]);
      if (with_speed)
        text += QStringLiteral(", \n v: ") + f1(speed[static_cast<std::size_t>(i)]);
      return text;
    });
  }

  apply_boxes();
  finish_figure();
}

void Shiptrack::apply_boxes() {
  if (!cb)
    return;
  set_series_visible(bt, box_checked(cb_bt));
  set_series_visible(gga, box_checked(cb_gga));
  set_series_visible(vtg, box_checked(cb_vtg));
  set_series_visible(vectors, box_checked(cb_vectors));
}

void Shiptrack::change() {
  apply_boxes();
  if (ax)
    fig->replot();
}

}  // namespace dulo::gui
