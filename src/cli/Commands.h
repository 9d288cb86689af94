#pragma once
// The subcommands of dulo-cli. Each one adds itself to the command line (a CLI11 subcommand with
// its options) and returns what it does once the command line is parsed.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace CLI {
class App;
}  // namespace CLI

namespace dulo::cli {

// Where a subcommand writes, and whether it may show progress on the terminal.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool show_progress = false;
};

// What a subcommand does with its parsed arguments: returns the exit code (0 success, 1 the work
// failed, 2 a usage error); errors go to `err`.
using Action = std::function<int(const Streams&)>;

// Adds the subcommand `name` to `parent`. `synopsis` is its usage line after the program's name
// (shown by the help and with usage errors), `summary` what it does. Arguments it does not know
// are left over for dulo-cli to report, not rejected by CLI11.
CLI::App& add_command(CLI::App& parent, const std::string& name, const std::string& synopsis,
                      const std::string& summary);

// Reports a usage error of `command` as "dulo-cli: NAME: PROBLEM. Usage: dulo-cli SYNOPSIS" and
// returns 2.
int usage_error(const CLI::App& command, std::ostream& err, std::string_view problem);

Action add_pd0(CLI::App& parent);
Action add_mmt(CLI::App& parent);
Action add_summary(CLI::App& parent);
Action add_settings(CLI::App& parent);
Action add_save(CLI::App& parent);
Action add_kml(CLI::App& parent);
Action add_batch(CLI::App& parent);

}  // namespace dulo::cli
