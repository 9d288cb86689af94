#pragma once
// Builds small PD0 files byte by byte for the reader's tests: ensembles of chosen data types,
// numbers and cell counts, with correct (or deliberately wrong) checksums.

#include <cstdint>
#include <string>
#include <vector>

namespace dulo::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_f64(Bytes& b, std::size_t at, double v) {
  std::uint64_t u;
  static_assert(sizeof u == sizeof v);
  __builtin_memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Data types as they appear in an ensemble (ID included).
inline Bytes fixed_leader(int cells, int n_beams = 4, std::uint8_t sys_lo = 0x4C,
                          std::uint8_t sys_hi = 0x41, std::uint8_t ex = 0x1F,
                          std::uint8_t ez = 0x7F) {
  Bytes d(59, 0);
  put16(d, 0, 0x0000);
  d[2] = 51;
  d[3] = 40;
  d[4] = sys_lo;  // 1200 kHz, convex, sensor config 1, attached, down
  d[5] = sys_hi;  // 20 degrees, 4 beams
  d[8] = static_cast<std::uint8_t>(n_beams);
  d[9] = static_cast<std::uint8_t>(cells);
  put16(d, 10, 1);
  put16(d, 12, 25);    // 25 cm cells
  put16(d, 14, 44);    // blank 44 cm
  d[25] = ex;          // earth, tilts, 3-beam, bin mapping
  put16(d, 26, -150);  // heading alignment -1.50 deg
  put16(d, 28, 275);   // heading bias 2.75 deg
  d[30] = ez;
  put16(d, 32, 73);  // first cell at 0.73 m
  return d;
}

inline Bytes variable_leader(int number, int high = 0, int heading_centideg = 12345) {
  Bytes d(66, 0);
  put16(d, 0, 0x0080);
  put16(d, 2, number);
  d[4] = 10;
  d[5] = 8;
  d[6] = 10;  // 10-08-10
  d[7] = 14;
  d[8] = 22;
  d[9] = 14;
  d[10] = 50;
  d[11] = static_cast<std::uint8_t>(high);
  put16(d, 14, 1480);
  put16(d, 18, heading_centideg);
  put16(d, 20, -250);  // pitch -2.5
  put16(d, 22, 130);   // roll 1.3
  put16(d, 26, 1234);  // 12.34 C
  d[57] = 20;
  d[58] = 10;
  d[59] = 8;
  d[60] = 10;
  return d;
}

// Velocity profile: value(cell, beam) in mm/s.
template <typename F>
Bytes velocity_profile(int cells, F value) {
  Bytes d(2 + static_cast<std::size_t>(cells) * 8, 0);
  put16(d, 0, 0x0100);
  for (int c = 0; c < cells; ++c)
    for (int b = 0; b < 4; ++b)
      put16(d, 2 + static_cast<std::size_t>(c * 8 + b * 2), value(c, b));
  return d;
}

inline Bytes uint8_profile(int id, int cells, std::uint8_t v) {
  Bytes d(2 + static_cast<std::size_t>(cells) * 4, v);
  put16(d, 0, id);
  return d;
}

// Bottom track with ranges `range_cm` (low word) and high byte `high` for each beam.
inline Bytes bottom_track(int range_cm, int high = 0, int vel_mm = 321) {
  Bytes d(81, 0);
  put16(d, 0, 0x0600);
  for (int b = 0; b < 4; ++b) {
    put16(d, 16 + static_cast<std::size_t>(2 * b), range_cm);
    put16(d, 24 + static_cast<std::size_t>(2 * b), b == 3 ? -32768 : vel_mm);
    d[77 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(high);
  }
  return d;
}

// A WinRiver II text record (kinds 204-207).
inline Bytes gps_text(int kind, const std::string& text, double delta = 0.25) {
  Bytes d(14 + text.size(), 0);
  put16(d, 0, 0x2022);
  put16(d, 2, kind);
  put16(d, 4, static_cast<int>(text.size()));
  put_f64(d, 6, delta);
  for (std::size_t i = 0; i < text.size(); ++i)
    d[14 + i] = static_cast<std::uint8_t>(text[i]);
  return d;
}

// A binary GGA record of kind 104 (7-character header).
inline Bytes gga_binary_104(const std::string& utc10, double lat, double lon) {
  Bytes d(14 + 7 + 50, 0);
  put16(d, 0, 0x2022);
  put16(d, 2, 104);
  put16(d, 4, 57);
  put_f64(d, 6, -0.5);
  const std::string header = "$GPGGA,";
  for (std::size_t i = 0; i < 7; ++i)
    d[14 + i] = static_cast<std::uint8_t>(header[i]);
  for (std::size_t i = 0; i < 10 && i < utc10.size(); ++i)
    d[21 + i] = static_cast<std::uint8_t>(utc10[i]);
  put_f64(d, 31, lat);
  d[39] = 'N';
  put_f64(d, 40, lon);
  d[48] = 'W';
  d[49] = 2;  // differential fix
  d[50] = 9;  // satellites
  return d;
}

// One ensemble: header, data types, reserved bytes, checksum. Pads with a filler data type so
// that the byte sum reaches the 4096 a valid checksum needs, unless `pad` is false.
inline Bytes ensemble(const std::vector<Bytes>& types, bool pad = true, bool corrupt = false) {
  std::vector<Bytes> all = types;
  if (pad) {
    Bytes filler(40, 0xFF);
    put16(filler, 0, 0x0510);  // surface status: skipped by the reader
    all.push_back(filler);
  }
  const std::size_t n = all.size();
  const std::size_t header = 6 + 2 * n;
  std::size_t size = header;
  for (const Bytes& t : all)
    size += t.size();
  size += 2;  // reserved
  Bytes e(size + 2, 0);
  e[0] = e[1] = 0x7F;
  put16(e, 2, static_cast<int>(size));
  e[5] = static_cast<std::uint8_t>(n);
  std::size_t at = header;
  for (std::size_t i = 0; i < n; ++i) {
    put16(e, 6 + 2 * i, static_cast<int>(at));
    std::copy(all[i].begin(), all[i].end(), e.begin() + static_cast<std::ptrdiff_t>(at));
    at += all[i].size();
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum += e[i];
  put16(e, size, static_cast<int>((sum + (corrupt ? 1 : 0)) % 65536));
  return e;
}

inline void append(Bytes& file, const Bytes& part) {
  file.insert(file.end(), part.begin(), part.end());
}

// A plain ensemble numbered `number` with `cells` cells of velocity (mm/s) = 100 * cell + beam.
inline Bytes simple_ensemble(int number, int cells = 3, int high = 0, bool corrupt = false) {
  return ensemble(
      {fixed_leader(cells), variable_leader(number, high),
       velocity_profile(cells, [](int c, int b) { return 100 * c + b; }), bottom_track(500)},
      true, corrupt);
}

}  // namespace dulo::test
