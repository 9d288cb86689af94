#pragma once
// Finding the measurements of a batch under the files and folders given:
//  - each WinRiver II measurement file (*.mmt) is a measurement, read with the PD0 files it names;
//  - the RiverSurveyor Live exports (*.mat) of one folder are one measurement, their transects in
//    the order of their names; exports whose names begin with "loop" or "smba" are its moving-bed
//    tests, and the CompassCal and SystemTest sub-folders hold its compass calibrations and
//    system tests;
//  - each measurement Dulo saved (a MATLAB file with the variables meas_struct and version,
//    whatever its name) is a measurement of its own;
//  - any other MATLAB file is reported, not passed over: one that cannot be read (damaged,
//    truncated) goes with the exports of its folder when there are any, since it may be one of
//    their transects, else it stands alone as a file that failed; one that reads but is neither
//    a saved measurement nor an export stands alone too.
// Files named on the command line follow the same rules as files found in folders. Other files
// (PD0 files among them, which are read through their MMT file) are no measurements.

#include <string>
#include <vector>

namespace dulo::cli {

struct BatchItem {
  enum class Kind { Trdi, Exports, Saved, Unusable };
  Kind kind = Kind::Unusable;
  // What the result names: the MMT file, the exports' folder, the saved file, or the file (or
  // folder of moving-bed tests) that is no measurement.
  std::string path;
  // The files the measurement is loaded from: the MMT file, the transect exports, the saved
  // file.
  std::vector<std::string> load;
  // Every file its result depends on: those, the PD0 files, the moving-bed tests, the compass
  // calibrations and system tests.
  std::vector<std::string> files;
  // Why an unusable item is no measurement.
  std::string problem;
  // Its name among the files a batch saves ("site_2019_Dulo.mat" for ".../site/2019/..."):
  // its path below the folder given on the command line, unique within the batch.
  std::string save_name;
};

struct Discovery {
  std::vector<BatchItem> items;  // in the order of their paths
  // Files named on the command line that are no measurement files, ignored.
  std::vector<std::string> ignored;
};

// The measurements under `paths` (files and folders, which must exist), never looking into the
// folders `excluded` (where the batch saves its own files).
Discovery find_measurements(const std::vector<std::string>& paths,
                            const std::vector<std::string>& excluded = {});

// A path made absolute and normal ("a/./b/../c" -> "/cwd/a/c"), as a batch names its files.
std::string absolute_path(const std::string& path);

}  // namespace dulo::cli
