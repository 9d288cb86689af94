/*
 * Draws one of five water-track filter views chosen by create's selected, each as ensemble number
 * against a value. Values a filter rejects go to dots_with_flags as a second series or, in the
 * speed view, become letter markers. The validity cube and side-lobe mask are used only when their
 * shapes match the cells × ensembles of the water data. Without the cube every cell counts as
 * valid, and without the mask no cell counts as above the side lobe. An unknown selection becomes
 * "speed" and is stored as such. Every view ends through hit_first, the shared ensemble x range
 * and finish_figure.
 */
#include "plots/WTFilters.h"

#include <cmath>
#include <limits>

namespace dulo::gui {

namespace {

constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();

// Points of one ensemble that coincide are drawn once: the beam counts take two values only.
void add_once(QVector<double>& x, QVector<double>& y, double key, double value, int& first_of_key) {
  // first_of_key marks where the current key's run starts in x, and a new key or −1 restarts it,
  // so duplicates are sought only within one ensemble. Example: with x = [1, 1] and y = [3, 4],
  // adding (1, 4) returns early, while adding (2, 4) restarts at index 2 and appends. Points of
  // one ensemble must therefore be added one after another.
  if (first_of_key < 0 || x.isEmpty() || x.back() != key)
    first_of_key = x.size();
  for (int k = first_of_key; k < x.size(); ++k)
    if (y[k] == value)
      return;
  x.push_back(key);
  y.push_back(value);
}

}  // namespace

WTFilters::WTFilters(PlotCanvas* canvas_in, QObject* parent) : FilterPlot(canvas_in, parent) {}

void WTFilters::create(const TransectData& transect, const Units& units_in,
                       const std::string& selected_in) {
  units = units_in;
  selected = selected_in;
  const WaterData& w = transect.w_vel;
  const Index cells = w.n_cells();
  const Index n = w.n_ensembles();
  const FigureBox box{0.07, 0.2, 0.99, 0.98};
  // The cube must reach at least the kDepth row before any row is read from it.
  const bool have_valid = w.valid_data.slices() > water_row::kDepth &&
                          w.valid_data.rows() == cells && w.valid_data.cols() == n;
  const bool have_sl = w.cells_above_sl.rows() == cells && w.cells_above_sl.cols() == n;
  const auto above_sl = [&](Index c, Index i) { return have_sl && w.cells_above_sl(c, i); };
  const auto valid = [&](Index row, Index c, Index i) {
    return !have_valid || w.valid_data(row, c, i);
  };

  if (selected == "beam") {
    start(box, QStringLiteral("Number of Beams"));
    // The beam filter, set to accept only 4-beam solutions, run on a scratch holding copies of
    // just what it reads (the raw beam velocities, the side-lobe mask, the validity) tells the
    // 3-beam cells apart; the transect itself is left as it is.
    ArrayXXb four_beam;
    // Without validity or mask, four_beam stays empty, have_four is false and every drawn cell
    // counts as 3 beams.
    if (have_valid && have_sl) {
      WaterData scratch;
      scratch.raw_vel_mps = w.raw_vel_mps;
      scratch.cells_above_sl = w.cells_above_sl;
      scratch.valid_data = w.valid_data;
      scratch.filter_beam(4);
      four_beam = scratch.valid_data(water_row::kBeam);
    }
    const bool have_four = four_beam.rows() == cells && four_beam.cols() == n;
    QVector<double> x, y, fx, fy;
    for (Index i = 0; i < n; ++i) {
      // Reset for each ensemble so add_once starts a fresh run for the new key.
      int first = -1;
      int first_flag = -1;
      for (Index c = 0; c < cells; ++c) {
        // Cells without raw data fall outside the axis.
        if (!valid(water_row::kRaw, c, i))
          continue;
        const double beams = have_four && four_beam(c, i) ? 4.0 : 3.0;
        add_once(x, y, static_cast<double>(i + 1), beams, first);
        // A cell is circled only when it lies above the side lobe and the beam row rejects it.
        if (above_sl(c, i) && !valid(water_row::kBeam, c, i))
          add_once(fx, fy, static_cast<double>(i + 1), beams, first_flag);
      }
    }
    dots_with_flags(x, y, fx, fy);
    // The margins keep the 3 and 4 dots clear of the axis edges.
    ax->axis(QCPAxis::atLeft)->setRange(-0.5, 4.5);
  } else if (selected == "error" || selected == "vert") {
    const bool error = selected == "error";
    start(box, (error ? QStringLiteral("Error Velocity") : QStringLiteral("Vert. Velocity")) +
                   QString::fromStdString(units.label_V));
    const ArrayXXd& values = error ? w.d_mps : w.w_mps;
    const Index row = error ? water_row::kDiff : water_row::kVert;
    QVector<double> x, y, fx, fy;
    // Arrays of the wrong shape leave the series empty. Cells below the side lobe and NaN values
    // are skipped, so the flagged points are a subset of the drawn ones.
    if (values.rows() == cells && values.cols() == n)
      for (Index i = 0; i < n; ++i)
        for (Index c = 0; c < cells; ++c) {
          if (!above_sl(c, i))
            continue;
          const double v = values(c, i) * units.V;
          if (std::isnan(v))
            continue;
          x.push_back(static_cast<double>(i + 1));
          y.push_back(v);
          if (!valid(row, c, i)) {
            fx.push_back(static_cast<double>(i + 1));
            fy.push_back(v);
          }
        }
    dots_with_flags(x, y, fx, fy);
    const auto [lo, hi] = finite_min_max(y);
    if (const auto limits = padded_limits(lo, hi))
      ax->axis(QCPAxis::atLeft)->setRange(*limits);
  } else if (selected == "snr") {
    start(box, QStringLiteral("SNR (dB)"));
    const QVector<double> x = ensemble_numbers(n);
    const QVector<double> y = per_ensemble(w.snr_rng, n);
    QVector<double> fx, fy;
    // SNR validity is read from cell 0 alone, one value per ensemble. The cells > 0 guard stops
    // that read when there are no cells.
    for (Index i = 0; i < n && cells > 0; ++i)
      if (!valid(water_row::kSnr, 0, i)) {
        fx.push_back(x[static_cast<int>(i)]);
        fy.push_back(y[static_cast<int>(i)]);
      }
    dots_with_flags(x, y, fx, fy);
    const auto [lo, hi] = finite_min_max(y);
    if (const auto limits = padded_limits(lo, hi))
      ax->axis(QCPAxis::atLeft)->setRange(*limits);
  } else {
    selected = "speed";
    start(box, QStringLiteral("Speed") + QString::fromStdString(units.label_V));
    const QVector<double> x = ensemble_numbers(n);
    // Starts as NaN, so an ensemble without a finite speed, or all of them when u or v has the
    // wrong shape, stays a gap in the line. Each value is the mean magnitude of the raw u, v over
    // cells with a finite magnitude.
    QVector<double> speed(static_cast<int>(n), kNaNd);
    const bool have_uv = w.u_mps.rows() == cells && w.u_mps.cols() == n &&
                         w.v_mps.rows() == cells && w.v_mps.cols() == n;
    for (Index i = 0; i < n && have_uv; ++i) {
      double sum = 0.0;
      Index count = 0;
      for (Index c = 0; c < cells; ++c) {
        const double s = std::hypot(w.u_mps(c, i), w.v_mps(c, i));
        if (!std::isnan(s)) {
          sum += s;
          ++count;
        }
      }
      if (count > 0)
        speed[static_cast<int>(i)] = sum / static_cast<double>(count) * units.V;
    }
    data.push_back(add_line(x, speed, colour::kBlue));
    // Letters at the ensembles with a cell above the side lobe that the row rejects; an
    // ensemble without any speed is marked at 0.
    const std::pair<char, Index> rows[] = {{'O', water_row::kRaw},
                                           {'E', water_row::kDiff},
                                           {'V', water_row::kVert},
                                           {'B', water_row::kBeam},
                                           {'R', water_row::kSnr}};
    for (const auto& [letter, row] : rows) {
      QVector<double> lx, ly;
      // An ensemble is marked when any cell above the side lobe is rejected by this row, and the
      // cell scan stops at the first such cell. Rows that mark nothing add no graph to data.
      for (Index i = 0; i < n && have_valid; ++i) {
        bool rejected = false;
        for (Index c = 0; c < cells && !rejected; ++c)
          rejected = above_sl(c, i) && !w.valid_data(row, c, i);
        if (rejected) {
          lx.push_back(x[static_cast<int>(i)]);
          const double s = speed[static_cast<int>(i)];
          ly.push_back(std::isnan(s) ? 0.0 : s);
        }
      }
      if (lx.isEmpty())
        continue;
      QCPGraph* marks = add_markers(lx, ly, letters(QLatin1Char(letter)));
      marks->setName(QString(QLatin1Char(letter)));
      data.push_back(marks);
    }
    const double top = finite_min_max(speed).second;
    // The speed axis runs to 10 % above the highest mean speed, e.g. 0.8 gives 0.88; otherwise it
    // is left as it was.
    if (std::isfinite(top) && top > 0.0)
      ax->axis(QCPAxis::atLeft)->setRange(0.0, 1.1 * top);
  }

  hit_first();
  set_ensemble_x_range(n, transect.start_edge);
  finish_figure();
}

}  // namespace dulo::gui
