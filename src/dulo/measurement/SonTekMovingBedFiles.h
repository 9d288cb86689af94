#pragma once
// The moving-bed tests RiverSurveyor Live exports beside a measurement's transects: loop tests in
// files whose names begin with "loop", stationary tests in files whose names begin with "smba"
// (either case), each a transect export of its own.

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/discharge/MovingBedTests.h"

#include <string>
#include <utility>
#include <vector>

namespace dulo {

// "Loop", "Stationary", or "" for a file that is not a moving-bed test export.
std::string sontek_moving_bed_test_type(const std::string& file);

// The moving-bed test exports in a folder, sorted by name (directory listings come in no fixed
// order, and the last valid loop is the one that decides).
std::vector<std::string> sontek_moving_bed_test_files(const std::string& folder);

// Each file read and evaluated as the test its name says. A file that cannot be read leaves its
// test out, with the file and the reason in `dropped` when given, so that one damaged test does
// not stop the measurement.
std::vector<MovingBedTests> load_sontek_moving_bed_tests(
    const std::vector<std::string>& files,
    std::vector<std::pair<std::string, std::string>>* dropped = nullptr);

// The tests of a folder.
std::vector<MovingBedTests> sontek_moving_bed_tests(
    const std::string& folder,
    std::vector<std::pair<std::string, std::string>>* dropped = nullptr);

// The measurement's moving-bed tests: the exports beside its last transect file, then
// `named_tests` (test exports named with the transects) that are not among them, each file once;
// then the choice of the tests that decide the moving-bed condition and correct the discharge,
// for the navigation reference of the first transect. Files that cannot be read are left out
// and reported in `dropped`.
void load_sontek_moving_bed_tests(SonTekMeasurement& measurement,
                                  const std::vector<std::string>& named_tests,
                                  std::vector<std::pair<std::string, std::string>>* dropped);

}  // namespace dulo
