#pragma once
// Dulo's saved measurement file (*_Dulo.mat): a MATLAB Level 5 file of two variables,
// `meas_struct` (the measurement with every setting and intermediate result) and `version` (the
// writer's name and version, "Dulo 4.16").
//
// Writing converts the measurement's values as it serialises them (1-based ensemble indices,
// MATLAB date numbers, the axis order of MATLAB arrays, MATLAB names of the selected
// references); the measurement itself is neither copied nor changed. Reading is
// Measurement::load_dulo_mat, through the same field lists.

#include "dulo/io/MatFile.h"
#include "dulo/numeric/arrays.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

class Measurement;

// The version text of this program as saved files carry it ("Dulo 4.16").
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

// The comment that records a save: "[2026-12-17 09:30:05, jdoe]: File Saved Q =    12.35 m3/s
// (Uncertainty:  5.1%)". `local_time` is the local date and time of the save, `q_factor` and
// `q_units` the display units of discharge (1 and "m3/s" in SI).
std::string file_saved_comment(const Measurement& meas, const std::tm& local_time,
                               const std::string& user, double q_factor = 1.0,
                               std::string_view q_units = "m3/s");

// The login name of the user running the program ("" when the system knows none).
std::string login_name();

// True when `file` is a saved Dulo file: a MATLAB file holding the variables `version` and
// `meas_struct` (other MATLAB files, RiverSurveyor Live's exports among them, are not).
bool is_dulo_mat(const MatFile& file);

}  // namespace dulo
