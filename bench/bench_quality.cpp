// The assessment that follows every recomputation of a measurement of ten long transects: the
// uncertainty of the mean discharge and every quality check. Users wait for it each time they
// change a setting.
#include "LongRiver.h"

#include "dulo/measurement/Measurement.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace dulo;

// Ten processed virtual-river transects of 3,000 pings over a 25 m deep channel, 100 cells of
// 0.25 m each, with their discharges, the measurement's extrapolation fit and its sensitivity.
const Measurement& long_measurement() {
  static const Measurement m = [] {
    Measurement out;
    out.transects = bench::ten_long_transects("quality");
    out.station_name = "Long river";
    out.station_number = "1";
    out.extrap_fit.emplace();
    out.extrap_fit->populate_data(out.transects);
    out.compute_discharge();
    return out;
  }();
  return m;
}

void BM_UncertaintyAndQuality(benchmark::State& state) {
  const Measurement& m = long_measurement();
  for (auto _ : state) {
    Uncertainty u;
    u.compute_uncertainty(m);
    QAData qa(m);
    benchmark::DoNotOptimize(u.total_95);
    benchmark::DoNotOptimize(qa.w_vel.status);
  }
}
BENCHMARK(BM_UncertaintyAndQuality)->Unit(benchmark::kMillisecond);

// The checks one at a time, to show where the time goes.
void BM_QualityCheck(benchmark::State& state) {
  const Measurement& m = long_measurement();
  QAData qa(m);
  using Check = void (QAData::*)(const Measurement&);
  static const Check checks[] = {&QAData::transects_qa, &QAData::system_tst_qa,
                                 &QAData::compass_qa,   &QAData::temperature_qa,
                                 &QAData::moving_bed_qa, &QAData::user_qa,
                                 &QAData::depths_qa,    &QAData::boat_qa,
                                 &QAData::water_qa,     &QAData::extrapolation_qa,
                                 &QAData::edges_qa};
  static const char* const names[] = {"transects", "system_tst", "compass", "temperature",
                                      "movingbed", "user",       "depths",  "boat",
                                      "water",     "extrapolation", "edges"};
  const auto k = static_cast<std::size_t>(state.range(0));
  state.SetLabel(names[k]);
  for (auto _ : state)
    (qa.*checks[k])(m);
}
BENCHMARK(BM_QualityCheck)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

}  // namespace
