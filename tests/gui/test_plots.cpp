// The plot widgets on virtual-river measurements (whose scenario is known), on real instrument
// files and on small hand-made transects whose tracks and limits can be worked out by hand.
#include "plots/BTFilters.h"
#include "plots/BoatSpeed.h"
#include "plots/DischargeTS.h"
#include "plots/ExtrapPlot.h"
#include "plots/GPSFilters.h"
#include "plots/NavigationController.h"
#include "plots/PlotCanvas.h"
#include "plots/Shiptrack.h"
#include "plots/WTContour.h"
#include "plots/WTFilters.h"

#include "Generator.h"
#include "TestData.h"

#include "dulo/measurement/Measurement.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <unistd.h>

namespace dulo::gui {
namespace {

// --- Measurements ---------------------------------------------------------------------------

// A virtual-river measurement made from the scenario (keys of tools/virtual_river), loaded and
// processed as Dulo does; made once per scenario text.
const Measurement& virtual_measurement(const std::string& scenario) {
  // Cache that lives for the whole process, keyed by the exact scenario text: each distinct string
  // is generated and loaded once, and later calls with the same text share that Measurement. Map
  // nodes and the unique_ptr targets never move, so the returned reference stays valid after other
  // scenarios are added.
  static std::map<std::string, std::unique_ptr<Measurement>> made;
  // operator[] inserts an empty pointer the first time a scenario is seen, so a null slot means
  // this scenario has not been made yet.
  auto& slot = made[scenario];
  if (!slot) {
    // Tests run side by side in separate processes: each writes into a folder of its own, and
    // removes it once the measurement is loaded.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dulo_plots_" + std::to_string(::getpid()) + "_" +
                         std::to_string(std::hash<std::string>{}(scenario)));
    // Clears anything left in a folder with the same process id and scenario hash before writing.
    // This overload throws on failure, so a folder that cannot be cleared stops the test here.
    std::filesystem::remove_all(folder);
    // The scenario text is parsed as JSON (malformed text throws) and turned into a generated
    // measurement, which is written as files named "virtual" in the folder.
    vr::write_measurement(folder, "virtual",
                          vr::generate(vr::scenario_from_json(nlohmann::json::parse(scenario)), 3));
    // Loads the written .mmt as a TRDI file, the same way the real-file tests load theirs. The
    // files must be complete on disk before this line runs.
    slot = std::make_unique<Measurement>(
        std::vector<std::string>{(folder / "virtual.mmt").string()}, "TRDI", "Dulo");
    // The error_code overload keeps a failed clean-up from throwing: the measurement is already in
    // memory and does not need the folder any more.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return *slot;
}

// Two crossings, the first from the left bank, the second from the right; lost bottom-track
// pings and bad cells give every kind of invalid data.
const char* const kRiver = R"({
  "width_m": 60, "bed": "parabolic", "max_depth_m": 3.0, "bank_depth_m": 0.8,
  "mean_velocity_mps": 0.8, "flow_direction_deg": 30, "transects": 2,
  "first_start_bank": "Left", "boat_speed_mps": 0.6, "left_edge_m": 5, "right_edge_m": 5,
  "velocity_noise_mps": 0.03, "bad_bottom_track": 0.08, "bad_cells": 0.03,
  "missing_ensembles": 0.02, "gps": true})";

// The same river measured without GPS.
const char* const kRiverNoGps = R"({
  "width_m": 40, "bed": "parabolic", "max_depth_m": 2.5, "bank_depth_m": 0.8,
  "mean_velocity_mps": 0.7, "transects": 1, "boat_speed_mps": 0.6,
  "bad_bottom_track": 0.05, "gps": false})";

// SI units are built once, at static initialisation, and every widget in this file draws with them
// except the discharge test, which uses English units.
const Units kSI = units_conversion("SI");

// --- Canvases and figures -------------------------------------------------------------------

// A canvas in a shown window, sized as the main tab sizes its ship track.
struct Window {
  // The host owns the canvas through Qt parenting, so destroying the Window also destroys the
  // canvas that `canvas` points to.
  QWidget host;
  PlotCanvas* canvas;
  explicit Window(double w = 5, double h = 4, int dpi = 80) {
    // Inches times dpi give the canvas size hint: the default 5 x 4 at 80 dpi is 400 x 320 pixels.
    canvas = new PlotCanvas(&host, w, h, dpi);
    // The extra 2 pixels each way leave room for the 1-pixel margins on every side of the layout
    // that the canvas installs in a bare parent (see JoinsItsPlaceholder). For example, 320 x 240
    // becomes a 322 x 242 host.
    host.resize(canvas->sizeHint() + QSize(2, 2));
    host.show();
    // Shows the window and lays it out before anything is drawn, so axis coordinates map to real
    // pixels when the tests convert data points to clicks.
    QApplication::processEvents();
  }
};

// Delivers a full left click straight to the figure with sendEvent, so the widget's press handler
// has run by the time this returns.
void click(Figure* fig, const QPointF& pos) {
  QMouseEvent press(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fig, &press);
  // On release no button is held any more, hence NoButton as the buttons state, while the event's
  // own button is still the left one.
  QMouseEvent release(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(fig, &release);
}

// Share of the pixels inside the axes that are not white: something was drawn there.
double inked_share(Figure* fig) {
  // Renders the figure offscreen. Uses the axis rectangle when the figure has one, otherwise the
  // whole image, which is the case after a drawing that removes its axes.
  const QImage image = fig->toPixmap().toImage();
  const QRect r = fig->axisRect() != nullptr ? fig->axisRect()->rect() : image.rect();
  long inked = 0;
  long all = 0;
  // Both loops stay 2 pixels inside the rectangle on every side, so the frame and inward ticks of
  // the axes do not count as ink.
  for (int y = r.top() + 2; y < r.bottom() - 2; ++y)
    for (int x = r.left() + 2; x < r.right() - 2; ++x) {
      ++all;
      // Any pixel that is not pure white counts, whatever its colour.
      if (image.pixel(x, y) != qRgb(255, 255, 255))
        ++inked;
    }
  // A rectangle too small to leave any inner pixel gives 0 rather than dividing by zero.
  return all > 0 ? static_cast<double>(inked) / static_cast<double>(all) : 0.0;
}

// Returns the first series with exactly this name, skipping null entries, or nullptr. points()
// turns nullptr into an empty list, so a missing letter series compares equal to an empty
// expectation.
QCPAbstractPlottable* named(const PlotWidget::Series& series, const QString& name) {
  for (const auto& p : series)
    if (p && p->name() == name)
      return p;
  return nullptr;
}

// Reads each data point of a one-dimensional plottable as (main key, main value), in stored order.
// These are the data coordinates, not pixels.
std::vector<std::pair<double, double>> points(QCPAbstractPlottable* p) {
  std::vector<std::pair<double, double>> out;
  if (p == nullptr)
    return out;
  // The data is read through QCustomPlot's 1D interface, which covers graphs, curves and similar
  // series alike.
  QCPPlottableInterface1D* d = p->interface1D();
  for (int i = 0; i < d->dataCount(); ++i)
    out.emplace_back(d->dataMainKey(i), d->dataMainValue(i));
  return out;
}

// --- Every widget draws, on real files ------------------------------------------------------

struct Drawing {
  // Used for the scoped trace, for the saved PNG's file name and to look up the canvas size in
  // canvas_inches.
  std::string name;
  // Gets the canvas, the measurement and a transect index. The extrapolation and discharge
  // drawings ignore the index because they draw the whole measurement.
  std::function<void(PlotCanvas*, const Measurement&, Index)> draw;
};

// Each lambda builds its widget on the stack, and it is destroyed when the lambda returns. The
// caller checks ink on the figure afterwards, so what was drawn must outlast the widget object.
std::vector<Drawing> every_widget() {
  return {
      {"shiptrack",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         // The ship track of transect k.
         Shiptrack w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI);
       }},
      {"boatspeed",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         BoatSpeed w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI);
       }},
      {"bt_beam",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         BTFilters w(c);
         // The BTFilters and GPSFilters entries differ only in the view string passed as the third
         // argument of create.
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "beam");
       }},
      {"bt_other",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         BTFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "other");
       }},
      {"bt_source",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         BTFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "source");
       }},
      {"gps_quality",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         GPSFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "quality");
       }},
      {"gps_sats",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         GPSFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "sats");
       }},
      {"wt_error",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         WTFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "error");
       }},
      {"wt_speed",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         WTFilters w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI, "speed");
       }},
      {"contour",
       [](PlotCanvas* c, const Measurement& m, Index k) {
         WTContour w(c);
         w.create(m.transects[static_cast<std::size_t>(k)], kSI);
       }},
      {"extrap",
       [](PlotCanvas* c, const Measurement& m, Index) {
         ExtrapPlot w(c);
         w.create(m, kSI);
       }},
      {"discharge",
       [](PlotCanvas* c, const Measurement& m, Index) {
         DischargeTS w(c);
         // Discharge is drawn for the transects the measurement has checked, as the discharge test
         // also does.
         w.create(m, Measurement::checked_transects(m), kSI);
       }},
  };
}

// The sizes the window gives these plots.
QSize canvas_inches(const std::string& name) {
  // Sizes are in inches. A name not listed here, such as "boatspeed", gets 8 x 2, which is 640 x
  // 160 pixels at 80 dpi.
  if (name == "contour")
    return {12, 2};
  if (name == "extrap")
    return {2, 4};
  if (name == "discharge")
    return {4, 4};
  if (name == "shiptrack")
    return {4, 3};
  return {8, 2};
}

// Draws every widget for the first transect of a real TRDI file, each on a fresh window sized by
// canvas_inches. It then checks a ship-track read-out placed by clicking on a known track point.
TEST(PlotsReal, EveryWidgetDrawsTheWinRiverMeasurement) {
  DULO_SHARED_FILE(mmt, "trdi/winriver02/winriver02.mmt");
  const Measurement meas({mmt.string()}, "TRDI", "Dulo");
  // Every drawing below uses index 0, so the file must have at least one transect.
  ASSERT_FALSE(meas.transects.empty());
  for (const Drawing& d : every_widget()) {
    SCOPED_TRACE(d.name);
    const QSize in = canvas_inches(d.name);
    Window win(in.width(), in.height(), 80);
    d.draw(win.canvas, meas, 0);
    // At least 0.2% of the inner axes pixels must be non-white. For a 640 x 160 canvas the axes
    // are smaller than that, so a few hundred pixels are enough.
    EXPECT_GT(inked_share(win.canvas->fig), 0.002);
    const QString file = QStringLiteral("/tmp/plots_%1.png").arg(QString::fromStdString(d.name));
    // Saved images are written only so the drawings can be looked at. The assertion only checks
    // that saving worked.
    EXPECT_TRUE(win.canvas->fig->toPixmap().save(file));
  }
  // The read-out on a ship-track point, placed inside the axes.
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  const TransectData& t = meas.transects[0];
  plot.create(t, kSI);
  plot.set_hover_connection(true);
  // The track is computed independently from bottom track, so the click lands where the widget
  // should have drawn ensemble 60. The first transect therefore needs more than 60 ensembles.
  const BoatTrack track = BoatStructure::compute_boat_track(t, "bt_vel");
  Figure* fig = win.canvas->fig;
  click(fig, {fig->xAxis->coordToPixel(track.track_x_m(60)),
              fig->yAxis->coordToPixel(track.track_y_m(60))});
  // The read-out appears only when the hover connection is on, which the line above turned on.
  ASSERT_TRUE(plot.annot->visible());
  EXPECT_TRUE(plot.annot->text().startsWith(QStringLiteral("BT x: ")));
  // The whole read-out box must fit inside the figure, even when the point lies near an edge.
  EXPECT_TRUE(QRectF(fig->rect()).contains(plot.annot->box_rect()));
  EXPECT_TRUE(fig->toPixmap().save(QStringLiteral("/tmp/plots_readout.png")));
}

// A SonTek transect started from the right bank goes through every widget. Only saving is checked,
// not the share of ink.
TEST(PlotsReal, EveryWidgetDrawsASonTekTransectFromTheRightBank) {
  DULO_SHARED_FILE(mat, "sontek/caputh/Abfluss_v.mat");
  const Measurement meas({mat.string()}, "SonTek", "Dulo");
  ASSERT_FALSE(meas.transects.empty());
  // Confirms that the file really starts from the right bank, so the reversed-axis paths of the
  // ensemble plots are exercised.
  ASSERT_EQ("Right", meas.transects[0].start_edge);
  for (const Drawing& d : every_widget()) {
    SCOPED_TRACE(d.name);
    const QSize in = canvas_inches(d.name);
    Window win(in.width(), in.height(), 80);
    d.draw(win.canvas, meas, 0);
    const QString file =
        QStringLiteral("/tmp/plots_sontek_%1.png").arg(QString::fromStdString(d.name));
    EXPECT_TRUE(win.canvas->fig->toPixmap().save(file));
  }
}

// --- Hand-made transects --------------------------------------------------------------------

ArrayXd array(const std::vector<double>& v) {
  // The Map only views the vector's storage. Returning it as ArrayXd evaluates it into an array
  // that owns its data, so the vector may go away afterwards.
  return Eigen::Map<const ArrayXd>(v.data(), static_cast<Index>(v.size()));
}

// Bottom track moving by (u, v) metres in each 1-second ensemble, from the left bank; the water
// moving at (0.3, 0.4) m/s in each of 3 cells of 0.5 m from 1 m down, over a 3 m deep bed. With
// `gga`, a GGA track 10 m further north.
TransectData hand_transect(const std::vector<double>& u, const std::vector<double>& v,
                           bool gga = false) {
  // Every ensemble is in the transect (in_transect_idx is 0..n-1). Together with the 1-second
  // durations, each velocity in m/s is also the step in metres, so positions are running sums: u =
  // {1, 1, 1} puts the boat at x = 1, 2, 3.
  TransectData t;
  const auto n = static_cast<Index>(u.size());
  t.start_edge = "Left";
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  t.date_time.ens_duration_sec = ArrayXd::Ones(n);
  BoatData bt;
  bt.nav_ref = "BT";
  // The raw and processed velocities are the same values, so widgets that read either one see the
  // same numbers.
  bt.u_processed_mps = bt.u_mps = array(u);
  bt.v_processed_mps = bt.v_mps = array(v);
  // All four beams have a velocity in every ensemble, so beam counts start at 4 unless a test sets
  // one to NaN.
  bt.raw_vel_mps = ArrayXXd::Constant(4, n, 0.1);
  // All six validity rows are true: no invalid-data letters and no filter marks unless a test
  // clears an entry.
  bt.valid_data = ArrayXXb::Constant(6, n, true);
  bt.processed_source.assign(static_cast<std::size_t>(n), "BT");
  bt.smooth_filter = "Off";
  t.boat_vel.bt_vel = bt;
  t.boat_vel.selected = "bt_vel";
  if (gga) {
    // GGA copies bottom track and then changes only the first north step. Every GGA position from
    // the first on therefore lies 10 m north of the BT position: {1, 0, -1, 0} east with {0, 1, 0,
    // -1} north becomes (1,10), (1,11), (0,11), (0,10).
    BoatData g = bt;
    g.nav_ref = "GGA";
    g.v_processed_mps(0) += 10.0;  // the first step carries the offset
    g.processed_source.assign(static_cast<std::size_t>(n), "GGA");
    t.boat_vel.gga_vel = g;
  }
  // Three cells whose centres lie at 1.0, 1.5 and 2.0 m. Each holds water at (0.3, 0.4) m/s, a
  // speed of 0.5.
  const Index cells = 3;
  WaterData& w = t.w_vel;
  w.nav_ref = "BT";
  w.u_mps = w.u_processed_mps = ArrayXXd::Constant(cells, n, 0.3);
  w.v_mps = w.v_processed_mps = ArrayXXd::Constant(cells, n, 0.4);
  w.w_mps = w.d_mps = ArrayXXd::Constant(cells, n, 0.01);
  w.raw_vel_mps = Array3d(4, cells, n, 0.1);
  w.cells_above_sl = ArrayXXb::Constant(cells, n, true);
  // Nine validity rows per cell, all true, and every cell above the side lobe.
  w.valid_data = Array3b(9, cells, n, true);
  DepthData d;
  d.depth_cell_depth_m = ArrayXXd(cells, n);
  for (Index c = 0; c < cells; ++c)
    d.depth_cell_depth_m.row(c).setConstant(1.0 + 0.5 * static_cast<double>(c));
  d.depth_cell_size_m = ArrayXXd::Constant(cells, n, 0.5);
  d.depth_processed_m = ArrayXd::Constant(n, 3.0);
  // Bottom-track depths are the selected source, so the 3 m bed sets the contour's depth range.
  t.depths.bt_depths = d;
  t.depths.selected = "bt_depths";
  return t;
}

// --- Ship track -----------------------------------------------------------------------------

struct LimitCase {
  // Labels the case in the trace. x and y are the expected requested ranges: the limits the widget
  // asks for, before the figure fits them to its shape.
  const char* what;
  std::vector<double> u, v;
  QCPRange x, y;
};

// For example, the south-west track runs x = -10, -20, -30: the range is 20, so the maximum
// becomes -8. The new range is 22, so the minimum becomes -32.2, and rounding outwards gives
// -33..-8.
TEST(Shiptrack, LimitsWidenTheTrackAndRoundOutwards) {
  // Worked by hand: the maximum rises by a tenth of the range, the minimum falls by a tenth of
  // the new range, then minima round down and maxima up.
  const LimitCase cases[] = {
      // x 0.1..0.4 -> 0.067..0.43; y 0.05..0.2 -> 0.0335..0.215: a small track keeps its axes.
      {"small", {0.1, 0.1, 0.1, 0.1}, {0.05, 0.05, 0.05, 0.05}, {0, 1}, {0, 1}},
      // x -30..-10 -> -32.2..-8; y 5..15 -> 3.9..16.
      {"south-west", {-10, -10, -10}, {5, 5, 5}, {-33, -8}, {3, 16}},
      // x 2.5..5 -> 2.225..5.25; y stays 0: a range of its own around it.
      {"due east", {2.5, 2.5}, {0, 0}, {2, 6}, {-1, 1}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Window win(4, 3, 80);
    Shiptrack plot(win.canvas);
    plot.create(hand_transect(c.u, c.v), kSI);
    // requested_range is compared rather than range(), because the shown range may widen to keep
    // one scale on both axes (see the next test).
    EXPECT_EQ(c.x, win.canvas->fig->requested_range(win.canvas->fig->xAxis));
    EXPECT_EQ(c.y, win.canvas->fig->requested_range(win.canvas->fig->yAxis));
  }
}

// Pixels per metre must match on both axes within 1% at wide, tall and square sizes, and the
// requested limits must stay visible and unchanged.
TEST(Shiptrack, BothAxesKeepOneScaleThroughResizing) {
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  plot.create(hand_transect({-10, -10, -10}, {5, 5, 5}), kSI);
  Figure* fig = win.canvas->fig;
  const auto scale = [fig] {
    const double x = fig->xAxis->coordToPixel(1.0) - fig->xAxis->coordToPixel(0.0);
    // Pixel y grows downwards, so one metre up is measured as pixel(0) minus pixel(1), which keeps
    // the value positive like x.
    const double y = fig->yAxis->coordToPixel(0.0) - fig->yAxis->coordToPixel(1.0);
    return std::pair{x, y};
  };
  // The last size returns to the first one, so a change that lasts beyond one resize would also
  // show up.
  for (const QSize size : {QSize(320, 240), QSize(500, 200), QSize(200, 500), QSize(320, 240)}) {
    win.host.resize(size);
    QApplication::processEvents();
    // Replots after each resize, so the axes have recomputed their ranges before they are
    // measured.
    fig->replot();
    const auto [x, y] = scale();
    EXPECT_NEAR(x, y, 0.01 * x) << size.width() << "x" << size.height();
    // Both requested ranges are shown whole, and resizing does not change them.
    EXPECT_LE(fig->xAxis->range().lower, -33.0 + 1e-9);
    EXPECT_GE(fig->xAxis->range().upper, -8.0 - 1e-9);
    EXPECT_LE(fig->yAxis->range().lower, 3.0 + 1e-9);
    EXPECT_GE(fig->yAxis->range().upper, 16.0 - 1e-9);
    EXPECT_EQ(QCPRange(-33, -8), fig->requested_range(fig->xAxis));
  }
}

TEST(Shiptrack, EdgesViewShowsTheEdgeEnsembles) {
  // Six ensembles, each 1 m east, so the east positions are 1 to 6 and north stays 0.
  const TransectData t = hand_transect({1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
  struct Case {
    Index n;
    bool start;
    std::vector<double> x;  // east positions shown
    double marker_x;
  };
  // Two ensembles at the start show x 1, 2 with the marker on the first. At the end they show 5, 6
  // with the marker on the last. Asking for 100 of six ensembles shows all six.
  const Case cases[] = {
      {2, true, {1, 2}, 1},
      {2, false, {5, 6}, 6},
      {100, true, {1, 2, 3, 4, 5, 6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.start ? " start" : " end"));
    Window win(4, 3, 80);
    Shiptrack plot(win.canvas);
    // The last two arguments give the number of edge ensembles and whether the start edge is
    // meant.
    plot.create(t, kSI, false, nullptr, nullptr, nullptr, nullptr, c.n, c.start);
    // bt[0] is the edge track and bt[1] holds its single marker point.
    ASSERT_GE(plot.bt.size(), 2u);
    std::vector<double> shown;
    for (const auto& [x, y] : points(plot.bt[0]))
      shown.push_back(x);
    EXPECT_EQ(c.x, shown);
    const auto marker = points(plot.bt[1]);
    ASSERT_EQ(1u, marker.size());
    EXPECT_EQ(c.marker_x, marker[0].first);
    // Limits from the edge track, widened but not rounded.
    const double lo = c.x.front(), hi = c.x.back();
    const double top = hi + 0.1 * (hi - lo);
    EXPECT_NEAR(lo - 0.1 * (top - lo),
                win.canvas->fig->requested_range(win.canvas->fig->xAxis).lower, 1e-12);
    EXPECT_NEAR(top, win.canvas->fig->requested_range(win.canvas->fig->xAxis).upper, 1e-12);
  }
  // No edge ensembles: an empty track, no vectors, nothing to set limits from.
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  // Zero edge ensembles is the empty case: the track series still exists, but it has no points and
  // no vector field.
  plot.create(t, kSI, false, nullptr, nullptr, nullptr, nullptr, 0, true);
  ASSERT_FALSE(plot.bt.empty());
  EXPECT_TRUE(points(plot.bt[0]).empty());
  EXPECT_TRUE(plot.vectors.empty());
  // The axes keep the range they start with (QCustomPlot's own).
  EXPECT_EQ(QCPRange(0, 5), win.canvas->fig->requested_range(win.canvas->fig->xAxis));
  EXPECT_EQ(QCPRange(0, 5), win.canvas->fig->requested_range(win.canvas->fig->yAxis));
}

// A three-ensemble track with uniform water gives a single arrow field holding one arrow per
// ensemble. Each arrow carries the mean water speed of its ensemble, here 0.5 m/s everywhere.
TEST(Shiptrack, VectorsAreTheMeanWaterVelocityAQuarterOfTheAxesLong) {
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  plot.create(hand_transect({1, 1, 1}, {0, 0, 0}), kSI);
  ASSERT_EQ(1u, plot.vectors.size());
  auto* arrows = qobject_cast<ArrowField*>(plot.vectors[0].data());
  ASSERT_NE(nullptr, arrows);
  EXPECT_EQ(3u, arrows->size());
  EXPECT_DOUBLE_EQ(0.5, arrows->max_speed());  // |(0.3, 0.4)|
  ASSERT_EQ(3u, plot.vector_speed.size());
  for (const double speed : plot.vector_speed)
    EXPECT_NEAR(0.5, speed, 1e-12);
  // Still water: no arrows at all.
  TransectData still = hand_transect({1, 1, 1}, {0, 0, 0});
  still.w_vel.u_processed_mps.setZero();
  still.w_vel.v_processed_mps.setZero();
  Shiptrack calm(win.canvas);
  calm.create(still, kSI);
  // When every speed is zero, no arrow field is added at all, not even an empty one.
  EXPECT_TRUE(calm.vectors.empty());
}

// The pixel of a data point of the figure's main axes.
QPointF pixel(Figure* fig, double x, double y) {
  // Converts data to pixels with the current ranges, so it must be called after the widget has
  // drawn and the axes have settled.
  return {fig->xAxis->coordToPixel(x), fig->yAxis->coordToPixel(y)};
}

// The BT positions are (1,0), (1,1), (0,1), (0,0) and (1.02,0). The first and fifth points lie
// within reach of the same press, and the read-out must pick the earlier one.
TEST(Shiptrack, DataCursorReadsTheFirstPointInDataOrder) {
  // A loop: the fifth position lies 2 cm east of the first.
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  plot.create(hand_transect({1, 0, -1, 0, 1.02}, {0, 1, 0, -1, 0}, true), kSI);
  plot.set_hover_connection(true);
  Figure* fig = win.canvas->fig;
  // A press right on the fifth position reads the first: it comes first in the data.
  click(fig, pixel(fig, 1.02, 0.0));
  ASSERT_TRUE(plot.annot);
  EXPECT_TRUE(plot.annot->visible());
  // Bottom track is the water's reference: its read-out adds the vector's speed.
  EXPECT_EQ(QStringLiteral("BT x: 1.00, y: 0.00, \n v: 0.5"), plot.annot->text());
  // The annotation is anchored at the data point it reads, not at the pixel that was pressed.
  EXPECT_EQ(1.0, plot.annot->position->coords().x());
  // GGA runs 10 m further north; its read-out has no speed. A press on the end of its second
  // segment reads the segment's start.
  click(fig, pixel(fig, 0.0, 11.0));
  // GGA positions are (1,10), (1,11), (0,11), (0,10) and (1.02,10). The press at (0,11) ends the
  // segment from (1,11), which comes before the segment starting there, so x 1.00 and y 11.00 are
  // read.
  EXPECT_EQ(QStringLiteral("GGA x: 1.00, y: 11.00"), plot.annot->text());
  // Far from every track: the read-out goes.
  click(fig, pixel(fig, -0.5, 5.5));
  EXPECT_FALSE(plot.annot->visible());
}

// The hit distance is measured in points and converted to pixels at 80 dpi: 4.5 points (5 px)
// still hit, while 5.5 points (6.1 px) and more miss.
TEST(Shiptrack, DataCursorReachesFivePoints) {
  struct Case {
    double points;
    bool hit;
  };
  for (const Case c : {Case{0.0, true}, Case{4.5, true}, Case{5.5, false}, Case{8.0, false}}) {
    SCOPED_TRACE(c.points);
    Window win(4, 3, 80);
    Shiptrack plot(win.canvas);
    // A single straight track northwards along x = 1.
    plot.create(hand_transect({1, 0, 0, 0}, {0, 1, 1, 1}), kSI);
    plot.set_hover_connection(true);
    Figure* fig = win.canvas->fig;
    const QPointF on_line = pixel(fig, 1.0, 2.5);
    // 80/72 converts points to pixels at the window's 80 dpi.
    click(fig, on_line + QPointF(c.points * 80.0 / 72.0, 0.0));
    EXPECT_EQ(c.hit, plot.annot->visible());
    if (c.hit) {  // the segment hit is read at its start
      EXPECT_EQ(QStringLiteral("BT x: 1.00, y: 2.00, \n v: 0.5"), plot.annot->text());
    }
  }
}

// All four boxes are checked before create, so that whatever create changes shows up in the
// assertions that follow.
TEST(Shiptrack, HiddenReferencesAreNotHitAndBoxesRuleVisibility) {
  Window win(4, 3, 80);
  QCheckBox bt, gga, vtg, vectors;
  for (QCheckBox* b : {&bt, &gga, &vtg, &vectors})
    b->setChecked(true);
  Shiptrack plot(win.canvas);
  // With the boxes passed in, create enables or disables them to match the references this
  // transect has.
  plot.create(hand_transect({1, 0, -1, 0}, {0, 1, 0, -1}, true), kSI, true, &bt, &gga, &vtg,
              &vectors);
  EXPECT_TRUE(gga.isEnabled());
  EXPECT_FALSE(vtg.isEnabled());  // this transect has no VTG
  EXPECT_FALSE(vtg.isChecked());
  // Unchecking BT hides every BT series. Unchecking the disabled VTG box must not fail even though
  // nothing was drawn for VTG.
  bt.setChecked(false);
  vtg.setChecked(false);
  // The boxes are read only when change() runs, which applies their states to the drawn series.
  plot.change();
  for (const auto& p : plot.bt)
    EXPECT_FALSE(p->visible());
  EXPECT_TRUE(plot.gga[0]->visible());
  EXPECT_TRUE(plot.vectors[0]->visible());
  plot.set_hover_connection(true);
  Figure* fig = win.canvas->fig;
  // (1,0) is the first BT position. BT is hidden and GGA starts 10 m north, so nothing in reach
  // can be hit.
  click(fig, pixel(fig, 1.0, 0.0));
  EXPECT_FALSE(plot.annot->visible());
}

// For each validity row, the series named by its letter must hold exactly the track positions of
// the ensembles invalid in that row, in track order.
TEST(Shiptrack, InvalidDataLettersStandWhereTheValidityIsFalse) {
  const Measurement& meas = virtual_measurement(kRiver);
  const TransectData& t = meas.transects[0];
  Window win(4, 3, 80);
  Shiptrack plot(win.canvas);
  plot.create(t, kSI);
  // The track is computed independently, so the letter positions are checked against numbers the
  // widget did not produce.
  const BoatTrack track = BoatStructure::compute_boat_track(t, "bt_vel");
  const BoatData& bt = *t.boat_vel.bt_vel;
  Index lost = 0;
  for (const auto& [letter, row] : {std::pair{"O", 1}, {"E", 2}, {"V", 3}, {"S", 4}, {"B", 5}}) {
    SCOPED_TRACE(letter);
    std::vector<std::pair<double, double>> expected;
    // Positions are indexed by place in the transect (k), while validity is indexed by ensemble
    // number (in_transect_idx[k]), so the two indices can differ.
    for (std::size_t k = 0; k < t.in_transect_idx.size(); ++k)
      if (!bt.valid_data(row, t.in_transect_idx[k]))
        expected.emplace_back(track.track_x_m(static_cast<Index>(k)),
                              track.track_y_m(static_cast<Index>(k)));
    EXPECT_EQ(expected, points(named(plot.bt, QString::fromLatin1(letter))));
    // Row 1 is the letter O. Its count is kept to prove the scenario really produced some invalid
    // ensembles, so the comparisons above were not all empty.
    if (row == 1)
      lost = static_cast<Index>(expected.size());
  }
  EXPECT_GT(lost, 0);  // the scenario loses bottom track now and then
}

// --- Boat speed -----------------------------------------------------------------------------

TEST(BoatSpeed, InvalidDataLettersAtTheUnprocessedSpeedOrZero) {
  const Measurement& meas = virtual_measurement(kRiver);
  const TransectData& t = meas.transects[0];
  Window win(8, 2, 80);
  BoatSpeed plot(win.canvas);
  plot.create(t, kSI);
  const BoatData& bt = *t.boat_vel.bt_vel;
  bool zero_marked = false;
  for (const auto& [letter, row] : {std::pair{"O", 1}, {"E", 2}, {"V", 3}, {"S", 4}, {"B", 5}}) {
    SCOPED_TRACE(letter);
    std::vector<std::pair<double, double>> expected;
    for (Index i = 0; i < bt.n_ensembles(); ++i)
      if (!bt.valid_data(row, i)) {
        const double s = std::hypot(bt.u_mps(i), bt.v_mps(i));
        expected.emplace_back(static_cast<double>(i + 1), std::isnan(s) ? 0.0 : s);
        zero_marked = zero_marked || std::isnan(s);
      }
    EXPECT_EQ(expected, points(named(plot.bt, QString::fromLatin1(letter))));
  }
  EXPECT_TRUE(zero_marked);  // lost pings have no speed and sit at 0
}

// Each transect is drawn with BT, GGA and VTG boxes: a transect without GPS must disable and
// uncheck the GPS boxes, and one with GPS must enable and check them.
TEST(BoatSpeed, ReferenceBoxesFollowTheTransectsReferences) {
  struct Case {
    const char* scenario;
    bool gps;
  };
  for (const Case c : {Case{kRiverNoGps, false}, Case{kRiver, true}}) {
    SCOPED_TRACE(c.gps ? "GPS" : "no GPS");
    const TransectData& t = virtual_measurement(c.scenario).transects[0];
    QCheckBox bt, gga, vtg;
    bt.setChecked(true);
    gga.setChecked(true);
    vtg.setChecked(true);
    gga.setEnabled(false);  // as another transect without GPS left it
    // Counts toggled signals from all three boxes. In the no-GPS case GGA goes from checked to
    // unchecked, yet the count must stay 0, so create must set the boxes without emitting toggled.
    int toggles = 0;
    for (QCheckBox* b : {&bt, &gga, &vtg})
      QObject::connect(b, &QCheckBox::toggled, [&toggles] { ++toggles; });
    Window win(8, 2, 80);
    BoatSpeed plot(win.canvas);
    plot.create(t, kSI, true, &bt, &gga, &vtg);
    EXPECT_EQ(0, toggles);
    EXPECT_TRUE(bt.isEnabled());
    EXPECT_EQ(c.gps, gga.isEnabled());
    EXPECT_EQ(c.gps, gga.isChecked());
    EXPECT_EQ(c.gps, vtg.isEnabled());
    // GGA series exist only when the transect has GPS. Without GPS the VTG loop below has nothing
    // to check.
    EXPECT_EQ(c.gps, !plot.gga.empty());
    // Unchecking boxes hides what was drawn and never fails for what was not.
    bt.setChecked(false);
    gga.setChecked(false);
    plot.change();
    for (const auto& p : plot.bt)
      EXPECT_FALSE(p->visible());
    for (const auto& p : plot.gga)
      EXPECT_FALSE(p->visible());
    for (const auto& p : plot.vtg)
      EXPECT_TRUE(p->visible());
  }
}

// The second crossing starts from the right bank, so its x axis is reversed. For each of two
// ensembles, one drawn on the left half and one on the right, the read-out must name BT, sit at
// the expected offset and stay inside the axes.
TEST(BoatSpeed, ReadoutNamesTheReferenceAndStaysInsideReversedAxes) {
  const Measurement& meas = virtual_measurement(kRiver);
  const TransectData& t = meas.transects[1];
  ASSERT_EQ("Right", t.start_edge);
  Window win(8, 3, 80);
  BoatSpeed plot(win.canvas);
  plot.create(t, kSI);
  plot.set_hover_connection(true);
  Figure* fig = win.canvas->fig;
  const BoatData& bt = *t.boat_vel.bt_vel;
  // Two valid ensembles, one drawn on the left half (late ensembles), one on the right.
  Index late = bt.n_ensembles() - 3, early = 2;
  while (!bt.valid_data(0, late))
    --late;
  while (!bt.valid_data(0, early))
    ++early;
  for (const auto& [i, dx] : {std::pair{late, -20.0}, {early, -80.0}}) {
    const double speed = std::hypot(bt.u_processed_mps(i), bt.v_processed_mps(i));
    // Clicks at ensemble number i+1 and its processed speed, the same coordinates the plotted line
    // uses.
    click(fig, pixel(fig, static_cast<double>(i + 1), speed));
    ASSERT_TRUE(plot.annot->visible());
    EXPECT_TRUE(plot.annot->text().startsWith(QStringLiteral("x: ")));
    EXPECT_TRUE(plot.annot->text().contains(QStringLiteral(", BT: ")));
    // The expected offset depends on which half of the axes the point lies in: -20 for the late
    // ensemble, drawn on the left, and -80 for the early one, drawn on the right.
    EXPECT_EQ(dx, plot.annot->offset().x()) << plot.annot->text().toStdString();
    // The box stays inside the axes.
    const QRectF box = plot.annot->box_rect();
    // One pixel of slack on each side allows for rounding of the box edges.
    EXPECT_TRUE(QRectF(fig->axisRect()->rect()).adjusted(-1, -1, 1, 1).contains(box))
        << box.left() << " " << box.top() << " " << box.right() << " " << box.bottom();
  }
}

// --- Ensemble plots and the right bank ------------------------------------------------------

struct EnsemblePlot {
  const char* name;
  // Each entry draws a single plot for one transect on the given canvas.
  std::function<void(PlotCanvas*, const TransectData&)> draw;
};

// Pixels of ensemble 1 and of the last ensemble are compared: from the right bank the first must
// be drawn right of the last, and from the left bank left of it. The top axis must be reversed
// exactly when the bottom one is.
TEST(EnsemblePlots, ATransectFromTheRightBankRunsRightToLeft) {
  const EnsemblePlot plots[] = {
      {"boat speed", [](PlotCanvas* c, const TransectData& t) { BoatSpeed(c).create(t, kSI); }},
      {"bt error",
       [](PlotCanvas* c, const TransectData& t) { BTFilters(c).create(t, kSI, "error"); }},
      {"gps hdop",
       [](PlotCanvas* c, const TransectData& t) { GPSFilters(c).create(t, kSI, "hdop"); }},
      {"wt speed",
       [](PlotCanvas* c, const TransectData& t) { WTFilters(c).create(t, kSI, "speed"); }},
      {"contour", [](PlotCanvas* c, const TransectData& t) { WTContour(c).create(t, kSI); }},
  };
  // kRiver's two crossings start from opposite banks, so both directions are covered.
  const Measurement& meas = virtual_measurement(kRiver);
  for (const TransectData& t : meas.transects) {
    for (const EnsemblePlot& p : plots) {
      SCOPED_TRACE(std::string(p.name) + " from the " + t.start_edge + " bank");
      Window win(8, 2, 80);
      p.draw(win.canvas, t);
      Figure* fig = win.canvas->fig;
      const double first = fig->xAxis->coordToPixel(1.0);
      const double last = fig->xAxis->coordToPixel(static_cast<double>(t.in_transect_idx.size()));
      EXPECT_EQ(t.start_edge == "Right", first > last);
      EXPECT_EQ(fig->xAxis->rangeReversed(), fig->xAxis2->rangeReversed());
    }
  }
}

// The source view labels its categories INV, INT, BT, GGA and VTG. Each point's label must equal
// the processed source of its ensemble for whichever reference is selected.
TEST(BTFilters, SourceShowsTheSelectedReference) {
  const Measurement& meas = virtual_measurement(kRiver);
  std::set<std::vector<double>> shown;
  for (const char* selected : {"bt_vel", "gga_vel", "vtg_vel"}) {
    SCOPED_TRACE(selected);
    // A copy is taken because the cached measurement is shared and const, and the selected
    // reference is changed here.
    TransectData t = meas.transects[0];
    t.boat_vel.selected = selected;
    Window win(8, 2, 80);
    BTFilters plot(win.canvas);
    plot.create(t, kSI, "source");
    auto ticker = plot.ax->axis(QCPAxis::atLeft)->ticker().dynamicCast<QCPAxisTickerText>();
    ASSERT_TRUE(ticker);
    EXPECT_EQ((QStringList{"INV", "INT", "BT", "GGA", "VTG"}),
              QStringList(ticker->ticks().values()));
    const auto& source = t.boat_vel.get(selected)->processed_source;
    std::vector<double> categories;
    for (const auto& [x, y] : points(plot.data[0])) {
      // x is the ensemble number counted from 1, so x - 1 indexes processed_source.
      EXPECT_EQ(source[static_cast<std::size_t>(x) - 1], ticker->ticks().value(y).toStdString());
      categories.push_back(y);
    }
    EXPECT_EQ(source.size(), categories.size());
    // The category sequences from the three selections are collected in a set, and three distinct
    // entries prove that each selection draws its own source.
    shown.insert(categories);
  }
  // GPS velocities start one ensemble late: the three sources differ.
  EXPECT_EQ(3u, shown.size());
}

// Counts are 4 beams, then 3 where one beam velocity is NaN, 4 again, and 0 where the raw data is
// invalid. The second series marks the beam-rejected ensemble 3 at its count of 4.
TEST(BTFilters, BeamPlotCountsBeamsOnACopy) {
  TransectData t = hand_transect({1, 1, 1, 1}, {0, 0, 0, 0});
  BoatData& bt = *t.boat_vel.bt_vel;
  bt.raw_vel_mps(2, 1) = kNaN;  // a 3-beam solution
  bt.valid_data(boat_row::kRaw, 3) = false;
  bt.valid_data(boat_row::kBeam, 2) = false;
  // Beam filter set to 3; it must be 3 again after drawing, so the plot does not leave the
  // transect's setting changed.
  bt.beam_filter = 3;
  Window win(8, 2, 80);
  BTFilters plot(win.canvas);
  plot.create(t, kSI, "beam");
  EXPECT_EQ((std::vector<std::pair<double, double>>{{1, 4}, {2, 3}, {3, 4}, {4, 0}}),
            points(plot.data[0]));
  EXPECT_EQ((std::vector<std::pair<double, double>>{{3, 4}}), points(plot.data[1]));
  EXPECT_EQ(3, t.boat_vel.bt_vel->beam_filter);
}

// In ensemble 1 the three cells have 4, 3 and 4 beams, yet only (1,4) and (1,3) are expected:
// equal counts in one ensemble give a single point. Ensemble 2 has no raw data and gives none.
TEST(WTFilters, BeamPlotCountsBeamsPerCell) {
  TransectData t = hand_transect({1, 1}, {0, 0});
  WaterData& w = t.w_vel;
  w.raw_vel_mps(3, 1, 0) = kNaN;  // cell 1 of ensemble 1: 3 beams
  for (Index c = 0; c < 3; ++c)
    w.valid_data(water_row::kRaw, c, 1) = false;  // ensemble 2: no raw data
  w.valid_data(water_row::kBeam, 0, 0) = false;
  Window win(8, 2, 80);
  WTFilters plot(win.canvas);
  plot.create(t, kSI, "beam");
  EXPECT_EQ((std::vector<std::pair<double, double>>{{1, 4}, {1, 3}}), points(plot.data[0]));
  // Only cell 0 of ensemble 1 is beam-rejected, marked at its count of 4.
  EXPECT_EQ((std::vector<std::pair<double, double>>{{1, 4}}), points(plot.data[1]));
}

// An ensemble gets a letter when any cell above the side lobe is invalid in that letter's row. The
// break means it is marked once, however many of its cells fail.
TEST(WTFilters, SpeedLettersMarkEnsemblesWithARejectedCell) {
  const Measurement& meas = virtual_measurement(kRiver);
  const TransectData& t = meas.transects[0];
  const WaterData& w = t.w_vel;
  Window win(8, 2, 80);
  WTFilters plot(win.canvas);
  plot.create(t, kSI, "speed");
  for (const auto& [letter, row] : {std::pair{"O", 1}, {"E", 2}, {"V", 3}, {"B", 5}, {"R", 7}}) {
    SCOPED_TRACE(letter);
    std::vector<double> expected;
    for (Index i = 0; i < w.n_ensembles(); ++i)
      for (Index c = 0; c < w.n_cells(); ++c)
        if (w.cells_above_sl(c, i) && !w.valid_data(row, c, i)) {
          expected.push_back(static_cast<double>(i + 1));
          break;
        }
    std::vector<double> marked;
    // Only the ensemble numbers (x) are compared, not where the letters sit vertically.
    for (const auto& [x, y] : points(named(plot.data, QString::fromLatin1(letter))))
      marked.push_back(x);
    EXPECT_EQ(expected, marked);
  }
}

// The first series of the "other" view must be blue when GGA is the selected reference and green
// when BT or VTG is.
TEST(GPSFilters, OtherShowsVtgUnlessGgaIsSelected) {
  const Measurement& meas = virtual_measurement(kRiver);
  for (const auto& [selected, colour] : {std::pair{"bt_vel", colour::kGreen},
                                         {"gga_vel", colour::kBlue},
                                         {"vtg_vel", colour::kGreen}}) {
    SCOPED_TRACE(selected);
    TransectData t = meas.transects[0];
    t.boat_vel.selected = selected;
    Window win(8, 2, 80);
    GPSFilters plot(win.canvas);
    plot.create(t, kSI, "other");
    ASSERT_FALSE(plot.data.empty());
    const auto* g = qobject_cast<QCPGraph*>(plot.data.front().data());
    ASSERT_NE(nullptr, g);
    // A series drawn as markers only has its colour in the scatter brush; a series drawn as a line
    // has it in the pen.
    const QColor drawn =
        g->lineStyle() == QCPGraph::lsNone ? g->scatterStyle().brush().color() : g->pen().color();
    EXPECT_EQ(colour, drawn);
  }
}

// --- Contour, profile, discharge ------------------------------------------------------------

TEST(WTContour, CellsColourTheirSpeedAndMissingOnesStayWhite) {
  TransectData t = hand_transect({1}, {0});
  t.w_vel.u_processed_mps(2, 0) = kNaN;
  Window win(12, 2, 80);
  WTContour plot(win.canvas);
  ArrayXXb invalid = ArrayXXb::Constant(3, 1, false);
  invalid(1, 0) = true;
  // The return value is the colour scale maximum, here the 99th percentile of the single valid
  // speed, 0.5.
  EXPECT_DOUBLE_EQ(0.5, plot.create(t, kSI, invalid));  // one speed: its own 99th percentile
  ASSERT_TRUE(plot.mesh);
  // A single ensemble spans one ensemble, centred on it.
  EXPECT_NEAR(0.5, plot.mesh->value_at(1.45, 1.0).value(), 1e-6);
  EXPECT_NEAR(0.5, plot.mesh->value_at(0.55, 1.0).value(), 1e-6);
  // The mesh spans 0.5 to 1.5 around ensemble 1: 1.45 and 0.55 lie inside, while 1.55 lies outside
  // and gives no value.
  EXPECT_FALSE(plot.mesh->value_at(1.55, 1.0).has_value());
  EXPECT_TRUE(std::isnan(plot.mesh->value_at(1.0, 1.5).value()));  // masked
  EXPECT_TRUE(std::isnan(plot.mesh->value_at(1.0, 2.0).value()));  // missing
  EXPECT_TRUE(plot.fig->yAxis->rangeReversed());
  // Depth grows downwards from 0 to the 3 m bed.
  EXPECT_EQ(QCPRange(0, 3), plot.fig->yAxis->range());
  EXPECT_EQ(QCPRange(0, 0.5), plot.colour_bar->dataRange());
}

// When the sixth argument is 2.0 it comes back as the scale. With every water velocity NaN there
// is nothing to take a percentile of, and the scale falls back to 1.0.
TEST(WTContour, ScaleLimitsAndEmptyEdges) {
  TransectData t = hand_transect({1, 1}, {0, 0});
  Window win(12, 2, 80);
  EXPECT_DOUBLE_EQ(
      2.0, WTContour(win.canvas).create(t, kSI, ArrayXXb(), std::nullopt, std::nullopt, 2.0));
  t.w_vel.u_processed_mps.setConstant(kNaN);
  EXPECT_DOUBLE_EQ(1.0, WTContour(win.canvas).create(t, kSI));  // nothing to scale by
  WTContour edges(win.canvas);
  // The fourth and fifth arguments, 0 and true, ask for an empty edge view. It returns 0 and
  // leaves the figure without an axis rect.
  EXPECT_DOUBLE_EQ(0.0, edges.create(t, kSI, ArrayXXb(), 0, true));
  EXPECT_EQ(nullptr, win.canvas->fig->axisRect());
}

// Values 100 down to 1, sorted as 1 to 100. The rank is 0.99 * 99 = 98.01, which lies between 99
// and 100, giving 99 + 0.01 = 99.01.
TEST(WTContour, Percentile99InterpolatesBetweenRanks) {
  std::vector<float> hundred(100);
  for (int i = 0; i < 100; ++i)
    hundred[static_cast<std::size_t>(i)] = static_cast<float>(100 - i);
  EXPECT_NEAR(99.01, percentile99(hundred), 1e-9);
  EXPECT_DOUBLE_EQ(5.0, percentile99({5.0F}));
  // An empty input gives NaN rather than failing.
  EXPECT_TRUE(std::isnan(percentile99({})));
}

// The profile cloud must hold one point for each place where both the normalized unit value and
// the normalized cell depth are finite, with more than 100 such points. For this positive flow the
// x axis starts at 0.
TEST(ExtrapPlot, ProfileOfAPositiveFlowStartsAtZero) {
  const Measurement& meas = virtual_measurement(kRiver);
  ASSERT_TRUE(meas.extrap_fit);
  // The last normalized data set of the extrapolation fit is the one the cloud is checked against.
  const NormData& norm = meas.extrap_fit->norm_data.back();
  Window win(2, 4, 80);
  ExtrapPlot plot(win.canvas);
  plot.create(meas, kSI);
  ASSERT_TRUE(plot.cloud);
  Index values = 0;
  for (Index k = 0; k < norm.unit_normalized.size(); ++k)
    values += std::isfinite(norm.unit_normalized.data()[k]) &&
              std::isfinite(norm.cell_depth_normalized.data()[k]);
  EXPECT_EQ(static_cast<std::size_t>(values), plot.cloud->size());
  EXPECT_GT(values, 100);
  EXPECT_EQ(0.0, plot.fig->xAxis->range().lower);
  EXPECT_EQ(QCPRange(0, 1), plot.fig->yAxis->range());
  EXPECT_EQ(2u, plot.fit.size());  // the automatic fit and the one in force
  // The expected label ends with a space, so the comparison is exact.
  EXPECT_EQ(QStringLiteral("Normalized Unit Q "), plot.fig->xAxis->label());
}

// Each checked transect is drawn as a two-point segment, from its start to its end serial time, at
// its total discharge converted to English units.
TEST(DischargeTS, EachTransectIsASegmentInClockTime) {
  const Measurement& meas = virtual_measurement(kRiver);
  const std::vector<Index> checked = Measurement::checked_transects(meas);
  ASSERT_EQ(2u, checked.size());
  Window win(4, 4, 80);
  DischargeTS plot(win.canvas);
  plot.create(meas, checked, units_conversion("English"));
  ASSERT_EQ(2u, plot.q.size());
  // Converting multiplies by units.Q, so the expected y is the SI total times that factor.
  const double cfs = units_conversion("English").Q;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto seg = points(plot.q[k]);
    ASSERT_EQ(2u, seg.size());
    EXPECT_EQ(meas.transects[k].date_time.start_serial_time, seg[0].first);
    EXPECT_EQ(meas.transects[k].date_time.end_serial_time, seg[1].first);
    EXPECT_DOUBLE_EQ(meas.discharge[k].total * cfs, seg[0].second);
  }
  // The scenario's crossings begin at noon.
  plot.set_hover_connection(true);
  Figure* fig = win.canvas->fig;
  const auto first = points(plot.q[0])[0];
  // Clicking the first transect's start point shows a read-out whose x is formatted as clock time.
  click(fig, pixel(fig, first.first, first.second));
  EXPECT_TRUE(plot.annot->text().startsWith(QStringLiteral("x: 12:00:")))
      << plot.annot->text().toStdString();
  EXPECT_EQ(
      QStringLiteral("Discharge ") + QString::fromStdString(units_conversion("English").label_Q),
      fig->yAxis->label());
}

// --- Empty and missing data -----------------------------------------------------------------

TEST(EveryPlot, EmptyOrMissingDataDrawsAxesOnly) {
  // A default-constructed transect, given a start edge because the ensemble plots read it to set
  // the axis direction.
  TransectData empty;
  empty.start_edge = "Right";
  // With GGA as well, so the GPS views have a reference that is NaN too.
  TransectData missing = hand_transect({kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, true);
  missing.w_vel.u_processed_mps.setConstant(kNaN);
  missing.w_vel.u_mps.setConstant(kNaN);
  missing.w_vel.d_mps.setConstant(kNaN);
  missing.depths.bt_depths->depth_processed_m.setConstant(kNaN);
  missing.depths.bt_depths->depth_cell_depth_m.setConstant(kNaN);
  const std::vector<EnsemblePlot> plots = {
      {"shiptrack", [](PlotCanvas* c, const TransectData& t) { Shiptrack(c).create(t, kSI); }},
      {"boat speed", [](PlotCanvas* c, const TransectData& t) { BoatSpeed(c).create(t, kSI); }},
      {"bt beam",
       [](PlotCanvas* c, const TransectData& t) { BTFilters(c).create(t, kSI, "beam"); }},
      {"bt error",
       [](PlotCanvas* c, const TransectData& t) { BTFilters(c).create(t, kSI, "error"); }},
      {"bt other",
       [](PlotCanvas* c, const TransectData& t) { BTFilters(c).create(t, kSI, "other"); }},
      {"bt source",
       [](PlotCanvas* c, const TransectData& t) { BTFilters(c).create(t, kSI, "source"); }},
      {"gps quality",
       [](PlotCanvas* c, const TransectData& t) { GPSFilters(c).create(t, kSI, "quality"); }},
      {"gps sats",
       [](PlotCanvas* c, const TransectData& t) { GPSFilters(c).create(t, kSI, "sats"); }},
      {"gps other",
       [](PlotCanvas* c, const TransectData& t) { GPSFilters(c).create(t, kSI, "other"); }},
      {"wt beam",
       [](PlotCanvas* c, const TransectData& t) { WTFilters(c).create(t, kSI, "beam"); }},
      {"wt error",
       [](PlotCanvas* c, const TransectData& t) { WTFilters(c).create(t, kSI, "error"); }},
      {"wt snr", [](PlotCanvas* c, const TransectData& t) { WTFilters(c).create(t, kSI, "snr"); }},
      {"wt speed",
       [](PlotCanvas* c, const TransectData& t) { WTFilters(c).create(t, kSI, "speed"); }},
      {"contour", [](PlotCanvas* c, const TransectData& t) { WTContour(c).create(t, kSI); }},
  };
  for (const TransectData* t : {&empty, &missing}) {
    for (const EnsemblePlot& p : plots) {
      SCOPED_TRACE(std::string(p.name) + (t == &empty ? " empty" : " missing"));
      Window win(6, 3, 80);
      p.draw(win.canvas, *t);
      const QImage image = win.canvas->fig->toPixmap().toImage();
      EXPECT_FALSE(image.isNull());
      // Fixed pixel (240, 120), inside the 480 x 240 canvas, to exercise the read-out code when
      // there is no data to hit.
      click(win.canvas->fig, QPointF(240, 120));
    }
  }
  const Measurement none;
  Window win(4, 4, 80);
  ExtrapPlot(win.canvas).create(none, kSI);
  // The transect indices 0 and 1 do not exist in this empty measurement, and the drawing must
  // still work.
  DischargeTS(win.canvas).create(none, {0, 1}, kSI);
  EXPECT_FALSE(win.canvas->fig->toPixmap().isNull());
}

// --- Canvas, navigation, registration -------------------------------------------------------

TEST(PlotCanvas, JoinsItsPlaceholder) {
  QWidget bare;
  auto* a = new PlotCanvas(&bare, 4, 3, 80);
  ASSERT_NE(nullptr, bare.layout());
  EXPECT_EQ(QMargins(1, 1, 1, 1), bare.layout()->contentsMargins());
  EXPECT_EQ(QSize(320, 240), a->sizeHint());
  QWidget with_layout;
  auto* layout = new QVBoxLayout(&with_layout);
  layout->setContentsMargins(7, 7, 7, 7);
  auto* b = new PlotCanvas(&with_layout);
  EXPECT_EQ(layout, with_layout.layout());
  EXPECT_GE(layout->indexOf(b), 0);
  EXPECT_EQ(QSize(500, 400), b->sizeHint());
  EXPECT_EQ(QSizePolicy::Expanding, b->sizePolicy().horizontalPolicy());
}

// Zoom and pan start off. A dragged rectangle from (10, 1) to (30, 0.5) becomes the view, within
// 0.2 on x and 0.05 on y.
TEST(NavigationController, ModesExcludeEachOtherAndHomeRestoresTheDrawing) {
  Window win(8, 3, 80);
  NavigationController nav(win.canvas);
  EXPECT_FALSE(nav.zoom_on());
  EXPECT_FALSE(nav.pan_on());
  BoatSpeed plot(win.canvas);
  plot.create(virtual_measurement(kRiver).transects[0], kSI);
  Figure* fig = win.canvas->fig;
  const QCPRange drawn = fig->xAxis->range();

  nav.set_zoom(true);
  EXPECT_TRUE(nav.zoom_on());
  // A dragged rectangle becomes the view.
  const QPointF a = pixel(fig, 10.0, 1.0);
  const QPointF b = pixel(fig, 30.0, 0.5);
  QMouseEvent press(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fig, &press);
  // During the drag the left button is held, so the move event carries it in the buttons state.
  QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fig, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(fig, &release);
  EXPECT_NEAR(10.0, fig->xAxis->range().lower, 0.2);
  EXPECT_NEAR(30.0, fig->xAxis->range().upper, 0.2);
  EXPECT_NEAR(0.5, fig->yAxis->range().lower, 0.05);

  // Turning pan on turns zoom off, and toggling zoom turns pan off again.
  nav.set_pan(true);
  EXPECT_TRUE(nav.pan_on());
  EXPECT_FALSE(nav.zoom_on());
  nav.toggle_zoom();
  EXPECT_TRUE(nav.zoom_on());
  EXPECT_FALSE(nav.pan_on());
  nav.toggle_zoom();
  EXPECT_FALSE(nav.zoom_on());

  // home restores the range the widget drew, on both x axes.
  nav.home();
  EXPECT_EQ(drawn, fig->xAxis->range());
  EXPECT_EQ(drawn, fig->xAxis2->range());
  fig->xAxis->setRange(5, 6);
  // remember_home makes the current range the new home, so the next home() returns to 5..6, not to
  // the drawing's range.
  nav.remember_home();
  fig->xAxis->setRange(0, 1);
  nav.home();
  EXPECT_EQ(QCPRange(5, 6), fig->xAxis->range());
}

// Only one widget on a canvas answers presses. Registering twice leaves one registration, and a
// second widget on the canvas unregisters the first.
TEST(PlotWidget, OnlyTheCurrentWidgetAnswersPresses) {
  const TransectData t = hand_transect({1, 0, -1}, {0, 1, 0});
  Window win(4, 3, 80);
  Shiptrack first(win.canvas);
  first.create(t, kSI);
  first.set_hover_connection(true);
  EXPECT_TRUE(first.hover_connected());
  first.set_hover_connection(true);  // registered once
  Shiptrack second(win.canvas);
  EXPECT_FALSE(first.hover_connected());
  EXPECT_FALSE(second.hover_connected());
  second.create(t, kSI);
  Figure* fig = win.canvas->fig;
  click(fig, pixel(fig, 1.0, 0.0));
  EXPECT_FALSE(second.annot->visible());  // not registered yet
  // Drawing the second widget on the same canvas removed the first widget's annotation.
  EXPECT_FALSE(first.annot);              // its drawing is gone
  second.set_hover_connection(true);
  click(fig, pixel(fig, 1.0, 0.0));
  EXPECT_TRUE(second.annot->visible());
  // Turning the connection off again leaves the widget unregistered.
  second.set_hover_connection(false);
  EXPECT_FALSE(second.hover_connected());
}

// All axes are visible with inward ticks only. The top axis has no labels and shares the bottom
// range, and the label font is 12 pt at 80 dpi, which rounds to 13 px.
TEST(PlotWidget, AxesStyleTicksInsideOnAllSides) {
  Window win(8, 2, 80);
  BoatSpeed plot(win.canvas);
  plot.create(hand_transect({1, 1, 1}, {0, 0, 0}), kSI);
  for (QCPAxis* axis : plot.ax->axes()) {
    EXPECT_TRUE(axis->visible());
    EXPECT_GT(axis->tickLengthIn(), 0);
    EXPECT_EQ(0, axis->tickLengthOut());
  }
  EXPECT_FALSE(plot.fig->xAxis2->tickLabels());
  EXPECT_EQ(plot.fig->xAxis->range(), plot.fig->xAxis2->range());
  EXPECT_TRUE(plot.fig->xAxis->grid()->visible());
  EXPECT_EQ(QStringLiteral("Boat speed(m/s)"), plot.fig->yAxis->label());
  EXPECT_EQ(qRound(12 * 80 / 72.0), plot.fig->xAxis->labelFont().pixelSize());
  // Ensembles 1 to 3: x from -0.06 to 3.06.
  EXPECT_NEAR(-0.06, plot.fig->xAxis->range().lower, 1e-12);
  EXPECT_NEAR(3.06, plot.fig->xAxis->range().upper, 1e-12);
}

}  // namespace
}  // namespace dulo::gui
