#pragma once
// The error every reader throws for a file it cannot read: the message names the file and
// what is wrong with it (and, for binary files, the byte offset).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dulo {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& file, const std::string& problem)
      : std::runtime_error(file + ": " + problem), file_(file), problem_(problem) {}
  FileError(const std::string& file, std::uint64_t offset, const std::string& problem)
      : FileError(file, problem + " (at byte " + std::to_string(offset) + ")") {}

  const std::string& file() const { return file_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string file_;
  std::string problem_;
};

}  // namespace dulo
