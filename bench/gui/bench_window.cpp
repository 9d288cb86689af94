// The window's response times, offscreen: opening the bundled example up to the filled main tab,
// and switching the navigation reference with the main tab redrawn.
//   QT_QPA_PLATFORM=offscreen ./build-bench/bench/dulo_gui_bench
#include "Dulo.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

// Redrawing the main tab alone (what a change made on another tab costs when the user returns).
void BM_WindowRedrawMainTab(benchmark::State& state) {
  dulo::gui::Dulo w;
  w.resize(1366, 768);
  w.show();
  w.open_measurement("TRDI", {example()});
  w.wait_for_load();
  for (auto _ : state) {
    w.update_main();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_WindowRedrawMainTab)->Unit(benchmark::kMillisecond)->UseRealTime();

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
