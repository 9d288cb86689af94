#pragma once
// Where the tests find their files: the real instrument files of ../shared/data (or the folder
// named by DULO_SHARED_DATA), and the project's own small fixtures in tests/data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dulo::test {

inline std::filesystem::path shared_data_dir() {
  if (const char* env = std::getenv("DULO_SHARED_DATA"); env && *env) return env;
  return DULO_SHARED_DATA_DIR;
}

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(DULO_TEST_FIXTURES_DIR) / relative;
}

}  // namespace dulo::test

// Path of a real instrument file under the shared data folder; skips the test when it is absent.
#define DULO_SHARED_FILE(var, relative)                                           \
  const std::filesystem::path var = ::dulo::test::shared_data_dir() / (relative); \
  if (!std::filesystem::exists(var)) GTEST_SKIP() << "shared data file absent: " << var.string()
