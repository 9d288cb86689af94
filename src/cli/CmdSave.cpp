// dulo-cli save FILE.mmt | FILE.mat... -o NAME_Dulo.mat [--processing KIND] [--checked-only]
// [--set KEY=VALUE]... [--extrap TOP,BOT,EXP|Automatic]: loads a measurement, processes it as
// asked and saves it as Dulo's measurement file with its XML summary beside it (NAME_Dulo.xml).
// The save is recorded among the measurement's comments, as the window records it.

#include "Commands.h"
#include "MeasurementOptions.h"
#include "SaveMeasurement.h"

#include "dulo/io/FileError.h"
#include "dulo/io/Meas2Matlab.h"

#include <CLI/CLI.hpp>

#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dulo::cli {

SavedFiles save_measurement(Measurement& m, const std::string& output, bool checked_only) {
  std::optional<std::vector<Index>> saved;
  if (checked_only) {
    saved = Measurement::checked_transects(m);
    if (saved->empty())
      throw std::invalid_argument("no checked transect to save");
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  m.comments.push_back(file_saved_comment(m, local, login_name()));
  try {
    const std::string version = dulo_version_text();
    SavedFiles files;
    files.mat = Meas2Matlab::save_matlab_file(m, output, version, saved);
    files.xml = files.mat.substr(0, files.mat.size() - 4) + ".xml";
    m.xml_output(version, files.xml);
    return files;
  } catch (...) {
    m.comments.pop_back();
    throw;
  }
}

Action add_save(CLI::App& parent) {
  CLI::App& command = add_command(
      parent, "save",
      "save FILE.mmt|FILE.mat... -o NAME_Dulo.mat [--processing Dulo|None|Original] "
      "[--checked-only] [--set KEY=VALUE]... [--extrap TOP,BOT,EXP|Automatic]",
      "save the measurement as a Dulo file (NAME_Dulo.mat, every setting and result) with its "
      "XML summary beside it (NAME_Dulo.xml)");
  struct Options {
    MeasurementArgs measurement;
    std::string extrap;
    std::string output;
  };
  const auto options = std::make_shared<Options>();
  add_measurement_options(command, options->measurement);
  add_extrap_option(command, options->extrap);
  command.add_option("-o,--output", options->output, "the file to write (\".mat\" is added when "
                     "missing); an existing file is replaced only once the new one is complete")
      ->option_text("NAME_Dulo.mat");

  return [options, &command](const Streams& s) {
    const Options& o = *options;
    bool mmt = false;
    if (const int code = check_measurement_files(command, o.measurement, s, mmt); code != 0)
      return code;
    if (o.output.empty())
      return usage_error(command, s.err, "missing -o NAME_Dulo.mat");
    std::optional<Extrap> extrap;
    if (!o.extrap.empty()) {
      std::string problem;
      extrap = parse_extrap(o.extrap, problem);
    }
    try {
      Measurement m = load_measurement(o.measurement, mmt, &extrap);
      const SavedFiles saved = save_measurement(m, o.output, o.measurement.checked_only);
      s.out << saved.mat << "\n" << saved.xml << "\n";
    } catch (const FileError& e) {
      s.err << "dulo-cli: " << e.what() << "\n";
      return 1;
    } catch (const std::exception& e) {
      s.err << "dulo-cli: " << o.measurement.files.front() << ": " << e.what() << "\n";
      return 1;
    }
    return 0;
  };
}

}  // namespace dulo::cli
