#pragma once
// The progress of a batch on the terminal: a bar with the measurements done out of all, the
// failures, the rate and the time left, redrawn in place on one line and cleared at the end.
// Shows nothing when standard error is not a terminal.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace dulo::cli {

class BatchProgress {
 public:
  BatchProgress(std::ostream& err, bool show, std::size_t total);
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // Redraws the line (at most five times a second unless `force`).
  void update(std::size_t done, std::size_t failed, bool force = false);
  // Removes the line.
  void clear();

  // "[#####.....]  12/40  1 failed  3.2/s  0:09 left" for a bar of `width` characters.
  static std::string line(std::size_t done, std::size_t total, std::size_t failed,
                          double elapsed_s, int width = 24);

 private:
  std::ostream* err_;
  std::size_t total_;
  std::size_t shown_ = 0;  // characters on the line now
  std::chrono::steady_clock::time_point start_, drawn_;
};

}  // namespace dulo::cli
