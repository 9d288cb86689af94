#pragma once
// A batch's results file (JSON lines): read on opening for the results it already holds, then
// appended to one whole line at a time. A batch stopped in the middle of writing a line leaves
// part of it at the end; the next batch cuts it off before appending, so that every line stays
// whole. The file is locked while a batch writes it: a second batch on the same file is refused
// rather than allowed to interleave its lines.

#include <cstddef>
#include <string>
#include <unordered_map>

namespace dulo::cli {

class ResultsFile {
 public:
  // Opens `file`, creating it when missing. Throws std::runtime_error with the problem.
  explicit ResultsFile(const std::string& file);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // The fingerprints of the results held, each with whether that result was "ok".
  const std::unordered_map<std::string, bool>& recorded() const { return recorded_; }
  // Bytes of a cut-off last line removed on opening, and lines that could not be read.
  std::size_t cut_bytes() const { return cut_bytes_; }
  std::size_t unreadable_lines() const { return unreadable_lines_; }

  // Appends `line` (one line, ending with "\n") with a single write where the system allows.
  // Throws std::runtime_error when the file cannot take it (a full disk).
  void append(const std::string& line);

  int fd() const { return fd_; }

 private:
  void cut_partial_line();
  void read_recorded();

  std::string name_;
  int fd_ = -1;
  std::unordered_map<std::string, bool> recorded_;
  std::size_t cut_bytes_ = 0;
  std::size_t unreadable_lines_ = 0;
};

}  // namespace dulo::cli
