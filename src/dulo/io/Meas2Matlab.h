#pragma once
// Dulo's saved measurement file (*_Dulo.mat): a MATLAB Level 5 file of two variables,
// `meas_struct` (the measurement with every setting and intermediate result) and `version` (the
// writer's name and version, "Dulo 0.1.0").
//
// Writing converts the measurement's values as it serialises them (1-based ensemble indices,
// MATLAB date numbers, the axis order of MATLAB arrays, MATLAB names of the selected
// references); the measurement itself is neither copied nor changed. Reading is
// Measurement::load_dulo_mat, through the same field lists.

#include "dulo/io/MatFile.h"
#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

class Measurement;

// The version text of this program as saved files carry it ("Dulo 0.1.0").
std::string dulo_version_text();

class Meas2Matlab {
 public:
  // Builds the fields of `meas_struct`. `checked` lists the transects to save, in measurement
  // order; no value saves them all. The extrapolation fit and the quality record are saved for
  // the saved transects alone, their per-transect entries renumbered to the saved list, so that
  // a reopened file never points past its own transects.
  explicit Meas2Matlab(const Measurement& meas,
                       const std::optional<std::vector<Index>>& checked = std::nullopt);

  // Writes the file (a missing ".mat" ending is added) through a temporary file renamed over
  // the target, so that a failed save leaves any previous file intact. Returns the name written.
  // Throws FileError.
  static std::string save_matlab_file(const Measurement& meas, const std::string& file_name,
                                      std::string_view version = dulo_version_text(),
                                      const std::optional<std::vector<Index>>& checked = std::nullopt);

  MatRecord matlab_dict;
};

// True when `file` is a saved Dulo file: a MATLAB file holding the variables `version` and
// `meas_struct` (other MATLAB files, RiverSurveyor Live's exports among them, are not).
bool is_dulo_mat(const MatFile& file);

}  // namespace dulo
