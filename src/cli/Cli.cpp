#include "Cli.h"

#include "Commands.h"

#include "dulo/Version.h"

#include <exception>
#include <functional>
#include <ostream>
#include <string_view>

namespace dulo::cli {

namespace {

struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view summary;
  std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)> run;
};

constexpr std::string_view kDescription =
    "Dulo computes the discharge of a river measured from a moving boat with an acoustic\n"
    "Doppler current profiler (TRDI WinRiver II, SonTek and Nortek RiverSurveyor Live data).";

const std::vector<Command>& commands();

void print_help(std::ostream& out) {
  out << "dulo-cli " << kVersion << "\n\n" << kDescription << "\n\n";
  out << "Usage:\n  dulo-cli [--help | --version]\n  dulo-cli COMMAND [ARGS...]\n\n";
  out << "Commands:\n";
  for (const Command& c : commands()) {
    std::string head = std::string(c.synopsis);
    if (head.size() < 28)
      head.resize(28, ' ');
    out << "  " << head << "  " << c.summary << "\n";
  }
  out << "\nOptions:\n"
         "  -h, --help                    show this help and exit\n"
         "  -V, --version                 show the version and exit\n"
         "\nRun 'dulo-cli help COMMAND' for the options of one command.\n";
}

void print_version(std::ostream& out) {
  out << "dulo-cli " << kVersion << "\n"
      << kDescription << "\n"
      << "Licence: GPL-3.0-or-later. This is free software; there is NO WARRANTY.\n";
}

int cmd_help(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    print_help(out);
    return 0;
  }
  for (const Command& c : commands()) {
    if (c.name == args.front()) {
      out << "Usage: dulo-cli " << c.synopsis << "\n\n" << c.summary << "\n";
      return 0;
    }
  }
  err << "dulo-cli: unknown command '" << args.front() << "'. Run 'dulo-cli --help'.\n";
  return 2;
}

int cmd_version(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
  print_version(out);
  return 0;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"help", "help [COMMAND]", "show help for dulo-cli or one of its commands", cmd_help},
      {"version", "version", "show the version and a short description", cmd_version},
      {"pd0", "pd0 FILE [--json] [--number K]...",
       "describe a TRDI PD0 ensemble file and the ensembles numbered K", cmd_pd0},
      {"mmt", "mmt FILE [--json]", "describe a WinRiver II MMT measurement file", cmd_mmt},
      {"summary",
       "summary FILE.mmt|FILE.mat... [--processing Original] [--extrap TOP,BOT,EXP|Automatic] "
       "[--json]",
       "compute and list every transect's discharge (top, middle, bottom, edges, total, moving-bed "
       "correction), the moving-bed tests and the extrapolation sensitivity",
       cmd_summary},
  };
  return list;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) {
      print_help(err);
      return 2;
    }
    const std::string& first = args.front();
    if (first == "-h" || first == "--help") {
      print_help(out);
      return 0;
    }
    if (first == "-V" || first == "--version") {
      print_version(out);
      return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const Command& c : commands())
      if (c.name == first)
        return c.run(rest, out, err);
    if (!first.empty() && first.front() == '-')
      err << "dulo-cli: unknown option '" << first << "'. Run 'dulo-cli --help'.\n";
    else
      err << "dulo-cli: unknown command '" << first << "'. Run 'dulo-cli --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  } catch (...) {
    err << "dulo-cli: unexpected failure\n";
    return 1;
  }
}

}  // namespace dulo::cli
