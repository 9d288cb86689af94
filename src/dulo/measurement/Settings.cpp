/*
 * Holds the table of settings a measurement takes and turns a user's text into a checked value for
 * one of them. parse_setting finds the spec by key and trims the text. It then either matches the
 * text against the spec's allowed names or reads it as a number held to the spec's rule, and
 * throws std::invalid_argument naming the allowed values when neither works. The readers at the
 * end fetch an entry from a Settings map, throw on a missing key, and give the entry as text or as
 * a number.
 */
#include "dulo/measurement/Settings.h"

#include "dulo/numeric/common_functions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {

// Strips leading and trailing whitespace so that " Manual\n" matches "Manual"; an all-blank text
// comes back empty, which parse_setting treats like "nan".
std::string trimmed(std::string_view s) {
  // The cast to unsigned char keeps std::isspace defined for bytes above 127 where char is signed.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

// Case-insensitive comparison byte by byte; the size check comes first because three-iterator
// std::equal reads as many characters of b as a has.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Shared lists of allowed values, reused by several specs below.
const std::vector<std::string> kFilter = {"Auto", "Manual", "Off"};
const std::vector<std::string> kOnOff = {"On", "Off"};
const std::vector<std::string> kBoatInterpolation = {"None",   "ExpandedT", "Hold9", "HoldLast",
                                                     "Linear", "Smooth",    "TRDI"};

}  // namespace

const std::vector<SettingSpec>& setting_specs() {
  // Built once on first call, so the pointers setting_spec hands out stay valid for the rest of
  // the program. A spec with an empty allowed list is a number held to its number_rule.
  static const std::vector<SettingSpec> specs = {
      {"NavRef", "navigation reference", {"bt_vel", "gga_vel", "vtg_vel", "BT", "GGA", "VTG"}, "", false},
      {"CompTracks", "composite tracks", kOnOff, "", false},
      {"BTbeamFilter", "bottom-track beams required (-1 automatic)", {"3", "4", "-1"}, "", false},
      {"BTdFilter", "bottom-track error-velocity filter", kFilter, "", false},
      {"BTdFilterThreshold", "its threshold, m/s (Manual)", {}, "> 0", true},
      {"BTwFilter", "bottom-track vertical-velocity filter", kFilter, "", false},
      {"BTwFilterThreshold", "its threshold, m/s (Manual)", {}, "> 0", true},
      {"BTsmoothFilter", "bottom-track smooth filter", kOnOff, "", false},
      {"BTInterpolation", "bottom-track interpolation", kBoatInterpolation, "", false},
      {"ggaDiffQualFilter", "lowest GGA differential quality", {"1", "2", "4"}, "", false},
      {"ggaAltitudeFilter", "GGA altitude filter", kFilter, "", false},
      {"ggaAltitudeFilterChange", "its largest change, m (Manual)", {}, "> 0", true},
      {"GPSHDOPFilter", "GPS HDOP filter", kFilter, "", false},
      {"GPSHDOPFilterMax", "its largest HDOP (Manual)", {}, "> 0", true},
      {"GPSHDOPFilterChange", "its largest HDOP change (Manual)", {}, "> 0", true},
      {"GPSSmoothFilter", "GPS smooth filter", kOnOff, "", false},
      {"GPSInterpolation", "GPS interpolation", kBoatInterpolation, "", false},
      {"depthReference", "depth source", {"bt_depths", "vb_depths", "ds_depths"}, "", false},
      {"depthFilterType", "depth filter", {"None", "Off", "Smooth", "TRDI"}, "", false},
      {"depthInterpolation", "depth interpolation", {"None", "HoldLast", "Smooth", "Linear"}, "", false},
      {"depthComposite", "composite depths", kOnOff, "", false},
      {"depthAvgMethod", "averaging of the beam depths", {"IDW", "Simple"}, "", false},
      {"depthValidMethod", "valid-depth rule", {"Dulo", "TRDI"}, "", false},
      {"WTbeamFilter", "water beams required (-1 automatic)", {"3", "4", "-1"}, "", false},
      {"WTdFilter", "water error-velocity filter", kFilter, "", false},
      {"WTdFilterThreshold", "its threshold, m/s (Manual)", {}, "> 0", true},
      {"WTwFilter", "water vertical-velocity filter", kFilter, "", false},
      {"WTwFilterThreshold", "its threshold, m/s (Manual)", {}, "> 0", true},
      {"WTsmoothFilter", "water smooth filter", {"Auto", "Off"}, "", false},
      {"WTsnrFilter", "SNR filter (SonTek and Nortek)", {"Auto", "Off"}, "", false},
      {"WTwtDepthFilter", "cells below the bed filtered", kOnOff, "", false},
      {"WTExcludedDistance", "distance below the transducer excluded, m", {}, ">= 0", false},
      {"WTEnsInterpolation", "water interpolation of ensembles",
       {"abba", "None", "ExpandedT", "Hold9", "HoldLast", "Linear", "TRDI"}, "", false},
      {"WTCellInterpolation", "water interpolation of cells", {"abba", "None", "TRDI", "Linear"}, "", false},
      {"extrapTop", "top extrapolation", {"Power", "Constant", "3-Point"}, "", false},
      {"extrapBot", "bottom extrapolation", {"Power", "No Slip"}, "", false},
      {"extrapExp", "extrapolation exponent", {}, "0 < x <= 1", false},
      {"edgeVelMethod", "edge velocity", {"MeasMag", "VectorProf", "Profile"}, "", false},
      {"edgeRecEdgeMethod", "rectangular edges", {"Fixed", "Variable"}, "", false},
  };
  return specs;
}

const SettingSpec* setting_spec(std::string_view key) {
  // Linear search with an exact, case-sensitive key match.
  for (const SettingSpec& s : setting_specs())
    if (s.key == key)
      return &s;
  // An unknown key gives null; parse_setting turns that into an error listing every key.
  return nullptr;
}

std::string allowed_text(const SettingSpec& spec) {
  // For a threshold spec this gives "a number > 0 (or empty)".
  if (spec.allowed.empty())
    return "a number " + spec.number_rule + (spec.may_be_empty ? " (or empty)" : "");
  std::string text;
  // Joins the names with ", ", e.g. "Auto, Manual, Off".
  for (const std::string& a : spec.allowed)
    text += (text.empty() ? "" : ", ") + a;
  return text;
}

SettingValue parse_setting(std::string_view key, std::string_view text_in) {
  const SettingSpec* spec = setting_spec(key);
  if (spec == nullptr) {
    std::string keys;
    for (const SettingSpec& s : setting_specs())
      keys += (keys.empty() ? "" : ", ") + s.key;
    // The message lists every key, so a mistyped key can be corrected from the error alone.
    throw std::invalid_argument("unknown setting '" + std::string(key) + "' (settings: " + keys +
                                ")");
  }
  const std::string text = trimmed(text_in);
  // A lambda, so the message with the allowed values is only built when a value is refused.
  const auto refuse = [&]() -> std::invalid_argument {
    return std::invalid_argument(spec->key + ": '" + text + "' is not allowed (" +
                                 allowed_text(*spec) + ")");
  };
  // A spec with allowed values takes only those, so "5" for BTbeamFilter is refused even though it
  // is a number.
  if (!spec->allowed.empty()) {
    for (const std::string& a : spec->allowed)
      if (same_text(a, text)) {
        // Whole numbers (beam counts, differential quality) are numbers.
        const double n = valid_number(a);
        // The table's spelling is returned, not the user's: " manual " gives "Manual". An entry
        // such as "4" or "-1" that valid_number reads as a number comes back as a number, so later
        // code can compare beam counts numerically.
        return std::isnan(n) ? SettingValue(a) : SettingValue(n);
      }
    throw refuse();
  }
  // An empty text or "nan" in any case means no threshold; only specs flagged may_be_empty accept
  // it, and they get NaN.
  if (text.empty() || same_text(text, "nan")) {
    if (spec->may_be_empty)
      return kNaN;
    throw refuse();
  }
  const double x = valid_number(text);
  // Any rule other than "> 0" and ">= 0" is read as "0 < x <= 1". If valid_number gives NaN, every
  // comparison fails. For example, extrapExp "0.1667" passes and "1.5" fails, while
  // WTExcludedDistance "0" passes.
  const bool ok = spec->number_rule == "> 0"    ? x > 0
                  : spec->number_rule == ">= 0" ? x >= 0
                                                : x > 0 && x <= 1;
  // The finiteness test refuses an infinite value, which would pass "> 0" and ">= 0".
  if (!ok || !std::isfinite(x))
    throw refuse();
  return x;
}

const SettingValue& setting_at(const Settings& s, std::string_view key) {
  const auto it = s.find(key);
  // A missing key is an error rather than a default, so the caller learns which entry the settings
  // lack.
  if (it == s.end())
    throw std::invalid_argument("the settings have no entry " + std::string(key));
  return it->second;
}

std::string setting_text(const Settings& s, std::string_view key) {
  return to_text(setting_at(s, key));
}

double setting_number(const Settings& s, std::string_view key) {
  // A value that to_number cannot give as a number reads as NaN instead of throwing.
  return to_number(setting_at(s, key)).value_or(kNaN);
}

}  // namespace dulo
