/*
 * Keeps a results log of JSON lines keyed by "fingerprint" that one process at a time may write.
 * The constructor opens or creates the file and takes an exclusive, non-blocking flock, so a
 * second writer fails at once instead of waiting. It then cuts off an unfinished last line and
 * reads every remaining line into recorded_. append writes at the end while the lock is held, and
 * the destructor releases the lock by closing the descriptor.
 */
#include "ResultsFile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace dulo::cli {

namespace {

std::runtime_error failure(const std::string& file, const std::string& what, int error) {
  return std::runtime_error(file + ": " + what + " (" + std::strerror(error) + ")");
}

}  // namespace

ResultsFile::ResultsFile(const std::string& file) : name_(file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw failure(file, "cannot be opened for writing", errno);
  // Before each throw the descriptor is closed and reset, because the destructor does not run for
  // an object whose constructor throws; EWOULDBLOCK means another process holds the lock.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
      throw std::runtime_error(file + ": another batch is writing it");
    throw failure(file, "cannot be locked", error);
  }
  try {
    cut_partial_line();
    read_recorded();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

ResultsFile::~ResultsFile() {
  if (fd_ >= 0)
    ::close(fd_);  // releases the lock
}

// Searches backwards in 64 KiB blocks for the last newline and keeps the file up to just after it.
// For "a\nbc" (4 bytes) the newline sits at index 1, so keep is 2, the file is cut to 2 bytes and
// cut_bytes_ is 2. A file with no newline is cut to empty.
void ResultsFile::cut_partial_line() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw failure(name_, "cannot be read", errno);
  off_t end = st.st_size;
  if (end == 0)
    return;
  // Back from the end to the last newline.
  std::vector<char> block(65536);
  off_t keep = 0;
  for (off_t pos = end; pos > 0;) {
    const off_t from = std::max<off_t>(0, pos - static_cast<off_t>(block.size()));
    const auto n = static_cast<std::size_t>(pos - from);
    if (::pread(fd_, block.data(), n, from) != static_cast<ssize_t>(n))
      throw failure(name_, "cannot be read", errno);
    const auto last = std::find(std::make_reverse_iterator(block.begin() + static_cast<long>(n)),
                                block.rend(), '\n');
    if (last != block.rend()) {
      keep = from + static_cast<off_t>(block.rend() - last);
      break;
    }
    pos = from;
  }
  // A file that already ends in a newline is left as it is.
  if (keep == end)
    return;
  if (::ftruncate(fd_, keep) != 0)
    throw failure(name_, "cannot be cut back to its last whole line", errno);
  cut_bytes_ = static_cast<std::size_t>(end - keep);
}

// Reads in 1 MiB blocks and carries a line across block edges in `pending`. A line that is not a
// JSON object with a string fingerprint counts as unreadable. A fingerprint seen again is
// overwritten, so its last line wins, and any status other than the string "ok" records false.
void ResultsFile::read_recorded() {
  std::string pending;
  std::vector<char> block(1 << 20);
  const auto take = [this](const std::string& line) {
    if (line.empty())
      return;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("fingerprint") || !j["fingerprint"].is_string()) {
      ++unreadable_lines_;
      return;
    }
    const auto status = j.find("status");
    recorded_[j["fingerprint"].get<std::string>()] =
        status != j.end() && status->is_string() && status->get<std::string>() == "ok";
  };
  for (off_t pos = 0;;) {
    const ssize_t n = ::pread(fd_, block.data(), block.size(), pos);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw failure(name_, "cannot be read", errno);
    if (n == 0)
      break;
    pos += n;
    const char* p = block.data();
    const char* end = p + n;
    while (p < end) {
      const char* newline = std::find(p, end, '\n');
      pending.append(p, newline);
      if (newline == end)
        break;
      take(pending);
      pending.clear();
      p = newline + 1;
    }
  }
  take(pending);  // cannot happen after the cut, but a line is a line
}

// O_APPEND puts each write at the end of the file. Short writes and EINTR are retried, and a write
// of zero bytes is reported as ENOSPC. No newline is added; the text is written as given.
void ResultsFile::append(const std::string& line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw failure(name_, "cannot be written", n < 0 ? errno : ENOSPC);
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace dulo::cli
