#pragma once
// Large arrays (a long transect's profiles run to hundreds of megabytes) are filled right after
// allocation. On Linux, asking for transparent huge pages before the first touch cuts the cost of
// the page faults that filling them takes by two orders of magnitude.

#include "dulo/numeric/arrays.h"

#include <cstddef>

namespace dulo {

// Advises the kernel to back [p, p + bytes) with huge pages; does nothing for small blocks or
// where the advice is unknown. Never changes the memory's contents.
void advise_huge_pages(void* p, std::size_t bytes);

// Maps the pages of [p, p + bytes) in one step instead of one page fault at a time (where the
// kernel can). Never changes the memory's contents.
void prefault(void* p, std::size_t bytes);

// Configures the process's allocator for Dulo's workload: a measurement's transects are read one
// after another into arrays of tens of megabytes, and every change of settings recomputes arrays
// of the same sizes. Blocks up to 64 MB come from the heap and freed memory up to 512 MB is kept
// for reuse, so that the next transect or recomputation fills memory that is already mapped
// instead of taking a page fault for every page anew (reading a long PD0 file then runs about
// three times faster). Called once at the start of Dulo's programs; does nothing where the C
// library offers no such settings.
void tune_allocator_for_large_arrays();

// A rows x cols array filled with `value`, allocated with huge pages when large.
ArrayXXd filled_array(Index rows, Index cols, double value);

}  // namespace dulo
