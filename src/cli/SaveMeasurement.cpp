/*
 * Records the save among the measurement's comments before anything is written, so the files carry
 * it, then writes the measurement file and the XML summary named from the path that write returns.
 */
#include "SaveMeasurement.h"

#include "dulo/io/Meas2Matlab.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

namespace dulo::cli {

SavedFiles save_measurement(Measurement& m, const std::string& file, bool checked_only) {
  std::optional<std::vector<Index>> saved;
  if (checked_only) {
    saved = Measurement::checked_transects(m);
    // Throws before the comment is added, so a refused save leaves the measurement unchanged.
    if (saved->empty())
      throw std::invalid_argument("no checked transect to save");
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  m.comments.push_back(file_saved_comment(m, local, login_name()));
  const std::string version = dulo_version_text();
  SavedFiles out;
  out.mat = Meas2Matlab::save_matlab_file(m, file, version, saved);
  // The returned path ends in ".mat"; its last four characters give way to ".xml", so "X.mat"
  // becomes "X.xml".
  out.xml = out.mat.substr(0, out.mat.size() - 4) + ".xml";
  m.xml_output(version, out.xml);
  return out;
}

}  // namespace dulo::cli
