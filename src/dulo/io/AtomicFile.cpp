/*
 * Replaces a file through a temporary file in the same folder, so the final rename stays within
 * one file system. write_atomically creates the temporary with mkstemp, lets the writer fill it,
 * flushes it to disk, gives it the old file's permissions and renames it over the target. Any
 * failure removes the temporary and surfaces as FileError. write_file_atomically supplies a writer
 * that copies an in-memory buffer with stdio.
 */
#include "dulo/io/AtomicFile.h"

#include "dulo/io/FileError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace dulo {

namespace fs = std::filesystem;

void write_atomically(const std::string& file,
                      const std::function<void(const std::string& temporary)>& writer) {
  const fs::path target(file);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A hidden name whose six X's mkstemp replaces with a unique suffix.
  std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0)
    throw FileError(file, "cannot be written (no temporary file in its folder: " +
                              std::string(std::strerror(errno)) + ")");
  ::close(fd);
  // Removal errors are ignored so they never hide the original failure.
  const auto discard = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  try {
    writer(tmp);
    {
      // Data on disk before the name moves over the previous file.
      const int sync_fd = ::open(tmp.c_str(), O_RDONLY);
      if (sync_fd >= 0) {
        ::fsync(sync_fd);
        ::close(sync_fd);
      }
    }
    std::error_code ec;
    // The temporary file was created for its owner alone; the file takes the permissions of
    // the one it replaces, or the usual ones.
    const fs::file_status old = fs::status(target, ec);
    const fs::perms perms = fs::exists(old) ? old.permissions()
                                            : fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read;
    // A failed permission change is ignored; the cleared code then reports only the result of the
    // rename.
    fs::permissions(tmp, perms, ec);
    ec.clear();
    fs::rename(tmp, target, ec);
    if (ec)
      throw FileError(file, "cannot be written (" + ec.message() + ")");
  } catch (const FileError&) {
    discard();
    throw;
  } catch (const std::exception& e) {
    discard();
    throw FileError(file, std::string("cannot be written (") + e.what() + ")");
  }
}

void write_file_atomically(const std::string& file, std::string_view content) {
  write_atomically(file, [&](const std::string& temporary) {
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    const std::size_t written = std::fwrite(content.data(), 1, content.size(), f);
    const bool failed = written != content.size() || std::fflush(f) != 0;
    // errno is saved before fclose, which may overwrite it.
    const int saved_errno = errno;
    if (std::fclose(f) != 0 || failed)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(saved_errno)) + ")");
  });
}

}  // namespace dulo
