#include "dulo/numeric/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dulo {

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (p == nullptr || bytes < kHuge)
    return;
  // The advice covers whole huge pages around the block: large blocks are mapped on huge-page
  // boundaries, and advice on a neighbouring part of a mapping changes nothing but its paging.
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(kHuge - 1);
  const std::uintptr_t end =
      (reinterpret_cast<std::uintptr_t>(p) + bytes + kHuge - 1) & ~(kHuge - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin,
          MADV_HUGEPAGE);  // advice only: failure is harmless
#else
  (void)p;
  (void)bytes;
#endif
}

void prefault(void* p, std::size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  constexpr std::size_t kPage = 4096;
  if (p == nullptr || bytes < 16 * kPage)
    return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin,
            MADV_POPULATE_WRITE);  // older kernels refuse it: harmless
#else
  (void)p;
  (void)bytes;
#endif
}

void tune_allocator_for_large_arrays() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

ArrayXXd filled_array(Index rows, Index cols, double value) {
  ArrayXXd a(rows, cols);
  advise_huge_pages(a.data(), static_cast<std::size_t>(a.size()) * sizeof(double));
  prefault(a.data(), static_cast<std::size_t>(a.size()) * sizeof(double));
  a.setConstant(value);
  return a;
}

}  // namespace dulo
