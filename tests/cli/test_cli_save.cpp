// dulo-cli save: the saved file and its XML summary beside it, every command reading the saved
// file back as saved, and the refusals.

#include "CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Result = dulo::test::CliResult;
const auto run = dulo::test::run_cli;

const std::string kExample =
    (fs::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string();

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& tag)
      : path(fs::temp_directory_path() / ("dulo_cli_save_" + tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

nlohmann::json summary(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"summary", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const Result r = run(all);
  EXPECT_EQ(0, r.code) << r.err;
  return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
}

TEST(CliSave, WritesTheFileAndItsSummaryAndReopensWithTheSameResults) {
  const TempFolder dir("roundtrip");
  const std::string out = (dir.path / "river_Dulo").string();  // ".mat" is added
  const Result r = run({"save", kExample, "-o", out, "--set", "WTsnrFilter=Off"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(out + ".mat\n" + out + ".xml\n", r.out);
  ASSERT_TRUE(fs::exists(out + ".mat"));

  // The summary beside it is well-formed and carries the discharges of the saved measurement.
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_file((out + ".xml").c_str()));
  EXPECT_STREQ("river_Dulo", xml.child("Channel").attribute("DuloFilename").value());

  // Reopened as saved (the default for a saved file) it reports what the original reports with
  // the same settings, and the save among its comments.
  const nlohmann::json original = summary({kExample, "--set", "WTsnrFilter=Off"});
  const nlohmann::json saved = summary({out + ".mat"});
  EXPECT_EQ("Dulo", saved["source"]);
  EXPECT_EQ(original["processing"], saved["processing"]);
  ASSERT_EQ(original["transects"].size(), saved["transects"].size());
  for (std::size_t i = 0; i < saved["transects"].size(); ++i)
    EXPECT_EQ(original["transects"][i]["q"], saved["transects"][i]["q"]) << i;
  EXPECT_EQ(original["mean"], saved["mean"]);
  EXPECT_EQ(original["uncertainty"], saved["uncertainty"]);
  const std::string xml_total =
      xml.child("Channel").child("ChannelSummary").child("Discharge").child_value("Total");
  std::ostringstream mean_total;
  mean_total.setf(std::ios::fixed);
  mean_total.precision(3);
  mean_total << saved["mean"]["total"].get<double>();
  EXPECT_EQ(mean_total.str(), xml_total);

  // Reprocessed with Dulo's processing, the saved measurement gives the original's discharges.
  const nlohmann::json reprocessed = summary({out + ".mat", "--processing", "Dulo"});
  for (std::size_t i = 0; i < reprocessed["transects"].size(); ++i)
    EXPECT_NEAR(original["transects"][i]["q"]["total"].get<double>(),
                reprocessed["transects"][i]["q"]["total"].get<double>(),
                1e-9 * std::abs(original["transects"][i]["q"]["total"].get<double>()));

  // Changed and saved again, over the first file.
  const Result again =
      run({"save", out + ".mat", "-o", out + ".mat", "--set", "WTsnrFilter=Auto"});
  ASSERT_EQ(0, again.code) << again.err;
  const nlohmann::json changed = summary({out + ".mat"});
  const nlohmann::json direct = summary({kExample, "--set", "WTsnrFilter=Auto"});
  for (std::size_t i = 0; i < changed["transects"].size(); ++i)
    EXPECT_NEAR(direct["transects"][i]["q"]["total"].get<double>(),
                changed["transects"][i]["q"]["total"].get<double>(),
                1e-9 * std::abs(direct["transects"][i]["q"]["total"].get<double>()));
}

TEST(CliSave, OtherCommandsReadTheSavedFile) {
  const TempFolder dir("commands");
  const std::string mat = (dir.path / "river_Dulo.mat").string();
  ASSERT_EQ(0, run({"save", kExample, "-o", mat}).code);
  const Result settings = run({"settings", mat});
  EXPECT_EQ(0, settings.code) << settings.err;
  const std::string kml = (dir.path / "river.kml").string();
  const Result track = run({"kml", mat, "-o", kml});
  EXPECT_EQ(0, track.code) << track.err;
  EXPECT_TRUE(fs::exists(kml));
}

TEST(CliSave, RefusalsLeaveNothingBehind) {
  const TempFolder dir("refusals");
  // No output named.
  const Result missing = run({"save", kExample});
  EXPECT_EQ(2, missing.code);
  EXPECT_NE(std::string::npos, missing.err.find("-o")) << missing.err;

  // A folder that does not exist: the file is named and nothing is reported as written.
  const std::string nowhere = (dir.path / "no_such_folder" / "x_Dulo.mat").string();
  const Result absent = run({"save", kExample, "-o", nowhere});
  EXPECT_EQ(1, absent.code);
  EXPECT_TRUE(absent.out.empty());
  EXPECT_NE(std::string::npos, absent.err.find("x_Dulo")) << absent.err;

  // A previous save stays whole when the folder cannot be written any more.
  const std::string mat = (dir.path / "keep_Dulo.mat").string();
  ASSERT_EQ(0, run({"save", kExample, "-o", mat}).code);
  std::ostringstream before;
  before << std::ifstream(mat, std::ios::binary).rdbuf();
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(dir.path.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights to any folder";
  const Result locked = run({"save", kExample, "-o", mat, "--set", "WTsnrFilter=Off"});
  EXPECT_EQ(1, locked.code);
  std::ostringstream after;
  after << std::ifstream(mat, std::ios::binary).rdbuf();
  EXPECT_EQ(before.str(), after.str());
}

}  // namespace
