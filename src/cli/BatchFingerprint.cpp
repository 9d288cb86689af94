/*
 * Stamps files by size and nanosecond modification time, and reduces a JSON value to 32
 * hexadecimal digits by hashing its compact text twice with FNV-1a from two different offset
 * bases. When stat fails or the path is not a regular file, the stamp keeps size -1 and time 0, so
 * a missing file and a folder stamp alike.
 */
#include "BatchFingerprint.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

namespace dulo::cli {

namespace {

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

FileStamp stamp_of(const std::string& file) {
  FileStamp s;
  s.file = file;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  }
  return s;
}

std::string fingerprint_of(const nlohmann::ordered_json& what) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, so
  // any value gives a text; ordered_json keeps keys in insertion order, so the same content built
  // in a different order hashes differently.
  const std::string text = what.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The standard offset basis, and a second one so that the two halves are independent.
  const std::uint64_t a = fnv1a(text, 0xcbf29ce484222325ULL);
  const std::uint64_t b = fnv1a(text, 0x84222325cbf29ce4ULL);
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

}  // namespace dulo::cli
