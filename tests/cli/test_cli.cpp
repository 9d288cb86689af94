/*
 * Tests the in-process command-line front end. Help and version go to standard output with code 0,
 * and each command's help reads the same whether reached by "help COMMAND", --help or -h. Usage
 * errors go only to standard error with code 2.
 */
#include "CliRun.h"

#include "dulo/Version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Result = dulo::test::CliResult;
// Arguments are passed without a program name.
const auto run = dulo::test::run_cli;

TEST(Cli, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    const Result r = run({flag});
    EXPECT_EQ(0, r.code);
    EXPECT_NE(std::string::npos, r.out.find("Usage:"));
    EXPECT_NE(std::string::npos, r.out.find("Commands:"));
    EXPECT_TRUE(r.err.empty());
  }
  for (const char* flag : {"--version", "-V", "version"}) {
    const Result r = run({flag});
    EXPECT_EQ(0, r.code);
    // Requires the output to begin with the version line, not merely contain it.
    EXPECT_EQ(0u, r.out.find(std::string("dulo-cli ") + dulo::kVersion + "\n"));
    EXPECT_NE(std::string::npos, r.out.find("discharge"));
  }
  const Result h = run({"help", "version"});
  EXPECT_EQ(0, h.code);
  EXPECT_NE(std::string::npos, h.out.find("Usage: dulo-cli version"));
}

// Every command describes itself the same way with --help (anywhere after its name) and through
// 'help COMMAND', with its usage line and the options it takes.
TEST(Cli, HelpOfEachCommand) {
  struct Case {
    const char* command;
    std::vector<const char*> parts;
  };
  for (const Case& c :
       {Case{"pd0", {"Usage: dulo-cli pd0 FILE [--json] [--number K]...", "--number K"}},
        Case{"mmt", {"Usage: dulo-cli mmt FILE [--json]", "--json"}},
        Case{"summary",
             {"Usage: dulo-cli summary FILE.mmt|FILE.mat...", "--processing KIND", "--checked-only",
              "--set KEY=VALUE", "--extrap TOP,BOT,EXP|Automatic", "--json"}},
        Case{"batch",
             {"Usage: dulo-cli batch PATH... --out RESULTS.jsonl [--jobs N]", "--save-dir DIR",
              "--memory-limit MB", "--retry-failed"}},
        Case{"help", {"Usage: dulo-cli help [COMMAND]"}}}) {
    const Result help = run({"help", c.command});
    ASSERT_EQ(0, help.code) << c.command;
    for (const char* part : c.parts)
      EXPECT_NE(std::string::npos, help.out.find(part)) << part << "\n" << help.out;
    // --help wins even after a file name and other options. The output must match "help COMMAND"
    // exactly, with nothing on standard error and no attempt to read x.mmt making the call fail.
    for (const std::vector<std::string>& args : {std::vector<std::string>{c.command, "--help"},
                                                 {c.command, "-h"},
                                                 {c.command, "x.mmt", "--json", "--help"}}) {
      const Result r = run(args);
      EXPECT_EQ(0, r.code) << r.err;
      EXPECT_EQ(help.out, r.out);
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
  }
}

TEST(Cli, UsageErrorsGoToStderrWithCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // No arguments at all counts as a usage error: the usage text goes to standard error with code
  // 2.
  for (const Case& c : {Case{{}, "Usage:"}, Case{{"frobnicate"}, "unknown command 'frobnicate'"},
                        Case{{"--frobnicate"}, "unknown option '--frobnicate'"},
                        Case{{"help", "nothing"}, "unknown command 'nothing'"},
                        Case{{"help", "pd0", "mmt"}, "unexpected argument 'mmt'"},
                        Case{{"version", "--json"}, "unknown option '--json'"}}) {
    const Result r = run(c.args);
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace
