// The virtual river proves itself: the discharge computed here, straight from the beam
// velocities it recorded and the known power law, matches its truth.json.
#include "Generator.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace dulo::vr {
namespace {

// Multiplying degrees by kDeg gives radians for std::cos and std::sin, and dividing by it turns an
// angle back into degrees, as the pitch correction in discharge_from_beams does.
constexpr double kDeg = std::numbers::pi / 180.0;

// Earth velocity (east, north, up) of four beam velocities: the nominal 20-degree matrix, then
// heading, pitch and roll.
std::array<double, 3> earth_of(const double b[4], double h, double p, double r) {
  // For 20-degree beams, 1.4619 is 1/(2 sin 20°) and 0.2661 is 1/(4 cos 20°). So x comes from the
  // beam 1 and 2 pair, y from the beam 4 and 3 pair, and z is the mean of all four scaled by the
  // cosine.
  const double x = 1.4619 * (b[0] - b[1]);
  const double y = 1.4619 * (b[3] - b[2]);
  const double z = 0.2661 * (b[0] + b[1] + b[2] + b[3]);
  const double ch = std::cos(h * kDeg), sh = std::sin(h * kDeg);
  const double cp = std::cos(p * kDeg), sp = std::sin(p * kDeg);
  const double cr = std::cos(r * kDeg), sr = std::sin(r * kDeg);
  // With heading, pitch and roll all zero the rotation is the identity, so beams {1, 0, 0, 0} give
  // {1.4619, 0, 0.2661}. Index 0 is east, 1 is north and 2 is up.
  return {(ch * cr + sh * sp * sr) * x + sh * cp * y + (ch * sr - sh * sp * cr) * z,
          (-sh * cr + ch * sp * sr) * x + ch * cp * y + (-sh * sr - ch * sp * cr) * z,
          -cp * sr * x + sp * y + cp * cr * z};
}

// Holds the three summed discharge pieces. Each ensemble adds its per-time value times dt, so the
// totals are volumes per second when every ensemble term is a flow rate.
struct Parts {
  double top = 0, middle = 0, bottom = 0;
};

// Top, middle and bottom discharge of one transect from its PD0 records alone.
Parts discharge_from_beams(const Pd0TRDI& r, const MMTtransect& t, double exponent) {
  // Draft, magnetic variation and starting bank all come from the transect's active configuration.
  // They are fixed for the whole pass.
  const MmtRecord& cfg = t.active_config;
  const double draft = cfg.number("Offsets_Transducer_Depth");
  const double magvar = cfg.number("Offsets_Magnetic_Variation");
  // When the transect starts on the left bank the cross product is flipped, so downstream flow
  // gives a positive discharge from either bank.
  const double sign = cfg.number("Edge_Begin_Left_Bank") == 1.0 ? -1.0 : 1.0;
  Parts q;
  // Starting from NaN makes the first dt NaN, so the first recorded ping is skipped. A skipped NaN
  // ping leaves previous_time untouched, so the next dt spans the gap: pings at 10 s and 12 s give
  // dt = 2.
  double previous_time = NAN;
  for (Index k = 0; k < r.n_ensembles(); ++k) {
    if (std::isnan(r.Sensor->num(k)))
      continue;  // a ping not recorded
    // Hours, minutes, seconds and hundredths become seconds of the day, for example 1:02:03.45
    // gives 3723.45.
    const double time = r.Sensor->time(k, 0) * 3600 + r.Sensor->time(k, 1) * 60 +
                        r.Sensor->time(k, 2) + r.Sensor->time(k, 3) / 100;
    const double dt = time - previous_time;
    previous_time = time;
    if (std::isnan(dt))
      continue;  // the first ping opens the track
    // Heading is turned from magnetic to true by adding the configured variation before any
    // rotation.
    const double h = r.Sensor->heading_deg(k) + magvar;
    const double roll = r.Sensor->roll_deg(k);
    // Pitch is corrected for roll as atan(tan p · cos r). With zero roll it is unchanged, and
    // pitch 2 with roll -1.5 gives about 1.9993 degrees.
    const double pitch =
        std::atan(std::tan(r.Sensor->pitch_deg(k) * kDeg) * std::cos(roll * kDeg)) / kDeg;
    double bt[4];
    // The shallowest beam limits the usable cells, while depth is the mean of the four beam ranges
    // plus draft, measured from the surface.
    double shallowest = INFINITY, depth = 0;
    for (int b = 0; b < 4; ++b) {
      bt[b] = r.Bt->vel_mps(b, k);
      shallowest = std::min(shallowest, r.Bt->depth_m(b, k));
      depth += (r.Bt->depth_m(b, k) + draft) / 4;
    }
    const auto bottom_vel = earth_of(bt, h, pitch, roll);
    // Bottom track sees the bed moving opposite to the boat, so negating it gives the boat's east
    // and north velocity.
    const double boat_e = -bottom_vel[0], boat_n = -bottom_vel[1];
    const double size = r.Cfg->ws_cm(k) / 100;
    const double bin1 = r.Cfg->dist_bin1_cm(k) / 100;
    // Dividing by 200 converts centimetres to metres and halves the sum of lag, transmit pulse and
    // cell size.
    const double lag_effect = (r.Cfg->lag_cm(k) + r.Cfg->xmit_pulse_cm(k) + r.Cfg->ws_cm(k)) / 200;
    // The side-lobe cutoff is the shallowest range times cos 20°, less the lag effect, plus draft.
    // For example, a range of 2.0 m, a lag effect of 0.25 m and a draft of 0.3 m give 1.879 − 0.25
    // + 0.3 = 1.929 m.
    const double cutoff = shallowest * std::cos(20 * kDeg) - lag_effect + draft;
    double middle = 0, z_top = NAN, z_bottom = NAN;
    for (Index c = 0; c < r.Wt->vel_mps.rows(); ++c) {
      // This is the centre of cell c below the surface: draft, then the first-cell distance, then
      // one cell size per step.
      const double z = draft + bin1 + static_cast<double>(c) * size;
      // Cells are used only from the top down to the first one reaching the cutoff. A NaN z or
      // cutoff also stops the loop, because the comparison is false.
      if (!(z < cutoff))
        break;
      double v[4];
      for (int b = 0; b < 4; ++b)
        v[b] = r.Wt->vel_mps(b, c, k);
      const auto rel = earth_of(v, h, pitch, roll);
      // Adding the boat velocity turns water velocity relative to the boat into water velocity
      // over the ground.
      const double we = rel[0] + boat_e, wn = rel[1] + boat_n;
      // The vertical component of water × boat, times the cell height, is that cell's share of
      // unit discharge.
      middle += sign * (we * boat_n - wn * boat_e) * size;
      // z_top is set once, at the upper edge of the first kept cell. z_bottom ends at the lower
      // edge of the last kept cell.
      if (std::isnan(z_top))
        z_top = z - size / 2;
      z_bottom = z + size / 2;
    }
    // Extrapolate with the known power law, in height above the bed relative to the depth.
    const double p = exponent + 1;
    // Integrating a 1/6 power profile over height fraction gives fraction^(7/6). For example,
    // depth 3 m with the measured band from 0.5 to 2.5 m gives zt ≈ 0.808 and zb ≈ 0.124.
    const double zt = std::pow((depth - z_top) / depth, p);
    const double zb = std::pow((depth - z_bottom) / depth, p);
    q.middle += middle * dt;
    // The top and bottom are the measured middle scaled by their share of the integral relative to
    // the band. With the numbers above, the top factor is (1 − 0.808)/0.685 ≈ 0.28 and the bottom
    // factor is 0.124/0.685 ≈ 0.18.
    q.top += middle * (1 - zt) / (zt - zb) * dt;
    q.bottom += middle * zb / (zt - zb) * dt;
  }
  return q;
}

// Generates a tilted, rotated, two-transect river, recomputes each transect from its PD0 beams
// alone, and compares the result with truth.json within 0.2 %.
TEST(VirtualRiver, PowerLawDischargeFromTheBeamsMatchesTheTruth) {
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 40, "bed": "parabolic", "max_depth_m": 3.0, "bank_depth_m": 0.8,
    "mean_velocity_mps": 0.9, "flow_direction_deg": 35, "transects": 2,
    "boat_speed_mps": 0.6, "left_edge_m": 4, "right_edge_m": 4,
    "pitch_deg": 2.0, "roll_deg": -1.5, "magnetic_variation_deg": 12.0
  })"));
  // Clearing the folder first stops files from an earlier run mixing with the new measurement,
  // which is generated with seed 1.
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_power";
  std::filesystem::remove_all(folder);
  write_measurement(folder, "virtual", generate(scenario, 1));

  const MMTtrdi mmt((folder / "virtual.mmt").string());
  std::ifstream truth_file(folder / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  ASSERT_EQ(2u, mmt.transects.size());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Transect file names in the MMT are relative to the measurement folder.
    const Pd0TRDI r((folder / mmt.transects[i].Files[0]).string());
    ASSERT_TRUE(r.Wt.has_value());
    // The 1/6 exponent is the power law the extrapolation assumes. The top and bottom comparisons
    // hold only while it matches the profile the river was given.
    const Parts q = discharge_from_beams(r, mmt.transects[i], 1.0 / 6.0);
    const auto& t = truth["transects"][i]["q"];
    const double measured = q.top + q.middle + q.bottom;
    const double true_measured =
        t["top"].get<double>() + t["middle"].get<double>() + t["bottom"].get<double>();
    EXPECT_GT(t["total"].get<double>(), 0.0);  // downstream is positive from either bank
    EXPECT_NEAR(t["middle"].get<double>(), q.middle, 0.002 * std::abs(t["middle"].get<double>()));
    EXPECT_NEAR(true_measured, measured, 0.002 * true_measured);
    // discharge_from_beams computes no edge flow, so truth's left and right edges are added before
    // comparing with the total.
    const double total = measured + t["left"].get<double>() + t["right"].get<double>();
    EXPECT_NEAR(t["total"].get<double>(), total, 0.002 * t["total"].get<double>());
  }
  std::filesystem::remove_all(folder);
}

// Reads a whole file as bytes for an exact comparison. A file that cannot be opened yields an
// empty string.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(VirtualRiver, ObliqueCrossingsCarryTheSameDischarge) {
  // Drifting downstream while crossing, in earth coordinates with the heading held north: the
  // cross product still sees the flow through the section.
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 30, "bed": "flat", "max_depth_m": 2.5, "bank_depth_m": 2.5,
    "mean_velocity_mps": 0.7, "flow_direction_deg": 0, "transects": 2,
    "start_banks": ["Right", "Right"], "crossing_angle_deg": 25, "heading_deg": 0,
    "boat_speed_mps": 0.5, "left_edge_m": 3, "right_edge_m": 3
  })"));
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_oblique";
  std::filesystem::remove_all(folder);
  // Seed 2 generates two right-bank starts crossing 25 degrees off square with the heading held at
  // 0.
  write_measurement(folder, "virtual", generate(scenario, 2));
  const MMTtrdi mmt((folder / "virtual.mmt").string());
  std::ifstream truth_file(folder / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ("Right", truth["transects"][i]["start_edge"]);
    const Pd0TRDI r((folder / mmt.transects[i].Files[0]).string());
    // The boat's VTG speed is its speed over ground, larger than its progress across.
    EXPECT_NEAR(0.5 / std::cos(25 * kDeg) * 3.6, r.Gps2->speed_kph(1, 0), 0.01);
    const Parts q = discharge_from_beams(r, mmt.transects[i], 1.0 / 6.0);
    const auto& t = truth["transects"][i]["q"];
    const double true_measured =
        t["top"].get<double>() + t["middle"].get<double>() + t["bottom"].get<double>();
    EXPECT_NEAR(true_measured, q.top + q.middle + q.bottom, 0.002 * true_measured);
  }
  std::filesystem::remove_all(folder);
}

// Runs a one-transect loop test and checks both the moving-bed bookkeeping in the MMT and the
// bottom-track closure error it should produce.
TEST(VirtualRiver, LoopTestOverAMovingBed) {
  // Across and back over a bed moving downstream at 0.12 m/s: GPS closes the loop, bottom track
  // ends upstream of the start by the bed's travel.
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 30, "bed": "flat", "max_depth_m": 2.5, "bank_depth_m": 2.5, "transects": 1,
    "flow_direction_deg": 60, "moving_bed_mps": 0.12, "loop_test": true,
    "boat_speed_mps": 0.8, "left_edge_m": 3, "right_edge_m": 3
  })"));
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_loop";
  std::filesystem::remove_all(folder);
  write_measurement(folder, "virtual", generate(scenario, 3));
  const MMTtrdi mmt((folder / "virtual.mmt").string());
  ASSERT_EQ(1u, mmt.transects.size());
  ASSERT_EQ(1u, mmt.mbt_transects.size());
  EXPECT_EQ("Loop", mmt.mbt_transects[0].moving_bed_type);
  std::ifstream truth_file(folder / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  EXPECT_EQ(0.12, truth["moving_bed_tests"][0]["moving_bed_speed_mps"].get<double>());

  const Pd0TRDI r((folder / mmt.mbt_transects[0].Files[0]).string());
  const Index n = r.n_ensembles();
  double east = 0, north = 0, seconds = 0;
  // Starting at 1 skips the first ping, as the discharge loop does. Summing velocities at 1 s each
  // gives the boat's displacement over the bed.
  for (Index k = 1; k < n; ++k) {
    double bt[4];
    for (int b = 0; b < 4; ++b)
      bt[b] = r.Bt->vel_mps(b, k);
    const auto bottom =
        earth_of(bt, r.Sensor->heading_deg(k), r.Sensor->pitch_deg(k), r.Sensor->roll_deg(k));
    east -= bottom[0];  // boat velocity over the bed, 1 s a ping
    north -= bottom[1];
    seconds += 1.0;
  }
  // The bed moved 0.12 m/s x the loop's duration towards 60 degrees; bottom track sees the boat
  // that far upstream.
  const double travel = 0.12 * seconds;
  // For a 100 s loop the bed travels 12 m, so bottom track should end about 10.39 m west and 6.0 m
  // south of the start, within 5 cm.
  EXPECT_NEAR(-travel * std::sin(60 * kDeg), east, 0.05);
  EXPECT_NEAR(-travel * std::cos(60 * kDeg), north, 0.05);
  // First and last GPS fixes agreeing to 1e-9 degrees show the loop closed over the ground.
  EXPECT_NEAR(r.Gps2->lat_deg(0, 0), r.Gps2->lat_deg(n - 1, 0), 1e-9);
  EXPECT_NEAR(r.Gps2->lon_deg(0, 0), r.Gps2->lon_deg(n - 1, 0), 1e-9);
  std::filesystem::remove_all(folder);
}

TEST(VirtualRiver, StationaryTestOverAMovingBed) {
  // The boat held mid-channel for 200 s over a bed moving towards 60 degrees at 0.12 m/s: bottom
  // track sees the boat drift upstream at the bed's speed while GPS stays put. The MMT file lists
  // the loop as MBTType 0 and the stationary test as 1.
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 30, "bed": "flat", "max_depth_m": 2.5, "bank_depth_m": 2.5, "transects": 1,
    "flow_direction_deg": 60, "moving_bed_mps": 0.12, "loop_test": true,
    "stationary_test": true, "stationary_duration_s": 200, "coord_sys": "Earth",
    "boat_speed_mps": 0.8, "left_edge_m": 3, "right_edge_m": 3
  })"));
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_stationary";
  std::filesystem::remove_all(folder);
  write_measurement(folder, "virtual", generate(scenario, 3));
  const MMTtrdi mmt((folder / "virtual.mmt").string());
  ASSERT_EQ(2u, mmt.mbt_transects.size());
  EXPECT_EQ("Loop", mmt.mbt_transects[0].moving_bed_type);
  EXPECT_EQ("Stationary", mmt.mbt_transects[1].moving_bed_type);
  std::ifstream truth_file(folder / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  ASSERT_EQ(2u, truth["moving_bed_tests"].size());
  EXPECT_EQ("Stationary", truth["moving_bed_tests"][1]["type"]);
  EXPECT_EQ(mmt.mbt_transects[1].Files[0], truth["moving_bed_tests"][1]["file"]);

  const Pd0TRDI r((folder / mmt.mbt_transects[1].Files[0]).string());
  // 200 s at one ping a second plus the opening ping gives 201 ensembles.
  ASSERT_EQ(201, r.n_ensembles());
  for (Index k = 0; k < r.n_ensembles(); ++k) {
    // Earth coordinates: the bed's velocity seen from the boat.
    EXPECT_NEAR(0.12 * std::sin(60 * kDeg), r.Bt->vel_mps(0, k), 0.0011) << k;
    EXPECT_NEAR(0.12 * std::cos(60 * kDeg), r.Bt->vel_mps(1, k), 0.0011) << k;
    // Exact equality is required: a held boat's position must not change at all.
    EXPECT_EQ(r.Gps2->lat_deg(0, 0), r.Gps2->lat_deg(k, 0));
  }
  std::filesystem::remove_all(folder);
}

// Regenerates the bundled example and requires every produced file to exist in the example folder
// with identical bytes. Files only in the example folder are not checked.
TEST(VirtualRiver, BundledExampleIsWhatItsScenarioMakes) {
  const std::filesystem::path example = std::filesystem::path(DULO_EXAMPLES_DIR) / "virtual_river";
  std::ifstream scenario_file(example / "scenario.json");
  const auto scenario = scenario_from_json(nlohmann::json::parse(scenario_file));
  const auto folder = std::filesystem::temp_directory_path() / "dulo_virtual_river_example";
  std::filesystem::remove_all(folder);
  write_measurement(folder, "virtual_river", generate(scenario, 1));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto committed = example / entry.path().filename();
    ASSERT_TRUE(std::filesystem::exists(committed)) << "regenerate the example (see its README)";
    EXPECT_TRUE(contents(committed) == contents(entry.path()))
        << "regenerate the example (see tools/virtual_river/README.md)";
  }
  // Its four transects read, and the truth is the whole section's discharge.
  const MMTtrdi mmt((example / "virtual_river.mmt").string());
  ASSERT_EQ(4u, mmt.transects.size());
  std::ifstream truth_file(example / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  for (const auto& t : truth["transects"])
    EXPECT_NEAR(201.875, t["q"]["total"].get<double>(), 1e-6);
  std::filesystem::remove_all(folder);
}

TEST(VirtualRiver, LostBottomTrackAndMissingPings) {
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 120, "bed": "flat", "max_depth_m": 2.0, "bank_depth_m": 2.0, "transects": 1,
    "boat_speed_mps": 0.5, "bad_bottom_track": 0.3, "missing_ensembles": 0.1
  })"));
  // This uses the generated ensembles directly, without writing or reading files, with seed 4.
  const GeneratedMeasurement m = generate(scenario, 4);
  const auto& ens = m.transects[0].ensembles;
  int lost = 0;
  for (const Pd0Ensemble& e : ens)
    lost += std::isnan((*e.bt_velocity_mps)[0]) ? 1 : 0;
  EXPECT_NEAR(0.3, static_cast<double>(lost) / static_cast<double>(ens.size()), 0.1);
  // Ensemble numbers keep counting through dropped pings, so last minus first plus one is the
  // number of pings sent, and 1 − kept/sent is the dropped fraction.
  const std::uint32_t pings = ens.back().number - ens.front().number + 1;
  EXPECT_NEAR(0.1, 1.0 - static_cast<double>(ens.size()) / pings, 0.06);
  EXPECT_EQ(221u, pings);  // 110 m of track at 0.5 m/s, one ping a second, plus the first
}

TEST(VirtualRiver, FastPingsKeepTheirClock) {
  // 0.2 s pings pass whole minutes without a second going backwards.
  const auto scenario = scenario_from_json(nlohmann::json::parse(R"({
    "width_m": 100, "bed": "flat", "max_depth_m": 1.5, "bank_depth_m": 1.5, "transects": 1,
    "boat_speed_mps": 0.3, "ensemble_duration_s": 0.2, "gps": false
  })"));
  const auto path = std::filesystem::temp_directory_path() / "dulo_vr_clock.PD0";
  write_pd0(path, generate(scenario, 5).transects[0].ensembles);
  const Pd0TRDI r(path.string());
  std::filesystem::remove(path);
  // More than 400 pings at 0.2 s covers over 80 s, so the clock must pass at least one minute
  // boundary.
  ASSERT_GT(r.n_ensembles(), 400);
  double previous = -1.0;
  for (Index k = 0; k < r.n_ensembles(); ++k) {
    const double t = r.Sensor->time(k, 0) * 3600 + r.Sensor->time(k, 1) * 60 +
                     r.Sensor->time(k, 2) + r.Sensor->time(k, 3) / 100;
    if (k > 0) {
      // Each step must be exactly one 0.2 s slot. A carry into seconds or minutes that goes wrong
      // shows up as a jump here.
      EXPECT_NEAR(0.2, t - previous, 1e-9) << "slot " << k;
    }
    previous = t;
  }
}

// Each input must be rejected with std::invalid_argument: a misspelt key, a wrong value type, an
// unknown bank name, an unrecordable cell size, firmware with another beam matrix, and edges of 5
// + 5 m wider than the 8 m river.
TEST(VirtualRiver, ScenarioKeysAreChecked) {
  EXPECT_THROW(scenario_from_json(nlohmann::json::parse(R"({"widht_m": 40})")),
               std::invalid_argument);
  EXPECT_THROW(scenario_from_json(nlohmann::json::parse(R"({"width_m": "wide"})")),
               std::invalid_argument);
  EXPECT_THROW(scenario_from_json(nlohmann::json::parse(R"({"first_start_bank": "North"})")),
               std::invalid_argument);
  // Distances the instrument cannot record, and an instrument with another beam matrix.
  EXPECT_THROW(scenario_from_json(nlohmann::json::parse(R"({"cell_size_m": 0.125})")),
               std::invalid_argument);
  EXPECT_THROW(scenario_from_json(nlohmann::json::parse(R"({"firmware": 44.12})")),
               std::invalid_argument);
  EXPECT_THROW(scenario_from_json(
                   nlohmann::json::parse(R"({"width_m": 8, "left_edge_m": 5, "right_edge_m": 5})")),
               std::invalid_argument);
}

}  // namespace
}  // namespace dulo::vr
