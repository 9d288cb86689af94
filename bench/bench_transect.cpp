// A long TRDI transect read, assembled and processed as a measurement's loading does: the
// user's first wait after opening a measurement.
#include "dulo/LoadTrdi.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/transect/TransectData.h"

#include "Generator.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace dulo;

// A virtual-river transect of 3,000 pings over a 25 m deep channel: 100 cells of 0.25 m.
const std::filesystem::path& long_measurement() {
  static const std::filesystem::path folder = [] {
    const auto scenario = vr::scenario_from_json(nlohmann::json::parse(R"({
      "width_m": 1510, "bed": "flat", "max_depth_m": 25.5, "bank_depth_m": 25.5,
      "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 1,
      "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5, "cell_size_m": 0.25,
      "coord_sys": "Beam", "pitch_deg": 1.0, "roll_deg": -0.5, "velocity_noise_mps": 0.02,
      "bad_cells": 0.02, "missing_ensembles": 0.01, "bad_bottom_track": 0.02})"));
    const auto out = std::filesystem::temp_directory_path() / "dulo_bench_long_transect";
    std::filesystem::remove_all(out);
    vr::write_measurement(out, "long", vr::generate(scenario, 4));
    return out;
  }();
  return folder;
}

// Read, assemble, transform to earth coordinates, process the depths, refer, filter (every water
// filter with automatic thresholds) and interpolate (abba) the water velocities.
void BM_AssembleAndProcessTransect(benchmark::State& state) {
  const MMTtrdi mmt((long_measurement() / "long.mmt").string());
  const MMTtransect& entry = mmt.transects.front();
  const std::string file = (long_measurement() / entry.Files.front()).string();
  Index ensembles = 0, cells = 0;
  for (auto _ : state) {
    const Pd0TRDI pd0(file);
    TransectData t;
    t.trdi(entry, pd0, mmt);
    t.change_coord_sys("Earth");
    t.process_depths(false, "Smooth", "Linear");
    t.w_vel.set_nav_reference(t.boat_vel);
    t.w_vel.apply_filter(t, {.beam = -1,
                             .difference = "Auto",
                             .vertical = "Auto",
                             .other = "Auto",
                             .excluded = 0.0,
                             .snr = "Auto",
                             .wt_depth = "On"});
    t.w_vel.apply_interpolation(t, "abba", "abba");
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
