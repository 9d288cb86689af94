#pragma once
// GPS data of a transect: the raw GGA (position) and VTG (course and speed) records received
// during each ensemble, cleaned of impossible values, and what is derived from them per ensemble:
// a position, its UTM coordinates, a velocity from successive positions (GGA) and a velocity
// from course and speed over ground (VTG), with the quality values of the records used.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dulo {

class Pd0TRDI;

// Texts with one row per ensemble and one column per record (the VTG mode indicators).
using TextGrid = std::vector<std::vector<std::string>>;

struct GPSData {
  // Raw records: one row per ensemble, one column per record received during it; NaN missing.
  ArrayXXd raw_gga_lat_deg;
  ArrayXXd raw_gga_lon_deg;
  ArrayXXd raw_gga_altitude_m;
  ArrayXXd raw_gga_differential;
  ArrayXXd raw_gga_hdop;
  ArrayXXd raw_gga_utc;          // hhmmss.ss
  ArrayXXd raw_gga_serial_time;  // seconds past midnight
  ArrayXXd raw_gga_num_sats;
  ArrayXXd raw_gga_delta_time;  // seconds between the ping and the record
  ArrayXXd raw_vtg_course_deg;
  ArrayXXd raw_vtg_speed_mps;
  ArrayXXd raw_vtg_delta_time;
  TextGrid raw_vtg_mode_indicator;

  // Values the acquisition program assigned to each ensemble (may be empty).
  ArrayXd ext_gga_lat_deg;
  ArrayXd ext_gga_lon_deg;
  ArrayXd ext_gga_altitude_m;
  ArrayXd ext_gga_differential;
  ArrayXd ext_gga_hdop;
  ArrayXd ext_gga_utc;
  ArrayXd ext_gga_serial_time;
  ArrayXd ext_gga_num_sats;
  ArrayXd ext_vtg_course_deg;
  ArrayXd ext_vtg_speed_mps;

  std::string gga_position_method;  // "External", "End", "First" or "Mindt"
  std::string gga_velocity_method;  // "External", "Average", "End", "First" or "Mindt"
  std::string vtg_velocity_method;  // "External", "Average", "End", "First" or "Mindt"

  // Derived per ensemble.
  ArrayXd gga_lat_ens_deg;
  ArrayXd gga_lon_ens_deg;
  std::pair<ArrayXd, ArrayXd> utm_ens_m;  // (eastings, northings)
  ArrayXXd gga_velocity_ens_mps;          // 2 x N: east, north
  ArrayXd gga_serial_time_ens;
  ArrayXXd vtg_velocity_ens_mps;  // 2 x N: east, north
  ArrayXd hdop_ens;
  ArrayXd num_sats_ens;
  ArrayXd altitude_ens_m;
  ArrayXd diff_qual_ens;
  ArrayXd per_good_ens;  // never filled

  // Raw arrays: rows ensembles, columns records. Absent GGA times and delta times are empty
  // arrays; empty per-ensemble arrays mean the acquisition program assigned none.
  struct Raw {
    ArrayXXd gga_utc, gga_lat, gga_lon, gga_alt, gga_diff, gga_hdop, gga_num_sats, gga_delta_time,
        vtg_course, vtg_speed, vtg_delta_time;
    TextGrid vtg_mode_indicator;
  };
  struct External {
    ArrayXd gga_utc, gga_lat, gga_lon, gga_alt, gga_diff, gga_hdop, gga_num_sats, vtg_course,
        vtg_speed;
  };
  void populate_data(const Raw& raw, const External& ext, std::string gga_p_method,
                     std::string gga_v_method, std::string vtg_method);
  void process_gga(std::optional<std::string> p_method = std::nullopt,
                   std::optional<std::string> v_method = std::nullopt);
  void process_vtg(std::optional<std::string> v_method = std::nullopt);
  // (northings, eastings) of positions in degrees, each in the UTM zone of the point (UPS beyond
  // the UTM latitudes); NaN where a coordinate is missing or impossible. A pure projection: the
  // rule that exact zeros are missing positions is applied by process_gga.
  static std::pair<ArrayXd, ArrayXd> compute_utm(const ArrayXd& lat_deg, const ArrayXd& lon_deg);
  // East and north velocities from successive positions of the ensembles listed in idx: each
  // listed ensemble after the first from the previous listed one; NaN everywhere else.
  static std::pair<ArrayXd, ArrayXd> gga2_vel_trdi(const ArrayXd& lat, const ArrayXd& lon,
                                                   const ArrayXd& t, const std::vector<Index>& idx);
};

// The raw GPS arrays of a PD0 file's WinRiver II GPS record (Gps2), as the TRDI transect assembly
// gives them to populate_data: latitudes with reference "S" and longitudes with reference "W"
// negated, quality from corr_qual, VTG course from course_true, speed from km/h to m/s, the
// delta times and VTG mode indicators as read. All empty when the file has no GPS record.
GPSData::Raw gps_raw_from_pd0(const Pd0TRDI& pd0);

}  // namespace dulo
