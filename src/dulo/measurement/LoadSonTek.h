#pragma once
// SonTek and Nortek transects exported by RiverSurveyor Live, made ready for processing as the
// acquisition program processed them: in earth coordinates, referred to the first transect's
// navigation reference, bottom track held over short gaps, depths averaged simply and held over
// gaps, and the water velocities filtered below the bed and interpolated within each profile.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/transect/TransectData.h"

#include <string>
#include <vector>

namespace dulo {

struct SonTekMeasurement {
  std::vector<std::string> files;  // the exports, in the order given
  std::string source;              // "SonTek" or "Nortek": the maker of the first transect
  std::string station_name;        // from the last export's site information, where given
  std::string station_number;
  std::string processing;  // empty until settings are applied
  std::vector<TransectData> transects;
  std::string nav_ref;  // the boat velocity every transect is referred to: "bt_vel", ...
  // The loop and stationary tests exported beside the transects (SonTekMovingBedFiles.h).
  std::vector<MovingBedTests> mb_tests;
};

// Reads the exports (several at once when there are several) and assembles one transect from
// each, in the order given, with the station of the last one. Unreadable or unsupported files
// stop with a FileError naming the file.
SonTekMeasurement read_sontek_transects(const std::vector<std::string>& files);

// The acquisition program's processing of every transect. The navigation reference is the one
// the first transect selected, or bottom track when any transect lacks that GPS velocity.
void prepare_sontek_transects(SonTekMeasurement& measurement);

// Both, in that order: the transects of a SonTek or Nortek measurement as RiverSurveyor Live
// configured them. (The compass calibrations, system tests and moving-bed tests of the folder
// are read between the two by the measurement's loading.)
SonTekMeasurement load_sontek(const std::vector<std::string>& files);

}  // namespace dulo
