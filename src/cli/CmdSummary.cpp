// dulo-cli summary FILE.mmt | FILE.mat... [--processing KIND] [--checked-only]
// [--set KEY=VALUE]... [--extrap TOP,BOT,EXP | --extrap Automatic] [--json]: loads a measurement
// (a WinRiver II MMT file with its PD0 files, or the RiverSurveyor Live exports of one measurement
// with the moving-bed tests beside them), computes every transect's discharge with the moving-bed
// correction, and prints it per transect with its start time and duration, the mean over the
// checked transects, the moving-bed tests, the sensitivity of the mean discharge to the
// extrapolation, its uncertainty and the quality checks of every area with their messages.

#include "Commands.h"
#include "MeasurementOptions.h"
#include "SummaryJson.h"

#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/ExtrapQSensitivity.h"
#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"
#include "dulo/numeric/parallel.h"
#include "dulo/transect/CoordinateTransform.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo::cli {

namespace {

using Json = nlohmann::ordered_json;

Json number_json(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

std::string shown(double value, int decimals = 3) {
  if (!std::isfinite(value))
    return "-";
  std::string text = format_fixed(value, decimals);
  // A value that rounds to zero is shown without a sign.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
    text.erase(0, 1);
  return text;
}

// Right-aligns by default and never truncates: text already at or over width comes back unchanged
// and pushes later columns along.
std::string padded(std::string text, std::size_t width, bool right = true) {
  if (text.size() >= width)
    return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}


// The navigation reference as WinRiver II names it.
std::string navigation_reference(const Measurement& m) {
  // Uses the boat velocity reference selected in the first transect. It falls back to "BT" when
  // there are no transects or boat_ref_of gives no name.
  if (m.transects.empty())
    return "BT";
  return MovingBedTests::boat_ref_of(m.transects.front().boat_vel.selected).value_or("BT");
}

// "2019-06-12T15:30:00Z" (UTC, with the fraction of a second when there is one).
std::string iso_time(double seconds) {
  // Splits the value into whole seconds, converted with gmtime_r, and milliseconds rounded from
  // the fraction. For example, 15.25 gets ".250". A fraction that rounds to 0 or to 1000 adds
  // nothing, so 12.9996 prints the ":12" second with no fraction. Non-finite input or a failed
  // conversion gives an empty string.
  if (!std::isfinite(seconds))
    return {};
  const double whole = std::floor(seconds);
  const auto t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr)
    return {};
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = buf;
  const long ms = std::lround((seconds - whole) * 1000.0);
  if (ms > 0 && ms < 1000) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03ld", ms);
    text += frac;
  }
  return text + "Z";
}

Json optional_json(const std::optional<double>& value) {
  return value ? number_json(*value) : Json(nullptr);
}

// Writes one object per moving-bed test, in the order of m.mb_tests.
Json tests_json(const Measurement& m) {
  Json tests = Json::array();
  for (const MovingBedTests& t : m.mb_tests)
    tests.push_back({{"file", t.transect.file_name},
                     {"type", t.type},
                     {"selected", t.selected},
                     {"use_2_correct", t.use_2_correct},
                     {"user_valid", t.user_valid},
                     {"duration_s", number_json(t.duration_sec)},
                     {"mb_spd_mps", number_json(t.mb_spd_mps)},
                     {"percent_mb", number_json(t.percent_mb)},
                     {"moving_bed", t.moving_bed},
                     {"test_quality", t.test_quality},
                     {"messages", t.messages}});
  return tests;
}

// The six standard combinations (and the manual one) with their mean totals and their
// differences from the mean of the combination in force.
struct SensitivityRow {
  std::string name, top, bottom;
  double exponent, q_mean, per_diff;
};

// Always gives the six standard rows in this order. The plain rows use exponent 0.1667, and the
// _opt rows use the fitted pp_exp or ns_exp. A manual row is added only when man_top is non-empty.
// Both the JSON and the text table follow this order.
std::vector<SensitivityRow> sensitivity_rows(const ExtrapQSensitivity& s) {
  std::vector<SensitivityRow> rows = {
      {"pp", "Power", "Power", 0.1667, s.q_pp_mean, s.q_pp_per_diff},
      {"pp_opt", "Power", "Power", s.pp_exp, s.q_pp_opt_mean, s.q_pp_opt_per_diff},
      {"cns", "Constant", "No Slip", 0.1667, s.q_cns_mean, s.q_cns_per_diff},
      {"cns_opt", "Constant", "No Slip", s.ns_exp, s.q_cns_opt_mean, s.q_cns_opt_per_diff},
      {"3p_ns", "3-Point", "No Slip", 0.1667, s.q_3p_ns_mean, s.q_3p_ns_per_diff},
      {"3p_ns_opt", "3-Point", "No Slip", s.ns_exp, s.q_3p_ns_opt_mean, s.q_3p_ns_opt_per_diff}};
  if (!s.man_top.empty())
    rows.push_back({"manual", s.man_top, s.man_bot, s.man_exp, s.q_man_mean, s.q_man_per_diff});
  return rows;
}

// An absent sensitivity becomes null rather than an empty object.
Json sensitivity_json(const std::optional<ExtrapQSensitivity>& s) {
  if (!s)
    return nullptr;
  Json rows = Json::array();
  for (const SensitivityRow& r : sensitivity_rows(*s))
    rows.push_back({{"name", r.name},
                    {"top", r.top},
                    {"bottom", r.bottom},
                    {"exponent", number_json(r.exponent)},
                    {"q_mean", number_json(r.q_mean)},
                    {"per_diff", number_json(r.per_diff)}});
  return {{"pp_exp", number_json(s->pp_exp)},
          {"ns_exp", number_json(s->ns_exp)},
          {"combinations", std::move(rows)}};
}

// User-entered values that are unset become null inside "user". The automatic values are written
// as numbers or null.
Json uncertainty_json(const std::optional<Uncertainty>& u) {
  if (!u)
    return nullptr;
  return {{"cov", number_json(u->cov)},
          {"cov_95", number_json(u->cov_95)},
          {"invalid_95", number_json(u->invalid_95)},
          {"edges_95", number_json(u->edges_95)},
          {"extrapolation_95", number_json(u->extrapolation_95)},
          {"moving_bed_95", number_json(u->moving_bed_95)},
          {"systematic", number_json(u->systematic)},
          {"total_95", number_json(u->total_95)},
          {"user",
           {{"cov_95", optional_json(u->cov_95_user)},
            {"invalid_95", optional_json(u->invalid_95_user)},
            {"edges_95", optional_json(u->edges_95_user)},
            {"extrapolation_95", optional_json(u->extrapolation_95_user)},
            {"moving_bed_95", optional_json(u->moving_bed_95_user)},
            {"systematic", optional_json(u->systematic_user)}}},
          {"total_95_user", number_json(u->total_95_user)}};
}

// Areas are keyed in message_order, and ordered_json keeps that order in the output.
Json qa_json(const std::optional<QAData>& qa) {
  if (!qa)
    return nullptr;
  Json areas = Json::object();
  for (const std::string& key : QAData::message_order()) {
    const QAArea& a = *qa->area(key);
    Json messages = Json::array();
    for (const QAMessage& msg : a.messages)
      messages.push_back({{"text", msg.text}, {"priority", msg.priority}, {"module", msg.module}});
    areas[key] = {{"status", a.status}, {"messages", std::move(messages)}};
  }
  return areas;
}

// Pairs each output key with its key in the map that mean_discharges returns. at() throws
// std::out_of_range if a name is missing from that map.
const char* const kMeanKeys[][2] = {{"top", "top_mean"},
                                    {"middle", "mid_mean"},
                                    {"bottom", "bot_mean"},
                                    {"left", "left_mean"},
                                    {"right", "right_mean"},
                                    {"total", "total_mean"},
                                    {"total_uncorrected", "uncorrected_mean"}};

// m.discharge is indexed in step with m.transects, so it needs at least as many entries as there
// are transects.
Json document_json(const Measurement& m, const std::optional<Extrap>& fit) {
  Json transects = Json::array();
  for (std::size_t n = 0; n < m.transects.size(); ++n) {
    const TransectData& t = m.transects[n];
    const QComp& q = m.discharge[n];
    transects.push_back(
        {{"file", t.file_name},
         {"checked", t.checked},
         {"start_edge", t.start_edge},
         {"start_time", iso_time(t.date_time.start_serial_time)},
         {"duration_s", number_json(t.date_time.transect_duration_sec)},
         {"extrap",
          {{"top", t.extrap.top_method},
           {"bottom", t.extrap.bot_method},
           {"exponent", optional_json(t.extrap.exponent)}}},
         {"q",
          {{"top", number_json(q.top)},
           {"middle", number_json(q.middle)},
           {"bottom", number_json(q.bottom)},
           {"left", number_json(q.left)},
           {"right", number_json(q.right)},
           {"total", number_json(q.total)},
           {"total_uncorrected", number_json(q.total_uncorrected)},
           {"correction_factor", optional_json(q.correction_factor)}}}});
  }
  const std::map<std::string, double> means = Measurement::mean_discharges(m);
  Json mean = Json::object();
  for (const auto& [key, name] : kMeanKeys)
    mean[key] = number_json(means.at(name));
  // "file" is an empty string when the measurement names no files.
  return {{"source", m.source},
          {"processing", m.processing},
          {"file", m.files.empty() ? std::string() : m.files.front()},
          {"station_name", m.station_name},
          {"station_number", m.station_number},
          {"navigation_reference", navigation_reference(m)},
          {"extrap_fit", fit ? Json{{"fit_method", fit->automatic ? "Automatic" : "Manual"},
                                    {"top", fit->top},
                                    {"bottom", fit->bot},
                                    {"exponent", number_json(fit->exponent)}}
                             : Json(nullptr)},
          {"transects", std::move(transects)},
          {"mean", std::move(mean)},
          {"duration_s", number_json(Measurement::measurement_duration(m))},
          {"moving_bed_tests", tests_json(m)},
          {"extrap_sensitivity",
           sensitivity_json(m.extrap_fit ? m.extrap_fit->q_sensitivity : std::nullopt)},
          {"uncertainty", uncertainty_json(m.uncertainty)},
          {"qa", qa_json(m.qa)}};
}

// "1 h 02 min 05 s", "12 min 05 s" or "45 s".
std::string duration_text(double seconds) {
  // Rounds to whole seconds first. For example, 3725 s gives "1 h 02 min 05 s", 725 s gives "12
  // min 05 s", and non-finite input gives "-".
  if (!std::isfinite(seconds))
    return "-";
  const long s = std::lround(seconds);
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld h %02ld min %02ld s", s / 3600, s / 60 % 60, s % 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld s", s);
  return buf;
}

void print_text(std::ostream& out, const Measurement& m, const std::optional<Extrap>& fit) {
  out << m.source << " measurement " << (m.files.empty() ? std::string() : m.files.front())
      << "\n";
  if (!m.station_name.empty() || !m.station_number.empty())
    out << "Station            " << m.station_name
        << (m.station_number.empty() ? "" : " (" + m.station_number + ")") << "\n";
  out << "Processing         " << (m.processing.empty() ? "as acquired" : m.processing) << "\n";
  out << "Navigation ref.    " << navigation_reference(m) << "\n";
  if (fit)
    out << "Extrapolation      "
        << (fit->automatic ? "automatic fit of the checked transects: " : "manual: ") << fit->top
        << "/" << fit->bot << " " << shown(fit->exponent, 4) << "\n";
  out << "\n";
  out << "Discharge (m3/s)\n";
  // The file column is at least 4 wide so the "File" header fits.
  std::size_t file_width = 4;
  for (const TransectData& t : m.transects)
    file_width = std::max(file_width, t.file_name.size());
  out << padded("File", file_width, false) << "  Chk  Start  Start time (UTC)     "
      << padded("Dur. s", 7) << "  Extrapolation           " << padded("Top", 9)
      << padded("Middle", 11) << padded("Bottom", 10) << padded("Left", 9) << padded("Right", 9)
      << padded("Total", 11) << padded("MB corr.", 10) << "\n";
  for (std::size_t n = 0; n < m.transects.size(); ++n) {
    const TransectData& t = m.transects[n];
    const QComp& q = m.discharge[n];
    const std::string extrap = t.extrap.top_method + "/" + t.extrap.bot_method + " " +
                               shown(t.extrap.exponent.value_or(kNaN), 4);
    // A start time longer than 20 characters carries a fraction. "2019-06-12T15:30:00.250Z" is cut
    // to its first 19 characters plus "Z", which fills the 20-wide column.
    std::string start = iso_time(t.date_time.start_serial_time);
    if (start.size() > 20)
      start = start.substr(0, 19) + "Z";  // whole seconds in the table
    out << padded(t.file_name, file_width, false) << "  " << (t.checked ? "yes" : "no ") << "  "
        << padded(t.start_edge, 5, false) << "  " << padded(start.empty() ? "-" : start, 20, false)
        << " " << padded(shown(t.date_time.transect_duration_sec, 1), 7) << "  "
        << padded(extrap, 22, false) << "  " << padded(shown(q.top), 9)
        << padded(shown(q.middle), 11) << padded(shown(q.bottom), 10) << padded(shown(q.left), 9)
        << padded(shown(q.right), 9) << padded(shown(q.total), 11)
        << padded(q.correction_factor ? shown(*q.correction_factor, 4) : "-", 10) << "\n";
  }
  const std::map<std::string, double> means = Measurement::mean_discharges(m);
  // The mean row is labelled with the number of checked transects, the same ones whose means
  // mean_discharges reports.
  const std::size_t checked = Measurement::checked_transects(m).size();
  out << padded("Mean of " + std::to_string(checked) + " checked", file_width + 61, false)
      << padded(shown(means.at("top_mean")), 9) << padded(shown(means.at("mid_mean")), 11)
      << padded(shown(means.at("bot_mean")), 10) << padded(shown(means.at("left_mean")), 9)
      << padded(shown(means.at("right_mean")), 9) << padded(shown(means.at("total_mean")), 11)
      << "\n";
  // The explanation prints only when some transect has a correction factor present and different
  // from 1.0.
  if (std::any_of(m.discharge.begin(), m.discharge.end(), [](const QComp& q) {
        return q.correction_factor && *q.correction_factor != 1.0;
      }))
    out << "Top, middle and bottom as measured; the total has them corrected for the moving "
           "bed (MB corr.), the edges not.\n";
  out << "Duration of the checked transects: "
      << duration_text(Measurement::measurement_duration(m)) << "\n";

  out << "\nMoving-bed tests\n";
  // With no tests, "none" is printed and the header is left out.
  if (m.mb_tests.empty())
    out << "  none\n";
  std::size_t test_width = 4;
  for (const MovingBedTests& t : m.mb_tests)
    test_width = std::max(test_width, t.transect.file_name.size());
  if (!m.mb_tests.empty())
    out << padded("File", test_width, false) << "  Type        Sel  Use  Quality   MB   "
        << padded("MB speed", 9) << padded("% MB", 8) << "\n";
  for (const MovingBedTests& t : m.mb_tests) {
    out << padded(t.transect.file_name, test_width, false) << "  " << padded(t.type, 10, false)
        << "  " << (t.selected ? "yes" : "no ") << "  " << (t.use_2_correct ? "yes" : "no ")
        << "  " << padded(t.test_quality, 8, false) << "  " << padded(t.moving_bed, 3, false)
        << "  " << padded(shown(t.mb_spd_mps), 9) << padded(shown(t.percent_mb, 1), 8) << "\n";
    for (const std::string& message : t.messages)
      out << "    " << message << "\n";
  }

  // Appears only when an extrapolation fit with a sensitivity result exists. The manual row is the
  // one marked "(in force)".
  if (m.extrap_fit && m.extrap_fit->q_sensitivity) {
    out << "\nExtrapolation sensitivity (mean of the checked transects, m3/s)\n";
    for (const SensitivityRow& r : sensitivity_rows(*m.extrap_fit->q_sensitivity))
      out << "  " << padded(r.top + "/" + r.bottom, 18, false) << padded(shown(r.exponent, 4), 7)
          << padded(shown(r.q_mean), 12) << padded(shown(r.per_diff, 2), 9) << " %"
          << (r.name == "manual" ? "  (in force)" : "") << "\n";
  }

  if (m.uncertainty) {
    const Uncertainty& u = *m.uncertainty;
    out << "\nUncertainty (95 %, per cent of the mean discharge)\n";
    // Prints one row per component. The user column appears only when the user has set a value for
    // it.
    const auto row = [&](const char* name, double automatic, const std::optional<double>& user) {
      out << "  " << padded(name, 22, false) << padded(shown(automatic, 2), 8)
          << (user ? "   user " + shown(*user, 2) : std::string()) << "\n";
    };
    row("Random", u.cov_95, u.cov_95_user);
    row("Invalid data", u.invalid_95, u.invalid_95_user);
    row("Edges", u.edges_95, u.edges_95_user);
    row("Extrapolation", u.extrapolation_95, u.extrapolation_95_user);
    row("Moving bed", u.moving_bed_95, u.moving_bed_95_user);
    row("Systematic (1 s.d.)", u.systematic, u.systematic_user);
    out << "  " << padded("Total", 22, false) << padded(shown(u.total_95, 2), 8);
    // The user total is shown only when it is finite and differs from the automatic total.
    if (u.total_95_user != u.total_95 && std::isfinite(u.total_95_user))
      out << "   with the user's values " << shown(u.total_95_user, 2);
    out << "\n  COV of the checked totals: " << shown(u.cov, 2) << " %\n";
  }

  if (m.qa) {
    out << "\nQuality checks\n";
    for (const std::string& key : QAData::message_order())
      out << "  " << padded(key, 15, false) << m.qa->area(key)->status << "\n";
    const std::vector<QAMessage> messages = m.qa->all_messages();
    if (!messages.empty())
      out << "Messages\n";
    for (const QAMessage& msg : messages)
      out << "  " << (msg.priority == 1 ? "warning  " : "caution  ") << msg.text << "\n";
  }
}


// What the command line asks of the summary, checked.
struct Request {
  MeasurementArgs measurement;
  // Set by check_measurement_files before loading. files_to_load and the error message in
  // summarize branch on it.
  bool mmt = false;  // a WinRiver II measurement, else RiverSurveyor Live exports or a saved file
  std::optional<Extrap> extrap;
  bool json = false;
};

// How many files loading the measurement reads: the MMT file with the PD0 files it names (only
// the checked transects' with `checked_only`), or the exports given. 1 when the MMT file cannot
// be read (its loading will say why).
std::size_t files_to_load(const Request& r) {
  const std::vector<std::string>& files = r.measurement.files;
  if (!r.mmt)
    return files.size();
  try {
    const MMTtrdi mmt(files.front());
    std::size_t n = 1;
    for (const MMTtransect& t : mmt.transects)
      if (!r.measurement.checked_only || t.Checked == 1)
        n += t.Files.size();
    for (const MMTtransect& t : mmt.mbt_transects)
      n += t.Files.size();
    return n;
  } catch (const std::exception&) {
    return 1;
  }
}

// "Loading N files..." on the terminal while they load; the line is cleared when done.
class LoadingNote {
 public:
  // The note shows only when show is set and more than one file is loading. The 1 returned for an
  // unreadable MMT file therefore suppresses it.
  LoadingNote(std::ostream& err, std::size_t files, bool show)
      : err_(show && files > 1 ? &err : nullptr),
        text_("Loading " + std::to_string(files) + " files...") {
    if (err_ != nullptr)
      *err_ << text_ << std::flush;
  }
  // Overwrites the note with spaces between carriage returns, so the next line written to err
  // starts clean.
  ~LoadingNote() {
    if (err_ != nullptr)
      *err_ << '\r' << std::string(text_.size(), ' ') << '\r' << std::flush;
  }
  // Copying is deleted because each copy's destructor would erase the line again.
  LoadingNote(const LoadingNote&) = delete;
  LoadingNote& operator=(const LoadingNote&) = delete;

 private:
  std::ostream* err_;
  std::string text_;
};

int summarize(Request r, const Streams& s) {
  std::ostream& err = s.err;
  std::optional<Measurement> m;
  try {
    // The note lives inside the try block, so it is erased before any error or warning is written.
    // Without progress, 0 is passed and files_to_load is not called, which avoids reading the MMT
    // file a second time.
    const LoadingNote note(err, s.show_progress ? files_to_load(r) : 0, s.show_progress);
    m.emplace(load_measurement(r.measurement, r.mmt, &r.extrap));
  } catch (const FileError& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "dulo-cli: " << r.measurement.files.front() << ": " << e.what() << "\n";
    return 1;
  }
  // Load warnings go to err before any output on out.
  for (const std::string& w : m->load_warnings)
    err << "dulo-cli: warning: " << w << "\n";
  // A measurement with no transects is an error, and the MMT message names the likely causes.
  if (m->transects.empty()) {
    err << "dulo-cli: " << r.measurement.files.front()
        << (r.mmt ? ": no discharge transect could be loaded (PD0 files missing or without water "
                    "track)\n"
                  : ": no discharge transect could be loaded\n");
    return 1;
  }
  if (r.json)
    s.out << summary_json_text(*m, r.extrap) << "\n";
  else
    print_text(s.out, *m, r.extrap);
  return 0;
}

}  // namespace

// Non-finite doubles become null. A bool or string is passed through, and any other alternative
// becomes null.
nlohmann::ordered_json setting_value_json(const SettingValue& v) {
  if (const auto* d = std::get_if<double>(&v))
    return std::isfinite(*d) ? Json(*d) : Json(nullptr);
  if (const auto* b = std::get_if<bool>(&v))
    return *b;
  if (const auto* t = std::get_if<std::string>(&v))
    return *t;
  return nullptr;
}

nlohmann::ordered_json summary_json(const Measurement& m, const std::optional<Extrap>& fit) {
  return document_json(m, fit);
}

std::string summary_json_text(const Measurement& m, const std::optional<Extrap>& fit, int indent) {
  // Uses the same replace handler as the pd0 output, so invalid UTF-8 in names does not make dump
  // throw.
  return document_json(m, fit).dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The options live in a shared_ptr filled during parsing. The returned Action builds a Request
// from them and hands it to summarize.
Action add_summary(CLI::App& parent) {
  CLI::App& command = add_command(
      parent, "summary",
      "summary FILE.mmt|FILE.mat... [--processing Dulo|None|Original] [--checked-only] [--set "
      "KEY=VALUE]... "
      "[--extrap TOP,BOT,EXP|Automatic] [--json]",
      "compute and list every transect's discharge (top, middle, bottom, edges, total, moving-bed "
      "correction), the moving-bed tests and the extrapolation sensitivity");
  struct Options {
    MeasurementArgs measurement;
    std::string extrap;
    bool json = false;
  };
  const auto options = std::make_shared<Options>();
  add_measurement_options(command, options->measurement);
  add_extrap_option(command, options->extrap);
  command.add_flag("--json", options->json, "write JSON instead of text");

  return [options, &command](const Streams& s) {
    const Options& o = *options;
    Request r;
    if (const int code = check_measurement_files(command, o.measurement, s, r.mmt); code != 0)
      return code;
    r.measurement = o.measurement;
    if (!o.extrap.empty()) {
      std::string problem;
      r.extrap = parse_extrap(o.extrap, problem);
    }
    r.json = o.json;
    // summarize takes the Request by value, so moving it avoids copying the file list.
    return summarize(std::move(r), s);
  };
}

}  // namespace dulo::cli
