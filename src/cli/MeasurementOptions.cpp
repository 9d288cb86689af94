#include "MeasurementOptions.h"

#include <algorithm>
#include <ostream>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace dulo::cli {

namespace {

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string canonical(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same_text(text, n))
      return std::string(n);
  return {};
}

bool is_mat(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mat");
}

bool is_mmt(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mmt");
}

CLI::Validator checked_by(std::function<std::string(const std::string&)> problem) {
  return CLI::Validator([problem = std::move(problem)](std::string& text) { return problem(text); },
                        "", "");
}

std::optional<Setting> split_setting(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || trimmed(text.substr(0, equals)).empty())
    return std::nullopt;
  return Setting{trimmed(text.substr(0, equals)), text.substr(equals + 1)};
}

std::string setting_problem(const std::string& text) {
  const std::optional<Setting> setting = split_setting(text);
  if (!setting)
    return "--set takes KEY=VALUE, got '" + text + "'";
  const std::string& key = setting->first;
  if (key.rfind("extrap", 0) == 0)
    return "set the extrapolation with --extrap, not --set " + key;
  if (key == "Processing")
    return "choose the processing with --processing, not --set Processing";
  try {
    parse_setting(key, setting->second);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

void apply_cli_settings(Measurement& m, const std::vector<Setting>& settings) {
  if (settings.empty() || m.transects.empty())
    return;
  Settings s = m.current_settings();
  for (const auto& [key, value] : settings)
    s[setting_spec(key)->key] = parse_setting(key, value);
  m.apply_settings(s);
}

void add_measurement_options(CLI::App& command, MeasurementArgs& args) {
  command.add_option("FILE", args.files,
                     "a WinRiver II measurement file (*.mmt), or the RiverSurveyor Live exports "
                     "(*.mat) of one measurement");
  command
      .add_option("--processing", args.processing,
                  "Dulo (Dulo's own settings, the default), None (no filter, no interpolation) or "
                  "Original (as the acquisition program configured it)")
      ->option_text("KIND")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::string kind = canonical(text, {"Dulo", "None", "Original"});
            if (kind.empty())
              return "unknown processing '" + text + "' (Dulo, None or Original)";
            text = kind;
            return {};
          },
          "", ""));
  command.add_flag("--checked-only", args.checked_only,
                   "load only the transects checked in WinRiver II");
  command
      .add_option(
          "--set", args.settings,
          "change the setting KEY to VALUE after loading (again for more, applied in order)")
      ->option_text("KEY=VALUE")
      ->allow_extra_args(false)
      ->check(checked_by(setting_problem));
}

int check_measurement_files(const CLI::App& command, const MeasurementArgs& args,
                            const Streams& s, bool& mmt) {
  if (args.files.empty())
    return usage_error(command, s.err, "missing FILE");
  mmt = std::any_of(args.files.begin(), args.files.end(), is_mmt);
  if (mmt && args.files.size() != 1)
    return usage_error(command, s.err, "one FILE only for a WinRiver II measurement (.mmt)");
  for (const std::string& f : args.files)
    if (!is_mmt(f) && !is_mat(f)) {
      s.err << "dulo-cli: " << command.get_name() << ": " << f
            << ": not a WinRiver II measurement file (.mmt) nor a RiverSurveyor Live export "
               "(.mat)\n";
      return 1;
    }
  return 0;
}

}  // namespace dulo::cli
