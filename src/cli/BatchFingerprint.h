#pragma once
// What a batch's result depends on, reduced to a short text: every file of the measurement by
// name, size and modification time, and the options it was processed with. A later batch that
// finds the same fingerprint in its results file knows the result is still good.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace dulo::cli {

// A file as found on disk: its size (-1 when it is missing) and modification time.
struct FileStamp {
  std::string file;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
};

FileStamp stamp_of(const std::string& file);

// 32 hexadecimal digits that change whenever `what` changes (two 64-bit FNV-1a hashes of its
// compact text). Not a cryptographic hash: it guards against stale results, not against forgery.
std::string fingerprint_of(const nlohmann::ordered_json& what);

}  // namespace dulo::cli
