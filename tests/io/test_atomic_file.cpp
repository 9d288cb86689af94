// Writing never destroys the previous good copy: a writer that fails half-way, a process killed
// while writing, a folder that cannot be written all leave the previous file byte for byte.

#include "dulo/io/AtomicFile.h"
#include "dulo/io/FileError.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace dulo {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so any change to even one byte fails the comparison; a file
// that cannot be opened reads as an empty string.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts every entry in the folder, so a temporary file left behind by a write shows up as a count
// above one.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Each test gets its own folder, named by tag and process id; it is emptied first, so leftovers
// from an earlier run cannot change the counts.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& tag)
      : path(fs::temp_directory_path() / ("dulo_atomic_" + tag + "_" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    // Write permission comes back first because one test makes the folder read-only, and then its
    // contents could not be removed; error codes keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

TEST(AtomicFile, WritesAndReplacesKeepingThePermissionsOfTheReplacedFile) {
  const Folder f("replace");
  const fs::path target = f.path / "a.txt";
  write_file_atomically(target.string(), "first");
  EXPECT_EQ("first", contents(target));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomically(target.string(), "second");
  EXPECT_EQ("second", contents(target));
  // Masking with perms::all compares only the permission bits, which must be those set on the
  // replaced file.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(target).permissions() & fs::perms::all);
  EXPECT_EQ(1u, files_in(f.path));
}

TEST(AtomicFile, AWriterFailingHalfWayLeavesThePreviousFileAndNoTemporary) {
  const Folder f("fail");
  const fs::path target = f.path / "m_Dulo.mat";
  write_file_atomically(target.string(), "the good copy");
  try {
    // The writer gets the temporary path; its exception must come back as a FileError that names
    // the target and carries the original message.
    write_atomically(target.string(), [](const std::string& temporary) {
      std::ofstream(temporary, std::ios::binary) << "half of the new";
      throw std::runtime_error("disk full");
    });
    FAIL() << "the failure was not reported";
  } catch (const FileError& e) {
    EXPECT_EQ(target.string(), e.file());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("disk full"));
  }
  EXPECT_EQ("the good copy", contents(target));
  EXPECT_EQ(1u, files_in(f.path));
}

TEST(AtomicFile, AProcessKilledWhileWritingLeavesThePreviousFile) {
  const Folder f("killed");
  const fs::path target = f.path / "m_Dulo.mat";
  write_file_atomically(target.string(), "the good copy");
  // Forked so that the kill ends only the child; _exit is reached only if the signal did not kill
  // it, and then WIFSIGNALED fails.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_atomically(target.string(), [](const std::string& temporary) {
      std::ofstream(temporary, std::ios::binary) << std::string(1 << 20, 'x') << std::flush;
      std::raise(SIGKILL);
    });
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ("the good copy", contents(target));
}

TEST(AtomicFile, AFolderThatIsMissingOrCannotBeWrittenIsReported) {
  const Folder f("readonly");
  EXPECT_THROW(write_file_atomically((f.path / "missing" / "a.txt").string(), "x"), FileError);
  // The missing-folder check comes first because it holds even for the superuser.
  if (geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind the superuser";
  const fs::path target = f.path / "a.txt";
  write_file_atomically(target.string(), "kept");
  // Read and execute only: the target stays readable, but no temporary can be created beside it.
  fs::permissions(f.path, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(write_file_atomically(target.string(), "lost"), FileError);
  EXPECT_EQ("kept", contents(target));
}

}  // namespace
}  // namespace dulo
