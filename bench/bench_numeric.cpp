// Numeric helpers on series of the size of a long transect.
#include "dulo/numeric/abba_2d_interpolation.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/robust_loess.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace dulo;

ArrayXd noisy_series(Index n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::bernoulli_distribution missing(0.2);
  ArrayXd y(n);
  for (Index i = 0; i < n; ++i)
    y(i) = missing(rng) ? kNaN : 1.0 + 0.3 * std::sin(static_cast<double>(i) / 50.0) + noise(rng);
  return y;
}

// The smooth filters run rloess with span 10 over each boat-velocity component of a transect.
void BM_Rloess(benchmark::State& state) {
  const Index n = state.range(0);
  const ArrayXd x = ArrayXd::LinSpaced(n, 0.0, static_cast<double>(n - 1) * 1.1);
  const ArrayXd y = noisy_series(n, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(rloess(x, y, 10));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Rloess)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Iqr(benchmark::State& state) {
  const ArrayXd y = noisy_series(state.range(0), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(iqr(y));
}
BENCHMARK(BM_Iqr)->Arg(5000)->Unit(benchmark::kMicrosecond);

// abba over a 100-cell x 3000-ensemble grid with a tenth of the cells invalid.
void BM_Abba(benchmark::State& state) {
  const Index cells = 100, ens = 3000;
  std::mt19937 rng(3);
  std::bernoulli_distribution bad(0.1);
  ArrayXXd u(cells, ens), centres(cells, ens);
  ArrayXXb valid(cells, ens), above(cells, ens);
  for (Index e = 0; e < ens; ++e)
    for (Index c = 0; c < cells; ++c) {
      centres(c, e) = 0.5 + 0.25 * static_cast<double>(c);
      u(c, e) = 1.0;
      valid(c, e) = !bad(rng);
      above(c, e) = c < 90;
    }
  const ArrayXXd sizes = ArrayXXd::Constant(cells, ens, 0.25);
  const ArrayXd depth = ArrayXd::Constant(ens, 25.0);
  const ArrayXd track = ArrayXd::LinSpaced(ens, 0.0, 600.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        abba_idw_interpolation({u, u}, valid, above, centres, sizes, depth, track, true));
}
BENCHMARK(BM_Abba)->Unit(benchmark::kMillisecond);

}  // namespace
