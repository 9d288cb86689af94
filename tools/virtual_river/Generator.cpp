#include "Generator.h"

#include "dulo/io/AtomicFile.h"

#include <GeographicLib/LocalCartesian.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace dulo::vr {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// A system test as the instrument prints it. WinRiver II's includes the PT3 test: the
// correlation of the receiver's noise at lags 0 to 7 per beam (falling off quickly for a quiet
// receiver), the duty cycles of the sine and cosine channels and the noise floor.
std::string system_test_text(bool trdi, bool pass) {
  std::string text = trdi ? "ADCP system test\r\n\r\n" : "System test\n\n";
  const char* const checks[] = {"Receive path", "Transmit", "Sensors", "RAM test", "ROM test"};
  for (std::size_t k = 0; k < std::size(checks); ++k)
    text += std::string("  ") + checks[k] + " ...... " +
            (!pass && k == 1 ? "FAIL" : "PASS") + (trdi ? "\r\n" : "\n");
  text += trdi ? "  Recorder ...... NOT DETECTED\r\n\r\n" : "\n";
  if (!trdi)
    return text;
  text +=
      "PT3 receive path, hard limited:\r\n"
      "  Lag  Bm1  Bm2  Bm3  Bm4\r\n"
      "    0  255  255  255  255\r\n"
      "    1  153  158  150  152\r\n"
      "    2   68   70   66   69\r\n"
      "    3   25   27   24   26\r\n"
      "    4    8    9    8    9\r\n"
      "    5    3    4    3    3\r\n"
      "    6    2    2    2    2\r\n"
      "    7    1    1    1    1\r\n"
      "\r\n"
      "  Sin duty cycle:   49   51   50   50\r\n"
      "\r\n"
      "  Cos duty cycle:   50   50   49   51\r\n"
      "\r\n"
      "  RSSI noise floor:   40   41   39   40\r\n"
      "\r\n";
  return text;
}

// A compass calibration or evaluation ending with its total error.
std::string compass_text(const char* kind, double error_deg) {
  char line[64];
  std::snprintf(line, sizeof line, "Total error: %.1f deg\r\n", error_deg);
  return std::string(kind) + "\r\n\r\n  Heading, pitch and roll checked in a full turn.\r\n  " +
         line;
}

// Standard deviation of a SonTek or Nortek bottom-track velocity component, m/s.
constexpr double kBottomTrackNoise = 0.003;

// The nominal beam-to-instrument matrix of a 20-degree TRDI instrument, as Dulo uses it.
constexpr double kA = 1.4619;  // rows 1 and 2
constexpr double kB = 0.2661;  // row 3

// Beam velocities whose nominal transformation gives instrument velocity (x, y, z) with a zero
// error velocity.
std::array<double, 4> beams_of(const std::array<double, 3>& inst) {
  const double half_sum = inst[2] / (2.0 * kB);
  return {(half_sum + inst[0] / kA) / 2.0, (half_sum - inst[0] / kA) / 2.0,
          (half_sum - inst[1] / kA) / 2.0, (half_sum + inst[1] / kA) / 2.0};
}

// Instrument velocity of an earth velocity: the transpose of the rotation from instrument to
// earth coordinates for heading h, pitch p and roll r (degrees).
std::array<double, 3> instrument_of(const std::array<double, 3>& e, double h, double p, double r) {
  const double ch = std::cos(h * kDeg), sh = std::sin(h * kDeg);
  const double cp = std::cos(p * kDeg), sp = std::sin(p * kDeg);
  const double cr = std::cos(r * kDeg), sr = std::sin(r * kDeg);
  const double m[3][3] = {{ch * cr + sh * sp * sr, sh * cp, ch * sr - sh * sp * cr},
                          {-sh * cr + ch * sp * sr, ch * cp, -sh * sr - ch * sp * cr},
                          {-cp * sr, sp, cp * cr}};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      out[static_cast<std::size_t>(i)] += m[k][i] * e[static_cast<std::size_t>(k)];
  return out;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long days_from_civil(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097L + doe - 719468L;
}

std::array<double, 3> earth_vector(double speed, double azimuth_deg) {
  return {speed * std::sin(azimuth_deg * kDeg), speed * std::cos(azimuth_deg * kDeg), 0.0};
}

template <typename T>
void read(const nlohmann::json& j, const char* key, T& dst) {
  if (!j.contains(key))
    return;
  try {
    dst = j.at(key).get<T>();
  } catch (const nlohmann::json::exception&) {
    throw std::invalid_argument(std::string("scenario key '") + key +
                                "' has a value of the wrong kind");
  }
}

}  // namespace

Scenario scenario_from_json(const nlohmann::json& j) {
  static const std::vector<std::string> keys = {"format",
                                                "units",
                                                "navigation_reference",
                                                "raw_gps",
                                                "edge_samples",
                                                "stationary_test",
                                                "stationary_duration_s",
                                                "width_m",
                                                "bed",
                                                "max_depth_m",
                                                "bank_depth_m",
                                                "profile",
                                                "exponent",
                                                "slowdown",
                                                "slowdown_power",
                                                "mean_velocity_mps",
                                                "flow_direction_deg",
                                                "transects",
                                                "first_start_bank",
                                                "start_banks",
                                                "crossing_angle_deg",
                                                "loop_test",
                                                "bad_bottom_track",
                                                "firmware",
                                                "boat_speed_mps",
                                                "ensemble_duration_s",
                                                "left_edge_m",
                                                "right_edge_m",
                                                "matched_edges",
                                                "frequency_khz",
                                                "beam_angle_deg",
                                                "cell_size_m",
                                                "blank_m",
                                                "draft_m",
                                                "transmit_pulse_m",
                                                "lag_m",
                                                "coord_sys",
                                                "speed_of_sound_mps",
                                                "heading_deg",
                                                "yaw_deg",
                                                "pitch_deg",
                                                "roll_deg",
                                                "magnetic_variation_deg",
                                                "velocity_noise_mps",
                                                "missing_ensembles",
                                                "bad_cells",
                                                "moving_bed_mps",
                                                "gps",
                                                "system_test",
                                                "compass_error_deg",
                                                "origin_lat_deg",
                                                "origin_lon_deg"};
  if (!j.is_object())
    throw std::invalid_argument("a scenario is a JSON object");
  for (const auto& item : j.items())
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end())
      throw std::invalid_argument("unknown scenario key '" + item.key() + "'");
  Scenario s;
  read(j, "format", s.format);
  read(j, "units", s.units);
  read(j, "navigation_reference", s.navigation_reference);
  read(j, "raw_gps", s.raw_gps);
  read(j, "edge_samples", s.edge_samples);
  read(j, "stationary_test", s.stationary_test);
  read(j, "stationary_duration_s", s.stationary_duration_s);
  read(j, "width_m", s.channel.width_m);
  read(j, "bed", s.channel.bed);
  read(j, "max_depth_m", s.channel.max_depth_m);
  read(j, "bank_depth_m", s.channel.bank_depth_m);
  read(j, "profile", s.profile.kind);
  read(j, "exponent", s.profile.exponent);
  read(j, "slowdown", s.profile.slowdown);
  read(j, "slowdown_power", s.profile.slowdown_power);
  read(j, "mean_velocity_mps", s.mean_velocity_mps);
  read(j, "flow_direction_deg", s.flow_direction_deg);
  read(j, "transects", s.transects);
  read(j, "first_start_bank", s.first_start_bank);
  read(j, "start_banks", s.start_banks);
  read(j, "crossing_angle_deg", s.crossing_angle_deg);
  read(j, "loop_test", s.loop_test);
  read(j, "bad_bottom_track", s.bad_bottom_track);
  read(j, "firmware", s.firmware);
  read(j, "boat_speed_mps", s.boat_speed_mps);
  read(j, "ensemble_duration_s", s.ensemble_duration_s);
  read(j, "left_edge_m", s.left_edge_m);
  read(j, "right_edge_m", s.right_edge_m);
  read(j, "matched_edges", s.matched_edges);
  read(j, "frequency_khz", s.frequency_khz);
  // SonTek and Nortek heads have 25-degree beams.
  if (s.format != "TRDI")
    s.beam_angle_deg = 25;
  read(j, "beam_angle_deg", s.beam_angle_deg);
  read(j, "cell_size_m", s.cell_size_m);
  read(j, "blank_m", s.blank_m);
  read(j, "draft_m", s.draft_m);
  read(j, "transmit_pulse_m", s.transmit_pulse_m);
  read(j, "lag_m", s.lag_m);
  read(j, "coord_sys", s.coord_sys);
  read(j, "speed_of_sound_mps", s.speed_of_sound_mps);
  if (j.contains("heading_deg") && !j.at("heading_deg").is_null()) {
    double h = 0.0;
    read(j, "heading_deg", h);
    s.heading_deg = h;
  }
  read(j, "yaw_deg", s.yaw_deg);
  read(j, "pitch_deg", s.pitch_deg);
  read(j, "roll_deg", s.roll_deg);
  read(j, "magnetic_variation_deg", s.magnetic_variation_deg);
  read(j, "velocity_noise_mps", s.velocity_noise_mps);
  read(j, "missing_ensembles", s.missing_ensembles);
  read(j, "bad_cells", s.bad_cells);
  read(j, "moving_bed_mps", s.moving_bed_mps);
  read(j, "gps", s.gps);
  read(j, "system_test", s.system_test);
  if (j.contains("compass_error_deg") && !j.at("compass_error_deg").is_null()) {
    double e = 0.0;
    read(j, "compass_error_deg", e);
    s.compass_error_deg = e;
  }
  read(j, "origin_lat_deg", s.origin_lat_deg);
  read(j, "origin_lon_deg", s.origin_lon_deg);
  if (s.system_test != "none" && s.system_test != "pass" && s.system_test != "fail")
    throw std::invalid_argument("system_test is \"none\", \"pass\" or \"fail\"");
  if (s.format != "TRDI" && s.format != "SonTek" && s.format != "Nortek")
    throw std::invalid_argument("format is \"TRDI\", \"SonTek\" or \"Nortek\"");
  if (s.units != "SI" && s.units != "English")
    throw std::invalid_argument("units are \"SI\" or \"English\"");
  if (s.navigation_reference != "BT" && s.navigation_reference != "GGA" &&
      s.navigation_reference != "VTG")
    throw std::invalid_argument("navigation_reference is \"BT\", \"GGA\" or \"VTG\"");
  if (s.navigation_reference != "BT" && !s.gps)
    throw std::invalid_argument("a GGA or VTG navigation reference needs the GPS");
  if (s.raw_gps != "records" && s.raw_gps != "samples")
    throw std::invalid_argument("raw_gps is \"records\" or \"samples\"");
  if (s.edge_samples < 1)
    throw std::invalid_argument("edge_samples must be at least 1");
  if (!(s.stationary_duration_s > 0.0))
    throw std::invalid_argument("stationary_duration_s must be positive");
  if (s.first_start_bank != "Left" && s.first_start_bank != "Right")
    throw std::invalid_argument("first_start_bank is \"Left\" or \"Right\"");
  for (const std::string& b : s.start_banks)
    if (b != "Left" && b != "Right")
      throw std::invalid_argument("start_banks holds \"Left\" or \"Right\"");
  if (!s.start_banks.empty() && static_cast<int>(s.start_banks.size()) != s.transects)
    throw std::invalid_argument("start_banks names one bank per transect");
  // The instrument records these distances in whole centimetres.
  for (const auto& [name, v] : {std::pair<const char*, double>{"cell_size_m", s.cell_size_m},
                                {"blank_m", s.blank_m},
                                {"transmit_pulse_m", s.transmit_pulse_m},
                                {"lag_m", s.lag_m}})
    if (!(v >= 0.0) || std::abs(v * 100.0 - std::round(v * 100.0)) > 1e-6)
      throw std::invalid_argument(std::string(name) + " must be a whole number of centimetres");
  if (!(s.cell_size_m > 0.0))
    throw std::invalid_argument("cell_size_m must be positive");
  // Instruments whose nominal beam matrix is the 20-degree one written here: Rio Grande (10.x),
  // Workhorse (50.x, 51.x) and StreamPro-era Rio Grande firmware (31.x).
  const int major = static_cast<int>(std::floor(s.firmware));
  if (s.format == "TRDI" && major != 10 && major != 31 && major != 50 && major != 51)
    throw std::invalid_argument(
        "firmware must be a Rio Grande's (10.x, 31.x) or a Workhorse's (50.x, 51.x)");
  if (!(std::abs(s.crossing_angle_deg) < 80.0))
    throw std::invalid_argument("crossing_angle_deg lies between -80 and 80");
  if (s.coord_sys != "Beam" && s.coord_sys != "Earth")
    throw std::invalid_argument("coord_sys is \"Beam\" or \"Earth\"");
  if (s.transects < 1 || !(s.boat_speed_mps > 0.0) || !(s.ensemble_duration_s > 0.0))
    throw std::invalid_argument(
        "a scenario needs transects, a boat speed and an ensemble duration");
  if (s.left_edge_m < 0.0 || s.right_edge_m < 0.0 ||
      s.left_edge_m + s.right_edge_m >= s.channel.width_m)
    throw std::invalid_argument("the edges leave no channel to cross");
  return s;
}

GeneratedMeasurement generate(const Scenario& s, unsigned seed) {
  const River river(s.channel, s.profile, s.mean_velocity_mps);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  const bool trdi = s.format == "TRDI";
  const double width = s.channel.width_m;
  const double cross_az = s.flow_direction_deg + 90.0;  // from the left bank to the right bank
  const double cell = s.cell_size_m;
  const double bin1 = s.bin1_distance_m();
  const double beam = s.beam_angle_deg;
  const double lag_effect = (s.lag_m + s.transmit_pulse_m + cell) / 2.0;
  const int cells = std::clamp(
      static_cast<int>(std::ceil((s.channel.max_depth_m - s.draft_m - bin1) / cell)) + 3, 1, 255);
  const std::array<double, 3> bed_velocity = earth_vector(s.moving_bed_mps, s.flow_direction_deg);
  const double dt = s.ensemble_duration_s;

  // The section is laid out on the plane tangent to the ellipsoid at its left-bank end, so that
  // its azimuths are true azimuths, as the compass (corrected for variation) and VTG see them.
  const GeographicLib::LocalCartesian plane(s.origin_lat_deg, s.origin_lon_deg, 0.0);

  GeneratedMeasurement out;
  out.format = s.format;
  out.moving_bed_mps = s.moving_bed_mps;
  out.flow_direction_deg = s.flow_direction_deg;
  out.mmt.measurement_date = [&] {
    char d[16];
    std::snprintf(d, sizeof d, "%02d/%02d/%04d", s.month, s.day, s.year);
    return std::string(d);
  }();
  out.mmt.water_temperature_c = 15.0;
  // The tests of the morning, half an hour before the first transect.
  {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:00", s.month, s.day, s.year,
                  (s.hour * 60 + s.minute - 30) / 60 % 24, (s.minute + 30) % 60);
    if (s.system_test != "none")
      out.system_tests.push_back({stamp, system_test_text(trdi, s.system_test == "pass")});
    if (s.compass_error_deg) {
      out.compass_calibrations.push_back(
          {stamp, compass_text("Compass calibration", *s.compass_error_deg)});
      if (trdi)
        out.compass_evaluations.push_back(
            {stamp, compass_text("Compass evaluation", *s.compass_error_deg)});
    }
    const auto pairs = [](const std::vector<PreTest>& tests) {
      std::vector<std::pair<std::string, std::string>> out_pairs;
      for (const PreTest& t : tests)
        out_pairs.emplace_back(t.time_stamp, t.text);
      return out_pairs;
    };
    out.mmt.system_tests = pairs(out.system_tests);
    out.mmt.compass_calibrations = pairs(out.compass_calibrations);
    out.mmt.compass_evaluations = pairs(out.compass_evaluations);
  }
  out.mmt.reference = s.navigation_reference;
  out.sontek.maker = trdi ? "SonTek" : s.format;
  out.sontek.units = s.units;
  out.sontek.track_reference = s.navigation_reference;
  out.sontek.raw_gps = s.raw_gps;
  out.sontek.site_name = out.mmt.site_name;
  out.sontek.station_number = out.mmt.station_number;
  // RiverSurveyor Live counts time from 2000-01-01 00:00.
  const double day_2000_s =
      static_cast<double>(days_from_civil(s.year, s.month, s.day) - days_from_civil(2000, 1, 1)) *
      86400.0;

  const double track = width - s.left_edge_m - s.right_edge_m;
  const int segments = std::max(
      1, static_cast<int>(std::lround(track / (s.boat_speed_mps * dt))));
  const double speed = track / (segments * dt);
  std::uint32_t number = 1;
  double clock_s = s.hour * 3600.0 + s.minute * 60.0;

  const int runs = s.transects + (s.loop_test ? 1 : 0) + (s.stationary_test ? 1 : 0);
  for (int t = 0; t < runs; ++t) {
    GeneratedTransect gt;
    // After the transects come the moving-bed tests: a loop across and back from the first
    // bank, then the boat held mid-channel.
    const bool loop = s.loop_test && t == s.transects;
    const bool stationary = s.stationary_test && t == runs - 1;
    const bool test = loop || stationary;
    const bool left_start =
        test || s.start_banks.empty()
            ? (test ? s.first_start_bank == "Left" : (t % 2 == 0) == (s.first_start_bank == "Left"))
            : s.start_banks[static_cast<std::size_t>(t)] == "Left";
    gt.start_bank = left_start ? "Left" : "Right";
    const double y_first =
        stationary ? width / 2.0 : (left_start ? s.left_edge_m : width - s.right_edge_m);
    const double step = stationary ? 0.0 : (left_start ? 1.0 : -1.0) * speed * dt;
    const int pings = stationary ? std::max(1, static_cast<int>(std::lround(
                                                   s.stationary_duration_s / dt)))
                                 : loop ? 2 * segments
                                        : segments;
    // Where the boat is at ping i (fractions between pings): across the channel, and how far it
    // drifted downstream by the crossing angle.
    const auto y_at = [&](double i) {
      return y_first + (i > segments ? 2.0 * segments - i : i) * step;
    };
    const auto downstream_at = [&](double i) {
      return stationary ? 0.0 : i * dt * speed * std::tan(s.crossing_angle_deg * kDeg);
    };
    const auto position = [&](double i) {
      const double y = y_at(i), downstream = downstream_at(i);
      const double east =
          y * std::sin(cross_az * kDeg) + downstream * std::sin(s.flow_direction_deg * kDeg);
      const double north =
          y * std::cos(cross_az * kDeg) + downstream * std::cos(s.flow_direction_deg * kDeg);
      double lat = 0.0, lon = 0.0, height = 0.0;
      plane.Reverse(east, north, 0.0, lat, lon, height);
      return std::pair<double, double>{lat, lon};
    };
    // A SonTek ping's truth, carried over pings the instrument did not record.
    double pending_q[3] = {0.0, 0.0, 0.0};

    for (int i = 0; i <= pings; ++i) {
      const bool back = i > segments;  // the return leg of a loop
      const double y = y_at(i);
      // Across the channel at `speed`, drifting downstream by the crossing angle.
      const std::array<double, 3> progress =
          earth_vector(speed, (left_start != back) ? cross_az : cross_az + 180.0);
      const std::array<double, 3> drift =
          earth_vector(speed * std::tan(s.crossing_angle_deg * kDeg), s.flow_direction_deg);
      const std::array<double, 3> boat = stationary ? std::array<double, 3>{0.0, 0.0, 0.0}
                                                    : std::array<double, 3>{progress[0] + drift[0],
                                                                            progress[1] + drift[1],
                                                                            0.0};
      const double course = stationary ? std::fmod(s.flow_direction_deg + 180.0, 360.0)
                                       : std::atan2(boat[0], boat[1]) / kDeg;
      // A boat's heading swings about its course as the helmsman holds it.
      const double heading = std::fmod(
          s.heading_deg.value_or(course) +
              s.yaw_deg * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 20.0) + 720.0,
          360.0);
      const double depth = river.depth(y);
      // Beam ranges: each beam meets the bed where its slant path does; the forward and aft beams
      // reach across the channel, the side beams along it.
      std::array<double, 4> range{};
      const double beam_az[4] = {heading + 90.0, heading - 90.0, heading, heading + 180.0};
      for (std::size_t k = 0; k < 4; ++k) {
        const double across = std::tan(beam * kDeg) * std::cos((beam_az[k] - cross_az) * kDeg);
        double h = depth - s.draft_m;
        for (int it = 0; it < 8; ++it)
          h = river.depth(std::clamp(y + h * across, 0.0, width)) - s.draft_m;
        // As recorded: whole centimetres (the truth's layers follow what the instrument records).
        range[k] = std::round(std::max(h, 0.0) * 100.0) / 100.0;
      }
      const double cutoff = *std::min_element(range.begin(), range.end()) * std::cos(beam * kDeg) -
                            lag_effect + s.draft_m;
      int last_valid = -1;
      for (int c = 0; c < cells; ++c)
        if (s.draft_m + bin1 + c * cell < cutoff)
          last_valid = c;

      // Truth of the track this ensemble stands for.
      if (i > 0 && !test) {
        const double ya = std::min(y - step, y), yb = std::max(y - step, y);
        const double top1 = s.draft_m + bin1 - cell / 2.0;
        const double bottom_mid =
            last_valid >= 0 ? s.draft_m + bin1 + last_valid * cell + cell / 2.0 : top1;
        const auto at = [](double z) { return [z](double) { return z; }; };
        const auto bed = [&river](double yy) { return river.depth(yy); };
        const double q_top = river.discharge(ya, yb, at(0.0), at(top1));
        const double q_middle = river.discharge(ya, yb, at(top1), at(bottom_mid));
        const double q_bottom = river.discharge(ya, yb, at(bottom_mid), bed);
        gt.truth.top += q_top;
        gt.truth.middle += q_middle;
        gt.truth.bottom += q_bottom;
        pending_q[0] += q_top;
        pending_q[1] += q_middle;
        pending_q[2] += q_bottom;
      }

      if (i > 0 && i < pings && uniform(rng) < s.missing_ensembles) {
        ++number;  // a ping the instrument did not record
        clock_s += dt;
        continue;
      }

      if (!trdi) {
        // A SonTek or Nortek sample: velocities in earth coordinates as the instrument computed
        // them, with its noise and a dither of half a millimetre per second (the export rounds
        // to mm/s).
        const auto measured = [&](const std::array<double, 3>& earth) {
          std::array<double, 4> v = {earth[0], earth[1], earth[2], 0.0};
          if (s.velocity_noise_mps > 0.0)
            for (double& x : v)
              x += s.velocity_noise_mps * noise(rng);
          for (double& x : v)
            x += (uniform(rng) - 0.5) * 0.001;
          return v;
        };
        // The boat at an edge is held still at the edge distance.
        const auto sample = [&](int phase, bool still, double from_i) {
          SonTekSample x;
          x.time_s = day_2000_s + std::round(clock_s * 100.0) / 100.0;
          x.step = phase;
          x.heading_deg = std::fmod(heading - s.magnetic_variation_deg + 720.0, 360.0);
          x.pitch_deg = s.pitch_deg;
          x.roll_deg = s.roll_deg;
          const std::array<double, 3> moving =
              still ? std::array<double, 3>{0.0, 0.0, 0.0} : boat;
          for (int c = 0; c < cells; ++c) {
            const double z = s.draft_m + bin1 + c * cell;
            std::array<double, 4> v{kMissing, kMissing, kMissing, kMissing};
            if (z < depth) {
              const std::array<double, 3> water =
                  earth_vector(river.velocity_at(y, z), s.flow_direction_deg);
              v = measured({water[0] - moving[0], water[1] - moving[1], 0.0});
            }
            if (uniform(rng) < s.bad_cells)
              v = {kMissing, kMissing, kMissing, kMissing};
            x.water_mps.push_back(v);
            x.snr_db.push_back(z < depth ? std::max(25.0, 55.0 - 0.5 * c) : 8.0);
          }
          x.bt_mps = measured(
              {bed_velocity[0] - moving[0], bed_velocity[1] - moving[1], bed_velocity[2]});
          // Bottom track always carries the instrument's own few mm/s: a bottom velocity repeated
          // to the millimetre in all four components is what a stuck instrument records, and
          // is rejected as such.
          for (double& v : x.bt_mps)
            v += kBottomTrackNoise * noise(rng);
          x.bt_range_m = range;
          if (s.bad_bottom_track > 0.0 && uniform(rng) < s.bad_bottom_track) {
            x.bt_mps = {kMissing, kMissing, kMissing, kMissing};
            x.bt_range_m = {0.0, 0.0, 0.0, 0.0};
          }
          x.vb_range_m = std::round(std::max(depth - s.draft_m, 0.0) * 100.0) / 100.0;
          x.boat_mps = {moving[0], moving[1]};
          x.cells_above_sidelobe = last_valid + 1;
          if (s.gps) {
            // Five records a second, the last at the ping, along the track since the previous
            // sample.
            const int records = std::max(1, static_cast<int>(std::lround(dt / 0.2)));
            for (int j = 1; j <= records; ++j) {
              const double frac = static_cast<double>(j) / records;
              const double at_i = still ? from_i : from_i + frac * (i - from_i);
              const auto [lat, lon] = position(at_i);
              const double delta = (frac - 1.0) * dt;
              const long day_cs = std::lround((clock_s + delta) * 100.0) % 8640000L;
              const double utc = static_cast<double>(day_cs / 360000) * 10000.0 +
                                 static_cast<double>(day_cs / 6000 % 60) * 100.0 +
                                 static_cast<double>(day_cs % 6000) / 100.0;
              x.gga.push_back({delta, utc, lat, lon, 2, 10, 0.8, 120.0});
              x.vtg.push_back({delta, std::fmod(course + 360.0, 360.0),
                               std::hypot(moving[0], moving[1]) * 3.6});
            }
          }
          return x;
        };
        std::vector<SonTekSample>& samples = gt.sontek.samples;
        if (i == 0 && !test) {
          // The start edge: the boat waits at the edge distance; its last sample opens the
          // track.
          for (int k = 0; k < s.edge_samples; ++k) {
            samples.push_back(sample(2, true, 0.0));
            if (k + 1 < s.edge_samples)
              clock_s += dt;
          }
        } else {
          // The previous recorded sample's place along the track.
          const double from_i = static_cast<double>(i - 1);
          samples.push_back(sample(3, stationary, from_i));
          samples.back().q_top = pending_q[0];
          samples.back().q_middle = pending_q[1];
          samples.back().q_bottom = pending_q[2];
          pending_q[0] = pending_q[1] = pending_q[2] = 0.0;
        }
        if (i == pings && !test) {
          // The end edge: the boat waits at the other edge distance.
          for (int k = 0; k < s.edge_samples; ++k) {
            clock_s += dt;
            samples.push_back(sample(4, true, static_cast<double>(i)));
          }
        }
        ++number;
        clock_s += dt;
        continue;
      }

      Pd0Ensemble e;
      e.number = number++;
      e.year = s.year;
      e.month = s.month;
      e.day = s.day;
      // The ping's time of day in whole hundredths, as the instrument records it.
      const long day_cs = std::lround(clock_s * 100.0) % 8640000L;
      e.hour = static_cast<int>(day_cs / 360000);
      e.minute = static_cast<int>(day_cs / 6000 % 60);
      e.second = static_cast<double>(day_cs % 6000) / 100.0;
      e.firmware = s.firmware;
      e.frequency_khz = s.frequency_khz;
      e.beam_angle_deg = s.beam_angle_deg;
      e.coord_sys = s.coord_sys;
      e.cell_size_m = cell;
      e.blank_m = s.blank_m;
      e.bin1_distance_m = bin1;
      e.transmit_pulse_m = s.transmit_pulse_m;
      e.lag_m = s.lag_m;
      e.speed_of_sound_mps = s.speed_of_sound_mps;
      e.transducer_depth_m = s.draft_m;
      // The compass reads magnetic north; the raw pitch is what gives the scenario's pitch once
      // corrected for roll (tan p = tan p_raw cos r).
      e.heading_deg = std::fmod(heading - s.magnetic_variation_deg + 720.0, 360.0);
      e.roll_deg = s.roll_deg;
      e.pitch_deg = std::atan(std::tan(s.pitch_deg * kDeg) / std::cos(s.roll_deg * kDeg)) / kDeg;

      const auto measured = [&](const std::array<double, 3>& earth) {
        std::array<double, 4> v{};
        if (s.coord_sys == "Earth") {
          v = {earth[0], earth[1], earth[2], 0.0};
        } else {
          v = beams_of(instrument_of(earth, heading, s.pitch_deg, s.roll_deg));
        }
        if (s.velocity_noise_mps > 0.0)
          for (double& x : v)
            x += s.velocity_noise_mps * noise(rng);
        // A dither of half a millimetre per second: the instrument rounds to mm/s, and without the
        // noise of a real instrument a constant velocity would round the same way every ping.
        for (double& x : v)
          x += (uniform(rng) - 0.5) * 0.001;
        return v;
      };
      for (int c = 0; c < cells; ++c) {
        const double z = s.draft_m + bin1 + c * cell;
        std::array<double, 4> v;
        if (z < depth) {
          const std::array<double, 3> water =
              earth_vector(river.velocity_at(y, z), s.flow_direction_deg);
          v = measured({water[0] - boat[0], water[1] - boat[1], 0.0});
        } else {
          // Below the bed the instrument records echoes of the bed itself: noise.
          for (double& x : v)
            x = 2.0 * uniform(rng) - 1.0;
        }
        if (uniform(rng) < s.bad_cells)
          v[static_cast<std::size_t>(c % 4)] = kMissing;
        e.velocity_mps.push_back(v);
        e.correlation.push_back({128, 128, 128, 128});
        e.echo_intensity.push_back({std::max(20, 90 - 2 * c), 90, 90, 90});
        e.percent_good.push_back({100, 0, 0, 100});
      }
      e.bt_velocity_mps = measured({bed_velocity[0] - boat[0], bed_velocity[1] - boat[1], 0.0});
      e.bt_range_m = range;
      if (s.bad_bottom_track > 0.0 && uniform(rng) < s.bad_bottom_track) {
        e.bt_velocity_mps = std::array<double, 4>{kMissing, kMissing, kMissing, kMissing};
        e.bt_range_m = {0.0, 0.0, 0.0, 0.0};
      }

      if (s.gps) {
        const auto [lat, lon] = position(i);
        const double utc = e.hour * 10000.0 + e.minute * 100.0 + e.second;
        e.gga.push_back({0.0, utc, lat, lon, 2, 10, 0.8, 120.0});
        e.vtg.push_back(
            {0.0, std::fmod(course + 360.0, 360.0), std::hypot(boat[0], boat[1]) * 3.6});
      }
      gt.ensembles.push_back(std::move(e));
      clock_s += dt;
    }
    // The transect's entry in the MMT file, with the settings WinRiver II would have recorded.
    gt.mmt.pd0_file = loop         ? "virtual_loop_LBT.PD0"
                      : stationary ? "virtual_stationary_SBT.PD0"
                                   : "virtual_" + std::to_string(t) + ".PD0";
    gt.mmt.begin_left_bank = left_start;
    gt.mmt.begin_shore_distance_m = left_start ? s.left_edge_m : s.right_edge_m;
    gt.mmt.end_shore_distance_m = left_start ? s.right_edge_m : s.left_edge_m;
    gt.mmt.exponent = s.profile.exponent;
    // The edge shape WinRiver II would be told: a bank that reaches the surface makes a
    // triangular edge, a steep or vertical one a rectangular edge.
    const auto edge_type = [&](double edge_m, double bank_y) {
      const double at_ping = river.depth(bank_y == 0.0 ? edge_m : width - edge_m);
      return s.channel.bed == "flat" || s.channel.bank_depth_m > 0.5 * at_ping ? 1 : 0;
    };
    gt.mmt.left_edge_type = edge_type(s.left_edge_m, 0.0);
    gt.mmt.right_edge_type = edge_type(s.right_edge_m, width);
    if (s.matched_edges) {
      // The coefficient of the vertical at the nearest ping: its measured cells (beams ranging
      // to the bed below it, as over a flat bed) and their mean velocity.
      const auto matched = [&](double edge_m, double y) {
        const double depth = river.depth(y);
        const double range = std::round(std::max(depth - s.draft_m, 0.0) * 100.0) / 100.0;
        const double cutoff = range * std::cos(beam * kDeg) - lag_effect + s.draft_m;
        double sum = 0.0;
        int n = 0;
        for (int c = 0; c < cells && s.draft_m + bin1 + c * cell < cutoff; ++c, ++n)
          sum += river.velocity_at(y, s.draft_m + bin1 + c * cell);
        const double truth = y < width / 2.0 ? river.full_discharge(0.0, edge_m)
                                             : river.full_discharge(width - edge_m, width);
        return n > 0 && edge_m > 0.0 ? truth / (depth * (sum / n) * edge_m) : 1.0;
      };
      gt.mmt.left_edge_type = 2;
      gt.mmt.right_edge_type = 2;
      gt.mmt.left_edge_coeff = matched(s.left_edge_m, s.left_edge_m);
      gt.mmt.right_edge_coeff = matched(s.right_edge_m, width - s.right_edge_m);
    }
    gt.mmt.firmware = s.firmware;
    gt.mmt.transducer_depth_m = s.draft_m;
    gt.mmt.magnetic_variation_deg = s.magnetic_variation_deg;
    gt.mmt.cell_size_m = cell;
    gt.mmt.cells = cells;
    gt.mmt.blank_m = s.blank_m;
    if (!test) {
      // The edges: the whole water column between each bank and the nearest ping.
      gt.truth.left = river.full_discharge(0.0, s.left_edge_m);
      gt.truth.right = river.full_discharge(width - s.right_edge_m, width);
      gt.truth.total =
          gt.truth.top + gt.truth.middle + gt.truth.bottom + gt.truth.left + gt.truth.right;
    }
    if (!trdi) {
      // The same settings as RiverSurveyor Live records them. It knows no custom edge: an edge
      // matched to the river is given as the user's discharge, the true one.
      SonTekTransect& st = gt.sontek;
      st.start_left = left_start;
      st.left_distance_m = s.left_edge_m;
      st.right_distance_m = s.right_edge_m;
      const auto method = [](int trdi_type) { return trdi_type == 2 ? 0 : trdi_type == 1 ? 1 : 2; };
      st.left_method = method(gt.mmt.left_edge_type);
      st.right_method = method(gt.mmt.right_edge_type);
      st.left_q_cms = st.left_user_q_cms = gt.truth.left;
      st.right_q_cms = st.right_user_q_cms = gt.truth.right;
      st.top_fit = 1;  // power
      st.bottom_fit = 1;
      st.bottom_entire_profile = 0;
      st.exponent = s.profile.exponent;
      st.draft_m = s.draft_m;
      st.magnetic_variation_deg = s.magnetic_variation_deg;
      st.screening_m = s.draft_m + s.blank_m;
      st.discard_percent = 100.0 * (1.0 - std::cos(beam * kDeg));
      st.transmit_length_m = s.lag_m + s.transmit_pulse_m;
      st.cell_start_m = s.draft_m + bin1 - cell / 2.0;
      st.cell_size_m = cell;
      st.frequency_khz = s.format == "Nortek" ? 1000.0 : s.channel.max_depth_m <= 4.0 ? 3000.0
                                                                                      : 1000.0;
    }
    if (loop) {
      out.mmt.loop_tests.push_back(gt.mmt);
      out.loop_tests.push_back(std::move(gt));
      continue;
    }
    if (stationary) {
      out.mmt.stationary_tests.push_back(gt.mmt);
      out.stationary_tests.push_back(std::move(gt));
      continue;
    }
    out.mmt.transects.push_back(gt.mmt);
    out.transects.push_back(std::move(gt));
    clock_s += 60.0;  // turning the boat between transects
  }
  return out;
}

namespace {

// "06/15/2026 11:30:00" as "20260615113000".
std::string compact_stamp(const std::string& stamp) {
  if (stamp.size() < 19)
    return stamp;
  return stamp.substr(6, 4) + stamp.substr(0, 2) + stamp.substr(3, 2) + stamp.substr(11, 2) +
         stamp.substr(14, 2) + stamp.substr(17, 2);
}

}  // namespace

void write_measurement(const std::filesystem::path& folder, const std::string& name,
                       const GeneratedMeasurement& m) {
  std::filesystem::create_directories(folder);
  const bool trdi = m.format == "TRDI";
  nlohmann::json truth = nlohmann::json::array();
  for (std::size_t k = 0; k < m.transects.size(); ++k) {
    const GeneratedTransect& t = m.transects[k];
    std::string file = t.mmt.pd0_file;
    if (trdi) {
      write_pd0(folder / file, t.ensembles);
    } else {
      file = name + "_" + std::to_string(k) + ".mat";
      write_sontek(folder / file, t.sontek, m.sontek);
    }
    truth.push_back({{"file", file},
                     {"start_edge", t.start_bank},
                     {"q",
                      {{"top", t.truth.top},
                       {"middle", t.truth.middle},
                       {"bottom", t.truth.bottom},
                       {"left", t.truth.left},
                       {"right", t.truth.right},
                       {"total", t.truth.total}}}});
  }
  nlohmann::json tests = nlohmann::json::array();
  const auto test = [&](const GeneratedTransect& t, const char* type, const std::string& file) {
    if (trdi)
      write_pd0(folder / file, t.ensembles);
    else
      write_sontek(folder / file, t.sontek, m.sontek);
    tests.push_back({{"file", file},
                     {"type", type},
                     {"start_edge", t.start_bank},
                     {"moving_bed_speed_mps", m.moving_bed_mps},
                     {"moving_bed_direction_deg", m.flow_direction_deg}});
  };
  // RiverSurveyor Live's moving-bed tests lie beside the transects, named by their kind.
  for (std::size_t k = 0; k < m.loop_tests.size(); ++k)
    test(m.loop_tests[k], "Loop",
         trdi ? m.loop_tests[k].mmt.pd0_file
              : "Loop_" + name + (k > 0 ? "_" + std::to_string(k) : "") + ".mat");
  for (std::size_t k = 0; k < m.stationary_tests.size(); ++k)
    test(m.stationary_tests[k], "Stationary",
         trdi ? m.stationary_tests[k].mmt.pd0_file
              : "SMBA_" + name + (k > 0 ? "_" + std::to_string(k) : "") + ".mat");
  if (trdi) {
    write_mmt(folder / (name + ".mmt"), m.mmt);
  } else {
    // RiverSurveyor Live keeps the tests in files of their own, in sub-folders of the
    // measurement's folder.
    for (std::size_t k = 0; k < m.system_tests.size(); ++k) {
      std::filesystem::create_directories(folder / "SystemTest");
      dulo::write_file_atomically(
          (folder / "SystemTest" /
           ("SystemTest" + compact_stamp(m.system_tests[k].time_stamp) + ".txt"))
              .string(),
          m.system_tests[k].text);
    }
    for (std::size_t k = 0; k < m.compass_calibrations.size(); ++k) {
      const std::string stamp = compact_stamp(m.compass_calibrations[k].time_stamp);
      std::filesystem::create_directories(folder / "CompassCal");
      dulo::write_file_atomically(
          (folder / "CompassCal" / (stamp.substr(0, 8) + "_" + stamp.substr(8) + "_compass.ccal"))
              .string(),
          m.compass_calibrations[k].text);
    }
  }
  nlohmann::json all{{"transects", truth}};
  if (!trdi)
    all["format"] = m.format;
  if (!tests.empty())
    all["moving_bed_tests"] = tests;
  dulo::write_file_atomically((folder / "truth.json").string(), all.dump(2) + "\n");
}

}  // namespace dulo::vr
