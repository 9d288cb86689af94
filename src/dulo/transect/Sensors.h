#pragma once
// The readings of a transect's sensors: heading, pitch, roll, water temperature, salinity and
// speed of sound, each possibly from several sources (the instrument's own sensor, an external
// device, a value entered by the user), one of which is selected for processing.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

struct TransectData;

// One source of a sensor quantity: one value per ensemble, or a single value for the transect.
struct SensorData {
  ArrayXd data;        // values used in computations
  ArrayXd data_orig;   // values as first loaded
  std::string source;  // "Int. Sensor", "Manual Input", "Calculated", "Computed", "mmt", ...

  void populate_data(const ArrayXd& values, std::string source_text);
  void change_data(const ArrayXd& values) { data = values; }
  void set_source(std::string source_text) { source = std::move(source_text); }
};

// One source of headings, corrected for magnetic variation (internal compass) or for the
// alignment of an external heading device, and gap-filled.
struct HeadingData {
  ArrayXd data;           // corrected heading, degrees
  ArrayXd original_data;  // heading as loaded
  std::string source;     // "internal" or "external"
  double mag_var_deg = kNaN;
  double mag_var_orig_deg = kNaN;
  double align_correction_deg = kNaN;
  ArrayXd mag_error;    // percent change of the magnetic field (SonTek); empty otherwise
  ArrayXd pitch_limit;  // maximum and minimum pitch of the compass calibration (SonTek)
  ArrayXd roll_limit;

  void populate_data(const ArrayXd& headings, std::string source_name, double mag_var = 0.0,
                     double align = 0.0, const ArrayXd& mag_error_in = ArrayXd(),
                     const ArrayXXd& pitch_limit_in = ArrayXXd(),
                     const ArrayXXd& roll_limit_in = ArrayXXd());
  // A new magnetic variation; the headings follow only for the internal compass.
  void set_mag_var(double mag_var, std::string_view source_name);
  // A new alignment correction; the headings follow only for an external device.
  void set_align_correction(double correction, std::string_view source_name);
  // Headings above 360 lose 360 (once); negative headings stay.
  void fix_upper_limit();
  // Fills missing headings from their neighbours, along the shorter way round the compass.
  void interp_heading();
};

template <typename Source>
struct SensorStructure {
  std::string selected;  // "internal", "external" or "user"
  std::optional<Source> internal;
  std::optional<Source> external;
  std::optional<Source> user;

  void set_selected(std::string name) { selected = std::move(name); }
  // The selected source, if it exists.
  const Source* selected_source() const {
    if (selected == "internal" && internal)
      return &*internal;
    if (selected == "external" && external)
      return &*external;
    if (selected == "user" && user)
      return &*user;
    return nullptr;
  }
};

struct Sensors {
  SensorStructure<HeadingData> heading_deg;
  SensorStructure<SensorData> pitch_deg;
  SensorStructure<SensorData> roll_deg;
  SensorStructure<SensorData> temperature_deg_c;
  SensorStructure<SensorData> salinity_ppt;
  SensorStructure<SensorData> speed_of_sound_mps;

  // Speed of sound in water (m/s) from temperature (degrees C) and salinity (ppt), element by
  // element: Medwin's equation without its depth term.
  static ArrayXd speed_of_sound(const ArrayXd& temperature, const ArrayXd& salinity);
  static double speed_of_sound(double temperature, double salinity);
  // Mean of the internal temperatures of the checked transects, missing values ignored (NaN when
  // there are none).
  static double avg_temperature(const std::vector<TransectData>& transects);
};

}  // namespace dulo
