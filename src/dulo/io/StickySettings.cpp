/*
 * Keeps named preferences in one JSON object file and reads the file again before every get, set
 * and new_key, so instances sharing the file see each other's changes. The object sits behind the
 * private Record, so the header needs no JSON types. reread loads the object, and any damage
 * becomes an empty object; write stores it with four-space indents. The preference getters combine
 * get with set or new_key to store a default when a key is missing or has the wrong kind.
 */
#include "dulo/io/StickySettings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "dulo/io/AtomicFile.h"
#include "dulo/io/FileError.h"

namespace dulo {

namespace fs = std::filesystem;
// Ordered, so that a rewritten file keeps its keys where the user or another program put them.
using Json = nlohmann::ordered_json;

struct StickySettings::Record {
  Json object = Json::object();
};

namespace {

// An empty variable counts as unset, so APPDATA="" falls through to the next candidate in
// settings_folder.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::string working_folder() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // Gives an empty text when the working folder cannot be found. settings_folder then returns an
  // empty path, and the settings file name stands alone as a relative path.
  return ec ? std::string() : cwd.string();
}

// The object the file holds, or nothing when the file is missing, unreadable, not JSON or not
// a JSON object.
std::optional<Json> read_object(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() catches a read error partway through, which would otherwise leave a truncated text to
  // parse.
  if (in.bad())
    return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of throwing, so a damaged
  // file reads as no settings.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  return parsed;
}

Json to_json(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else
          return v;
      },
      value);
}

SettingValue from_json(const Json& value) {
  if (value.is_null())
    return std::monostate{};
  if (value.is_boolean())
    return value.get<bool>();
  // Every number, integer or not, comes back as a double, so a stored 3 reads as 3.0.
  if (value.is_number())
    return value.get<double>();
  if (value.is_string())
    return value.get<std::string>();
  // Arrays and objects come back as their compact JSON text, for example [1,2] as "[1,2]".
  return value.dump();
}

}  // namespace

fs::path StickySettings::settings_folder() {
  if (auto appdata = environment("APPDATA"))
    return fs::path(*appdata);
  // Relative paths in the XDG variables are to be ignored.
  if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  // Example: with APPDATA unset, XDG_CONFIG_HOME set to the relative "cfg" and HOME set to
  // /home/u, the result is /home/u/.config.
  if (auto home = environment("HOME"))
    return fs::path(*home) / ".config";
  return fs::path(working_folder());
}

StickySettings::StickySettings(const std::string& name)
    : StickySettings(in_file, settings_folder() / (name + ".json")) {}

StickySettings::StickySettings(InFile, const fs::path& file)
    : file_(file), settings_(std::make_unique<Record>()) {
  std::error_code ec;
  const bool exists = fs::exists(file_, ec);
  // An error while checking is treated like an existing file, so a file that may be there is never
  // overwritten with the empty object.
  if (exists || ec) {
    // A damaged or unreadable file is left alone until the first change replaces it.
    reread();
    return;
  }
  // The first start leaves an empty settings file. Failing to write it must not stop the
  // program: the first change tries again and reports the failure.
  try {
    write();
  } catch (const FileError&) {
  }
}

StickySettings::StickySettings(StickySettings&&) noexcept = default;
StickySettings& StickySettings::operator=(StickySettings&&) noexcept = default;
StickySettings::~StickySettings() = default;

void StickySettings::reread() {
  std::optional<Json> object = read_object(file_);
  // Any failure replaces the cached object with an empty one, so the next write drops whatever the
  // damaged file held.
  settings_->object = object ? std::move(*object) : Json::object();
}

void StickySettings::write() {
  std::error_code ec;
  if (file_.has_parent_path())
    fs::create_directories(file_.parent_path(), ec);

  try {
    write_file_atomically(file_.string(), settings_->object.dump(4) + "\n");
  } catch (const FileError&) {
    throw FileError(file_.string(), "cannot write the settings file");
  }
}

void StickySettings::new_key(const std::string& key, const SettingValue& value) {
  // Rereading first makes the key check and the write apply to the current file rather than to
  // what this instance last saw, so keys added by other instances survive.
  reread();
  if (settings_->object.contains(key))
    throw DuplicateSettingError(key);
  settings_->object[key] = to_json(value);
  write();
}

void StickySettings::set(const std::string& key, const SettingValue& value) {
  reread();
  if (!settings_->object.contains(key))
    throw MissingSettingError(key);
  settings_->object[key] = to_json(value);
  write();
}

SettingValue StickySettings::get(const std::string& key) {
  reread();
  const auto it = settings_->object.find(key);
  if (it == settings_->object.end())
    throw MissingSettingError(key);
  return from_json(*it);
}

std::string StickySettings::units_id() {
  const std::string fallback = "English";
  try {
    // A UnitsID that is a number, flag, null or empty text is overwritten with "English"; a
    // missing one is created.
    const SettingValue value = get("UnitsID");
    const auto* text = std::get_if<std::string>(&value);
    if (text != nullptr && !text->empty())
      return *text;
    set("UnitsID", fallback);
  } catch (const MissingSettingError&) {
    new_key("UnitsID", fallback);
  }
  return fallback;
}

bool StickySettings::style_sheet() {
  try {
    const SettingValue value = get("StyleSheet");
    // Only a boolean is accepted, so a text "true" is replaced by false.
    if (const auto* flag = std::get_if<bool>(&value))
      return *flag;
    set("StyleSheet", false);
  } catch (const MissingSettingError&) {
    new_key("StyleSheet", false);
  }
  return false;
}

std::string StickySettings::folder() {
  try {
    const SettingValue value = get("Folder");
    const auto* text = std::get_if<std::string>(&value);
    // Unlike the other preferences, an empty or wrong-kind Folder stays in the file; only a
    // missing key is created, holding the working folder of that moment.
    if (text != nullptr && !text->empty())
      return *text;
  } catch (const MissingSettingError&) {
    new_key("Folder", working_folder());
  }
  return working_folder();
}

}  // namespace dulo
