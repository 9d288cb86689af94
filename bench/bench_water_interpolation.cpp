// The linear interpolation of the water velocities over the section of one long transect (3,000
// pings, 100 cells, scattered bad cells and lost pings): the triangulation of the valid cells
// and the evaluation of its surface at every cell a profile is expected to reach.
#include "LongRiver.h"

#include "dulo/transect/TransectData.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace dulo;

const TransectData& long_transect() {
  static const TransectData transect = [] {
    const auto folder = bench::write_long_measurement("water_interpolation", 1, 4);
    const MMTtrdi mmt((folder / "long.mmt").string());
    return bench::process_long_transect(folder, mmt, mmt.transects.front());
  }();
  return transect;
}

// Argument 0: linear ensembles, cells left as they are; 1: linear cells after no ensemble
// filling (the same surface, reached through the cell method).
void BM_LinearWaterInterpolation(benchmark::State& state) {
  TransectData t = long_transect();
  const bool by_cells = state.range(0) == 1;
  // "None" asks for the stored method: store none, so that abba does not take over.
  t.w_vel.interpolate_ens = "None";
  t.w_vel.interpolate_cells = "None";
  for (auto _ : state) {
    t.w_vel.apply_interpolation(t, by_cells ? "None" : "Linear", by_cells ? "Linear" : "None");
    benchmark::DoNotOptimize(t.w_vel.u_processed_mps.data());
  }
  state.counters["ensembles"] = static_cast<double>(t.w_vel.n_ensembles());
  state.counters["cells"] = static_cast<double>(t.w_vel.n_cells());
}
BENCHMARK(BM_LinearWaterInterpolation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
