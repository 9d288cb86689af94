#pragma once
// Independent pieces of work spread over the machine's cores: the transects of a measurement,
// the layers of a profile.

#include "dulo/numeric/arrays.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dulo {

// The most threads parallel_for uses; 0 (the default) means one per core. A run with 1 is the
// serial run, which every parallel result must equal.
inline std::atomic<int>& parallel_workers_limit() {
  static std::atomic<int> limit{0};
  return limit;
}

// Runs f(i) for every i in [0, n) on up to as many threads as the machine has cores (on the
// calling thread alone when one suffices). Each f(i) must write only outputs of its own. When
// some f(i) throw, the exception of the lowest i is rethrown here once every thread has stopped,
// so that the error reported is the one a run in order would have met first.
template <typename F>
void parallel_for(Index n, const F& f) {
  const int limit = parallel_workers_limit().load();
  const auto cores = limit > 0 ? static_cast<Index>(limit)
                               : static_cast<Index>(std::max(1u, std::thread::hardware_concurrency()));
  const Index workers = std::min(n, cores);
  if (workers <= 1) {
    for (Index i = 0; i < n; ++i)
      f(i);
    return;
  }
  std::atomic<Index> next{0};
  std::exception_ptr error;
  Index error_index = n;
  std::mutex error_mutex;
  const auto work = [&] {
    for (Index i = next++; i < n; i = next++) {
      try {
        f(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(error_mutex);
        if (i < error_index) {
          error = std::current_exception();
          error_index = i;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers - 1));
  for (Index w = 1; w < workers; ++w)
    threads.emplace_back(work);
  work();
  for (std::thread& t : threads)
    t.join();
  if (error)
    std::rethrow_exception(error);
}

}  // namespace dulo
