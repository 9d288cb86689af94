/*
 * Loads RiverSurveyor Live exports into one measurement in two phases. Reading opens each file on
 * its own thread, builds its transect and takes the site texts from its SiteInfo record. Each
 * result goes into its file's slot, so the transects keep the given order whichever thread
 * finishes first. Preparation then chooses one navigation reference for all transects and runs the
 * same fixed chain of processing steps on each, again in parallel. load_sontek runs the two phases
 * in that order.
 */
#include "dulo/measurement/LoadSonTek.h"

#include "dulo/io/FileError.h"
#include "dulo/Progress.h"
#include "dulo/io/MatSonTek.h"
#include "dulo/numeric/parallel.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

namespace dulo {

namespace {

// Site_Name or Station_Number of a SiteInfo record, when given as a text or a number (station
// numbers are sometimes stored as numbers).
std::optional<std::string> site_text(const MatRecord& site, std::string_view name) {
  // An absent field or a value of another kind gives nullopt, so the caller keeps its default; an
  // empty value gives an empty text.
  const MatValue* v = site.find(name);
  if (v == nullptr)
    return std::nullopt;
  if (v->is_text())
    return v->as_text();
  if (v->is_empty())
    return std::string();
  if (v->is_numeric() && v->data().size() == 1 && std::isfinite(v->data().front())) {
    const double x = v->data().front();
    char buf[32];
    // Whole numbers print without decimals, e.g. 4520.0 gives "4520"; other values use %g, e.g.
    // 12.5 gives "12.5".
    std::snprintf(buf, sizeof buf, x == std::floor(x) && std::abs(x) < 1e15 ? "%.0f" : "%g", x);
    return std::string(buf);
  }
  return std::nullopt;
}

struct ReadTransect {
  TransectData transect;
  std::optional<std::string> site_name;
  std::optional<std::string> station_number;
};

ReadTransect read_one(const std::string& file) {
  ReadTransect out;
  const MatSonTek rs(file);
  out.transect.sontek(rs, std::filesystem::path(file).filename().string());
  if (const MatValue* site = rs.mat.vars.find("SiteInfo"); site && site->is_record()) {
    out.site_name = site_text(site->as_record(), "Site_Name");
    out.station_number = site_text(site->as_record(), "Station_Number");
  }
  return out;
}

}  // namespace

SonTekMeasurement read_sontek_transects(const std::vector<std::string>& files) {
  SonTekMeasurement m;
  m.files = files;
  std::vector<std::optional<ReadTransect>> read(files.size());
  ProgressSink* const progress = current_progress();
  progress_add(progress, static_cast<int>(files.size()));
  parallel_for(static_cast<Index>(files.size()), [&](Index i) {
    progress_check(progress);
    read[static_cast<std::size_t>(i)] = read_one(files[i]);
    progress_step(progress, std::filesystem::path(files[i]).filename().string());
  });
  for (std::optional<ReadTransect>& r : read)
    m.transects.push_back(std::move(r->transect));
  if (!read.empty()) {
    // Only the last export's site texts count: a station given in an earlier export but absent
    // from the last one is not kept.
    const ReadTransect& last = *read.back();
    if (last.site_name)
      m.station_name = *last.site_name;
    if (last.station_number)
      m.station_number = *last.station_number;
  }
  m.source = m.transects.empty() ? std::string() : m.transects.front().adcp.manufacturer;
  m.processing.clear();
  return m;
}

void prepare_sontek_transects(SonTekMeasurement& m) {
  // With no transects the reference is bottom track; otherwise, if any transect lacks the first
  // transect's selected velocity, every transect is sent to bottom track.
  m.nav_ref = m.transects.empty() ? std::string("bt_vel") : m.transects.front().boat_vel.selected;
  for (const TransectData& t : m.transects)
    if (!t.boat_vel.get(m.nav_ref)) {
      m.nav_ref = "bt_vel";
      break;
    }
  parallel_for(static_cast<Index>(m.transects.size()), [&](Index i) {
    TransectData& t = m.transects[static_cast<std::size_t>(i)];
    t.change_coord_sys("Earth");
    t.change_nav_reference(false, m.nav_ref);
    t.boat_interpolations(false, "BT", "Hold9");
    t.boat_interpolations(false, "GPS", "None");
    t.apply_averaging_method("Simple");
    t.process_depths(false, std::nullopt, std::string("HoldLast"));
    t.update_water();
    t.w_vel.apply_filter(t, {.wt_depth = "On"});
    t.w_vel.apply_interpolation(t, "None", "None");
    t.w_vel.apply_interpolation(t, "None", "TRDI");
  });
}

SonTekMeasurement load_sontek(const std::vector<std::string>& files) {
  SonTekMeasurement m = read_sontek_transects(files);
  prepare_sontek_transects(m);
  return m;
}

}  // namespace dulo
