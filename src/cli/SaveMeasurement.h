#pragma once
// Saving a measurement as `dulo-cli save` and batches do: the save recorded among its comments
// as the window records it ("File Saved Q = ..."), Dulo's measurement file written, and its XML
// summary beside it, each through a temporary file renamed over the target.

#include "dulo/measurement/Measurement.h"

#include <string>

namespace dulo::cli {

struct SavedFiles {
  std::string mat;  // NAME_Dulo.mat
  std::string xml;  // NAME_Dulo.xml
};

// Saves `m` as `file` (".mat" is added when missing), with only the checked transects when
// `checked_only`. Throws FileError when a file cannot be written, std::invalid_argument when no
// transect is checked and `checked_only` asks for them.
SavedFiles save_measurement(Measurement& m, const std::string& file, bool checked_only);

}  // namespace dulo::cli
