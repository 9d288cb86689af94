#pragma once
// Boat velocity of a transect. BoatData holds one source: bottom track, or a GPS velocity from
// GGA positions or from VTG course and speed. It keeps the velocity as delivered, turns bottom
// track into earth coordinates, marks invalid ensembles with its filters and fills them by an
// interpolation. BoatStructure holds the three sources, names the navigation reference and
// builds composite tracks, where the reference's gaps are filled from the other sources.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

struct TransectData;
struct Sensors;
struct InstrumentData;
struct GPSData;

// Rows of BoatData::valid_data.
namespace boat_row {
inline constexpr Index kAll = 0;     // valid in every row below
inline constexpr Index kRaw = 1;     // enough raw components present
inline constexpr Index kDiff = 2;    // difference velocity (BT) or differential quality (GPS)
inline constexpr Index kVert = 3;    // vertical velocity (BT) or altitude (GGA)
inline constexpr Index kSmooth = 4;  // smooth filter
inline constexpr Index kBeam = 5;    // beam filter (BT) or HDOP (GPS)
}  // namespace boat_row

// Bottom-track filter settings of one filter operation; only the given ones apply.
struct BoatFilterSettings {
  std::optional<int> beam{};
  std::optional<std::string> difference{};
  std::optional<double> difference_threshold{};
  std::optional<std::string> vertical{};
  std::optional<double> vertical_threshold{};
  std::optional<std::string> other{};
  bool any() const {
    return beam || difference || difference_threshold || vertical || vertical_threshold || other;
  }
};
// GPS filter settings of one filter operation; only the given ones apply.
struct GpsFilterSettings {
  std::optional<int> differential{};
  std::optional<std::string> altitude{};
  std::optional<double> altitude_threshold{};
  std::optional<std::string> hdop{};
  std::optional<double> hdop_max_threshold{};
  std::optional<double> hdop_change_threshold{};
  std::optional<std::string> other{};
  bool any() const {
    return differential || altitude || altitude_threshold || hdop || hdop_max_threshold ||
           hdop_change_threshold || other;
  }
};

struct BoatData {
  ArrayXXd raw_vel_mps;        // BT: 4 x N beams or x, y, z, error; GPS: 2 x N east, north
  ArrayXd frequency_khz;       // per ensemble (BT); empty for GPS
  std::string orig_coord_sys;  // "Beam", "Inst", "Ship" or "Earth"
  std::string coord_sys;
  std::string nav_ref;  // "BT", "GGA" or "VTG"
  ArrayXd u_mps;        // east boat velocity
  ArrayXd v_mps;        // north boat velocity
  ArrayXd w_mps;        // vertical (BT); a single NaN for GPS
  ArrayXd d_mps;        // error velocity (BT); a single NaN for GPS
  Index num_invalid = 0;
  std::string bottom_mode;
  ArrayXd u_processed_mps;
  ArrayXd v_processed_mps;
  std::vector<std::string> processed_source;  // "BT", "GGA", "VTG", "INT" or "INV"

  std::string d_filter;  // "Off", "Manual" or "Auto"
  double d_filter_threshold = kNaN;
  std::string w_filter;
  double w_filter_threshold = kNaN;
  int beam_filter = 3;  // 3, 4 or -1 (automatic)
  int gps_diff_qual_filter = 2;
  std::string gps_altitude_filter;
  double gps_altitude_filter_change = kNaN;
  std::string gps_HDOP_filter;
  double gps_HDOP_filter_max = kNaN;
  double gps_HDOP_filter_change = kNaN;
  std::string smooth_filter;  // "On" or "Off"
  ArrayXd smooth_speed;       // a single NaN while the smooth filter is off
  ArrayXd smooth_upper_limit;
  ArrayXd smooth_lower_limit;
  std::string interpolate;  // "None", "ExpandedT", "Hold9", "HoldLast", "Linear", "Smooth", "TRDI"
  ArrayXXb valid_data;      // 6 x N, rows in boat_row

  Index n_ensembles() const { return u_mps.size(); }
  bool empty() const { return u_mps.size() == 0; }

  // --- Filling and transforming ---
  void populate_data(std::string_view source, const ArrayXXd& vel_in, const ArrayXd& freq_in,
                     std::string coord_sys_in, std::string nav_ref_in, int beam_filter_in = 3,
                     std::string bottom_mode_in = "Variable");
  // Invalidates SonTek bottom-track ensembles that repeat the previous one or are all zero.
  static ArrayXXd filter_sontek(const ArrayXXd& vel_in);
  void change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                        const InstrumentData& adcp);
  void change_heading(double heading_change_deg);
  void change_heading(const ArrayXd& heading_change_deg);
  void sos_correction(double ratio);
  void sos_correction(const ArrayXd& ratio);

  // --- Filters ---
  using FilterSettings = BoatFilterSettings;
  void apply_filter(const TransectData& transect, const BoatFilterSettings& settings = {});
  void apply_gps_filter(const TransectData& transect, const GpsFilterSettings& settings = {});

  void filter_beam(int setting);
  void filter_diff_vel(std::string_view setting, std::optional<double> threshold = std::nullopt);
  void filter_vert_vel(std::string_view setting, std::optional<double> threshold = std::nullopt);
  void filter_smooth(const TransectData& transect, std::string_view setting);
  void filter_diff_qual(const GPSData& gps, std::optional<int> setting = std::nullopt);
  void filter_altitude(const GPSData& gps, std::optional<std::string> setting = std::nullopt,
                       std::optional<double> threshold = std::nullopt);
  void filter_hdop(const GPSData& gps, std::optional<std::string> setting = std::nullopt,
                   std::optional<double> max_threshold = std::nullopt,
                   std::optional<double> change_threshold = std::nullopt);
  // Trimmed running standard deviation of the half_width points on each side of each point.
  static ArrayXd run_std_trim(Index half_width, const ArrayXd& data);

  // --- Interpolation ---
  void apply_interpolation(const TransectData& transect,
                           std::optional<std::string> interpolation_method = std::nullopt);
  void interpolate_none();
  void interpolate_next();
  void interpolate_hold_9();
  void interpolate_hold_last();
  void interpolate_linear(const TransectData& transect);
  void interpolate_smooth(const TransectData& transect);
  void interpolate_composite(const TransectData& transect);
  // Composite velocities and their source codes: 1 "BT", 2 "GGA", 3 "VTG", 0 "INT", -1 "INV".
  void apply_composite(const ArrayXd& u_composite, const ArrayXd& v_composite,
                       const ArrayXi& composite_source);

  // Recomputes row 0 and num_invalid from rows 1 to 5.
  void update_valid_all();
};

// Cumulative track of a boat-velocity source over the in-transect ensembles; each entry is
// a single NaN when the track has fewer than two increments.
struct BoatTrack {
  ArrayXd track_x_m;
  ArrayXd track_y_m;
  ArrayXd distance_m;
};

struct BoatStructure {
  std::string selected;  // "bt_vel", "gga_vel" or "vtg_vel"
  std::optional<BoatData> bt_vel;
  std::optional<BoatData> gga_vel;
  std::optional<BoatData> vtg_vel;
  std::string composite = "Off";

  // The source of that name ("bt_vel", "gga_vel", "vtg_vel"), if present.
  const BoatData* get(std::string_view name) const {
    const std::optional<BoatData>* b = slot(name);
    return b && *b ? &**b : nullptr;
  }
  BoatData* get(std::string_view name) {
    return const_cast<BoatData*>(std::as_const(*this).get(name));
  }
  const BoatData* selected_data() const { return get(selected); }

  void add_boat_object(std::string_view source, const ArrayXXd& vel_in, const ArrayXd& freq_in,
                       std::string coord_sys_in, std::string_view nav_ref_in, int min_beams = 3,
                       std::string bottom_mode = "Variable");
  void set_nav_reference(std::string_view reference);
  void change_nav_reference(std::string_view reference, const TransectData& transect);
  void change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                        const InstrumentData& adcp);
  void composite_tracks(const TransectData& transect,
                        std::optional<std::string> setting = std::nullopt);
  static BoatTrack compute_boat_track(const TransectData& transect,
                                      std::optional<std::string_view> ref = std::nullopt);

  // Every reference with its own interpolated velocities and labels: its code where valid,
  // "INT" where interpolated, "INV" where still missing. GPS references made only to carry a
  // composite are removed.
  void own_tracks(const TransectData& transect);

 private:
  const std::optional<BoatData>* slot(std::string_view name) const {
    if (name == "bt_vel")
      return &bt_vel;
    if (name == "gga_vel")
      return &gga_vel;
    if (name == "vtg_vel")
      return &vtg_vel;
    return nullptr;
  }
};

}  // namespace dulo
