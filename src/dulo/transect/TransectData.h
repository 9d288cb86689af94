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

  // Durations for the moving-bed tests: a TRDI ensemble with bottom track carries the time of
  // the ensembles without bottom track just before it; those get NaN. Other makers' durations
  // are returned as they are.
  static ArrayXd adjusted_ensemble_duration(const TransectData& transect,
                                            std::string_view trans_type = "mbt");
};

}  // namespace dulo
