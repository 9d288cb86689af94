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
  static const std::vector<TransectData> transects = [] {
    const auto folder = bench::write_long_measurement("extrap", 2, 7);
    const MMTtrdi mmt((folder / "long.mmt").string());
    std::vector<TransectData> processed;
    for (const MMTtransect& entry : mmt.transects)
      processed.push_back(bench::process_long_transect(folder, mmt, entry));
    std::vector<TransectData> out;
    for (std::size_t k = 0; k < 10; ++k) {
      out.push_back(processed[k % processed.size()]);
      out.back().file_name = "long_" + std::to_string(k) + ".PD0";
      out.back().checked = true;
    }
    return out;
  }();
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
