// dulo-cli summary FILE.mmt | FILE.mat... [--processing KIND] [--extrap TOP,BOT,EXP | --extrap
// Automatic] [--json]: loads a measurement (a WinRiver II MMT file with its PD0 files, or the
// RiverSurveyor Live exports of one measurement with the moving-bed tests beside them), computes
// every transect's discharge with the moving-bed correction, and prints it per transect with the
// moving-bed tests and the sensitivity of the mean discharge to the extrapolation.

#include "Commands.h"

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/measurement/SonTekMovingBedFiles.h"
#include "dulo/measurement/LoadTrdi.h"
#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/ExtrapQSensitivity.h"
#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"
#include "dulo/numeric/parallel.h"
#include "dulo/transect/CoordinateTransform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dulo::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "Usage: dulo-cli summary FILE.mmt|FILE.mat... [--processing Original] [--extrap TOP,BOT,EXP | "
    "--extrap Automatic] [--json]";

struct Extrap {
  bool automatic = false;  // the fit of the measurement's composite profile
  std::string top;
  std::string bot;
  double exponent = kNaN;
};

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The method name as Dulo spells it, or "" when `text` names none of `names`.
std::string canonical(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same_text(text, n))
      return std::string(n);
  return {};
}

// "Power,Power,0.1667" → the manual fit; an error message otherwise.
std::optional<Extrap> parse_extrap(const std::string& text, std::string& problem) {
  if (same_text(text, "Automatic"))
    return Extrap{.automatic = true, .top = {}, .bot = {}, .exponent = kNaN};
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 3) {
    problem = "--extrap takes TOP,BOT,EXP (for example Power,Power,0.1667) or Automatic, got '" +
              text + "'";
    return std::nullopt;
  }
  Extrap e;
  e.top = canonical(trim_blanks(parts[0]), {"Power", "Constant", "3-Point"});
  e.bot = canonical(trim_blanks(parts[1]), {"Power", "No Slip"});
  e.exponent = valid_number(trim_blanks(parts[2]));
  if (e.top.empty()) {
    problem = "unknown top method '" + parts[0] + "' (Power, Constant or 3-Point)";
    return std::nullopt;
  }
  if (e.bot.empty()) {
    problem = "unknown bottom method '" + parts[1] + "' (Power or No Slip)";
    return std::nullopt;
  }
  if (!(e.exponent > 0 && e.exponent <= 1)) {
    problem = "the exponent must be a number in (0, 1], got '" + parts[2] + "'";
    return std::nullopt;
  }
  return e;
}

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

std::string padded(std::string text, std::size_t width, bool right = true) {
  if (text.size() >= width)
    return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

struct Row {
  const TransectData* transect;
  std::string top_method, bot_method;
  double exponent = kNaN;
  QComp q;
};

// One measurement as loaded from any source.
struct Loaded {
  std::string source;      // "TRDI", "SonTek" or "Nortek"
  std::string processing;  // "WR2" for WinRiver II's own, empty for RiverSurveyor Live's
  std::string file;        // the MMT file, or the first transect file
  std::string station_name;
  std::string station_number;
  std::string nav_ref;
  std::vector<TransectData> transects;
  std::vector<MovingBedTests> mb_tests;
  std::vector<std::string> warnings;  // moving-bed test files left out, and why
};

bool is_mat(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mat");
}

bool is_mmt(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mmt");
}

Loaded load_mmt(const std::string& file) {
  TrdiMeasurement m = load_trdi(file);
  Loaded l;
  l.source = "TRDI";
  l.processing = m.processing;
  l.file = m.file;
  l.station_name = std::move(m.station_name);
  l.station_number = std::move(m.station_number);
  l.nav_ref = std::move(m.nav_ref);
  l.transects = std::move(m.transects);
  l.mb_tests = std::move(m.mb_tests);
  return l;
}

// The transects given, the moving-bed tests given among them, and those beside them.
Loaded load_mat(const std::vector<std::string>& files) {
  std::vector<std::string> transect_files;
  std::vector<std::string> test_files;
  for (const std::string& f : files)
    (sontek_moving_bed_test_type(f).empty() ? transect_files : test_files).push_back(f);
  if (transect_files.empty())
    throw std::invalid_argument(
        "only moving-bed test files were given; name the measurement's transect files too");
  SonTekMeasurement m = load_sontek(transect_files);
  std::vector<std::pair<std::string, std::string>> dropped;
  load_sontek_moving_bed_tests(m, test_files, &dropped);
  Loaded l;
  l.source = m.source;
  l.processing = m.processing;
  l.file = transect_files.front();
  l.station_name = std::move(m.station_name);
  l.station_number = std::move(m.station_number);
  // As WinRiver II names the references.
  l.nav_ref = MovingBedTests::boat_ref_of(m.nav_ref).value_or("BT");
  l.transects = std::move(m.transects);
  l.mb_tests = std::move(m.mb_tests);
  for (const auto& [f, why] : dropped)
    l.warnings.push_back(f + ": moving-bed test left out: " + why);
  return l;
}

Json optional_json(const std::optional<double>& value) {
  return value ? number_json(*value) : Json(nullptr);
}

Json tests_json(const Loaded& m) {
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

Json document_json(const Loaded& m, const std::optional<Extrap>& fit, const std::vector<Row>& rows,
                   const std::optional<ExtrapQSensitivity>& sensitivity) {
  Json transects = Json::array();
  for (const Row& r : rows) {
    const TransectData& t = *r.transect;
    transects.push_back(
        {{"file", t.file_name},
         {"checked", t.checked},
         {"start_edge", t.start_edge},
         {"extrap",
          {{"top", r.top_method}, {"bottom", r.bot_method}, {"exponent", number_json(r.exponent)}}},
         {"q",
          {{"top", number_json(r.q.top)},
           {"middle", number_json(r.q.middle)},
           {"bottom", number_json(r.q.bottom)},
           {"left", number_json(r.q.left)},
           {"right", number_json(r.q.right)},
           {"total", number_json(r.q.total)},
           {"total_uncorrected", number_json(r.q.total_uncorrected)},
           {"correction_factor", optional_json(r.q.correction_factor)}}}});
  }
  return {{"source", m.source},
          {"processing", m.processing},
          {"file", m.file},
          {"station_name", m.station_name},
          {"station_number", m.station_number},
          {"navigation_reference", m.nav_ref},
          {"extrap_fit", fit ? Json{{"fit_method", fit->automatic ? "Automatic" : "Manual"},
                                    {"top", fit->top},
                                    {"bottom", fit->bot},
                                    {"exponent", number_json(fit->exponent)}}
                             : Json(nullptr)},
          {"transects", std::move(transects)},
          {"moving_bed_tests", tests_json(m)},
          {"extrap_sensitivity", sensitivity_json(sensitivity)}};
}

void print_text(std::ostream& out, const Loaded& m, const std::optional<Extrap>& fit,
                const std::vector<Row>& rows,
                const std::optional<ExtrapQSensitivity>& sensitivity) {
  out << m.source << " measurement " << m.file << "\n";
  if (!m.station_name.empty() || !m.station_number.empty())
    out << "Station            " << m.station_name
        << (m.station_number.empty() ? "" : " (" + m.station_number + ")") << "\n";
  out << "Processing         " << (m.processing.empty() ? "as acquired" : m.processing) << "\n";
  out << "Navigation ref.    " << m.nav_ref << "\n";
  if (fit)
    out << "Extrapolation      "
        << (fit->automatic ? "automatic fit of the checked transects: " : "manual: ") << fit->top
        << "/" << fit->bot << " " << shown(fit->exponent, 4) << "\n";
  out << "\n";
  out << "Discharge (m3/s)\n";
  std::size_t file_width = 4;
  for (const Row& r : rows)
    file_width = std::max(file_width, r.transect->file_name.size());
  out << padded("File", file_width, false) << "  Chk  Start  Extrapolation           "
      << padded("Top", 9) << padded("Middle", 11) << padded("Bottom", 10) << padded("Left", 9)
      << padded("Right", 9) << padded("Total", 11) << padded("MB corr.", 10) << "\n";
  for (const Row& r : rows) {
    const TransectData& t = *r.transect;
    const std::string extrap = r.top_method + "/" + r.bot_method + " " + shown(r.exponent, 4);
    out << padded(t.file_name, file_width, false) << "  " << (t.checked ? "yes" : "no ") << "  "
        << padded(t.start_edge, 5, false) << "  " << padded(extrap, 22, false) << "  "
        << padded(shown(r.q.top), 9) << padded(shown(r.q.middle), 11)
        << padded(shown(r.q.bottom), 10) << padded(shown(r.q.left), 9)
        << padded(shown(r.q.right), 9) << padded(shown(r.q.total), 11)
        << padded(r.q.correction_factor ? shown(*r.q.correction_factor, 4) : "-", 10) << "\n";
  }

  if (std::any_of(rows.begin(), rows.end(), [](const Row& r) {
        return r.q.correction_factor && *r.q.correction_factor != 1.0;
      }))
    out << "Top, middle and bottom as measured; the total has them corrected for the moving "
           "bed (MB corr.), the edges not.\n";
  out << "\nMoving-bed tests\n";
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

  if (sensitivity) {
    out << "\nExtrapolation sensitivity (mean of the checked transects, m3/s)\n";
    for (const SensitivityRow& r : sensitivity_rows(*sensitivity))
      out << "  " << padded(r.top + "/" + r.bottom, 18, false) << padded(shown(r.exponent, 4), 7)
          << padded(shown(r.q_mean), 12) << padded(shown(r.per_diff, 2), 9) << " %"
          << (r.name == "manual" ? "  (in force)" : "") << "\n";
  }
}

}  // namespace

int cmd_summary(const Args& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::string processing = "Original";
  std::optional<Extrap> extrap;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--processing" || a == "--extrap") {
      if (i + 1 == args.size()) {
        err << "dulo-cli: summary: " << a << " needs a value. " << kUsage << "\n";
        return 2;
      }
      const std::string& value = args[++i];
      if (a == "--processing") {
        processing = canonical(value, {"Original"});
        if (processing.empty()) {
          err << "dulo-cli: summary: unknown processing '" << value
              << "' (Original: as the acquisition program configured it). " << kUsage << "\n";
          return 2;
        }
      } else {
        std::string problem;
        extrap = parse_extrap(value, problem);
        if (!extrap) {
          err << "dulo-cli: summary: " << problem << ". " << kUsage << "\n";
          return 2;
        }
      }
    } else if (a.size() > 1 && a.front() == '-') {
      err << "dulo-cli: summary: unknown option '" << a << "'. " << kUsage << "\n";
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    err << "dulo-cli: summary: missing FILE. " << kUsage << "\n";
    return 2;
  }
  const bool mmt = std::any_of(files.begin(), files.end(), is_mmt);
  if (mmt && files.size() != 1) {
    err << "dulo-cli: summary: one FILE only for a WinRiver II measurement (.mmt). " << kUsage
        << "\n";
    return 2;
  }
  for (const std::string& f : files)
    if (!is_mmt(f) && !is_mat(f)) {
      err << "dulo-cli: summary: " << f
          << ": not a WinRiver II measurement file (.mmt) nor a RiverSurveyor Live export "
             "(.mat)\n";
      return 1;
    }

  Loaded m;
  std::vector<Row> rows;
  std::optional<ExtrapQSensitivity> sensitivity;
  try {
    m = mmt ? load_mmt(files.front()) : load_mat(files);
    if (!m.transects.empty()) {
      // The normalized profiles of the measurement: the automatic fit of their composite and
      // the sensitivity of the mean discharge to the extrapolation.
      // The sensitivity is referred to the extrapolation in force: the automatic fit, the
      // manual one, or, as acquired, the transects' own when they share one.
      const TransectData& first = m.transects.front();
      const bool shared_own = std::all_of(
          m.transects.begin(), m.transects.end(), [&](const TransectData& t) {
            return t.extrap.top_method == first.extrap.top_method &&
                   t.extrap.bot_method == first.extrap.bot_method &&
                   t.extrap.exponent == first.extrap.exponent;
          });
      std::optional<Extrap> in_force = extrap;
      if (!extrap && shared_own && first.extrap.exponent)
        in_force = Extrap{.automatic = false,
                          .top = first.extrap.top_method,
                          .bot = first.extrap.bot_method,
                          .exponent = *first.extrap.exponent};
      ComputeExtrap fit;
      fit.populate_data(m.transects, !in_force || in_force->automatic);
      if (extrap && extrap->automatic) {
        const SelectFit& composite = fit.sel_fit.back();
        extrap->top = composite.top_method;
        extrap->bot = composite.bot_method;
        extrap->exponent = composite.exponent;
      } else if (in_force) {
        fit.change_fit_method(m.transects, "Manual", fit.sel_fit.size() - 1, in_force->top,
                              in_force->bot, in_force->exponent);
      }
      sensitivity = std::move(fit.q_sensitivity);
    }
    rows.reserve(m.transects.size());
    for (const TransectData& t : m.transects) {
      Row r{&t, t.extrap.top_method, t.extrap.bot_method, t.extrap.exponent.value_or(kNaN), {}};
      if (extrap) {
        r.top_method = extrap->top;
        r.bot_method = extrap->bot;
        r.exponent = extrap->exponent;
      }
      rows.push_back(std::move(r));
    }
    // Each transect's discharge is its own: they are computed side by side.
    parallel_for(static_cast<Index>(rows.size()), [&](Index n) {
      Row& r = rows[static_cast<std::size_t>(n)];
      r.q.populate_data(*r.transect, &m.mb_tests, r.top_method, r.bot_method, r.exponent);
    });
  } catch (const FileError& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "dulo-cli: " << files.front() << ": " << e.what() << "\n";
    return 1;
  }
  for (const std::string& w : m.warnings)
    err << "dulo-cli: warning: " << w << "\n";
  if (m.transects.empty()) {
    err << "dulo-cli: " << files.front()
        << (mmt ? ": no discharge transect could be loaded (PD0 files missing or without water "
                  "track)\n"
                : ": no discharge transect could be loaded\n");
    return 1;
  }
  if (json)
    out << document_json(m, extrap, rows, sensitivity)
               .dump(2, ' ', false, Json::error_handler_t::replace)
        << "\n";
  else
    print_text(out, m, extrap, rows, sensitivity);
  return 0;
}

}  // namespace dulo::cli
