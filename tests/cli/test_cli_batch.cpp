// dulo-cli batch: an archive of measurements of every format processed into JSON lines that
// match dulo-cli summary, damaged measurements recorded as errors, a stopped batch finished by
// running it again, sidecar settings, saved files; and the pieces it is built of: finding the
// measurements, the worker processes.

#include "BatchDiscovery.h"
#include "CliRun.h"
#include "Generator.h"
#include "MatVariables.h"
#include "ResultsFile.h"
#include "TestData.h"
#include "WorkerPool.h"

#include "dulo/io/MatFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DULO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DULO_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

// A folder of measurements, removed with the object.
struct Archive {
  fs::path root;
  explicit Archive(const std::string& tag)
      : root(fs::temp_directory_path() /
             ("dulo_cli_batch_" + tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Archive() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // A small virtual river (20 m wide, two transects) measured in `format`, written to `sub`.
  fs::path river(const std::string& sub, const std::string& format, unsigned seed,
                 const Json& extra = Json::object()) const {
    Json scenario = {{"width_m", 20},          {"bed", "parabolic"},     {"max_depth_m", 2.0},
                     {"bank_depth_m", 0.5},    {"mean_velocity_mps", 0.8}, {"transects", 2},
                     {"boat_speed_mps", 0.8},  {"left_edge_m", 2},       {"right_edge_m", 2},
                     {"coord_sys", "Earth"},   {"gps", false},           {"velocity_noise_mps", 0.01},
                     {"format", format}};
    scenario.update(extra);
    const fs::path folder = root / sub;
    dulo::vr::write_measurement(folder, "virtual",
                                dulo::vr::generate(dulo::vr::scenario_from_json(scenario), seed));
    return folder;
  }

  void write(const std::string& sub, const std::string& text) const {
    fs::create_directories((root / sub).parent_path());
    std::ofstream(root / sub, std::ios::binary) << text;
  }
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::map<std::string, Json> by_path(const fs::path& results) {
  std::map<std::string, Json> out;
  for (const std::string& line : lines_of(results)) {
    const Json j = Json::parse(line);
    EXPECT_TRUE(out.emplace(j["path"].get<std::string>(), j).second) << "twice: " << j["path"];
  }
  return out;
}

bool is_test_export(const fs::path& f) {
  std::string name = f.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.rfind("loop", 0) == 0 || name.rfind("smba", 0) == 0;
}

// What dulo-cli summary is given for the measurement a line names: the MMT or saved file, or
// the transect exports of the folder in the order of their names.
std::vector<std::string> summary_files(const std::string& path) {
  if (!fs::is_directory(path))
    return {path};
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(path))
    if (e.path().extension() == ".mat" && !is_test_export(e.path()))
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

Json summary_json(const std::vector<std::string>& files, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"summary", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), extra.begin(), extra.end());
  const Result r = run(args);
  EXPECT_EQ(0, r.code) << r.err;
  return r.code == 0 ? Json::parse(r.out) : Json::object();
}

// Every field of the summary is in the line, with the same value.
void expect_line_holds_summary(const Json& line, const Json& summary) {
  ASSERT_FALSE(summary.empty());
  for (const auto& [key, value] : summary.items())
    EXPECT_EQ(value, line.value(key, Json())) << line["path"] << ": " << key;
}

void cut_to(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

// An archive of the three formats, nested folders and a saved measurement, with a PD0 file
// overwritten with noise, one missing, and an export cut in half: every good measurement's line
// is what dulo-cli summary reports of it, every damaged one an error naming the file at fault.
// A batch stopped in the middle of a line and run again finishes without repeating a line; a
// changed file makes its measurement run again, alone.
TEST(CliBatch, ArchiveOfEveryFormatIsProcessedResumedAndRerunWhereChanged) {
  const Archive a("archive");
  a.river("trdi_a", "TRDI", 1);
  a.river("trdi_gps", "TRDI", 2, {{"gps", true}, {"navigation_reference", "GGA"}});
  a.river("trdi_loop", "TRDI", 3, {{"loop_test", true}, {"moving_bed_mps", 0.05}});
  a.river("deep/2019/site", "TRDI", 4,
          {{"stationary_test", true}, {"stationary_duration_s", 30}});
  a.river("sontek_loop", "SonTek", 5, {{"loop_test", true}, {"moving_bed_mps", 0.05}});
  a.river("sontek_b", "SonTek", 6, {{"compass_error_deg", 1.0}, {"system_test", "pass"}});
  a.river("nortek_a", "Nortek", 7);
  a.river("nortek_feet", "Nortek", 8, {{"units", "English"}});
  // Saved by Dulo under a name that does not say so: recognised by its content.
  fs::create_directories(a.root / "saved");
  const Result save = run({"save", (a.root / "trdi_a" / "virtual.mmt").string(), "-o",
                           (a.root / "saved" / "copy_Dulo.mat").string()});
  ASSERT_EQ(0, save.code) << save.err;
  fs::rename(a.root / "saved" / "copy_Dulo.mat", a.root / "saved" / "copy.mat");

  const fs::path damaged = a.river("bad_pd0", "TRDI", 9) / "virtual_0.PD0";
  a.write("bad_pd0/virtual_0.PD0", std::string(fs::file_size(damaged), '\x5a'));
  const fs::path missing = a.river("missing_pd0", "TRDI", 10) / "virtual_1.PD0";
  fs::remove(missing);
  const fs::path truncated = a.river("truncated_mat", "SonTek", 11) / "virtual_1.mat";
  cut_to(truncated, fs::file_size(truncated) / 2);
  const std::map<std::string, fs::path> bad = {
      {(a.root / "bad_pd0" / "virtual.mmt").string(), damaged},
      {(a.root / "missing_pd0" / "virtual.mmt").string(), missing},
      {(a.root / "truncated_mat").string(), truncated}};

  const fs::path results = a.root / "results.jsonl";
  const std::vector<std::string> batch = {"batch", a.root.string(), "--out", results.string(),
                                          "--jobs", "2"};
  const Result first = run(batch);
  EXPECT_EQ(1, first.code) << first.err;  // some measurements failed
  EXPECT_NE(std::string::npos, first.err.find("9 ok, 3 failed, 0 skipped")) << first.err;
  const std::vector<std::string> first_lines = lines_of(results);
  const std::map<std::string, Json> lines = by_path(results);
  ASSERT_EQ(12u, lines.size());
  for (const auto& [path, line] : lines) {
    if (const auto b = bad.find(path); b != bad.end()) {
      EXPECT_EQ("error", line["status"]) << path;
      EXPECT_NE(std::string::npos, line["error"].get<std::string>().find(b->second.string()))
          << line["error"];
      EXPECT_FALSE(line.contains("transects")) << path;
      continue;
    }
    ASSERT_EQ("ok", line["status"]) << path << ": " << line["error"];
    EXPECT_TRUE(line["error"].is_null());
    EXPECT_GE(line["elapsed_s"].get<double>(), 0.0);
    EXPECT_EQ(32u, line["fingerprint"].get<std::string>().size());
    expect_line_holds_summary(line, summary_json(summary_files(path)));
  }
  EXPECT_EQ("Dulo", lines.at((a.root / "saved" / "copy.mat").string())["source"]);
  EXPECT_EQ(1u, lines.at((a.root / "sontek_loop").string())["moving_bed_tests"].size());
  EXPECT_EQ(2u, lines.at((a.root / "sontek_loop").string())["transects"].size());

  // Stopped after five lines, in the middle of the sixth.
  {
    std::ofstream cut(results, std::ios::binary | std::ios::trunc);
    for (std::size_t k = 0; k < 5; ++k)
      cut << first_lines[k] << "\n";
    cut << first_lines[5].substr(0, first_lines[5].size() / 2);
  }
  const Result resumed = run(batch);
  EXPECT_EQ(1, resumed.code) << resumed.err;
  EXPECT_NE(std::string::npos, resumed.err.find("removed its last line, cut short"))
      << resumed.err;
  EXPECT_NE(std::string::npos, resumed.err.find(", 5 skipped")) << resumed.err;
  const std::vector<std::string> resumed_lines = lines_of(results);
  ASSERT_EQ(12u, resumed_lines.size());
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_EQ(first_lines[k], resumed_lines[k]);
  const std::map<std::string, Json> again = by_path(results);  // each measurement once
  ASSERT_EQ(12u, again.size());
  for (const auto& [path, line] : again) {
    Json before = lines.at(path), now = line;
    before.erase("elapsed_s");
    now.erase("elapsed_s");
    EXPECT_EQ(before, now) << path;
  }

  // Nothing changed: nothing to do, and the failures of before still count.
  const Result idle = run(batch);
  EXPECT_EQ(1, idle.code);
  EXPECT_NE(std::string::npos, idle.err.find("0 ok, 0 failed, 12 skipped")) << idle.err;
  EXPECT_NE(std::string::npos, idle.err.find("3 of them failed")) << idle.err;
  EXPECT_EQ(resumed_lines, lines_of(results));

  // A transect written again (same bytes, a new time) and the missing PD0 file restored: those
  // two measurements run again, and their new lines follow the old ones.
  const fs::path nortek = a.root / "nortek_a" / "virtual_0.mat";
  std::stringstream bytes;
  bytes << std::ifstream(nortek, std::ios::binary).rdbuf();
  fs::remove(nortek);
  a.write("nortek_a/virtual_0.mat", bytes.str());
  fs::copy_file(a.root / "missing_pd0" / "virtual_0.PD0", missing);
  const Result changed = run(batch);
  EXPECT_NE(std::string::npos, changed.err.find("2 ok, 0 failed, 10 skipped")) << changed.err;
  const std::vector<std::string> changed_lines = lines_of(results);
  ASSERT_EQ(14u, changed_lines.size());
  EXPECT_EQ("ok", Json::parse(changed_lines[12])["status"]);
  EXPECT_EQ("ok", Json::parse(changed_lines[13])["status"]);
}

// The nearest sidecar applies, alone; the command line overrides it setting by setting; each
// line says where every value came from, and what it says is what dulo-cli summary computes
// with those values. A sidecar that is not one fails its measurements, naming it.
TEST(CliBatch, SidecarsApplyNearestFirstUnderTheCommandLine) {
  const Archive a("sidecars");
  a.write("dulo.json",
          R"({"settings": {"WTExcludedDistance": 0.3}, "extrap": "Constant,No Slip,0.1667"})");
  a.river("siteA/m", "TRDI", 1);
  a.write("siteA/dulo.json",
          R"({"settings": {"WTExcludedDistance": 0.5, "BTdFilter": "Off"},
              "checked": ["virtual_1.PD0"]})");
  a.river("siteB/m", "SonTek", 2);
  a.river("siteC/m", "TRDI", 3);
  a.write("siteC/dulo.json", R"({"settings": {"NoSuchSetting": 1}})");
  a.river("siteD/m", "TRDI", 4);
  a.write("siteD/dulo.json", R"({"settings": )");
  a.river("siteE/m", "TRDI", 5);
  a.write("siteE/dulo.json", R"({"draft": 0.6})");
  const fs::path results = a.root / "results.jsonl";
  const Result r = run({"batch", a.root.string(), "--out", results.string(), "--set",
                        "BTdFilter=Auto"});
  EXPECT_EQ(1, r.code) << r.err;
  const std::map<std::string, Json> lines = by_path(results);
  ASSERT_EQ(5u, lines.size());
  const std::string root_sidecar = (a.root / "dulo.json").string();
  const std::string a_sidecar = (a.root / "siteA" / "dulo.json").string();

  const Json& site_a = lines.at((a.root / "siteA" / "m" / "virtual.mmt").string());
  ASSERT_EQ("ok", site_a["status"]) << site_a["error"];
  EXPECT_EQ((Json{{"value", 0.5}, {"from", a_sidecar}}), site_a["settings"]["WTExcludedDistance"]);
  EXPECT_EQ((Json{{"value", "Auto"}, {"from", "command line"}}), site_a["settings"]["BTdFilter"]);
  EXPECT_EQ("default", site_a["settings"]["extrapTop"]["from"]);
  EXPECT_EQ("default", site_a["settings"]["NavRef"]["from"]);
  EXPECT_EQ((Json{{"value", Json::array({"virtual_1.PD0"})}, {"from", a_sidecar}}),
            site_a["options"]["checked"]);
  EXPECT_EQ(a_sidecar, site_a["options"]["sidecar"]);
  EXPECT_EQ(false, site_a["transects"][0]["checked"]);
  EXPECT_EQ(true, site_a["transects"][1]["checked"]);
  EXPECT_EQ(site_a["transects"][1]["q"]["total"], site_a["mean"]["total"]);

  const Json& site_b = lines.at((a.root / "siteB" / "m").string());
  ASSERT_EQ("ok", site_b["status"]) << site_b["error"];
  EXPECT_EQ((Json{{"value", 0.3}, {"from", root_sidecar}}), site_b["settings"]["WTExcludedDistance"]);
  EXPECT_EQ((Json{{"value", "Constant,No Slip,0.1667"}, {"from", root_sidecar}}),
            site_b["options"]["extrap"]);
  EXPECT_EQ((Json{{"value", "No Slip"}, {"from", root_sidecar}}), site_b["settings"]["extrapBot"]);
  expect_line_holds_summary(
      site_b, summary_json(summary_files((a.root / "siteB" / "m").string()),
                           {"--set", "WTExcludedDistance=0.3", "--set", "BTdFilter=Auto",
                            "--extrap", "Constant,No Slip,0.1667"}));

  // The transducer 0.4 m deeper than recorded (0.2 m): the unmeasured top layer is thicker.
  const std::string site_e_mmt = (a.root / "siteE" / "m" / "virtual.mmt").string();
  const Json& site_e = lines.at(site_e_mmt);
  ASSERT_EQ("ok", site_e["status"]) << site_e["error"];
  EXPECT_EQ((Json{{"value", 0.6}, {"from", (a.root / "siteE" / "dulo.json").string()}}),
            site_e["options"]["draft"]);
  const Json recorded = summary_json({site_e_mmt}, {"--set", "BTdFilter=Auto"});
  EXPECT_GT(site_e["mean"]["top"].get<double>(), 1.5 * recorded["mean"]["top"].get<double>());

  for (const auto& [site, problem] : {std::pair<std::string, std::string>{"siteC", "NoSuchSetting"},
                                      {"siteD", "is not valid JSON"}}) {
    const Json& line = lines.at((a.root / site / "m" / "virtual.mmt").string());
    EXPECT_EQ("error", line["status"]);
    const std::string error = line["error"];
    EXPECT_EQ(0u, error.find((a.root / site / "dulo.json").string())) << error;
    EXPECT_NE(std::string::npos, error.find(problem)) << error;
  }
}

// --save-dir: each measurement saved as a Dulo file with its XML summary, under a name from its
// path that no other measurement of the batch shares; the files reopen with the line's results,
// and the folder, although inside the archive, is not searched for measurements.
TEST(CliBatch, SaveDirHoldsEveryMeasurementUnderItsOwnName) {
  const Archive a("save");
  a.river("a/site", "TRDI", 1);
  a.river("b/site", "TRDI", 2);
  a.river("sontek", "SonTek", 3);
  const fs::path saved = a.root / "saved";
  const fs::path results = a.root / "results.jsonl";
  const std::vector<std::string> batch = {"batch", a.root.string(), "--out", results.string(),
                                          "--save-dir", saved.string()};
  // On a terminal: the bar, redrawn in place, then cleared before the summary line.
  std::ostringstream out, err;
  ASSERT_EQ(0, dulo::cli::run(batch, out, err, true)) << err.str();
  const std::string shown = err.str();
  EXPECT_NE(std::string::npos, shown.find("\r[########################]  3/3")) << shown;
  const std::string summary_line = "\rdulo-cli: batch: 3 ok, 0 failed, 0 skipped, ";
  EXPECT_NE(std::string::npos, shown.find(summary_line)) << shown;
  const std::map<std::string, std::string> expected = {
      {(a.root / "a" / "site" / "virtual.mmt").string(), "a_site_virtual_Dulo"},
      {(a.root / "b" / "site" / "virtual.mmt").string(), "b_site_virtual_Dulo"},
      {(a.root / "sontek").string(), "sontek_Dulo"}};
  const std::map<std::string, Json> lines = by_path(results);
  ASSERT_EQ(expected.size(), lines.size());
  for (const auto& [path, name] : expected) {
    const Json& line = lines.at(path);
    ASSERT_EQ("ok", line["status"]) << line["error"];
    const std::string mat = (saved / (name + ".mat")).string();
    const std::string xml = (saved / (name + ".xml")).string();
    EXPECT_EQ((Json{{"mat", mat}, {"xml", xml}}), line["saved"]);
    const Json reopened = summary_json({mat});
    EXPECT_EQ("Dulo", reopened["source"]);
    EXPECT_EQ(line["mean"], reopened["mean"]) << path;
    EXPECT_EQ(line["uncertainty"], reopened["uncertainty"]) << path;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(xml.c_str())) << xml;
  }
  const Result again = run(batch);
  EXPECT_EQ(0, again.code) << again.err;
  EXPECT_NE(std::string::npos, again.err.find("0 ok, 0 failed, 3 skipped")) << again.err;
}

// How measurements are found: by kind of file and by content, each file reported once (even
// through a link that loops back).
TEST(CliBatch, FindsMeasurementsByTheirFilesAndContent) {
  const Archive a("discovery");
  a.river("trdi", "TRDI", 1, {{"loop_test", true}});
  a.river("exports", "SonTek", 2, {{"loop_test", true}, {"compass_error_deg", 1.0}});
  fs::create_directories(a.root / "tests_alone");
  fs::copy_file(a.root / "exports" / "Loop_virtual.mat", a.root / "tests_alone" / "Loop_virtual.mat");
  ASSERT_EQ(0, run({"save", (a.root / "trdi" / "virtual.mmt").string(), "-o",
                    (a.root / "exports" / "kept.mat").string()})
                   .code);
  fs::create_directories(a.root / "other");
  dulo::MatFile other;
  other.vars.set("x", dulo::MatValue::scalar(1.0));
  other.write((a.root / "other" / "numbers.mat").string());
  a.write("other/noise.mat", std::string(4000, 'x'));
  a.write("other/readme.txt", "notes");
  // A link back to the top: followed, but no folder is searched twice.
  fs::create_directory_symlink(a.root, a.root / "exports" / "up");

  const dulo::cli::Discovery found = dulo::cli::find_measurements(
      {a.root.string(), (a.root / "other" / "readme.txt").string()});
  EXPECT_EQ(std::vector<std::string>{(a.root / "other" / "readme.txt").string()}, found.ignored);
  using Kind = dulo::cli::BatchItem::Kind;
  struct Expected {
    std::string path;
    Kind kind;
    std::vector<std::string> load;
    std::vector<std::string> also;  // among the files it depends on
    std::string problem;
  };
  const auto at = [&](const std::string& p) { return (a.root / p).string(); };
  const std::string compass = [&] {
    for (const fs::directory_entry& e : fs::directory_iterator(a.root / "exports" / "CompassCal"))
      return e.path().string();
    return std::string();
  }();
  const std::vector<Expected> expected = {
      {at("exports"), Kind::Exports, {at("exports/virtual_0.mat"), at("exports/virtual_1.mat")},
       {at("exports/Loop_virtual.mat"), compass}, ""},
      {at("exports/kept.mat"), Kind::Saved, {at("exports/kept.mat")}, {}, ""},
      {at("other/noise.mat"), Kind::Unusable, {}, {}, "is not a MATLAB file"},
      {at("other/numbers.mat"), Kind::Unusable, {}, {}, "is neither a measurement saved by Dulo"},
      {at("tests_alone"), Kind::Unusable, {}, {at("tests_alone/Loop_virtual.mat")},
       "holds moving-bed test exports (Loop_virtual.mat) but no transect export"},
      {at("trdi/virtual.mmt"), Kind::Trdi, {at("trdi/virtual.mmt")},
       {at("trdi/virtual_0.PD0"), at("trdi/virtual_1.PD0"), at("trdi/virtual_loop_LBT.PD0")}, ""}};
  ASSERT_EQ(expected.size(), found.items.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const Expected& e = expected[k];
    const dulo::cli::BatchItem& item = found.items[k];
    EXPECT_EQ(e.path, item.path);
    EXPECT_EQ(e.kind, item.kind) << e.path;
    if (e.kind != Kind::Unusable) {
      EXPECT_EQ(e.load, item.load) << e.path;
    }
    for (const std::string& f : e.also)
      EXPECT_NE(item.files.end(), std::find(item.files.begin(), item.files.end(), f))
          << e.path << " lacks " << f;
    EXPECT_EQ(0u, item.problem.find(e.problem)) << e.path << ": " << item.problem;
  }
}

// The header reading that sorts MATLAB files, on a real RiverSurveyor Live export: its records,
// and the same file cut short.
TEST(CliBatch, MatVariablesOfARealExportAndOfItsTruncatedCopy) {
  DULO_SHARED_FILE(path, "sontek/caputh/Abfluss_v.mat");
  const dulo::cli::MatVariables whole = dulo::cli::read_mat_variables(path.string());
  EXPECT_EQ("", whole.problem);
  for (const char* record : {"System", "Setup", "WaterTrack", "BottomTrack", "Summary"}) {
    const dulo::cli::MatVariable* v = whole.find(record);
    ASSERT_NE(nullptr, v) << record;
    EXPECT_TRUE(v->is_record) << record;
  }
  const dulo::MatFile full = dulo::MatFile::read(path.string());
  EXPECT_EQ(full.vars.size(), whole.variables.size());

  const Archive a("matvars");
  const fs::path cut = a.root / "cut.mat";
  fs::copy_file(path, cut);
  cut_to(cut, fs::file_size(cut) - 1000);
  const dulo::cli::MatVariables part = dulo::cli::read_mat_variables(cut.string());
  EXPECT_EQ(0u, part.problem.find("is truncated")) << part.problem;
  EXPECT_NE(nullptr, part.find("System"));
}

// A task whose process crashes, aborts, exits or hangs takes only itself down, and says how.
TEST(CliBatch, WorkerFailuresAreReportedAndStopNothingElse) {
  struct Case {
    std::function<std::string()> work;
    std::string output, failure;
  };
  const std::vector<Case> cases = {
      {[] { return std::string("result\n"); }, "result\n", ""},
      {[]() -> std::string {
         ::signal(SIGSEGV, SIG_DFL);
         ::raise(SIGSEGV);
         return "never";
       },
       "", "the process working on it was killed by signal 11"},
      {[]() -> std::string { std::abort(); }, "", "the process working on it was killed by signal 6"},
      {[]() -> std::string { ::_exit(3); }, "", "the process working on it ended with status 3"},
      {[]() -> std::string { throw std::runtime_error("lost"); }, "",
       "the process working on it failed without a message"},
      {[]() -> std::string {
         for (;;)
           ::pause();
       },
       "", "the process working on it took longer than 1 s and was stopped"},
      {[] { return std::string("after\n"); }, "after\n", ""}};
  dulo::cli::WorkerPool pool({.workers = 3, .memory_mb = 0, .timeout_s = 1.0});
  std::vector<dulo::cli::WorkerOutcome> outcomes(cases.size());
  std::size_t next = 0, ended = 0;
  while (ended < cases.size()) {
    while (pool.has_room() && next < cases.size()) {
      pool.start(next, cases[next].work);
      ++next;
    }
    for (dulo::cli::WorkerOutcome& o : pool.wait(100)) {
      outcomes[o.task] = o;
      ++ended;
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(cases[k].output, outcomes[k].output) << k;
    EXPECT_EQ(0u, outcomes[k].failure.find(cases[k].failure)) << k << ": " << outcomes[k].failure;
    EXPECT_EQ(cases[k].failure.empty(), outcomes[k].failure.empty()) << k;
  }
}

// Runs the dulo-cli program itself, as a user would: some behaviour shows only in a process
// of its own, which holds no memory of other work. Standard error is not a terminal.
Result run_program(const std::vector<std::string>& args, const fs::path& err_file) {
  std::string command = "'" DULO_CLI_PROGRAM "'";
  for (const std::string& a : args)
    command += " '" + a + "'";
  command += " 2>'" + err_file.string() + "'";
  const int status = std::system(command.c_str());
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, err.str()};
}

// A measurement that needs more memory than its process may take fails as out of memory, and
// the one beside it does not.
TEST(CliBatch, MeasurementBeyondTheMemoryLimitFailsAlone) {
#ifdef DULO_TEST_ASAN
  GTEST_SKIP() << "no memory limit under AddressSanitizer";
#endif
  const Archive a("memory");
  a.river("small", "TRDI", 1);
  a.river("large", "TRDI", 2, {{"width_m", 400}, {"transects", 4}, {"cell_size_m", 0.05},
                               {"max_depth_m", 8.0}});
  const fs::path results = a.root / "results.jsonl";
  const Result r = run_program({"batch", a.root.string(), "--out", results.string(),
                                "--memory-limit", "40"},
                               a.root / "err.txt");
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("1 ok, 1 failed")) << r.err;
  const std::map<std::string, Json> lines = by_path(results);
  EXPECT_EQ("ok", lines.at((a.root / "small" / "virtual.mmt").string())["status"]);
  EXPECT_EQ(
      (a.root / "large" / "virtual.mmt").string() +
          ": out of memory (the limit is 40 MB per measurement; see --memory-limit)",
      lines.at((a.root / "large" / "virtual.mmt").string())["error"]);
}

TEST(CliBatch, UsageErrorsAndRefusals) {
  const Archive a("usage");
  a.river("m", "TRDI", 1);
  fs::create_directories(a.root / "empty");
  const std::string out = (a.root / "results.jsonl").string();
  const std::string root = a.root.string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  for (const Case& c :
       {Case{{"batch", "--out", out}, 2, "dulo-cli: batch: missing PATH"},
        Case{{"batch", root}, 2, "dulo-cli: batch: missing --out RESULTS.jsonl"},
        Case{{"batch", root + "/nowhere", "--out", out}, 2, root + "/nowhere: no such file"},
        Case{{"batch", root, "--out", out, "--jobs", "0"}, 2, "--jobs"},
        Case{{"batch", root, "--out", out, "--set", "Bogus=1"}, 2, "unknown setting 'Bogus'"},
        Case{{"batch", root, "--out", out, "--extrap", "Power"}, 2, "--extrap takes"},
        Case{{"batch", (a.root / "empty").string(), "--out", out}, 1, "no measurement found"}}) {
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  // A second batch on results another batch is writing.
  const dulo::cli::ResultsFile busy(out);
  const Result r = run({"batch", root, "--out", out});
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find(out + ": another batch is writing it")) << r.err;
}

}  // namespace
