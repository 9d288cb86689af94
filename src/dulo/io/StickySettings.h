#pragma once
// The user's preferences that outlive a run of the program: the display units, whether the XML
// style sheet is copied beside saved files, and the last folder measurement files were opened
// from. They live in one small JSON object in the user's settings folder. Several instances
// (the main window, the open and save dialogs) may share one file: every change reads the file
// again and applies itself to what it read, and every read sees the other instances' changes.
//
// A missing, unreadable or damaged file never stops the program: it reads as no settings, and
// the next change writes a fresh file. Writing replaces the file atomically (a temporary file
// beside it, then a rename) and keeps every key, including keys this program does not know.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "dulo/SettingValue.h"

namespace dulo {

// The key asked for with get or set is not in the settings. A distinct type, so that a caller
// that creates a missing key with its default lets every other error (a file that cannot be
// written) pass on.
class MissingSettingError : public std::out_of_range {
 public:
  explicit MissingSettingError(std::string key)
      : std::out_of_range("Key does not exist in settings"), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// new_key was asked to add a key that is already in the settings.
class DuplicateSettingError : public std::invalid_argument {
 public:
  explicit DuplicateSettingError(std::string key)
      : std::invalid_argument("Key already exists in settings"), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class StickySettings {
 public:
  // The base name of the program's settings file.
  static constexpr const char* kDefaultName = "Dulo_Settings";

  // The folder of the user's settings: $APPDATA where it is set, else $XDG_CONFIG_HOME (an
  // absolute path), else ~/.config, else the current working folder.
  static std::filesystem::path settings_folder();

  // The settings named `name` (without suffix) in settings_folder(), as name + ".json".
  explicit StickySettings(const std::string& name = kDefaultName);

  // The settings in exactly `file` (tests, the command-line tool).
  struct InFile {};
  static constexpr InFile in_file{};
  StickySettings(InFile, const std::filesystem::path& file);

  StickySettings(StickySettings&&) noexcept;
  StickySettings& operator=(StickySettings&&) noexcept;
  ~StickySettings();

  const std::filesystem::path& settings_file() const { return file_; }

  // Adds `key` with `value` and writes the file. Throws DuplicateSettingError when the key is
  // already there, FileError when the file cannot be written.
  void new_key(const std::string& key, const SettingValue& value);

  // Changes the existing `key` to `value` and writes the file. Throws MissingSettingError when
  // the key is not there, FileError when the file cannot be written.
  void set(const std::string& key, const SettingValue& value);

  // The value of `key` as the file holds it now: a text, a number, a flag, or empty for a JSON
  // null. A list or an object (only a hand-edited file has them) comes back as its JSON text.
  // Throws MissingSettingError when the key is not there.
  SettingValue get(const std::string& key);

  // The preferences the program uses, each with its default. A missing key is created with its
  // default; a value of the wrong kind is replaced by it (an empty UnitsID included). An empty
  // or missing Folder gives the current working folder, and only a missing one is written.
  std::string units_id();  // "SI" or "English"; default "English"
  bool style_sheet();      // default false
  std::string folder();    // default: the current working folder

 private:
  struct Record;

  void reread();
  void write();

  std::filesystem::path file_;
  std::unique_ptr<Record> settings_;
};

}  // namespace dulo
