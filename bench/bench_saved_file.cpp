// Saving a large measurement (ten transects of 3,000 pings and 100 cells) as a Dulo file and
// opening it again as saved, as the window does with File > Save and File > Open.
#include "LongRiver.h"

#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace dulo;

const Measurement& large() {
  static const Measurement m(
      {(bench::write_long_measurement("saved_file", 10, 11) / "long.mmt").string()}, "TRDI",
      "Dulo");
  return m;
}

std::string saved_name() {
  return (std::filesystem::temp_directory_path() / "dulo_bench_large_Dulo.mat").string();
}

void BM_SaveLarge(benchmark::State& state) {
  const Measurement& m = large();
  for (auto _ : state)
    Meas2Matlab::save_matlab_file(m, saved_name());
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(saved_name())) / 1048576.0;
}
BENCHMARK(BM_SaveLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReopenLargeAsSaved(benchmark::State& state) {
  Meas2Matlab::save_matlab_file(large(), saved_name());
  for (auto _ : state) {
    Measurement m({saved_name()}, "Dulo", "None");
    benchmark::DoNotOptimize(m.discharge.back().total);
  }
}
BENCHMARK(BM_ReopenLargeAsSaved)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
