// Rewrites a MATLAB file uncompressed, so that a fuzzer's mutations of the seed reach the values
// themselves instead of the deflate stream around them.
//   mat_uncompressed IN.mat OUT.mat

#include "dulo/io/MatFile.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mat_uncompressed IN.mat OUT.mat\n";
    return 2;
  }
  try {
    dulo::MatFile::read(argv[1]).write(argv[2], /*compressed=*/false);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
