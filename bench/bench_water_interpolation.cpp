// The linear interpolation of the water velocities over the section of one long transect (3,000
// pings, 100 cells, scattered bad cells and lost pings): the cells of the invalid ensembles
// located among the valid cells, triangulated with qhull.
#include "LongRiver.h"

#include "dulo/transect/TransectData.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using namespace dulo;

// The long river's first transect over its level bed, whose cells lie on a grid of cocircular
// rectangles.
const TransectData& level_bed_transect() {
  static const TransectData transect = [] {
    const auto folder = bench::write_long_measurement("water_interpolation", 1, 4);
    const MMTtrdi mmt((folder / "long.mmt").string());
    return bench::process_long_transect(folder, mmt, mmt.transects.front());
  }();
  return transect;
}

// The same river with a parabolic bed, 3 m deep at the banks: the valid cells' heights above
// the bed change from ping to ping, and the surface row bends.
const TransectData& sloping_bed_transect() {
  static const TransectData transect = [] {
    auto scenario = vr::scenario_from_json(nlohmann::json::parse(R"({
      "width_m": 1510, "bed": "parabolic", "max_depth_m": 25.5, "bank_depth_m": 3.0,
      "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 1,
      "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5, "cell_size_m": 0.25,
      "coord_sys": "Beam", "pitch_deg": 1.0, "roll_deg": -0.5, "velocity_noise_mps": 0.02,
      "bad_cells": 0.02, "missing_ensembles": 0.01, "bad_bottom_track": 0.02})"));
    const auto folder =
        std::filesystem::temp_directory_path() / "dulo_bench_water_interpolation_sloping";
    std::filesystem::remove_all(folder);
    vr::write_measurement(folder, "long", vr::generate(scenario, 4));
    const MMTtrdi mmt((folder / "long.mmt").string());
    return bench::process_long_transect(folder, mmt, mmt.transects.front());
  }();
  return transect;
}

// Argument 0: level (0) or parabolic (1) bed. Argument 1: linear ensembles with cells left as
// they are (0), or linear cells after no ensemble filling (1): the same surface.
void BM_LinearWaterInterpolation(benchmark::State& state) {
  TransectData t = state.range(0) == 0 ? level_bed_transect() : sloping_bed_transect();
  const bool by_cells = state.range(1) == 1;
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
BENCHMARK(BM_LinearWaterInterpolation)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
