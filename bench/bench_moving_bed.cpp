// The moving-bed correction of a long transect: recomputed for every transect at every change of
// settings when a moving-bed test is marked for correction.
#include "LongRiver.h"

#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

namespace {

using namespace dulo;

const std::filesystem::path& long_measurement() {
  static const std::filesystem::path folder =
      bench::write_long_measurement("long_moving_bed", 1, 4);
  return folder;
}

// Argument 0: a loop test's speed shared out by near-bed speed; 1: the stationary tests'
// regression. For comparison, BM_TransectDischarge times the uncorrected discharge.
void BM_MovingBedCorrection(benchmark::State& state) {
  TrdiMeasurement m = load_trdi((long_measurement() / "long.mmt").string());
  const TransectData& t = m.transects.front();
  std::vector<MovingBedTests> tests(2);
  tests[0].type = "Stationary";
  tests[0].near_bed_speed_mps = 0.8;
  tests[0].mb_spd_mps = 0.05;
  tests[1].type = "Loop";
  tests[1].mb_spd_mps = 0.05;
  tests[state.range(0) == 0 ? 1 : 0].use_2_correct = true;
  QComp q0;
  q0.populate_data(t);
  const ArrayXd delta_t = QComp::ensemble_delta_t(t, QComp::cross_product(t));
  for (auto _ : state) {
    const auto f = QComp::moving_bed_correction(t, tests, q0.top, q0.middle, q0.bottom, delta_t);
    benchmark::DoNotOptimize(f);
  }
  state.counters["ensembles"] = static_cast<double>(t.w_vel.n_ensembles());
  state.counters["cells"] = static_cast<double>(t.w_vel.n_cells());
}
BENCHMARK(BM_MovingBedCorrection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
