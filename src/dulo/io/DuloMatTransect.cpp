// The saved file's fields of a transect and of everything it holds: instrument, times, boat
// velocities, depths, water velocities, GPS data, sensors, edges and extrapolation settings.

#include "dulo/io/DuloMatFields.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

namespace {

// The selected references carry MATLAB names in the file ("bt_vel" is "btVel").
struct NamePair {
  // The name a reference has in memory and the name written in the saved file; both views point at
  // string literals in the table below.
  std::string_view ours, file;
};
// Searched in order in both directions. Each name appears once per column, so the first match is
// the only match.
constexpr NamePair kReferenceNames[] = {
    {"bt_vel", "btVel"},         {"gga_vel", "ggaVel"},       {"vtg_vel", "vtgVel"},
    {"bt_depths", "btDepths"},   {"vb_depths", "vbDepths"},   {"ds_depths", "dsDepths"},
};

// Gives the file's name for a known reference, e.g. "bt_vel" becomes "btVel"; any other text is
// written back unchanged.
std::string to_file_reference(const std::string& ours) {
  for (const NamePair& p : kReferenceNames)
    if (p.ours == ours)
      return std::string(p.file);
  return ours;
}

// The inverse of to_file_reference: "ggaVel" becomes "gga_vel". A name not in the table is
// returned as it is, so a file that already holds our own names still reads.
std::string from_file_reference(const std::string& file) {
  for (const NamePair& p : kReferenceNames)
    if (p.file == file)
      return std::string(p.ours);
  // Checked only after the table has no match, so it cannot shadow "dsDepths".
  if (file == "ds_Depths")  // a spelling of some older files
    return "ds_depths";
  return file;
}

template <typename IO, typename S>
void selected_reference(IO& io, S& s) {
  // On writing, the name is translated before it reaches the file, so the file only ever holds the
  // MATLAB names for the six known references.
  if constexpr (IO::kWriting) {
    io("selected", to_file_reference(s.selected));
  } else {
    // On reading, the raw text is read into a temporary first, because the member must hold our
    // own name, not the file's.
    std::string text;
    io("selected", text);
    s.selected = from_file_reference(text);
  }
}

// seconds since 1970 <-> MATLAB date number
template <typename IO>
void date_number(IO& io, std::string_view attr, auto& seconds) {
  // Seconds become days, shifted by the epoch offset: 86400 seconds (one day after 1970) is
  // written as kMatlabEpochDays + 1.
  if constexpr (IO::kWriting) {
    io(attr, seconds / 86400.0 + kMatlabEpochDays);
  } else {
    // Starts as NaN, so if the reader leaves days unchanged, the seconds come out NaN rather than
    // from an uninitialised value.
    double days = kNaN;
    io(attr, days);
    // The exact inverse of the write step, so a value written and read back returns the same
    // seconds, up to floating-point rounding.
    seconds = (days - kMatlabEpochDays) * 86400.0;
  }
}

// The base name of a path written on any system.
std::string base_name(const std::string& path) {
  // Both separators are searched, so "C:\data\t1.pd0" and "/data/t1.pd0" both give "t1.pd0"; a
  // path with no separator is returned whole.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// --- DateTime ---

template <typename IO, typename T>
void fields_date_time(IO& io, T& d) {
  // The same five fields in the same order serve both writing and reading, because IO decides the
  // direction.
  io("date", d.date);
  date_number(io, "start_serial_time", d.start_serial_time);
  date_number(io, "end_serial_time", d.end_serial_time);
  io("transect_duration_sec", d.transect_duration_sec);
  io("ens_duration_sec", d.ens_duration_sec);
}
void write_fields(MatWriter& io, const DateTime& x) { fields_date_time(io, x); }
// Reads the same fields as the writer, then makes sure ens_duration_sec is never empty.
void read_fields(const MatReader& io, DateTime& x) {
  fields_date_time(io, x);
  // An empty duration array becomes a single NaN, so a reader of the first element always finds
  // one.
  if (x.ens_duration_sec.size() == 0)
    x.ens_duration_sec = ArrayXd::Constant(1, kNaN);
}

// --- Instrument ---

void write_fields(MatWriter& io, const TransformationMatrix& x) {
  io("source", x.source);
  // With two or more frequencies, every matrix is written. With one or none, only x.matrix goes to
  // the file, and reading it back gives an empty matrices list.
  if (x.matrices.size() > 1) {
    // One 4 x 4 matrix per frequency, the frequency first in the file: N x 4 x 4.
    const std::size_t n = x.matrices.size();
    // The layout is column-major N x 4 x 4, so element (k, r, c) sits at k + n*(r + 4c). For n =
    // 2, k = 1, r = 2, c = 3, that is 1 + 2*14 = 29.
    std::vector<double> data(n * 16);
    for (std::size_t k = 0; k < n; ++k)
      for (Index c = 0; c < 4; ++c)
        for (Index r = 0; r < 4; ++r)
          data[k + n * (static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(c))] =
              x.matrices[k](r, c);
    // Goes out as a three-dimensional array, which the reader recognises by its trailing 4 x 4
    // dimensions.
    io.value("matrix", MatValue::array({n, 4, 4}, std::move(data)));
  } else {
    // A single matrix is written as a plain 4 x 4 array.
    io("matrix", ArrayXXd(x.matrix.array()));
  }
}
// Tells the saved shapes apart by their stored dimensions: N x 4 x 4, any 16 elements, empty, or
// anything else, which is refused.
void read_fields(const MatReader& io, TransformationMatrix& x) {
  io("source", x.source);
  const MatValue& m = io.value("matrix");
  const std::vector<std::size_t>& s = m.stored_dims();
  // Cleared first, so matrices from an earlier read never mix with this file's.
  x.matrices.clear();
  // Uses the same index formula as the writer, so a list written as N x 4 x 4 comes back in the
  // same order.
  if (s.size() == 3 && s[1] == 4 && s[2] == 4) {
    const std::size_t n = s[0];
    for (std::size_t k = 0; k < n; ++k) {
      Eigen::Matrix4d t;
      for (Index c = 0; c < 4; ++c)
        for (Index r = 0; r < 4; ++r)
          t(r, c) = m.data()[k + n * (static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(c))];
      // Each frequency's matrix is appended in the file's order of the first dimension.
      x.matrices.push_back(t);
    }
    // The first frequency's matrix doubles as the single matrix. A stored 0 x 4 x 4 array gives an
    // all-NaN matrix instead.
    x.matrix = x.matrices.empty() ? Eigen::Matrix4d::Constant(kNaN) : x.matrices.front();
  } else if (m.numel() == 16) {
    // Any 16 elements, whatever their stored shape, are taken as one 4 x 4 matrix.
    ArrayXXd t;
    io("matrix", t);
    // Eigen's default Map is column-major, so element i of the data lands at row i % 4, column i /
    // 4.
    x.matrix = Eigen::Map<const Eigen::Matrix4d>(t.data());
    if (s.size() == 2 && s[0] == 1) // a row of 16 from another writer: column-major 4 x 4
      x.matrix = Eigen::Map<const Eigen::Matrix4d>(m.data().data());
  } else if (m.numel() == 0) {
    // An empty matrix becomes all NaN rather than zeros, so code downstream sees it as unknown.
    x.matrix = Eigen::Matrix4d::Constant(kNaN);
  } else {
    // Any other element count cannot be a transformation matrix, and the whole read fails.
    throw MatError(m.path + " is not a 4 x 4 transformation matrix");
  }
}

void write_fields(MatWriter& io, const InstrumentData& x) {
  io("serial_num", x.serial_num);
  io("manufacturer", x.manufacturer);
  io("model", x.model);
  io("firmware", x.firmware);
  io("frequency_khz", x.frequency_khz);
  io("beam_angle_deg", x.beam_angle_deg);
  io("beam_pattern", x.beam_pattern);
  io.object("t_matrix", x.t_matrix);
  // An empty command list is written as [] rather than as an empty cell.
  if (x.configuration_commands.empty()) {
    io.value("configuration_commands", MatValue());
  } else {
    std::vector<MatValue> cells;
    for (const std::string& c : x.configuration_commands)
      cells.push_back(MatValue::text(c));
    const std::size_t n = cells.size();  // before the move: arguments are evaluated in any order
    // Goes out as an n x 1 column of texts, one command per cell.
    io.value("configuration_commands", MatValue::cell({n, 1}, std::move(cells)));
  }
  io("frequencies_khz", x.frequencies_khz);
  io("firmware_text", x.firmware_text);
}
void read_fields(const MatReader& io, InstrumentData& x) {
  // A serial number may have been stored as a number by other writers.
  const MatValue& serial = io.value("serial_num");
  // A numeric serial number is turned into text. A whole value such as 1234.0 gives "1234"; a
  // fractional one goes through std::to_string, e.g. 12.5 gives "12.500000".
  if (serial.is_numeric() && serial.numel() == 1) {
    const double v = serial.as_scalar();
    x.serial_num = std::isfinite(v) && v == std::floor(v) ? std::to_string(static_cast<long long>(v))
                                                          : std::to_string(v);
  } else {
    io("serial_num", x.serial_num);
  }
  io("manufacturer", x.manufacturer);
  io("model", x.model);
  io("firmware", x.firmware);
  io("frequency_khz", x.frequency_khz);
  io("beam_angle_deg", x.beam_angle_deg);
  io("beam_pattern", x.beam_pattern);
  io.object("t_matrix", x.t_matrix);
  // Cleared before reading. Only text cells are kept, and anything else in the cell is skipped
  // without an error.
  x.configuration_commands.clear();
  const MatValue& commands = io.value("configuration_commands");
  if (commands.kind() == MatValue::Kind::Cell) {
    for (const MatValue& c : commands.as_cells())
      if (c.is_text())
        x.configuration_commands.push_back(c.as_text());
  } else if (commands.is_text()) {
    // A single text rather than a cell is taken as one command.
    x.configuration_commands.push_back(commands.as_text());
  }
  // Read with optional_field because older files may lack these two fields.
  io.optional_field("frequencies_khz", x.frequencies_khz);
  io.optional_field("firmware_text", x.firmware_text);
}

// --- Boat velocities ---

template <typename IO, typename B>
void fields_boat(IO& io, B& b) {
  // One field list serves both directions, so the order and names of the writer and the reader
  // always agree.
  io("raw_vel_mps", b.raw_vel_mps);
  io("frequency_khz", b.frequency_khz);
  io("orig_coord_sys", b.orig_coord_sys);
  io("coord_sys", b.coord_sys);
  io("nav_ref", b.nav_ref);
  io("u_mps", b.u_mps);
  io("v_mps", b.v_mps);
  io("w_mps", b.w_mps);
  io("d_mps", b.d_mps);
  io("num_invalid", b.num_invalid);
  io("bottom_mode", b.bottom_mode);
  io("u_processed_mps", b.u_processed_mps);
  io("v_processed_mps", b.v_processed_mps);
  io("processed_source", b.processed_source);
  io("d_filter", b.d_filter);
  io("d_filter_threshold", b.d_filter_threshold);
  io("w_filter", b.w_filter);
  io("w_filter_threshold", b.w_filter_threshold);
  io("beam_filter", b.beam_filter);
  io("gps_diff_qual_filter", b.gps_diff_qual_filter);
  io("gps_altitude_filter", b.gps_altitude_filter);
  io("gps_altitude_filter_change", b.gps_altitude_filter_change);
  io("gps_HDOP_filter", b.gps_HDOP_filter);
  io("gps_HDOP_filter_max", b.gps_HDOP_filter_max);
  io("gps_HDOP_filter_change", b.gps_HDOP_filter_change);
  io("smooth_filter", b.smooth_filter);
  io("smooth_speed", b.smooth_speed);
  io("smooth_upper_limit", b.smooth_upper_limit);
  io("smooth_lower_limit", b.smooth_lower_limit);
  io("interpolate", b.interpolate);
  io("valid_data", b.valid_data);
}
void write_fields(MatWriter& io, const BoatData& x) { fields_boat(io, x); }
void read_fields(const MatReader& io, BoatData& x) { fields_boat(io, x); }

void write_fields(MatWriter& io, const BoatStructure& x) {
  // Writes the selected reference under its file name, then all three velocity references.
  selected_reference(io, x);
  io.object("bt_vel", x.bt_vel);
  io.object("gga_vel", x.gga_vel);
  io.object("vtg_vel", x.vtg_vel);
  io("composite", x.composite);
}
// Keeps only references whose structure carries velocities, so an empty placeholder record is not
// taken as a source.
void read_fields(const MatReader& io, BoatStructure& x) {
  selected_reference(io, x);
  // A reference is there when its structure is, with velocities.
  for (auto [attr, slot] : {std::pair{"bt_vel", &x.bt_vel}, std::pair{"gga_vel", &x.gga_vel},
                            std::pair{"vtg_vel", &x.vtg_vel}}) {
    // A missing field, a non-record value, or a record without u_mps all reset the slot.
    const MatValue* v = io.find(attr);
    if (v != nullptr && v->is_record() && v->as_record().has(field_name("u_mps")))
      io.object(attr, *slot);
    else
      slot->reset();
  }
  x.composite = "Off";  // files without the field had no composite tracks
  io.optional_field("composite", x.composite);
}

// --- Depths ---

template <typename IO, typename D>
void fields_depth(IO& io, D& d) {
  io("depth_orig_m", d.depth_orig_m);
  io("depth_beams_m", d.depth_beams_m);
  io("depth_processed_m", d.depth_processed_m);
  io("depth_freq_kHz", d.depth_freq_kHz);
  io("depth_invalid_index", d.depth_invalid_index);
  io("depth_source", d.depth_source);
  io("depth_source_ens", d.depth_source_ens);
  io("draft_orig_m", d.draft_orig_m);
  io("draft_use_m", d.draft_use_m);
  io("depth_cell_depth_orig_m", d.depth_cell_depth_orig_m);
  io("depth_cell_size_orig_m", d.depth_cell_size_orig_m);
  io("depth_cell_depth_m", d.depth_cell_depth_m);
  io("depth_cell_size_m", d.depth_cell_size_m);
  io("smooth_depth", d.smooth_depth);
  io("smooth_upper_limit", d.smooth_upper_limit);
  io("smooth_lower_limit", d.smooth_lower_limit);
  io("avg_method", d.avg_method);
  io("filter_type", d.filter_type);
  io("interp_type", d.interp_type);
  io("valid_data_method", d.valid_data_method);
  io("valid_data", d.valid_data);
  io("valid_beams", d.valid_beams);
}
void write_fields(MatWriter& io, const DepthData& x) { fields_depth(io, x); }
void read_fields(const MatReader& io, DepthData& x) { fields_depth(io, x); }

template <typename IO, typename S>
void fields_depth_structure(IO& io, S& s) {
  // bt_depths is always read. The other two are read only when present; otherwise the reader
  // leaves whatever the structure already held.
  selected_reference(io, s);
  io.object("bt_depths", s.bt_depths);
  // The writer always writes all three references, whether or not they hold data.
  if constexpr (IO::kWriting) {
    io.object("vb_depths", s.vb_depths);
    io.object("ds_depths", s.ds_depths);
  } else {
    if (io.has("vb_depths"))
      io.object("vb_depths", s.vb_depths);
    if (io.has("ds_depths"))
      io.object("ds_depths", s.ds_depths);
  }
  io("composite", s.composite);
}
void write_fields(MatWriter& io, const DepthStructure& x) { fields_depth_structure(io, x); }
void read_fields(const MatReader& io, DepthStructure& x) { fields_depth_structure(io, x); }

// --- Water velocities ---

template <typename IO, typename W>
void fields_water(IO& io, W& w) {
  io("raw_vel_mps", w.raw_vel_mps);
  io("frequency", w.frequency);
  io("orig_coord_sys", w.orig_coord_sys);
  io("coord_sys", w.coord_sys);
  io("orig_nav_ref", w.orig_nav_ref);
  io("nav_ref", w.nav_ref);
  io("corr", w.corr);
  io("rssi", w.rssi);
  io("rssi_units", w.rssi_units);
  io("water_mode", w.water_mode);
  io("blanking_distance_m", w.blanking_distance_m);
  io("cells_above_sl", w.cells_above_sl);
  io("cells_above_sl_bt", w.cells_above_sl_bt);
  io("sl_lag_effect_m", w.sl_lag_effect_m);
  io("sl_cutoff_percent", w.sl_cutoff_percent);
  io("sl_cutoff_number", w.sl_cutoff_number);
  io("sl_cutoff_type", w.sl_cutoff_type);
  io("sl_cutoff_m", w.sl_cutoff_m);
  io("u_earth_no_ref_mps", w.u_earth_no_ref_mps);
  io("v_earth_no_ref_mps", w.v_earth_no_ref_mps);
  io("u_mps", w.u_mps);
  io("v_mps", w.v_mps);
  io("w_mps", w.w_mps);
  io("d_mps", w.d_mps);
  io("u_processed_mps", w.u_processed_mps);
  io("v_processed_mps", w.v_processed_mps);
  io("invalid_index", w.invalid_index);
  io("num_invalid", w.num_invalid);
  io("valid_data", w.valid_data);
  io("beam_filter", w.beam_filter);
  io("d_filter", w.d_filter);
  io("d_filter_threshold", w.d_filter_threshold);
  io("w_filter", w.w_filter);
  io("w_filter_threshold", w.w_filter_threshold);
  io("excluded_dist_m", w.excluded_dist_m);
  io("smooth_filter", w.smooth_filter);
  io("smooth_speed", w.smooth_speed);
  io("smooth_upper_limit", w.smooth_upper_limit);
  io("smooth_lower_limit", w.smooth_lower_limit);
  io("snr_filter", w.snr_filter);
  io("snr_rng", w.snr_rng);
  io("wt_depth_filter", w.wt_depth_filter);
  io("interpolate_ens", w.interpolate_ens);
  io("interpolate_cells", w.interpolate_cells);
}
void write_fields(MatWriter& io, const WaterData& x) { fields_water(io, x); }
// Reads with the shared field list, then normalises smooth_filter and checks the shapes of the
// three-dimensional arrays.
void read_fields(const MatReader& io, WaterData& x) {
  fields_water(io, x);
  // A smooth filter saved as false by other writers.
  const MatValue& smooth = io.value("smooth_filter");
  // A numeric smooth filter becomes text: a first element that is not zero gives "Auto"; zero or
  // an empty array gives "Off".
  if (smooth.is_numeric())
    x.smooth_filter = smooth.numel() != 0 && smooth.as_vector()(0) != 0.0 ? "Auto" : "Off";
  // u_mps sets the shape, cells x ensembles, that the other arrays must share.
  const Index cells = x.u_mps.rows();
  const Index ens = x.u_mps.cols();
  // An empty array passes the check; any other array must be cells x ensembles x slices. For a 30
  // x 100 u_mps, raw_vel_mps must be 30 x 100 x 4, and a mismatch throws.
  const auto check3 = [&](const auto& a, std::string_view name, Index slices) {
    if (a.empty())
      return;
    if (a.rows() != cells || a.cols() != ens || a.slices() != slices)
      throw MatError(io.value(name).path + " does not match the " + std::to_string(cells) +
                     " cells x " + std::to_string(ens) + " ensembles of the velocities");
  };
  check3(x.raw_vel_mps, "raw_vel_mps", 4);
  check3(x.corr, "corr", 4);
  check3(x.rssi, "rssi", 4);
  // valid_data carries 9 slices per cell and ensemble, unlike the 4 of the per-beam arrays.
  check3(x.valid_data, "valid_data", 9);
}

// --- GPS ---

template <typename IO, typename G>
void fields_gps(IO& io, G& g) {
  io("raw_gga_lat_deg", g.raw_gga_lat_deg);
  io("raw_gga_lon_deg", g.raw_gga_lon_deg);
  io("raw_gga_altitude_m", g.raw_gga_altitude_m);
  io("raw_gga_differential", g.raw_gga_differential);
  io("raw_gga_hdop", g.raw_gga_hdop);
  io("raw_gga_utc", g.raw_gga_utc);
  io("raw_gga_serial_time", g.raw_gga_serial_time);
  io("raw_gga_num_sats", g.raw_gga_num_sats);
  io("raw_gga_delta_time", g.raw_gga_delta_time);
  io("raw_vtg_course_deg", g.raw_vtg_course_deg);
  io("raw_vtg_speed_mps", g.raw_vtg_speed_mps);
  io("raw_vtg_delta_time", g.raw_vtg_delta_time);
  // The rows of the grid may differ in length, so the width is the longest row. Missing or empty
  // cells become 0.
  if constexpr (IO::kWriting) {
    // Ensembles x records of one-character codes, as character codes (0 for none).
    const TextGrid& grid = g.raw_vtg_mode_indicator;
    // Written column-major at r + rows*c. With 2 rows and a longest row of 3, cell (1, 2) lands at
    // 1 + 2*2 = 5.
    const std::size_t rows = grid.size();
    std::size_t cols = 0;
    for (const auto& row : grid)
      cols = std::max(cols, row.size());
    std::vector<double> codes(rows * cols, 0.0);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c)
        codes[r + rows * c] =
            grid[r][c].empty() ? 0.0 : static_cast<unsigned char>(grid[r][c].front());
    io.value("raw_vtg_mode_indicator", MatValue::array({rows, cols}, std::move(codes)));
  } else {
    const MatValue& m = io.value("raw_vtg_mode_indicator");
    g.raw_vtg_mode_indicator.clear();
    // Splits on newlines, one row per line and one record per character. A trailing newline or an
    // empty text yields an empty final row.
    if (m.is_text()) {  // rows of text: one character per record
      std::string text = m.as_text();
      std::size_t start = 0;
      while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::vector<std::string> row;
        for (std::size_t i = start; i < end; ++i)
          row.emplace_back(1, text[i]);
        g.raw_vtg_mode_indicator.push_back(std::move(row));
        // When end reaches the text's size, start passes it and the loop stops.
        start = end + 1;
      }
    } else if (m.numel() != 0) {
      ArrayXXd codes;
      io("raw_vtg_mode_indicator", codes);
      // Every cell starts as an empty string and stays empty unless its code is in range.
      g.raw_vtg_mode_indicator.assign(static_cast<std::size_t>(codes.rows()),
                                      std::vector<std::string>(static_cast<std::size_t>(codes.cols())));
      for (Index r = 0; r < codes.rows(); ++r)
        for (Index c = 0; c < codes.cols(); ++c) {
          const double code = codes(r, c);
          // Zero (the writer's "none"), negative values, fractions below 1 and codes of 128 and
          // above all leave the cell empty.
          if (code >= 1 && code < 128)  // standard ASCII
            g.raw_vtg_mode_indicator[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                std::string(1, static_cast<char>(code));
        }
    }
  }
  io("ext_gga_lat_deg", g.ext_gga_lat_deg);
  io("ext_gga_lon_deg", g.ext_gga_lon_deg);
  io("ext_gga_altitude_m", g.ext_gga_altitude_m);
  io("ext_gga_differential", g.ext_gga_differential);
  io("ext_gga_hdop", g.ext_gga_hdop);
  io("ext_gga_utc", g.ext_gga_utc);
  io("ext_gga_serial_time", g.ext_gga_serial_time);
  io("ext_gga_num_sats", g.ext_gga_num_sats);
  io("ext_vtg_course_deg", g.ext_vtg_course_deg);
  io("ext_vtg_speed_mps", g.ext_vtg_speed_mps);
  io("gga_position_method", g.gga_position_method);
  io("gga_velocity_method", g.gga_velocity_method);
  io("vtg_velocity_method", g.vtg_velocity_method);
  io("gga_lat_ens_deg", g.gga_lat_ens_deg);
  io("gga_lon_ens_deg", g.gga_lon_ens_deg);
  if constexpr (IO::kWriting) {
    // Both coordinate arrays go out as the rows of one 2 x N array. Arrays of unequal length are
    // written as an empty array instead.
    const auto& [x, y] = g.utm_ens_m;
    ArrayXXd utm(2, x.size());
    if (x.size() == y.size() && x.size() > 0) {
      utm.row(0) = x.transpose();
      utm.row(1) = y.transpose();
    }
    io("utm_ens_m", x.size() == y.size() ? utm : ArrayXXd());
  } else {
    ArrayXXd utm;
    io("utm_ens_m", utm);
    // Only a two-row array is split back into its two coordinates; any other shape clears both.
    if (utm.rows() == 2) {
      g.utm_ens_m.first = utm.row(0).transpose();
      g.utm_ens_m.second = utm.row(1).transpose();
    } else {
      g.utm_ens_m = {};
    }
  }
  io("gga_velocity_ens_mps", g.gga_velocity_ens_mps);
  io("gga_serial_time_ens", g.gga_serial_time_ens);
  io("vtg_velocity_ens_mps", g.vtg_velocity_ens_mps);
  io("hdop_ens", g.hdop_ens);
  io("num_sats_ens", g.num_sats_ens);
  io("altitude_ens_m", g.altitude_ens_m);
  io("diff_qual_ens", g.diff_qual_ens);
  io("per_good_ens", g.per_good_ens);
}
void write_fields(MatWriter& io, const GPSData& x) { fields_gps(io, x); }
void read_fields(const MatReader& io, GPSData& x) { fields_gps(io, x); }

// --- Sensors ---

template <typename IO, typename S>
void fields_sensor(IO& io, S& s) {
  io("data", s.data);
  io("data_orig", s.data_orig);
  io("source", s.source);
}
void write_fields(MatWriter& io, const SensorData& x) { fields_sensor(io, x); }
void read_fields(const MatReader& io, SensorData& x) { fields_sensor(io, x); }

template <typename IO, typename H>
void fields_heading(IO& io, H& h) {
  io("data", h.data);
  io("original_data", h.original_data);
  io("source", h.source);
  io("mag_var_deg", h.mag_var_deg);
  io("mag_var_orig_deg", h.mag_var_orig_deg);
  io("align_correction_deg", h.align_correction_deg);
  io.optional_field("mag_error", h.mag_error);
  io.optional_field("pitch_limit", h.pitch_limit);
  io.optional_field("roll_limit", h.roll_limit);
}
void write_fields(MatWriter& io, const HeadingData& x) { fields_heading(io, x); }
void read_fields(const MatReader& io, HeadingData& x) { fields_heading(io, x); }

template <typename Source>
void write_fields(MatWriter& io, const SensorStructure<Source>& s) {
  // Writing always writes all three sources.
  io("selected", s.selected);
  io.object("internal", s.internal);
  io.object("external", s.external);
  io.object("user", s.user);
}
template <typename Source>
void read_fields(const MatReader& io, SensorStructure<Source>& s) {
  io("selected", s.selected);
  // Only structures are sources; [] means none.
  for (auto [attr, slot] : {std::pair{"internal", &s.internal}, std::pair{"external", &s.external},
                            std::pair{"user", &s.user}}) {
    // A source missing from the file is reset, so no stale source survives the read.
    if (io.has(attr))
      io.object(attr, *slot);
    else
      slot->reset();
  }
}

template <typename IO, typename S>
void fields_sensors(IO& io, S& s) {
  // On reading, a sensor whose value is not a record is skipped, which leaves the structure as it
  // was.
  const auto sensor = [&](std::string_view attr, auto& structure) {
    if constexpr (IO::kWriting)
      io.object(attr, structure);
    else if (io.has(attr) && io.value(attr).is_record())
      io.object(attr, structure);
  };
  sensor("heading_deg", s.heading_deg);
  sensor("pitch_deg", s.pitch_deg);
  sensor("roll_deg", s.roll_deg);
  sensor("temperature_deg_c", s.temperature_deg_c);
  sensor("salinity_ppt", s.salinity_ppt);
  sensor("speed_of_sound_mps", s.speed_of_sound_mps);
}
void write_fields(MatWriter& io, const Sensors& x) { fields_sensors(io, x); }
void read_fields(const MatReader& io, Sensors& x) { fields_sensors(io, x); }

// --- Edges and extrapolation settings ---

template <typename IO, typename E>
void fields_edge(IO& io, E& e) {
  io("type", e.type);
  io("distance_m", e.distance_m);
  io("cust_coef", e.cust_coef);
  io("number_ensembles", e.number_ensembles);
  io("user_discharge_cms", e.user_discharge_cms);
}
void write_fields(MatWriter& io, const EdgeData& x) { fields_edge(io, x); }
void read_fields(const MatReader& io, EdgeData& x) { fields_edge(io, x); }

void write_fields(MatWriter& io, const Edges& x) {
  io("rec_edge_method", x.rec_edge_method);
  io("vel_method", x.vel_method);
  io.object("left", x.left);
  io.object("right", x.right);
}
void read_fields(const MatReader& io, Edges& x) {
  io("rec_edge_method", x.rec_edge_method);
  io("vel_method", x.vel_method);
  // Each edge when the file has it.
  if (io.has("left"))
    io.object("left", x.left);
  if (io.has("right"))
    io.object("right", x.right);
}

template <typename IO, typename E>
void fields_extrap(IO& io, E& e) {
  io("top_method_orig", e.top_method_orig);
  io("bot_method_orig", e.bot_method_orig);
  io("exponent_orig", e.exponent_orig);
  io("top_method", e.top_method);
  io("bot_method", e.bot_method);
  io("exponent", e.exponent);
}
void write_fields(MatWriter& io, const ExtrapData& x) { fields_extrap(io, x); }
void read_fields(const MatReader& io, ExtrapData& x) { fields_extrap(io, x); }

// --- Transect ---

void write_fields(MatWriter& io, const TransectData& t) {
  // The writer's order mirrors the reader's below; fields the reader treats as optional are always
  // written.
  io.object("adcp", t.adcp);
  io("file_name", t.file_name);
  io.object("w_vel", t.w_vel);
  io.object("boat_vel", t.boat_vel);
  io.object("gps", t.gps);
  io.object("sensors", t.sensors);
  io.object("depths", t.depths);
  io.object("edges", t.edges);
  io.object("extrap", t.extrap);
  io("start_edge", t.start_edge);
  io.object("date_time", t.date_time);
  io("checked", t.checked);
  // Written through the same one_based call the reader uses, so the indices round-trip.
  io.one_based("in_transect_idx", t.in_transect_idx);
}

void read_fields(const MatReader& io, TransectData& t) {
  io.object("adcp", t.adcp);
  std::string name;
  io("file_name", name);
  // Only the base name is kept, dropping any directory the writer stored.
  t.file_name = base_name(name);
  io.object("w_vel", t.w_vel);
  io.object("boat_vel", t.boat_vel);
  // Reset first; the GPS data comes back only if its record has diff_qual_ens, otherwise it stays
  // empty.
  t.gps.reset();
  if (const MatValue* gps = io.find("gps"); gps != nullptr && gps->is_record() &&
                                            gps->as_record().has(field_name("diff_qual_ens")))
    io.object("gps", t.gps);
  io.object("sensors", t.sensors);
  io.object("depths", t.depths);
  io.object("edges", t.edges);
  // extrap and date_time may be absent, and then keep the values they already held.
  if (io.has("extrap"))
    io.object("extrap", t.extrap);
  io("start_edge", t.start_edge);
  if (io.has("date_time"))
    io.object("date_time", t.date_time);
  io("checked", t.checked);
  io.one_based("in_transect_idx", t.in_transect_idx);

  // Every per-ensemble array must describe the same ensembles, and the indices must point into
  // them: a damaged file is refused here rather than indexed out of range later.
  const Index n = t.w_vel.u_mps.cols();
  // The check takes the indices as zero-based positions: with n = 100, 0 to 99 pass, while 100 or
  // any negative index throws.
  for (Index i : t.in_transect_idx)
    if (i < 0 || i >= n)
      throw MatError(io.value("in_transect_idx").path + " points past the " + std::to_string(n) +
                     " ensembles of the transect");
  // Absent references (nullptr) are skipped. Each present one must hold exactly n velocity
  // elements in u_mps.
  for (const char* ref : {"bt_vel", "gga_vel", "vtg_vel"})
    if (const BoatData* b = t.boat_vel.get(ref); b != nullptr && b->u_mps.size() != n)
      throw MatError(io.value("boat_vel").path + "." + std::string(field_name(ref)) + " has " +
                     std::to_string(b->u_mps.size()) + " ensembles, the water data " +
                     std::to_string(n));
  // The same rule applies to the depth references, through the size of depth_processed_m.
  for (const char* ref : {"bt_depths", "vb_depths", "ds_depths"})
    if (const DepthData* d = t.depths.get(ref); d != nullptr && d->depth_processed_m.size() != n)
      throw MatError(io.value("depths").path + "." + std::string(field_name(ref)) + " has " +
                     std::to_string(d->depth_processed_m.size()) + " ensembles, the water data " +
                     std::to_string(n));
}

}  // namespace dulo
