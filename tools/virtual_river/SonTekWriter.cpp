/*
 * Builds a MAT-file export of a transect for an ADCP export format. sontek_export derives shared
 * per-sample arrays first: rounded bottom-track velocities, the reference velocity `boat`, the
 * time steps `dt`, and a `water` accessor that subtracts `boat` from each water velocity. It then
 * fills the named records one by one from those arrays. Record gathers each field with its unit
 * and, in finish, converts SI fields to English units on request and attaches a Units record. A
 * few records are built directly as MatRecord and get no Units record or conversion. write_sontek
 * writes the finished MatFile to a path.
 */
#include "SonTekWriter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace dulo::vr {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFoot = 0.3048;

// The export stores velocities in millimetres per second and depths in millimetres.
double mm(double v) {
  // Rounds to the nearest thousandth of the unit, so 1.23456 gives 1.235; NaN passes through so
  // lost values stay marked.
  return std::isnan(v) ? v : std::round(v * 1000.0) / 1000.0;
}

// A record under construction: its fields and the unit of each, converted to English units on
// request when it is finished.
class Record {
 public:
  // The unit list keeps the order in which fields are added, and finish writes the Units record in
  // that same order.
  void add(std::string name, MatValue value, std::string unit = " ") {
    units_.emplace_back(name, std::move(unit));
    rec_.set(std::move(name), std::move(value));
  }
  void add(std::string name, double v, std::string unit = " ") {
    add(std::move(name), MatValue::scalar(v), std::move(unit));
  }
  void add(std::string name, const std::vector<double>& per_sample, std::string unit = " ") {
    add(std::move(name),
        MatValue::column(Eigen::Map<const ArrayXd>(per_sample.data(),
                                                   static_cast<Index>(per_sample.size()))),
        std::move(unit));
  }

  // The record with its Units record; in English units, SI values are converted as
  // RiverSurveyor Live writes them.
  MatValue finish(bool english, bool with_units = true) {
    MatRecord units;
    for (auto& [name, unit] : units_) {
      if (english) {
        // Only m, m/s, m3/s, m2 and degC are converted: 1 m gives about 3.281 ft and 15 degC gives
        // 59 degF. Units such as deg, dB, % and " " are written unchanged.
        double scale = 0.0, offset = 0.0;
        std::string eng;
        if (unit == "m") {
          scale = 1.0 / kFoot, eng = "ft";
        } else if (unit == "m/s") {
          scale = 1.0 / kFoot, eng = "ft/s";
        } else if (unit == "m3/s") {
          scale = 1.0 / 0.028316846592, eng = "cfs";
        } else if (unit == "m2") {
          scale = 1.0 / 0.09290304, eng = "ft2";
        } else if (unit == "degC") {
          scale = 9.0 / 5.0, offset = 32.0, eng = "degF";
        }
        if (!eng.empty()) {
          // Relies on the field having been added under this name, since the pointer is used
          // without a check.
          MatValue* v = rec_.find_mutable(name);
          std::vector<double> data = v->data();
          for (double& x : data)
            x = x * scale + offset;
          v->set_data(std::move(data));
          unit = eng;
        }
      }
      units.set(name, MatValue::text(unit));
    }
    if (with_units)
      rec_.set("Units", MatValue::record(std::move(units)));
    return MatValue::record(std::move(rec_));
  }

 private:
  MatRecord rec_;
  std::vector<std::pair<std::string, std::string>> units_;
};

MatValue matrix(const std::vector<std::array<double, 4>>& rows, int cols) {
  // Takes the first `cols` entries of each row, so `cols` must not exceed 4.
  ArrayXXd m(static_cast<Index>(rows.size()), cols);
  for (Index i = 0; i < m.rows(); ++i)
    for (Index c = 0; c < cols; ++c)
      m(i, c) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
  return MatValue::matrix(m);
}

// Cells x 4 x samples, as the export holds profiles.
MatValue profiles(std::size_t cells, const std::vector<SonTekSample>& samples,
                  const auto& value /* (sample, cell, component) -> double */) {
  // Stored column-major with the cell varying fastest, then the component, then the sample. With
  // 10 cells, cell 3 of component 1 in sample 2 lands at 3 + 10 × (1 + 4 × 2) = 93.
  std::vector<double> data(cells * 4 * samples.size());
  for (std::size_t e = 0; e < samples.size(); ++e)
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t c = 0; c < cells; ++c)
        data[c + cells * (k + 4 * e)] = value(samples[e], c, k);
  return MatValue::array({cells, 4, samples.size()}, std::move(data));
}

// The beam-to-instrument matrix of a 25-degree Janus head (x, y, vertical and error velocity
// from beams 1 to 4, looking down), and the vertical beam's.
std::vector<double> transformation_matrices() {
  // For 25 degrees, a ≈ 1.183 and b ≈ 0.276.
  const double a = 1.0 / (2.0 * std::sin(25.0 * kDeg));
  const double b = 1.0 / (4.0 * std::cos(25.0 * kDeg));
  const double janus[4][4] = {{a, 0, -a, 0}, {0, a, 0, -a}, {-b, -b, -b, -b},
                              {2 * b, -2 * b, 2 * b, -2 * b}};
  std::vector<double> m(4 * 4 * 3, 0.0);
  // Frames 0 and 2 of the 4×4×3 array hold the Janus matrix, stored column-major (element r, c of
  // frame f is at r + 4c + 16f). Frame 1 stays zero apart from one entry.
  for (std::size_t f : {0u, 2u})
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t c = 0; c < 4; ++c)
        m[r + 4 * c + 16 * f] = janus[r][c];
  // Row 2, column 0 of frame 1.
  m[2 + 16] = -1.0;  // the vertical beam measures the vertical velocity, looking down
  return m;
}

}  // namespace

MatFile sontek_export(const SonTekTransect& t, const SonTekInstrument& instrument) {
  const std::vector<SonTekSample>& s = t.samples;
  const std::size_t n = s.size();
  // Cell count, units and reference all come from the samples, so an empty transect is rejected
  // before any field is built.
  if (n == 0)
    throw std::invalid_argument("a transect without samples cannot be exported");
  // The cell count is taken from the first sample and is used for every sample's profiles.
  const std::size_t cells = s.front().water_mps.size();
  const bool english = instrument.units == "English";
  if (!english && instrument.units != "SI")
    throw std::invalid_argument("units are \"SI\" or \"English\"");
  // GGA gives 2 and VTG gives 3; any other track reference, including an empty one, gives 1, which
  // uses bottom track.
  const int reference = instrument.track_reference == "GGA"   ? 2
                        : instrument.track_reference == "VTG" ? 3
                                                              : 1;
  const bool nortek = instrument.maker == "Nortek";

  // The boat's velocity over the track reference as the export holds it (negated), and the
  // water's velocity over that reference.
  std::vector<std::array<double, 4>> bt(n), boat(n);
  for (std::size_t e = 0; e < n; ++e) {
    for (std::size_t k = 0; k < 4; ++k)
      bt[e][k] = mm(s[e].bt_mps[k]);
    if (reference == 1) {
      boat[e] = bt[e];
      // With bottom track as reference, only the two horizontal components are subtracted from the
      // water; the vertical and error components stay as measured.
      boat[e][2] = boat[e][3] = 0.0;
    } else {
      boat[e] = {mm(-s[e].boat_mps[0]), mm(-s[e].boat_mps[1]), 0.0, 0.0};
    }
    // Without a reference the water stays relative to the instrument.
    for (double& x : boat[e])
      if (std::isnan(x))
        x = 0.0;
  }
  const auto water = [&](const SonTekSample& x, std::size_t c, std::size_t k) {
    // Recovers the sample index from the element's address in `s`, so this accessor may only be
    // given elements of `s` itself.
    const std::size_t e = static_cast<std::size_t>(&x - s.data());
    return mm(x.water_mps[c][k] - boat[e][k]);
  };

  // dt[0] stays 0, so the first sample adds nothing to the track or the area.
  std::vector<double> dt(n, 0.0);
  for (std::size_t e = 1; e < n; ++e)
    dt[e] = s[e].time_s - s[e - 1].time_s;

  MatFile f;

  // --- Setup ---
  {
    Record r;
    // 0 when the transect starts at the left bank, 1 at the right.
    r.add("startEdge", t.start_left ? 0.0 : 1.0);
    r.add("magneticDeclination", t.magnetic_variation_deg, "deg");
    r.add("transectAzimuth", 0.0, "deg");
    r.add("coordinateSystem", 2.0);
    r.add("trackReference", reference);
    r.add("velocityReference", reference);
    r.add("depthReference", 1.0);  // bottom track
    r.add("userSalinity", 0.0, "ppt");
    r.add("sensorDepth", t.draft_m, "m");
    r.add("screeningDistance", t.screening_m, "m");
    r.add("Edges_0__DistanceToBank", t.left_distance_m, "m");
    // The user edge discharge is written only when the edge method is 0; otherwise 0.
    r.add("Edges_0__EstimatedQ", t.left_method == 0 ? t.left_user_q_cms : 0.0, "m3/s");
    r.add("Edges_0__Method", t.left_method);
    r.add("Edges_1__DistanceToBank", t.right_distance_m, "m");
    r.add("Edges_1__EstimatedQ", t.right_method == 0 ? t.right_user_q_cms : 0.0, "m3/s");
    r.add("Edges_1__Method", t.right_method);
    r.add("extrapolation_Top_nFitType", t.top_fit);
    r.add("extrapolation_Top_nEntireProfil", 0.0);
    r.add("extrapolation_Top_dExponent", t.exponent);
    r.add("extrapolation_Top_nCells", 1.0);
    r.add("extrapolation_Bottom_nFitType", t.bottom_fit);
    r.add("extrapolation_Bottom_nEntirePro", t.bottom_entire_profile);
    r.add("extrapolation_Bottom_dExponent", t.exponent);
    r.add("extrapolation_Bottom_nCells", 1.0);
    r.add("extrapolation_nDiscardType", 1.0);
    r.add("extrapolation_nDiscardCells", 1.0);
    r.add("extrapolation_dDiscardPercent", t.discard_percent);
    r.add("userTemperature", s.front().temperature_c, "degC");
    r.add("fixedSoundSpeed", 0.0, "m/s");
    r.add("useMeasuredTemperature", 1.0);
    r.add("useFixedSoundSpeed", 0.0);
    r.add("useCompositeTracks", 0.0);
    r.add("headingSource", 1.0);  // the instrument's compass
    r.add("headingCorrection", 0.0, "deg");
    r.add("hdtHeadingCorrection", 0.0, "deg");
    r.add("offsetX", 0.0, "m");
    r.add("offsetY", 0.0, "m");
    f.vars.set("Setup", r.finish(english));
  }

  // --- SiteInfo ---
  {
    // Built directly as a MatRecord: text only, with no Units record and no unit conversion.
    MatRecord r;
    r.set("Site_Name", MatValue::text(instrument.site_name));
    r.set("Station_Number", MatValue::text(instrument.station_number));
    r.set("Location", MatValue::text(" "));
    r.set("Party", MatValue::text(" "));
    r.set("Boat_Motor", MatValue::text(" "));
    r.set("Meas_Number", MatValue::text(" "));
    r.set("Comments", MatValue::text("Virtual river"));
    f.vars.set("SiteInfo", MatValue::record(std::move(r)));
  }

  // --- SystemHW and Transformation_Matrices ---
  const std::vector<double> frequencies =
      nortek ? std::vector<double>{t.frequency_khz, t.frequency_khz, 0.0}
             : std::vector<double>{3000.0, 500.0, 1000.0};
  {
    MatRecord r;
    r.set("SerialNumber", MatValue::text(std::to_string(instrument.serial_number)));
    r.set("FirmwareVersion", MatValue::scalar(instrument.firmware_version));
    r.set("FirmwareRevision", MatValue::scalar(instrument.firmware_revision));
    f.vars.set("SystemHW", MatValue::record(std::move(r)));

    MatRecord m;
    m.set("Frequency", MatValue::column(Eigen::Map<const ArrayXd>(frequencies.data(), 3)));
    std::vector<double> matrices = transformation_matrices();
    // For this maker, frame 2 (elements 32 to 47) is zeroed as well.
    if (nortek)
      std::fill(matrices.begin() + 32, matrices.end(), 0.0);
    m.set("Matrix", MatValue::array({4, 4, 3}, std::move(matrices)));
    f.vars.set("Transformation_Matrices", MatValue::record(std::move(m)));
  }

  // Builds one value per sample by calling `value` with each index from 0 to n-1.
  const auto per_sample = [&](auto value) {
    std::vector<double> v(n);
    for (std::size_t e = 0; e < n; ++e)
      v[e] = value(e);
    return v;
  };

  // --- System ---
  {
    Record r;
    if (nortek)
      r.add("InstrumentModel", MatValue::text(instrument.nortek_model));
    r.add("Heading", per_sample([&](std::size_t e) { return s[e].heading_deg; }), "deg");
    // Rounded to hundredths of a degree before any conversion to Fahrenheit.
    r.add("Temperature",
          per_sample([&](std::size_t e) { return std::round(s[e].temperature_c * 100) / 100; }),
          "degC");
    r.add("Time", per_sample([&](std::size_t e) { return s[e].time_s; }));
    r.add("SNR", profiles(cells, s, [](const SonTekSample& x, std::size_t c, std::size_t) {
            return x.snr_db[c];
          }),
          "dB");
    // Sample numbers are 1-based.
    r.add("Sample", per_sample([](std::size_t e) { return static_cast<double>(e + 1); }));
    r.add("Voltage", per_sample([](std::size_t) { return 12.4; }), "V");
    r.add("Cell_Start", per_sample([&](std::size_t) { return t.cell_start_m; }), "m");
    r.add("Cell_Size", per_sample([&](std::size_t) { return t.cell_size_m; }), "m");
    r.add("Step", per_sample([&](std::size_t e) { return static_cast<double>(s[e].step); }));
    r.add("Pings", per_sample([&](std::size_t) { return double(t.pings_per_sample); }));
    // No GPS compass: the value the instrument records when it has none.
    r.add("GPS_Compass_Heading", per_sample([](std::size_t) { return 655.35; }), "deg");
    r.add("SerialNumber", instrument.serial_number);
    f.vars.set("System", r.finish(english));
  }

  // --- Summary ---
  {
    std::vector<double> top(n), middle(n), bottom(n), left(n), right(n), total(n), depth(n),
        count(n);
    std::vector<std::array<double, 4>> track(n), mean_vel(n);
    double q[3] = {0.0, 0.0, 0.0}, x = 0.0, y = 0.0, area = 0.0;
    for (std::size_t e = 0; e < n; ++e) {
      // Top, middle and bottom discharges are running totals, so the last sample holds the
      // transect sum.
      q[0] += s[e].q_top;
      q[1] += s[e].q_middle;
      q[2] += s[e].q_bottom;
      top[e] = q[0];
      middle[e] = q[1];
      bottom[e] = q[2];
      // The start edge counts once the boat leaves it, the end edge once it is reached.
      const bool left_counts = t.start_left ? s[e].step >= 3 : s[e].step == 4;
      const bool right_counts = t.start_left ? s[e].step == 4 : s[e].step >= 3;
      left[e] = left_counts ? t.left_q_cms : 0.0;
      right[e] = right_counts ? t.right_q_cms : 0.0;
      total[e] = top[e] + middle[e] + bottom[e] + left[e] + right[e];
      double sum = 0.0;
      int valid = 0;
      for (std::size_t k = 0; k < 4; ++k)
        if (s[e].bt_range_m[k] > 0.0) {
          sum += s[e].bt_range_m[k] + t.draft_m;
          ++valid;
        }
      // Depth is the mean over beams with a positive range, each range plus the draft; with no
      // valid beam it is 0.
      depth[e] = valid > 0 ? mm(sum / valid) : 0.0;
      count[e] = s[e].cells_above_sidelobe;
      // Position integrates minus `boat` over time: boat[e][0] = -1 with dt = 2 moves x by +2.
      x -= boat[e][0] * dt[e];
      y -= boat[e][1] * dt[e];
      track[e] = {x, y, 0.0, 0.0};
      // Area accumulates only during step 3, as depth times horizontal speed times dt.
      if (s[e].step == 3)
        area += depth[e] * std::hypot(boat[e][0], boat[e][1]) * dt[e];
      double ue = 0.0, un = 0.0;
      int nc = 0;
      for (std::size_t c = 0; c < cells; ++c) {
        const double we = water(s[e], c, 0), wn = water(s[e], c, 1);
        // Only cells above the side-lobe limit whose east component is not NaN enter the mean;
        // with none, the mean is 0.
        if (static_cast<int>(c) < s[e].cells_above_sidelobe && !std::isnan(we)) {
          ue += we;
          un += wn;
          ++nc;
        }
      }
      mean_vel[e] = {nc > 0 ? mm(ue / nc) : 0.0, nc > 0 ? mm(un / nc) : 0.0, 0.0, 0.0};
    }
    Record r;
    r.add("Top_Q", top, "m3/s");
    r.add("Middle_Q", middle, "m3/s");
    r.add("Bottom_Q", bottom, "m3/s");
    r.add("Left_Q", left, "m3/s");
    r.add("Right_Q", right, "m3/s");
    r.add("Total_Q", total, "m3/s");
    r.add("Depth", depth, "m");
    r.add("Cells", count);
    // Track and Mean_Vel keep two columns, the horizontal components; Boat_Vel keeps all four.
    r.add("Track", matrix(track, 2), "m");
    r.add("Mean_Vel", matrix(mean_vel, 2), "m/s");
    r.add("Boat_Vel", matrix(boat, 4), "m/s");
    r.add("Area", area, "m2");
    r.add("Track_Reference", per_sample([&](std::size_t) { return double(reference); }));
    r.add("Transmit_Length", per_sample([&](std::size_t) { return t.transmit_length_m; }), "m");
    // Blank distance is the screening distance measured from the transducer, i.e. with the draft
    // removed.
    r.add("Blank_Distance", per_sample([&](std::size_t) { return t.screening_m - t.draft_m; }),
          "m");
    f.vars.set("Summary", r.finish(english));
  }

  // --- BottomTrack ---
  {
    std::vector<std::array<double, 4>> beam_depth(n), vel(n);
    std::vector<double> mean_depth(n), vb(n);
    for (std::size_t e = 0; e < n; ++e) {
      double sum = 0.0;
      int valid = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const double r = s[e].bt_range_m[k];
        // Beam depths are measured from the surface: range plus draft, rounded to the millimetre;
        // a beam with no range gets 0.
        beam_depth[e][k] = r > 0.0 ? mm(r + t.draft_m) : 0.0;
        if (r > 0.0) {
          sum += beam_depth[e][k];
          ++valid;
        }
        // Lost bottom track is recorded as zeros.
        vel[e][k] = std::isnan(bt[e][k]) ? 0.0 : bt[e][k];
      }
      mean_depth[e] = valid > 0 ? mm(sum / valid) : 0.0;
      // The vertical beam follows the same rule: 0 when it has no range.
      vb[e] = s[e].vb_range_m > 0.0 ? mm(s[e].vb_range_m + t.draft_m) : 0.0;
    }
    Record r;
    r.add("VB_Depth", vb, "m");
    r.add("BT_Depth", mean_depth, "m");
    r.add("BT_Vel", matrix(vel, 4), "m/s");
    r.add("BT_Beam_Depth", matrix(beam_depth, 4), "m");
    r.add("BT_Frequency", per_sample([&](std::size_t) { return t.frequency_khz; }));
    f.vars.set("BottomTrack", r.finish(english));
  }

  // --- GPS: per sample, the last record received ---
  std::size_t records = 0;
  // The largest count of GGA or VTG records in any one sample; it sets the column count of
  // RawGPSData.
  for (const SonTekSample& x : s)
    records = std::max({records, x.gga.size(), x.vtg.size()});
  const bool gps = records > 0;
  {
    // Takes the field from the sample's last GGA record, or `none` when the sample has no GGA.
    const auto last = [&](std::size_t e, auto field, double none) {
      return s[e].gga.empty() ? none : field(s[e].gga.back());
    };
    Record r;
    r.add("Longitude", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return g.lon_deg; }, kNaN);
          }),
          "deg");
    r.add("Latitude", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return g.lat_deg; }, kNaN);
          }),
          "deg");
    r.add("Utc", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return g.utc; }, kNaN);
          }));
    r.add("Satellites", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return double(g.satellites); }, 0.0);
          }));
    r.add("HDOP", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return g.hdop; }, kNaN);
          }));
    // 1 for every sample that has a GGA record, NaN otherwise.
    r.add("GPS_Age", per_sample([&](std::size_t e) { return s[e].gga.empty() ? kNaN : 1.0; }));
    r.add("Altitude", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return g.altitude_m; }, kNaN);
          }),
          "m");
    r.add("GPS_Quality", per_sample([&](std::size_t e) {
            return last(e, [](const GgaFix& g) { return double(g.quality); }, 0.0);
          }));
    f.vars.set("GPS", r.finish(english));
  }

  // --- WaterTrack ---
  {
    Record r;
    r.add("Velocity", profiles(cells, s, water), "m/s");
    r.add("Correlation", profiles(cells, s, [](const SonTekSample& x, std::size_t c, std::size_t) {
            // Correlation is derived from the cell's SNR alone and is the same for all four
            // components: above 20 dB gives 92, otherwise 35.
            return x.snr_db[c] > 20.0 ? 92.0 : 35.0;
          }),
          "%");
    r.add("WT_Frequency", per_sample([&](std::size_t) { return t.frequency_khz; }));
    f.vars.set("WaterTrack", r.finish(english));
  }

  // --- Compass ---
  {
    Record r;
    r.add("Pitch", per_sample([&](std::size_t e) { return s[e].pitch_deg; }), "deg");
    r.add("Roll", per_sample([&](std::size_t e) { return s[e].roll_deg; }), "deg");
    r.add("Magnetic_error", per_sample([](std::size_t) { return 0.4; }), "%");
    // The tilt range of the compass calibration.
    r.add("Minimum_Pitch", -11.0, "deg");
    r.add("Maximum_Pitch", 12.0, "deg");
    r.add("Minimum_Roll", -9.0, "deg");
    r.add("Maximum_Roll", 10.0, "deg");
    // Finished without English conversion even when English units are asked for; its units, deg
    // and %, would not be converted anyway.
    f.vars.set("Compass", r.finish(false));
  }

  // --- RawGPSData: every record of a sample, padded with zeros, or one value a sample ---
  {
    const bool by_record = gps && instrument.raw_gps == "records";
    // Per-record layout gives records + 2 columns, so at least two trailing columns stay zero.
    // Otherwise a single column holds each sample's last record.
    const std::size_t cols = by_record ? records + 2 : 1;
    MatRecord r;
    const auto raw = [&](const char* name, auto value, bool vtg) {
      ArrayXXd m = ArrayXXd::Zero(static_cast<Index>(n), static_cast<Index>(cols));
      for (std::size_t e = 0; e < n; ++e) {
        const std::size_t have = vtg ? s[e].vtg.size() : s[e].gga.size();
        // A sample without records of this kind keeps zeros in every column.
        if (have == 0)
          continue;
        // In one-value mode j starts at the last record, so only that record is written, into
        // column 0. With records = 3, a sample with two VTG records fills columns 0 and 1 and
        // leaves 2 to 4 zero.
        for (std::size_t j = by_record ? 0 : have - 1, c = 0; j < have; ++j, ++c)
          m(static_cast<Index>(e), static_cast<Index>(c)) = value(s[e], j);
      }
      // A single column is stored as a column vector; more columns as a matrix.
      r.set(name, cols == 1 ? MatValue::column(m.col(0)) : MatValue::matrix(m));
    };
    const auto stamp = [&](const SonTekSample& x, double delta) {
      // Record time is the sample time plus the record's offset, rounded to hundredths of a
      // second.
      return std::round((x.time_s + delta) * 100.0) / 100.0;
    };
    raw("VtgTimeStamp",
        [&](const SonTekSample& x, std::size_t j) { return stamp(x, x.vtg[j].delta_time_s); },
        true);
    raw("VtgTmgTrue",
        [](const SonTekSample& x, std::size_t j) { return x.vtg[j].course_true_deg; }, true);
    raw("VtgTmgMag",
        [&](const SonTekSample& x, std::size_t j) {
          // Adding 720 keeps the argument of fmod non-negative for variations up to 720 degrees:
          // course 10 with variation 15 gives 715, then 355.
          return std::fmod(x.vtg[j].course_true_deg - t.magnetic_variation_deg + 720.0, 360.0);
        },
        true);
    // km/h to m/s: 36 km/h gives 10.
    raw("VtgSogMPS",
        [](const SonTekSample& x, std::size_t j) { return x.vtg[j].speed_kph / 3.6; }, true);
    raw("VtgMode", [](const SonTekSample&, std::size_t) { return double('D'); }, true);
    raw("GgaTimeStamp",
        [&](const SonTekSample& x, std::size_t j) { return stamp(x, x.gga[j].delta_time_s); },
        false);
    raw("GgaLatitude", [](const SonTekSample& x, std::size_t j) { return x.gga[j].lat_deg; },
        false);
    raw("GgaLongitude", [](const SonTekSample& x, std::size_t j) { return x.gga[j].lon_deg; },
        false);
    raw("GgaQuality",
        [](const SonTekSample& x, std::size_t j) { return double(x.gga[j].quality); }, false);
    raw("GgaAltitude",
        [](const SonTekSample& x, std::size_t j) { return x.gga[j].altitude_m; }, false);
    raw("GgaUTC", [](const SonTekSample& x, std::size_t j) { return x.gga[j].utc; }, false);
    // Built directly as a MatRecord, so it gets no Units record and no English conversion.
    f.vars.set("RawGPSData", MatValue::record(std::move(r)));
  }
  return f;
}

void write_sontek(const std::filesystem::path& path, const SonTekTransect& t,
                  const SonTekInstrument& instrument) {
  // Any exception thrown while building the export is raised before the write call is made.
  sontek_export(t, instrument).write(path.string());
}

}  // namespace dulo::vr
