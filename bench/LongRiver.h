#pragma once
// The long transects the benchmarks time: a virtual river 1.5 km wide and 25 m deep, crossed in
// 3,000 pings with 100 cells of 0.25 m, recorded in beam coordinates with attitude, noise, bad
// cells, lost pings and lost bottom track.

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/transect/TransectData.h"

#include "Generator.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace dulo::bench {

// Writes the measurement (NAME.mmt "long.mmt" and its PD0 files) into a fresh temporary folder
// named after `tag` and returns the folder.
inline std::filesystem::path write_long_measurement(const std::string& tag, int transects,
                                                    unsigned seed) {
  auto scenario = vr::scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 1510, "bed": "flat", "max_depth_m": 25.5, "bank_depth_m": 25.5,
    "mean_velocity_mps": 1.0, "flow_direction_deg": 30, "transects": 2,
    "boat_speed_mps": 0.5, "left_edge_m": 5, "right_edge_m": 5, "cell_size_m": 0.25,
    "coord_sys": "Beam", "pitch_deg": 1.0, "roll_deg": -0.5, "velocity_noise_mps": 0.02,
    "bad_cells": 0.02, "missing_ensembles": 0.01, "bad_bottom_track": 0.02})"));
  scenario.transects = transects;
  const auto folder = std::filesystem::temp_directory_path() / ("dulo_bench_" + tag);
  std::filesystem::remove_all(folder);
  vr::write_measurement(folder, "long", vr::generate(scenario, seed));
  return folder;
}

// One transect read, assembled, transformed to earth coordinates, its depths processed, its
// water velocities referred, filtered (every filter with automatic thresholds) and interpolated
// (abba), as processing with Dulo's settings does.
inline TransectData process_long_transect(const std::filesystem::path& folder, const MMTtrdi& mmt,
                                          const MMTtransect& entry) {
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
  return t;
}

// Ten processed transects of 3,000 pings over a 25 m deep channel, 100 cells of 0.25 m each,
// started alternately from either bank, all checked: the measurement the extrapolation
// benchmarks fit and recompute. `tag` names the benchmark's own folder.
inline std::vector<TransectData> ten_long_transects(const std::string& tag) {
  const auto folder = write_long_measurement(tag, 2, 7);
  const MMTtrdi mmt((folder / "long.mmt").string());
  std::vector<TransectData> processed;
  for (const MMTtransect& entry : mmt.transects)
    processed.push_back(process_long_transect(folder, mmt, entry));
  std::vector<TransectData> out;
  for (std::size_t k = 0; k < 10; ++k) {
    out.push_back(processed[k % processed.size()]);
    out.back().file_name = "long_" + std::to_string(k) + ".PD0";
    out.back().checked = true;
  }
  return out;
}

}  // namespace dulo::bench
