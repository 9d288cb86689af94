/*
 * Draws a one-line progress bar on standard error and redraws it in place by returning the
 * carriage. The length of the last drawn line is kept so that a shorter redraw, or the clear at
 * destruction, can blank out what is left of it. A null stream turns every call into a no-op.
 */
#include "BatchProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace dulo::cli {

namespace {

// Rounds to whole seconds: 3725 gives "1:02:05", and 125 gives "2:05".
std::string clock_text(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

// Drawing is off when it is not asked for or there is nothing to count. drawn_ starts one second
// back so that the first update passes the 200 ms limit.
BatchProgress::BatchProgress(std::ostream& err, bool show, std::size_t total)
    : err_(show && total > 0 ? &err : nullptr),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      drawn_(start_ - std::chrono::seconds(1)) {}

BatchProgress::~BatchProgress() { clear(); }

std::string BatchProgress::line(std::size_t done, std::size_t total, std::size_t failed,
                                double elapsed_s, int width) {
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // 12 of 40 with width 24 gives 0.3 × 24 = 7.2, so 7 '#' and 17 '.'; the clamp keeps done above
  // total within the bar.
  const int filled = std::clamp(static_cast<int>(std::floor(share * width)), 0, width);
  std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), '.') + "]  " +
                     std::to_string(done) + "/" + std::to_string(total);
  if (failed > 0)
    text += "  " + std::to_string(failed) + " failed";
  if (done > 0 && elapsed_s > 0) {
    const double rate = static_cast<double>(done) / elapsed_s;
    char buf[32];
    // Rates of 10 or more show no decimals ("12/s"), lower ones show one ("3.2/s").
    std::snprintf(buf, sizeof buf, rate >= 10 ? "%.0f/s" : "%.1f/s", rate);
    text += std::string("  ") + buf;
    if (done < total)
      text += "  " + clock_text(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

void BatchProgress::update(std::size_t done, std::size_t failed, bool force) {
  if (err_ == nullptr)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - drawn_ < std::chrono::milliseconds(200))
    return;
  drawn_ = now;
  const std::string text =
      line(done, total_, failed, std::chrono::duration<double>(now - start_).count());
  *err_ << '\r' << text;
  // Blanks cover the rest of a longer earlier line, then the text is drawn again so the cursor
  // ends right after it.
  if (text.size() < shown_)
    *err_ << std::string(shown_ - text.size(), ' ') << '\r' << text;
  *err_ << std::flush;
  shown_ = text.size();
}

void BatchProgress::clear() {
  if (err_ == nullptr || shown_ == 0)
    return;
  *err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

}  // namespace dulo::cli
