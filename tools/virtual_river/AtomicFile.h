#pragma once
// Files of the virtual river are written to a temporary file beside their place and renamed when
// complete, so that an interrupted run never leaves a half-written measurement behind.

#include <filesystem>
#include <string_view>

namespace dulo::vr {

// Writes `contents` to `path` through a temporary file; throws std::runtime_error naming the file.
void write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace dulo::vr
