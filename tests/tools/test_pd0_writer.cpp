// The virtual river's PD0 files read back through Dulo's reader with every value intact, and look
// like WinRiver II's own files.
#include "Pd0Writer.h"

#include "TestData.h"
#include "dulo/io/Pd0TRDI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace dulo::vr {
namespace {

// Three ensembles with values the instrument can store exactly (mm/s, centidegrees, cm), the
// second with GPS and the third without bottom track.
std::vector<Pd0Ensemble> sample_ensembles() {
  std::vector<Pd0Ensemble> out;
  for (int i = 0; i < 3; ++i) {
    Pd0Ensemble e;
    // Gives 65534, 65535 and 65536; the reader splits each number into its low 16 bits (num) and
    // the rest (num_fact), so the third reads back as 0 and 1.
    e.number = 65534u + static_cast<std::uint32_t>(i);  // passes 65535
    e.second = 10.0 + 0.47 * i;
    e.heading_deg = 359.99 - 0.5 * i;
    e.pitch_deg = -1.25 + i;
    e.roll_deg = 2.5;
    e.temperature_c = 8.73;
    e.transducer_depth_m = 0.3;
    e.coord_sys = "Beam";
    // Five, six and seven cells, so the reader's water-track arrays take seven rows and pad the
    // shorter ensembles.
    const int cells = 5 + i;
    for (int c = 0; c < cells; ++c) {
      std::array<double, 4> v;
      for (int k = 0; k < 4; ++k)
        v[static_cast<std::size_t>(k)] = (100.0 * c - 37.0 * k + i) / 1000.0;
      // One missing beam per ensemble, which must read back as NaN rather than a number.
      if (c == 2)
        v[1] = kMissing;
      e.velocity_mps.push_back(v);
      e.correlation.push_back({120 + c, 121, 122, 123});
      e.echo_intensity.push_back({80 - c, 81, 82, 83});
      e.percent_good.push_back({100, 0, 0, 100});
    }
    if (i < 2) {
      e.bt_velocity_mps = std::array<double, 4>{-0.512, 0.033, kMissing, 0.001};
      e.bt_range_m = {3.21, 3.35, 705.36, 3.3};
    }
    // Only the second ensemble has GPS: two GGA records and one VTG, so the reader holds two GGA
    // columns for ensemble 1 and none for the others.
    if (i == 1) {
      e.gga.push_back({-0.35, 120010.25, 64.5512345, -149.0876543, 2, 11, 0.8, 121.5});
      e.gga.push_back({0.65, 120011.25, 64.5512399, -149.0876001, 2, 11, 0.8, 121.6});
      e.vtg.push_back({-0.2, 187.25, 5.4});
    }
    out.push_back(e);
  }
  return out;
}

TEST(VirtualRiverPd0, RoundTripThroughTheReader) {
  const auto path = std::filesystem::temp_directory_path() / "dulo_vr_roundtrip.PD0";
  const std::vector<Pd0Ensemble> ens = sample_ensembles();
  write_pd0(path, ens);
  const Pd0TRDI r(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(r.Wt.has_value());
  ASSERT_EQ(3, r.n_ensembles());
  EXPECT_EQ(0, r.stats.damaged_ensembles);
  // Seven rows, the cell count of the third ensemble, which has the most.
  EXPECT_EQ(7, r.Wt->vel_mps.rows());

  for (Index k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Pd0Ensemble& e = ens[static_cast<std::size_t>(k)];
    EXPECT_EQ(static_cast<double>(e.number & 0xFFFF), r.Sensor->num(k));
    EXPECT_EQ(static_cast<double>(e.number >> 16), r.Sensor->num_fact(k));
    EXPECT_EQ(e.firmware, r.Inst->firm_ver(k));
    EXPECT_EQ(1200.0, r.Inst->freq(k));
    EXPECT_EQ(20.0, r.Inst->beam_ang(k));
    EXPECT_EQ("Beam", r.Cfg->coord_sys[static_cast<std::size_t>(k)]);
    EXPECT_EQ(25.0, r.Cfg->ws_cm(k));
    EXPECT_EQ(50.0, r.Cfg->dist_bin1_cm(k));
    EXPECT_EQ(25.0, r.Cfg->wf_cm(k));
    EXPECT_EQ(static_cast<double>(e.velocity_mps.size()), r.Cfg->wn(k));
    // Heading and pitch are stored in centidegrees, so only their value rounded to 0.01 survives.
    EXPECT_EQ(std::round(e.heading_deg * 100.0) / 100.0, r.Sensor->heading_deg(k));
    EXPECT_EQ(std::round(e.pitch_deg * 100.0) / 100.0, r.Sensor->pitch_deg(k));
    EXPECT_EQ(e.roll_deg, r.Sensor->roll_deg(k));
    EXPECT_EQ(e.temperature_c, r.Sensor->temperature_deg_c(k));
    // 0.3 m comes back as 3 because the transducer depth is stored in decimetres.
    EXPECT_EQ(3.0, r.Sensor->xdcr_depth_dm(k));
    EXPECT_EQ(1480.0, r.Sensor->sos_mps(k));
    EXPECT_EQ(2026.0, r.Sensor->date(k, 0));
    EXPECT_EQ(10.0, r.Sensor->time(k, 2));
    // The hundredths of the second: 10.47 s for ensemble 1 reads back as 10 in time(k, 2) and 47
    // in time(k, 3).
    EXPECT_EQ(std::lround(e.second * 100.0) % 100, std::lround(r.Sensor->time(k, 3)));
    for (std::size_t c = 0; c < e.velocity_mps.size(); ++c) {
      for (std::size_t b = 0; b < 4; ++b) {
        const double want = e.velocity_mps[c][b];
        const double got = r.Wt->vel_mps(static_cast<Index>(b), static_cast<Index>(c), k);
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got));
        else
          EXPECT_EQ(want, got) << "cell " << c << " beam " << b;
        EXPECT_EQ(e.correlation[c][b], r.Wt->corr(static_cast<Index>(b), static_cast<Index>(c), k));
        EXPECT_EQ(e.echo_intensity[c][b],
                  r.Wt->rssi(static_cast<Index>(b), static_cast<Index>(c), k));
        EXPECT_EQ(e.percent_good[c][b],
                  r.Wt->pergd(static_cast<Index>(b), static_cast<Index>(c), k));
      }
    }
    // Cells past an ensemble's own count are padding and must be NaN.
    for (Index c = static_cast<Index>(e.velocity_mps.size()); c < 7; ++c)
      EXPECT_TRUE(std::isnan(r.Wt->vel_mps(0, c, k)));
  }
  // Bottom track: velocities exact, ranges to the centimetre (24-bit ranges need every ensemble
  // to carry bottom track, which the third does not).
  EXPECT_EQ(-0.512, r.Bt->vel_mps(0, 0));
  // Bottom-track arrays are indexed (beam, ensemble): beam 3 of the second ensemble.
  EXPECT_EQ(0.001, r.Bt->vel_mps(3, 1));
  EXPECT_TRUE(std::isnan(r.Bt->vel_mps(2, 0)));
  EXPECT_EQ(3.21, r.Bt->depth_m(0, 0));
  // The third ensemble carries no bottom track, so its velocities are NaN.
  EXPECT_TRUE(std::isnan(r.Bt->vel_mps(0, 2)));

  // GPS records.
  const Pd0Gps2& g = *r.Gps2;
  // GPS arrays are indexed (ensemble, record).
  EXPECT_EQ(-0.35, g.gga_delta_time(1, 0));
  EXPECT_EQ(120010.25, g.utc(1, 0));
  EXPECT_EQ(64.5512345, g.lat_deg(1, 0));
  EXPECT_EQ("N", g.lat_ref(1, 0));
  // A negative longitude reads back as a positive value with the "W" reference.
  EXPECT_EQ(149.0876543, g.lon_deg(1, 0));
  EXPECT_EQ("W", g.lon_ref(1, 0));
  EXPECT_EQ(2.0, g.corr_qual(1, 0));
  EXPECT_EQ(11.0, g.num_sats(1, 0));
  // HDOP, altitude, course and speed pass through single precision, so the expected values go
  // through float first.
  EXPECT_EQ(static_cast<double>(0.8f), g.hdop(1, 0));
  EXPECT_EQ(static_cast<double>(121.5f), g.alt(1, 0));
  EXPECT_EQ(120011.25, g.utc(1, 1));
  EXPECT_EQ(static_cast<double>(187.25f), g.course_true(1, 0));
  EXPECT_EQ(static_cast<double>(5.4f), g.speed_kph(1, 0));
  EXPECT_EQ(-0.2, g.vtg_delta_time(1, 0));
  // Ensemble 0 has no GPS, so its entries are NaN.
  EXPECT_TRUE(std::isnan(g.utc(0, 0)));
  // The reader's NMEA text for an ensemble holds its last sentence of each kind.
  EXPECT_EQ(gga_sentence(ens[1].gga.back()), r.Nmea->gga[1]);
  EXPECT_EQ(vtg_sentence(ens[1].vtg.back()), r.Nmea->vtg[1]);
}

TEST(VirtualRiverPd0, SentencesAreValidNmea) {
  const std::string gga =
      gga_sentence({0.0, 120010.25, 64.5512345, -149.0876543, 2, 11, 0.8, 121.5});
  // Degrees and minutes: 64.5512345 is 64 degrees and 0.5512345 x 60 = 33.07407 minutes;
  // 149.0876543 is 149 degrees and 5.25926 minutes, with W for the negative sign.
  EXPECT_EQ(0u, gga.find("$GPGGA,120010.25,6433.07407,N,14905.25926,W,2,11,0.8,121.5,M,"));
  // The checksum is the XOR of the characters between "$" and "*".
  unsigned x = 0;
  const std::size_t star = gga.find('*');
  // Starting at index 1 leaves the "$" out of the XOR.
  for (std::size_t i = 1; i < star; ++i)
    x ^= static_cast<unsigned char>(gga[i]);
  // The two characters after "*" are the checksum in hexadecimal.
  EXPECT_EQ(x, std::stoul(gga.substr(star + 1), nullptr, 16));
}

// Data-type IDs and sizes of each ensemble of a file, in order.
std::vector<std::vector<std::pair<int, int>>> layout(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read into memory and scanned from the start.
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<std::pair<int, int>>> out;
  std::size_t p = 0;
  while (p + 6 <= d.size()) {
    // Moves on one byte at a time until the two 0x7F bytes of an ensemble header are found.
    if (d[p] != 0x7F || d[p + 1] != 0x7F) {
      ++p;
      continue;
    }
    // Little-endian byte count of the ensemble; byte 5 holds the number of data types, and their
    // offsets follow from byte 6.
    const std::size_t b = d[p + 2] | (d[p + 3] << 8);
    const std::size_t n = d[p + 5];
    std::vector<std::pair<int, int>> types;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t off = d[p + 6 + 2 * i] | (d[p + 7 + 2 * i] << 8);
      // A type's size is the next offset minus its own; the last type ends at b - 2.
      const std::size_t next = i + 1 < n ? (d[p + 8 + 2 * i] | (d[p + 9 + 2 * i] << 8)) : b - 2;
      // The first two bytes at each offset are the type's ID.
      types.push_back({d[p + off] | (d[p + off + 1] << 8), static_cast<int>(next - off)});
    }
    out.push_back(types);
    // Skips the ensemble and its two-byte checksum.
    p += b + 2;
  }
  return out;
}

TEST(VirtualRiverPd0, LayoutOfWinRiverIIFiles) {
  // A real WinRiver II file is the reference for which data types appear and their sizes.
  DULO_SHARED_FILE(real, "trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0");
  const auto path = std::filesystem::temp_directory_path() / "dulo_vr_layout.PD0";
  write_pd0(path, sample_ensembles());
  const auto ours = layout(path);
  std::filesystem::remove(path);
  const auto theirs = layout(real);
  ASSERT_FALSE(theirs.empty());

  std::set<int> real_ids, our_ids;
  std::map<int, std::set<int>> real_sizes;
  for (const auto& e : theirs)
    for (const auto& [id, size] : e) {
      real_ids.insert(id);
      real_sizes[id].insert(size);
    }
  // The second ensemble is used because it is the only one with both bottom track and GPS, so it
  // holds every data type.
  for (const auto& [id, size] : ours[1])
    our_ids.insert(id);
  EXPECT_EQ(real_ids, our_ids);  // 0x0000 0x0080 0x0100-0x0400 0x0600 0x2022 0x2101 0x2102
  // Leaders and bottom track of the sizes WinRiver II files hold (Rio Grande or Workhorse).
  for (const auto& [id, size] : ours[1]) {
    SCOPED_TRACE(id);
    switch (id) {
      case 0x0000:
        // Size 59 is allowed besides the sizes found in the real file.
        EXPECT_TRUE(size == 59 || real_sizes[id].count(size)) << size;
        break;
      case 0x0080:
        EXPECT_TRUE(real_sizes[id].count(size)) << size;
        break;
      case 0x0600:
        EXPECT_TRUE(size == 85 || real_sizes[id].count(size)) << size;
        break;
      case 0x0100:
        // Two ID bytes plus 4 beams x 2 bytes for each of the second ensemble's six cells.
        EXPECT_EQ(2 + 8 * 6, size);
        break;
      case 0x0200:
        // Two ID bytes plus one byte per beam for each of six cells.
        EXPECT_EQ(2 + 4 * 6, size);
        break;
      default:
        break;
    }
  }
}

}  // namespace
}  // namespace dulo::vr
