#pragma once
// A WinRiver II measurement made ready for processing as WinRiver II processed it: its
// transects in earth coordinates, referred to the site's navigation reference, filtered with
// the thresholds of the measurement's configuration, interpolated the acquisition program's
// way, and at the speed of sound WinRiver II used.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/transect/TransectData.h"

#include <string>
#include <string_view>
#include <vector>

namespace dulo {

// The filter thresholds WinRiver II applied, read from one configuration; they serve every
// transect of the measurement.
struct TrdiThresholds {
  int wt_beam = 4;
  std::string wt_difference = "Manual";
  double wt_difference_threshold = kNaN;  // m/s
  std::string wt_vertical = "Manual";
  double wt_vertical_threshold = kNaN;  // m/s
  int bt_beam = 4;
  std::string bt_difference = "Manual";
  double bt_difference_threshold = kNaN;
  std::string bt_vertical = "Manual";
  double bt_vertical_threshold = kNaN;
  std::string depth_weighting = "IDW";  // "Simple" or "IDW"
  std::string depth_valid_method = "TRDI";
  std::string depth_screening = "TRDI";  // "None" or "TRDI"
};

// Single settings of a configuration: 4 beams required unless 3-beam solutions are allowed;
// inverse-distance weighted depths unless the plain mean is asked for; depth screening on or
// off.
int set_num_beam_wt_threshold_trdi(const MMTtransect& entry);
int set_num_beam_bt_threshold_trdi(const MMTtransect& entry);
std::string set_depth_weighting_trdi(const MMTtransect& entry);
std::string set_depth_screening_trdi(const MMTtransect& entry);

// The thresholds of an MMT transect entry's active configuration. A threshold that is missing
// or not a number stops with a FileError naming `file` and the setting.
TrdiThresholds trdi_thresholds(const MMTtransect& entry, const std::string& file);

// Filters the transect's water and bottom-track velocities with the thresholds and processes
// its depths with WinRiver II's depth rules.
void thresholds_trdi(TransectData& transect, const TrdiThresholds& thresholds);

struct TrdiMeasurement {
  std::string file;  // the MMT file
  MMTtrdi mmt;
  std::string station_name;
  std::string station_number;
  std::string processing = "WR2";
  std::vector<TransectData> transects;
  std::vector<MMTtransect> entries;  // the MMT entry each transect came from
  std::string nav_ref;               // "BT", "GGA", "VTG" or the site's own text
  // The moving-bed tests recorded with the measurement ("Q" loads), processed, with those that
  // decide the moving-bed condition and correct the discharge chosen for the navigation
  // reference.
  std::vector<MovingBedTests> mb_tests;
  std::vector<MMTtransect> mb_entries;  // the MMT entry each moving-bed test came from
};

// Reads the MMT file and its PD0 files and prepares the discharge transects ("Q"), or the
// moving-bed tests ("MB"), for processing as WinRiver II configured it. With `checked`, only
// the transects checked in WinRiver II are loaded. Unreadable files stop with a FileError.
TrdiMeasurement load_trdi(const std::string& mmt_file, std::string_view transect_type = "Q",
                          bool checked = false);

// The measurement's moving-bed tests, each processed as its MMT entry names it, and the choice
// of the tests that decide the moving-bed condition and correct the discharge.
void load_trdi_moving_bed_tests(TrdiMeasurement& measurement);

// The preparation alone, for transects already assembled from `mmt`.
void prepare_trdi_transects(TrdiMeasurement& measurement);

}  // namespace dulo
