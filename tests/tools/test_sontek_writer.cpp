// The virtual river's SonTek and Nortek exports, read back through Dulo's MATLAB layer: the
// records and fields a RiverSurveyor Live export holds, its units, and its velocity conventions
// checked against the river's own flow and the boat's known track.
#include "Generator.h"
#include "River.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/MatFile.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>

namespace dulo {
namespace {

namespace fs = std::filesystem;
constexpr double kDeg = std::numbers::pi / 180.0;

struct Written {
  fs::path folder;
  vr::Scenario scenario;
  nlohmann::json truth;
  MatFile read(const std::string& file) const { return MatFile::read((folder / file).string()); }
  ~Written() { fs::remove_all(folder); }
};

std::unique_ptr<Written> write(const std::string& scenario_json, const std::string& tag,
                               unsigned seed = 3) {
  auto w = std::make_unique<Written>();
  w->folder = fs::temp_directory_path() / ("dulo_vr_sontek_" + tag);
  fs::remove_all(w->folder);
  w->scenario = vr::scenario_from_json(nlohmann::json::parse(scenario_json));
  vr::write_measurement(w->folder, "virtual", vr::generate(w->scenario, seed));
  std::ifstream in(w->folder / "truth.json");
  w->truth = nlohmann::json::parse(in);
  return w;
}

const MatRecord& rec(const MatFile& f, const char* name) {
  return f.at(name).as_record();
}

// A flat river 2 m deep crossed at 0.5 m/s over 15 m (30 pings of 1 s) with a bed moving
// downstream; no noise beyond the instrument's millimetre.
std::string small_river(const std::string& extra) {
  return R"({"format": "SonTek", "width_m": 20, "bed": "flat", "max_depth_m": 2.0,
    "bank_depth_m": 2.0, "mean_velocity_mps": 0.8, "flow_direction_deg": 30, "transects": 2,
    "boat_speed_mps": 0.5, "left_edge_m": 2, "right_edge_m": 3, "moving_bed_mps": 0.1,
    "edge_samples": 6, "draft_m": 0.2)" +
         extra + "}";
}

TEST(SonTekWriter, ExportHoldsTheRecordsAndShapesOfRiverSurveyorLive) {
  for (const char* format : {"SonTek", "Nortek"}) {
    SCOPED_TRACE(format);
    const auto w = write(small_river(std::string(R"(, "format": ")") + format + "\""), format);
    ASSERT_EQ("virtual_0.mat", w->truth["transects"][0]["file"]);
    const MatFile f = w->read("virtual_0.mat");
    const std::size_t n = rec(f, "System").at("Step").numel();
    const std::size_t cells = rec(f, "WaterTrack").at("Velocity").dims().at(0);
    ASSERT_EQ(30u + 1u + 5u + 6u, n);  // the moving pings, and 6 samples at each edge
    ASSERT_GT(cells, 5u);

    enum Shape { kScalar, kPerSample, kSamplesBy4, kSamplesBy2, kProfiles, kText };
    struct Field {
      const char* record;
      const char* name;
      Shape shape;
      const char* unit;  // nullptr: the record carries no unit for it
    };
    const Field fields[] = {
        {"System", "SerialNumber", kScalar, nullptr},
        {"System", "Cell_Size", kPerSample, "m"},
        {"System", "Cell_Start", kPerSample, "m"},
        {"System", "SNR", kProfiles, "dB"},
        {"System", "Step", kPerSample, nullptr},
        {"System", "Heading", kPerSample, "deg"},
        {"System", "GPS_Compass_Heading", kPerSample, "deg"},
        {"System", "Temperature", kPerSample, "degC"},
        {"System", "Time", kPerSample, nullptr},
        {"SystemHW", "FirmwareVersion", kScalar, nullptr},
        {"SystemHW", "FirmwareRevision", kScalar, nullptr},
        {"WaterTrack", "Velocity", kProfiles, "m/s"},
        {"WaterTrack", "Correlation", kProfiles, nullptr},
        {"WaterTrack", "WT_Frequency", kPerSample, nullptr},
        {"BottomTrack", "BT_Beam_Depth", kSamplesBy4, "m"},
        {"BottomTrack", "BT_Depth", kPerSample, "m"},
        {"BottomTrack", "BT_Frequency", kPerSample, nullptr},
        {"BottomTrack", "VB_Depth", kPerSample, "m"},
        {"BottomTrack", "BT_Vel", kSamplesBy4, "m/s"},
        {"Summary", "Boat_Vel", kSamplesBy4, "m/s"},
        {"Summary", "Transmit_Length", kPerSample, "m"},
        {"Summary", "Total_Q", kPerSample, "m3/s"},
        {"Summary", "Track", kSamplesBy2, "m"},
        {"GPS", "GPS_Quality", kPerSample, nullptr},
        {"GPS", "HDOP", kPerSample, nullptr},
        {"GPS", "Satellites", kPerSample, nullptr},
        {"GPS", "Utc", kPerSample, nullptr},
        {"GPS", "Latitude", kPerSample, "deg"},
        {"GPS", "Longitude", kPerSample, "deg"},
        {"GPS", "Altitude", kPerSample, "m"},
        {"Compass", "Magnetic_error", kPerSample, "%"},
        {"Compass", "Pitch", kPerSample, "deg"},
        {"Compass", "Roll", kPerSample, "deg"},
        {"Compass", "Maximum_Pitch", kScalar, "deg"},
        {"Compass", "Minimum_Pitch", kScalar, "deg"},
        {"Compass", "Maximum_Roll", kScalar, "deg"},
        {"Compass", "Minimum_Roll", kScalar, "deg"},
        {"SiteInfo", "Site_Name", kText, nullptr},
        {"SiteInfo", "Station_Number", kText, nullptr},
    };
    for (const Field& x : fields) {
      SCOPED_TRACE(std::string(x.record) + "." + x.name);
      const MatRecord& r = rec(f, x.record);
      ASSERT_TRUE(r.has(x.name));
      const MatValue& v = r.at(x.name);
      switch (x.shape) {
        case kScalar:
          EXPECT_EQ(0u, v.rank());
          break;
        case kPerSample:
          EXPECT_EQ(std::vector<std::size_t>{n}, v.dims());
          break;
        case kSamplesBy4:
          EXPECT_EQ((std::vector<std::size_t>{n, 4}), v.dims());
          break;
        case kSamplesBy2:
          EXPECT_EQ((std::vector<std::size_t>{n, 2}), v.dims());
          break;
        case kProfiles:
          EXPECT_EQ((std::vector<std::size_t>{cells, 4, n}), v.dims());
          break;
        case kText:
          EXPECT_TRUE(v.is_text());
          break;
      }
      if (x.unit != nullptr) {
        EXPECT_EQ(x.unit, r.at("Units").as_record().at(x.name).as_text());
      }
    }
    const MatRecord& setup = rec(f, "Setup");
    for (const char* name :
         {"sensorDepth", "depthReference", "coordinateSystem", "extrapolation_dDiscardPercent",
          "extrapolation_nDiscardCells", "screeningDistance", "trackReference", "startEdge",
          "Edges_0__Method", "Edges_0__DistanceToBank", "Edges_0__EstimatedQ", "Edges_1__Method",
          "Edges_1__DistanceToBank", "Edges_1__EstimatedQ", "extrapolation_Top_nFitType",
          "extrapolation_Bottom_nFitType", "extrapolation_Bottom_nEntirePro",
          "extrapolation_Bottom_dExponent", "magneticDeclination", "hdtHeadingCorrection",
          "headingSource", "userSalinity"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(0u, setup.at(name).rank());
    }
    EXPECT_EQ("m", setup.at("Units").as_record().at("sensorDepth").as_text());
    EXPECT_EQ(2.0, setup.at("coordinateSystem").as_scalar());  // earth coordinates
    const MatRecord& tm = rec(f, "Transformation_Matrices");
    EXPECT_EQ((std::vector<std::size_t>{4, 4, 3}), tm.at("Matrix").dims());
    EXPECT_EQ(3u, tm.at("Frequency").numel());
    // A Nortek export names its model; a SonTek M9 has a third frequency.
    EXPECT_EQ(std::string(format) == "Nortek", rec(f, "System").has("InstrumentModel"));
    if (std::string(format) == "SonTek") {
      EXPECT_GT(tm.at("Frequency").as_vector()(2), 0.0);
    }
    const MatRecord& raw = rec(f, "RawGPSData");
    for (const char* name : {"GgaLatitude", "GgaLongitude", "GgaAltitude", "GgaQuality", "GgaUTC",
                             "VtgTmgTrue", "VtgSogMPS", "VtgMode"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(2u, raw.at(name).rank());
      EXPECT_EQ(n, raw.at(name).dims()[0]);
    }
  }
}

TEST(SonTekWriter, SettingsOfTheTransect) {
  const auto w = write(small_river(R"(, "first_start_bank": "Right", "exponent": 0.2,
    "magnetic_variation_deg": -7.5, "cell_size_m": 0.2, "blank_m": 0.15, "lag_m": 0.1,
    "transmit_pulse_m": 0.2)"),
                       "settings");
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const MatFile f = w->read("virtual_" + std::to_string(k) + ".mat");
    const MatRecord& setup = rec(f, "Setup");
    // The first crossing starts at the right bank, the second at the left.
    EXPECT_EQ(k == 0 ? 1.0 : 0.0, setup.at("startEdge").as_scalar());
    EXPECT_EQ(w->truth["transects"][k]["start_edge"], k == 0 ? "Right" : "Left");
    // Edge 0 is the left bank, edge 1 the right; vertical banks are rectangular edges.
    EXPECT_EQ(2.0, setup.at("Edges_0__DistanceToBank").as_scalar());
    EXPECT_EQ(3.0, setup.at("Edges_1__DistanceToBank").as_scalar());
    EXPECT_EQ(1.0, setup.at("Edges_0__Method").as_scalar());
    EXPECT_EQ(1.0, setup.at("Edges_1__Method").as_scalar());
    EXPECT_EQ(0.2, setup.at("sensorDepth").as_scalar());
    EXPECT_EQ(-7.5, setup.at("magneticDeclination").as_scalar());
    EXPECT_EQ(1.0, setup.at("extrapolation_Top_nFitType").as_scalar());  // power
    EXPECT_EQ(1.0, setup.at("extrapolation_Bottom_nFitType").as_scalar());
    EXPECT_GT(1.1, setup.at("extrapolation_Bottom_nEntirePro").as_scalar());  // not no slip
    EXPECT_EQ(0.2, setup.at("extrapolation_Bottom_dExponent").as_scalar());
    EXPECT_EQ(1.0, setup.at("trackReference").as_scalar());  // bottom track
    EXPECT_EQ(1.0, setup.at("depthReference").as_scalar());  // bottom-track depths
    // The first cell's top lies at the blanked range below the transducer, half a cell above
    // the centre a TRDI instrument would give it (blank + cell size).
    const MatRecord& system = rec(f, "System");
    EXPECT_NEAR(0.2 + 0.15 + 0.1, system.at("Cell_Start").as_vector()(0), 1e-12);
    EXPECT_NEAR(0.2, system.at("Cell_Size").as_vector()(0), 1e-12);
    // Nothing near the transducer is screened beyond the blank.
    EXPECT_NEAR(0.2 + 0.15, setup.at("screeningDistance").as_scalar(), 1e-12);
    // The side lobe discards 1 - cos 25 of the range; the transmit length holds the pulse and
    // the lag, as a TRDI instrument's lag effect does.
    EXPECT_NEAR(100.0 * (1.0 - std::cos(25.0 * kDeg)),
                setup.at("extrapolation_dDiscardPercent").as_scalar(), 1e-9);
    EXPECT_NEAR(0.3, rec(f, "Summary").at("Transmit_Length").as_vector()(0), 1e-12);
    // The compass reads magnetic north: the boat heads along its course, 300 degrees true from
    // the right bank and 120 from the left, and the variation is -7.5 degrees.
    EXPECT_NEAR(k == 0 ? 307.5 : 127.5, system.at("Heading").as_vector()(0), 1e-9);
  }
}

// The export's velocity conventions against the river's flow and the boat's track. Whatever the
// track reference, WaterTrack.Velocity + Summary.Boat_Vel is the water's velocity relative to the
// instrument, and BT_Vel the bed's; the reference decides what Boat_Vel is.
TEST(SonTekWriter, VelocitiesFollowTheExportsConventions) {
  for (const char* reference : {"BT", "GGA", "VTG"}) {
    SCOPED_TRACE(reference);
    const auto w = write(small_river(std::string(R"(, "navigation_reference": ")") + reference +
                                     "\""),
                         std::string("conventions_") + reference);
    const vr::River river(w->scenario.channel, w->scenario.profile, 0.8);
    const double flow_e = std::sin(30 * kDeg), flow_n = std::cos(30 * kDeg);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const MatFile f = w->read("virtual_" + std::to_string(k) + ".mat");
      const MatRecord& system = rec(f, "System");
      const ArrayXd step = system.at("Step").as_vector();
      const ArrayXd cell_start = system.at("Cell_Start").as_vector();
      const ArrayXd cell_size = system.at("Cell_Size").as_vector();
      const MatValue& vel = rec(f, "WaterTrack").at("Velocity");
      const std::size_t cells = vel.dims()[0];
      const ArrayXXd boat_vel = rec(f, "Summary").at("Boat_Vel").as_matrix();
      const ArrayXXd bt_vel = rec(f, "BottomTrack").at("BT_Vel").as_matrix();
      // The boat crosses at 0.5 m/s towards 120 degrees from the left bank, 300 from the right;
      // at the edges it is held still. The bed moves downstream at 0.1 m/s.
      const double sign = k == 0 ? 1.0 : -1.0;
      const double bed_e = 0.1 * flow_e, bed_n = 0.1 * flow_n;
      const bool bt = std::string(reference) == "BT";
      Index compared = 0;
      double bt_e = 0.0, bt_n = 0.0;
      for (Index e = 0; e < step.size(); ++e) {
        const double speed = step(e) == 3.0 ? 0.5 : 0.0;
        const double boat_e = sign * speed * std::sin(120 * kDeg);
        const double boat_n = sign * speed * std::cos(120 * kDeg);
        // Bottom track, with the instrument's few mm/s of noise: on average over the crossing.
        if (step(e) == 3.0) {
          bt_e += (bt_vel(e, 0) - (bed_e - boat_e)) / 31.0;
          bt_n += (bt_vel(e, 1) - (bed_n - boat_n)) / 31.0;
        }
        // Bottom track's boat velocity as it is, or the boat's over the ground, negated.
        if (bt) {
          EXPECT_EQ(bt_vel(e, 0), boat_vel(e, 0)) << e;
          EXPECT_EQ(bt_vel(e, 1), boat_vel(e, 1)) << e;
        } else {
          EXPECT_NEAR(-boat_e, boat_vel(e, 0), 0.0006) << e;
          EXPECT_NEAR(-boat_n, boat_vel(e, 1), 0.0006) << e;
        }
        for (std::size_t c = 0; c < cells; ++c) {
          const double z = cell_start(e) + (static_cast<double>(c) + 0.5) * cell_size(e);
          const double u = vel.data()[c + cells * (0 + 4 * static_cast<std::size_t>(e))];
          const double v = vel.data()[c + cells * (1 + 4 * static_cast<std::size_t>(e))];
          if (z >= 2.0) {
            EXPECT_TRUE(std::isnan(u)) << "below the bed";
            continue;
          }
          const double water = river.velocity_at(10.0, z);
          EXPECT_NEAR(water * flow_e - boat_e, u + boat_vel(e, 0), 0.0016) << e << " " << c;
          EXPECT_NEAR(water * flow_n - boat_n, v + boat_vel(e, 1), 0.0016) << e << " " << c;
          ++compared;
        }
      }
      EXPECT_GT(compared, 200);
      EXPECT_NEAR(0.0, bt_e, 0.002);
      EXPECT_NEAR(0.0, bt_n, 0.002);
    }
  }
}

// The phases of a transect: the boat waits at the start edge, crosses, and waits at the end
// edge; clocks and GPS follow it.
TEST(SonTekWriter, EdgesClockAndGps) {
  for (const char* layout : {"records", "samples"}) {
    SCOPED_TRACE(layout);
    const auto w = write(small_river(std::string(R"(, "raw_gps": ")") + layout + "\""),
                         std::string("phases_") + layout);
    const MatFile f = w->read("virtual_0.mat");
    const ArrayXd step = rec(f, "System").at("Step").as_vector();
    const ArrayXd time = rec(f, "System").at("Time").as_vector();
    const Index n = step.size();
    for (Index e = 0; e < n; ++e)
      EXPECT_EQ(e < 6 ? 2.0 : e >= n - 6 ? 4.0 : 3.0, step(e)) << e;
    // 2026-06-15 12:00 UTC is 9,662 days and 12 hours after 2000-01-01; one sample a second.
    EXPECT_EQ(9662.0 * 86400.0 + 43200.0, time(0));
    for (Index e = 1; e < n; ++e)
      EXPECT_NEAR(1.0, time(e) - time(e - 1), 1e-6) << e;

    const MatRecord& gps = rec(f, "GPS");
    const ArrayXd lat = gps.at("Latitude").as_vector(), lon = gps.at("Longitude").as_vector();
    const ArrayXd utc = gps.at("Utc").as_vector();
    EXPECT_EQ(120000.0, utc(0));
    EXPECT_EQ(120005.0, utc(5));
    EXPECT_GT(gps.at("GPS_Quality").as_vector().sum(), 0.0);
    // Held still at each edge; 15 m apart between the two.
    const auto distance = [&](Index a, Index b) {
      const double north = (lat(b) - lat(a)) * 111400.0;
      const double east = (lon(b) - lon(a)) * 111400.0 * std::cos(lat(a) * kDeg);
      return std::hypot(east, north);
    };
    EXPECT_LT(distance(0, 5), 1e-3);
    EXPECT_LT(distance(n - 6, n - 1), 1e-3);
    EXPECT_NEAR(15.0, distance(0, n - 1), 0.1);
    EXPECT_NEAR(0.5, distance(6, 7), 0.01);

    // Every GPS record of a sample, padded with zeros, or the sample's own.
    const MatRecord& raw = rec(f, "RawGPSData");
    const ArrayXXd gga_lat = raw.at("GgaLatitude").as_matrix();
    const ArrayXXd sog = raw.at("VtgSogMPS").as_matrix();
    const ArrayXXd mode = raw.at("VtgMode").as_matrix();
    if (std::string(layout) == "records") {
      ASSERT_GT(gga_lat.cols(), 2);
      for (Index e = 0; e < n; ++e) {
        Index last = -1;
        for (Index r = 0; r < gga_lat.cols(); ++r)
          if (gga_lat(e, r) != 0.0)
            last = r;
        ASSERT_GE(last, 1);
        EXPECT_EQ(lat(e), gga_lat(e, last));
        EXPECT_EQ(0.0, gga_lat(e, gga_lat.cols() - 1));  // padding
      }
    } else {
      ASSERT_EQ(1, gga_lat.cols());
      for (Index e = 0; e < n; ++e)
        EXPECT_EQ(lat(e), gga_lat(e, 0));
    }
    EXPECT_NEAR(0.5, sog(10, 0), 1e-9);
    EXPECT_EQ(0.0, sog(2, 0));
    EXPECT_EQ(static_cast<double>('D'), mode(10, 0));
  }
}

// An export in English units holds every length, velocity, discharge, area and temperature of
// the records that carry units in feet, ft/s, cfs, ft2 and degrees Fahrenheit.
TEST(SonTekWriter, EnglishUnits) {
  const auto si = write(small_river(""), "si", 5);
  const auto english = write(small_river(R"(, "units": "English")"), "english", 5);
  const MatFile a = si->read("virtual_0.mat");
  const MatFile b = english->read("virtual_0.mat");
  EXPECT_EQ("ft", rec(b, "BottomTrack").at("Units").as_record().at("BT_Depth").as_text());
  struct Unit {
    const char* si;
    const char* english;
    double factor;  // SI per English unit
    double offset;
  };
  const Unit units[] = {{"m", "ft", 0.3048, 0.0},
                        {"m/s", "ft/s", 0.3048, 0.0},
                        {"m3/s", "cfs", 0.028316846592, 0.0},
                        {"m2", "ft2", 0.09290304, 0.0},
                        {"degC", "degF", 5.0 / 9.0, -32.0}};
  int converted = 0;
  for (const char* record : {"BottomTrack", "GPS", "Setup", "Summary", "System", "WaterTrack"}) {
    const MatRecord& ra = rec(a, record);
    const MatRecord& rb = rec(b, record);
    for (const auto& [field, unit] : ra.at("Units").as_record().fields()) {
      SCOPED_TRACE(std::string(record) + "." + field);
      const std::string text_a = unit.as_text();
      const std::string text_b = rb.at("Units").as_record().at(field).as_text();
      const std::vector<double>& va = ra.at(field).data();
      const std::vector<double>& vb = rb.at(field).data();
      ASSERT_EQ(va.size(), vb.size());
      const Unit* u = nullptr;
      for (const Unit& x : units)
        if (text_a == x.si)
          u = &x;
      if (u == nullptr) {
        EXPECT_EQ(text_a, text_b);
        EXPECT_EQ(va, vb);
        continue;
      }
      EXPECT_EQ(u->english, text_b);
      for (std::size_t i = 0; i < va.size(); ++i) {
        if (std::isnan(va[i])) {
          EXPECT_TRUE(std::isnan(vb[i]));
          continue;
        }
        EXPECT_NEAR(va[i], (vb[i] + u->offset) * u->factor, 1e-9 * (1.0 + std::abs(va[i])));
      }
      ++converted;
    }
  }
  EXPECT_GE(converted, 25);
  EXPECT_NEAR(59.0, rec(b, "System").at("Temperature").as_vector()(0), 1e-9);
}

// The moving-bed tests lie beside the transects, named as RiverSurveyor Live names them: a loop
// across and back, and the boat held mid-channel over the moving bed.
TEST(SonTekWriter, MovingBedTestFiles) {
  const auto w = write(small_river(R"(, "loop_test": true, "stationary_test": true,
    "stationary_duration_s": 120)"),
                       "mbt");
  const auto& tests = w->truth["moving_bed_tests"];
  ASSERT_EQ(2u, tests.size());
  EXPECT_EQ("Loop_virtual.mat", tests[0]["file"]);
  EXPECT_EQ("Loop", tests[0]["type"]);
  EXPECT_EQ("SMBA_virtual.mat", tests[1]["file"]);
  EXPECT_EQ("Stationary", tests[1]["type"]);
  EXPECT_EQ(0.1, tests[1]["moving_bed_speed_mps"].get<double>());
  EXPECT_EQ(30.0, tests[1]["moving_bed_direction_deg"].get<double>());

  const MatFile loop = w->read("Loop_virtual.mat");
  const ArrayXd loop_step = rec(loop, "System").at("Step").as_vector();
  EXPECT_EQ(61, loop_step.size());  // across and back, 30 pings each way, and the first
  EXPECT_TRUE((loop_step == 3.0).all());
  // GPS closes the loop.
  const ArrayXd lat = rec(loop, "GPS").at("Latitude").as_vector();
  EXPECT_NEAR(lat(0), lat(lat.size() - 1), 1e-9);

  const MatFile smba = w->read("SMBA_virtual.mat");
  const ArrayXd step = rec(smba, "System").at("Step").as_vector();
  EXPECT_EQ(121, step.size());
  EXPECT_TRUE((step == 3.0).all());
  // Held still: the bottom track sees only the bed, 0.1 m/s downstream; GPS stays put.
  const ArrayXXd bt = rec(smba, "BottomTrack").at("BT_Vel").as_matrix();
  EXPECT_NEAR(0.1 * std::sin(30 * kDeg), bt.col(0).mean(), 0.001);
  EXPECT_NEAR(0.1 * std::cos(30 * kDeg), bt.col(1).mean(), 0.001);
  const ArrayXd s_lat = rec(smba, "GPS").at("Latitude").as_vector();
  EXPECT_EQ(s_lat(0), s_lat(s_lat.size() - 1));
  // Both tests start after the transects.
  const ArrayXd last_transect = rec(w->read("virtual_1.mat"), "System").at("Time").as_vector();
  EXPECT_GT(rec(loop, "System").at("Time").as_vector()(0),
            last_transect(last_transect.size() - 1));
}

}  // namespace
}  // namespace dulo
