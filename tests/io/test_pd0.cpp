/*
 * Checks the PD0 reader Pd0TRDI by building ensembles with the test builder, parsing them from
 * memory or from recorded files, and comparing the per-slot arrays and counters it fills. Framing
 * tests cover how ensemble numbers map to slots: gaps, repeats, restarts, wraps, bad or weak
 * checksums, junk bytes, truncation and inputs meant to exhaust time or memory. Field tests check
 * the fixed and variable leaders, bottom track, unknown data-type IDs and the WinRiver II GPS
 * records, both text and binary. The last group reads shared TRDI files and checks counts,
 * consecutive numbers and plausible values. Each test builds its own input, so the tests share no
 * state.
 */
#include "dulo/io/Pd0TRDI.h"

#include "dulo/io/FileError.h"

#include "Pd0Builder.h"
#include "TestData.h"

#include "dulo/numeric/nan_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

namespace dulo {
namespace {

using test::append;
using test::Bytes;
using test::ensemble;
using test::simple_ensemble;

// Every in-memory test parses through this helper, which passes a fixed name as the second
// argument of from_bytes.
Pd0TRDI read(const Bytes& b) {
  return Pd0TRDI::from_bytes(b, "test.pd0");
}

// Concatenates one simple ensemble per number, in the given order. Repeated numbers give repeated
// ensembles, which the repeat and restart cases rely on, and an empty list gives empty bytes.
Bytes file_of(std::initializer_list<int> numbers) {
  Bytes f;
  for (int n : numbers)
    append(f, simple_ensemble(n));
  return f;
}

// ---------------------------------------------------------------------------------------------
// Framing: slots for missing, repeated and damaged ensembles.

TEST(Pd0Framing, SlotsFollowEnsembleNumbers) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<double> numbers;  // Sensor.num per slot, NaN for an empty slot
  };
  // The fourth builder argument is set only for ensemble 3, the one the expectations below treat
  // as failing its checksum.
  Bytes bad_third;
  for (int n = 1; n <= 5; ++n)
    append(bad_third, simple_ensemble(n, 3, 0, n == 3));
  // The stray 0x7F sits directly before the next ensemble's header bytes. A header search that
  // starts one byte early must therefore be rejected for this case to pass.
  Bytes stray_7f = simple_ensemble(1);
  append(stray_7f, Bytes{0x11, 0x7F});
  append(stray_7f, simple_ensemble(2));
  const double nan = kNaN;
  // In the restart cases, a drop in number hands the slot of the ensemble before the drop to the
  // ensemble after it. For example, 100, 101, 102, 1, 2 gives slots 100, 101, 1, 2.
  const std::vector<Case> cases = {
      {"gap leaves empty slots", file_of({1, 2, 5, 6}), {1, 2, nan, nan, 5, 6}},
      {"repeated number replaces the slot", file_of({1, 2, 2, 3}), {1, 2, 3}},
      {"bad checksum costs its slot", bad_third, {1, 2, nan, 4, 5}},
      {"restart never gives a negative count", file_of({100, 101, 102, 1, 2}), {100, 101, 1, 2}},
      {"restart from above 32768 is no wrap", file_of({40000, 40001, 1, 2}), {40000, 1, 2}},
      {"stray 0x7F before a header is no ensemble", stray_7f, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pd0TRDI r = read(c.file);
    // Wt is present only when at least one ensemble was decoded, so each case must yield at least
    // one.
    ASSERT_TRUE(r.Wt.has_value());
    ASSERT_EQ(static_cast<Index>(c.numbers.size()), r.n_ensembles());
    // vel_mps is indexed as (beam, cell, slot), as the comment on the expectation below shows.
    for (Index k = 0; k < r.n_ensembles(); ++k) {
      const double want = c.numbers[static_cast<std::size_t>(k)];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(r.Sensor->num(k))) << "slot " << k;
        // An empty slot must also leave its velocities NaN, not just its number.
        EXPECT_TRUE(std::isnan(r.Wt->vel_mps(0, 0, k)));
      } else {
        EXPECT_EQ(want, r.Sensor->num(k)) << "slot " << k;
        EXPECT_DOUBLE_EQ(0.1, r.Wt->vel_mps(0, 1, k));  // 100 mm/s in cell 2, beam 1
      }
    }
  }
}

// A damaged ensemble keeps a slot, and that slot still records its size from the header. The size
// excludes the two checksum bytes, hence size() - 2. Its data types are not decoded, so
// n_data_types stays NaN.
TEST(Pd0Framing, DamagedSlotKeepsItsByteCount) {
  Bytes f;
  append(f, simple_ensemble(1));
  append(f, simple_ensemble(2, 3, 0, true));
  append(f, simple_ensemble(3));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(3, r.n_ensembles());
  EXPECT_EQ(static_cast<double>(simple_ensemble(2).size() - 2), r.Hdr->bytes_per_ens(1));
  EXPECT_TRUE(std::isnan(r.Hdr->n_data_types(1)));
  EXPECT_EQ(1, r.stats.damaged_ensembles);
}

// The third builder argument is the variable leader's high byte. With it set to 1, the last two
// ensembles are 65536 and 65538. Without it, the low word going from 65535 to 0 must still be read
// as a continuation. Unlike the restart from 40001 to 1 above, it does not replace a slot.
TEST(Pd0Framing, NumbersPassing65535Continue) {
  // With the high byte of the variable leader, and without it (low word wrapping alone).
  for (bool with_high : {true, false}) {
    SCOPED_TRACE(with_high);
    Bytes f;
    append(f, simple_ensemble(65534));
    append(f, simple_ensemble(65535));
    append(f, simple_ensemble(0, 3, with_high ? 1 : 0));
    append(f, simple_ensemble(2, 3, with_high ? 1 : 0));
    const Pd0TRDI r = read(f);
    ASSERT_EQ(5, r.n_ensembles());  // 65536 missing
    // Slots hold 65534, 65535, low word 0, an empty slot for the number between, and low word 2.
    // Sensor.num keeps only the low word.
    EXPECT_EQ(0.0, r.Sensor->num(2));
    EXPECT_TRUE(std::isnan(r.Sensor->num(3)));
    EXPECT_EQ(2.0, r.Sensor->num(4));
  }
}

// A high byte of 200 makes the second number 200 * 65536 + 2, which is about 13.1 million. The
// slot count must still stay within 10002, with the second ensemble in the last slot.
TEST(Pd0Framing, AbsurdGapIsBounded) {
  Bytes f;
  append(f, simple_ensemble(1, 3, 0));
  append(f, simple_ensemble(2, 3, 200));  // numbers jump by 13 million
  const Pd0TRDI r = read(f);
  EXPECT_LE(r.n_ensembles(), 10002);
  EXPECT_EQ(2.0, r.Sensor->num(r.n_ensembles() - 1));
}

// An ensemble numbered 1 whose bytes add up to exactly `sum` (its checksum matching).
Bytes ensemble_with_sum(unsigned sum) {
  Bytes filler(80, 0);
  test::put16(filler, 0, 0x0510);
  Bytes e = ensemble({test::variable_leader(1), filler}, false);
  const std::size_t size = e.size() - 2;
  unsigned base = 0;
  for (std::size_t i = 0; i < size; ++i)
    base += e[i];
  const std::size_t first_free = size - 2 - 78;  // the filler's bytes after its ID
  // need is unsigned, so this relies on base being below every sum the tests pass.
  unsigned need = sum - base;
  // Spreads need over filler bytes, at most 255 each. For example, a need of 600 sets three bytes
  // to 255, 255 and 90. The loop stops two bytes short of the checksum.
  for (std::size_t i = first_free; need > 0 && i < size - 2; ++i) {
    const unsigned v = std::min(need, 255u);
    e[i] = static_cast<std::uint8_t>(v);
    need -= v;
  }
  // The checksum is the sum modulo 65536, stored at offset size, directly after the counted bytes.
  test::put16(e, size, static_cast<int>(sum % 65536));
  return e;
}

// Both checksums match, so only the size of the sum differs. A sum of 4095 gives no decoded record
// at all, while 4096 gives one.
TEST(Pd0Framing, ChecksumNeedsASumOfAtLeast4096) {
  EXPECT_FALSE(read(ensemble_with_sum(4095)).Wt.has_value());
  const Pd0TRDI r = read(ensemble_with_sum(4096));
  ASSERT_TRUE(r.Wt.has_value());
  EXPECT_EQ(1.0, r.Sensor->num(0));
}

TEST(Pd0Framing, SmallByteSumNeverValidates) {
  // An ensemble without filler sums to far less than 4096 even though its checksum matches.
  Bytes f;
  // The rejected ensemble comes first and gets no slot. The only slot holds ensemble 2, yet the
  // rejected ensemble is still counted as damaged.
  append(f, ensemble({test::variable_leader(1)}, false));
  append(f, simple_ensemble(2));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(1, r.n_ensembles());
  EXPECT_EQ(2.0, r.Sensor->num(0));
  EXPECT_EQ(1, r.stats.damaged_ensembles);
}

TEST(Pd0Framing, JunkBeforeTheFirstHeaderAndBetweenEnsembles) {
  // These five bytes before the first real header are counted as leading junk. The three bytes
  // between the ensembles are not counted there.
  Bytes f = {0x01, 0x7F, 0x00, 0x33, 0x7F};
  append(f, simple_ensemble(7));
  append(f, Bytes{0x11, 0x22, 0x33});  // bytes between ensembles that are no header
  append(f, simple_ensemble(8));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(2, r.n_ensembles());
  EXPECT_EQ(5u, r.stats.leading_junk_bytes);
  EXPECT_EQ(8.0, r.Sensor->num(1));
  // 0x11 and 0x22 read little-endian give 0x2211. The note is kept on the slot of the ensemble the
  // bytes follow.
  EXPECT_EQ("0x2211", r.Hdr->invalid[0]);  // the bytes after ensemble 7, read as an ID
  EXPECT_EQ("", r.Hdr->invalid[1]);
}

TEST(Pd0Framing, EmptyAndHeaderlessInputsGiveNoRecords) {
  // Covers no bytes, lone or repeated 0x7F, a long 0x7F run and zeros. None of them may produce a
  // header or a water-track record.
  const std::vector<Bytes> inputs = {Bytes{}, Bytes{0x7F}, Bytes{0x7F, 0x7F}, Bytes(1000, 0x7F),
                                     Bytes(100, 0)};
  for (const Bytes& b : inputs) {
    const Pd0TRDI r = read(b);
    EXPECT_FALSE(r.Wt.has_value());
    EXPECT_FALSE(r.Hdr.has_value());
  }
  // A path that does not exist must not throw from the constructor, or this test would fail. It
  // simply yields no records.
  const Pd0TRDI missing("/nonexistent/folder/file.pd0");
  EXPECT_FALSE(missing.Wt.has_value());
}

TEST(Pd0Framing, HostileLayoutsStayBounded) {
  {
    // A megabyte of 0x7F between two ensembles: a header candidate at every byte. It is read in
    // linear time and refused, as its slots would need far more memory than the file justifies.
    Bytes f = simple_ensemble(1);
    append(f, Bytes(1 << 20, 0x7F));
    append(f, simple_ensemble(2));
    EXPECT_THROW(read(f), FileError);
  }
  {
    // 200 data-type offsets naming one GGA record: it is read once.
    Bytes gga =
        test::gps_text(204, "$GPGGA,120000.00,6433.000,N,14905.000,W,1,08,0.9,120.0,M,1.0,M,,*47");
    Bytes e = ensemble({test::fixed_leader(2), test::variable_leader(1), gga});
    // Rebuilds e with 200 offset entries: this copies the six header bytes and sets the data-type
    // count byte to 200.
    Bytes hostile(e.begin(), e.begin() + 6);
    hostile[5] = 200;
    // Offset entry 2 (bytes 10 and 11, little-endian) is the third data type, the GGA record.
    const std::size_t gga_at = e[6 + 2 * 2] | (e[7 + 2 * 2] << 8);
    // Each extra two-byte entry pushes every data type further into the ensemble, so every offset
    // moves by this amount.
    const std::size_t shift = 2 * (200 - e[5]);
    for (int i = 0; i < 200; ++i) {
      // The first three entries keep their own offsets. Every later entry points at the GGA
      // record.
      const std::size_t off = i < 3 ? (e[6 + 2 * i] | (e[7 + 2 * i] << 8)) : gga_at;
      hostile.push_back(static_cast<std::uint8_t>((off + shift) & 0xFF));
      hostile.push_back(static_cast<std::uint8_t>((off + shift) >> 8));
    }
    // Appends the data after the original offset table, leaving out e's old checksum.
    hostile.insert(hostile.end(), e.begin() + 6 + 2 * e[5], e.end() - 2);
    // The size field at byte 2 must cover the new length without the checksum, and the checksum is
    // then recomputed little-endian.
    test::put16(hostile, 2, static_cast<int>(hostile.size()));
    unsigned sum = 0;
    for (std::uint8_t byte : hostile)
      sum += byte;
    hostile.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    hostile.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    const Pd0TRDI r = read(hostile);
    ASSERT_TRUE(r.Gps2.has_value());
    // GGA columns keep their width of 20 and only the first is filled, showing that 197 entries
    // naming one record give a single reading.
    EXPECT_EQ(20, r.Gps2->utc.cols());
    EXPECT_EQ(120000.0, r.Gps2->utc(0, 0));
    EXPECT_TRUE(std::isnan(r.Gps2->utc(0, 1)));
  }
}

TEST(Pd0Framing, EveryTruncationReadsSafely) {
  Bytes f = file_of({1, 2, 3});
  append(
      f,
      ensemble({test::fixed_leader(2), test::variable_leader(4),
                test::gps_text(
                    204, "$GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47")}));
  // All three simple ensembles share this size, so len / one counts the complete ones among the
  // first three.
  const std::size_t one = simple_ensemble(1).size();
  for (std::size_t len = 0; len <= f.size(); ++len) {
    const Pd0TRDI r = read(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(len)));
    // For example, a cut one byte short of two ensembles gives 1. Capping at 3 is needed because
    // the fourth, larger ensemble never counts until the file is complete.
    const Index whole = static_cast<Index>(std::min<std::size_t>(len / one, 3));
    if (len < one) {
      EXPECT_FALSE(r.Wt.has_value()) << len;
    } else {
      ASSERT_TRUE(r.Wt.has_value()) << len;
      // A partial fourth ensemble adds no slot. It counts only at the full length.
      EXPECT_EQ(len == f.size() ? 4 : whole, r.n_ensembles()) << len;
    }
  }
}

TEST(Pd0Framing, RepeatedEnsembleReplacesTheWholeSlot) {
  // The first ensemble numbered 2 carries a GGA sentence, the second none: the slot holds the
  // second alone.
  Bytes f;
  append(f, simple_ensemble(1));
  append(f, ensemble(
                {test::fixed_leader(3), test::variable_leader(2),
                 test::gps_text(
                     204, "$GPGGA,120000.00,6433.000,N,14905.000,W,1,08,0.9,120.0,M,1.0,M,,*47")}));
  // 9000 passed to the builder becomes the 90-degree heading checked below. This second ensemble
  // numbered 2 carries no GPS text.
  append(f, ensemble({test::fixed_leader(3), test::variable_leader(2, 0, 9000)}));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(2, r.n_ensembles());
  EXPECT_EQ(1, r.stats.repeated_ensembles);
  // The slot's GGA text is empty and its latitude is back at the initial 0, so nothing from the
  // first ensemble numbered 2 survives.
  EXPECT_TRUE(r.Gps2->gga_sentence(1, 0).empty());
  EXPECT_EQ(0.0, r.Gps2->lat_deg(1, 0));
  EXPECT_DOUBLE_EQ(90.0, r.Sensor->heading_deg(1));
}

// ---------------------------------------------------------------------------------------------
// Data types.

TEST(Pd0Fields, LeadersAndBitFields) {
  // The second file below changes the configuration bytes and sets the sensor-source byte to 0xFF.
  // Its expectations show the other branch of several of these fields.
  Bytes f;
  append(f, ensemble({test::fixed_leader(3, 4, 0x4C, 0x41, 0x1F, 0x00), test::variable_leader(9)}));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(1, r.n_ensembles());
  const Pd0Inst& in = *r.Inst;
  const Pd0Cfg& c = *r.Cfg;
  EXPECT_DOUBLE_EQ(51.40, in.firm_ver(0));
  EXPECT_EQ(1200.0, in.freq(0));
  EXPECT_EQ("Convex", in.pat[0]);
  EXPECT_EQ(1.0, in.sensor_CFG(0));
  EXPECT_EQ("Attached", in.xducer[0]);
  EXPECT_EQ("Down", r.Sensor->orient[0]);
  EXPECT_EQ(20.0, in.beam_ang(0));
  EXPECT_EQ(4.0, in.beams(0));
  EXPECT_TRUE(std::isnan(in.demod(0)));
  EXPECT_EQ("Real", in.data_type[0]);
  EXPECT_EQ("Earth", c.coord_sys[0]);
  // ex is kept as eight binary digits, most significant first.
  EXPECT_EQ("00011111", c.ex[0]);
  EXPECT_EQ("Yes", c.use_pr);
  EXPECT_EQ("Yes", c.use_3beam);
  EXPECT_EQ("Yes", c.map_bins);
  EXPECT_DOUBLE_EQ(-1.5, c.ea_deg(0));  // alignment at offset 26
  EXPECT_DOUBLE_EQ(2.75, c.eb_deg(0));  // bias at offset 28
  // A sensor-source byte of 0: manual everything.
  EXPECT_EQ("Manual EC", c.sos_src[0]);
  EXPECT_EQ("Manual ED", c.xdcr_dep_srs[0]);
  EXPECT_EQ("Manual EH", c.head_src[0]);
  EXPECT_EQ("Manual EP", c.pitch_src[0]);
  EXPECT_EQ("Manual ER", c.roll_src[0]);
  EXPECT_EQ("Manual ES", c.sal_src[0]);
  EXPECT_EQ("Manual ET", c.temp_src[0]);
  EXPECT_EQ(25.0, c.ws_cm(0));
  EXPECT_EQ(73.0, c.dist_bin1_cm(0));
  const Pd0Sensor& s = *r.Sensor;
  EXPECT_EQ(123.45, s.heading_deg(0));  // hundredths read as the exact decimal
  EXPECT_EQ(-2.5, s.pitch_deg(0));
  EXPECT_EQ(1.3, s.roll_deg(0));
  EXPECT_EQ(12.34, s.temperature_deg_c(0));
  // date holds the four-digit year, while date_not_y2k keeps the two-digit one.
  EXPECT_EQ(2010.0, s.date(0, 0));  // century 20, year 10
  EXPECT_EQ(8.0, s.date(0, 1));
  EXPECT_EQ(10.0, s.date(0, 2));
  EXPECT_EQ(10.0, s.date_not_y2k(0, 0));
  EXPECT_EQ(0.0, s.vert_beam_status(0));
  // No surface-cell data type is present, and the count still reads 0 rather than NaN.
  EXPECT_EQ(0.0, r.Surface->no_cells(0));
  EXPECT_EQ((std::array<std::string, 4>{"00000000", "00000000", "00000000", "00000000"}),
            s.error_status_word[0]);

  Bytes all_sensors;
  append(all_sensors,
         ensemble({test::fixed_leader(3, 4, 0x83, 0x51, 0x00, 0xFF), test::variable_leader(1)}));
  const Pd0TRDI r2 = read(all_sensors);
  EXPECT_EQ("SVSS Sensor", r2.Cfg->sos_src[0]);
  EXPECT_EQ("Sensor", r2.Cfg->xdcr_dep_srs[0]);
  EXPECT_EQ("Int. Sensor", r2.Cfg->temp_src[0]);
  EXPECT_EQ("Beam", r2.Cfg->coord_sys[0]);
  EXPECT_EQ(5.0, r2.Inst->beams(0));
  EXPECT_EQ(1.0, r2.Inst->demod(0));
  EXPECT_EQ(600.0, r2.Inst->freq(0));
  EXPECT_EQ("Up", r2.Sensor->orient[0]);
  EXPECT_EQ("Concave", r2.Inst->pat[0]);
  EXPECT_EQ("No", r2.Cfg->use_pr);
}

TEST(Pd0Fields, MoreCellsWidenEveryProfile) {
  Bytes f;
  // The second ensemble has 30 cells against 20, so every profile array grows to 30 rows.
  append(f, simple_ensemble(1, 20));
  append(f, simple_ensemble(2, 30));
  const Pd0TRDI r = read(f);
  ASSERT_EQ(30, r.Wt->vel_mps.rows());
  EXPECT_DOUBLE_EQ(1.9, r.Wt->vel_mps(0, 19, 0));
  // Slot 0 had 20 cells, so rows 20 to 29 are padding NaN in every beam. corr, rssi and pergd
  // widen the same way.
  EXPECT_TRUE(std::isnan(r.Wt->vel_mps(0, 20, 0)));
  EXPECT_TRUE(std::isnan(r.Wt->vel_mps(2, 29, 0)));
  EXPECT_DOUBLE_EQ(2.902, r.Wt->vel_mps(2, 29, 1));
  for (const Array3d* a : {&r.Wt->corr, &r.Wt->rssi, &r.Wt->pergd}) {
    EXPECT_EQ(30, a->rows());
    EXPECT_TRUE(std::isnan((*a)(0, 25, 0)));
  }
}

TEST(Pd0Fields, BottomTrackRangesAndVelocities) {
  {
    Bytes f;
    append(f, ensemble(
                  {test::fixed_leader(2), test::variable_leader(1), test::bottom_track(5000, 1)}));
    append(f, ensemble(
                  {test::fixed_leader(2), test::variable_leader(2), test::bottom_track(5000, 1)}));
    const Pd0TRDI r = read(f);
    // The 1 passed to bottom_track is the third range byte. Applied, it gives (5000 + 1 * 65536) /
    // 100 = 705.36 m.
    EXPECT_DOUBLE_EQ(705.36, r.Bt->depth_m(0, 0));  // (5000 + 65536) / 100
    EXPECT_DOUBLE_EQ(0.321, r.Bt->vel_mps(0, 1));
    EXPECT_TRUE(std::isnan(r.Bt->vel_mps(3, 1)));  // -32768 marks a bad velocity
  }
  {
    // A 3-beam instrument: the third byte is not applied.
    Bytes f;
    append(f, ensemble({test::fixed_leader(2, 3), test::variable_leader(1),
                        test::bottom_track(5000, 1)}));
    // Without the third byte the range is 5000 / 100 = 50 m.
    EXPECT_DOUBLE_EQ(50.0, read(f).Bt->depth_m(0, 0));
  }
  {
    // One slot without bottom track: the third byte is not applied.
    Bytes f;
    append(f, ensemble(
                  {test::fixed_leader(2), test::variable_leader(1), test::bottom_track(5000, 1)}));
    append(f, ensemble({test::fixed_leader(2), test::variable_leader(2)}));
    const Pd0TRDI r = read(f);
    EXPECT_DOUBLE_EQ(50.0, r.Bt->depth_m(0, 0));
  }
}

TEST(Pd0Fields, UnknownDataTypesAreNoted) {
  // Six zero bytes with ID 0x0500, a type the reader does not decode.
  test::Bytes unknown(6, 0);
  test::put16(unknown, 0, 0x0500);
  Bytes f;
  append(f, ensemble({test::fixed_leader(2), test::variable_leader(1), unknown}));
  const Pd0TRDI r = read(f);
  // IDs are written in lowercase hex without leading zeros, so 0x0500 appears as "0x500".
  EXPECT_EQ("0x500", r.Hdr->invalid[0]);
  EXPECT_EQ(4.0, r.Hdr->n_data_types(0));  // three plus the filler
}

// ---------------------------------------------------------------------------------------------
// WinRiver II GPS records.

TEST(Pd0Gps, GgaTextFieldsAndStops) {
  // Expected field values for one GGA sentence each. NaN means the field is not stored.
  struct Case {
    const char* name;
    std::string text;
    double utc, lat, lon, hdop, age;
  };
  const double nan = kNaN;
  const std::vector<Case> cases = {
      {"stops at the empty age",
       "$GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", 123519.0, 48.1173,
       11.0 + 31.0 / 60.0, 0.9, nan},
      {"999.9 is empty and stops",
       "$GPGGA,123519.00,4807.038,N,01131.000,E,1,08,999.9,545.4,M,46.9,M,1.5,0007*47", 123519.0,
       48.1173, 11.0 + 31.0 / 60.0, nan, nan},
      {"no fix keeps zero position", "$GPGGA,,,,,,0,00,,,M,,M,,*66", nan, 0.0, 0.0, nan, nan},
      {"complete", "$GPGGA,123519.00,4807.038,S,01131.000,W,2,08,0.9,545.4,M,46.9,M,1.5,0007*47",
       123519.0, 48.1173, 11.0 + 31.0 / 60.0, 0.9, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f;
    append(f, ensemble(
                  {test::fixed_leader(2), test::variable_leader(1), test::gps_text(204, c.text)}));
    const Pd0TRDI r = read(f);
    const Pd0Gps2& g = *r.Gps2;
    EXPECT_EQ(c.text, g.gga_sentence(0, 0));
    // 0.25 is the delta time the builder writes when none is given. EmptyTextRecordKeepsItsTime
    // passes 0.75 instead.
    EXPECT_EQ(0.25, g.gga_delta_time(0, 0));
    EXPECT_EQ("$GPGGA", g.gga_header(0, 0));
    // NaN never compares equal, so expected NaNs are checked with isnan. The tolerance absorbs the
    // inexact minutes-to-degrees division.
    auto same = [](double want, double got) {
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
      else
        EXPECT_NEAR(want, got, 1e-12);
    };
    same(c.utc, g.utc(0, 0));
    same(c.lat, g.lat_deg(0, 0));
    same(c.lon, g.lon_deg(0, 0));
    same(c.hdop, g.hdop(0, 0));
    same(c.age, g.d_gps_age(0, 0));
    // The reference station ID comes after the age, so storing stops before it whenever the age is
    // empty.
    if (std::isnan(c.age)) {
      EXPECT_TRUE(std::isnan(g.ref_stat_id(0, 0)));
    }
  }
  Bytes f;
  append(f,
         ensemble(
             {test::fixed_leader(2), test::variable_leader(1),
              test::gps_text(
                  204,
                  "$GPGGA,123519.00,4807.038,S,01131.000,W,2,08,0.9,545.4,M,46.9,M,1.5,0007*47")}));
  const Pd0TRDI r = read(f);
  const Pd0Gps2& g = *r.Gps2;
  EXPECT_EQ("S", g.lat_ref(0, 0));
  EXPECT_EQ("W", g.lon_ref(0, 0));
  EXPECT_EQ(2.0, g.corr_qual(0, 0));
  EXPECT_EQ(8.0, g.num_sats(0, 0));
  EXPECT_EQ(545.4, g.alt(0, 0));
  EXPECT_EQ("M", g.alt_unit(0, 0));
  EXPECT_EQ(46.9, g.geoid(0, 0));
  EXPECT_EQ("M", g.geoid_unit(0, 0));
  // The reference station field "0007" is stored as the number 7.
  EXPECT_EQ(7.0, g.ref_stat_id(0, 0));
}

TEST(Pd0Gps, VtgDbtHdtTexts) {
  Bytes f;
  // Two VTG records fill columns 0 and 1. The first has an empty knots field, and the second lacks
  // the "*" checksum marker.
  append(f, ensemble({test::fixed_leader(2), test::variable_leader(1),
                      test::gps_text(205, "$GPVTG,054.7,T,034.4,M,,N,010.2,K,A*25"),
                      test::gps_text(205, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A"),
                      test::gps_text(206, "$SDDBT,12.3,f,3.75,M,2.05,F*3C"),
                      test::gps_text(207, "$HEHDT,271.5,T*2B")}));
  const Pd0TRDI r = read(f);
  const Pd0Gps2& g = *r.Gps2;
  EXPECT_EQ(54.7, g.course_true(0, 0));
  EXPECT_TRUE(std::isnan(g.speed_knots(0, 0)));  // empty knots do not stop the storing
  EXPECT_EQ(10.2, g.speed_kph(0, 0));
  EXPECT_EQ("K", g.kph_indicator(0, 0));
  EXPECT_EQ("A", g.mode_indicator(0, 0));
  EXPECT_EQ(5.5, g.speed_knots(0, 1));
  EXPECT_EQ("", g.mode_indicator(0, 1));  // no "*": the last character goes
  EXPECT_EQ(3.75, g.depth_m(0, 0));
  EXPECT_EQ(12.3, g.depth_ft(0, 0));
  EXPECT_EQ("F", g.fath_indicator(0, 0));
  EXPECT_EQ(271.5, g.heading_deg(0, 0));
  EXPECT_EQ("T", g.h_true_indicator(0, 0));
  // Only one DBT record came, so column 1 keeps its initial 0.
  EXPECT_EQ(0.0, g.depth_m(0, 1));  // untouched initial column
}

TEST(Pd0Gps, EmptyTextRecordKeepsItsTime) {
  Bytes f;
  append(f, ensemble(
                {test::fixed_leader(2), test::variable_leader(1), test::gps_text(204, "", 0.75)}));
  const Pd0TRDI r = read(f);
  EXPECT_EQ(0.75, r.Gps2->gga_delta_time(0, 0));
  EXPECT_TRUE(std::isnan(r.Gps2->utc(0, 0)));
  EXPECT_EQ(0.0, r.Gps2->lat_deg(0, 0));
}

TEST(Pd0Gps, TwentyFirstRecordWidensEveryEnsemble) {
  std::vector<Bytes> many = {test::fixed_leader(2), test::variable_leader(2)};
  // The 21 GGA records get times 120010 to 120030: the i-th uses "1200" followed by 10 + i.
  for (int i = 0; i < 21; ++i)
    many.push_back(
        test::gps_text(204, "$GPGGA,1200" + std::to_string(10 + i) +
                                ".00,6433.000,N,14905.000,W,1,08,0.9,120.0,M,1.0,M,,*47"));
  Bytes f;
  append(f, ensemble({test::fixed_leader(2), test::variable_leader(1)}));
  append(f, ensemble(many));
  const Pd0TRDI r = read(f);
  const Pd0Gps2& g = *r.Gps2;
  ASSERT_EQ(21, g.lat_deg.cols());
  EXPECT_EQ(21, g.gga_sentence.cols());
  // Only the GGA columns widen to 21. VTG keeps the width of 20 shown here.
  EXPECT_EQ(20, g.vtg_delta_time.cols());
  EXPECT_EQ(0.0, g.lat_deg(0, 19));
  // Slot 0's first 20 columns keep their initial zeros, while the added column is NaN.
  EXPECT_TRUE(std::isnan(g.lat_deg(0, 20)));  // widened column: NaN, also where no record came
  // 6433.000 gives 64 + 33 / 60 = 64.55. The 21st record's time "120030.00" gives 120030.
  EXPECT_NEAR(64.55, g.lat_deg(1, 20), 1e-12);
  EXPECT_EQ(120030.0, g.utc(1, 20));
}

TEST(Pd0Gps, BinaryGgaWithLetteredTime) {
  Bytes f;
  // The explicit length of 10 keeps the trailing NUL in the second time string.
  append(f, ensemble({test::fixed_leader(2), test::variable_leader(1),
                      test::gga_binary_104("ab1519.00\0", 64.5, 149.1),
                      test::gga_binary_104(std::string("142215.50\0", 10), 64.6, 149.2)}));
  const Pd0TRDI r = read(f);
  const Pd0Gps2& g = *r.Gps2;
  // A time string containing letters leaves UTC NaN, but latitude and longitude are still stored.
  EXPECT_TRUE(std::isnan(g.utc(0, 0)));
  EXPECT_EQ(64.5, g.lat_deg(0, 0));
  EXPECT_EQ(149.1, g.lon_deg(0, 0));
  EXPECT_EQ("W", g.lon_ref(0, 0));
  EXPECT_EQ(-0.5, g.gga_delta_time(0, 0));
  // The binary header keeps its comma, unlike the text header "$GPGGA".
  EXPECT_EQ("$GPGGA,", g.gga_header(0, 0));
  EXPECT_EQ(142215.5, g.utc(0, 1));
  EXPECT_EQ(9.0, g.num_sats(0, 1));
}

// ---------------------------------------------------------------------------------------------
// Real files recorded by TRDI instruments.

struct RealFile {
  const char* path;
  Index slots;
  Index cells;
  const char* coord_sys;
  double firmware;
  double frequency;
  Index damaged;
  Index repeated;
  std::uint64_t junk;
};

TEST(Pd0RealFiles, WhatEachFileHolds) {
  const std::vector<RealFile> files = {
      {"trdi/winriver02/winriver02.PD0", 74, 132, "Ship", 51.40, 300, 0, 1, 0},
      {"trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0", 580, 47, "Ship", 10.16, 1200,
       0, 0, 0},
      {"trdi/pd0/tanana_transects_08_10_10_0_003_10-08-10_143335.PD0", 649, 47, "Ship", 10.16, 1200,
       0, 0, 0},
      {"trdi/pd0/winriver02_transect.PD0", 831, 49, "Ship", 10.16, 1200, 0, 0, 0},
      {"trdi/pd0/winriver01.PD0", 262, 132, "Ship", 51.40, 300, 0, 0, 0},
      {"trdi/pd0/RiverPro_test01.PD0", 273, 24, "Beam", 56.10, 1200, 0, 0, 0},
      {"trdi/pd0/RDI_withBT.000", 1721, 17, "Earth", 51.41, 600, 1, 0, 0},
      {"trdi/pd0/RDI_7f79.000", 60, 32, "Beam", 51.40, 600, 1, 0, 168},  // 0x7F79 after each
      {"trdi/pd0/RDI_test01.000", 22, 36, "Beam", 51.38, 600, 1, 0, 0},
      {"trdi/pd0/sentinelv_b5.pd0", 50, 84, "Beam", 47.20, 300, 1, 0, 0},
  };
  for (const RealFile& rf : files) {
    SCOPED_TRACE(rf.path);
    const auto path = test::shared_data_dir() / rf.path;
    // GTEST_SKIP returns from the whole test, so one absent file also leaves every later file
    // unchecked.
    if (!std::filesystem::exists(path))
      GTEST_SKIP() << "shared data absent: " << path;
    const Pd0TRDI r(path.string());
    ASSERT_TRUE(r.Wt.has_value());
    EXPECT_EQ(rf.slots, r.n_ensembles());
    EXPECT_EQ(rf.cells, r.Wt->vel_mps.rows());
    EXPECT_EQ(rf.coord_sys, r.Cfg->coord_sys[0]);
    EXPECT_DOUBLE_EQ(rf.firmware, r.Inst->firm_ver(0));
    EXPECT_EQ(rf.frequency, r.Inst->freq(0));
    EXPECT_EQ(rf.damaged, r.stats.damaged_ensembles);
    EXPECT_EQ(rf.repeated, r.stats.repeated_ensembles);
    EXPECT_EQ(rf.junk, r.stats.leading_junk_bytes);
    // Every slot of these files holds an ensemble: numbers rise by one.
    for (Index k = 1; k < r.n_ensembles(); ++k)
      ASSERT_EQ(r.Sensor->num(k - 1) + 1, r.Sensor->num(k)) << "slot " << k;
    // Velocities are in m/s: most water in these rivers moves well below 3 m/s (cells below the
    // bed hold noise of any size).
    const Array3d& v = r.Wt->vel_mps;
    // A median of magnitudes that ignores NaN stays robust to the noise below the bed, and the
    // count check stops an all-NaN result from passing.
    EXPECT_LT(nanmedian(v(0).abs()), 3.0);
    EXPECT_GT(nancount(v(0)), 0);
  }
}

TEST(Pd0RealFiles, BytesAfterEachEnsembleOfRdi7f79) {
  DULO_SHARED_FILE(path, "trdi/pd0/RDI_7f79.000");
  const Pd0TRDI r(path.string());
  // The bytes 0x7F and 0x79 that follow each ensemble read little-endian give 0x797f. The note
  // appears on slot 0 and on slot 58 of the 60 slots.
  EXPECT_EQ("0x797f", r.Hdr->invalid[0]);
  EXPECT_EQ("0x797f", r.Hdr->invalid[58]);
}

TEST(Pd0RealFiles, RepeatedEnsembleOfWinriver02) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.PD0");
  const Pd0TRDI r(path.string());
  // Numbers 78 to 151; the second ensemble numbered 127 (68 data types) fills slot 49.
  EXPECT_EQ(78.0, r.Sensor->num(0));
  EXPECT_EQ(151.0, r.Sensor->num(73));
  EXPECT_EQ(127.0, r.Sensor->num(49));
  // Slot 49 holds the later ensemble numbered 127 with 68 types. Slot 48 has 20 types.
  EXPECT_EQ(68.0, r.Hdr->n_data_types(49));
  EXPECT_EQ(20.0, r.Hdr->n_data_types(48));
  // The offset table widens to the largest type count. Columns beyond a slot's own count are NaN.
  EXPECT_EQ(68, r.Hdr->data_offsets.cols());
  EXPECT_TRUE(std::isnan(r.Hdr->data_offsets(48, 20)));
  EXPECT_FALSE(r.Nmea->gga[49].empty());
}

TEST(Pd0RealFiles, GpsRecordsOfTheTananaFiles) {
  DULO_SHARED_FILE(path, "trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0");
  const Pd0TRDI r(path.string());
  const Pd0Gps2& g = *r.Gps2;
  Index with_gga = 0, with_vtg = 0;
  for (Index k = 0; k < r.n_ensembles(); ++k) {
    bool gga = false, vtg = false;
    for (Index c = 0; c < g.utc.cols(); ++c) {
      if (!std::isnan(g.utc(k, c))) {
        gga = true;
        // The Tanana River near Nenana, Alaska.
        EXPECT_NEAR(64.5, g.lat_deg(k, c), 0.5);
        EXPECT_NEAR(149.1, g.lon_deg(k, c), 0.5);
        EXPECT_EQ("N", g.lat_ref(k, c));
        EXPECT_EQ("W", g.lon_ref(k, c));
      }
    }
    for (Index c = 0; c < g.speed_kph.cols(); ++c)
      vtg = vtg || !std::isnan(g.vtg_delta_time(k, c));
    with_gga += gga;
    with_vtg += vtg;
  }
  // Integer arithmetic sets the bar: for 580 slots, 580 * 9 / 10 = 522, so more than 522 slots
  // need each record kind.
  EXPECT_GT(with_gga, r.n_ensembles() * 9 / 10);
  EXPECT_GT(with_vtg, r.n_ensembles() * 9 / 10);
}

TEST(Pd0RealFiles, IntermittentGpsOfWinriver01) {
  DULO_SHARED_FILE(path, "trdi/pd0/winriver01.PD0");
  const Pd0TRDI r(path.string());
  Index with_gps = 0;
  for (Index k = 0; k < r.n_ensembles(); ++k) {
    bool any = false;
    for (Index c = 0; c < r.Gps2->gga_delta_time.cols(); ++c)
      any = any || !std::isnan(r.Gps2->gga_delta_time(k, c));
    with_gps += any;
  }
  // Counts slots with at least one GGA delta time. In this file only 34 slots have one.
  EXPECT_EQ(34, with_gps);
}

TEST(Pd0RealFiles, RiverProSurfaceCellsVerticalBeamAndMatrix) {
  DULO_SHARED_FILE(path, "trdi/pd0/RiverPro_test01.PD0");
  const Pd0TRDI r(path.string());
  const ArrayXd& wn = r.Cfg->wn;
  EXPECT_LT(wn.minCoeff(), wn.maxCoeff());  // cell count changes between ensembles
  // The cell count varies between ensembles, and the profile arrays take the largest of them as
  // their row count.
  EXPECT_EQ(wn.maxCoeff(), static_cast<double>(r.Wt->vel_mps.rows()));
  EXPECT_GT(r.Surface->no_cells.maxCoeff(), 0.0);
  EXPECT_LE(r.Surface->no_cells.maxCoeff(), 5.0);
  EXPECT_EQ(5.0, r.Inst->beams(0));
  EXPECT_FALSE(std::isnan(r.Sensor->vert_beam_range_m(0)));
  EXPECT_FALSE(r.Inst->t_matrix.array().isNaN().any());
  EXPECT_FALSE(std::isnan(r.AutoMode->beam_count(0)));
  // This file also carries a data type the reader notes as unknown.
  EXPECT_EQ("0x4400", r.Hdr->invalid[0]);
}

TEST(Pd0RealFiles, SentinelDataTypesUnknownToARiverReader) {
  DULO_SHARED_FILE(path, "trdi/pd0/sentinelv_b5.pd0");
  const Pd0TRDI r(path.string());
  // Slots without an unknown data type hold "", which is removed before the check.
  std::set<std::string> ids(r.Hdr->invalid.begin(), r.Hdr->invalid.end());
  ids.erase("");
  ASSERT_FALSE(ids.empty());
  for (const std::string& id : ids)
    EXPECT_EQ(0u, id.rfind("0x700", 0)) << id;
}

}  // namespace
}  // namespace dulo
