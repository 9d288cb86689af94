#pragma once
// Reader of TRDI PD0 ensemble files, as recorded by TRDI instruments and WinRiver II.
//
// A PD0 file is a sequence of ensembles: a header (0x7F7F, byte count, data-type offsets), data
// types recognised by a 2-byte ID, 2 reserved bytes and a 2-byte checksum. Pd0TRDI reads the
// whole file into per-ensemble records whose arrays have one column (or row) per ensemble slot.
// Slot k belongs to the k-th ensemble number of the file: gaps in the numbering leave empty slots,
// a repeated number replaces the previous slot, a damaged ensemble costs its slot.
//
// The reader trusts nothing in the file: every offset, count and length is checked against the
// ensemble and the file, and array sizes are bounded by what the file can hold.

#include "dulo/numeric/arrays.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

// A rows x cols table of texts (one row per ensemble). Most cells of the GPS tables are empty,
// and the rest hold short texts: all texts live in one character buffer, and each cell holds the
// number of its text (0 for the empty text), so an empty table costs 4 bytes a cell.
class TextTable {
 public:
  // A cell for writing: assigning a text stores it.
  class Cell {
   public:
    Cell& operator=(std::string_view text);
    operator std::string_view() const { return static_cast<const TextTable&>(*t_)(r_, c_); }

   private:
    friend class TextTable;
    Cell(TextTable* t, Index r, Index c) : t_(t), r_(r), c_(c) {}
    TextTable* t_;
    Index r_, c_;
  };

  TextTable() = default;
  TextTable(Index rows, Index cols);
  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Cell operator()(Index r, Index c) { return Cell(this, r, c); }
  // The text of a cell; "" when it was never set. Valid until the table is next written.
  std::string_view operator()(Index r, Index c) const;
  void clear_row(Index r);
  // The same rows with `cols` columns (no fewer than now); new cells are empty.
  TextTable widened(Index cols) const;
  friend bool operator==(const TextTable& a, const TextTable& b);

 private:
  struct Span {
    std::uint64_t offset;
    std::uint32_t length;
  };
  std::size_t at(Index r, Index c) const { return static_cast<std::size_t>(r * cols_ + c); }
  Index rows_ = 0;
  Index cols_ = 0;
  std::vector<std::uint32_t> index_;  // 0: empty; else 1 + position in spans_
  std::vector<Span> spans_;
  std::string chars_;
};

using TextList = std::vector<std::string>;

// Ensemble header: sizes and data-type layout of every slot.
struct Pd0Hdr {
  ArrayXd bytes_per_ens;  // N
  ArrayXd n_data_types;   // N
  ArrayXXd data_offsets;  // N x T
  TextList invalid;       // N: unrecognised data-type ID of the slot ("0x500"), or ""
};

// Instrument: firmware, frequency, beam geometry, transformation matrix.
struct Pd0Inst {
  ArrayXd firm_ver, freq, beam_ang, beams, demod, sensor_CFG;  // N
  TextList pat, xducer, data_type;                             // N
  Eigen::Matrix4d t_matrix = Eigen::Matrix4d::Constant(kNaN);  // last one read
  double res_RDI = 0.0;  // reserved word of the last ensemble read
};

// Configuration of water and bottom tracking.
struct Pd0Cfg {
  ArrayXd ba, bc, be_mmps, bg, bm, bp, bx_dm, code_reps, cq, cx, dist_bin1_cm, ea_deg, eb_deg,
      lag_cm, lag_near_bottom, n_beams, ref_lay_end_cell, ref_lay_str_cell, tp_sec, wa, wb, wc,
      we_mmps, wf_cm, wg_per, wj, wm, wn, wp, ws_cm, xmit_pulse_cm;  // N
  ArrayXXd cpu_ser_no;                                               // N x 8
  TextList coord_sys, ex, ez, sensor_avail, sos_src, xdcr_dep_srs, head_src, pitch_src, roll_src,
      sal_src, temp_src;                    // N
  std::string use_pr, use_3beam, map_bins;  // one for the file: that of the last ensemble read
};

// Sensors and ensemble time.
struct Pd0Sensor {
  ArrayXd num, num_fact, bit_test, sos_mps, xdcr_depth_dm, heading_deg, pitch_deg, roll_deg,
      salinity_ppt, temperature_deg_c, heading_std_dev_deg, pitch_std_dev_deg, roll_std_dev_deg,
      xmit_current, xmit_voltage, ambient_temp, pressure_pos, pressure_neg, attitude_temp, attitude,
      contam_sensor, pressure_pascal, pressure_var_pascal, vert_beam_eval_amp, vert_beam_RSSI_amp,
      vert_beam_range_m;                                      // N
  ArrayXd vert_beam_status;                                   // N, initially 0
  ArrayXXd date, date_not_y2k, mpt_msc;                       // N x 3
  ArrayXXd time, date_y2k, time_y2k;                          // N x 4
  TextList orient, vert_beam_gain;                            // N
  std::vector<std::array<std::string, 4>> error_status_word;  // N
};

// Water-track profiles: [component or beam, cell, ensemble].
struct Pd0Wt {
  Array3d vel_mps, corr, rssi, pergd;  // 4 x C x N
};

// Bottom track: one value per beam and ensemble.
struct Pd0Bt {
  ArrayXXd vel_mps, depth_m, corr, eval_amp, pergd, rssi;  // 4 x N
  ArrayXd ext_depth_cm;                                    // N
};

// Surface cells above the first regular cell (at most 5 per ensemble).
struct Pd0Surface {
  ArrayXd no_cells;                    // N, initially 0
  ArrayXd cell_size_cm, dist_bin1_cm;  // N
  Array3d vel_mps, corr, rssi, pergd;  // 4 x 5 x N
};

// Automatic-mode settings of one beam.
struct Pd0Beam {
  ArrayXd mode, depth_cm, ping_count, ping_type, cell_count, cell_size_cm, cell_mid_cm, code_repeat,
      trans_length_cm, lag_length_cm, transmit_bw, receive_bw, ping_interval_ms;  // N
};

struct Pd0AutoMode {
  ArrayXd beam_count, Reserved;  // N
  Pd0Beam Beam1, Beam2, Beam3, Beam4;
};

// Raw NMEA sentence texts of the data types 0x2100-0x2103.
struct Pd0Nmea {
  TextList dbt, gga, vtg, gsa;  // N
};

// GPS values that older acquisition software stored inside the bottom-track data type.
struct Pd0Gps {
  ArrayXd lat_deg, long_deg, alt_m, gga_vel_e_mps, gga_vel_n_mps, vtg_vel_e_mps, vtg_vel_n_mps,
      gsa_v_dop, gsa_p_dop, gga_n_stats, gga_diff, gga_hdop;  // N
  ArrayXXd gsa_sat;                                           // N x 6
};

// GPS, depth-sounder and external-heading sentences decoded by WinRiver II (data type 0x2022).
// Every array is N ensembles x W columns: column j holds the j-th sentence of that kind received
// during the ensemble. Each group has its own width W (at least 20).
struct Pd0Gps2 {
  // GGA
  ArrayXXd gga_delta_time, utc, lat_deg, lon_deg, corr_qual, num_sats, hdop, alt, geoid, d_gps_age,
      ref_stat_id;
  TextTable gga_header, gga_sentence, lat_ref, lon_ref, alt_unit, geoid_unit;
  // VTG
  ArrayXXd vtg_delta_time, course_true, course_mag, speed_knots, speed_kph;
  TextTable vtg_header, vtg_sentence, true_indicator, mag_indicator, knots_indicator, kph_indicator,
      mode_indicator;
  // DBT
  ArrayXXd dbt_delta_time, depth_ft, depth_m, depth_fath;
  TextTable dbt_header, ft_indicator, m_indicator, fath_indicator;
  // HDT
  ArrayXXd hdt_delta_time, heading_deg;
  TextTable hdt_header, h_true_indicator;

  // Widen one group by a column for every ensemble: NaN in every numeric field, empty texts.
  void gga_expand(Index n_ensembles);
  void vtg_expand(Index n_ensembles);
  void dbt_expand(Index n_ensembles);
  void hdt_expand(Index n_ensembles);
};

// One PD0 file read completely. The records are present after a successful read, and all
// absent when the file is missing, empty or holds no valid ensemble.
class Pd0TRDI {
 public:
  // Reads the file at once. A missing or empty file, or one without any valid ensemble, leaves
  // every record absent. A file that exists but cannot be read throws FileError.
  explicit Pd0TRDI(std::string file_name);

  // Reads PD0 bytes already in memory; `file_name` names them in messages.
  static Pd0TRDI from_bytes(std::span<const std::uint8_t> bytes,
                            std::string file_name = "<memory>");

  std::string file_name;
  std::optional<Pd0Hdr> Hdr;
  std::optional<Pd0Inst> Inst;
  std::optional<Pd0Cfg> Cfg;
  std::optional<Pd0Sensor> Sensor;
  std::optional<Pd0Wt> Wt;
  std::optional<Pd0Bt> Bt;
  std::optional<Pd0Surface> Surface;
  std::optional<Pd0AutoMode> AutoMode;
  std::optional<Pd0Nmea> Nmea;
  std::optional<Pd0Gps> Gps;
  std::optional<Pd0Gps2> Gps2;

  // Number of ensemble slots (0 when nothing was read).
  Index n_ensembles() const { return Hdr ? Hdr->bytes_per_ens.size() : 0; }

  // Facts of the reading, for reports: headers found with a bad checksum (or cut off by the end
  // of the file), bytes skipped before the first header, ensembles that replaced a slot of the
  // same number, and slots left empty by gaps in the numbering.
  struct ReadStats {
    Index damaged_ensembles = 0;
    std::uint64_t leading_junk_bytes = 0;
    Index repeated_ensembles = 0;
    Index missing_ensembles = 0;
  } stats;

  // Creates the records for the given sizes with their initial contents.
  void create_objects(Index n_ensembles, Index n_types, Index n_bins, Index n_surface_bins,
                      Index n_velocities);

 private:
  Pd0TRDI() = default;
  void pd0_read(std::span<const std::uint8_t> bytes);
};

}  // namespace dulo
