// Loading reports its files and its processing to the caller's progress sink, from whichever
// thread reads a file, and stops between files when called off.
#include "TestData.h"
#include "tools/WrittenRiver.h"

#include "dulo/Progress.h"
#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace {

// step_done may be called from several file-reading threads, so the counters are atomic and the
// name set is guarded by the mutex.
class CountingSink : public dulo::ProgressSink {
 public:
  // The default of -1 never cancels; 0 reports cancelled before any step is done.
  explicit CountingSink(int cancel_after = -1) : cancel_after_(cancel_after) {}
  void add_steps(int n) override { total += n; }
  void step_done(std::string_view what) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++done;
    names.insert(std::string(what));
  }
  // True once the number of finished steps reaches cancel_after_; with cancel_after_ 2, it is
  // false after one step and true after the second.
  bool cancelled() const override { return cancel_after_ >= 0 && done >= cancel_after_; }

  std::atomic<int> total{0};
  std::atomic<int> done{0};
  // A set collapses duplicate names, so count() below yields 0 or 1.
  std::set<std::string> names;

 private:
  int cancel_after_;
  std::mutex mutex_;
};

TEST(LoadProgress, EveryFileAndTheProcessingAreReported) {
  struct Case {
    const char* format;
    int transects;
  };
  for (const Case& c : {Case{"TRDI", 3}, Case{"SonTek", 2}}) {
    const dulo::test::WrittenRiver river({{"format", c.format}, {"transects", c.transects}, {"width_m", 20}},
                                         std::string("progress_") + c.format, 5);
    CountingSink sink;
    // The scope makes the sink current only while it lives, so after the loop current_progress()
    // is null again.
    const dulo::ProgressScope scope(&sink);
    const bool trdi = std::string(c.format) == "TRDI";
    // TRDI is loaded from its single mmt file, SonTek from the list of transect files.
    const dulo::Measurement m(trdi ? std::vector<std::string>{river.mmt()} : river.transect_files(),
                              c.format, "Dulo");
    EXPECT_EQ(static_cast<std::size_t>(c.transects), m.transects.size());
    // One step per transect file plus one for processing: 3 TRDI transects give 4, 2 SonTek
    // transects give 3.
    EXPECT_EQ(c.transects + 1, sink.total.load()) << c.format;
    EXPECT_EQ(sink.total.load(), sink.done.load()) << c.format;
    EXPECT_EQ(1u, sink.names.count("Processing"));
    // Steps are named by the bare file name, not the full path.
    EXPECT_EQ(1u, sink.names.count(trdi ? "virtual_0.PD0" : "virtual_0.mat")) << c.format;
  }
  // No sink: nothing is reported and nothing can be called off.
  EXPECT_EQ(nullptr, dulo::current_progress());
}

TEST(LoadProgress, CallingOffStopsBetweenFiles) {
  const dulo::test::WrittenRiver river({{"format", "TRDI"}, {"transects", 3}, {"width_m", 20}}, "progress_cancel", 5);
  // With cancel_after 0, cancelled() is already true while done is 0.
  CountingSink sink(0);  // called off before the first file
  const dulo::ProgressScope scope(&sink);
  EXPECT_THROW(dulo::Measurement({river.mmt()}, "TRDI", "Dulo"), dulo::OperationCancelled);
  // Cancellation is checked before the first file, so no step completes.
  EXPECT_EQ(0, sink.done.load());
}

}  // namespace
