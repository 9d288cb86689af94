// The extrapolation fitting of a measurement of ten long transects: each transect's normalized
// profile, the composite of all of them (some three million cells) and the automatic fits. It
// runs at every change of the processing settings.
#include "LongRiver.h"

#include "dulo/discharge/ComputeExtrap.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace dulo;

// Ten processed virtual-river transects of 3,000 pings over a 25 m deep channel, 100 cells of
// 0.25 m each, started alternately from either bank.
const std::vector<TransectData>& ten_long_transects() {
  static const std::vector<TransectData> transects = bench::ten_long_transects("extrap");
  return transects;
}

void BM_ExtrapolationFitOfTenTransects(benchmark::State& state) {
  const std::vector<TransectData>& transects = ten_long_transects();
  ComputeExtrap extrap;
  for (auto _ : state) {
    extrap.populate_data(transects, false);  // the sensitivity has its own benchmark
    benchmark::DoNotOptimize(extrap.sel_fit.back().exponent);
  }
  const NormData& composite = extrap.norm_data.back();
  state.counters["cells"] = static_cast<double>(composite.unit_normalized.size());
  state.counters["valid_layers"] = static_cast<double>(composite.valid_data.size());
  state.counters["exponent"] = extrap.sel_fit.back().exponent;
}
BENCHMARK(BM_ExtrapolationFitOfTenTransects)->Unit(benchmark::kMillisecond);

}  // namespace
