/*
 * Each call to build() turns the plain settings of SonTekExport into a fresh MatFile whose
 * top-level records (Setup, SiteInfo, System, Summary, BottomTrack, WaterTrack and others) each
 * carry a Units sub-record matching length_unit. Flags and optionals decide whether SystemHW, GPS
 * with RawGPSData, and Compass appear. Sizes n and cells are read at build time, so every
 * per-sample array follows them. Tests that need a record or field gone build first, then call
 * remove_field or remove_record, which rebuild the affected record and rerun assign_paths.
 */
#pragma once
// A small RiverSurveyor Live export built in memory, with every record the SonTek reader uses;
// tests change one setting at a time from a plain, valid transect. Velocities are the same in
// every cell and sample unless a test sets them.

#include "dulo/io/MatFile.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace dulo::test {

struct SonTekExport {
  Index n = 6;      // samples
  Index cells = 3;  // cells per sample
  std::vector<double> steps;  // phase of each sample; all 3 (moving boat) when empty

  // Setup.
  double start_edge = 0.0;
  double coordinate_system = 2.0;
  double track_reference = 1.0;  // 1 bottom track, 2 GGA, 3 VTG
  double depth_reference = 1.0;  // 0 vertical beam, 1 bottom track
  double left_method = 2.0;
  double right_method = 1.0;
  double left_distance = 5.0, right_distance = 7.0;
  double left_q = 0.25, right_q = 0.5;
  double top_fit = 1.0, bottom_fit = 1.0, bottom_entire_profile = 0.0, exponent = 0.2;
  double sensor_depth = 0.2;
  double screening_distance = 0.3;
  double heading_source = 1.0;
  double salinity = 0.0;
  double declination = 3.0;

  // Instrument.
  double matrix_41 = 0.55;  // row 4, column 1 of the first frequency's matrix
  std::vector<double> frequencies{3000.0, 1000.0, 500.0};
  std::optional<std::string> nortek_model;
  bool system_hw = true;

  // Measurements.
  double cell_start = 0.3, cell_size = 0.1;
  double depth = 1.0;  // every beam and the vertical beam
  std::array<double, 4> water{0.4, 0.1, 0.01, 0.1};  // east, north, up, error over the track
  std::array<double, 2> boat_vel{-0.3, 0.05};         // Summary.Boat_Vel, east and north
  double correlation = 90.0;  // NaN for incoherent (IC) pings
  double temperature = 10.0;
  std::string temperature_unit = "degC";
  std::string length_unit = "m";  // "ft" for an export in English units
  double time0 = 790000000.0;     // seconds since 2000-01-01
  std::optional<std::array<double, 4>> compass_limits{{15.0, -15.0, 20.0, -20.0}};  // pitch max, min, roll max, min
  bool gps_heading_varies = false;

  // GPS: `gps` false leaves the GPS record out; `gps_quality` 0 gives a record without fixes.
  bool gps = true;
  double gps_quality = 2.0;
  bool vtg_mode = true;
  Index gps_records = 2;

  // Const and stateless: each call builds a new file from the current field values, so a test can
  // change one field and build again.
  MatFile build() const {
    // Yields a column of n copies of v; n is read when the lambda runs, not when it is defined.
    const auto col = [&](double v) { return MatValue::column(ArrayXd::Constant(n, v)); };
    const auto units = [](std::initializer_list<std::pair<const char*, std::string>> list) {
      MatRecord u;
      for (const auto& [name, unit] : list)
        u.set(name, MatValue::text(unit));
      return MatValue::record(u);
    };
    const std::string& len = length_unit;
    // Any length unit other than "ft" gives metric speed, so only "ft" switches the export to
    // English units.
    const std::string speed = len == "ft" ? "ft/s" : "m/s";
    MatFile f;

    MatRecord setup;
    setup.set("startEdge", MatValue::scalar(start_edge));
    setup.set("magneticDeclination", MatValue::scalar(declination));
    setup.set("coordinateSystem", MatValue::scalar(coordinate_system));
    setup.set("trackReference", MatValue::scalar(track_reference));
    setup.set("depthReference", MatValue::scalar(depth_reference));
    setup.set("userSalinity", MatValue::scalar(salinity));
    setup.set("sensorDepth", MatValue::scalar(sensor_depth));
    setup.set("screeningDistance", MatValue::scalar(screening_distance));
    setup.set("Edges_0__DistanceToBank", MatValue::scalar(left_distance));
    setup.set("Edges_0__EstimatedQ", MatValue::scalar(left_q));
    setup.set("Edges_0__Method", MatValue::scalar(left_method));
    setup.set("Edges_1__DistanceToBank", MatValue::scalar(right_distance));
    setup.set("Edges_1__EstimatedQ", MatValue::scalar(right_q));
    setup.set("Edges_1__Method", MatValue::scalar(right_method));
    setup.set("extrapolation_Top_nFitType", MatValue::scalar(top_fit));
    setup.set("extrapolation_Bottom_nFitType", MatValue::scalar(bottom_fit));
    setup.set("extrapolation_Bottom_nEntirePro", MatValue::scalar(bottom_entire_profile));
    setup.set("extrapolation_Bottom_dExponent", MatValue::scalar(exponent));
    setup.set("extrapolation_nDiscardCells", MatValue::scalar(1.0));
    setup.set("extrapolation_dDiscardPercent", MatValue::scalar(10.0));
    setup.set("headingSource", MatValue::scalar(heading_source));
    setup.set("hdtHeadingCorrection", MatValue::scalar(1.5));
    // Flow unit follows the same rule: "cfs" for "ft", otherwise "m3/s".
    const std::string flow = len == "ft" ? "cfs" : "m3/s";
    setup.set("Units",
              units({{"sensorDepth", len}, {"screeningDistance", len},
                     {"Edges_0__DistanceToBank", len}, {"Edges_1__DistanceToBank", len},
                     {"Edges_0__EstimatedQ", flow}, {"Edges_1__EstimatedQ", flow},
                     {"magneticDeclination", "deg"}, {"startEdge", ""}}));
    f.vars.set("Setup", MatValue::record(setup));

    MatRecord site;
    site.set("Site_Name", MatValue::text("Caputh Seeufer"));
    site.set("Station_Number", MatValue::text("5830100"));
    f.vars.set("SiteInfo", MatValue::record(site));

    if (system_hw) {
      MatRecord hw;
      hw.set("FirmwareVersion", MatValue::scalar(4));
      hw.set("FirmwareRevision", MatValue::scalar(10));
      f.vars.set("SystemHW", MatValue::record(hw));
    }

    MatRecord tm;
    tm.set("Frequency", MatValue::column(Eigen::Map<const ArrayXd>(
                            frequencies.data(), static_cast<Index>(frequencies.size()))));
    // One 4x4 slice per frequency, stored column-major. 16*k + 5*d hits the diagonal indices 0, 5,
    // 10 and 15 of slice k, giving identity matrices.
    std::vector<double> matrix(16 * frequencies.size(), 0.0);
    for (std::size_t k = 0; k < frequencies.size(); ++k)
      for (int d = 0; d < 4; ++d)
        matrix[16 * k + 5 * d] = 1.0;
    // Column-major index 3 is row 3, column 0 (0-based) of the first slice. This needs at least
    // one frequency.
    matrix[3] = matrix_41;
    tm.set("Matrix", MatValue::array({4, 4, frequencies.size()}, matrix));
    f.vars.set("Transformation_Matrices", MatValue::record(tm));

    // Builds a cells x 4 x n array in column-major order, with every cell of component k set to
    // per_component[k]. For example, with cells = 3, cell 1 of component 2 in sample 1 lands at 1
    // + 3*(2 + 4*1) = 19.
    const auto cube = [&](const std::array<double, 4>& per_component) {
      std::vector<double> d(static_cast<std::size_t>(cells * 4 * n));
      for (Index i = 0; i < n; ++i)
        for (Index k = 0; k < 4; ++k)
          for (Index c = 0; c < cells; ++c)
            d[static_cast<std::size_t>(c + cells * (k + 4 * i))] = per_component[k];
      return MatValue::array({static_cast<std::size_t>(cells), 4, static_cast<std::size_t>(n)}, d);
    };
    // Builds an n x 4 matrix whose column b holds per_column[b] in every row.
    const auto by4 = [&](const std::array<double, 4>& per_column) {
      ArrayXXd m(n, 4);
      for (Index b = 0; b < 4; ++b)
        m.col(b).setConstant(per_column[b]);
      return MatValue::matrix(m);
    };

    MatRecord system;
    if (nortek_model)
      system.set("InstrumentModel", MatValue::text(*nortek_model));
    system.set("SerialNumber", MatValue::scalar(4610));
    system.set("Cell_Size", col(cell_size));
    system.set("Cell_Start", col(cell_start));
    system.set("SNR", cube({30, 31, 32, 33}));
    ArrayXd step(n);
    // When steps is not empty it must hold at least n entries, because it is indexed up to n - 1.
    for (Index i = 0; i < n; ++i)
      step(i) = steps.empty() ? 3.0 : steps[static_cast<std::size_t>(i)];
    system.set("Step", MatValue::column(step));
    system.set("Heading", col(45.0));
    // Without gps_heading_varies every sample carries 655.35. With it, values run evenly from 50
    // to 60; with n = 6 they step by 2.
    ArrayXd gps_heading = ArrayXd::Constant(n, 655.35);
    if (gps_heading_varies)
      gps_heading = ArrayXd::LinSpaced(n, 50.0, 60.0);
    system.set("GPS_Compass_Heading", MatValue::column(gps_heading));
    system.set("Temperature", col(temperature));
    // Samples are one second apart starting at time0, so sample 5 of 6 is time0 + 5.
    system.set("Time", MatValue::column(ArrayXd::LinSpaced(n, time0, time0 + double(n - 1))));
    system.set("Units", units({{"Temperature", temperature_unit}, {"Cell_Start", len},
                               {"Cell_Size", len}, {"Heading", "deg"}, {"Time", ""}}));
    f.vars.set("System", MatValue::record(system));

    MatRecord summary;
    // Up and error columns of the boat velocity are always zero; only east and north come from
    // boat_vel.
    summary.set("Boat_Vel", by4({boat_vel[0], boat_vel[1], 0.0, 0.0}));
    summary.set("Transmit_Length", col(0.2));
    summary.set("Total_Q", col(1.0));
    summary.set("Units", units({{"Boat_Vel", speed}, {"Transmit_Length", len}, {"Total_Q", flow}}));
    f.vars.set("Summary", MatValue::record(summary));

    MatRecord bottom;
    bottom.set("VB_Depth", col(depth));
    bottom.set("BT_Depth", col(depth));
    // The bed seen from the boat, changing a little from sample to sample as real tracking does
    // (identical successive values mark lost bottom track in these exports).
    ArrayXXd bt_vel(n, 4);
    // Example row i = 2 is 0.302, -0.05, 0.0, 0.002. The first column rises by 0.001 per sample,
    // so no two successive rows are equal.
    for (Index i = 0; i < n; ++i)
      bt_vel.row(i) << 0.3 + 0.001 * double(i), -0.05, 0.002 * double(i % 2), 0.001 * double(i % 3);
    bottom.set("BT_Vel", MatValue::matrix(bt_vel));
    bottom.set("BT_Beam_Depth", by4({depth, depth, depth, depth}));
    bottom.set("BT_Frequency", col(1000.0));
    bottom.set("Units", units({{"VB_Depth", len}, {"BT_Depth", len}, {"BT_Vel", speed},
                               {"BT_Beam_Depth", len}, {"BT_Frequency", ""}}));
    f.vars.set("BottomTrack", MatValue::record(bottom));

    MatRecord wt;
    wt.set("Velocity", cube(water));
    wt.set("Correlation", cube({correlation, correlation, correlation, correlation}));
    wt.set("WT_Frequency", col(3000.0));
    wt.set("Units", units({{"Velocity", speed}, {"Correlation", "%"}}));
    f.vars.set("WaterTrack", MatValue::record(wt));

    // GPS and RawGPSData are added or omitted together.
    if (gps) {
      MatRecord g;
      g.set("Longitude", MatValue::column(ArrayXd::LinSpaced(n, 12.9982, 12.9984)));
      g.set("Latitude", MatValue::column(ArrayXd::LinSpaced(n, 52.3398, 52.3399)));
      g.set("Utc", MatValue::column(ArrayXd::LinSpaced(n, 154409.0, 154409.0 + double(n - 1))));
      g.set("Satellites", col(9));
      g.set("HDOP", col(0.9));
      g.set("Altitude", col(26.9));
      g.set("GPS_Quality", col(gps_quality));
      g.set("Units", units({{"Altitude", len}, {"Latitude", "deg"}}));
      f.vars.set("GPS", MatValue::record(g));

      MatRecord raw;
      // gps_records sets how many raw readings each sample holds, as columns of the grids below.
      const Index r = gps_records;
      // Produces an n x r matrix whose columns are all copies of per_sample. For example, r = 2
      // gives two identical readings per sample.
      const auto grid = [&](const ArrayXd& per_sample) {
        ArrayXXd m(n, r);
        for (Index k = 0; k < r; ++k)
          m.col(k) = per_sample;
        return MatValue::matrix(m);
      };
      raw.set("VtgTmgTrue", grid(ArrayXd::Constant(n, 90.0)));
      raw.set("VtgSogMPS", grid(ArrayXd::Constant(n, 0.3)));
      if (vtg_mode)
        raw.set("VtgMode", grid(ArrayXd::Constant(n, 'D')));
      raw.set("GgaLatitude", grid(ArrayXd::LinSpaced(n, 52.3398, 52.3399)));
      raw.set("GgaLongitude", grid(ArrayXd::LinSpaced(n, 12.9982, 12.9984)));
      raw.set("GgaAltitude", grid(ArrayXd::Constant(n, 26.9)));
      // The raw GGA quality mirrors gps_quality, so both GPS records agree on fix quality.
      raw.set("GgaQuality", grid(ArrayXd::Constant(n, gps_quality)));
      raw.set("GgaUTC", grid(ArrayXd::LinSpaced(n, 154409.0, 154409.0 + double(n - 1))));
      f.vars.set("RawGPSData", MatValue::record(raw));
    }

    // Pitch 1.0 and roll -2.0 fall inside the default limits. A test that narrows the limits can
    // push them out.
    if (compass_limits) {
      MatRecord compass;
      compass.set("Pitch", col(1.0));
      compass.set("Roll", col(-2.0));
      compass.set("Magnetic_error", col(0.5));
      compass.set("Maximum_Pitch", MatValue::scalar((*compass_limits)[0]));
      compass.set("Minimum_Pitch", MatValue::scalar((*compass_limits)[1]));
      compass.set("Maximum_Roll", MatValue::scalar((*compass_limits)[2]));
      compass.set("Minimum_Roll", MatValue::scalar((*compass_limits)[3]));
      f.vars.set("Compass", MatValue::record(compass));
    }
    f.file_name = "synthetic.mat";
    // Runs only after every record is in place. The removal helpers below run it again after their
    // edits, so it follows each change to vars here.
    f.assign_paths();
    return f;
  }
};

// Removes a field of a record of `f` (a record built by the exporter above).
inline void remove_field(MatFile& f, const std::string& record, const std::string& field) {
  // When the record is absent the call does nothing and leaves the file untouched.
  MatValue* r = f.vars.find_mutable(record);
  if (r == nullptr)
    return;
  // Copies every field except the named one into a new record and replaces the old value with it.
  // If no field has that name, the record is rebuilt with the same fields.
  MatRecord rebuilt;
  // as_record is called on whatever value the name holds, so the name must refer to a record.
  for (const auto& [name, value] : r->as_record().fields())
    if (name != field)
      rebuilt.set(name, value);
  *r = MatValue::record(rebuilt);
  f.assign_paths();
}

// Removes a top-level record.
inline void remove_record(MatFile& f, const std::string& record) {
  // Rebuilds the top level without the named record. When no record has that name, every record is
  // kept and paths are still reassigned.
  MatRecord rebuilt;
  for (const auto& [name, value] : f.vars.fields())
    if (name != record)
      rebuilt.set(name, value);
  f.vars = rebuilt;
  f.assign_paths();
}

}  // namespace dulo::test
