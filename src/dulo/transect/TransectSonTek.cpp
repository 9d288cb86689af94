// A transect from a RiverSurveyor Live export (SonTek and Nortek instruments). The export holds
// earth-referenced velocities, the acquisition program's own settings of edges and
// extrapolation, and the phase of each sample (start edge, transect, end edge).

#include "dulo/io/FileError.h"
#include "dulo/io/MatSonTek.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace dulo {

namespace {

// Seconds between 1970-01-01 and 2000-01-01, the epoch of the export's sample times.
constexpr double kEpoch2000 = 946684800.0;

// Looks up a field the export must carry; callers use it for required values, while optional ones
// go through optional_field and test for null.
const MatValue& field(const MatRecord& record, std::string_view name) { return record.at(name); }

// Returns null when the record has no field of that name, and every caller checks the pointer
// before reading the value.
const MatValue* optional_field(const MatRecord& record, std::string_view name) {
  return record.find(name);
}

// A value with one element per sample.
ArrayXd per_sample(const MatRecord& record, std::string_view name, Index n) {
  // Passes the sample count to as_vector, so the value is read as n elements, one per sample.
  return field(record, name).as_vector(static_cast<std::size_t>(n));
}

// Reads a setup or compass value that is held as a single number.
double number(const MatRecord& record, std::string_view name) {
  return field(record, name).as_scalar();
}

// Formats a shape for error messages, for example {3, 4, 10} as "3 x 4 x 10"; an empty shape reads
// "1 value".
std::string dims_text(const std::vector<std::size_t>& dims) {
  std::string s;
  for (std::size_t i = 0; i < dims.size(); ++i)
    s += (i > 0 ? " x " : "") + std::to_string(dims[i]);
  return dims.empty() ? "1 value" : s;
}

// Drops every dimension of size 1 and keeps the order of the rest, for example {5, 4, 1} becomes
// {5, 4} and {1, 4, 1} becomes {4}.
std::vector<std::size_t> squeezed(std::vector<std::size_t> dims) {
  std::vector<std::size_t> out;
  for (std::size_t d : dims)
    if (d != 1)
      out.push_back(d);
  return out;
}

// A value that must hold `dims` (as stored, or with single-element dimensions removed, as a
// 1-cell or 1-sample export has them); its elements in column-major order.
const std::vector<double>& shaped(const MatValue& v, const std::vector<std::size_t>& dims,
                                  const std::string& layout) {
  // Shapes are compared after squeezing, so a one-cell export stored as 4 x n still matches cells
  // x 4 x n: both reduce to {4, n}. Only the sizes above 1 and their order are checked.
  if (!v.is_numeric())
    throw MatError(v.path + " is not numeric");
  if (squeezed(v.dims()) != squeezed(dims))
    throw MatError(v.path + " has " + dims_text(v.dims()) + " values where " + layout + " (" +
                   dims_text(dims) + ") were expected");
  return v.data();
}

// Cells x 4 x samples (Velocity, SNR, Correlation) as 4 x cells x samples.
Array3d components_cells_samples(const MatValue& v, Index cells, Index n) {
  // The element of cell c, component k and sample i sits at c + cells * (k + 4 * i), the
  // column-major place in a cells x 4 x samples block. With 3 cells, k = 1 and i = 2, cell 0 is
  // element 27.
  const std::vector<double>& d =
      shaped(v, {static_cast<std::size_t>(cells), 4, static_cast<std::size_t>(n)},
             "cells x 4 x samples");
  Array3d out(4, cells, n);
  for (Index i = 0; i < n; ++i)
    for (Index k = 0; k < 4; ++k)
      for (Index c = 0; c < cells; ++c)
        out(k, c, i) = d[static_cast<std::size_t>(c + cells * (k + 4 * i))];
  return out;
}

// Samples x 4 (BT_Beam_Depth, BT_Vel) as 4 x samples.
ArrayXXd four_by_samples(const MatValue& v, Index n) {
  // Element (i, b) of the samples x 4 block sits at i + n * b and is stored transposed as (b, i).
  // With n = 10, sample 3 of column 2 is element 23.
  const std::vector<double>& d =
      shaped(v, {static_cast<std::size_t>(n), 4}, "samples x 4");
  ArrayXXd out(4, n);
  for (Index i = 0; i < n; ++i)
    for (Index b = 0; b < 4; ++b)
      out(b, i) = d[static_cast<std::size_t>(i + n * b)];
  return out;
}

// Samples x records of the receiver's raw sentences (or one per sample).
ArrayXXd samples_by_records(const MatValue& v, Index n) {
  // Only the total count is checked, not the stored shape, and n == 0 is refused before it can
  // divide. With 20 values and 5 samples there are 4 records; a plain vector of n values gives one
  // column. The mapped data is copied into the returned array.
  if (!v.is_numeric())
    throw MatError(v.path + " is not numeric");
  const std::size_t count = v.data().size();
  if (n == 0 || count % static_cast<std::size_t>(n) != 0)
    throw MatError(v.path + " has " + dims_text(v.dims()) + " values, not samples x records");
  const Index records = static_cast<Index>(count / static_cast<std::size_t>(n));
  return Eigen::Map<const ArrayXXd>(v.data().data(), n, records);
}

// Text of a value that may be stored as a number (serial numbers).
std::string text_of(const MatValue& v) {
  // Text values are returned as they are; a single whole number is printed without decimals, so
  // 1234.0 becomes "1234". The 1e15 bound keeps "%.0f" well inside the 32-character buffer, and
  // any other number uses "%g". Values that are neither fall through to as_text.
  if (v.is_text())
    return v.as_text();
  if (v.is_numeric() && v.data().size() == 1) {
    const double x = v.data().front();
    char buf[32];
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15)
      std::snprintf(buf, sizeof buf, "%.0f", x);
    else
      std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
  }
  return v.as_text();
}

// "mm/dd/yyyy" of a time in the computer's time zone.
std::string local_date(double seconds) {
  // Times that are not finite or beyond 1e13 seconds give an empty date before the cast to time_t.
  // The conversion uses the computer's time zone, so the same time can give a different date on
  // another computer. The modulo bounds keep the text at 10 characters, within the buffer.
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e13)
    return {};
  const auto t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr)
    return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100,
                (tm.tm_year + 1900) % 10000);
  return buf;
}

// Maps the export's edge-method codes 2, 1 and 0 to edge type names; any other code gives an empty
// type.
std::string edge_type(double method) {
  if (method == 2.0)
    return "Triangular";
  if (method == 1.0)
    return "Rectangular";
  if (method == 0.0)
    return "User Q";
  return "";
}

// Counts elements exactly equal to v, so the phase codes of System.Step must be whole numbers to
// be counted.
int count_equal(const ArrayXd& a, double v) { return static_cast<int>((a == v).count()); }

// Builds every member of the transect in numbered steps; later steps read what earlier ones set.
// The depth objects feed the side-lobe cutoff, and the GPS boat objects must exist before the
// navigation reference is checked. The composite depths come last.
void assemble(TransectData& t, const MatSonTek& rs, const std::string& file_name) {
  const MatRecord& system = rs.record("System");
  const MatRecord& setup = rs.record("Setup");
  const MatRecord& water = rs.record("WaterTrack");
  const MatRecord& bottom = rs.record("BottomTrack");
  const MatRecord& summary = rs.record("Summary");
  const MatRecord& matrices = rs.record("Transformation_Matrices");

  // Samples: one phase code each.
  const ArrayXd step = field(system, "Step").as_vector();
  // n, the number of samples, comes from System.Step; every per-sample value below is read with
  // this length.
  const Index n = step.size();
  if (n == 0)
    throw MatError("System.Step holds no sample");
  const MatValue& velocity = field(water, "Velocity");
  const std::size_t per_cell = 4 * static_cast<std::size_t>(n);
  if (!velocity.is_numeric() || velocity.data().empty() || velocity.data().size() % per_cell != 0)
    throw MatError("WaterTrack.Velocity has " + dims_text(velocity.dims()) +
                   " values, not cells x 4 x " + std::to_string(n) + " samples");
  // The cell count is derived from the size of the velocity block, for example 800 values over 10
  // samples gives 800 / 40 = 20 cells; the full shape is checked later in
  // components_cells_samples.
  const auto m = static_cast<Index>(velocity.data().size() / per_cell);

  // 1. File and instrument.
  t.file_name = file_name;
  InstrumentData::ExportSystem sys;
  sys.serial_number = text_of(field(system, "SerialNumber"));
  const ArrayXd freq = field(matrices, "Frequency").as_vector();
  sys.frequencies_khz.assign(freq.data(), freq.data() + freq.size());
  const MatValue& matrix_value = field(matrices, "Matrix");
  if (!matrix_value.is_numeric() || matrix_value.data().empty() ||
      matrix_value.data().size() % 16 != 0)
    throw MatError("Transformation_Matrices.Matrix has " + dims_text(matrix_value.dims()) +
                   " values, not 4 x 4 per frequency");
  // Each frequency holds one 4 x 4 matrix, so 32 values give 2 frequencies. The shaped call only
  // checks the shape; its result is not used.
  const std::size_t n_freq = matrix_value.data().size() / 16;
  shaped(matrix_value, {4, 4, n_freq}, "4 x 4 x frequencies");
  for (std::size_t f = 0; f < n_freq; ++f)
    sys.matrices.push_back(Eigen::Map<const Eigen::Matrix4d>(matrix_value.data().data() + 16 * f));
  if (rs.has("SystemHW")) {
    const MatRecord& hw = rs.record("SystemHW");
    const MatValue* version = optional_field(hw, "FirmwareVersion");
    const MatValue* revision = optional_field(hw, "FirmwareRevision");
    // Gives a version number only for a single numeric value below 1e6 in magnitude; the negated
    // comparison also turns NaN away. The cast truncates, so 3.7 becomes 3.
    const auto whole = [](const MatValue* v) -> std::optional<int> {
      if (v == nullptr || !v->is_numeric() || v->data().size() != 1)
        return std::nullopt;
      const double x = v->data().front();
      if (!(std::abs(x) < 1e6))
        return std::nullopt;
      return static_cast<int>(x);
    };
    sys.firmware_version = whole(version);
    sys.firmware_revision = whole(revision);
  }
  t.adcp = InstrumentData{};
  // The presence of InstrumentModel decides the maker: with it the instrument is set up as Nortek,
  // without it as SonTek.
  if (const MatValue* model = optional_field(system, "InstrumentModel")) {
    sys.instrument_model = text_of(*model);
    t.adcp.nortek(sys);
  } else {
    t.adcp.sontek(sys);
  }

  // 2. Cells: each sample's cells start at Cell_Start, with no draft added.
  const ArrayXd cell_size = per_sample(system, "Cell_Size", n);
  const ArrayXd cell_start = per_sample(system, "Cell_Start", n);
  ArrayXXd cell_size_m(m, n);
  ArrayXXd cell_depth_m(m, n);
  for (Index i = 0; i < n; ++i)
    for (Index c = 0; c < m; ++c) {
      cell_size_m(c, i) = cell_size(i);
      // Cell depths are cell centres: with Cell_Start 0.2 m and Cell_Size 0.1 m, cell 2 lies at
      // 0.2 + 2.5 * 0.1 = 0.45 m. Every cell of a sample has that sample's size.
      cell_depth_m(c, i) = cell_start(i) + (static_cast<double>(c) + 0.5) * cell_size(i);
    }

  // 3. Depths: a depth of exactly 0 is none.
  const double draft = number(setup, "sensorDepth");
  ArrayXXd beam_depths = four_by_samples(field(bottom, "BT_Beam_Depth"), n);
  // A beam depth of exactly 0 becomes NaN, so it counts as missing rather than as zero depth.
  beam_depths = (beam_depths == 0.0).select(kNaN, beam_depths);
  const ArrayXd bt_freq = per_sample(bottom, "BT_Frequency", n);
  t.depths = DepthStructure{};
  t.depths.add_depth_object(beam_depths, "BT", bt_freq, draft, cell_depth_m, cell_size_m);
  ArrayXd vb = per_sample(bottom, "VB_Depth", n);
  vb = (vb == 0.0).select(kNaN, vb);
  // The vertical beam takes the second entry of Frequency, or NaN when the export lists only one.
  const double vb_freq = freq.size() > 1 ? freq(1) : kNaN;
  // The vertical-beam depths are passed as a 1 x n row, matching the beams x samples layout of the
  // bottom-track depths.
  t.depths.add_depth_object(vb.transpose(), "VB", ArrayXd::Constant(n, vb_freq), draft,
                            cell_depth_m, cell_size_m);
  // A depthReference of 0 selects the vertical beam; any value from 0.5 up selects bottom track.
  t.depths.selected = number(setup, "depthReference") < 0.5 ? "vb_depths" : "bt_depths";

  // 4. Water velocities, earth components plus the error velocity, referred to the water: the
  // export's velocities are relative to the boat's track, so the boat's velocity is added.
  Array3d vel = components_cells_samples(velocity, m, n);
  const Array3d snr = components_cells_samples(field(system, "SNR"), m, n);
  const Array3d corr = components_cells_samples(field(water, "Correlation"), m, n);
  // An instrument whose matrix gives the error velocity at half scale.
  if (std::abs(sys.matrices.front()(3, 0)) < 0.5)
    vel(3) *= 2.0;
  // The error velocity is divided by sqrt(2) * tan(25 degrees), about 0.659, so it grows by a
  // factor of about 1.52.
  vel(3) /= std::numbers::sqrt2 * std::tan(25.0 * std::numbers::pi / 180.0);
  const MatValue& boat_value = field(summary, "Boat_Vel");
  const ArrayXXd boat = samples_by_records(boat_value, n);
  // At least two columns are needed, because the first two are added to the first two velocity
  // components; the other components are left as they are.
  if (boat.cols() < 2)
    throw MatError("Summary.Boat_Vel has " + dims_text(boat_value.dims()) +
                   " values, not samples x components");
  for (Index i = 0; i < n; ++i)
    for (Index c = 0; c < m; ++c) {
      vel(0, c, i) += boat(i, 0);
      vel(1, c, i) += boat(i, 1);
    }

  // 5. Only earth coordinates carry what this export needs.
  const double coord = number(setup, "coordinateSystem");
  // The coordinate system is checked only after the velocities are read; these FileErrors carry
  // the acquisition program's advice and pass through the MatError handler unchanged.
  if (coord == 0.0)
    throw FileError(rs.file_name(),
                    "Beam Coordinates are not supported for all RiverSuveyor firmware releases, "
                    "use Earth coordinates.");
  if (coord == 1.0)
    throw FileError(rs.file_name(),
                    "Instrument Coordinates are not supported for all RiverSuveyor firmware "
                    "releases, use Earth coordinates.");
  if (coord != 2.0)
    throw FileError(rs.file_name(), "Coordinate system " + text_of(field(setup, "coordinateSystem")) +
                                        " is not supported, use Earth coordinates.");

  // 6. Side lobe of the bottom-track depths.
  const double discard_percent = number(setup, "extrapolation_dDiscardPercent");
  const double discard_cells = number(setup, "extrapolation_nDiscardCells");
  const DepthData& bt = *t.depths.bt_depths;
  // The lag starts as each sample's cell size from the bottom-track depth object, or NaN when it
  // has no cells. With Transmit_Length, the two are averaged, so a 0.2 m cell and 0.3 m transmit
  // length give 0.25 m.
  ArrayXd lag = bt.depth_cell_size_m.rows() > 0 ? ArrayXd(bt.depth_cell_size_m.row(0).transpose())
                                                 : nans(n);
  if (const MatValue* transmit = optional_field(summary, "Transmit_Length"))
    lag = (transmit->as_vector(static_cast<std::size_t>(n)) + lag) / 2.0;
  // The discard percentage becomes the cutoff coefficient, for example 6 percent gives 0.94.
  const auto [above_sl, sl_cutoff] =
      TransectData::side_lobe_cutoff(bt.depth_orig_m, bt.draft_orig_m, bt.depth_cell_depth_m, lag,
                                     "Percent", 1.0 - discard_percent / 100.0);

  // 7. Water mode from the correlations.
  Index corr_nan = 0;
  for (Index k = 0; k < corr.size(); ++k)
    corr_nan += std::isnan(corr.data()[k]) ? 1 : 0;
  // No NaN correlation gives "HD", all NaN gives "IC", and a mix gives "Variable".
  const std::string water_mode =
      corr_nan == 0 ? "HD" : (corr_nan == corr.size() ? "IC" : "Variable");

  // 8, 9. Excluded distance and the water data.
  const double excluded = std::max(0.0, number(setup, "screeningDistance") - draft);
  t.w_vel = WaterData{};
  t.w_vel.populate_data(vel, per_sample(water, "WT_Frequency", n), "Earth", "None", snr, "SNR",
                        excluded, above_sl, discard_percent, discard_cells, "Percent", lag,
                        water_mode, excluded, corr, nullptr, sl_cutoff);

  // 10. Bottom track.
  t.boat_vel = BoatStructure{};
  t.boat_vel.add_boat_object("SonTek", four_by_samples(field(bottom, "BT_Vel"), n), bt_freq,
                             "Earth", "BT");

  // 11. GPS, when the receiver gave a fix of some quality.
  t.gps.reset();
  const MatRecord* gps_rec = nullptr;
  if (rs.has("GPS"))
    gps_rec = &rs.record("GPS");
  const MatValue* quality = gps_rec ? optional_field(*gps_rec, "GPS_Quality") : nullptr;
  // GPS is read only when the summed quality, ignoring NaN, is above zero; RawGPSData is then
  // required.
  if (quality != nullptr && nansum(quality->as_vector(static_cast<std::size_t>(n))) > 0.0) {
    const MatRecord& g = *gps_rec;
    const MatRecord& raw_rec = rs.record("RawGPSData");
    GPSData::External ext;
    ext.gga_utc = per_sample(g, "Utc", n);
    ext.gga_lat = per_sample(g, "Latitude", n);
    ext.gga_lon = per_sample(g, "Longitude", n);
    ext.gga_alt = per_sample(g, "Altitude", n);
    ext.gga_diff = per_sample(g, "GPS_Quality", n);
    ext.gga_hdop = per_sample(g, "HDOP", n);
    ext.gga_num_sats = per_sample(g, "Satellites", n);
    // The export has no per-sample VTG values, so these are NaN.
    ext.vtg_course = nans(n);
    ext.vtg_speed = nans(n);

    GPSData::Raw raw;
    const MatValue* raw_lat = optional_field(raw_rec, "GgaLatitude");
    // Raw GGA values are used per record when GgaLatitude is numeric and two-dimensional, or
    // one-dimensional for a single sample; otherwise the per-sample values stand in as one record
    // each.
    const bool per_record =
        raw_lat != nullptr && raw_lat->is_numeric() &&
        (raw_lat->dims().size() == 2 || (n == 1 && raw_lat->dims().size() == 1));
    if (per_record) {
      raw.gga_lat = samples_by_records(*raw_lat, n);
      const Index records = raw.gga_lat.cols();
      // Each raw GGA field must have as many records as GgaLatitude, or the load stops.
      const auto grid = [&](std::string_view name) {
        const ArrayXXd a = samples_by_records(field(raw_rec, name), n);
        if (a.cols() != records)
          throw MatError(std::string("RawGPSData.") + std::string(name) +
                         " has another number of records than RawGPSData.GgaLatitude");
        return a;
      };
      raw.gga_utc = grid("GgaUTC");
      raw.gga_lon = grid("GgaLongitude");
      raw.gga_alt = grid("GgaAltitude");
      raw.gga_diff = grid("GgaQuality");
      // The raw data has no HDOP or satellite count per record, so each sample's value is repeated
      // across its records.
      raw.gga_hdop = ext.gga_hdop.replicate(1, records);
      raw.gga_num_sats = ext.gga_num_sats.replicate(1, records);
    } else {
      raw.gga_utc = ext.gga_utc;
      raw.gga_lat = ext.gga_lat;
      raw.gga_lon = ext.gga_lon;
      raw.gga_alt = ext.gga_alt;
      raw.gga_diff = ext.gga_diff;
      raw.gga_hdop = ext.gga_hdop;
      raw.gga_num_sats = ext.gga_num_sats;
    }
    // The VTG fields are always read per record and are not checked against the GGA record count.
    raw.vtg_course = samples_by_records(field(raw_rec, "VtgTmgTrue"), n);
    raw.vtg_speed = samples_by_records(field(raw_rec, "VtgSogMPS"), n);
    if (const MatValue* mode = optional_field(raw_rec, "VtgMode");
        mode != nullptr && mode->kind() == MatValue::Kind::Cell) {
      const std::vector<MatValue>& codes = mode->as_cells();
      // VtgMode is used only when its count is a multiple of n; otherwise the indicators are left
      // empty. Entry i + n * r is record r of sample i.
      if (codes.size() % static_cast<std::size_t>(n) == 0) {
        const std::size_t records = codes.size() / static_cast<std::size_t>(n);
        raw.vtg_mode_indicator.assign(static_cast<std::size_t>(n),
                                      std::vector<std::string>(records));
        for (std::size_t r = 0; r < records; ++r)
          for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            raw.vtg_mode_indicator[i][r] =
                codes[i + static_cast<std::size_t>(n) * r].as_text();
      }
    }
    GPSData& gps = t.gps.emplace();
    gps.populate_data(raw, ext, "End", "End", "Average");
    // GPS boat velocities are added only when populate_data produced them; the reference check
    // below depends on that.
    if (gps.gga_velocity_ens_mps.size() > 0)
      t.boat_vel.add_boat_object("SonTek", gps.gga_velocity_ens_mps, ArrayXd(), "Earth", "GGA");
    if (gps.vtg_velocity_ens_mps.size() > 0)
      t.boat_vel.add_boat_object("SonTek", gps.vtg_velocity_ens_mps, ArrayXd(), "Earth", "VTG");
  }

  // 12. Navigation reference; a GPS reference without that GPS velocity falls back to bottom
  // track.
  const double track = number(setup, "trackReference");
  // trackReference 2 selects GGA and 3 selects VTG; any other value selects bottom track.
  std::string reference = track == 2.0 ? "GGA" : (track == 3.0 ? "VTG" : "BT");
  if ((reference == "GGA" && !t.boat_vel.gga_vel) || (reference == "VTG" && !t.boat_vel.vtg_vel))
    reference = "BT";
  t.boat_vel.set_nav_reference(reference);

  // 13, 14. Edges and the samples of each phase: 2 the start edge, 3 the transect, 4 the end
  // edge.
  t.edges = Edges{};
  t.edges.populate_data("Variable", "VectorProf");
  const int start_count = count_equal(step, 2.0);
  const int end_count = count_equal(step, 4.0);
  int left_count = start_count;
  int right_count = end_count;
  // A startEdge above 0.1 means the boat starts at the right bank, so the start-phase count goes
  // to the right edge. With 5 samples of phase 2 and 7 of phase 4, right gets 5 and left gets 7.
  if (number(setup, "startEdge") > 0.1) {
    right_count = start_count;
    left_count = end_count;
    t.start_edge = "Right";
  } else {
    t.start_edge = "Left";
  }
  // Only samples of phase 3 are in the transect; the list is cleared first so a reload starts from
  // nothing.
  t.in_transect_idx.clear();
  for (Index i = 0; i < n; ++i)
    if (step(i) == 3.0)
      t.in_transect_idx.push_back(i);

  // 15. Edge types; an unknown method leaves the edge's type empty.
  t.edges.left.populate_data(edge_type(number(setup, "Edges_0__Method")),
                             number(setup, "Edges_0__DistanceToBank"), left_count, std::nullopt,
                             number(setup, "Edges_0__EstimatedQ"));
  t.edges.right.populate_data(edge_type(number(setup, "Edges_1__Method")),
                              number(setup, "Edges_1__DistanceToBank"), right_count, std::nullopt,
                              number(setup, "Edges_1__EstimatedQ"));

  // 16. Extrapolation.
  const double top_fit = number(setup, "extrapolation_Top_nFitType");
  const double bottom_fit = number(setup, "extrapolation_Bottom_nFitType");
  // Top fit 0 is Constant and 2 is 3-Point; every other code is Power.
  const std::string top =
      top_fit == 0.0 ? "Constant" : (top_fit == 2.0 ? "3-Point" : "Power");
  std::string bot = "Power";
  // Bottom fit 0 is Constant; code 1 is No Slip only when nEntirePro is above 1.1; everything else
  // is Power.
  if (bottom_fit == 0.0)
    bot = "Constant";
  else if (bottom_fit == 1.0 && number(setup, "extrapolation_Bottom_nEntirePro") > 1.1)
    bot = "No Slip";
  t.extrap = ExtrapData{};
  t.extrap.populate_data(top, bot, number(setup, "extrapolation_Bottom_dExponent"));

  // 17. Sensors.
  t.sensors = Sensors{};
  const double mag_var = number(setup, "magneticDeclination");
  const ArrayXd heading = per_sample(system, "Heading", n);
  HeadingData& internal = t.sensors.heading_deg.internal.emplace();
  if (rs.has("Compass")) {
    const MatRecord& compass = rs.record("Compass");
    ArrayXXd pitch_limit(1, 2), roll_limit(1, 2);
    pitch_limit << number(compass, "Maximum_Pitch"), number(compass, "Minimum_Pitch");
    roll_limit << number(compass, "Maximum_Roll"), number(compass, "Minimum_Roll");
    // The limits are stored as maximum then minimum; if any of them reaches 90 degrees in
    // magnitude, both pairs are emptied and passed empty.
    if ((pitch_limit.abs() >= 90.0).any() || (roll_limit.abs() >= 90.0).any()) {
      pitch_limit = ArrayXXd();
      roll_limit = ArrayXXd();
    }
    internal.populate_data(heading, "internal", mag_var, 0.0,
                           per_sample(compass, "Magnetic_error", n), pitch_limit, roll_limit);
  } else {
    internal.populate_data(heading, "internal", mag_var);
  }
  const ArrayXd gps_heading = per_sample(system, "GPS_Compass_Heading", n);
  double heading_change = 0.0;
  // The GPS heading counts as present only if it ever changes: the sum of absolute steps, skipping
  // NaN, must be above zero. A constant or all-NaN heading adds no external source.
  for (Index i = 1; i < n; ++i) {
    const double d = std::abs(gps_heading(i) - gps_heading(i - 1));
    if (!std::isnan(d))
      heading_change += d;
  }
  if (heading_change > 0.0)
    t.sensors.heading_deg.external.emplace().populate_data(gps_heading, "external", mag_var,
                                                           number(setup, "hdtHeadingCorrection"));
  // The external heading is selected only where there is one.
  t.sensors.heading_deg.set_selected(
      number(setup, "headingSource") > 1.1 && t.sensors.heading_deg.external ? "external"
                                                                            : "internal");

  ArrayXd pitch, roll;
  // Pitch and roll come from Compass when present, otherwise from System; when neither holds them
  // the arrays stay empty.
  if (rs.has("Compass")) {
    pitch = per_sample(rs.record("Compass"), "Pitch", n);
    roll = per_sample(rs.record("Compass"), "Roll", n);
  } else {
    if (system.has("Pitch"))
      pitch = per_sample(system, "Pitch", n);
    if (system.has("Roll"))
      roll = per_sample(system, "Roll", n);
  }
  t.sensors.pitch_deg.internal.emplace().populate_data(pitch, "internal");
  t.sensors.pitch_deg.set_selected("internal");
  t.sensors.roll_deg.internal.emplace().populate_data(roll, "internal");
  t.sensors.roll_deg.set_selected("internal");

  ArrayXd temperature = per_sample(system, "Temperature", n);
  const MatRecord& system_units = field(system, "Units").as_record();
  // A temperature unit without 'C' is taken as Fahrenheit, so 50 becomes (50 - 32) * 5 / 9 = 10
  // degrees C.
  if (field(system_units, "Temperature").as_text().find('C') == std::string::npos)
    temperature = (temperature - 32.0) * 5.0 / 9.0;
  t.sensors.temperature_deg_c.internal.emplace().populate_data(temperature, "internal");
  t.sensors.temperature_deg_c.set_selected("internal");

  // The user salinity fills both the user and the internal source as a single value, and the user
  // source is selected.
  const double salinity = number(setup, "userSalinity");
  t.sensors.salinity_ppt.user.emplace().populate_data(ArrayXd::Constant(1, salinity), "Manual");
  t.sensors.salinity_ppt.internal.emplace().populate_data(ArrayXd::Constant(1, salinity),
                                                          "Manual");
  t.sensors.salinity_ppt.set_selected("user");
  // The speed of sound is computed per sample from the converted temperature and the constant
  // salinity.
  t.sensors.speed_of_sound_mps.internal.emplace().populate_data(
      Sensors::speed_of_sound(temperature, ArrayXd::Constant(n, salinity)), "Dulo");
  t.sensors.speed_of_sound_mps.set_selected("internal");

  // 18. Timing: sample times count seconds from 2000-01-01.
  const ArrayXd time = per_sample(system, "Time", n);
  ArrayXd durations(n);
  durations(0) = 0.0;
  // The first sample has a duration of 0 and each later one the gap from the previous sample;
  // times 100, 101.5 and 103 give 0, 1.5 and 1.5.
  for (Index i = 1; i < n; ++i)
    durations(i) = time(i) - time(i - 1);
  // Adding kEpoch2000 turns the export's times into seconds since 1970.
  const double start = time(0) + kEpoch2000;
  const double end = time(n - 1) + kEpoch2000;
  t.date_time = DateTime{};
  t.date_time.populate_data(local_date(start), start, end, durations);

  // 19, 20.
  t.checked = true;
  // Runs after every other member is set, and it receives the whole transect.
  t.depths.composite_depths(t, "On");
}

}  // namespace

// The file name stored in the transect is the one passed in, while errors name rsdata's file. A
// MatError from any step is rethrown as a FileError naming that file.
void TransectData::sontek(const MatSonTek& rsdata, const std::string& file_name_in) {
  try {
    assemble(*this, rsdata, file_name_in);
  } catch (const MatError& e) {
    throw FileError(rsdata.file_name(), e.what());
  }
}

}  // namespace dulo
