/*
 * Finds the SonTek moving-bed test exports and loads them as MovingBedTests.
 * sontek_moving_bed_test_type classifies a path by its .mat extension and name prefix, and
 * sontek_moving_bed_test_files applies it to a folder and sorts the matches by file name. The
 * file-list loader reads the files in parallel and sets the failures aside. The measurement
 * overload gathers the files beside the last transect plus the named ones, stores the tests, and
 * then chooses the correcting tests for the first transect's boat reference.
 */
#include "dulo/measurement/SonTekMovingBedFiles.h"

#include "dulo/io/FileError.h"
#include "dulo/numeric/parallel.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace dulo {

namespace fs = std::filesystem;

std::string sontek_moving_bed_test_type(const std::string& file) {
  const fs::path path(file);
  std::string ext = path.extension().string();
  std::string name = path.filename().string();
  const auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  // Both parts are lowered: "Loop_1.MAT" gives "Loop", "SMBA2.mat" gives "Stationary", and
  // "loop.txt" gives "".
  lower(ext);
  lower(name);
  if (ext != ".mat")
    return {};
  // rfind from position 0 succeeds only when the name starts with the prefix.
  if (name.rfind("loop", 0) == 0)
    return "Loop";
  if (name.rfind("smba", 0) == 0)
    return "Stationary";
  return {};
}

std::vector<std::string> sontek_moving_bed_test_files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // A listing error ends the loop quietly, so a missing or unreadable folder yields an empty or
  // partial list rather than an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A file whose type cannot be read is skipped, since is_regular_file with an error code gives
    // false.
    if (it->is_regular_file(type_ec) && !sontek_moving_bed_test_type(it->path().string()).empty())
      files.push_back(it->path().string());
  }
  // Sorted by file name alone, so the order does not depend on the directory listing.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  return files;
}

std::vector<MovingBedTests> load_sontek_moving_bed_tests(
    const std::vector<std::string>& files,
    std::vector<std::pair<std::string, std::string>>* dropped) {
  // Each test is read and evaluated on its own, side by side; the list keeps the files' order.
  std::vector<std::optional<MovingBedTests>> tests(files.size());
  std::vector<std::string> problems(files.size());
  // Each task writes only slot k of tests and problems, so the tasks share no writable state and
  // the results keep the files' order.
  parallel_for(static_cast<Index>(files.size()), [&](Index n) {
    const auto k = static_cast<std::size_t>(n);
    try {
      MovingBedTests t;
      t.populate_data("SonTek", files[k], sontek_moving_bed_test_type(files[k]));
      tests[k] = std::move(t);
    } catch (const FileError& e) {
      // A FileError keeps its problem() text; any other exception keeps what().
      problems[k] = e.problem();
    } catch (const std::exception& e) {
      problems[k] = e.what();
    }
  });
  std::vector<MovingBedTests> out;
  // Failed files are left out of the result, and when dropped is null their reasons are discarded.
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (tests[k])
      out.push_back(std::move(*tests[k]));
    else if (dropped != nullptr)
      dropped->emplace_back(files[k], problems[k]);
  }
  return out;
}

std::vector<MovingBedTests> sontek_moving_bed_tests(
    const std::string& folder, std::vector<std::pair<std::string, std::string>>* dropped) {
  return load_sontek_moving_bed_tests(sontek_moving_bed_test_files(folder), dropped);
}

void load_sontek_moving_bed_tests(SonTekMeasurement& measurement,
                                  const std::vector<std::string>& named_tests,
                                  std::vector<std::pair<std::string, std::string>>* dropped) {
  std::vector<std::string> files;
  // With no transect files, only named_tests are loaded.
  if (!measurement.files.empty()) {
    const fs::path folder = fs::path(measurement.files.back()).parent_path();
    // A bare file name has an empty parent path, which means the current directory.
    files = sontek_moving_bed_test_files(folder.empty() ? "." : folder.string());
  }
  for (const std::string& f : named_tests) {
    const auto same = [&](const std::string& g) {
      std::error_code ec;
      // With an error code, equivalent gives false when a path cannot be resolved, so a named file
      // that does not exist is still added and later reported in dropped. Because files grows
      // inside the loop, an existing test named twice is loaded once.
      return fs::equivalent(f, g, ec);
    };
    if (std::none_of(files.begin(), files.end(), same))
      files.push_back(f);
  }
  measurement.mb_tests = load_sontek_moving_bed_tests(files, dropped);
  // With no tests read, nothing is chosen for correction.
  if (measurement.mb_tests.empty())
    return;
  // The first transect's selected boat velocity decides, and without transects the measurement's
  // nav_ref is used.
  const std::string& selected = measurement.transects.empty()
                                    ? measurement.nav_ref
                                    : measurement.transects.front().boat_vel.selected;
  MovingBedTests::auto_use_2_correct(measurement.mb_tests, MovingBedTests::boat_ref_of(selected));
}

}  // namespace dulo
