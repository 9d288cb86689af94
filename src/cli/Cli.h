#pragma once
// The command-line tool's entry point, callable in-process so that tests run it exactly as a
// user would, with its output captured.

#include <iosfwd>
#include <string>
#include <vector>

namespace dulo::cli {

// Runs dulo-cli with the arguments after the program name. Ordinary output goes to `out`,
// errors to `err`. Returns the process exit code: 0 on success, 1 when the work failed (a file
// could not be read, say), 2 for a usage error. With `show_progress` (standard error is a
// terminal) long work shows what it is doing on `err`, then clears the line. Never throws.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool show_progress = false);

}  // namespace dulo::cli
