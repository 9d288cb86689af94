// dulo-cli save FILE.mmt | FILE.mat... -o NAME_Dulo.mat [--processing KIND] [--checked-only]
// [--set KEY=VALUE]... [--extrap TOP,BOT,EXP|Automatic]: loads a measurement, processes it as
// asked and saves it as Dulo's measurement file with its XML summary beside it (NAME_Dulo.xml).
// The save is recorded among the measurement's comments, as the window records it.

#include "Commands.h"
#include "MeasurementOptions.h"
#include "SaveMeasurement.h"

#include "dulo/io/FileError.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace dulo::cli {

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
