#pragma once
// Writes a WinRiver II measurement file (MMT) naming the PD0 files of a measurement, with one
// field and one active configuration per transect, laid out as WinRiver II 2.18 writes them.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dulo::vr {

struct MmtTransect {
  std::string pd0_file;  // file name relative to the MMT file's folder
  bool checked = true;
  bool begin_left_bank = true;
  double begin_shore_distance_m = 0.0;
  double end_shore_distance_m = 0.0;
  int left_edge_type = 0;  // 0 triangular, 1 rectangular, 2 custom
  int right_edge_type = 0;
  double left_edge_coeff = 0.3535;
  double right_edge_coeff = 0.3535;
  int shore_pings_avg = 10;
  int top_method = 0;     // 0 power, 1 constant, 2 3-point
  int bottom_method = 0;  // 0 power, 2 no slip
  double exponent = 0.1667;
  double transducer_depth_m = 0.0;
  double magnetic_variation_deg = 0.0;
  int river_depth_source = 4;  // composite
  double firmware = 10.16;
  double cell_size_m = 0.25;
  int cells = 40;
  double blank_m = 0.25;
};

struct MmtMeasurement {
  std::string site_name = "Virtual River";
  std::string station_number = "00000000";
  std::string remarks;
  std::string reference = "BT";  // navigation reference "BT", "GGA" or "VTG"
  std::string serial_number = "0";
  double water_temperature_c = 15.0;
  std::string measurement_date = "06/15/2026";
  std::vector<MmtTransect> transects;
  // Moving-bed tests, listed under QA_QC/Moving_Bed_Test: loops (MBTType 0), then stationary
  // tests (MBTType 1).
  std::vector<MmtTransect> loop_tests;
  std::vector<MmtTransect> stationary_tests;
  // System tests, compass calibrations and evaluations under QA_QC: (time stamp, text).
  std::vector<std::pair<std::string, std::string>> system_tests;
  std::vector<std::pair<std::string, std::string>> compass_calibrations;
  std::vector<std::pair<std::string, std::string>> compass_evaluations;
};

// The MMT text of a measurement.
std::string mmt_text(const MmtMeasurement& m, const std::string& file_name);

// Writes the MMT file: to a temporary file beside it first, renamed when complete.
void write_mmt(const std::filesystem::path& path, const MmtMeasurement& m);

}  // namespace dulo::vr
