// A long TRDI transect read, assembled and processed as a measurement's loading does: the
// user's first wait after opening a measurement.
#include "LongRiver.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/QComp.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace dulo;

// One transect of the long river.
const std::filesystem::path& long_measurement() {
  static const std::filesystem::path folder = bench::write_long_measurement("long_transect", 1, 4);
  return folder;
}

// Read, assemble, transform to earth coordinates, process the depths, refer, filter (every water
// filter with automatic thresholds) and interpolate (abba) the water velocities.
void BM_AssembleAndProcessTransect(benchmark::State& state) {
  const MMTtrdi mmt((long_measurement() / "long.mmt").string());
  const MMTtransect& entry = mmt.transects.front();
  Index ensembles = 0, cells = 0;
  for (auto _ : state) {
    const TransectData t = bench::process_long_transect(long_measurement(), mmt, entry);
    benchmark::DoNotOptimize(t.w_vel.u_processed_mps.data());
    ensembles = t.w_vel.n_ensembles();
    cells = t.w_vel.n_cells();
  }
  state.counters["ensembles"] = static_cast<double>(ensembles);
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_AssembleAndProcessTransect)->Unit(benchmark::kMillisecond);

// The discharge of that transect (middle, top, bottom, edges, the cells and ensembles filled by
// interpolation), which every change of extrapolation or filter recomputes for every transect.
// Argument 0: prepared as WinRiver II was configured (invalid cells left out, expanded ensemble
// durations); 1: Dulo's way (boat velocity interpolated linearly, every cell filled by abba).
void BM_TransectDischarge(benchmark::State& state) {
  TrdiMeasurement m = load_trdi((long_measurement() / "long.mmt").string());
  TransectData& t = m.transects.front();
  if (state.range(0) == 1) {
    t.boat_interpolations(false, "BT", "Linear");
    t.update_water();
    t.w_vel.apply_interpolation(t, "abba", "abba");
  }
  for (auto _ : state) {
    QComp q;
    q.populate_data(t);
    benchmark::DoNotOptimize(q.total);
  }
  state.counters["ensembles"] = static_cast<double>(t.w_vel.n_ensembles());
  state.counters["cells"] = static_cast<double>(t.w_vel.n_cells());
}
BENCHMARK(BM_TransectDischarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
