#pragma once
// Saving a measurement as Dulo's file with its XML summary beside it, as `dulo-cli save` does;
// batches and the Python module save the same way.

#include "dulo/measurement/Measurement.h"

#include <string>

namespace dulo::cli {

struct SavedFiles {
  std::string mat;  // NAME_Dulo.mat
  std::string xml;  // NAME_Dulo.xml
};

// Saves `m` as `output` (".mat" added when missing; an existing file is replaced only once the
// new one is complete) and its XML summary beside it. The save is recorded among the
// measurement's comments, as the window records it (and taken back when the save fails). With
// `checked_only` only the checked transects are saved. Throws FileError naming the file that
// could not be written, std::invalid_argument when no transect is checked.
SavedFiles save_measurement(Measurement& m, const std::string& output, bool checked_only);

}  // namespace dulo::cli
