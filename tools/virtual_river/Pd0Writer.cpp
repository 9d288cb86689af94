/*
 * Turns ensembles into PD0 bytes. Each data type is built as a zero-filled little-endian Block
 * with its two-byte ID at offset 0. encode_ensemble then joins, in a fixed order, the fixed and
 * variable leaders, four per-cell profiles, bottom track when present, the binary GPS records and
 * the text of the last GGA and VTG sentences. It prefixes a header of offsets and appends a 16-bit
 * checksum. Out-of-range values are clamped to their field's range rather than wrapped, and
 * write_pd0 writes nothing when any ensemble fails to encode.
 */
#include "Pd0Writer.h"

#include "dulo/io/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace dulo::vr {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A zero-filled data type whose first two bytes hold its ID; every write goes through vector::at,
// so a field past the end throws std::out_of_range instead of overrunning.
class Block {
 public:
  Block(std::size_t size, std::uint16_t id) : b_(size, 0) { u16(0, id); }
  void u8(std::size_t at, long v) {
    // Clamping saturates rather than wraps: -3 is stored as 0 and 300 as 255.
    b_.at(at) = static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
  }
  void u16(std::size_t at, long v) {
    const auto u = static_cast<std::uint16_t>(std::clamp(v, 0L, 65535L));
    b_.at(at) = static_cast<std::uint8_t>(u & 0xFF);
    b_.at(at + 1) = static_cast<std::uint8_t>(u >> 8);
  }
  // Two's complement after clamping: -1 is stored as FF FF and -40000 as the bytes of -32768.
  void i16(std::size_t at, long v) {
    const auto u =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L)));
    b_.at(at) = static_cast<std::uint8_t>(u & 0xFF);
    b_.at(at + 1) = static_cast<std::uint8_t>(u >> 8);
  }
  void u32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
      b_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Narrows to single precision before copying the IEEE bits, so the stored value is the nearest
  // float.
  void f32(std::size_t at, double v) {
    const float f = static_cast<float>(v);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    u32(at, u);
  }
  void f64(std::size_t at, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (std::size_t i = 0; i < 8; ++i)
      b_.at(at + i) = static_cast<std::uint8_t>(u >> (8 * i));
  }
  void text(std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      b_.at(at + i) = static_cast<std::uint8_t>(s[i]);
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long rounded(double v) {
  return std::lround(v);
}

// Velocities in mm/s; -32768 marks a bad value.
long velocity_mm(double v) {
  if (!std::isfinite(v))
    return -32768;
  // Finite values are clamped to ±32767 so that no real velocity can collide with the -32768 bad
  // marker: 0.5 m/s gives 500 and 40 m/s gives 32767.
  return std::clamp(std::lround(v * 1000.0), -32767L, 32767L);
}

int frequency_code(int khz) {
  switch (khz) {
    case 75:
      return 0;
    case 150:
      return 1;
    case 300:
      return 2;
    case 600:
      return 3;
    case 1200:
      return 4;
    case 2400:
      return 5;
    default:
      // Any frequency outside the six supported values aborts encoding of the whole ensemble.
      throw std::invalid_argument("no PD0 frequency code for " + std::to_string(khz) + " kHz");
  }
}

int beam_angle_code(int deg) {
  switch (deg) {
    case 15:
      return 0;
    case 20:
      return 1;
    case 30:
      return 2;
    default:
      throw std::invalid_argument("no PD0 beam-angle code for " + std::to_string(deg) + " deg");
  }
}

int coord_code(const std::string& c) {
  if (c == "Beam")
    return 0;
  if (c == "Inst")
    return 1;
  if (c == "Ship")
    return 2;
  if (c == "Earth")
    return 3;
  throw std::invalid_argument("unknown coordinate system '" + c + "'");
}

// Hours, minutes, seconds and hundredths of the ping time.
// Hours, minutes, seconds and hundredths, carrying a second rounded up to 60 into the minute.
std::array<long, 4> clock_of(const Pd0Ensemble& e) {
  // Centiseconds of the day, wrapped at 24 hours. At 12:00 with second 59.996, lround(5999.6) =
  // 6000 is added to 4320000, giving 4326000, which splits into 12:01:00.00. At 23:59:59.996 it
  // wraps to 00:00:00.00 with the date unchanged.
  const long cs =
      (std::lround(e.second * 100.0) + (e.hour * 3600L + e.minute * 60L) * 100) % 8640000L;
  return {cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100};
}

Bytes fixed_leader(const Pd0Ensemble& e, int cells) {
  Block b(59, 0x0000);
  // Firmware 10.16 splits into version 10 at byte 2 and revision lround(0.16 × 100) = 16 at byte
  // 3.
  const long version = static_cast<long>(std::floor(e.firmware));
  b.u8(2, version);
  b.u8(3, std::lround((e.firmware - static_cast<double>(version)) * 100.0));
  // 4 beams, convex, transducer attached, looking down.
  b.u8(4, frequency_code(e.frequency_khz) | 0x08 | 0x40);
  // Beam-angle code in the low bits and the beam count 4 in the high nibble, giving 0x41 for 20
  // degrees.
  b.u8(5, beam_angle_code(e.beam_angle_deg) | (4 << 4));
  b.u8(8, 4);
  // Clamped to a byte; encode_ensemble rejects more than 255 cells before getting here.
  b.u8(9, cells);
  b.u16(10, e.pings);
  // Cell size and blank are stored in centimetres: 0.25 m gives 25.
  b.u16(12, rounded(e.cell_size_m * 100.0));
  b.u16(14, rounded(e.blank_m * 100.0));
  b.u8(16, e.water_mode);
  b.u8(17, 64);
  b.u8(18, 5);
  b.u16(20, 2000);
  // Time between pings in hundredths, split into minutes, seconds and hundredths: 1.5 s gives tp =
  // 150, so 0, 1 and 50.
  const long tp = std::lround(e.time_between_pings_s * 100.0);
  b.u8(22, tp / 6000);
  b.u8(23, (tp / 100) % 60);
  b.u8(24, tp % 100);
  // Coordinate system, tilts used, 3-beam solutions and bin mapping allowed.
  b.u8(25, (coord_code(e.coord_sys) << 3) | 0x07);
  // Calculated speed of sound; heading, pitch, roll and temperature from the sensors.
  b.u8(30, 0x40 | 0x10 | 0x08 | 0x04 | 0x01);
  b.u8(31, 0x3D);
  b.u16(32, rounded(e.bin1_distance_m * 100.0));
  b.u16(34, rounded(e.transmit_pulse_m * 100.0));
  b.u8(36, 1);
  b.u8(37, 5);
  b.u8(38, 50);
  b.u16(40, rounded(e.lag_m * 100.0));
  b.u8(52, 255);
  return b.bytes();
}

Bytes variable_leader(const Pd0Ensemble& e) {
  Block b(65, 0x0080);
  // The ensemble number is split: low 16 bits here and bits 16 to 23 at byte 11. For example,
  // 70000 gives 4464 here and 1 there.
  b.u16(2, static_cast<long>(e.number & 0xFFFF));
  // The year appears twice: as two digits here, and as century and year at bytes 57 and 58.
  b.u8(4, e.year % 100);
  b.u8(5, e.month);
  b.u8(6, e.day);
  const auto t = clock_of(e);
  for (std::size_t i = 0; i < 4; ++i)
    b.u8(7 + i, t[i]);
  b.u8(11, static_cast<long>((e.number >> 16) & 0xFF));
  b.u16(14, rounded(e.speed_of_sound_mps));
  // Transducer depth is stored in decimetres: 1.23 m gives 12.
  b.u16(16, rounded(e.transducer_depth_m * 10.0));
  // Heading is normalised to [0, 360) first, so -90 becomes 270 and is stored as 27000.
  double heading = std::fmod(e.heading_deg, 360.0);
  if (heading < 0)
    heading += 360.0;
  // The modulo folds a heading such as 359.996 that rounds up to 36000 back to 0.
  b.u16(18, std::lround(heading * 100.0) % 36000);
  b.i16(20, rounded(e.pitch_deg * 100.0));
  b.i16(22, rounded(e.roll_deg * 100.0));
  b.u16(24, rounded(e.salinity_ppt));
  b.i16(26, rounded(e.temperature_c * 100.0));
  b.u8(57, e.year / 100);
  b.u8(58, e.year % 100);
  b.u8(59, e.month);
  b.u8(60, e.day);
  for (std::size_t i = 0; i < 4; ++i)
    b.u8(61 + i, t[i]);
  return b.bytes();
}

Bytes velocity_profile(const Pd0Ensemble& e, int cells) {
  // One int16 per beam per cell, cell-major: cell c, beam k sits at 2 + 8c + 2k. With 40 cells the
  // block is 322 bytes.
  Block b(2 + 8 * static_cast<std::size_t>(cells), 0x0100);
  for (int c = 0; c < cells; ++c)
    for (int k = 0; k < 4; ++k)
      b.i16(2 + static_cast<std::size_t>(8 * c + 2 * k),
            velocity_mm(e.velocity_mps[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)]));
  return b.bytes();
}

// One byte per beam per cell at 2 + 4c + k. Cells beyond the length of `values` get `fallback`, so
// an empty vector fills the whole profile with it. Values are clamped to 0..255.
Bytes count_profile(std::uint16_t id, const std::vector<std::array<int, 4>>& values, int cells,
                    int fallback) {
  Block b(2 + 4 * static_cast<std::size_t>(cells), id);
  for (int c = 0; c < cells; ++c)
    for (int k = 0; k < 4; ++k)
      b.u8(2 + static_cast<std::size_t>(4 * c + k),
           static_cast<std::size_t>(c) < values.size()
               ? values[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)]
               : fallback);
  return b.bytes();
}

Bytes bottom_track(const Pd0Ensemble& e) {
  // Called only when bt_velocity_mps holds a value, since the velocity array is dereferenced
  // below.
  Block b(85, 0x0600);
  b.u16(2, 1);
  b.u8(6, 220);
  b.u8(7, 30);
  b.u8(9, e.bottom_mode);
  b.u16(10, 1000);
  for (std::size_t k = 0; k < 4; ++k) {
    // A non-finite range is written as 0. A range in centimetres above 65535 is split: 700 m gives
    // 70000 cm, stored as 4464 here and 1 at byte 77 + k.
    const long cm = std::isfinite(e.bt_range_m[k]) ? std::lround(e.bt_range_m[k] * 100.0) : 0;
    b.u16(16 + 2 * k, cm & 0xFFFF);
    b.u8(77 + k, (cm >> 16) & 0xFF);
    b.i16(24 + 2 * k, velocity_mm((*e.bt_velocity_mps)[k]));
    b.u8(32 + k, e.bt_correlation[k]);
    b.u8(36 + k, e.bt_amplitude[k]);
    b.u8(40 + k, e.bt_percent_good[k]);
    b.u8(72 + k, e.bt_rssi[k]);
  }
  b.u16(70, 20000);
  return b.bytes();
}

// A WinRiver II GPS record (0x2022) of `payload` bytes after its 14-byte head.
Block gps_record(int kind, double delta, std::size_t payload) {
  Block b(14 + payload, 0x2022);
  b.i16(2, kind);
  b.i16(4, static_cast<long>(payload));
  b.f64(6, delta);
  return b;
}

Bytes gga_binary(const GgaFix& g) {
  Block b = gps_record(104, g.delta_time_s, 7 + 50);
  const std::size_t p = 14;
  b.text(p, "$GPGGA,");
  char utc[16];
  // The time is zero-padded to nine characters, so 123456.7 gives "123456.70"; substr keeps at
  // most nine characters if the value prints longer.
  std::snprintf(utc, sizeof utc, "%09.2f", g.utc);
  b.text(p + 7, std::string(utc).substr(0, 9));  // the tenth character stays NUL
  // Degrees are stored unsigned, with the hemisphere carried only by the letter that follows.
  b.f64(p + 17, std::abs(g.lat_deg));
  b.text(p + 25, g.lat_deg < 0 ? "S" : "N");
  b.f64(p + 26, std::abs(g.lon_deg));
  b.text(p + 34, g.lon_deg < 0 ? "W" : "E");
  b.u8(p + 35, g.quality);
  b.u8(p + 36, g.satellites);
  b.f32(p + 37, g.hdop);
  b.f32(p + 41, g.altitude_m);
  b.text(p + 45, "M");
  b.f32(p + 46, 0.0);
  b.text(p + 50, "M");
  b.f32(p + 51, 0.0);
  b.i16(p + 55, 0);
  return b.bytes();
}

Bytes vtg_binary(const VtgFix& v) {
  Block b = gps_record(105, v.delta_time_s, 7 + 21);
  const std::size_t p = 14;
  b.text(p, "$GPVTG,");
  b.f32(p + 7, v.course_true_deg);
  b.text(p + 11, "T");
  b.f32(p + 12, v.course_true_deg);
  b.text(p + 16, "M");
  // Knots from km/h: 18.52 km/h gives 10 knots.
  b.f32(p + 17, v.speed_kph / 1.852);
  b.text(p + 21, "N");
  b.f32(p + 22, v.speed_kph);
  b.text(p + 26, "K");
  b.text(p + 27, "A");
  return b.bytes();
}

Bytes nmea_text(std::uint16_t id, const std::string& text) {
  // The length prefix counts only the text; no terminator is stored.
  Block b(4 + text.size(), id);
  b.u16(2, static_cast<long>(text.size()));
  b.text(4, text);
  return b.bytes();
}

std::string with_checksum(const std::string& body) {
  // The XOR of every body character, written as two uppercase hex digits: the body "A" gives
  // "$A*41".
  unsigned x = 0;
  for (char c : body)
    x ^= static_cast<unsigned char>(c);
  char cs[8];
  std::snprintf(cs, sizeof cs, "*%02X", x);
  return "$" + body + cs;
}

std::string degrees_minutes(double deg, int degree_digits) {
  const double a = std::abs(deg);
  const double whole = std::floor(a);
  char s[32];
  // Whole degrees are zero-padded to degree_digits, followed by minutes padded to eight
  // characters: -33.5 with 2 digits gives "3330.00000". The sign is dropped; the caller adds the
  // hemisphere letter.
  std::snprintf(s, sizeof s, "%0*d%08.5f", degree_digits, static_cast<int>(whole),
                (a - whole) * 60.0);
  return s;
}

}  // namespace

std::string gga_sentence(const GgaFix& g) {
  char body[160];
  // Latitude and longitude are formatted as degrees and minutes, quality as an integer, satellites
  // as two digits, and HDOP and altitude with one decimal.
  std::snprintf(body, sizeof body, "GPGGA,%09.2f,%s,%c,%s,%c,%d,%02d,%.1f,%.1f,M,0.0,M,,", g.utc,
                degrees_minutes(g.lat_deg, 2).c_str(), g.lat_deg < 0 ? 'S' : 'N',
                degrees_minutes(g.lon_deg, 3).c_str(), g.lon_deg < 0 ? 'W' : 'E', g.quality,
                g.satellites, g.hdop, g.altitude_m);
  return with_checksum(body);
}

std::string vtg_sentence(const VtgFix& v) {
  char body[160];
  std::snprintf(body, sizeof body, "GPVTG,%.2f,T,%.2f,M,%.3f,N,%.3f,K,A", v.course_true_deg,
                v.course_true_deg, v.speed_kph / 1.852, v.speed_kph);
  return with_checksum(body);
}

std::vector<std::uint8_t> encode_ensemble(const Pd0Ensemble& e) {
  const int cells = static_cast<int>(e.velocity_mps.size());
  // The fixed leader stores the cell count in one byte.
  if (cells > 255)
    throw std::invalid_argument("a PD0 ensemble holds at most 255 cells");
  // The order here is the order of the offsets in the header.
  std::vector<Bytes> types = {fixed_leader(e, cells),
                              variable_leader(e),
                              velocity_profile(e, cells),
                              count_profile(0x0200, e.correlation, cells, 128),
                              count_profile(0x0300, e.echo_intensity, cells, 60),
                              count_profile(0x0400, e.percent_good, cells, 100)};
  if (e.bt_velocity_mps)
    types.push_back(bottom_track(e));
  for (const GgaFix& g : e.gga)
    types.push_back(gga_binary(g));
  for (const VtgFix& v : e.vtg)
    types.push_back(vtg_binary(v));
  // Only the last fix of each kind is also stored as sentence text; every fix gets a binary
  // record.
  if (!e.gga.empty())
    types.push_back(nmea_text(0x2101, gga_sentence(e.gga.back())));
  if (!e.vtg.empty())
    types.push_back(nmea_text(0x2102, vtg_sentence(e.vtg.back())));
  if (types.size() > 255)
    throw std::invalid_argument("a PD0 ensemble holds at most 255 data types");

  // Header: two 0x7F bytes, the byte count, a zero byte, the type count, then a two-byte offset
  // per type. With six types it is 18 bytes and the first type starts at offset 18.
  const std::size_t header = 6 + 2 * types.size();
  // The two extra bytes counted here stay zero after the last data type, before the checksum. With
  // 40 cells and no optional types, size = 18 + 2 + 932 = 952 and the output is 954 bytes.
  std::size_t size = header + 2;  // reserved bytes
  for (const Bytes& t : types)
    size += t.size();
  if (size > 65535)
    throw std::invalid_argument("ensemble larger than a PD0 ensemble can be");
  // The byte count at bytes 2 and 3 excludes the two checksum bytes appended after it.
  Bytes out(size + 2, 0);
  out[0] = out[1] = 0x7F;
  out[2] = static_cast<std::uint8_t>(size & 0xFF);
  out[3] = static_cast<std::uint8_t>(size >> 8);
  out[5] = static_cast<std::uint8_t>(types.size());
  std::size_t at = header;
  for (std::size_t i = 0; i < types.size(); ++i) {
    out[6 + 2 * i] = static_cast<std::uint8_t>(at & 0xFF);
    out[7 + 2 * i] = static_cast<std::uint8_t>(at >> 8);
    std::copy(types[i].begin(), types[i].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += types[i].size();
  }
  // The checksum is the sum of every byte before it, modulo 65536, stored low byte first.
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum += out[i];
  out[size] = static_cast<std::uint8_t>(sum & 0xFF);
  out[size + 1] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
  return out;
}

void write_pd0(const std::filesystem::path& path, const std::vector<Pd0Ensemble>& ensembles) {
  std::string bytes;
  // Encoding finishes before anything is written, so an exception from any ensemble leaves the
  // file untouched.
  for (const Pd0Ensemble& e : ensembles) {
    const Bytes b = encode_ensemble(e);
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  dulo::write_file_atomically(path.string(), bytes);
}

}  // namespace dulo::vr
