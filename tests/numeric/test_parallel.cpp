// Work shared among the cores: every item done once, and the error reported is the one a run in
// order meets first, whichever thread meets it first (a measurement of several damaged files
// must name the same file every time it is opened).

#include "dulo/numeric/parallel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dulo {
namespace {

TEST(ParallelFor, EveryItemOnceAndTheFirstErrorInOrder) {
  std::vector<int> done(1000, 0);
  parallel_for(1000, [&](Index i) { ++done[static_cast<std::size_t>(i)]; });
  for (int d : done)
    EXPECT_EQ(1, d);

  for (int run = 0; run < 20; ++run) {
    try {
      parallel_for(64, [](Index i) {
        // The later failures come quickly, the first one in order slowly.
        if (i == 5) {
          volatile double x = 0;
          for (int k = 0; k < 200000; ++k)
            x = x + 1;
          throw std::runtime_error("item 5");
        }
        if (i > 5 && i % 7 == 0)
          throw std::runtime_error("item " + std::to_string(i));
      });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string("item 5"), e.what());
    }
  }
}

}  // namespace
}  // namespace dulo
