#pragma once
// A virtual measurement: a scenario (river, boat, instrument) turned into the files a TRDI
// instrument and WinRiver II would record, or the MATLAB exports of a SonTek or Nortek instrument
// made with RiverSurveyor Live, with the true discharge of each transect.
//
// Layers of the truth, per ensemble (each ensemble stands for the track between the previous ping
// and its own; the first ping opens the track):
//  - top: from the surface to the top of the first cell (draft + distance to cell 1 - size/2);
//  - middle: from there to the bottom of the last cell above the side-lobe cutoff of the ensemble,
//    the cutoff being (shallowest beam range) x cos(beam angle) - lag effect + draft (a SonTek
//    export discards the same share of the range, 1 - cos(beam angle), and its transmit length
//    gives the same lag effect);
//  - bottom: from there to the bed;
//  - left, right: the whole water column between the bank and the first or last ping.
// Discharge is positive downstream, whichever bank a transect starts from.

#include "MmtWriter.h"
#include "Pd0Writer.h"
#include "River.h"
#include "SonTekWriter.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dulo::vr {

struct Scenario {
  // The files written: "TRDI" (WinRiver II: MMT and PD0), "SonTek" or "Nortek" (RiverSurveyor
  // Live MATLAB exports).
  std::string format = "TRDI";
  std::string units = "SI";  // of the SonTek and Nortek exports: "SI" or "English"
  std::string navigation_reference = "BT";  // "BT", "GGA" or "VTG"
  std::string raw_gps = "records";  // SonTek RawGPSData: "records" (every record) or "samples"
  // SonTek and Nortek: samples recorded at each edge, the boat held at the edge distance.
  int edge_samples = 10;

  Channel channel;
  Profile profile;
  double mean_velocity_mps = 1.0;
  double flow_direction_deg = 0.0;  // azimuth the water flows towards

  int transects = 4;
  std::string first_start_bank = "Left";  // then alternating
  std::vector<std::string> start_banks;   // or the start bank of every transect
  double crossing_angle_deg = 0.0;        // course off the perpendicular, towards downstream
  bool loop_test = false;       // also a moving-bed loop test: across and back from the first bank
  // Also a stationary moving-bed test: the boat held mid-channel for `stationary_duration_s`.
  bool stationary_test = false;
  double stationary_duration_s = 300.0;
  double boat_speed_mps = 1.0;  // progress across the channel
  double ensemble_duration_s = 1.0;
  double left_edge_m = 5.0;
  double right_edge_m = 5.0;
  // Custom edges whose coefficient makes the edge method exact for this river: the true edge
  // discharge over (depth x mean measured cell velocity x distance) at the nearest ping.
  bool matched_edges = false;

  double firmware = 10.16;  // a Rio Grande's
  int frequency_khz = 1200;
  int beam_angle_deg = 20;  // 25 by default for SonTek and Nortek instruments
  double cell_size_m = 0.25;
  double blank_m = 0.25;
  double draft_m = 0.2;
  double transmit_pulse_m = 0.3;
  double lag_m = 0.1;
  std::string coord_sys = "Beam";
  double speed_of_sound_mps = 1480.0;

  std::optional<double> heading_deg;  // none: the boat heads along its course
  double yaw_deg = 0.0;  // the heading swings this far either way, over 20 pings
  double pitch_deg = 0.0;
  double roll_deg = 0.0;
  double magnetic_variation_deg = 0.0;

  double velocity_noise_mps = 0.0;  // standard deviation added to every beam velocity
  double missing_ensembles = 0.0;   // fraction of pings not recorded
  double bad_cells = 0.0;           // fraction of cells recorded as bad
  double bad_bottom_track = 0.0;    // fraction of pings whose bottom track is recorded bad
  double moving_bed_mps = 0.0;      // downstream speed of the bed seen by bottom track

  bool gps = true;
  // Tests made before the measurement: a system test "pass", "fail" or "none", and compass
  // calibration and evaluation records with this error (degrees); none without a value.
  std::string system_test = "none";
  std::optional<double> compass_error_deg;
  double origin_lat_deg = 64.56;  // position of the left-bank end of the section
  double origin_lon_deg = -149.09;
  int year = 2026, month = 6, day = 15, hour = 12, minute = 0;

  // The distance from the transducer to the centre of cell 1.
  double bin1_distance_m() const { return blank_m + cell_size_m; }
};

// Reads a scenario; every key is optional. Throws std::invalid_argument for an unknown key or a
// value of the wrong kind.
Scenario scenario_from_json(const nlohmann::json& j);

struct Truth {
  double top = 0.0, middle = 0.0, bottom = 0.0, left = 0.0, right = 0.0, total = 0.0;
};

struct GeneratedTransect {
  std::string start_bank;
  std::vector<Pd0Ensemble> ensembles;  // TRDI
  MmtTransect mmt;
  SonTekTransect sontek;  // SonTek and Nortek
  Truth truth;
};

// The text output of a test made before the measurement, as the acquisition program keeps it.
struct PreTest {
  std::string time_stamp;
  std::string text;
};

struct GeneratedMeasurement {
  std::string format = "TRDI";
  std::vector<PreTest> system_tests;
  std::vector<PreTest> compass_calibrations;
  std::vector<PreTest> compass_evaluations;
  MmtMeasurement mmt;
  SonTekInstrument sontek;
  std::vector<GeneratedTransect> transects;
  // Moving-bed tests; their truth holds no discharge.
  std::vector<GeneratedTransect> loop_tests;
  std::vector<GeneratedTransect> stationary_tests;
  double moving_bed_mps = 0.0;
  double flow_direction_deg = 0.0;
};

// The measurement of a scenario; `seed` drives the noise and the missing data.
GeneratedMeasurement generate(const Scenario& s, unsigned seed);

// Writes the folder and truth.json. TRDI: NAME.mmt and one PD0 file per transect and test.
// SonTek and Nortek: NAME_k.mat for transect k (from 0), Loop_NAME.mat and SMBA_NAME.mat for the
// moving-bed tests.
void write_measurement(const std::filesystem::path& folder, const std::string& name,
                       const GeneratedMeasurement& m);

}  // namespace dulo::vr
