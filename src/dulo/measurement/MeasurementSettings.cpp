// The processing settings of a measurement: reading them back from the transects, Dulo's own and
// the no-filter settings, and applying a dictionary to every transect with the recomputation that
// follows (the one road by which settings reach the data); the user's changes of transect data.

#include "dulo/measurement/Measurement.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/parallel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {

// The transect the settings are read from: the first checked one, else the first.
const TransectData* settings_transect(const Measurement& m) {
  // Returns null only when there are no transects.
  for (const TransectData& t : m.transects)
    if (t.checked)
      return &t;
  return m.transects.empty() ? nullptr : &m.transects.front();
}

// The smallest excluded distance of all transects' water data, NaN values ignored.
double smallest_excluded_distance(const Measurement& m) {
  // `!(x >= e)` is also true while e is still NaN, so the first non-NaN value is taken and later
  // ones replace it only when smaller. For example, 0.25, NaN and 0.16 give 0.16. No transects, or
  // only NaN values, give NaN.
  double e = kNaN;
  for (const TransectData& t : m.transects)
    if (!std::isnan(t.w_vel.excluded_dist_m) && !(t.w_vel.excluded_dist_m >= e))
      e = t.w_vel.excluded_dist_m;
  return e;
}

SettingValue number_or_empty(double x) {
  // Returns the number unchanged, so NaN reaches the settings as NaN.
  return x;  // NaN stands for "no threshold"
}

// A threshold counts only for a "Manual" filter. "Auto" or "Off" gives none, whatever number the
// threshold entry holds.
std::optional<double> manual_threshold(const Settings& s, std::string_view filter,
                                       std::string_view threshold) {
  if (setting_text(s, filter) != "Manual")
    return std::nullopt;
  return setting_number(s, threshold);
}

// Rounds half away from zero, so 2.5 gives 3 and -1.0 gives -1. NaN or infinity gives 0.
int as_int(double x) {
  return std::isfinite(x) ? static_cast<int>(std::lround(x)) : 0;
}

// The keys apply_settings reads; all must be present before anything changes.
const std::vector<std::string_view>& required_keys() {
  // The extrapolation entries and "Processing" are not required. apply_extrapolation_settings
  // fills missing extrapolation entries from the fit in force.
  static const std::vector<std::string_view> keys = {
      "NavRef",          "CompTracks",         "BTdFilter",          "BTdFilterThreshold",
      "BTwFilter",       "BTwFilterThreshold", "BTbeamFilter",       "BTsmoothFilter",
      "BTInterpolation", "ggaDiffQualFilter",  "ggaAltitudeFilter",  "ggaAltitudeFilterChange",
      "GPSHDOPFilter",   "GPSHDOPFilterMax",   "GPSHDOPFilterChange", "GPSSmoothFilter",
      "GPSInterpolation", "depthReference",    "depthFilterType",    "depthInterpolation",
      "depthComposite",  "depthAvgMethod",     "depthValidMethod",   "WTdFilter",
      "WTdFilterThreshold", "WTwFilter",       "WTwFilterThreshold", "WTbeamFilter",
      "WTsmoothFilter",  "WTsnrFilter",        "WTwtDepthFilter",    "WTExcludedDistance",
      "WTEnsInterpolation", "WTCellInterpolation", "edgeRecEdgeMethod", "edgeVelMethod"};
  return keys;
}

// "On"/"Off" of a flag that may come as true/false.
std::string on_off(const SettingValue& v) {
  // A bool becomes "On" or "Off"; any other value is passed through as its text.
  if (const bool* b = std::get_if<bool>(&v))
    return *b ? "On" : "Off";
  return to_text(v);
}

}  // namespace

// With no transects the result is empty, and apply_settings would reject it on the first required
// key.
Settings Measurement::current_settings() const {
  Settings s;
  const TransectData* t = settings_transect(*this);
  if (t == nullptr)
    return s;
  s["NavRef"] = t->boat_vel.selected;
  s["CompTracks"] = t->boat_vel.composite;
  const WaterData& w = t->w_vel;
  // The beam filter is held as a double like every numeric setting; apply_settings rounds it back
  // through as_int.
  s["WTbeamFilter"] = static_cast<double>(w.beam_filter);
  s["WTdFilter"] = w.d_filter;
  s["WTdFilterThreshold"] = number_or_empty(w.d_filter_threshold);
  s["WTwFilter"] = w.w_filter;
  s["WTwFilterThreshold"] = number_or_empty(w.w_filter_threshold);
  s["WTsmoothFilter"] = w.smooth_filter;
  s["WTsnrFilter"] = w.snr_filter;
  s["WTwtDepthFilter"] = w.wt_depth_filter;
  s["WTExcludedDistance"] = w.excluded_dist_m;
  s["WTEnsInterpolation"] = w.interpolate_ens;
  s["WTCellInterpolation"] = w.interpolate_cells;
  // Without bottom-track data the BT entries are absent, so apply_settings with these settings
  // throws std::invalid_argument.
  if (const BoatData* bt = t->boat_vel.get("bt_vel")) {
    s["BTbeamFilter"] = static_cast<double>(bt->beam_filter);
    s["BTdFilter"] = bt->d_filter;
    s["BTdFilterThreshold"] = number_or_empty(bt->d_filter_threshold);
    s["BTwFilter"] = bt->w_filter;
    s["BTwFilterThreshold"] = number_or_empty(bt->w_filter_threshold);
    s["BTsmoothFilter"] = bt->smooth_filter;
    s["BTInterpolation"] = bt->interpolate;
  }
  // GPS: from GGA, then from VTG where both exist.
  const BoatData* gga = t->boat_vel.get("gga_vel");
  const BoatData* vtg = t->boat_vel.get("vtg_vel");
  // The GPS entries start from values with every filter off, so transects without GPS still
  // provide every required key.
  s["ggaDiffQualFilter"] = 1.0;
  s["ggaAltitudeFilter"] = std::string("Off");
  s["ggaAltitudeFilterChange"] = SettingValue();
  s["GPSHDOPFilter"] = std::string("Off");
  s["GPSHDOPFilterMax"] = SettingValue();
  s["GPSHDOPFilterChange"] = SettingValue();
  s["GPSSmoothFilter"] = std::string("Off");
  s["GPSInterpolation"] = std::string("None");
  if (gga) {
    s["ggaDiffQualFilter"] = static_cast<double>(gga->gps_diff_qual_filter);
    s["ggaAltitudeFilter"] = gga->gps_altitude_filter;
    s["ggaAltitudeFilterChange"] = number_or_empty(gga->gps_altitude_filter_change);
  } else {
    s["ggaSmoothFilter"] = std::string("Off");
  }
  if (!vtg)
    s["vtgSmoothFilter"] = std::string("Off");
  // GGA comes first and VTG second, so when both exist the shared GPS entries end up as VTG's.
  for (const BoatData* g : {gga, vtg}) {
    if (g == nullptr)
      continue;
    s["GPSHDOPFilter"] = g->gps_HDOP_filter;
    s["GPSHDOPFilterMax"] = number_or_empty(g->gps_HDOP_filter_max);
    s["GPSHDOPFilterChange"] = number_or_empty(g->gps_HDOP_filter_change);
    s["GPSSmoothFilter"] = g->smooth_filter;
    s["GPSInterpolation"] = g->interpolate;
  }
  // The filter, averaging and validity entries come from bottom-track depths only; the
  // interpolation comes from whichever depth source is selected.
  if (const DepthData* bt_depths = t->depths.get("bt_depths")) {
    s["depthAvgMethod"] = bt_depths->avg_method;
    s["depthValidMethod"] = bt_depths->valid_data_method;
    s["depthFilterType"] = bt_depths->filter_type;
  }
  s["depthReference"] = t->depths.selected;
  s["depthComposite"] = t->depths.composite;
  if (const DepthData* d = t->depths.selected_data())
    s["depthInterpolation"] = d->interp_type;
  // The last selected fit is the checked transects' composite. It takes precedence over the
  // transect's own extrapolation, whose missing exponent gives an empty entry.
  if (extrap_fit && !extrap_fit->sel_fit.empty()) {
    const SelectFit& last = extrap_fit->sel_fit.back();
    s["extrapTop"] = last.top_method;
    s["extrapBot"] = last.bot_method;
    s["extrapExp"] = last.exponent;
  } else {
    s["extrapTop"] = t->extrap.top_method;
    s["extrapBot"] = t->extrap.bot_method;
    s["extrapExp"] = t->extrap.exponent ? SettingValue(*t->extrap.exponent) : SettingValue();
  }
  s["edgeVelMethod"] = t->edges.vel_method;
  s["edgeRecEdgeMethod"] = t->edges.rec_edge_method;
  return s;
}

// Overwrites five interpolation entries and turns the water-depth filter on. It returns the same
// reference, so the call can end a chain, as in dulo_default_settings.
Settings& Measurement::dulo_default_interpolation_methods(Settings& s) {
  s["BTInterpolation"] = std::string("Linear");
  s["WTEnsInterpolation"] = std::string("abba");
  s["WTCellInterpolation"] = std::string("abba");
  s["GPSInterpolation"] = std::string("Linear");
  s["depthInterpolation"] = std::string("Linear");
  s["WTwtDepthFilter"] = std::string("On");
  return s;
}

Settings Measurement::dulo_default_settings() const {
  Settings s;
  const TransectData* first = transects.empty() ? nullptr : &transects.front();
  // The navigation reference keeps the first transect's, not the first checked one's.
  s["NavRef"] = first != nullptr ? first->boat_vel.selected : std::string("bt_vel");
  s["CompTracks"] = std::string("Off");
  s["WTbeamFilter"] = -1.0;
  s["WTdFilter"] = std::string("Auto");
  s["WTdFilterThreshold"] = kNaN;
  s["WTwFilter"] = std::string("Auto");
  s["WTwFilterThreshold"] = kNaN;
  s["WTsmoothFilter"] = std::string("Off");
  // The SNR filter is off for TRDI instruments and automatic for any other maker.
  s["WTsnrFilter"] = std::string(
      first != nullptr && first->adcp.manufacturer == "TRDI" ? "Off" : "Auto");
  // Instruments whose blanking is too short to trust the first centimetres below them.
  double excluded = smallest_excluded_distance(*this);
  const std::string model = first != nullptr ? first->adcp.model : std::string();
  // For example, an M9 with 0.10 m is raised to 0.16 m, while 0.158 m or more is kept; a RioPro
  // below 0.248 m is raised to 0.25 m. A NaN distance fails the comparison and stays NaN.
  if (model == "M9" && excluded < 0.158)
    excluded = 0.16;
  else if (model == "RioPro" && excluded < 0.248)
    excluded = 0.25;
  s["WTExcludedDistance"] = excluded;
  s["BTbeamFilter"] = -1.0;
  s["BTdFilter"] = std::string("Auto");
  s["BTdFilterThreshold"] = kNaN;
  s["BTwFilter"] = std::string("Auto");
  s["BTwFilterThreshold"] = kNaN;
  s["BTsmoothFilter"] = std::string("Off");
  s["ggaDiffQualFilter"] = 2.0;
  s["ggaAltitudeFilter"] = std::string("Auto");
  s["ggaAltitudeFilterChange"] = kNaN;
  s["GPSHDOPFilter"] = std::string("Auto");
  s["GPSHDOPFilterMax"] = kNaN;
  s["GPSHDOPFilterChange"] = kNaN;
  s["GPSSmoothFilter"] = std::string("Off");
  s["depthAvgMethod"] = std::string("IDW");
  s["depthValidMethod"] = std::string("Dulo");
  s["depthFilterType"] = std::string("Smooth");
  s["depthReference"] = std::string("bt_depths");
  // Composite depths when the first checked transect (the first one when none is checked) has a
  // second depth source to fill the gaps of bottom track with.
  const TransectData* t = settings_transect(*this);
  const bool other_source = t != nullptr && (t->depths.get("vb_depths") || t->depths.get("ds_depths"));
  s["depthComposite"] = std::string(other_source ? "On" : "Off");
  s["extrapTop"] = std::string("Power");
  s["extrapBot"] = std::string("Power");
  s["extrapExp"] = 0.1667;
  s["edgeVelMethod"] = std::string("MeasMag");
  s["edgeRecEdgeMethod"] = std::string("Fixed");
  s["vtgsmoothFilter"] = std::string("Off");
  // The interpolation entries are set last, through dulo_default_interpolation_methods.
  return dulo_default_interpolation_methods(s);
}

// No extrapolation entries are set here, so apply_extrapolation_settings takes them from the fit
// in force.
Settings Measurement::no_filter_interp_settings() const {
  Settings s;
  s["NavRef"] = transects.empty() ? std::string("bt_vel") : transects.front().boat_vel.selected;
  s["CompTracks"] = std::string("Off");
  s["WTbeamFilter"] = 3.0;
  s["WTdFilter"] = std::string("Off");
  s["WTdFilterThreshold"] = kNaN;
  s["WTwFilter"] = std::string("Off");
  s["WTwFilterThreshold"] = kNaN;
  s["WTsmoothFilter"] = std::string("Off");
  s["WTsnrFilter"] = std::string("Off");
  s["WTwtDepthFilter"] = std::string("Off");
  s["WTExcludedDistance"] = smallest_excluded_distance(*this);
  s["WTEnsInterpolation"] = std::string("None");
  s["WTCellInterpolation"] = std::string("None");
  s["BTbeamFilter"] = 3.0;
  s["BTdFilter"] = std::string("Off");
  s["BTdFilterThreshold"] = kNaN;
  s["BTwFilter"] = std::string("Off");
  s["BTwFilterThreshold"] = kNaN;
  s["BTsmoothFilter"] = std::string("Off");
  s["BTInterpolation"] = std::string("None");
  s["ggaDiffQualFilter"] = 1.0;
  s["ggaAltitudeFilter"] = std::string("Off");
  s["ggaAltitudeFilterChange"] = kNaN;
  s["GPSHDOPFilter"] = std::string("Off");
  s["GPSHDOPFilterMax"] = kNaN;
  s["GPSHDOPFilterChange"] = kNaN;
  s["GPSSmoothFilter"] = std::string("Off");
  s["GPSInterpolation"] = std::string("None");
  s["depthAvgMethod"] = std::string("IDW");
  s["depthValidMethod"] = std::string("Dulo");
  s["depthFilterType"] = std::string("None");
  s["depthReference"] = std::string("bt_depths");
  s["depthComposite"] = std::string("Off");
  s["depthInterpolation"] = std::string("None");
  s["edgeVelMethod"] = std::string("MeasMag");
  s["edgeRecEdgeMethod"] = std::string("Fixed");
  s["vtgsmoothFilter"] = std::string("Off");
  return s;
}

void Measurement::apply_settings(Settings& s, bool force_abba) {
  // Every entry first: a missing one must not leave the transects half processed.
  for (std::string_view key : required_keys())
    setting_at(s, key);
  // "Processing" is acted on only when present and not empty. It then makes each transect
  // recompute its discharge ensembles, and it becomes `processing` once the loop ends.
  std::optional<std::string> processing_kind;
  if (const auto it = s.find("Processing"); it != s.end() && !is_empty(it->second))
    processing_kind = to_text(it->second);
  // These writes go into the caller's settings, so the caller sees "abba" in both water entries
  // afterwards.
  if (force_abba) {
    s["WTEnsInterpolation"] = std::string("abba");
    s["WTCellInterpolation"] = std::string("abba");
  }
  const std::string nav_ref = setting_text(s, "NavRef");
  const std::string comp_tracks = on_off(setting_at(s, "CompTracks"));

  // The filter bundles are built once, before the loop, and every transect task reads the same
  // ones.
  const BoatFilterSettings bt_filters{
      .beam = as_int(setting_number(s, "BTbeamFilter")),
      .difference = setting_text(s, "BTdFilter"),
      .difference_threshold = manual_threshold(s, "BTdFilter", "BTdFilterThreshold"),
      .vertical = setting_text(s, "BTwFilter"),
      .vertical_threshold = manual_threshold(s, "BTwFilter", "BTwFilterThreshold"),
      .other = on_off(setting_at(s, "BTsmoothFilter"))};
  const std::string hdop = setting_text(s, "GPSHDOPFilter");
  // HDOP thresholds are passed only in "Manual" mode; any other mode passes none.
  const std::optional<double> hdop_max =
      hdop == "Manual" ? std::optional<double>(setting_number(s, "GPSHDOPFilterMax")) : std::nullopt;
  const std::optional<double> hdop_change =
      hdop == "Manual" ? std::optional<double>(setting_number(s, "GPSHDOPFilterChange"))
                       : std::nullopt;
  const GpsFilterSettings gga_filters{
      .differential = as_int(setting_number(s, "ggaDiffQualFilter")),
      .altitude = setting_text(s, "ggaAltitudeFilter"),
      .altitude_threshold =
          manual_threshold(s, "ggaAltitudeFilter", "ggaAltitudeFilterChange"),
      .hdop = hdop,
      .hdop_max_threshold = hdop_max,
      .hdop_change_threshold = hdop_change,
      .other = on_off(setting_at(s, "GPSSmoothFilter"))};
  // VTG has no differential-quality or altitude filter; it shares GGA's HDOP and smoothing
  // settings.
  const GpsFilterSettings vtg_filters{.differential = std::nullopt,
                                      .altitude = std::nullopt,
                                      .altitude_threshold = std::nullopt,
                                      .hdop = hdop,
                                      .hdop_max_threshold = hdop_max,
                                      .hdop_change_threshold = hdop_change,
                                      .other = on_off(setting_at(s, "GPSSmoothFilter"))};
  const WaterFilterSettings wt_filters{
      .beam = as_int(setting_number(s, "WTbeamFilter")),
      .difference = setting_text(s, "WTdFilter"),
      .difference_threshold = manual_threshold(s, "WTdFilter", "WTdFilterThreshold"),
      .vertical = setting_text(s, "WTwFilter"),
      .vertical_threshold = manual_threshold(s, "WTwFilter", "WTwFilterThreshold"),
      .other = setting_text(s, "WTsmoothFilter"),
      .excluded = setting_number(s, "WTExcludedDistance"),
      .snr = setting_text(s, "WTsnrFilter"),
      .wt_depth = on_off(setting_at(s, "WTwtDepthFilter"))};
  const std::string bt_interpolation = setting_text(s, "BTInterpolation");
  const std::string gps_interpolation = setting_text(s, "GPSInterpolation");
  const std::string depth_reference = setting_text(s, "depthReference");
  const std::string depth_filter = setting_text(s, "depthFilterType");
  const std::string depth_interpolation = setting_text(s, "depthInterpolation");
  const std::string depth_composite = on_off(setting_at(s, "depthComposite"));
  const std::string depth_avg = setting_text(s, "depthAvgMethod");
  const std::string depth_valid = setting_text(s, "depthValidMethod");
  const std::string rec_edge = setting_text(s, "edgeRecEdgeMethod");
  const std::string edge_vel = setting_text(s, "edgeVelMethod");

  // WinRiver II's extrapolation decided inside the loop, only without forced abba and with
  // WinRiver II's cell interpolation.
  const bool extrapolate_in_loop =
      !force_abba && !transects.empty() && transects.front().w_vel.interpolate_cells == "TRDI";

  // Bytes rather than std::vector<bool>, so parallel tasks writing their own entries do not share
  // bits of one word.
  std::vector<char> reference_changed(transects.size(), 0);
  const auto process = [&](std::size_t n) {
    TransectData& t = transects[n];
    if (processing_kind)
      t.change_q_ensembles();
    // The reference is changed only where it differs, and only then marked as changed for the
    // moving-bed test choice below.
    if (t.boat_vel.selected != nav_ref) {
      t.change_nav_reference(false, nav_ref);
      reference_changed[n] = 1;
    }
    if (t.boat_vel.composite != comp_tracks)
      t.composite_tracks(false, comp_tracks);
    t.boat_filters(false, bt_filters);
    t.boat_interpolations(false, "BT", bt_interpolation);
    // GPS filters run only for transects with GPS data, and only for the sources present in each.
    if (t.gps) {
      if (t.boat_vel.gga_vel)
        t.gps_filters(false, gga_filters);
      if (t.boat_vel.vtg_vel)
        t.gps_filters(false, vtg_filters);
      t.boat_interpolations(false, "GPS", gps_interpolation);
    }
    t.set_depth_reference(false, depth_reference);
    // The depths with their side-lobe cutoff, then the water referred to the boat velocity. The
    // water's filters and interpolation with the old settings, which a full update would run
    // here, are skipped: every filter runs again below with the new settings, and the
    // interpolation after the loop, which gives the same bits at a third less work.
    t.process_depths(false, depth_filter, depth_interpolation, depth_composite, depth_avg,
                     depth_valid);
    t.w_vel.set_nav_reference(t.boat_vel);
    // Set on the transect itself as well, so the transect's stored water interpolation agrees with
    // the interpolation run after the loop.
    if (force_abba) {
      t.w_vel.interpolate_ens = "abba";
      t.w_vel.interpolate_cells = "abba";
    }
    t.w_vel.apply_filter(t, wt_filters);
    t.edges.rec_edge_method = rec_edge;
    t.edges.vel_method = edge_vel;
  };
  // Sequential here because apply_extrapolation_settings changes the shared fit and every
  // transect, so it cannot run alongside the processing of other transects.
  if (extrapolate_in_loop) {
    for (std::size_t n = 0; n < transects.size(); ++n) {
      process(n);
      apply_extrapolation_settings(s);
    }
  } else {
    // Each transect's processing is its own: they run side by side.
    parallel_for(static_cast<Index>(transects.size()),
                 [&](Index n) { process(static_cast<std::size_t>(n)); });
  }
  if (processing_kind)
    processing = *processing_kind;
  // The moving-bed tests used for correction are chosen again only when at least one transect's
  // navigation reference changed.
  if (!mb_tests.empty() &&
      std::any_of(reference_changed.begin(), reference_changed.end(), [](char c) { return c; }))
    MovingBedTests::auto_use_2_correct(mb_tests, MovingBedTests::boat_ref_of(nav_ref));

  // Read after force_abba has written the settings, so forced runs interpolate with "abba". The
  // interpolation runs only once every filter has run with the new settings.
  const std::string ens_interp = setting_text(s, "WTEnsInterpolation");
  const std::string cell_interp = setting_text(s, "WTCellInterpolation");
  parallel_for(static_cast<Index>(transects.size()), [&](Index n) {
    TransectData& t = transects[static_cast<std::size_t>(n)];
    t.w_vel.apply_interpolation(t, ens_interp, cell_interp);
  });

  // The order matters: extrapolation, then sensitivity, then discharge, then assess, because each
  // step uses the results of the one before.
  apply_extrapolation_settings(s);
  if (extrap_fit)
    extrap_fit->update_q_sensitivity(transects);
  compute_discharge();
  assess();
}

void Measurement::change_extrapolation(std::string_view method, std::optional<std::string> top,
                                       std::optional<std::string> bot, std::optional<double> exp,
                                       std::optional<std::array<double, 2>> extents,
                                       std::optional<double> threshold, bool compute_q) {
  // Without a fit, one is built from the transects and its processing is not left to the
  // acquisition program.
  if (!extrap_fit) {
    extrap_fit.emplace();
    extrap_fit->populate_data(transects, false);
  }
  ComputeExtrap& fit = *extrap_fit;
  // Missing methods come from the last selected fit. With no selected fit they stay empty, and the
  // transects then get Power, Power and 0.1667.
  if (!fit.sel_fit.empty()) {
    const SelectFit& last = fit.sel_fit.back();
    if (!top)
      top = last.top_method;
    if (!bot)
      bot = last.bot_method;
    if (!exp)
      exp = last.exponent;
  }
  if (extents)
    fit.subsection = *extents;
  if (threshold)
    fit.threshold = *threshold;
  // The data type of the last normalized data is reused; with none, or an empty one, it is "q".
  const std::string data_type = fit.norm_data.empty() || fit.norm_data.back().data_type.empty()
                                    ? std::string("q")
                                    : fit.norm_data.back().data_type;
  // Without a checked transect there is no composite to take methods from: the transects keep
  // their own.
  const bool any_checked =
      std::any_of(transects.begin(), transects.end(), [](const TransectData& t) { return t.checked; });
  if (method == "Manual") {
    fit.fit_method = "Manual";
    // The transects get the manual methods only when some transect is checked or a finite exponent
    // is given. For example, with nothing checked and a NaN exponent, every transect keeps its own
    // methods.
    if (any_checked || (exp && std::isfinite(*exp)))
      for (TransectData& t : transects)
        t.extrap.set_extrap_data(top.value_or("Power"), bot.value_or("Power"),
                                 exp.value_or(0.1667));
    // The profiles are processed after the transects' methods are set.
    fit.process_profiles(transects, data_type);
    // The composite takes the methods given.
    if (!fit.sel_fit.empty())
      fit.change_fit_method("Manual", fit.sel_fit.size() - 1, top, bot, exp);
  } else {
    fit.fit_method = "Automatic";
    fit.process_profiles(transects, data_type);
    // In automatic mode the given methods are not used; each transect takes the composite fit's
    // methods, and only when some transect is checked.
    if (!fit.sel_fit.empty() && any_checked) {
      const SelectFit& composite = fit.sel_fit.back();
      for (TransectData& t : transects)
        t.extrap.set_extrap_data(composite.top_method, composite.bot_method, composite.exponent);
    }
  }
  // Without compute_q only the transects' extrapolation changes; apply_extrapolation_settings
  // relies on this, and apply_settings computes the rest afterwards.
  if (compute_q) {
    fit.update_q_sensitivity(transects);
    compute_discharge();
  }
}

void Measurement::apply_extrapolation_settings(Settings& s) {
  // A new fit is first processed with its own fit method. An automatic fit is refitted to the
  // current transects, while an existing manual fit is left as it is until the call at the end.
  if (!extrap_fit) {
    extrap_fit.emplace();
    extrap_fit->populate_data(transects, false);
    change_extrapolation(extrap_fit->fit_method, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, false);
  } else if (extrap_fit->fit_method == "Automatic") {
    change_extrapolation("Automatic", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, false);
  }
  // Entries the settings lack (the no-filter settings have none) come from the fit in force.
  if (!extrap_fit->sel_fit.empty()) {
    const SelectFit& last = extrap_fit->sel_fit.back();
    if (!s.contains("extrapTop") || is_empty(s.at("extrapTop")))
      s["extrapTop"] = last.top_method;
    if (!s.contains("extrapBot") || is_empty(s.at("extrapBot")))
      s["extrapBot"] = last.bot_method;
    if (!s.contains("extrapExp") || is_empty(s.at("extrapExp")))
      s["extrapExp"] = last.exponent;
  }
  // Gives none for a missing or empty entry, so change_extrapolation then falls back to the last
  // selected fit.
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = s.find(key);
    if (it == s.end() || is_empty(it->second))
      return std::nullopt;
    return to_text(it->second);
  };
  const auto it = s.find("extrapExp");
  // A missing "extrapExp" gives no exponent.
  const std::optional<double> exponent =
      it == s.end() ? std::nullopt : to_number(it->second);
  // In manual mode this gives the settings' methods to every transect. In automatic mode the
  // methods are not used and the composite's methods apply.
  change_extrapolation(extrap_fit->fit_method, text_of("extrapTop"), text_of("extrapBot"),
                       exponent, std::nullopt, std::nullopt, false);
}

// --- The user's changes of transect data ---

namespace {

template <typename F>
void for_transects(std::vector<TransectData>& transects, std::optional<Index> idx, F&& f) {
  // A bad index throws std::out_of_range before any transect changes; no index applies f to every
  // transect.
  if (idx) {
    if (*idx < 0 || static_cast<std::size_t>(*idx) >= transects.size())
      throw std::out_of_range("no transect " + std::to_string(*idx));
    f(transects[static_cast<std::size_t>(*idx)]);
    return;
  }
  for (TransectData& t : transects)
    f(t);
}

// Compares the selected heading source of each transect with the name given, exactly.
bool any_heading_source(const std::vector<TransectData>& transects, std::string_view source) {
  return std::any_of(transects.begin(), transects.end(), [&](const TransectData& t) {
    return t.sensors.heading_deg.selected == source;
  });
}

}  // namespace

void Measurement::change_sos(std::optional<Index> transect_idx, std::string_view parameter,
                             std::optional<double> salinity, std::optional<std::string> selected,
                             std::optional<double> speed, std::optional<double> temperature) {
  // The settings are read before the change, so the recomputation reapplies the processing that
  // was in force. The speed of sound change always leads to a full recomputation.
  Settings s = current_settings();
  for_transects(transects, transect_idx, [&](TransectData& t) {
    t.change_sos(parameter, salinity, temperature, selected, speed);
  });
  apply_settings(s);
}

void Measurement::change_magvar(double magvar, std::optional<Index> transect_idx) {
  Settings s = current_settings();
  // Checked before the change and over every transect, not only the indexed one. Without a
  // transect on internal heading, the magnetic variation is stored but nothing is recomputed.
  const bool recompute = any_heading_source(transects, "internal");
  for_transects(transects, transect_idx, [&](TransectData& t) { t.change_mag_var(magvar); });
  if (recompute)
    apply_settings(s);
}

void Measurement::change_h_offset(double h_offset, std::optional<Index> transect_idx) {
  Settings s = current_settings();
  // Recomputes only when some transect uses an external heading, for the same reason as the
  // magnetic variation.
  const bool recompute = any_heading_source(transects, "external");
  for_transects(transects, transect_idx, [&](TransectData& t) { t.change_offset(h_offset); });
  if (recompute)
    apply_settings(s);
}

void Measurement::change_h_source(std::string_view h_source, std::optional<Index> transect_idx) {
  Settings s = current_settings();
  for_transects(transects, transect_idx,
                [&](TransectData& t) { t.change_heading_source(h_source); });
  apply_settings(s);
}

void Measurement::change_draft(double draft, std::optional<Index> transect_idx) {
  Settings s = current_settings();
  for_transects(transects, transect_idx, [&](TransectData& t) { t.change_draft(draft); });
  apply_settings(s);
}

// A transect is checked exactly when its index appears in `selected`. Duplicate indices change
// nothing, and indices outside the range are ignored.
void Measurement::selected_transects_changed(const std::vector<Index>& selected) {
  for (std::size_t n = 0; n < transects.size(); ++n)
    transects[n].checked =
        std::find(selected.begin(), selected.end(), static_cast<Index>(n)) != selected.end();
  // The fit is rebuilt from scratch on the new set of checked transects, replacing any fit method
  // chosen before.
  extrap_fit.emplace();
  extrap_fit->populate_data(transects, false);
  if (!extrap_fit->sel_fit.empty()) {
    // Copied, because change_extrapolation reprocesses the profiles and may change sel_fit while
    // it runs.
    const SelectFit last = extrap_fit->sel_fit.back();
    change_extrapolation(extrap_fit->fit_method, last.top_method, last.bot_method, last.exponent,
                         std::nullopt, std::nullopt, true);
  }
  // Sensitivity and discharge are computed here even when sel_fit is empty and
  // change_extrapolation was skipped.
  extrap_fit->update_q_sensitivity(transects);
  compute_discharge();
  // Uncertainty and quality are recomputed last, from the new discharge.
  assess();
}

}  // namespace dulo
