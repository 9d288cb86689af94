/*
 * Tests StickySettings, which keeps named preferences as one JSON object in a file and gives
 * defaults for units, style sheet and folder. Each test gets its own temporary folder with a
 * settings file path inside it. The fixture reads that file as raw bytes or as order-keeping JSON,
 * overwrites it with raw bytes, and opens instances bound to it. The tests expect defaults to be
 * written only when first asked for, values to pass between instances sharing one file, and key
 * errors and write failures to have distinct types. Damaged files must stay untouched until the
 * next change, and the settings folder must follow environment variables.
 */
#include "dulo/io/StickySettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dulo/io/FileError.h"

namespace dulo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class StickySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number and the test's name keep the folders of concurrent or earlier runs apart.
    // Removing the path first clears anything left behind by a run that did not tear down.
    dir = fs::temp_directory_path() /
          ("dulo_sticky_settings_" + std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "Dulo_Settings.json";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Binary mode and rdbuf copy the bytes exactly, so a test can compare the file before and after
  // a call even when it is not valid JSON.
  std::string text() const {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Json is ordered_json, whose objects keep insertion order, so comparing with a brace-built Json
  // or a dump also checks the order of keys.
  Json object() const { return Json::parse(text()); }
  // The temporary stream truncates the file, writes the bytes unchanged and closes at the end of
  // the statement, before any later open.
  void write(const std::string& bytes) const { std::ofstream(file, std::ios::binary) << bytes; }

  StickySettings open() const { return StickySettings(StickySettings::in_file, file); }

  fs::path dir;
  fs::path file;
};

std::string working_folder() { return fs::current_path().string(); }

// Opening with no file writes an empty object. Each default getter then appends its own key, so
// keys land in the order they are first requested.
TEST_F(StickySettingsTest, FirstStartWritesAnEmptyObjectAndTheDefaults) {
  StickySettings settings = open();
  EXPECT_EQ(Json::object(), object());

  EXPECT_EQ("English", settings.units_id());
  EXPECT_FALSE(settings.style_sheet());
  EXPECT_EQ((Json{{"UnitsID", "English"}, {"StyleSheet", false}}), object());

  // Folder is added only when a folder is first asked for.
  EXPECT_EQ(working_folder(), settings.folder());
  EXPECT_EQ(working_folder(), object()["Folder"]);
}

TEST_F(StickySettingsTest, StoredPreferencesWinAndEmptyOrWrongKindsGiveTheDefaults) {
  struct Case {
    std::string stored;
    std::string units;
    bool style_sheet;
    std::string folder;
    Json after;
  };
  // In the third case the file afterwards holds English and false in place of the wrong kinds. The
  // null Folder is kept and is only read as the working folder, like the empty one.
  const std::vector<Case> cases = {
      {R"({"UnitsID": "SI", "StyleSheet": true, "Folder": "/data/river"})", "SI", true,
       "/data/river", Json{{"UnitsID", "SI"}, {"StyleSheet", true}, {"Folder", "/data/river"}}},
      // An empty UnitsID is replaced in the file; an empty Folder is only read as the
      // working folder.
      {R"({"UnitsID": "", "StyleSheet": false, "Folder": ""})", "English", false,
       working_folder(), Json{{"UnitsID", "English"}, {"StyleSheet", false}, {"Folder", ""}}},
      // A hand-edited file with values of the wrong kind.
      {R"({"UnitsID": 3, "StyleSheet": "yes", "Folder": null})", "English", false,
       working_folder(),
       Json{{"UnitsID", "English"}, {"StyleSheet", false}, {"Folder", nullptr}}},
  };
  // Each case overwrites the whole file before opening a fresh instance, so nothing carries over
  // from the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    write(c.stored);
    StickySettings settings = open();
    EXPECT_EQ(c.units, settings.units_id());
    EXPECT_EQ(c.style_sheet, settings.style_sheet());
    EXPECT_EQ(c.folder, settings.folder());
    EXPECT_EQ(c.after, object());
  }
}

TEST_F(StickySettingsTest, ValuesComeBackAsStoredInAnotherInstance) {
  // -12.625 is exact in binary, so it survives the trip through JSON text and can be compared with
  // ==.
  const std::vector<std::pair<std::string, SettingValue>> values = {
      {"Text", std::string("C:\\Data\\Rhine 2024")},
      {"Literal", "SI"},
      {"Flag", true},
      {"Number", -12.625},
      {"Empty", std::monostate{}},
  };
  StickySettings writer = open();
  for (const auto& [key, value] : values)
    writer.new_key(key, value);
  StickySettings reader = open();
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key);
    EXPECT_EQ(value, reader.get(key));
  }
  // The reader is not reopened, so its get must return the value set afterwards through the
  // writer.
  writer.set("Number", 7.0);
  EXPECT_EQ(SettingValue(7.0), reader.get("Number"));
}

TEST_F(StickySettingsTest, KeyErrorsHaveTheirOwnTypesAndLeaveTheFileAlone) {
  write(R"({"UnitsID": "SI"})");
  StickySettings settings = open();
  // Snapshot of the bytes; none of the three failing calls below may change them.
  const std::string before = text();

  try {
    settings.new_key("UnitsID", "English");
    FAIL() << "new_key accepted an existing key";
  } catch (const DuplicateSettingError& e) {
    EXPECT_STREQ("Key already exists in settings", e.what());
    EXPECT_EQ("UnitsID", e.key());
  }
  try {
    settings.set("Folder", "/tmp");
    FAIL() << "set accepted a missing key";
  } catch (const MissingSettingError& e) {
    EXPECT_STREQ("Key does not exist in settings", e.what());
    EXPECT_EQ("Folder", e.key());
  }
  try {
    settings.get("Folder");
    FAIL() << "get found a missing key";
  } catch (const MissingSettingError& e) {
    EXPECT_STREQ("Key does not exist in settings", e.what());
  }
  EXPECT_EQ(before, text());
}

// The settings file's parent is a regular file, so creating the settings file fails. Construction
// must still succeed, and get reports a missing key. units_id must then let the failed write of
// its default surface as a FileError naming the settings path.
TEST_F(StickySettingsTest, AFileThatCannotBeWrittenIsNotAMissingKey) {
  // The settings folder is an ordinary file, so nothing can be written inside it.
  const fs::path blocked = dir / "not_a_folder";
  std::ofstream(blocked) << "x";
  StickySettings settings(StickySettings::in_file, blocked / "Dulo_Settings.json");

  EXPECT_THROW(settings.get("UnitsID"), MissingSettingError);
  // MissingSettingError is caught before FileError, so a write failure reported as a missing key
  // fails the test with its own message.
  try {
    settings.units_id();  // get, then new with the default: the write failure must pass on
    FAIL() << "a failed write went unreported";
  } catch (const MissingSettingError&) {
    FAIL() << "a failed write was reported as a missing key";
  } catch (const FileError& e) {
    EXPECT_EQ((blocked / "Dulo_Settings.json").string(), e.file());
  }
}

TEST_F(StickySettingsTest, InstancesOnOneFileKeepEachOthersKeysAndUnknownKeys) {
  write(R"({"Zeta": {"nested": [1, 2.5, "x"]}, "UnitsID": "SI", "StyleSheet": true})");
  StickySettings main_window = open();
  StickySettings open_dialog = open();

  EXPECT_EQ("SI", main_window.units_id());
  // Each instance changes the file after the other's last change, without reading in between.
  open_dialog.new_key("Folder", "/data/lake");
  // main_window never read Folder, yet its write must keep it. open_dialog's next set must
  // likewise keep UnitsID as English instead of restoring what the file held when it opened.
  main_window.set("UnitsID", "English");
  open_dialog.set("Folder", "/data/river");
  // main_window returns what open_dialog wrote last, so get reflects the file's current content.
  EXPECT_EQ(SettingValue(std::string("/data/river")), main_window.get("Folder"));

  // Every key survives, in the file's own order, the unknown one untouched.
  EXPECT_EQ(R"({"Zeta":{"nested":[1,2.5,"x"]},"UnitsID":"English","StyleSheet":true,)"
            R"("Folder":"/data/river"})",
            object().dump());
  // A value this program cannot represent comes back as its JSON text.
  EXPECT_EQ(SettingValue(std::string(R"({"nested":[1,2.5,"x"]})")), open_dialog.get("Zeta"));
}

TEST_F(StickySettingsTest, DamagedFilesReadAsDefaultsAndAreReplacedOnTheNextChange) {
  const std::vector<std::string> damaged = {
      "",
      "{\"UnitsID\": \"SI\"",  // cut short
      "not json at all",
      "[\"SI\", true]",
      "\"SI\"",
      "null",
      std::string("{\"UnitsID\": \"S\xff\"}"),  // not UTF-8
  };
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes);
    write(bytes);
    StickySettings settings = open();
    // A damaged file must survive opening byte for byte, unlike a missing file, which opening
    // replaces with an empty object.
    EXPECT_EQ(bytes, text()) << "opening must not overwrite the file";
    EXPECT_THROW(settings.get("UnitsID"), MissingSettingError);

    EXPECT_EQ("English", settings.units_id());
    // The first default write replaces the damaged content with an object holding only that key.
    EXPECT_EQ((Json{{"UnitsID", "English"}}), object());
  }
}

// After several writes the folder holds only the settings file, so no temporary or backup file may
// remain.
TEST_F(StickySettingsTest, WritingLeavesOnlyTheSettingsFile) {
  StickySettings settings = open();
  settings.units_id();
  settings.style_sheet();
  settings.set("UnitsID", "SI");
  settings.set("StyleSheet", true);

  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir))
    entries.push_back(entry.path());
  EXPECT_EQ(std::vector<fs::path>{file}, entries);
}

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // Each call saves the value from before this change, so setting one name twice also saves the
  // first new value.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // getenv gives null for an unset variable, saved as nullopt so it is unset again later; an
    // empty string stays a set, empty variable.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
  }
  // Restoring in reverse order undoes repeated sets of one name: after set(X,"a") and set(X,"b"),
  // X gets "a" back and then its first value.
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      apply(it->first, it->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Expected precedence: a non-empty APPDATA first, then a non-empty absolute XDG_CONFIG_HOME, then
// .config below HOME. An empty APPDATA counts as unset, and an empty or relative XDG_CONFIG_HOME
// is passed over.
TEST_F(StickySettingsTest, TheSettingsFolderFollowsTheEnvironment) {
  const std::string appdata = (dir / "AppData" / "Roaming").string();
  const std::string xdg = (dir / "xdg").string();
  const std::string home = (dir / "home").string();
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {appdata, xdg, home, appdata},
      {"", xdg, home, xdg},
      {std::nullopt, xdg, home, xdg},
      {std::nullopt, "", home, fs::path(home) / ".config"},
      {std::nullopt, "relative/config", home, fs::path(home) / ".config"},
      {std::nullopt, std::nullopt, home, fs::path(home) / ".config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    ScopedEnvironment env;
    env.set("APPDATA", c.appdata);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(c.folder, StickySettings::settings_folder());

    // The named settings sit directly in that folder, which is created when missing.
    StickySettings settings;
    EXPECT_EQ(c.folder / "Dulo_Settings.json", settings.settings_file());
    EXPECT_TRUE(fs::is_regular_file(c.folder / "Dulo_Settings.json"));
    // Removing the folder lets the next case see it created afresh.
    fs::remove_all(c.folder);
  }
}

}  // namespace
}  // namespace dulo
