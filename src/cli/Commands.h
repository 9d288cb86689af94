#pragma once
// The subcommands of dulo-cli. Each takes the arguments after its name and returns the exit
// code (0 success, 1 failure of the work, 2 usage error); errors go to `err`.

#include <iosfwd>
#include <string>
#include <vector>

namespace dulo::cli {

using Args = std::vector<std::string>;

int cmd_pd0(const Args& args, std::ostream& out, std::ostream& err);
int cmd_mmt(const Args& args, std::ostream& out, std::ostream& err);
int cmd_summary(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace dulo::cli
