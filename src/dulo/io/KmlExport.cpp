#include "dulo/io/KmlExport.h"

#include "dulo/io/AtomicFile.h"
#include "dulo/io/XmlText.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/transect/TransectData.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace dulo {

namespace {

constexpr const char* kKmlNamespace = "http://www.opengis.net/kml/2.2";
constexpr int kMinDecimals = 8;

// `value` in decimal notation, C locale: the shortest text that reads back as the same double,
// with at least kMinDecimals decimals.
std::string coordinate_text(double value) {
  char buf[400];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc())
    throw std::runtime_error("a coordinate could not be written");
  std::string text(buf, r.ptr);
  const std::size_t point = text.find('.');
  const std::size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
  if (point == std::string::npos)
    text += '.';
  if (decimals < kMinDecimals)
    text.append(kMinDecimals - decimals, '0');
  return text;
}

// Whether a GGA position can be a place on the Earth: both values known, the longitude within
// ±180°, the latitude within ±90°. A damaged GPS record can carry any number, which no viewer
// could place.
bool valid_position(double lon, double lat) {
  return std::isfinite(lon) && std::isfinite(lat) && std::abs(lon) <= 180.0 &&
         std::abs(lat) <= 90.0;
}

// The transect's positions as KML coordinates: "lon,lat lon,lat ...".
std::string coordinates(const GPSData& gps) {
  const ArrayXd& lon = gps.gga_lon_ens_deg;
  const ArrayXd& lat = gps.gga_lat_ens_deg;
  const Index n = std::min(lon.size(), lat.size());
  std::string text;
  for (Index i = 0; i < n; ++i) {
    if (!valid_position(lon(i), lat(i)))
      continue;
    if (!text.empty())
      text += ' ';
    text += coordinate_text(lon(i));
    text += ',';
    text += coordinate_text(lat(i));
  }
  return text;
}

// The transect's name: its file name without the last four characters (the extension).
std::string placemark_name(const std::string& file_name) {
  return file_name.size() > 4 ? file_name.substr(0, file_name.size() - 4) : std::string();
}

}  // namespace

bool has_ship_track(const TransectData& transect) {
  if (!transect.gps)
    return false;
  const ArrayXd& lon = transect.gps->gga_lon_ens_deg;
  const ArrayXd& lat = transect.gps->gga_lat_ens_deg;
  const Index n = std::min(lon.size(), lat.size());
  for (Index i = 0; i < n; ++i)
    if (valid_position(lon(i), lat(i)))
      return true;
  return false;
}

std::string kml_ship_tracks(const Measurement& m, const std::vector<Index>& transects) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node kml = doc.append_child("kml");
  kml.append_attribute("xmlns") = kKmlNamespace;
  pugi::xml_node document = kml.append_child("Document");
  document.append_child("open").text().set("1");

  for (const Index index : transects) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.transects.size())
      throw std::out_of_range("no transect " + std::to_string(index) + " in the measurement");
    const TransectData& t = m.transects[static_cast<std::size_t>(index)];
    if (!t.gps)
      continue;
    pugi::xml_node placemark = document.append_child("Placemark");
    placemark.append_child("name")
        .append_child(pugi::node_pcdata)
        .set_value(xml_safe_text(placemark_name(t.file_name)).c_str());
    // An explicit, possibly empty, text: <coordinates></coordinates> for a track without
    // positions.
    placemark.append_child("LineString")
        .append_child("coordinates")
        .append_child(pugi::node_pcdata)
        .set_value(coordinates(*t.gps).c_str());
  }

  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default | pugi::format_skip_control_chars, pugi::encoding_utf8);
  return out.str();
}

void write_kml_ship_tracks(const std::string& file, const Measurement& m,
                           const std::vector<Index>& transects) {
  write_file_atomically(file, kml_ship_tracks(m, transects));
}

std::string kml_file_name(const std::string& folder, const std::tm& local_time) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d_Dulo.kml", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec);
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace dulo
