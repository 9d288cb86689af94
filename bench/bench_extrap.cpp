// The extrapolation fitting of a measurement of ten long transects: each transect's normalized
// profile, the composite of all of them (some three million cells) and the automatic fits. It
// runs at every change of the processing settings.
#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/transect/TransectData.h"

#include "Generator.h"

#include <nlohmann/json.hpp>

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
    const auto scenario = vr::scenario_from_json(nlohmann::json::parse(R"({
      "width_m": 1510, "bed": "flat", "max_depth_m": 25.5, "bank_depth_m": 25.5,
      "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 2,
      "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5, "cell_size_m": 0.25,
      "coord_sys": "Beam", "pitch_deg": 1.0, "roll_deg": -0.5, "velocity_noise_mps": 0.02,
      "bad_cells": 0.02, "missing_ensembles": 0.01, "bad_bottom_track": 0.02})"));
    const auto folder = std::filesystem::temp_directory_path() / "dulo_bench_extrap";
    std::filesystem::remove_all(folder);
    vr::write_measurement(folder, "long", vr::generate(scenario, 7));
    const MMTtrdi mmt((folder / "long.mmt").string());
    std::vector<TransectData> processed;
    for (const MMTtransect& entry : mmt.transects) {
      const Pd0TRDI pd0((folder / entry.Files.front()).string());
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
      processed.push_back(std::move(t));
    }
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
    extrap.populate_data(transects);
    benchmark::DoNotOptimize(extrap.sel_fit.back().exponent);
  }
  const NormData& composite = extrap.norm_data.back();
  state.counters["cells"] = static_cast<double>(composite.unit_normalized.size());
  state.counters["valid_layers"] = static_cast<double>(composite.valid_data.size());
  state.counters["exponent"] = extrap.sel_fit.back().exponent;
}
BENCHMARK(BM_ExtrapolationFitOfTenTransects)->Unit(benchmark::kMillisecond);

}  // namespace
