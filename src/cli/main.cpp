/*
 * Hands the command-line words after the program name to the tool, with whether standard error is
 * a terminal.
 */
#include "Cli.h"

#include "dulo/numeric/memory.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  dulo::tune_allocator_for_large_arrays();
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool terminal = isatty(fileno(stderr)) != 0;
  return dulo::cli::run(args, std::cout, std::cerr, terminal);
}
