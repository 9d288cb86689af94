// The discharge sensitivity to the extrapolation of a measurement of ten long transects: every
// checked transect's total with six standard extrapolations (seven with a manual fit). It is
// rebuilt after every change of the extrapolation settings.
#include "LongRiver.h"

#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/ExtrapQSensitivity.h"
#include "dulo/discharge/QComp.h"
#include "dulo/numeric/parallel.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace dulo;

// Processor time of all the process's threads so far, ms: the work of one rebuild whatever the
// other programs on the machine leave to it.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Ten processed virtual-river transects of 3,000 pings over a 25 m deep channel, 100 cells of
// 0.25 m each, started alternately from either bank, all checked.
const std::vector<TransectData>& ten_long_transects() {
  static const std::vector<TransectData> transects = bench::ten_long_transects("sensitivity");
  return transects;
}

// The measurement's fits; argument 1 makes the composite's fit manual (a seventh combination).
std::vector<SelectFit> fits(bool manual) {
  ComputeExtrap extrap;
  extrap.populate_data(ten_long_transects(), false);
  if (manual)
    extrap.change_fit_method("Manual", extrap.sel_fit.size() - 1, "Constant", "Power", 0.2);
  return extrap.sel_fit;
}

void BM_ExtrapolationSensitivity(benchmark::State& state) {
  const std::vector<TransectData>& transects = ten_long_transects();
  const std::vector<SelectFit> sel_fit = fits(state.range(0) == 1);
  ExtrapQSensitivity s;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    s.populate_data(transects, sel_fit);
    benchmark::DoNotOptimize(s);
  }
  state.counters["cpu_all_threads_ms"] =
      (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["q_pp_mean"] = s.q_pp_mean;
  state.counters["q_3p_ns_opt_mean"] = s.q_3p_ns_opt_mean;
}
BENCHMARK(BM_ExtrapolationSensitivity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// For comparison: each combination as a whole transect discharge of its own, the transects one
// after the other (argument 0) or side by side (1).
void BM_ExtrapolationSensitivityOneByOne(benchmark::State& state) {
  const std::vector<TransectData>& transects = ten_long_transects();
  const SelectFit composite = fits(false).back();
  const std::vector<QComp::Extrapolation> combinations = {
      {"Power", "Power", 0.1667},      {"Power", "Power", composite.pp_exponent},
      {"Constant", "No Slip", 0.1667}, {"Constant", "No Slip", composite.ns_exponent},
      {"3-Point", "No Slip", 0.1667},  {"3-Point", "No Slip", composite.ns_exponent}};
  const auto n = static_cast<Index>(transects.size());
  std::vector<double> sums(transects.size());
  const auto one = [&](Index k) {
    double sum = 0.0;
    for (const QComp::Extrapolation& e : combinations) {
      QComp q;
      q.populate_data(transects[static_cast<std::size_t>(k)], e.top_method, e.bot_method,
                      e.exponent);
      sum += q.total;
    }
    sums[static_cast<std::size_t>(k)] = sum;
  };
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    if (state.range(0) == 1) {
      parallel_for(n, one);
    } else {
      for (Index k = 0; k < n; ++k)
        one(k);
    }
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["cpu_all_threads_ms"] =
      (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExtrapolationSensitivityOneByOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
