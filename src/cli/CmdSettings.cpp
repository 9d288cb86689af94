// dulo-cli settings FILE.mmt | FILE.mat... [--processing KIND] [--checked-only] [--set KEY=VALUE]...
// [--json]: loads a measurement and lists its processing settings in force: every key that
// `summary --set` takes, with its value and the values it takes.

#include "Commands.h"
#include "MeasurementOptions.h"
#include "SummaryJson.h"

#include "dulo/io/FileError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

namespace dulo::cli {

namespace {

using Json = nlohmann::ordered_json;

// A NaN double prints as "-". Other doubles use %.6g, so 0.123456789 becomes "0.123457". Any other
// setting type goes through to_text, and an empty text also prints as "-".
std::string value_text(const SettingValue& v) {
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d))
      return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *d);  // thresholds worked out from the data
    return buf;
  }
  const std::string text = to_text(v);
  return text.empty() ? "-" : text;
}

}  // namespace

Action add_settings(CLI::App& parent) {
  CLI::App& command = add_command(
      parent, "settings",
      "settings FILE.mmt|FILE.mat... [--processing Dulo|None|Original] [--checked-only] [--set "
      "KEY=VALUE]... [--json]",
      "list the processing settings in force: every key that summary --set takes, with its "
      "value and the values it takes");
  struct Options {
    MeasurementArgs measurement;
    bool json = false;
  };
  const auto options = std::make_shared<Options>();
  add_measurement_options(command, options->measurement);
  command.add_flag("--json", options->json, "write JSON instead of text");

  return [options, &command](const Streams& s) {
    const Options& o = *options;
    const MeasurementArgs& a = o.measurement;
    bool mmt = false;
    // check_measurement_files reports bad arguments and sets mmt. Any non-zero code is returned
    // before loading anything.
    if (const int code = check_measurement_files(command, a, s, mmt); code != 0)
      return code;
    Settings settings;
    try {
      Measurement m = load_measurement(a, mmt);
      settings = m.current_settings();
    } catch (const FileError& e) {
      s.err << "dulo-cli: " << e.what() << "\n";
      return 1;
    } catch (const std::exception& e) {
      s.err << "dulo-cli: " << a.files.front() << ": " << e.what() << "\n";
      return 1;
    }
    // The JSON form has one entry per spec, in setting_specs order. A key missing from the loaded
    // settings gets a null value.
    if (o.json) {
      Json list = Json::array();
      for (const SettingSpec& spec : setting_specs()) {
        const auto it = settings.find(spec.key);
        list.push_back({{"key", spec.key},
                        {"value", it == settings.end() ? Json(nullptr) : setting_value_json(it->second)},
                        {"meaning", spec.meaning},
                        {"allowed", allowed_text(spec)}});
      }
      s.out << Json{{"settings", std::move(list)}}.dump(2) << "\n";
      return 0;
    }
    // Key column width is the longest key plus two spaces, so with width 10 the key "abc" is
    // followed by 9 spaces. Values are padded to 12 characters, or followed by a single space when
    // they are 12 or longer.
    std::size_t key_width = 0;
    for (const SettingSpec& spec : setting_specs())
      key_width = std::max(key_width, spec.key.size());
    for (const SettingSpec& spec : setting_specs()) {
      const auto it = settings.find(spec.key);
      std::string value = it == settings.end() ? "-" : value_text(it->second);
      s.out << spec.key << std::string(key_width + 2 - spec.key.size(), ' ') << value
            << std::string(value.size() < 12 ? 12 - value.size() : 1, ' ') << spec.meaning
            << " (" << allowed_text(spec) << ")\n";
    }
    return 0;
  };
}

}  // namespace dulo::cli
