// Discharge end to end from SonTek and Nortek exports: the same virtual river written as
// RiverSurveyor Live MATLAB files and as a WinRiver II measurement, each loaded as its acquisition
// program configured it and computed, against the river's true discharge and against each other.

#include "Generator.h"
#include "WrittenRiver.h"

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/QComp.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;

using Written = test::WrittenRiver;

std::unique_ptr<Written> write(nlohmann::json scenario, const std::string& format,
                               const std::string& tag, unsigned seed = 3) {
  scenario["format"] = format;
  return std::make_unique<Written>(scenario, "sontek_q_" + tag + "_" + format, seed);
}

double rel(double value, double truth) {
  return std::abs(value - truth) / std::abs(truth);
}

// Every transect's discharge of one form of the river, loaded as its acquisition program
// configured it.
std::vector<QComp> discharges(const Written& w) {
  std::vector<TransectData> transects;
  if (w.measurement.format == "TRDI") {
    transects = load_trdi((w.folder / "virtual.mmt").string()).transects;
  } else {
    SonTekMeasurement m = load_sontek(w.transect_files());
    EXPECT_EQ(w.measurement.format, m.source);
    const std::string& reference = w.measurement.sontek.track_reference;
    EXPECT_EQ(reference == "GGA" ? "gga_vel" : reference == "VTG" ? "vtg_vel" : "bt_vel",
              m.nav_ref);
    // The instrument the export names: an M9 (three frequencies), or the Nortek model.
    const InstrumentData& adcp = m.transects.front().adcp;
    EXPECT_EQ(w.measurement.format, adcp.manufacturer);
    EXPECT_EQ(w.measurement.format == "Nortek" ? w.measurement.sontek.nortek_model : "M9",
              adcp.model);
    EXPECT_EQ("3.90", adcp.firmware_text);
    EXPECT_EQ(std::to_string(w.measurement.sontek.serial_number), adcp.serial_num);
    transects = std::move(m.transects);
  }
  std::vector<QComp> out;
  for (const TransectData& t : transects)
    out.emplace_back().populate_data(t);
  return out;
}

// Flat beds with vertical banks and edges matched to the river (custom coefficients for TRDI,
// the true edge discharge as the user's for RiverSurveyor Live), so that every part of the
// discharge has an exact counterpart in the truth. The SonTek and Nortek forms have 25-degree
// beams, the TRDI form 20-degree ones: their layers differ, their totals do not.
TEST(VirtualRiverSonTek, SameDischargeAsTheTrdiFormAndTheTruth) {
  enum Check { kLayers, kTotal, kMeasuredAsTrdi };
  struct Case {
    const char* name;
    const char* scenario;
    Check check;
  };
  const Case cases[] = {
      {"plain", R"({"width_m": 40, "bed": "flat", "max_depth_m": 3.0, "bank_depth_m": 3.0,
        "exponent": 0.1667, "mean_velocity_mps": 0.8, "flow_direction_deg": 20,
        "transects": 2, "boat_speed_mps": 0.6, "left_edge_m": 3, "right_edge_m": 4,
        "matched_edges": true, "draft_m": 0.3, "coord_sys": "Earth", "gps": false})",
       kLayers},
      // From the right bank, a steeper law, a compass off true north, a little noise (the TRDI
      // form's beam matrix amplifies it) and lost pings, in feet, referred to GGA with one GPS
      // value a sample.
      {"rough", R"({"width_m": 60, "bed": "flat", "max_depth_m": 5.0, "bank_depth_m": 5.0,
        "exponent": 0.25, "mean_velocity_mps": 1.1, "flow_direction_deg": 200,
        "transects": 2, "first_start_bank": "Right", "boat_speed_mps": 0.8,
        "left_edge_m": 6, "right_edge_m": 2, "matched_edges": true, "cell_size_m": 0.5,
        "magnetic_variation_deg": -8, "missing_ensembles": 0.03, "velocity_noise_mps": 0.005,
        "units": "English", "navigation_reference": "GGA", "raw_gps": "samples"})",
       kLayers},
      // Rejected cells: a SonTek export drops the whole cell (a TRDI instrument loses one beam
      // and keeps a 3-beam solution), so a lost first or last cell moves discharge from the
      // middle to the extrapolated top or bottom. The total holds. Referred to VTG, every GPS
      // record of a sample in the export.
      {"bad_cells", R"({"width_m": 60, "bed": "flat", "max_depth_m": 5.0, "bank_depth_m": 5.0,
        "exponent": 0.25, "mean_velocity_mps": 1.1, "flow_direction_deg": 200,
        "transects": 2, "boat_speed_mps": 0.8, "left_edge_m": 6, "right_edge_m": 2,
        "matched_edges": true, "cell_size_m": 0.5, "bad_cells": 0.03,
        "navigation_reference": "VTG"})",
       kTotal},
      // A bed moving under a bottom-track reference: the export's water velocity is over the
      // moving bed, and the measured discharge comes out low by the bed's share in every form.
      // (The TRDI form's custom edge coefficients were matched to the velocities over the
      // moving bed, the SonTek form's edges are the true ones: only the measured part compares.)
      {"moving_bed", R"({"width_m": 30, "bed": "flat", "max_depth_m": 2.5,
        "bank_depth_m": 2.5, "mean_velocity_mps": 0.9, "flow_direction_deg": 75,
        "transects": 2, "boat_speed_mps": 0.5, "left_edge_m": 3, "right_edge_m": 3,
        "matched_edges": true, "moving_bed_mps": 0.05, "coord_sys": "Earth"})",
       kMeasuredAsTrdi}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json scenario = nlohmann::json::parse(c.scenario);
    const auto trdi = write(scenario, "TRDI", c.name);
    const std::vector<QComp> q_trdi = discharges(*trdi);
    ASSERT_EQ(2u, q_trdi.size());
    for (const char* format : {"SonTek", "Nortek"}) {
      SCOPED_TRACE(format);
      const auto w = write(scenario, format, c.name);
      const std::vector<QComp> q = discharges(*w);
      ASSERT_EQ(2u, q.size());
      for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const vr::Truth& truth = w->measurement.transects[i].truth;
        if (c.check == kMeasuredAsTrdi) {
          const double measured = q[i].top + q[i].middle + q[i].bottom;
          const double measured_trdi = q_trdi[i].top + q_trdi[i].middle + q_trdi[i].bottom;
          EXPECT_LT(rel(measured, measured_trdi), 0.005) << measured << " " << measured_trdi;
          // Bottom track carries the boat upstream by the bed's 0.05 m/s of the flow's 0.9.
          EXPECT_NEAR(1.0 - 0.05 / 0.9, measured / (truth.top + truth.middle + truth.bottom),
                      0.005);
          continue;
        }
        EXPECT_LT(rel(q[i].total, q_trdi[i].total), 0.005)
            << q[i].total << " " << q_trdi[i].total;
        EXPECT_LT(rel(q[i].total, truth.total), 0.005) << q[i].total << " " << truth.total;
        // The user's edge discharges as given.
        EXPECT_LT(rel(q[i].left, truth.left), 1e-9) << q[i].left << " " << truth.left;
        EXPECT_LT(rel(q[i].right, truth.right), 1e-9) << q[i].right << " " << truth.right;
        if (c.check == kLayers) {
          EXPECT_LT(rel(q[i].top, truth.top), 0.005) << q[i].top << " " << truth.top;
          EXPECT_LT(rel(q[i].middle, truth.middle), 0.005) << q[i].middle << " " << truth.middle;
          EXPECT_LT(rel(q[i].bottom, truth.bottom), 0.005) << q[i].bottom << " " << truth.bottom;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dulo
