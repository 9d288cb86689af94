#include "Cli.h"

#include "dulo/numeric/memory.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  dulo::tune_allocator_for_large_arrays();
  std::vector<std::string> args(argv + 1, argv + argc);
  return dulo::cli::run(args, std::cout, std::cerr);
}
