// dulo-cli mmt FILE [--json]: what a WinRiver II measurement file holds — the site, the
// discharge transects with their PD0 files and the settings WinRiver II processed them with,
// the pre-measurement tests, the moving-bed test transects and WinRiver II's own discharges.

#include "Commands.h"

#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/numeric/format.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo::cli {

namespace {

using Json = nlohmann::ordered_json;

// The settings of a transect's active configuration shown for it, in this order.
constexpr std::string_view kMainKeys[] = {"Q_Top_Method",
                                          "Q_Bottom_Method",
                                          "Q_Power_Curve_Coeff",
                                          "Q_Left_Edge_Type",
                                          "Q_Left_Edge_Coeff",
                                          "Q_Right_Edge_Type",
                                          "Q_Right_Edge_Coeff",
                                          "Edge_Begin_Left_Bank",
                                          "Edge_Begin_Shore_Distance",
                                          "Edge_End_Shore_Distance",
                                          "Q_Shore_Pings_Avg",
                                          "Offsets_Transducer_Depth",
                                          "Offsets_Magnetic_Variation",
                                          "Ext_Heading_Offset",
                                          "Proc_Speed_of_Sound_Correction",
                                          "Proc_Fixed_Speed_Of_Sound",
                                          "Proc_Salinity",
                                          "Proc_River_Depth_Source"};

// Site information always shown (the rest only when it has a value).
constexpr std::string_view kSiteKeys[] = {
    "Name",      "Number",        "River_Name",        "Measurement_Date",
    "Reference", "ADCPSerialNmb", "Water_Temperature", "Remarks"};

// WinRiver II's discharge summary quantities shown per transect.
constexpr std::string_view kSummaryKeys[] = {"Use",       "Begin_Left", "TotalQ", "TopQ",
                                             "MeasuredQ", "BottomQ",    "LeftQ",  "RightQ"};

// The references in output order. The second name is the label in the text output, while JSON uses
// the code as its key.
constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
    {"BT", "bottom track"}, {"GGA", "GGA"}, {"VTG", "VTG"}, {"NONE", "no reference"}};

// NaN shows as "-", and any other number in its shortest form.
std::string shown(double value) {
  return std::isnan(value) ? "-" : format_shortest(value);
}

std::string shown(const std::string& text) {
  return text.empty() ? "-" : text;
}

// The name of a coded setting, or the code itself when it is not one of the known ones.
std::string coded(double value, std::initializer_list<std::string_view> names) {
  // A NaN fails every comparison and ends up as "-". For example, top_method(2) gives "3-Point",
  // while 3 and 1.5 are shown as the numbers themselves.
  if (value >= 0 && value < static_cast<double>(names.size()) && value == std::floor(value))
    return std::string(names.begin()[static_cast<std::size_t>(value)]);
  return shown(value);
}

std::string top_method(double v) {
  return coded(v, {"Power", "Constant", "3-Point"});
}
std::string bottom_method(double v) {
  // Only code 2 is "No Slip". Every other non-NaN code, 0, 7 or 1.5 alike, shows as "Power".
  return std::isnan(v) ? "-" : v == 2 ? "No Slip" : "Power";
}
std::string edge_type(double v) {
  return coded(v, {"Triangular", "Rectangular", "Custom"});
}
// Mode 2 reads the fixed speed and mode 1 reads the salinity. Code 0 gives "none", and any other
// code is shown as a number.
std::string sos_correction(const MmtRecord& c) {
  const double v = c.number("Proc_Speed_of_Sound_Correction");
  if (v == 2)
    return "fixed at " + shown(c.number("Proc_Fixed_Speed_Of_Sound")) + " m/s";
  if (v == 1)
    return "computed, salinity " + shown(c.number("Proc_Salinity")) + " ppt";
  return coded(v, {"none"});
}
std::string depth_source(double v) {
  return coded(v, {"bottom track", "depth sounder", "vertical beam", "vertical beam with composite",
                   "composite"});
}

Json to_json(double value) {
  // JSON has no NaN or infinity, so non-finite values become null.
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json to_json(const MmtValue& value) {
  struct Visitor {
    // Each alternative of MmtValue has its own overload, and std::visit fails to compile if one is
    // missing. An empty value becomes null.
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(double d) const { return to_json(d); }
    Json operator()(const std::string& s) const { return s; }
    Json operator()(bool b) const { return b; }
    Json operator()(const std::vector<std::string>& list) const { return list; }
  };
  return std::visit(Visitor{}, value);
}

Json to_json(const MmtRecord& record) {
  // Keys of a record are unique: build the object in one go rather than by lookups, which
  // an ordered object makes linear each.
  std::vector<std::pair<const std::string, Json>> members;
  members.reserve(record.size());
  for (const MmtRecord::Entry& e : record.entries())
    members.emplace_back(e.key, to_json(e.value));
  Json j = Json::object();
  // Replaces the object's underlying storage in one assignment and keeps the order of entries().
  j.get_ref<Json::object_t&>() = Json::object_t(members.begin(), members.end());
  return j;
}

Json notes_json(const MMTtransect& t) {
  Json notes = Json::array();
  for (const MmtNote& n : t.Notes)
    notes.push_back(
        {{"NoteFileNo", n.NoteFileNo}, {"NoteDate", n.NoteDate}, {"NoteText", n.NoteText}});
  return notes;
}

Json transect_json(const MMTtransect& t) {
  // The file is the first entry of Files, or empty when there is none. A transect counts as
  // checked only when Checked is exactly 1.
  Json j = {{"file", t.Files.empty() ? std::string() : t.Files.front()},
            {"files", t.Files},
            {"checked", t.Checked == 1}};
  Json config = Json::object();
  // Every key of kMainKeys is written, as null when the setting is missing or non-finite, so all
  // transects have the same fields.
  for (std::string_view key : kMainKeys)
    config[std::string(key)] = to_json(t.active_config.number(key));
  j["active_config"] = std::move(config);
  j["notes"] = notes_json(t);
  return j;
}

Json document_json(const MMTtrdi& mmt, const std::string& file) {
  Json j = {{"file", file},
            {"path", mmt.path},
            {"project", to_json(mmt.project)},
            {"site_info", to_json(mmt.site_info)}};
  Json transects = Json::array();
  for (const MMTtransect& t : mmt.transects)
    transects.push_back(transect_json(t));
  j["transects"] = std::move(transects);

  Json tests = Json::object();
  // Each test kind present gives the count of its texts and the stamps stored under
  // "<kind>_TimeStamp", for example "RG_Test_TimeStamp". A kind that is absent is left out.
  for (const char* kind : {"RG_Test", "Compass_Calibration", "Compass_Evaluation"}) {
    const auto texts = mmt.qaqc.find(kind);
    if (texts == mmt.qaqc.end())
      continue;
    const auto stamps = mmt.qaqc.find(std::string(kind) + "_TimeStamp");
    tests[kind] = {
        {"count", texts->second.size()},
        {"time_stamps", stamps == mmt.qaqc.end() ? std::vector<std::string>{} : stamps->second}};
  }
  j["qaqc"] = std::move(tests);

  Json mbt = Json::array();
  for (const MMTtransect& t : mmt.mbt_transects)
    mbt.push_back({{"file", t.Files.empty() ? std::string() : t.Files.front()},
                   {"type", t.moving_bed_type},
                   {"checked", t.Checked == 1},
                   {"notes", notes_json(t)}});
  j["moving_bed_tests"] = std::move(mbt);

  Json summary = Json::object();
  for (const auto& [reference, name] : kReferences) {
    const auto s = mmt.summary.find(std::string(reference));
    if (s == mmt.summary.end())
      continue;
    Json rows = Json::array();
    // One row per file name comes first. Each quantity then fills the rows its values reach, and
    // extra values are dropped.
    for (std::size_t r = 0; r < s->second.size(); ++r)
      rows.push_back({{"FileName", s->second.FileName[r]}});
    for (std::string_view key : kSummaryKeys) {
      const std::vector<double> values = s->second.numbers(key);
      for (std::size_t r = 0; r < values.size() && r < rows.size(); ++r)
        rows[r][std::string(key)] = to_json(values[r]);
    }
    // A reference present with no rows gives an empty array here, while the text output skips it.
    summary[std::string(reference)] = std::move(rows);
  }
  j["summary"] = std::move(summary);
  return j;
}

void print_line(std::ostream& out, std::string_view indent, std::string_view label,
                const std::string& value) {
  // Pads labels to 28 columns so values line up. For example "project" (7 characters) gets 21
  // spaces. Longer labels are not cut and push their value to the right.
  std::string head(label);
  if (head.size() < 28)
    head.resize(28, ' ');
  out << indent << head << value << "\n";
}

void print_config(std::ostream& out, const MmtRecord& c) {
  // Seven spaces set the settings under the transect's "  N. " line.
  const std::string_view in = "       ";
  print_line(
      out, in, "top / bottom method",
      top_method(c.number("Q_Top_Method")) + " / " + bottom_method(c.number("Q_Bottom_Method")));
  print_line(out, in, "power-curve coefficient", shown(c.number("Q_Power_Curve_Coeff")));
  print_line(out, in, "left edge",
             edge_type(c.number("Q_Left_Edge_Type")) + ", coefficient " +
                 shown(c.number("Q_Left_Edge_Coeff")));
  print_line(out, in, "right edge",
             edge_type(c.number("Q_Right_Edge_Type")) + ", coefficient " +
                 shown(c.number("Q_Right_Edge_Coeff")));
  const double left = c.number("Edge_Begin_Left_Bank");
  // 1 means the left bank, and any other non-NaN value is shown as the right bank.
  print_line(out, in, "starts at", std::isnan(left) ? "-" : left == 1 ? "left bank" : "right bank");
  print_line(out, in, "begin / end distance (m)",
             shown(c.number("Edge_Begin_Shore_Distance")) + " / " +
                 shown(c.number("Edge_End_Shore_Distance")));
  print_line(out, in, "shore pings averaged", shown(c.number("Q_Shore_Pings_Avg")));
  print_line(out, in, "transducer depth (m)", shown(c.number("Offsets_Transducer_Depth")));
  print_line(out, in, "magnetic variation (deg)", shown(c.number("Offsets_Magnetic_Variation")));
  print_line(out, in, "speed-of-sound correction", sos_correction(c));
  print_line(out, in, "river depth source", depth_source(c.number("Proc_River_Depth_Source")));
}

void print_notes(std::ostream& out, const MMTtransect& t) {
  for (const MmtNote& n : t.Notes)
    out << "       note " << shown(n.NoteDate) << ": " << n.NoteText << "\n";
}

void print_text(std::ostream& out, const MMTtrdi& mmt, const std::string& file) {
  out << "WinRiver II measurement file " << file << "\n";
  print_line(out, "  ", "project",
             shown(mmt.project.text("Name")) + ", version " + shown(mmt.project.text("Version")) +
                 ", locked " + shown(mmt.project.text("Locked")));

  out << "\nSite\n";
  // These keys are always printed, with "-" when missing or empty.
  for (std::string_view key : kSiteKeys)
    print_line(
        out, "  ", key,
        shown(to_display_text(mmt.site_info.has(key) ? *mmt.site_info.find(key) : MmtValue())));
  // Then every other site entry with a non-empty value, in the record's order.
  for (const MmtRecord::Entry& e : mmt.site_info.entries()) {
    // The element's attributes are WinRiver II's bookkeeping, not site information.
    if (e.key == "Type" || e.key == "Checked" || e.key == "Status" || e.key == "Error")
      continue;
    if (std::find(std::begin(kSiteKeys), std::end(kSiteKeys), e.key) != std::end(kSiteKeys))
      continue;
    const std::string value = to_display_text(e.value);
    if (!value.empty())
      print_line(out, "  ", e.key, value);
  }

  std::size_t checked = 0;
  for (const MMTtransect& t : mmt.transects)
    checked += t.Checked == 1 ? 1 : 0;
  out << "\nDischarge transects: " << mmt.transects.size() << " (" << checked << " checked)\n";
  // Numbered from 1, with every transect's settings and notes, whether checked or not.
  for (std::size_t i = 0; i < mmt.transects.size(); ++i) {
    const MMTtransect& t = mmt.transects[i];
    out << "  " << i + 1 << ". " << shown(t.Files.empty() ? std::string() : t.Files.front())
        << (t.Checked == 1 ? "  checked" : "  not checked") << "\n";
    print_config(out, t.active_config);
    print_notes(out, t);
  }

  out << "\nQA/QC tests\n";
  bool any_test = false;
  // The same three kinds, found the same way, as in document_json.
  for (const char* kind : {"RG_Test", "Compass_Calibration", "Compass_Evaluation"}) {
    const auto texts = mmt.qaqc.find(kind);
    if (texts == mmt.qaqc.end())
      continue;
    any_test = true;
    const auto stamps = mmt.qaqc.find(std::string(kind) + "_TimeStamp");
    out << "  " << kind << ": " << texts->second.size() << "\n";
    if (stamps != mmt.qaqc.end())
      for (const std::string& s : stamps->second)
        out << "    " << shown(s) << "\n";
  }
  if (!any_test)
    out << "  none\n";

  out << "\nMoving-bed test transects: " << mmt.mbt_transects.size() << "\n";
  for (std::size_t i = 0; i < mmt.mbt_transects.size(); ++i) {
    const MMTtransect& t = mmt.mbt_transects[i];
    out << "  " << i + 1 << ". " << shown(t.Files.empty() ? std::string() : t.Files.front()) << "  "
        << shown(t.moving_bed_type) << (t.Checked == 1 ? "  checked" : "  not checked") << "\n";
    print_notes(out, t);
  }

  if (!mmt.summary.empty()) {
    out << "\nWinRiver II discharge (m3/s)\n";
    for (const auto& [reference, name] : kReferences) {
      const auto s = mmt.summary.find(std::string(reference));
      if (s == mmt.summary.end() || s->second.size() == 0)
        continue;
      // The text shows only TotalQ, and a row past the end of the TotalQ values prints "-" through
      // the NaN.
      const std::vector<double> total = s->second.numbers("TotalQ");
      for (std::size_t r = 0; r < s->second.size(); ++r)
        print_line(out, "  ", name,
                   shown(s->second.FileName[r]) + "  " +
                       shown(r < total.size() ? total[r] : std::nan("")));
    }
  }
}

// Describes the measurement file `file`.
int describe(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
  // Default-constructed and then assigned, so the parse can sit inside the try. Only FileError is
  // caught here.
  MMTtrdi mmt;
  try {
    mmt = MMTtrdi(file);
  } catch (const FileError& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  }
  if (json)
    out << document_json(mmt, file).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  else
    print_text(out, mmt, file);
  return 0;
}

}  // namespace

Action add_mmt(CLI::App& parent) {
  CLI::App& command = add_command(parent, "mmt", "mmt FILE [--json]",
                                  "describe a WinRiver II MMT measurement file");
  struct Options {
    // A list, so that extra FILE arguments reach the action and are refused with the first two
    // named.
    std::vector<std::string> files;
    bool json = false;
  };
  const auto options = std::make_shared<Options>();
  command.add_option("FILE", options->files, "the measurement file (*.mmt)");
  command.add_flag("--json", options->json, "write JSON instead of text");

  return [options, &command](const Streams& s) {
    const std::vector<std::string>& files = options->files;
    if (files.empty())
      return usage_error(command, s.err, "missing FILE");
    if (files.size() > 1)
      return usage_error(command, s.err,
                         "one FILE only, got '" + files[0] + "' and '" + files[1] + "'");
    // Exactly one file is left at this point.
    return describe(files.front(), options->json, s.out, s.err);
  };
}

}  // namespace dulo::cli
