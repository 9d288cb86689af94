/*
 * Builds the XML summary of a processed measurement with pugixml and returns it as text.
 * xml_summary writes a declaration and a stylesheet instruction, then a root "Channel" carrying
 * the file name and version, and appends its sections in a fixed order: optional SiteInformation,
 * QA, Instrument, Processing, one Transect per checked transect, ChannelSummary and optional
 * UserComment. Each value is written by the leaf helpers as a typed element with an optional unit
 * code, so element order follows call order. Instrument and processing settings come from the
 * first transect. Aggregates come from the checked transects and from one Properties computation
 * shared by the transect and summary sections; write_xml_summary names the result after the target
 * file and writes it atomically.
 */
#include "dulo/io/XmlSummary.h"

#include "dulo/discharge/QComp.h"
#include "dulo/io/AtomicFile.h"
#include "dulo/io/XmlText.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/StartEdge.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace dulo {

namespace {

// The value of the "xml-stylesheet" processing instruction, set as written in xml_summary.
constexpr const char* kStylesheet = R"(type= "text/xsl" href="DuloStylesheet.xsl")";

// --- Leaves ---------------------------------------------------------------------------------

// A leaf element: its value as text (left empty when there is none) and its type, with a unit
// code for physical values. Attributes come in alphabetical order: type, unitsCode.
void leaf(pugi::xml_node parent, const char* name, const char* type, const char* units,
          const std::string& value) {
  // append_child adds at the end, so every section's element order is exactly the order of the
  // calls that fill it.
  pugi::xml_node e = parent.append_child(name);
  // Every leaf gets a type attribute; the unit code follows only when one is given.
  e.append_attribute("type") = type;
  if (units != nullptr)
    e.append_attribute("unitsCode") = units;
  // When the made-safe value is empty, no text node is added and the element is written without
  // content, which is how unknown values appear.
  const std::string text = xml_safe_text(value);
  if (!text.empty())
    e.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Text leaf: type "char", with a unit code when the value is a physical quantity shown as text.
void text(pugi::xml_node parent, const char* name, const std::string& value,
          const char* units = nullptr) {
  leaf(parent, name, "char", units, value);
}

// Numeric leaf: always written, even for NaN, formatted with exactly `decimals` places.
void number(pugi::xml_node parent, const char* name, double value, int decimals,
            const char* units = nullptr) {
  leaf(parent, name, "double", units, format_fixed(value, decimals));
}

// The same, only when the value is known.
void number_if_known(pugi::xml_node parent, const char* name, double value, int decimals,
                     const char* units = nullptr) {
  // Unlike number, a NaN value produces no element at all, so readers see absence rather than an
  // unknown value.
  if (!std::isnan(value))
    number(parent, name, value, decimals, units);
}

// Integer leaf; never carries a unit code.
void integer(pugi::xml_node parent, const char* name, long long value) {
  leaf(parent, name, "integer", nullptr, std::to_string(value));
}

// --- Small helpers --------------------------------------------------------------------------

double value_or_nan(const std::optional<double>& v) {
  // An absent optional becomes NaN so number still writes its element.
  return v.value_or(kNaN);
}

// Non-overlapping occurrences of `word` in `text`.
int occurrences(std::string_view text, std::string_view word) {
  // Each search resumes after the end of the previous match, so "FAILFAIL" counts 2 and "aaa"
  // holds "aa" only once.
  int n = 0;
  for (std::size_t p = text.find(word); p != std::string_view::npos;
       p = text.find(word, p + word.size()))
    ++n;
  return n;
}

// The distinct values, in order of first appearance; equal means exactly equal.
template <typename T>
std::vector<T> distinct(const std::vector<T>& values) {
  // Quadratic search, fine for the few values per measurement; a NaN never equals itself, so every
  // NaN would be kept, which is why number_or_varies drops them first.
  std::vector<T> out;
  for (const T& v : values)
    if (std::find(out.begin(), out.end(), v) == out.end())
      out.push_back(v);
  return out;
}

// The one value all entries share, "Varies" when they differ, empty without entries.
std::string common_or_varies(const std::vector<std::string>& values) {
  // Example: {"Fixed", "Fixed"} gives "Fixed"; {"Fixed", "Manual"} gives "Varies"; no values give
  // "".
  const std::vector<std::string> d = distinct(values);
  if (d.empty())
    return {};
  return d.size() == 1 ? d.front() : "Varies";
}

std::vector<double> without_nan(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values)
    if (!std::isnan(v))
      out.push_back(v);
  return out;
}

// "Varies" when the known values differ, else the value with `decimals` ("nan" without one).
std::string number_or_varies(const std::vector<double>& values, int decimals) {
  // Example with 1 decimal: {35, NaN, 35} gives one distinct value and "35.0"; {35, 0} gives
  // "Varies"; only NaNs give the formatted NaN.
  const std::vector<double> d = distinct(without_nan(values));
  if (d.size() > 1)
    return "Varies";
  return format_fixed(d.empty() ? kNaN : d.front(), decimals);
}

// A filter setting, or for "Manual" its threshold.
std::string filter_text(const std::string& setting, double threshold, int decimals = 4) {
  // Example: "Manual" with threshold 0.5 gives "0.5000"; any other setting is shown by its own
  // name.
  return setting == "Manual" ? format_fixed(threshold, decimals) : setting;
}

std::string beam_filter_text(int beam_filter) {
  // A negative setting stands for automatic; 3 gives "3".
  return beam_filter < 0 ? "Auto" : std::to_string(beam_filter);
}

// Seconds since 1970 (UTC) as "mm/dd/yyyy HH:MM:SS", truncated to whole seconds. A time read
// back from a saved file's date number may fall a hair short of its second (...:59.99999), which
// must not cost the second. "nan" for a time that is no date of the years 1 to 9999.
std::string utc_text(double seconds) {
  // The comparison is negated so a NaN, which fails every comparison, also returns "nan"; the
  // bounds are the first second of year 1 and the first second of year 10000.
  if (!(seconds >= -62135596800.0 && seconds < 253402300800.0))
    return "nan";
  // The 1e-4 s allowance lifts 59.99995 to 60.00005 before flooring, so the second is kept; floor
  // rather than truncation keeps times before 1970 rounding toward the earlier second.
  const auto whole = static_cast<std::time_t>(std::floor(seconds + 1e-4));
  std::tm tm{};
  // gmtime_r reports failure for times the platform cannot convert.
  if (gmtime_r(&whole, &tm) == nullptr)
    return "nan";
  char out[128];
  // tm_mon counts from 0 and tm_year from 1900, hence the corrections.
  std::snprintf(out, sizeof out, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// Compass azimuth of (east, north), degrees in [0, 360).
double azimuth(double east, double north) {
  // atan2(east, north) measures clockwise from north: east 1, north 0 gives 90; east -1, north 0
  // gives -90, lifted to 270.
  double az = std::atan2(east, north) * kRadToDeg;
  if (az < 0)
    az += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360.0, which is folded back to 0 to
  // keep the range half-open.
  return az >= 360.0 ? az - 360.0 : az;
}

// --- Quality assurance ----------------------------------------------------------------------

// "Pass", or how many tests the last system test's text reports as failed.
std::string diagnostic_result(const std::vector<PreMeasurement>& tests) {
  // Only the last system test is judged; earlier ones are ignored.
  if (tests.empty())
    return "None";
  // Example: a text with two "FAIL" gives "2 Failed".
  const int failed = occurrences(tests.back().data, "FAIL");
  return failed == 0 ? "Pass" : std::to_string(failed) + " Failed";
}

// The heading error the last compass evaluation reports, as "Max 0.4"; "Yes" when the text holds
// no readable error, "No" without an evaluation.
std::string compass_result(const std::vector<PreMeasurement>& evaluations) {
  if (evaluations.empty())
    return "No";
  const std::string_view data = evaluations.back().data;
  // The typical-error marker is preferred; the total-error marker is used only when it is absent.
  constexpr std::string_view kTypical = "Typical Heading Error: <";
  constexpr std::string_view kTotal = ">>> Total error:";
  std::string_view window;
  if (const std::size_t p = data.find(kTypical); p != std::string_view::npos) {
    // The marker was found inside data, so this start never lies past the end; substr clips the 10
    // bytes at the end of the text.
    window = data.substr(p + kTypical.size(), 10);
  } else if (const std::size_t q = data.find(kTotal); q != std::string_view::npos) {
    // One byte after the marker is skipped; the check keeps substr from throwing std::out_of_range
    // when the marker ends the text.
    const std::size_t start = q + kTotal.size() + 1;
    if (start <= data.size())
      window = data.substr(start, 10);
  }
  std::string error;
  // Only digits and dots survive, so " 0.4 deg" gives "0.4"; digits of the following text within
  // the 10-byte window are gathered as well.
  for (char c : window)
    if ((c >= '0' && c <= '9') || c == '.')
      error += c;
  return error.empty() ? "Yes" : "Max " + error;
}

// Every compass calibration, then every evaluation. SonTek calibration texts begin with a long
// header of raw readings; from their first "CAL_TIME" on they hold the result.
std::string compass_texts(const Measurement& m) {
  // The manufacturer of the first transect decides; with no transects no text is trimmed.
  const bool sontek = !m.transects.empty() && m.transects[0].adcp.manufacturer == "SonTek";
  std::string all;
  // Calibrations come first, then evaluations, joined without separators.
  for (const auto* list : {&m.compass_cal, &m.compass_eval})
    for (const PreMeasurement& p : *list) {
      // Texts without "CAL_TIME" are kept whole even for SonTek.
      const std::size_t cal = sontek ? p.data.find("CAL_TIME") : std::string::npos;
      all += cal == std::string::npos ? p.data : p.data.substr(cal);
    }
  return all;
}

const char* yes_no(bool value) {
  return value ? "Yes" : "No";
}

// A loop test's direction or heading difference: empty when it is 0 or not known.
void direction(pugi::xml_node parent, const char* name, const std::optional<double>& value) {
  // A zero is treated as not known: the element is written empty but still carries its unit.
  if (!value || *value == 0.0)
    leaf(parent, name, "double", "deg", {});
  else
    number(parent, name, *value, 2, "deg");
}

void moving_bed_test(pugi::xml_node qa, const MovingBedTests& test) {
  // Children in the order readers of the summary expect; every field is written, even when NaN.
  pugi::xml_node e = qa.append_child("MovingBedTest");
  text(e, "Filename", test.transect.file_name);
  text(e, "TestType", test.type);
  number(e, "Duration", test.duration_sec, 2, "sec");
  number(e, "PercentInvalidBT", test.percent_invalid_bt, 4);
  direction(e, "HeadingDifference", test.compass_diff_deg);
  direction(e, "MeanFlowDirection", test.flow_dir);
  direction(e, "MovingBedDirection", test.mb_dir);
  number(e, "DistanceUpstream", test.dist_us_m, 4, "m");
  number(e, "MeanFlowSpeed", test.flow_spd_mps, 4, "mps");
  number(e, "MovingBedSpeed", test.mb_spd_mps, 4, "mps");
  number(e, "PercentMovingBed", test.percent_mb, 2);
  text(e, "TestQuality", test.test_quality);
  text(e, "MovingBedPresent", test.moving_bed);
  text(e, "UseToCorrect", yes_no(test.use_2_correct));
  text(e, "UserValid", yes_no(test.user_valid));
  // Each message is followed by "; ", the last included; no element without messages.
  if (!test.messages.empty()) {
    std::string joined;
    for (const std::string& message : test.messages)
      joined += message + "; ";
    text(e, "Message", joined);
  }
}

// The range of the temperatures the computations used, over every transect of the
// measurement. A user's temperature counts where the instrument recorded temperatures.
double temperature_change(const Measurement& m) {
  std::vector<double> values;
  for (const TransectData& t : m.transects) {
    const auto& temp = t.sensors.temperature_deg_c;
    // Transects whose temperature has no selected source contribute nothing.
    const SensorData* selected = temp.selected_source();
    if (selected == nullptr)
      continue;
    // A user temperature is one value, so only its first sample counts, and only where the
    // instrument's own temperatures have samples.
    if (temp.selected == "user") {
      const Index samples = temp.internal ? temp.internal->data.size() : 0;
      if (samples > 0 && selected->data.size() > 0)
        values.push_back(selected->data(0));
    } else {
      // Every sample of any other source counts, NaNs dropped below.
      values.insert(values.end(), selected->data.begin(), selected->data.end());
    }
  }
  const std::vector<double> known = without_nan(values);
  if (known.empty())
    return kNaN;
  // Example: known values from 12.1 to 13.4 give a change of 1.3.
  const auto [lo, hi] = std::minmax_element(known.begin(), known.end());
  return *hi - *lo;
}

void quality_assurance(pugi::xml_node root, const Measurement& m) {
  pugi::xml_node qa = root.append_child("QA");
  // QA children in this fixed order; tests and evaluations missing give "None" and "No".
  text(qa, "DiagnosticTestResult", diagnostic_result(m.system_tst));
  text(qa, "CompassCalibrationResult", compass_result(m.compass_eval));

  if (m.mb_tests.empty()) {
    text(qa, "MovingBedTestType", "None");
  } else {
    // The type shown is the first selected test's, or the last test's when none is selected.
    const auto first_selected = std::find_if(m.mb_tests.begin(), m.mb_tests.end(),
                                             [](const MovingBedTests& t) { return t.selected; });
    text(qa, "MovingBedTestType",
         first_selected != m.mb_tests.end() ? first_selected->type : m.mb_tests.back().type);
    // Among selected tests, "Yes" wins at once; otherwise any "No" gives "No"; with no selected
    // test or only other answers it stays "Unknown". Example: selected answers No, Yes give "Yes".
    std::string result = "Unknown";
    for (const MovingBedTests& t : m.mb_tests) {
      if (!t.selected)
        continue;
      if (t.moving_bed == "Yes") {
        result = "Yes";
        break;
      }
      if (t.moving_bed == "No")
        result = "No";
    }
    text(qa, "MovingBedTestResult", result);
  }

  // All system test texts, joined without separators, under DiagnosticTest/Text.
  if (!m.system_tst.empty()) {
    std::string all;
    for (const PreMeasurement& p : m.system_tst)
      all += p.data;
    text(qa.append_child("DiagnosticTest"), "Text", all);
  }
  // The element is left out when there is no calibration or evaluation text at all.
  if (const std::string compass = compass_texts(m); !compass.empty())
    text(qa.append_child("CompassCalibration"), "Text", compass);
  for (const MovingBedTests& test : m.mb_tests)
    moving_bed_test(qa, test);

  // TemperatureCheck is always present; the verification value only when the user gave one that is
  // not NaN.
  pugi::xml_node temperature = qa.append_child("TemperatureCheck");
  if (m.ext_temp_chk.has_user)
    number_if_known(temperature, "VerificationTemperature", m.ext_temp_chk.user, 2, "degC");
  number_if_known(temperature, "InstrumentTemperature", m.ext_temp_chk.adcp, 2, "degC");
  // Written even when NaN, unlike the two readings above.
  number(temperature, "TemperatureChange", temperature_change(m), 2, "degC");

  // QA messages are joined without separators; the element is left out when there are none or no
  // QA result exists.
  if (m.qa) {
    std::string all;
    for (const QAMessage& message : m.qa->all_messages())
      all += message.text;
    if (!all.empty())
      text(qa, "Dulo_Message", all);
  }
}

// --- Instrument and processing --------------------------------------------------------------

// The blanking distance in effect: when the first transect has one, the larger of the
// transects' mean blanking distance and the first transect's excluded distance; otherwise the
// excluded distance.
double blanking_distance(const Measurement& m, const TransectData& first) {
  // The excluded distance is the fallback whenever no blanking distance is known.
  const double excluded = first.w_vel.excluded_dist_m;
  if (std::isnan(first.w_vel.blanking_distance_m))
    return excluded;
  // The mean runs over every transect, checked or not, and skips NaNs.
  ArrayXd blanks(static_cast<Index>(m.transects.size()));
  for (std::size_t k = 0; k < m.transects.size(); ++k)
    blanks(static_cast<Index>(k)) = m.transects[k].w_vel.blanking_distance_m;
  const double mean = nanmean(blanks);
  if (std::isnan(mean))
    return excluded;
  // Example: excluded 0.25 m and mean blanking 0.30 m give 0.30 m; excluded 0.40 m gives 0.40 m.
  return excluded > mean ? excluded : mean;
}

void instrument(pugi::xml_node root, const Measurement& m, const TransectData& first) {
  // Instrument details are the first transect's, whether or not it is checked.
  const InstrumentData& adcp = first.adcp;
  pugi::xml_node e = root.append_child("Instrument");
  text(e, "Manufacturer", adcp.manufacturer);
  text(e, "Model", adcp.model);
  text(e, "SerialNumber", adcp.serial_num);
  // The firmware text is preferred; the number is shown only when no text was read.
  text(e, "FirmwareVersion",
       adcp.firmware_text.empty() ? format_shortest(adcp.firmware) : adcp.firmware_text);
  // Several frequencies give "Multi", otherwise the single frequency in kHz.
  text(e, "Frequency",
       adcp.frequencies_khz.size() > 1 ? "Multi" : format_shortest(adcp.frequency_khz), "kHz");
  number(e, "BeamAngle", adcp.beam_angle_deg, 1, "deg");
  number(e, "BlankingDistance", blanking_distance(m, first), 4, "m");
  // Commands are joined, each followed by two spaces; the element is left out without commands.
  if (!adcp.configuration_commands.empty()) {
    std::string commands;
    for (const std::string& c : adcp.configuration_commands)
      commands += c + "  ";
    text(e, "InstrumentConfiguration", commands);
  }
}

void navigation(pugi::xml_node processing, const TransectData& first) {
  pugi::xml_node e = processing.append_child("Navigation");
  // With no selected boat reference a default BoatData supplies the filter fields, so the elements
  // are still written.
  const BoatData none;
  const BoatData* selected = first.boat_vel.selected_data();
  const BoatData& ref = selected != nullptr ? *selected : none;
  text(e, "Reference", first.w_vel.nav_ref);
  text(e, "CompositeTrack", first.boat_vel.composite);
  // The magnetic variation is the internal heading's; NaN without one.
  const HeadingData* internal =
      first.sensors.heading_deg.internal ? &*first.sensors.heading_deg.internal : nullptr;
  number(e, "MagneticVariation", internal != nullptr ? internal->mag_var_deg : kNaN, 2, "deg");
  text(e, "BeamFilter", beam_filter_text(ref.beam_filter));
  text(e, "ErrorVelocityFilter", filter_text(ref.d_filter, ref.d_filter_threshold), "mps");
  text(e, "VerticalVelocityFilter", filter_text(ref.w_filter, ref.w_filter_threshold), "mps");
  text(e, "OtherFilter", ref.smooth_filter);
  // Every reference carries the differential-quality setting (bottom track its default).
  if (selected != nullptr)
    text(e, "GPSDifferentialQualityFilter", std::to_string(ref.gps_diff_qual_filter));
  // Altitude filter only when set; "Manual" shows its change limit in place of the name.
  if (!ref.gps_altitude_filter.empty())
    text(e, "GPSAltitudeFilter",
         ref.gps_altitude_filter == "Manual" ? format_shortest(ref.gps_altitude_filter_change)
                                             : ref.gps_altitude_filter,
         "m");
  // Both HDOP elements follow the same setting; under "Manual" one shows the change limit and the
  // other the maximum, each with 2 decimals.
  if (!ref.gps_HDOP_filter.empty()) {
    text(e, "HDOPChangeFilter", filter_text(ref.gps_HDOP_filter, ref.gps_HDOP_filter_change, 2));
    text(e, "HDOPThresholdFilter", filter_text(ref.gps_HDOP_filter, ref.gps_HDOP_filter_max, 2));
  }
  text(e, "InterpolationType", ref.interpolate);
}

// Known source names become short codes; any other name passes through unchanged.
std::string depth_reference(const std::string& selected) {
  if (selected == "bt_depths")
    return "BT";
  if (selected == "vb_depths")
    return "VB";
  if (selected == "ds_depths")
    return "DS";
  return selected;
}

// The draft of the selected depth source, or NaN when none is selected.
double draft_in_use(const TransectData& t) {
  const DepthData* d = t.depths.selected_data();
  return d != nullptr ? d->draft_use_m : kNaN;
}

// The edge types and coefficients of the checked transects for one bank: the common type or
// "Varies"; the coefficient "N/A" for a user discharge or varying types.
void channel_edge(pugi::xml_node e, const Measurement& m, const std::vector<Index>& checked,
                  std::string_view bank, const char* type_name, const char* coef_name) {
  // Types and coefficients are gathered in checked order; with no checked transect the type is ""
  // and the coefficient the formatted NaN.
  std::vector<std::string> types;
  std::vector<double> coefs;
  for (Index n : checked) {
    const TransectData& t = m.transects[static_cast<std::size_t>(n)];
    types.push_back(bank == "left" ? t.edges.left.type : t.edges.right.type);
    coefs.push_back(QComp::edge_coef(bank, t));
  }
  const std::string type = common_or_varies(types);
  text(e, type_name, type);
  // Example: two triangular edges with coefficient 0.3535 give "0.3535"; differing coefficients
  // give "Varies".
  text(e, coef_name, type == "User Q" || type == "Varies" ? "N/A" : number_or_varies(coefs, 4));
}

// The selected source of a sensor over the checked transects, or "Varies".
template <typename Member>
std::string sensor_source(const Measurement& m, const std::vector<Index>& checked,
                          Member member) {
  // `member` points at one sensor of Sensors, so one function serves temperature and speed of
  // sound.
  std::vector<std::string> sources;
  for (Index n : checked)
    sources.push_back((m.transects[static_cast<std::size_t>(n)].sensors.*member).selected);
  return common_or_varies(sources);
}

void processing(pugi::xml_node root, const Measurement& m, const std::string& version,
                const TransectData& first, const std::vector<Index>& checked) {
  // Processing children in fixed order; navigation, depth, water-track, edge-method and
  // extrapolation settings are the first transect's.
  pugi::xml_node e = root.append_child("Processing");
  text(e, "SoftwareVersion", version);
  text(e, "Type", m.processing);
  text(e, "AreaComputationMethod", "Parallel");
  navigation(e, first);

  pugi::xml_node depth = e.append_child("Depth");
  // A default DepthData stands in when no depth source is selected, so every depth element is
  // still written.
  const DepthData none;
  const DepthData* selected = first.depths.selected_data();
  const DepthData& d = selected != nullptr ? *selected : none;
  text(depth, "Reference", depth_reference(first.depths.selected));
  text(depth, "CompositeDepth", first.depths.composite);
  number(depth, "ADCPDepth", d.draft_use_m, 4, "m");
  // With no checked transect all_of never calls the lambda, so drafts.front() is not reached and
  // the result is "Yes".
  std::vector<double> drafts;
  for (Index n : checked)
    drafts.push_back(draft_in_use(m.transects[static_cast<std::size_t>(n)]));
  // A NaN draft equals no other draft, not even another NaN.
  const bool consistent = std::all_of(drafts.begin(), drafts.end(),
                                      [&](double x) { return x == drafts.front(); });
  // A boolean leaf whose text is "Yes" or "No".
  leaf(depth, "ADCPDepthConsistent", "boolean", nullptr, consistent ? "Yes" : "No");
  text(depth, "FilterType", d.filter_type);
  text(depth, "InterpolationType", d.interp_type);
  text(depth, "AveragingMethod", d.avg_method);
  text(depth, "ValidDataMethod", d.valid_data_method);

  pugi::xml_node water = e.append_child("WaterTrack");
  // Water-track filters of the first transect only.
  const WaterData& w = first.w_vel;
  number(water, "ExcludedDistance", w.excluded_dist_m, 4, "m");
  text(water, "BeamFilter", beam_filter_text(w.beam_filter));
  text(water, "ErrorVelocityFilter", filter_text(w.d_filter, w.d_filter_threshold), "mps");
  text(water, "VerticalVelocityFilter", filter_text(w.w_filter, w.w_filter_threshold), "mps");
  text(water, "OtherFilter", w.smooth_filter);
  text(water, "SNRFilter", w.snr_filter);
  text(water, "CellInterpolation", w.interpolate_cells);
  text(water, "EnsembleInterpolation", w.interpolate_ens);

  pugi::xml_node edge = e.append_child("Edge");
  text(edge, "RectangularEdgeMethod", first.edges.rec_edge_method);
  text(edge, "VelocityMethod", first.edges.vel_method);
  channel_edge(edge, m, checked, "left", "LeftType", "LeftEdgeCoefficient");
  channel_edge(edge, m, checked, "right", "RightType", "RightEdgeCoefficient");

  pugi::xml_node extrap = e.append_child("Extrapolation");
  text(extrap, "TopMethod", first.extrap.top_method);
  text(extrap, "BottomMethod", first.extrap.bot_method);
  number(extrap, "Exponent", value_or_nan(first.extrap.exponent), 4);

  pugi::xml_node sensor = e.append_child("Sensor");
  text(sensor, "TemperatureSource", sensor_source(m, checked, &Sensors::temperature_deg_c));
  // Every sample of every checked transect's selected salinity pools into one set, so a single
  // differing sample gives "Varies".
  std::vector<double> salinities;
  for (Index n : checked)
    if (const SensorData* s =
            m.transects[static_cast<std::size_t>(n)].sensors.salinity_ppt.selected_source())
      salinities.insert(salinities.end(), s->data.begin(), s->data.end());
  text(sensor, "Salinity", number_or_varies(salinities, 1), "ppt");
  std::string sos = sensor_source(m, checked, &Sensors::speed_of_sound_mps);
  // "internal" is shown as "ADCP"; "Varies" and other sources pass through.
  text(sensor, "SpeedofSound", sos == "internal" ? "ADCP" : sos, "mps");
}

// --- Transects ------------------------------------------------------------------------------

// Percent of the cells above the side-lobe cutoff, and of the ensembles, of the transect that
// are not valid without interpolation.
std::pair<double, double> percent_invalid(const TransectData& t) {
  // Cells are counted only for in-transect ensembles whose index lies within the cell-mask
  // columns.
  const TransectData::RawValidity valid = TransectData::raw_valid_data(t);
  const ArrayXXb& above = t.w_vel.cells_above_sl;
  Index cells = 0;
  for (Index i : t.in_transect_idx)
    if (i >= 0 && i < above.cols())
      cells += above.col(i).count();
  const auto ensembles = static_cast<double>(t.in_transect_idx.size());
  // Example: 200 cells above the cutoff with 150 valid give 25.00 percent; no counted cells give
  // NaN instead of dividing by zero.
  const double bins =
      cells == 0 ? kNaN
                 : (1.0 - static_cast<double>(valid.cells.count()) / static_cast<double>(cells)) *
                       100.0;
  const double ens = ensembles == 0
                         ? kNaN
                         : (1.0 - static_cast<double>(valid.ensembles.count()) / ensembles) * 100.0;
  return {bins, ens};
}

template <typename Source>
const ArrayXd& selected_data(const SensorStructure<Source>& s) {
  // A static empty array lets the function return a reference even when no source is selected.
  static const ArrayXd kNone;
  const Source* source = s.selected_source();
  return source != nullptr ? source->data : kNone;
}

void transect_edge(pugi::xml_node e, const TransectData& t, std::string_view bank,
                   const EdgeData& edge, const char* prefix) {
  // Element names are built from the prefix, such as "LeftType" and "LeftDistance".
  const std::string p = prefix;
  text(e, (p + "Type").c_str(), edge.type);
  // A user discharge has no coefficient, so the element is written empty.
  if (edge.type == "User Q")
    leaf(e, (p + "EdgeCoefficient").c_str(), "double", nullptr, {});
  else
    number(e, (p + "EdgeCoefficient").c_str(), QComp::edge_coef(bank, t), 4);
  number(e, (p + "Distance").c_str(), value_or_nan(edge.distance_m), 4, "m");
  // Whole ensembles, 0 decimals; NaN when the count is not known.
  number(e, (p + "NumberEnsembles").c_str(),
         edge.number_ensembles ? static_cast<double>(*edge.number_ensembles) : kNaN, 0);
}

void transect(pugi::xml_node root, const Measurement& m, std::size_t n,
              const Measurement::Properties& props) {
  const TransectData& t = m.transects[n];
  // A default QComp stands in when no discharge was computed for this transect.
  const QComp none;
  const QComp& q = n < m.discharge.size() ? m.discharge[n] : none;
  pugi::xml_node e = root.append_child("Transect");
  text(e, "Filename", t.file_name);
  text(e, "StartDateTime", utc_text(t.date_time.start_serial_time));
  text(e, "EndDateTime", utc_text(t.date_time.end_serial_time));

  pugi::xml_node discharge = e.append_child("Discharge");
  number(discharge, "Top", q.top, 3, "cms");
  number(discharge, "Middle", q.middle, 3, "cms");
  number(discharge, "Bottom", q.bottom, 3, "cms");
  number(discharge, "Left", q.left, 3, "cms");
  number(discharge, "Right", q.right, 3, "cms");
  number(discharge, "Total", q.total, 3, "cms");
  // Example: total 105 against uncorrected 100 gives 5.00 percent.
  number(discharge, "MovingBedPercentCorrection", (q.total / q.total_uncorrected - 1.0) * 100.0,
         2);

  pugi::xml_node edge = e.append_child("Edge");
  text(edge, "StartEdge", t.start_edge);
  text(edge, "RectangularEdgeMethod", t.edges.rec_edge_method);
  text(edge, "VelocityMethod", t.edges.vel_method);
  transect_edge(edge, t, "left", t.edges.left, "Left");
  transect_edge(edge, t, "right", t.edges.right, "Right");

  pugi::xml_node sensor = e.append_child("Sensor");
  // Sensor means come from each transect's own selected sources.
  text(sensor, "TemperatureSource", t.sensors.temperature_deg_c.selected);
  number(sensor, "MeanTemperature", nanmean(selected_data(t.sensors.temperature_deg_c)), 2,
         "degC");
  number(sensor, "MeanSalinity", nanmean(selected_data(t.sensors.salinity_ppt)), 0, "ppt");
  const SensorData* sos = t.sensors.speed_of_sound_mps.selected_source();
  text(sensor, "SpeedofSoundSource", sos != nullptr ? sos->source : std::string());
  number(sensor, "SpeedofSound", nanmean(selected_data(t.sensors.speed_of_sound_mps)), 4, "mps");

  pugi::xml_node other = e.append_child("Other");
  number(other, "Duration", t.date_time.transect_duration_sec, 2, "sec");
  // Per-transect properties are indexed by the transect's position in the measurement.
  number(other, "Width", props.width[n], 4, "m");
  number(other, "Area", props.area[n], 4, "sqm");
  number(other, "MeanBoatSpeed", props.avg_boat_speed[n], 4, "mps");
  number(other, "QoverA", props.avg_water_speed[n], 4, "mps");
  number(other, "CourseMadeGood", props.avg_boat_course[n], 2, "deg");
  number(other, "MeanFlowDirection", props.avg_water_dir[n], 2, "deg");
  // Only ensembles inside the transect are counted.
  integer(other, "NumberofEnsembles", static_cast<long long>(t.in_transect_idx.size()));
  const auto [bins, ensembles] = percent_invalid(t);
  number(other, "PercentInvalidBins", bins, 2);
  number(other, "PercentInvalidEns", ensembles, 2);
  const ArrayXd& pitch = selected_data(t.sensors.pitch_deg);
  const ArrayXd& roll = selected_data(t.sensors.roll_deg);
  number(other, "MeanPitch", nanmean(pitch), 2, "deg");
  number(other, "MeanRoll", nanmean(roll), 2, "deg");
  number(other, "PitchStdDev", nanstd(pitch), 2, "deg");
  number(other, "RollStdDev", nanstd(roll), 2, "deg");
  number(other, "ADCPDepth", draft_in_use(t), 4, "m");
}

// --- Channel summary ------------------------------------------------------------------------

// The mean course made good of the checked transects. A transect's course points from its
// start bank to the other, so reciprocal transects point opposite ways and their plain mean
// would be meaningless; each course is taken from the left bank to the right bank before the
// mean of the unit vectors is formed.
double mean_course_made_good(const Measurement& m, const std::vector<Index>& checked,
                             const Measurement::Properties& props) {
  // Sums of unit vectors, so the mean respects the wrap at north.
  double east = 0.0;
  double north = 0.0;
  Index count = 0;
  for (Index n : checked) {
    double course = props.avg_boat_course[static_cast<std::size_t>(n)];
    if (std::isnan(course))
      continue;
    // Example: a course of 270 from the right bank becomes 450, pointing the same way as 90 from
    // the left bank.
    if (starts_at_right(m.transects[static_cast<std::size_t>(n)].start_edge))
      course += 180.0;
    east += std::sin(course / kRadToDeg);
    north += std::cos(course / kRadToDeg);
    ++count;
  }
  // Courses that cancel exactly leave no direction, reported as NaN like having no course at all.
  if (count == 0 || (east == 0.0 && north == 0.0))
    return kNaN;
  return azimuth(east, north);
}

// A hydrographer's override: 0 stands for none here.
std::optional<double> override_of(const std::optional<double>& user) {
  // Both absent and zero mean no override.
  if (user && *user != 0.0)
    return user;
  return std::nullopt;
}

void uncertainty(pugi::xml_node summary, const Measurement& m) {
  // Without an uncertainty result a default one is used, its systematic part set to NaN.
  Uncertainty none;
  none.systematic = kNaN;
  const Uncertainty& u = m.uncertainty ? *m.uncertainty : none;
  pugi::xml_node e = summary.append_child("Uncertainty");
  number_if_known(e, "COV", u.cov, 1);
  number_if_known(e, "AutoRandom", u.cov_95, 1);
  number(e, "AutoInvalidData", u.invalid_95, 1);
  number(e, "AutoEdge", u.edges_95, 1);
  number(e, "AutoExtrapolation", u.extrapolation_95, 1);
  number(e, "AutoMovingBed", u.moving_bed_95, 1);
  number(e, "AutoSystematic", u.systematic, 1);
  number_if_known(e, "AutoTotal", u.total_95, 1);

  // Pairs each hydrographer override with its automatic value.
  struct Component {
    const char* user_name;
    const char* name;
    std::optional<double> user;
    double automatic;
  };
  const Component components[] = {
      {"UserRandom", "Random", override_of(u.cov_95_user), u.cov_95},
      {"UserInvalidData", "InvalidData", override_of(u.invalid_95_user), u.invalid_95},
      {"UserEdge", "Edge", override_of(u.edges_95_user), u.edges_95},
      {"UserExtrapolation", "Extrapolation", override_of(u.extrapolation_95_user),
       u.extrapolation_95},
      {"UserMovingBed", "MovingBed", override_of(u.moving_bed_95_user), u.moving_bed_95},
      {"UserSystematic", "Systematic", override_of(u.systematic_user), u.systematic},
  };
  // User elements only for the components that have an override.
  for (const Component& c : components)
    if (c.user)
      number(e, c.user_name, *c.user, 1);
  number_if_known(e, "UserTotal", u.total_95_user, 1);
  // The effective value is the override when there is one, else the automatic value; only Random
  // is skipped when NaN.
  for (const Component& c : components) {
    const double value = c.user.value_or(c.automatic);
    if (std::string_view(c.name) == "Random")
      number_if_known(e, c.name, value, 1);
    else
      number(e, c.name, value, 1);
  }
  number_if_known(e, "Total", u.total_95_user, 1);
}

void channel_summary(pugi::xml_node root, const Measurement& m, const std::vector<Index>& checked,
                     const Measurement::Properties& props) {
  // at() throws std::out_of_range if the means lack one of the keys read below.
  const std::map<std::string, double> q = Measurement::mean_discharges(m);
  const double total = q.at("total_mean");
  pugi::xml_node summary = root.append_child("ChannelSummary");

  pugi::xml_node discharge = summary.append_child("Discharge");
  number(discharge, "Top", q.at("top_mean"), 3, "cms");
  number(discharge, "Middle", q.at("mid_mean"), 3, "cms");
  number(discharge, "Bottom", q.at("bot_mean"), 3, "cms");
  number(discharge, "Left", q.at("left_mean"), 3, "cms");
  number(discharge, "Right", q.at("right_mean"), 3, "cms");
  number(discharge, "Total", total, 3, "cms");
  number(discharge, "MovingBedPercentCorrection", (total / q.at("uncorrected_mean") - 1.0) * 100.0,
         2);

  uncertainty(summary, m);

  const std::size_t all = m.transects.size();  // the measurement's entry of the properties
  pugi::xml_node other = summary.append_child("Other");
  number(other, "MeanWidth", props.width[all], 4, "m");
  // The variations are written only when known; the means always.
  number_if_known(other, "WidthCOV", props.width_cov[all], 4);
  number(other, "MeanArea", props.area[all], 4, "sqm");
  number_if_known(other, "AreaCOV", props.area_cov[all], 2);
  number(other, "MeanBoatSpeed", props.avg_boat_speed[all], 4, "mps");
  number(other, "MeanQoverA", props.avg_water_speed[all], 4, "mps");
  // Computed from the checked transects rather than taken from the properties.
  number(other, "MeanCourseMadeGood", mean_course_made_good(m, checked, props), 2, "deg");
  number(other, "MeanFlowDirection", props.avg_water_dir[all], 2, "deg");
  number(other, "MeanDepth", props.avg_depth[all], 4, "m");
  number(other, "MaximumDepth", props.max_depth[all], 4, "m");
  number(other, "MaximumWaterSpeed", props.max_water_speed[all], 4, "mps");
  // Counts checked transects only.
  integer(other, "NumberofTransects", static_cast<long long>(checked.size()));
  number(other, "Duration", Measurement::measurement_duration(m), 2, "sec");
  // Shares of the mean total: a left mean of 2.5 of a total of 100 gives 2.50.
  number(other, "LeftQPer", 100.0 * q.at("left_mean") / total, 2);
  number(other, "RightQPer", 100.0 * q.at("right_mean") / total, 2);
  number(other, "InvalidCellsQPer", 100.0 * q.at("int_cells_mean") / total, 2);
  number(other, "InvalidEnsQPer", 100.0 * q.at("int_ensembles_mean") / total, 2);
  text(other, "UserRating", m.user_rating.empty() ? "Not Rated" : m.user_rating);
  // NaN unless both the extrapolation fit and its sensitivity result exist.
  const double q_pp = m.extrap_fit && m.extrap_fit->q_sensitivity
                          ? m.extrap_fit->q_sensitivity->q_pp_mean
                          : kNaN;
  number(other, "DischargePPDefault", q_pp, 2);
}

// Every comment on one line, each followed by " |||"; line breaks become " |||" too.
std::string comments_text(const std::vector<std::string>& comments) {
  // Example: comments "a\r\nb" and "c" give "a |||b ||||c |||".
  std::string all;
  for (const std::string& comment : comments) {
    std::string line;
    for (std::size_t i = 0; i < comment.size(); ++i) {
      const char c = comment[i];
      if (c == '\r' || c == '\n') {
        line += " |||";
        // A lone "\r" or "\n" is one break, "\n\r" two.
        if (c == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n')
          ++i;  // "\r\n" is one line break
      } else {
        line += c;
      }
    }
    all += line + " |||";
  }
  return all;
}

}  // namespace

std::string xml_summary(const Measurement& m, const std::string& version,
                        const std::string& dulo_filename) {
  // The first transect, checked or not, gives the instrument and the settings.
  const TransectData no_transect;
  // A default transect stands in when the measurement has none, so the sections can still be
  // built.
  const TransectData& first = m.transects.empty() ? no_transect : m.transects[0];
  const std::vector<Index> checked = Measurement::checked_transects(m);
  // Computed once; its last entry, at index transects.size(), holds the measurement as a whole.
  const Measurement::Properties props = Measurement::compute_measurement_properties(m);

  pugi::xml_document doc;
  // The declaration and the stylesheet instruction come before the root element.
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node stylesheet = doc.append_child(pugi::node_pi);
  stylesheet.set_name("xml-stylesheet");
  stylesheet.set_value(kStylesheet);

  pugi::xml_node root = doc.append_child("Channel");
  // Both attributes go through xml_safe_text like every element text.
  root.append_attribute("DuloFilename") = xml_safe_text(dulo_filename).c_str();
  root.append_attribute("DuloVersion") = xml_safe_text(version).c_str();

  // The section appears when a name or a number is known; SiteID is written in it even when empty.
  if (!m.station_name.empty() || !m.station_number.empty()) {
    pugi::xml_node site = root.append_child("SiteInformation");
    if (!m.station_name.empty())
      text(site, "StationName", m.station_name);
    text(site, "SiteID", m.station_number);
  }
  quality_assurance(root, m);
  instrument(root, m, first);
  processing(root, m, version, first, checked);
  // Transect elements follow the order of the checked list.
  for (Index n : checked)
    transect(root, m, static_cast<std::size_t>(n), props);
  channel_summary(root, m, checked, props);
  if (m.comments.size() > 1)
    text(root, "UserComment", comments_text(m.comments));

  std::ostringstream out;
  // Indented with tabs and encoded as UTF-8.
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void write_xml_summary(const std::string& file, const Measurement& m, const std::string& version) {
  // Only the final path component counts, so directories never reach the name.
  const std::string base = std::filesystem::path(file).filename().string();
  // The last four characters are dropped: "site.xml" gives "site"; names of four characters or
  // fewer give "".
  const std::string name = base.size() > 4 ? base.substr(0, base.size() - 4) : std::string();
  write_file_atomically(file, xml_summary(m, version, name));
}

}  // namespace dulo
