#pragma once
// One transect: a crossing of the river or a moving-bed test, with its instrument, sensors,
// GPS data, boat velocities, depths, edge and extrapolation settings and timing.

#include "dulo/numeric/arrays.h"
#include "dulo/transect/BoatData.h"
#include "dulo/transect/DepthData.h"
#include "dulo/transect/Edges.h"
#include "dulo/transect/ExtrapData.h"
#include "dulo/transect/GPSData.h"
#include "dulo/transect/InstrumentData.h"
#include "dulo/transect/Sensors.h"
#include "dulo/transect/WaterData.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

struct DateTime {
  std::string date;                 // "mm/dd/yyyy" of the first ensemble
  double start_serial_time = kNaN;  // seconds since 1970-01-01 00:00 UTC
  double end_serial_time = kNaN;
  double transect_duration_sec = kNaN;
  ArrayXd ens_duration_sec;  // per ensemble; NaN where an ensemble has no time

  void populate_data(std::string date_in, double start, double end, const ArrayXd& ens_dur);
};

class MatSonTek;
class MMTtransect;
class MMTtrdi;
class Pd0TRDI;

struct TransectData {
  InstrumentData adcp;
  std::string file_name;
  WaterData w_vel;
  BoatStructure boat_vel;
  std::optional<GPSData> gps;
  Sensors sensors;
  DepthStructure depths;
  Edges edges;
  ExtrapData extrap;
  std::string start_edge;  // "Left" or "Right"
  DateTime date_time;
  bool checked = false;
  std::vector<Index> in_transect_idx;

  // Cell geometry of a TRDI file: sizes and depths below the transducer of every cell
  // (surface cells first), one column per ensemble; the side-lobe cutoff as a percentage of the
  // range; and the lag effect per ensemble, m.
  struct CellGeometry {
    ArrayXXd cell_size_m;
    ArrayXXd cell_depth_m;
    double sl_cutoff_per = kNaN;
    ArrayXd lag_effect_m;
  };
  static CellGeometry compute_cell_data(const Pd0TRDI& pd0);

  // Fills the transect from its PD0 file and its entry in the measurement's MMT file, with the
  // acquisition program's own settings. Throws std::runtime_error naming the file when a
  // required configuration value is missing or not a number, or the file lacks the records of
  // a moving-boat transect.
  void trdi(const MMTtransect& entry, const Pd0TRDI& pd0, const MMTtrdi& mmt);

  // Fills the transect from a SonTek or Nortek export (already in SI units); `file_name` is the
  // file's name without folder. Beam and instrument coordinates are refused with an error
  // carrying the acquisition program's advice; a missing required record or field stops with a
  // FileError naming the file.
  void sontek(const MatSonTek& rsdata, const std::string& file_name);

  // Durations for the moving-bed tests: a TRDI ensemble with bottom track carries the time of
  // the ensembles without bottom track just before it; those get NaN. Other makers' durations
  // are returned as they are.
  static ArrayXd adjusted_ensemble_duration(const TransectData& transect,
                                            std::string_view trans_type = "mbt");

  // Which cells lie above the side-lobe cutoff of the shallowest beam (`cutoff_type` "Percent":
  // the value is the coefficient itself; "Angle": its cosine is), and the cutoff depth of each
  // ensemble.
  static std::pair<ArrayXXb, ArrayXd> side_lobe_cutoff(const ArrayXXd& depths, double draft,
                                                       const ArrayXXd& cell_depth,
                                                       const ArrayXd& lag_effect,
                                                       std::string_view cutoff_type, double value);

  // --- Processing operations ---
  void change_q_ensembles();
  void change_coord_sys(std::string_view new_coord_sys);
  void change_nav_reference(bool update, std::string_view new_nav_ref);
  void change_mag_var(double magvar);
  void change_offset(double h_offset);
  void change_heading_source(std::string_view h_source);
  // Refers the water velocities to the boat velocity, filters and interpolates them.
  void update_water();
  void boat_interpolations(bool update, std::string_view target, std::string_view method);
  void composite_tracks(bool update, std::optional<std::string> setting = std::nullopt);
  void boat_filters(bool update, const BoatFilterSettings& settings = {});
  void gps_filters(bool update, const GpsFilterSettings& settings = {});
  void set_depth_reference(bool update, std::string_view setting);
  void apply_averaging_method(std::string_view setting);
  void process_depths(bool update = false, std::optional<std::string> filter_method = std::nullopt,
                      std::optional<std::string> interpolation_method = std::nullopt,
                      std::optional<std::string> composite_setting = std::nullopt,
                      std::optional<std::string> avg_method = std::nullopt,
                      std::optional<std::string> valid_method = std::nullopt);
  void change_draft(double draft_in);

  // Speed of sound. `change_sos` with parameter "temperatureSrc" (selected "internal" or "user"
  // and, for "user", the temperature in degrees C), "salinity" (ppt) or "sosSrc" (selected and,
  // for "user", the speed in m/s); the velocities and depths follow the new speed.
  void change_sos(std::string_view parameter, std::optional<double> salinity = std::nullopt,
                  std::optional<double> temperature = std::nullopt,
                  std::optional<std::string> selected = std::nullopt,
                  std::optional<double> speed = std::nullopt);
  void update_sos(std::optional<std::string> selected = std::nullopt,
                  std::optional<std::string> source = std::nullopt,
                  std::optional<double> speed = std::nullopt);
  void apply_sos_change(const ArrayXd& old_sos, const ArrayXd& new_sos);

  // Whether each in-transect ensemble is valid without interpolation (navigation, water and
  // depth), and which of its cells have a valid water velocity.
  struct RawValidity {
    ArrayXb ensembles;
    ArrayXXb cells;
  };
  static RawValidity raw_valid_data(const TransectData& transect);
};

// The transects of a TRDI measurement, each with the MMT entry it was made from, in MMT order:
// the discharge transects ("Q"; only the checked ones when `checked`) or the moving-bed tests
// ("MB"). A transect whose PD0 file is missing, or holds no water-track data, is left out; a PD0
// file that cannot be read, or holds no ensemble at all, stops with a FileError naming it.
std::vector<std::pair<TransectData, MMTtransect>> allocate_transects(const MMTtrdi& mmt,
                                                                     std::string_view type = "Q",
                                                                     bool checked = false);

}  // namespace dulo
