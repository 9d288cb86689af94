// dulo-cli pd0: what a PD0 ensemble file holds, for people or as JSON.
#include "Commands.h"

#include "dulo/io/FileError.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace dulo::cli {

namespace {

using nlohmann::json;

// Non-finite values become JSON null because JSON has no NaN or infinity. fmt below turns that
// null back into "nan" for the text output.
json num(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

// First non-missing value of a per-ensemble array.
double first_value(const ArrayXd& a) {
  // Scans the slots in order. It returns kNaN when the array is empty or every slot is NaN, and
  // num then writes that as null.
  for (Index i = 0; i < a.size(); ++i)
    if (!std::isnan(a(i)))
      return a(i);
  return kNaN;
}

// Returns the first non-empty entry, or an empty string when the list is empty or every entry is
// empty.
std::string first_text(const TextList& t) {
  for (const std::string& s : t)
    if (!s.empty())
      return s;
  return {};
}

// Joins the low ensemble count and its high part as low + 65536 × high. For example, num 5 with
// num_fact 2 gives 131077. A missing high part counts as 0, and a missing low part makes the whole
// number NaN.
double ensemble_number(const Pd0TRDI& r, Index k) {
  const double low = r.Sensor->num(k);
  const double high = r.Sensor->num_fact(k);
  if (std::isnan(low))
    return kNaN;
  return low + 65536.0 * (std::isnan(high) ? 0.0 : high);
}

// The first GGA sentence of the ensemble that carries a position or a time.
std::optional<json> gga_of(const Pd0TRDI& r, Index k) {
  // Looks through the sentence columns of slot k in order. A column counts when its latitude is
  // present and non-zero, or when its UTC time is present. S and W hemisphere references flip the
  // sign. It returns nullopt when no column counts, and ensemble_json then leaves out the "gga"
  // key entirely.
  const Pd0Gps2& g = *r.Gps2;
  for (Index c = 0; c < g.utc.cols(); ++c) {
    const bool has_pos = !std::isnan(g.lat_deg(k, c)) && g.lat_deg(k, c) != 0.0;
    if (!has_pos && std::isnan(g.utc(k, c)))
      continue;
    double lat = g.lat_deg(k, c), lon = g.lon_deg(k, c);
    if (g.lat_ref(k, c) == "S")
      lat = -lat;
    if (g.lon_ref(k, c) == "W")
      lon = -lon;
    return json{{"latitude", num(lat)}, {"longitude", num(lon)}, {"time", num(g.utc(k, c))}};
  }
  return std::nullopt;
}

// Builds one ensemble's JSON object. The keys set here are the ones print_text reads back, so
// renaming one means changing both functions.
json ensemble_json(const Pd0TRDI& r, Index k) {
  json e;
  e["slot"] = k;
  e["number"] = num(ensemble_number(r, k));
  e["n_cells"] = num(r.Cfg->wn(k));
  // Cell size and first-bin distance are stored in centimetres and divided by 100 here, so 25 cm
  // becomes 0.25 m. A NaN stays NaN and becomes null.
  e["cell_size_m"] = num(r.Cfg->ws_cm(k) / 100.0);
  e["bin1_distance_m"] = num(r.Cfg->dist_bin1_cm(k) / 100.0);
  json wt = json::array();
  const Array3d& v = r.Wt->vel_mps;
  // Writes one JSON row per cell, each holding that cell's values for ensemble k. print_text
  // numbers these rows from 1.
  for (Index cell = 0; cell < v.rows(); ++cell) {
    json row = json::array();
    for (Index c = 0; c < v.slices(); ++c)
      row.push_back(num(v(c, cell, k)));
    wt.push_back(row);
  }
  e["wt_vel_mps"] = wt;
  json btv = json::array(), btr = json::array();
  // The bottom-track arrays are read for exactly four beams, whatever n_beams reports.
  for (Index b = 0; b < 4; ++b) {
    btv.push_back(num(r.Bt->vel_mps(b, k)));
    btr.push_back(num(r.Bt->depth_m(b, k)));
  }
  e["bt_vel_mps"] = btv;
  e["bt_range_m"] = btr;
  e["heading_deg"] = num(r.Sensor->heading_deg(k));
  e["pitch_deg"] = num(r.Sensor->pitch_deg(k));
  e["roll_deg"] = num(r.Sensor->roll_deg(k));
  if (auto gga = gga_of(r, k))
    e["gga"] = *gga;
  return e;
}

// Expects either null or a number. Null prints as "nan", so missing values look the same in every
// column.
std::string fmt(const json& v, int decimals) {
  return v.is_null() ? "nan" : format_fixed(v.get<double>(), decimals);
}

// Reads the document that describe builds. Every key used here must be present there, or the
// lookups yield null and the get calls throw.
void print_text(const json& j, std::ostream& out) {
  out << "File:            " << j["file"].get<std::string>() << "\n";
  out << "Ensembles:       " << j["n_ensembles"] << " slots (" << j["damaged_ensembles"]
      << " damaged, " << j["missing_ensembles"] << " missing, " << j["repeated_ensembles"]
      << " repeated)\n";
  // The skipped-bytes line appears only when some bytes came before the first ensemble.
  if (j["leading_junk_bytes"].get<std::uint64_t>() > 0)
    out << "Skipped:         " << j["leading_junk_bytes"] << " bytes before the first ensemble\n";
  out << "Cells:           " << j["n_cells"] << "\n";
  out << "Beams:           " << fmt(j["n_beams"], 0) << "\n";
  out << "Firmware:        " << fmt(j["firmware"], 2) << "\n";
  out << "Frequency:       " << fmt(j["frequency_khz"], 0) << " kHz\n";
  out << "Beam angle:      " << fmt(j["beam_angle_deg"], 0) << " deg\n";
  out << "Coordinates:     " << j["coord_sys"].get<std::string>() << "\n";
  std::string ids;
  // Joins the unknown type ids with ", ". With ids "a" and "b" this gives "a, b". When there are
  // none, the line prints "none".
  for (const auto& id : j["invalid"])
    ids += (ids.empty() ? "" : ", ") + id.get<std::string>();
  out << "Unknown types:   " << (ids.empty() ? "none" : ids) << "\n";
  for (const auto& e : j["ensembles"]) {
    out << "\nEnsemble " << fmt(e["number"], 0) << " (slot " << e["slot"]
        << "): " << fmt(e["n_cells"], 0) << " cells of " << fmt(e["cell_size_m"], 2)
        << " m, first at " << fmt(e["bin1_distance_m"], 2) << " m\n";
    out << "  heading " << fmt(e["heading_deg"], 2) << "  pitch " << fmt(e["pitch_deg"], 2)
        << "  roll " << fmt(e["roll_deg"], 2) << " deg\n";
    out << "  bottom track velocity (m/s):";
    for (const auto& v : e["bt_vel_mps"])
      out << " " << fmt(v, 3);
    out << "\n  bottom track range (m):     ";
    for (const auto& v : e["bt_range_m"])
      out << " " << fmt(v, 2);
    out << "\n";
    if (e.contains("gga"))
      out << "  GGA: lat " << fmt(e["gga"]["latitude"], 6) << " lon "
          << fmt(e["gga"]["longitude"], 6) << " time " << fmt(e["gga"]["time"], 2) << "\n";
    out << "  water velocity (m/s), cell: v1 v2 v3 v4\n";
    int cell = 1;
    // A row whose values are all null is skipped, but cell still advances. The printed numbers
    // therefore stay the 1-based cell index: if cell 3 is empty, the lines show 1, 2, 4.
    for (const auto& row : e["wt_vel_mps"]) {
      bool any = false;
      for (const auto& v : row)
        any = any || !v.is_null();
      if (any) {
        out << "   " << std::setw(4) << cell << ":";
        for (const auto& v : row)
          out << " " << std::setw(7) << fmt(v, 3);
        out << "\n";
      }
      ++cell;
    }
  }
}

// Describes `file` and its ensembles numbered `numbers` (the first ensemble when none).
int describe(const std::string& file, const std::vector<double>& numbers, bool as_json,
             std::ostream& out, std::ostream& err) {
  // Checks that the file exists before parsing, so a missing file gets its own message and exit
  // code 1.
  if (!std::filesystem::exists(file)) {
    err << "dulo-cli: " << file << ": no such file\n";
    return 1;
  }
  const Pd0TRDI r(file);
  // A null header means the reader found no usable ensemble. Nothing is written to out in that
  // case.
  if (!r.Hdr) {
    err << "dulo-cli: " << file << ": no valid PD0 ensemble in the file\n";
    return 1;
  }

  json j;
  j["file"] = file;
  j["n_ensembles"] = r.n_ensembles();
  // Counts the rows of the water velocity array. This can differ from each ensemble's own n_cells,
  // which comes from the configuration.
  j["n_cells"] = r.Wt->vel_mps.rows();
  j["n_beams"] = num(first_value(r.Cfg->n_beams));
  j["firmware"] = num(first_value(r.Inst->firm_ver));
  j["frequency_khz"] = num(first_value(r.Inst->freq));
  j["beam_angle_deg"] = num(first_value(r.Inst->beam_ang));
  j["coord_sys"] = first_text(r.Cfg->coord_sys);
  // The set drops empty entries and duplicates and sorts the rest, so each unknown type id is
  // listed once.
  std::set<std::string> invalid;
  for (const std::string& s : r.Hdr->invalid)
    if (!s.empty())
      invalid.insert(s);
  j["invalid"] = invalid;
  j["damaged_ensembles"] = r.stats.damaged_ensembles;
  j["missing_ensembles"] = r.stats.missing_ensembles;
  j["repeated_ensembles"] = r.stats.repeated_ensembles;
  j["leading_junk_bytes"] = r.stats.leading_junk_bytes;

  json ensembles = json::array();
  // With no --number given, only slot 0 is described.
  if (numbers.empty()) {
    ensembles.push_back(ensemble_json(r, 0));
  } else {
    for (double k : numbers) {
      Index slot = -1;
      // The first slot whose full number or low count equals k wins. So --number 5 also finds a
      // slot numbered 65541 (low 5, high 1) if that slot comes before one numbered 5. Both sides
      // are whole numbers, so the exact comparison holds.
      for (Index s = 0; s < r.n_ensembles() && slot < 0; ++s)
        if (ensemble_number(r, s) == k || r.Sensor->num(s) == k)
          slot = s;
      // One unmatched number ends the whole command with exit code 1, and no output is written for
      // the numbers that did match.
      if (slot < 0) {
        err << "dulo-cli: " << file << ": no ensemble numbered " << format_fixed(k, 0) << "\n";
        return 1;
      }
      ensembles.push_back(ensemble_json(r, slot));
    }
  }
  j["ensembles"] = ensembles;

  // The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw.
  if (as_json)
    out << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else
    print_text(j, out);
  return 0;
}

}  // namespace

// The options live in a shared_ptr. CLI11 fills them while parsing, and the returned Action keeps
// them alive after add_pd0 returns.
Action add_pd0(CLI::App& parent) {
  CLI::App& command = add_command(parent, "pd0", "pd0 FILE [--json] [--number K]...",
                                  "describe a TRDI PD0 ensemble file and the ensembles numbered K");
  struct Options {
    std::vector<std::string> files;
    bool json = false;
    std::vector<double> numbers;
  };
  const auto options = std::make_shared<Options>();
  // FILE collects into a vector so that a second file can be reported as an error rather than
  // rejected by the parser.
  command.add_option("FILE", options->files, "the PD0 file (*.PD0, *.000, ...)");
  command.add_flag("--json", options->json, "write JSON instead of text");
  command
      .add_option(
          "--number", options->numbers,
          "describe the ensemble numbered K (again for more; the first ensemble without it)")
      ->option_text("K")
      ->allow_extra_args(false)
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            // Accepts only finite, non-negative whole numbers and rewrites the text to canonical
            // form, so "7.0" becomes "7". Inputs like "7.5", "-1" or anything parse_number yields
            // nothing for are rejected with the message.
            const auto k = parse_number(text);
            if (!k || !std::isfinite(*k) || *k < 0 || *k != std::floor(*k))
              return "--number takes an ensemble number, got '" + text + "'";
            text = format_fixed(*k, 0);
            return {};
          },
          "", "ensemble number"));

  return [options, &command](const Streams& s) {
    const std::vector<std::string>& files = options->files;
    // Exactly one file is accepted. The second name is quoted in the error.
    if (files.empty())
      return usage_error(command, s.err, "missing FILE");
    if (files.size() > 1)
      return usage_error(command, s.err, "one file at a time ('" + files[1] + "' is one too many)");
    return describe(files.front(), options->numbers, options->json, s.out, s.err);
  };
}

}  // namespace dulo::cli
