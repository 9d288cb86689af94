#include "MeasurementOptions.h"

#include <algorithm>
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

}  // namespace dulo::cli
