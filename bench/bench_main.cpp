// The benchmarks run with the allocator set up as in Dulo's own programs.
#include "dulo/numeric/memory.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  dulo::tune_allocator_for_large_arrays();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
