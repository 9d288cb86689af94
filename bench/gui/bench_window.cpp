// The window's response times, offscreen: opening the bundled example up to the filled main tab,
// and switching the navigation reference with the main tab redrawn.
//   QT_QPA_PLATFORM=offscreen ./build-bench/bench/dulo_gui_bench
#include "Dulo.h"

#include "Generator.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <filesystem>
#include <memory>

namespace {

QString example() {
  return QString::fromStdString(
      (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string());
}

QString winriver02() {
  return QString::fromStdString(
      (std::filesystem::path(DULO_SHARED_DATA_DIR) / "trdi" / "winriver02" / "winriver02.mmt").string());
}

// Four transects of 3,000 pings and 100 cells over a river 1.5 km wide, with GPS: the size of a
// large measurement's main tab. Written once per run.
QString long_river() {
  static const QString file = [] {
    auto scenario = dulo::vr::scenario_from_json(nlohmann::json::parse(R"({
      "width_m": 1510, "bed": "flat", "max_depth_m": 25.5, "bank_depth_m": 25.5,
      "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 4, "gps": true,
      "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5, "cell_size_m": 0.25,
      "coord_sys": "Beam", "velocity_noise_mps": 0.02, "bad_cells": 0.02,
      "missing_ensembles": 0.01, "bad_bottom_track": 0.02})"));
    const auto folder = std::filesystem::temp_directory_path() / "dulo_gui_bench_long";
    std::filesystem::remove_all(folder);
    dulo::vr::write_measurement(folder, "long", dulo::vr::generate(scenario, 11));
    return QString::fromStdString((folder / "long.mmt").string());
  }();
  return file;
}

void open_and_show(benchmark::State& state, const QString& file) {
  if (!std::filesystem::exists(file.toStdString())) {
    state.SkipWithError("file absent");
    return;
  }
  dulo::gui::Dulo w;
  w.resize(1366, 768);
  w.show();
  for (auto _ : state) {
    w.open_measurement("TRDI", {file});
    w.wait_for_load();
    QApplication::processEvents();
    if (!w.meas) state.SkipWithError("load failed");
  }
}

void BM_WindowOpenExample(benchmark::State& state) { open_and_show(state, example()); }
BENCHMARK(BM_WindowOpenExample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowOpenWinRiver02(benchmark::State& state) { open_and_show(state, winriver02()); }
BENCHMARK(BM_WindowOpenWinRiver02)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowOpenLong(benchmark::State& state) { open_and_show(state, long_river()); }
BENCHMARK(BM_WindowOpenLong)->Unit(benchmark::kMillisecond)->UseRealTime();

// One switch of the navigation reference: settings applied to every transect, discharge,
// uncertainty and quality recomputed, and the main tab rebuilt with its four plots.
void nav_switch(benchmark::State& state, const QString& file) {
  if (!std::filesystem::exists(file.toStdString())) {
    state.SkipWithError("file absent");
    return;
  }
  dulo::gui::Dulo w;
  w.resize(1366, 768);
  w.show();
  w.open_measurement("TRDI", {file});
  w.wait_for_load();
  bool gga = false;
  for (auto _ : state) {
    gga = !gga;
    if (gga)
      w.set_ref_gga();
    else
      w.set_ref_bt();
    QApplication::processEvents();
  }
}

void BM_WindowNavRefSwitchExample(benchmark::State& state) { nav_switch(state, example()); }
BENCHMARK(BM_WindowNavRefSwitchExample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowNavRefSwitchLong(benchmark::State& state) { nav_switch(state, long_river()); }
BENCHMARK(BM_WindowNavRefSwitchLong)->Unit(benchmark::kMillisecond)->UseRealTime();

// Redrawing the main tab alone (what a change made on another tab costs when the user returns).
void redraw_main(benchmark::State& state, const QString& file) {
  dulo::gui::Dulo w;
  w.resize(1366, 768);
  w.show();
  w.open_measurement("TRDI", {file});
  w.wait_for_load();
  for (auto _ : state) {
    w.update_main();
    QApplication::processEvents();
  }
}
void BM_WindowRedrawMainTab(benchmark::State& state) { redraw_main(state, example()); }
BENCHMARK(BM_WindowRedrawMainTab)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WindowRedrawMainTabLong(benchmark::State& state) { redraw_main(state, long_river()); }
BENCHMARK(BM_WindowRedrawMainTabLong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The measurement's part of a switch: settings applied and everything recomputed, no window.
void BM_ApplyNavRefLong(benchmark::State& state) {
  dulo::Measurement m({long_river().toStdString()}, "TRDI", "Dulo");
  bool gga = false;
  for (auto _ : state) {
    gga = !gga;
    dulo::Settings s = m.current_settings();
    s["NavRef"] = std::string(gga ? "GGA" : "BT");
    m.apply_settings(s);
  }
}
BENCHMARK(BM_ApplyNavRefLong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  qputenv("APPDATA", settings.path().toLocal8Bit());
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
