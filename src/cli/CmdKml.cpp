// dulo-cli kml FILE.mmt | FILE.mat... [-o FILE.kml] [--processing KIND] [--checked-only]
// [--set KEY=VALUE]...: loads a measurement and writes the GPS ship tracks of its checked
// transects into a KML file, as the window's "Google Earth" action does; prints the
// file written.

#include "Commands.h"
#include "MeasurementOptions.h"

#include "dulo/io/FileError.h"
#include "dulo/io/KmlExport.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dulo::cli {

namespace {

// The file the window would write now, in the current folder.
std::string default_file() {
  // Uses the local time for the name, read through localtime_r, which fills `local` rather than a
  // buffer shared between calls.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return kml_file_name(std::filesystem::current_path().string(), local);
}

}  // namespace

Action add_kml(CLI::App& parent) {
  CLI::App& command = add_command(
      parent, "kml",
      "kml FILE.mmt|FILE.mat... [-o FILE.kml] [--processing Dulo|None|Original] [--checked-only] "
      "[--set KEY=VALUE]...",
      "write the GPS ship tracks of the checked transects into a KML file for a virtual globe "
      "(Google Earth)");
  struct Options {
    MeasurementArgs measurement;
    std::string output;
  };
  // Shared so the fields CLI11 fills stay alive inside the returned action.
  const auto options = std::make_shared<Options>();
  add_measurement_options(command, options->measurement);
  command
      .add_option("-o,--output", options->output,
                  "the KML file to write (replaced when it exists); by default "
                  "YYYYMMDD_HHMMSS_Dulo.kml in the current folder, named after the local time")
      ->option_text("FILE.kml")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(checked_by([](const std::string& text) {
        return text.empty() ? std::string("-o needs a file name") : std::string();
      }));

  return [options, &command](const Streams& s) {
    const Options& o = *options;
    const MeasurementArgs& a = o.measurement;
    bool mmt = false;
    // A nonzero code is returned as it is. The call also sets mmt, which load_measurement uses
    // next.
    if (const int code = check_measurement_files(command, a, s, mmt); code != 0)
      return code;
    std::unique_ptr<Measurement> m;
    try {
      // Held by pointer because the measurement is built inside the try block and used after it.
      m = std::make_unique<Measurement>(load_measurement(a, mmt));
    } catch (const FileError& e) {
      s.err << "dulo-cli: " << e.what() << "\n";
      return 1;
    } catch (const std::exception& e) {
      s.err << "dulo-cli: " << a.files.front() << ": " << e.what() << "\n";
      return 1;
    }
    for (const std::string& w : m->load_warnings)
      s.err << "dulo-cli: warning: " << w << "\n";
    if (m->transects.empty()) {
      s.err << "dulo-cli: kml: " << a.files.front()
            << ": no transect could be loaded; nothing written\n";
      return 1;
    }

    const std::vector<Index> checked = Measurement::checked_transects(*m);
    const auto with_track = [&m](Index n) {
      return has_ship_track(m->transects[static_cast<std::size_t>(n)]);
    };
    // Fails only when no checked transect has a track. For example, with 3 checked transects and
    // one of them holding GGA positions, the file is written and the other two get warnings.
    if (std::none_of(checked.begin(), checked.end(), with_track)) {
      s.err << "dulo-cli: kml: " << a.files.front()
            << (checked.empty() ? ": no transect is checked"
                                : ": no checked transect has GPS (GGA) positions")
            << "; nothing written\n";
      return 1;
    }
    // Transects without a track are warned about but still passed to write_kml_ship_tracks, along
    // with every other checked index.
    for (const Index n : checked) {
      const TransectData& t = m->transects[static_cast<std::size_t>(n)];
      if (!t.gps)
        s.err << "dulo-cli: warning: " << t.file_name << ": no GPS data; left out\n";
      else if (!has_ship_track(t))
        s.err << "dulo-cli: warning: " << t.file_name << ": no GGA position; its track is empty\n";
    }

    const std::string file = o.output.empty() ? default_file() : o.output;
    try {
      write_kml_ship_tracks(file, *m, checked);
    } catch (const FileError& e) {
      s.err << "dulo-cli: " << e.what() << "\n";
      return 1;
    }
    // Only the path goes to out, so a script can read which file was written.
    s.out << file << "\n";
    return 0;
  };
}

}  // namespace dulo::cli
