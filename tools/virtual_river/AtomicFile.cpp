/*
 * Writes the contents to a sibling file with a ".partial" suffix and then renames it onto the
 * target, removing that temporary file and throwing std::runtime_error if opening, writing or
 * renaming fails.
 */
#include "AtomicFile.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dulo::vr {

void write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path tmp = path;
  tmp += ".partial";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::runtime_error(path.string() + ": cannot be written");
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Flushing first lets the check below see write errors that would otherwise stay buffered.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(tmp);
      throw std::runtime_error(path.string() + ": writing failed");
    }
  }
  std::error_code ec;
  // The error_code overload does not throw, so the temporary file can be removed before the error
  // is reported.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    throw std::runtime_error(path.string() + ": " + ec.message());
  }
}

}  // namespace dulo::vr
