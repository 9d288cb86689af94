#pragma once
// Runs dulo-cli in-process with its output captured, as a user would run it.

#include "Cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace dulo::test {

struct CliResult {
  int code;
  std::string out, err;
};

inline CliResult run_cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = dulo::cli::run(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace dulo::test
