#pragma once
// Writes SonTek and Nortek transects as RiverSurveyor Live exports them to MATLAB: one file of
// records (Setup, SiteInfo, SystemHW, Transformation_Matrices, System, Summary, BottomTrack, GPS,
// WaterTrack, Compass, RawGPSData), each with a Units record naming the unit of every field, in SI
// or English units.
//
// The export's conventions, as RiverSurveyor Live writes them:
//  - velocities are in earth coordinates referred to true north (east, north, up, error);
//  - BottomTrack.BT_Vel is the bed's velocity seen from the instrument, the negative of the
//    boat's velocity over a still bed;
//  - Summary.Boat_Vel is that same quantity for the track reference of the transect (bottom track,
//    GGA or VTG): the negative of the boat's velocity over that reference;
//  - WaterTrack.Velocity is the water's velocity over the reference: the velocity relative to the
//    instrument minus Summary.Boat_Vel. Adding Boat_Vel back gives the water's velocity relative
//    to the instrument;
//  - depths (BT_Beam_Depth, VB_Depth, Cell_Start) are below the water surface: the transducer's
//    depth is included;
//  - System.Step codes the phase of each sample: 2 start edge, 3 moving boat, 4 end edge;
//  - System.Time is in seconds since 2000-01-01 00:00.

#include "Pd0Writer.h"

#include "dulo/io/MatFile.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace dulo::vr {

// One sample (ensemble) as the instrument measured it, in SI units. Velocities carry the
// instrument's noise but are not yet rounded to the export's millimetres per second.
struct SonTekSample {
  double time_s = 0.0;  // seconds since 2000-01-01 00:00 UTC
  int step = 3;         // 2 start edge, 3 moving boat, 4 end edge
  double heading_deg = 0.0;  // compass heading (magnetic)
  double pitch_deg = 0.0;
  double roll_deg = 0.0;
  double temperature_c = 15.0;
  // Per cell: water velocity relative to the instrument, east, north, up and error (m/s); NaN
  // for a cell the instrument rejected or one below the bed.
  std::vector<std::array<double, 4>> water_mps;
  std::vector<double> snr_db;  // per cell, the same in every beam
  // The bed's velocity relative to the instrument (east, north, up, error), NaN when bottom
  // track was lost; the vertical range of each beam below the transducer (0 when lost) and of
  // the vertical beam.
  std::array<double, 4> bt_mps{};
  std::array<double, 4> bt_range_m{};
  double vb_range_m = 0.0;
  // The boat's velocity over the ground (east, north), what GGA and VTG report.
  std::array<double, 2> boat_mps{};
  // GPS records received during the sample, the last at the sample's time.
  std::vector<GgaFix> gga;
  std::vector<VtgFix> vtg;
  // The true discharge of the track this sample stands for (m3/s), kept in the export's
  // running totals.
  double q_top = 0.0, q_middle = 0.0, q_bottom = 0.0;
  int cells_above_sidelobe = 0;
};

// The setup of one transect.
struct SonTekTransect {
  bool start_left = true;
  double left_distance_m = 0.0;
  double right_distance_m = 0.0;
  // Edge methods as RiverSurveyor Live codes them: 0 user discharge, 1 rectangular,
  // 2 triangular; the user discharges are given for method 0.
  int left_method = 2;
  int right_method = 2;
  double left_user_q_cms = 0.0;
  double right_user_q_cms = 0.0;
  // The true edge discharges, kept in the export's running totals.
  double left_q_cms = 0.0;
  double right_q_cms = 0.0;
  // Extrapolation: top 0 constant, 1 power, 2 three-point; bottom 0 constant, 1 power (no slip
  // when `bottom_entire_profile` is above 1).
  int top_fit = 1;
  int bottom_fit = 1;
  int bottom_entire_profile = 0;
  double exponent = 1.0 / 6.0;
  double draft_m = 0.0;
  double magnetic_variation_deg = 0.0;
  double screening_m = 0.0;  // from the surface: the transducer's depth plus the blanked range
  double discard_percent = 6.0;  // side-lobe discard, percent of the range to the bed
  double transmit_length_m = 0.4;
  double cell_start_m = 0.5;  // from the surface to the top of cell 1
  double cell_size_m = 0.25;
  double frequency_khz = 3000.0;
  int pings_per_sample = 10;
  std::vector<SonTekSample> samples;
};

// The instrument and the export's options, shared by the transects of a measurement.
struct SonTekInstrument {
  std::string maker = "SonTek";  // "SonTek" or "Nortek"
  std::string nortek_model = "Signature1000";  // System.InstrumentModel of a Nortek export
  int serial_number = 3712;
  int firmware_version = 3;
  int firmware_revision = 90;
  std::string units = "SI";            // "SI" or "English" (feet, ft/s, cfs, ft2, degF)
  std::string track_reference = "BT";  // "BT", "GGA" or "VTG"
  // "records": RawGPSData holds every GGA and VTG record of a sample (samples x records, padded
  // with zeros); "samples": one value per sample.
  std::string raw_gps = "records";
  std::string site_name = "Virtual River";
  std::string station_number = "00000000";
};

// The MATLAB variables of one transect's export.
MatFile sontek_export(const SonTekTransect& t, const SonTekInstrument& instrument);

// Writes the export: to a temporary file beside it first, renamed when complete.
void write_sontek(const std::filesystem::path& path, const SonTekTransect& t,
                  const SonTekInstrument& instrument);

}  // namespace dulo::vr
