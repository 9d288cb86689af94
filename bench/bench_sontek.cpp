// A long SonTek transect (3,000 samples of 100 cells) read from its RiverSurveyor Live export and
// assembled into a transect, then prepared as the acquisition program processed it: what opening
// a SonTek measurement costs per transect.
#include "../tests/io/SonTekExport.h"

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/io/MatSonTek.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

namespace {

using namespace dulo;

// Replaces a numeric field by values around `centre`, rounded as the export rounds them, so the
// file compresses like a real one rather than like constants.
void noisy(MatFile& f, const char* record, const char* field, double centre, double spread,
           double step) {
  MatValue& v = *f.vars.find_mutable(record)->as_record_mutable().find_mutable(field);
  std::vector<double> d = v.data();
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  for (double& x : d) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
    x = std::round((centre + spread * (u - 0.5)) / step) * step;
  }
  v.set_data(std::move(d));
}

std::string make_export(bool compressed) {
  test::SonTekExport e;
  e.n = 3000;
  e.cells = 100;
  e.depth = 12.0;
  e.track_reference = 3;
  e.gps_records = 5;
  e.steps.assign(3000, 3.0);
  for (int i = 0; i < 20; ++i) {
    e.steps[static_cast<std::size_t>(i)] = 2.0;
    e.steps[static_cast<std::size_t>(2999 - i)] = 4.0;
  }
  MatFile f = e.build();
  noisy(f, "WaterTrack", "Velocity", 0.3, 0.6, 0.001);
  noisy(f, "WaterTrack", "Correlation", 80.0, 30.0, 1.0);
  noisy(f, "System", "SNR", 30.0, 20.0, 0.1);
  noisy(f, "BottomTrack", "BT_Beam_Depth", 12.0, 1.0, 0.001);
  noisy(f, "BottomTrack", "BT_Vel", -0.5, 0.2, 0.001);
  noisy(f, "System", "Heading", 180.0, 20.0, 0.01);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "dulo-bench-sontek";
  std::filesystem::create_directories(folder);
  const std::string path =
      (folder / (compressed ? "long_sontek_z.mat" : "long_sontek.mat")).string();
  f.write(path, compressed);
  return path;
}

// The export, uncompressed as RiverSurveyor Live writes it (argument 0) or compressed as Dulo
// writes MATLAB files (1).
const std::string& long_export(bool compressed) {
  static const std::string files[2] = {make_export(false), make_export(true)};
  return files[compressed ? 1 : 0];
}

// Reading the export (inflating and converting every variable) and assembling the transect;
// argument 0 an uncompressed export, 1 a compressed one.
void BM_SonTekReadAndAssemble(benchmark::State& state) {
  const std::string& file = long_export(state.range(0) == 1);
  for (auto _ : state) {
    const MatSonTek rs(file);
    TransectData t;
    t.sontek(rs, "long_sontek.mat");
    benchmark::DoNotOptimize(t.w_vel.u_mps.data());
  }
  state.counters["MB"] =
      static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SonTekReadAndAssemble)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading alone.
void BM_SonTekRead(benchmark::State& state) {
  const std::string& file = long_export(state.range(0) == 1);
  for (auto _ : state) {
    const MatFile f = MatFile::read(file);
    benchmark::DoNotOptimize(f.vars.size());
  }
}
BENCHMARK(BM_SonTekRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole loading of one transect: read, assemble and prepare as RiverSurveyor Live processed
// it (earth coordinates, navigation reference, interpolations, filters).
void BM_SonTekLoad(benchmark::State& state) {
  const std::string& file = long_export(state.range(0) == 1);
  for (auto _ : state) {
    const SonTekMeasurement m = load_sontek({file});
    benchmark::DoNotOptimize(m.transects.front().w_vel.u_processed_mps.data());
  }
}
BENCHMARK(BM_SonTekLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
