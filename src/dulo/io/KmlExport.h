#pragma once
// The ship tracks of a measurement's transects as a KML 2.2 document: one document
// shown expanded, one placemark per transect named after its file (without its last four
// characters), each with one line string of the transect's per-ensemble GGA positions as
// longitude,latitude pairs in ensemble order, without altitude. Nothing else: no styles,
// descriptions, time stamps or altitudes.

#include "dulo/numeric/arrays.h"

#include <ctime>
#include <string>
#include <vector>

namespace dulo {

class Measurement;
struct TransectData;

// Whether the transect has at least one GGA position that the export writes (longitude and
// latitude both known and within ±180° and ±90°).
bool has_ship_track(const TransectData& transect);

// The KML text of the ship tracks of the transects `transects` (indices into m.transects, in the
// order the placemarks take, normally the checked transects in the window's order). A transect
// without GPS data is skipped; one with GPS data but no position gets an empty line string.
// Every ensemble counts (not only the ones inside the transect); an ensemble whose longitude or
// latitude is missing (NaN), or that no place on the Earth has (beyond ±180° or ±90°, as a
// damaged GPS record gives), is left out. Coordinates are written in the C locale with at least
// eight decimals and as many as give back the value exactly. Throws std::out_of_range for an
// index outside the measurement.
std::string kml_ship_tracks(const Measurement& m, const std::vector<Index>& transects);

// Writes that text to `file`, replacing a file of that name without ever leaving half a file.
// Throws FileError naming `file` when it cannot be written (a missing or read-only folder).
void write_kml_ship_tracks(const std::string& file, const Measurement& m,
                           const std::vector<Index>& transects);

// The file the export writes: `folder` joined with the local date and time of the export as
// "YYYYMMDD_HHMMSS_Dulo.kml" (24-hour clock). Only the name when `folder` is empty.
std::string kml_file_name(const std::string& folder, const std::tm& local_time);

}  // namespace dulo
