// dulo-cli summary FILE [--processing KIND] [--extrap TOP,BOT,EXP | --extrap Automatic]
// [--json]: loads a measurement, computes every transect's discharge and prints it per transect.

#include "Commands.h"

#include "dulo/LoadTrdi.h"
#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/QComp.h"
#include "dulo/io/FileError.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"
#include "dulo/transect/CoordinateTransform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dulo::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "Usage: dulo-cli summary FILE.mmt [--processing Original] [--extrap TOP,BOT,EXP | "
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
  return std::isfinite(value) ? format_fixed(value, decimals) : "-";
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

Json document_json(const TrdiMeasurement& m, const std::optional<Extrap>& fit,
                   const std::vector<Row>& rows) {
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
           {"total_uncorrected", number_json(r.q.total_uncorrected)}}}});
  }
  return {{"source", "TRDI"},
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
          {"transects", std::move(transects)}};
}

void print_text(std::ostream& out, const TrdiMeasurement& m, const std::optional<Extrap>& fit,
                const std::vector<Row>& rows) {
  out << "TRDI measurement " << m.file << "\n";
  if (!m.station_name.empty() || !m.station_number.empty())
    out << "Station            " << m.station_name
        << (m.station_number.empty() ? "" : " (" + m.station_number + ")") << "\n";
  out << "Processing         " << m.processing << "\n";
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
      << padded("Right", 9) << padded("Total", 11) << "\n";
  for (const Row& r : rows) {
    const TransectData& t = *r.transect;
    const std::string extrap = r.top_method + "/" + r.bot_method + " " + shown(r.exponent, 4);
    out << padded(t.file_name, file_width, false) << "  " << (t.checked ? "yes" : "no ") << "  "
        << padded(t.start_edge, 5, false) << "  " << padded(extrap, 22, false) << "  "
        << padded(shown(r.q.top), 9) << padded(shown(r.q.middle), 11)
        << padded(shown(r.q.bottom), 10) << padded(shown(r.q.left), 9)
        << padded(shown(r.q.right), 9) << padded(shown(r.q.total), 11) << "\n";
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
  if (files.size() != 1) {
    err << "dulo-cli: summary: " << (files.empty() ? "missing FILE" : "one FILE only") << ". "
        << kUsage << "\n";
    return 2;
  }
  const std::string& file = files.front();
  if (!same_text(std::filesystem::path(file).extension().string(), ".mmt")) {
    err << "dulo-cli: summary: " << file
        << ": not a WinRiver II measurement file (.mmt); other sources are not read yet\n";
    return 1;
  }

  TrdiMeasurement m;
  std::vector<Row> rows;
  try {
    m = load_trdi(file);
    if (extrap && extrap->automatic) {
      // The methods and exponent fitted to the composite profile of the checked transects.
      ComputeExtrap fit;
      fit.populate_data(m.transects);
      const SelectFit& composite = fit.sel_fit.back();
      extrap->top = composite.top_method;
      extrap->bot = composite.bot_method;
      extrap->exponent = composite.exponent;
    }
    rows.reserve(m.transects.size());
    for (const TransectData& t : m.transects) {
      Row r{&t, t.extrap.top_method, t.extrap.bot_method, t.extrap.exponent.value_or(kNaN), {}};
      if (extrap) {
        r.top_method = extrap->top;
        r.bot_method = extrap->bot;
        r.exponent = extrap->exponent;
      }
      r.q.populate_data(t, r.top_method, r.bot_method, r.exponent);
      rows.push_back(std::move(r));
    }
  } catch (const FileError& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "dulo-cli: " << file << ": " << e.what() << "\n";
    return 1;
  }
  if (m.transects.empty()) {
    err << "dulo-cli: " << file
        << ": no discharge transect could be loaded (PD0 files missing or without water "
           "track)\n";
    return 1;
  }
  if (json)
    out << document_json(m, extrap, rows).dump(2, ' ', false, Json::error_handler_t::replace)
        << "\n";
  else
    print_text(out, m, extrap, rows);
  return 0;
}

}  // namespace dulo::cli
