#include "CliRun.h"

#include "dulo/Version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Result = dulo::test::CliResult;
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
    EXPECT_EQ(0u, r.out.find(std::string("dulo-cli ") + dulo::kVersion + "\n"));
    EXPECT_NE(std::string::npos, r.out.find("discharge"));
  }
  const Result h = run({"help", "version"});
  EXPECT_EQ(0, h.code);
  EXPECT_NE(std::string::npos, h.out.find("Usage: dulo-cli version"));
}

TEST(Cli, UsageErrorsGoToStderrWithCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : {Case{{}, "Usage:"}, Case{{"frobnicate"}, "unknown command 'frobnicate'"},
                        Case{{"--frobnicate"}, "unknown option '--frobnicate'"},
                        Case{{"help", "nothing"}, "unknown command 'nothing'"}}) {
    const Result r = run(c.args);
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace
