/*
 * Plots boat speed per ensemble for each reference the transect has, keeping each reference's
 * graphs in one Series so its check box can show or hide them together. create draws everything,
 * attaches the data cursor to each series' line, and applies the boxes. change later re-applies
 * the boxes alone. The y range follows the highest unprocessed speed, and the x range follows the
 * longest reference.
 */
#include "plots/BoatSpeed.h"

#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {

// A marker letter and the valid_data row whose false entries it marks.
struct LetterRow {
  char letter;
  Index row;
};

// A reference's name for boats.get, its legend label, its line colour and its marker letters.
struct Reference {
  const char* name;
  const char* label;
  QColor colour;
  std::vector<LetterRow> letters;
};

}  // namespace

BoatSpeed::BoatSpeed(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

void BoatSpeed::create(const TransectData& transect, const Units& units_in, bool cb_in,
                       QCheckBox* cb_bt_in, QCheckBox* cb_gga_in, QCheckBox* cb_vtg_in) {
  units = units_in;
  cb = cb_in;
  cb_bt = cb_bt_in;
  cb_gga = cb_gga_in;
  cb_vtg = cb_vtg_in;
  bt.clear();
  gga.clear();
  vtg.clear();
  const BoatStructure& boats = transect.boat_vel;
  // Without `cb` the boxes are left as they are.
  if (cb) {
    enable_reference_box(cb_gga, boats.gga_vel.has_value());
    enable_reference_box(cb_vtg, boats.vtg_vel.has_value());
  }

  start_figure({0.08, 0.2, 0.98, 0.98});
  set_label(ax->axis(QCPAxis::atBottom), QStringLiteral("Ensembles"));
  set_label(ax->axis(QCPAxis::atLeft),
            QStringLiteral("Boat speed") + QString::fromStdString(units.label_V));

  const Reference refs[] = {
      {"bt_vel", "BT", colour::kRed, {{'O', 1}, {'E', 2}, {'V', 3}, {'S', 4}, {'B', 5}}},
      {"vtg_vel", "VTG", colour::kGreen, {{'O', 1}, {'H', 5}, {'S', 4}}},
      {"gga_vel", "GGA", colour::kBlue, {{'O', 1}, {'Q', 2}, {'A', 3}, {'H', 5}, {'S', 4}}},
  };
  double top = -std::numeric_limits<double>::infinity();
  Index n_max = 0;
  for (const Reference& ref : refs) {
    const BoatData* boat = boats.get(ref.name);
    if (boat == nullptr)
      continue;
    // The shortest of the four arrays, so every index below is in range for each.
    const Index n = std::min({boat->u_processed_mps.size(), boat->v_processed_mps.size(),
                              boat->u_mps.size(), boat->v_mps.size()});
    n_max = std::max(n_max, n);
    QVector<double> x(static_cast<int>(n)), speed(static_cast<int>(n)), raw(static_cast<int>(n));
    for (Index i = 0; i < n; ++i) {
      const int k = static_cast<int>(i);
      x[k] = static_cast<double>(i + 1);
      speed[k] = std::hypot(boat->u_processed_mps(i), boat->v_processed_mps(i)) * units.V;
      // Invalid ensembles without a speed are marked at 0.
      const double r = std::hypot(boat->u_mps(i), boat->v_mps(i)) * units.V;
      raw[k] = std::isnan(r) ? 0.0 : r;
      // Zeros count, so top stays -infinity only when no reference has an ensemble; the y range is
      // then left unset.
      top = std::max(top, raw[k]);
    }
    // Any name other than bt_vel or gga_vel lands in vtg.
    Series& series = ref.name == std::string("bt_vel")    ? bt
                     : ref.name == std::string("gga_vel") ? gga
                                                          : vtg;
    QCPGraph* line = add_line(x, speed, ref.colour);
    line->setName(QString::fromLatin1(ref.label));
    // The line goes in first, so series->front() below is always the speed line.
    series.push_back(line);
    for (const LetterRow& lr : ref.letters) {
      QVector<double> lx, ly;
      for (Index i = 0; i < n; ++i)
        if (boat->valid_data.rows() > lr.row && i < boat->valid_data.cols() &&
            !boat->valid_data(lr.row, i)) {
          lx.push_back(x[static_cast<int>(i)]);
          ly.push_back(raw[static_cast<int>(i)]);
        }
      if (lx.isEmpty())
        continue;
      QCPGraph* marks = add_markers(lx, ly, letters(QLatin1Char(lr.letter)));
      marks->setName(QString(QLatin1Char(lr.letter)));
      series.push_back(marks);
    }
  }

  // For example, top 2.3 gives ceil(2.53) = 3, so the range is -0.5 to 3.
  if (std::isfinite(top))
    ax->axis(QCPAxis::atLeft)->setRange(-0.5, std::ceil(1.1 * top));
  set_ensemble_x_range(n_max, transect.start_edge);

  // Data cursor: the bottom-track, GGA and VTG lines, in that order.
  const std::pair<Series*, const char*> order[] = {{&bt, "BT"}, {&gga, "GGA"}, {&vtg, "VTG"}};
  for (const auto& [series, label] : order) {
    if (series->empty())
      continue;
    QCPAbstractPlottable* line = series->front();
    const QString name = QString::fromLatin1(label);
    // The readout names the reference and gives the line's key and value at data index i.
    add_hit(line, true, [line, name](int i) {
      QCPPlottableInterface1D* d = line->interface1D();
      return QStringLiteral("x: ") + f2(d->dataMainKey(i)) + QStringLiteral(", ") + name +
             QStringLiteral(": ") + f2(d->dataMainValue(i));
    });
  }

  apply_boxes();
  finish_figure();
}

void BoatSpeed::apply_boxes() {
  // Without `cb` every series keeps the visibility it was drawn with.
  if (!cb)
    return;
  set_series_visible(bt, box_checked(cb_bt));
  set_series_visible(gga, box_checked(cb_gga));
  set_series_visible(vtg, box_checked(cb_vtg));
}

void BoatSpeed::change() {
  apply_boxes();
  // Replots only once a figure has been drawn.
  if (ax)
    fig->replot();
}

}  // namespace dulo::gui
