#pragma once
// Writes PD0 ensemble files laid out as WinRiver II records them from a Rio Grande or
// Workhorse: fixed and variable leaders, velocity, correlation, echo-intensity and percent-good
// profiles, bottom track, WinRiver II GPS records (binary GGA and VTG, kinds 104 and 105) and the
// raw GGA and VTG sentence texts (0x2101, 0x2102). Values are given in the units Dulo's reader
// gives back; they are quantised as the instrument stores them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dulo::vr {

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct GgaFix {
  double delta_time_s = 0.0;  // sentence time minus ping time
  double utc = 0.0;           // hhmmss.ss
  double lat_deg = 0.0;       // signed: north positive
  double lon_deg = 0.0;       // signed: east positive
  int quality = 1;
  int satellites = 9;
  double hdop = 0.9;
  double altitude_m = 120.0;
};

struct VtgFix {
  double delta_time_s = 0.0;
  double course_true_deg = 0.0;
  double speed_kph = 0.0;
};

struct Pd0Ensemble {
  std::uint32_t number = 1;  // low word and high byte are both written
  // Time of the ping (UTC).
  int year = 2026, month = 6, day = 15, hour = 12, minute = 0;
  double second = 0.0;  // with hundredths

  // Instrument and configuration.
  double firmware = 10.16;  // version.revision
  int frequency_khz = 1200;
  int beam_angle_deg = 20;
  std::string coord_sys = "Beam";  // "Beam", "Inst", "Ship" or "Earth"
  int water_mode = 12;
  int bottom_mode = 5;
  double cell_size_m = 0.25;
  double blank_m = 0.25;
  double bin1_distance_m = 0.5;  // transducer to the centre of cell 1
  double transmit_pulse_m = 0.3;
  double lag_m = 0.1;
  double time_between_pings_s = 0.0;
  int pings = 1;

  // Sensors.
  double heading_deg = 0.0;
  double pitch_deg = 0.0;
  double roll_deg = 0.0;
  double temperature_c = 15.0;
  double salinity_ppt = 0.0;
  double speed_of_sound_mps = 1480.0;
  double transducer_depth_m = 0.0;

  // Water track, one array of 4 beams or components per cell: m/s (NaN for a bad value) and
  // counts.
  std::vector<std::array<double, 4>> velocity_mps;
  std::vector<std::array<int, 4>> correlation;
  std::vector<std::array<int, 4>> echo_intensity;
  std::vector<std::array<int, 4>> percent_good;

  // Bottom track, per beam: velocity (m/s, NaN bad) and vertical range (m, 0 when none).
  std::optional<std::array<double, 4>> bt_velocity_mps;
  std::array<double, 4> bt_range_m{};
  std::array<int, 4> bt_correlation{250, 250, 250, 250};
  std::array<int, 4> bt_amplitude{80, 80, 80, 80};
  std::array<int, 4> bt_percent_good{100, 100, 100, 100};
  std::array<int, 4> bt_rssi{120, 120, 120, 120};

  std::vector<GgaFix> gga;
  std::vector<VtgFix> vtg;
};

// The bytes of one ensemble, checksum included.
std::vector<std::uint8_t> encode_ensemble(const Pd0Ensemble& e);

// The NMEA sentences WinRiver II stores as text beside its binary records.
std::string gga_sentence(const GgaFix& g);
std::string vtg_sentence(const VtgFix& v);

// Writes the ensembles to a file: to a temporary file beside it first, renamed when complete.
void write_pd0(const std::filesystem::path& path, const std::vector<Pd0Ensemble>& ensembles);

}  // namespace dulo::vr
