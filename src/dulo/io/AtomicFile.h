#pragma once
// Writing a file without ever destroying the previous good copy: the content goes to a
// temporary file beside the target, reaches the disk, and only then is renamed over the target.
// A failure at any point (a full disk, a writer that throws, a folder that is read-only) leaves
// the previous file byte for byte as it was and no temporary file behind.

#include <functional>
#include <string>
#include <string_view>

namespace dulo {

// Calls `writer` with the name of a fresh temporary file in the target's folder (created empty,
// for its owner alone), then moves it over `file`. The new file takes the permissions of the
// file it replaces, or the usual ones (rw-r--r-- less the umask's bits is not applied: the
// folder's owner decides). Throws FileError naming `file` when anything fails; an exception of
// `writer` becomes a FileError with its message.
void write_atomically(const std::string& file,
                      const std::function<void(const std::string& temporary)>& writer);

// The same for a text or byte content held in memory.
void write_file_atomically(const std::string& file, std::string_view content);

}  // namespace dulo
