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

#include <optional>
#include <string>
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

struct TransectData {
  InstrumentData adcp;
  std::string file_name;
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
};

}  // namespace dulo
