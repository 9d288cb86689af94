// A whole measurement with Dulo's processing: loading and processing the bundled example and a
// large measurement (ten transects of 3,000 pings and 100 cells), and applying the settings
// again after one filter change, as the window does when the user changes a filter.
#include "LongRiver.h"

#include "dulo/measurement/Measurement.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

using namespace dulo;

std::string example_mmt() {
  return (std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt")
      .string();
}

const std::string& long_mmt() {
  static const std::string path =
      (bench::write_long_measurement("measurement", 10, 11) / "long.mmt").string();
  return path;
}

// Peak resident memory of the process so far, MB.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_LoadExampleWithDuloProcessing(benchmark::State& state) {
  const std::string mmt = example_mmt();
  for (auto _ : state) {
    Measurement m({mmt}, "TRDI", "Dulo");
    benchmark::DoNotOptimize(m.discharge.back().total);
  }
}
BENCHMARK(BM_LoadExampleWithDuloProcessing)->Unit(benchmark::kMillisecond);

void BM_LoadLargeWithDuloProcessing(benchmark::State& state) {
  const std::string& mmt = long_mmt();
  for (auto _ : state) {
    Measurement m({mmt}, "TRDI", "Dulo");
    benchmark::DoNotOptimize(m.discharge.back().total);
  }
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_LoadLargeWithDuloProcessing)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bottom-track error-velocity filter switched between automatic and a manual threshold.
void apply_filter_change(benchmark::State& state, Measurement& m) {
  Settings s = m.current_settings();
  bool manual = false;
  for (auto _ : state) {
    manual = !manual;
    s["BTdFilter"] = std::string(manual ? "Manual" : "Auto");
    s["BTdFilterThreshold"] = 0.1;
    m.apply_settings(s);
    benchmark::DoNotOptimize(m.discharge.back().total);
  }
}

void BM_ApplySettingsExample(benchmark::State& state) {
  Measurement m({example_mmt()}, "TRDI", "Dulo");
  apply_filter_change(state, m);
}
BENCHMARK(BM_ApplySettingsExample)->Unit(benchmark::kMillisecond);

void BM_ApplySettingsLarge(benchmark::State& state) {
  Measurement m({long_mmt()}, "TRDI", "Dulo");
  apply_filter_change(state, m);
}
BENCHMARK(BM_ApplySettingsLarge)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
