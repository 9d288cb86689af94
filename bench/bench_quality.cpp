// The quality checks of depths, boat velocities, water velocities, extrapolation and edges of a
// measurement of ten long transects, as rerun after every recomputation of the measurement.
#include "LongRiver.h"

#include "dulo/discharge/QComp.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/quality/QAData.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

using namespace dulo;

// Ten processed virtual-river transects of 3,000 pings, 100 cells each, all checked, with their
// discharges.
const Measurement& long_measurement() {
  static const Measurement meas = [] {
    Measurement m;
    m.transects = bench::ten_long_transects("quality");
    m.compute_discharge();
    return m;
  }();
  return meas;
}

void BM_QualityChecksOfDischarge(benchmark::State& state) {
  const Measurement& meas = long_measurement();
  QAData qa;
  for (auto _ : state) {
    qa.depths_qa(meas);
    qa.boat_qa(meas);
    qa.water_qa(meas);
    qa.extrapolation_qa(meas);
    qa.edges_qa(meas);
    benchmark::DoNotOptimize(qa);
  }
  state.counters["w_vel_q_total_0"] = qa.w_vel.q_total(0, 0);
}
BENCHMARK(BM_QualityChecksOfDischarge)->Unit(benchmark::kMillisecond);

void BM_QualityCheckEdges(benchmark::State& state) {
  const Measurement& meas = long_measurement();
  QAData qa;
  for (auto _ : state) {
    qa.edges_qa(meas);
    benchmark::DoNotOptimize(qa);
  }
}
BENCHMARK(BM_QualityCheckEdges)->Unit(benchmark::kMillisecond);

void BM_QualityCheckWater(benchmark::State& state) {
  const Measurement& meas = long_measurement();
  QAData qa;
  for (auto _ : state) {
    qa.water_qa(meas);
    benchmark::DoNotOptimize(qa);
  }
}
BENCHMARK(BM_QualityCheckWater)->Unit(benchmark::kMillisecond);

}  // namespace
