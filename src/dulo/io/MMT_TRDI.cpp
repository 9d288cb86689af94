/*
 * Reads a WinRiver II measurement file (XML) into an MMTtrdi. read_file loads the bytes under a
 * size limit. read_text checks the size and UTF-8, drops a byte-order mark, parses the XML, and
 * fills a fresh object from WinRiver/Project: project and site information, the discharge
 * transects, the discharge summaries per reference, QA/QC results and the moving-bed test
 * transects. Each MMTtransect turns its configurations into flat MmtRecord key/value tables
 * through parse_config, with Requirements collecting every missing required element into one
 * error. An MmtFormatError from deeper down gets the transect's position prepended, then becomes a
 * FileError naming the file, and the finished object replaces *this only once every step has
 * succeeded.
 */
#include "dulo/io/MMT_TRDI.h"

#include "dulo/io/FileError.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

namespace dulo {

namespace {

// A function-local static, so that text() and text_of can return a reference that stays valid
// after the call even when there is no string to refer to.
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

// The same for texts(): a lasting empty list to return by reference when a key holds no list.
const std::vector<std::string>& empty_texts() {
  static const std::vector<std::string> empty;
  return empty;
}

// Entries of a mapping that are attributes ("@Name") or the element's own text ("#text").
bool is_attribute_or_text(std::string_view key) {
  // An empty key is neither, so it counts as an ordinary element.
  return !key.empty() && (key.front() == '@' || key.front() == '#');
}

// Tolerates a null group, so a chain such as child(ds, ...) needs no check when the whole group is
// absent: every child of an absent group is also nullptr.
const XmlValue* child(const XmlValue* group, std::string_view name) {
  return group ? group->first(name) : nullptr;
}

// Gives "" both for an absent element and for one with empty text; callers that must tell these
// apart test the pointer themselves.
const std::string& text_of(const XmlValue* v) {
  return v ? v->element_text() : empty_text();
}

// The element's text as a number: NaN when it is not one, empty when the element is absent.
MmtValue number_value(const XmlValue* v) {
  // monostate marks the element as absent, which is_empty() then reports; a present element with
  // non-numeric text stays a NaN double instead.
  if (!v)
    return std::monostate{};
  return valid_number(v->element_text());
}

// The element's text; "" when the element or its text is absent.
MmtValue text_value(const XmlValue* v) {
  return text_of(v);
}

// 1 for the text "YES", 0 for any other text and for an absent element.
MmtValue yes_no_value(const XmlValue* v) {
  // The comparison is exact and case-sensitive: "yes" or " YES" gives 0.
  return v != nullptr && v->element_text() == "YES" ? 1.0 : 0.0;
}

// An integer attribute such as Checked; none when absent or not an integer.
std::optional<int> integer_of(const XmlValue* v) {
  // Example: "3" and "3.0" give 3; "3.5", "abc", "" and "1e10" give none. Non-integers fail the
  // trunc test, and any magnitude above int max fails the range test.
  const std::optional<double> d = parse_number(text_of(v));
  if (!d || !std::isfinite(*d) || *d != std::trunc(*d) ||
      std::fabs(*d) > static_cast<double>(std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(*d);
}

// Collects the required elements a configuration lacks.
class Requirements {
 public:
  // Keeps a reference to the configuration, so a Requirements object must not outlive the XmlValue
  // it was given.
  explicit Requirements(const XmlValue& config) : config_(config) {}

  const XmlValue* group(std::string_view name) {
    // A missing group is recorded once under its own name; element() then reports none of its
    // children, so a configuration without Discharge gives one entry rather than one per discharge
    // element.
    const XmlValue* g = config_.first(name);
    if (!g)
      missing_.push_back(std::string(name));
    return g;
  }

  // A required element of a group; a missing group was reported already.
  const XmlValue* element(const XmlValue* group, std::string_view group_name,
                          std::string_view name) {
    // A null group means group() already recorded the group as missing.
    if (!group)
      return nullptr;
    const XmlValue* e = group->first(name);
    if (!e)
      missing_.push_back(std::string(group_name) + "/" + std::string(name));
    return e;
  }

  // Throws one MmtFormatError listing every gap at once, e.g. "configuration lacks Discharge,
  // Offsets/Magnetic_Variation", so one run of the reader shows all that a file lacks.
  void check() const {
    if (missing_.empty())
      return;
    std::string list;
    for (const std::string& m : missing_)
      list += (list.empty() ? "" : ", ") + m;
    throw MmtFormatError("configuration lacks " + list);
  }

 private:
  const XmlValue& config_;
  std::vector<std::string> missing_;
};

// Processing elements whose keys are not simply "Proc_" + the element name.
std::string processing_key(std::string_view element) {
  // A linear scan of the renamed pairs. Example: "BT_Error_Velocity_Threshold" becomes
  // "Proc_BT_Error_Vel_Threshold", while an element not in the table, such as
  // "Speed_Of_Sound_Correction", becomes "Proc_Speed_Of_Sound_Correction".
  static const std::pair<std::string_view, std::string_view> renamed[] = {
      {"Use_3_Beam_Solution_For_BT", "Proc_Use_3_Beam_BT"},
      {"Use_3_Beam_Solution_For_WT", "Proc_Use_3_Beam_WT"},
      {"BT_Error_Velocity_Threshold", "Proc_BT_Error_Vel_Threshold"},
      {"WT_Error_Velocity_Threshold", "Proc_WT_Error_Velocity_Threshold"},
      {"BT_Up_Velocity_Threshold", "Proc_BT_Up_Vel_Threshold"},
      {"WT_Up_Velocity_Threshold", "Proc_WT_Up_Vel_Threshold"},
      {"Fixed_Speed_Of_Sound", "Proc_Fixed_Speed_Of_Sound"},
      {"Mark_Below_Bottom_Bad", "Proc_Mark_Below_Bottom_Bad"},
      {"Use_Weighted_Mean", "Proc_Use_Weighted_Mean"},
      {"Absorption", "Proc_Absorption"},
  };
  for (const auto& [from, to] : renamed)
    if (element == from)
      return std::string(to);
  return "Proc_" + std::string(element);
}

std::string read_file(const std::string& filename) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overloads keep a missing path from throwing std::filesystem_error here, so a
  // missing file is reported by the open below.
  if (fs::is_directory(filename, ec))
    throw FileError(filename, "is a folder, not a WinRiver II measurement file");
  const auto too_large = [&] {
    return FileError(filename, "is larger than " + std::to_string(kMaxMmtFileBytes >> 20) +
                                   " MiB: not a WinRiver II measurement file");
  };
  // The size is checked up front only for regular files: a device or pipe has no useful size, so
  // for those only the read loop enforces the limit.
  if (fs::is_regular_file(filename, ec)) {
    const std::uintmax_t size = fs::file_size(filename, ec);
    if (!ec && size > kMaxMmtFileBytes)
      throw too_large();
  }
  // Cleared so that a stale errno from an earlier call is never given as the reason; if the open
  // fails without setting errno, the message gives no reason.
  errno = 0;
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw FileError(filename,
                    error ? "cannot be opened (" + std::generic_category().message(error) + ")"
                          : "cannot be opened");
  }
  std::string data;
  std::vector<char> buffer(1 << 16);
  // Read in pieces so that a device or pipe without end stops at the size limit.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    data.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxMmtFileBytes)
      throw too_large();
  }
  // Reaching the end sets eofbit and failbit, which is the normal way out of the loop; only badbit
  // marks a real read error.
  if (in.bad())
    throw FileError(filename, "could not be read");
  return data;
}

}  // namespace

// --- MmtRecord --------------------------------------------------------------------------------

std::string to_display_text(const MmtValue& value) {
  // Doubles go through format_shortest, bools become "True"/"False", lists are joined with ", ",
  // and an absent value gives "".
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double d) const { return format_shortest(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string joined;
      for (const std::string& s : list)
        joined += (joined.empty() ? "" : ", ") + s;
      return joined;
    }
  };
  return std::visit(Visitor{}, value);
}

// entries_ keeps insertion order and index_ maps each key to its position. Setting an existing key
// replaces its value in place, so it keeps its first position in keys() and in comparisons.
void MmtRecord::set(std::string_view key, MmtValue value) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].value = std::move(value);
    return;
  }
  index_.emplace(std::string(key), entries_.size());
  entries_.push_back({std::string(key), std::move(value)});
}

const MmtValue* MmtRecord::find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].value;
}

// Both a missing key and a monostate count as empty; a NaN double does not.
bool MmtRecord::is_empty(std::string_view key) const {
  const MmtValue* v = find(key);
  return !v || std::holds_alternative<std::monostate>(*v);
}

// A bool gives 1 or 0 and a string is parsed with valid_number; a monostate or a list gives NaN,
// the same as a missing key.
double MmtRecord::number(std::string_view key) const {
  const MmtValue* v = find(key);
  if (!v)
    return kNaN;
  if (const auto* d = std::get_if<double>(v))
    return *d;
  if (const auto* b = std::get_if<bool>(v))
    return *b ? 1.0 : 0.0;
  if (const auto* s = std::get_if<std::string>(v))
    return valid_number(*s);
  return kNaN;
}

// Only a string alternative is returned; a number is not formatted, so number keys give "" here.
const std::string& MmtRecord::text(std::string_view key) const {
  const MmtValue* v = find(key);
  if (const auto* s = v ? std::get_if<std::string>(v) : nullptr)
    return *s;
  return empty_text();
}

// Only a bool or a nonzero, non-NaN double is true; any string, including "YES", gives false.
bool MmtRecord::flag(std::string_view key) const {
  const MmtValue* v = find(key);
  if (!v)
    return false;
  if (const auto* b = std::get_if<bool>(v))
    return *b;
  if (const auto* d = std::get_if<double>(v))
    return *d != 0.0 && !std::isnan(*d);
  return false;
}

const std::vector<std::string>& MmtRecord::texts(std::string_view key) const {
  const MmtValue* v = find(key);
  if (const auto* list = v ? std::get_if<std::vector<std::string>>(v) : nullptr)
    return *list;
  return empty_texts();
}

// Keys in the order they were first set.
std::vector<std::string> MmtRecord::keys() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_)
    names.push_back(e.key);
  return names;
}

// Entries are compared position by position, so the same keys in a different order make records
// unequal. Doubles are compared apart from the rest so that two NaN values count as equal, which
// plain variant equality would not grant.
bool operator==(const MmtRecord& a, const MmtRecord& b) {
  if (a.entries_.size() != b.entries_.size())
    return false;
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    const MmtRecord::Entry& x = a.entries_[i];
    const MmtRecord::Entry& y = b.entries_[i];
    if (x.key != y.key || x.value.index() != y.value.index())
      return false;
    const auto* dx = std::get_if<double>(&x.value);
    const auto* dy = std::get_if<double>(&y.value);
    if (dx && dy) {
      if (!(*dx == *dy || (std::isnan(*dx) && std::isnan(*dy))))
        return false;
    } else if (x.value != y.value) {
      return false;
    }
  }
  return true;
}

// --- MmtSummary -------------------------------------------------------------------------------

MmtSummary::MmtSummary() {
  // These four columns always exist, first and in this order, so has() is true for them and
  // numbers() gives a row of NaN for each even when the file has no such values.
  for (const char* key : {"Use", "Begin_Left", "LeftEdgeSlopeCoeff", "RightEdgeSlopeCoeff"}) {
    index_.emplace(key, columns_.size());
    columns_.push_back({key, {}});
  }
}

std::vector<std::string> MmtSummary::keys() const {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const Column& c : columns_)
    names.push_back(c.key);
  return names;
}

bool MmtSummary::has(std::string_view key) const {
  return index_.find(key) != index_.end();
}

// Expands the column's sparse (row, value) pairs into a dense vector of size() rows. Rows without
// a value stay NaN, and a stored row at or beyond size() is dropped.
std::vector<double> MmtSummary::numbers(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end())
    return {};
  std::vector<double> values(size(), kNaN);
  for (const auto& [row, value] : columns_[it->second].values)
    if (row < values.size())
      values[row] = value;
  return values;
}

// A new key becomes a new column at the end. Values are stored sparsely and must arrive in
// increasing row order: a value for the same or an earlier row than the last one stored is
// ignored. Example: add(2, "Q", 5) then add(2, "Q", 6) keeps 5.
void MmtSummary::add(std::size_t row, std::string_view key, double value) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    it = index_.emplace(std::string(key), columns_.size()).first;
    columns_.push_back({std::string(key), {}});
  }
  auto& values = columns_[it->second].values;
  if (!values.empty() && values.back().first >= row)
    return;
  values.emplace_back(row, value);
}

// --- MMTtransect ------------------------------------------------------------------------------

MMTtransect::MMTtransect(const XmlValue& transect) {
  // A missing or non-integer Checked attribute gives 0.
  Checked = integer_of(transect.first("@Checked")).value_or(0);
  const std::vector<const XmlValue*> files = transect.all("File");
  for (const XmlValue* file : files)
    Files.push_back(file->element_text());

  // Notes name the transect by the number of its first file.
  const std::string number =
      files.empty() ? std::string() : text_of(files.front()->first("@TransectNmb"));
  // Every note of the transect gets the number of its first file, or "" when the transect has no
  // File.
  for (const XmlValue* note : transect.all("Note"))
    Notes.push_back(note_dict(*note, number));

  const std::vector<const XmlValue*> configs = transect.all("Configuration");
  // read_text adds the transect's position and file to this message.
  if (configs.empty())
    throw MmtFormatError("has no Configuration");
  bool have_field = false;
  bool have_active = false;
  const XmlValue* field_config_element = nullptr;
  // A configuration whose Checked is missing or neither 0 nor 1 is ignored here. When several
  // carry the same mark, the later one overwrites the earlier.
  for (const XmlValue* config : configs) {
    const std::optional<int> checked = integer_of(config->first("@Checked"));
    if (checked == 0) {
      field_config_element = config;
      // The field configuration is kept for reference only: it need not be complete.
      field_config = parse_config(*config, false);
      have_field = true;
    } else if (checked == 1) {
      // The active configuration is parsed with its required elements checked, so a missing one
      // throws MmtFormatError.
      active_config = parse_config(*config);
      have_active = true;
    }
  }
  // WinRiver II always marks the configuration it processed with; should a file lack the mark,
  // the field configuration stands in for it, or else the first configuration there is.
  if (!have_active)
    active_config = parse_config(have_field ? *field_config_element : *configs.front());
  if (!have_field)
    field_config = active_config;
}

// Builds one flat record whose keys name the group by a prefix (DS_, Q_, Edge_, Offsets_, Rec_,
// Wiz_ and others). An absent optional element is stored as monostate. An absent required element
// (in Discharge, Edge_Estimates, Offsets) is collected, and the collected list is thrown only when
// require_processing_elements is set.
MmtRecord MMTtransect::parse_config(const XmlValue& config, bool require_processing_elements) {
  MmtRecord c;
  Requirements required(config);

  // Command groups: the commands sent to the instrument, in order.
  if (const XmlValue* commands = config.first("Commands")) {
    // Each command group becomes a list of its commands' texts in document order, keyed by the
    // group's element name; only the first element of a repeated group name is read.
    for (const XmlEntry& g : commands->entries()) {
      if (is_attribute_or_text(g.key))
        continue;
      const XmlValue* group = g.value.as_list().front();
      std::vector<std::string> list;
      for (const XmlEntry& command : group->entries()) {
        if (is_attribute_or_text(command.key))
          continue;
        for (const XmlValue* item : command.value.as_list())
          list.push_back(item->element_text());
      }
      c.set(g.key, std::move(list));
    }
  }

  const XmlValue* ds = config.first("Depth_Sounder");
  const XmlValue* use_ds = child(ds, "Use_Depth_Sounder_In_Processing");
  // Three values: 1 for "YES", 0 for other text, and -1 when the element is absent, so callers can
  // tell a missing setting from a "NO".
  c.set("DS_Use_Process", use_ds ? (use_ds->element_text() == "YES" ? 1.0 : 0.0) : -1.0);
  c.set("DS_Transducer_Depth", number_value(child(ds, "Depth_Sounder_Transducer_Depth")));
  c.set("DS_Transducer_Offset", number_value(child(ds, "Depth_Sounder_Transducer_Offset")));
  c.set("DS_Cor_Spd_Sound", yes_no_value(child(ds, "Depth_Sounder_Correct_Speed_of_Sound")));
  c.set("DS_Scale_Factor", number_value(child(ds, "Depth_Sounder_Scale_Factor")));

  const XmlValue* eh = config.first("Ext_Heading");
  c.set("Ext_Heading_Offset", number_value(child(eh, "Offset")));
  const XmlValue* use_eh = child(eh, "Use_Ext_Heading");
  // Stored as a bool: true unless the element is absent or reads exactly "NO".
  c.set("Ext_Heading_Use", use_eh != nullptr && use_eh->element_text() != "NO");

  // Set only when the GPS group exists, so without it the key is missing from the record
  // altogether rather than empty.
  if (const XmlValue* gps = config.first("GPS"))
    c.set("GPS_Time_Delay", text_value(gps->first("Time_Delay")));

  const XmlValue* q = required.group("Discharge");
  // Required Discharge elements; Cut_Top_Bins and Cut_Bins_Above_Sidelobe below are looked up with
  // child() and are optional.
  const auto q_value = [&](const char* name) {
    return number_value(required.element(q, "Discharge", name));
  };
  c.set("Q_Top_Method", q_value("Top_Discharge_Estimate"));
  c.set("Q_Bottom_Method", q_value("Bottom_Discharge_Estimate"));
  c.set("Q_Power_Curve_Coeff", q_value("Power_Curve_Coef"));
  c.set("Q_Cut_Top_Bins", number_value(child(q, "Cut_Top_Bins")));
  c.set("Q_Bins_Above_Sidelobe", number_value(child(q, "Cut_Bins_Above_Sidelobe")));
  c.set("Q_Left_Edge_Type", q_value("River_Left_Edge_Type"));
  c.set("Q_Left_Edge_Coeff", q_value("Left_Edge_Slope_Coeff"));
  c.set("Q_Right_Edge_Type", q_value("River_Right_Edge_Type"));
  c.set("Q_Right_Edge_Coeff", q_value("Right_Edge_Slope_Coeff"));
  c.set("Q_Shore_Pings_Avg", q_value("Shore_Pings_Avg"));

  const XmlValue* edge = required.group("Edge_Estimates");
  // The begin distance is kept as text, while the end distance below is stored as a number.
  c.set("Edge_Begin_Shore_Distance",
        text_value(required.element(edge, "Edge_Estimates", "Begin_Shore_Distance")));
  c.set("Edge_Begin_Left_Bank",
        yes_no_value(required.element(edge, "Edge_Estimates", "Begin_Left_Bank")));
  c.set("Edge_End_Shore_Distance",
        number_value(required.element(edge, "Edge_Estimates", "End_Shore_Distance")));

  const XmlValue* offsets = required.group("Offsets");
  // Only checked for presence here. The loop below stores every Offsets child, these two included:
  // "Magnetic_Variation" becomes "Offsets_Magnetic_Variation" and "ADCP_Transducer_Depth" becomes
  // "Offsets_Transducer_Depth".
  required.element(offsets, "Offsets", "ADCP_Transducer_Depth");
  required.element(offsets, "Offsets", "Magnetic_Variation");
  if (offsets) {
    for (const XmlEntry& e : offsets->entries()) {
      if (is_attribute_or_text(e.key))
        continue;
      const std::string key =
          e.key == "ADCP_Transducer_Depth" ? "Offsets_Transducer_Depth" : "Offsets_" + e.key;
      c.set(key, valid_number(e.value.element_text()));
    }
  }

  if (const XmlValue* processing = config.first("Processing")) {
    for (const XmlEntry& e : processing->entries()) {
      if (is_attribute_or_text(e.key))
        continue;
      const std::string& text = e.value.element_text();
      const std::optional<double> d = parse_number(text);
      // A number when the text parses as one, otherwise 1 for "YES" and 0 for anything else.
      // Example: "12.5" gives 12.5, "YES" gives 1 and "NO" gives 0.
      c.set(processing_key(e.key), d ? *d : (text == "YES" ? 1.0 : 0.0));
    }
  }

  const XmlValue* rec = config.first("Recording");
  const auto rec_text = [&](const char* name) { return text_value(child(rec, name)); };
  const auto rec_number = [&](const char* name) { return number_value(child(rec, name)); };
  c.set("Rec_Filename_Prefix", rec_text("Filename_Prefix"));
  c.set("Rec_Output_Directory", rec_text("Output_Directory"));
  c.set("Rec_Root_Directory", rec_text("Root_Directory"));
  c.set("Rec_MeasNmb", rec_text("MeasurmentNmb"));  // spelled so by WinRiver II
  c.set("Rec_GPS", rec_text("GPS_Recording"));
  c.set("Rec_DS", rec_text("DS_Recording"));
  c.set("Rec_EH", rec_text("EH_Recording"));
  c.set("Rec_ASCII_Output", rec_text("ASCII_Output_Recording"));
  c.set("Rec_Max_File_Size", rec_number("Maximum_File_Size"));
  c.set("Rec_Next_Transect_Number", rec_number("Next_Transect_Number"));
  c.set("Rec_Add_Date_Time", rec_number("Add_Date_Time"));
  c.set("Rec_Use_Delimiter", rec_text("Use_Delimiter"));
  c.set("Rec_Delimiter", rec_text("Custom_Delimiter"));
  c.set("Rec_Prefix", rec_text("Use_Prefix"));
  c.set("Rec_Use_MeasNmb", rec_text("Use_MeasurementNmb"));
  c.set("Rec_Use_TransectNmb", rec_text("Use_TransectNmb"));
  c.set("Rec_Use_SequenceNmb", rec_text("Use_SequenceNmb"));

  const XmlValue* wiz = config.first("Wizard_Info");
  const auto wiz_text = [&](const char* name) { return text_value(child(wiz, name)); };
  const auto wiz_number = [&](const char* name) { return number_value(child(wiz, name)); };
  c.set("Wiz_ADCP_Type", wiz_number("ADCP_Type"));
  c.set("Wiz_Firmware", wiz_number("ADCP_FW_Version"));
  c.set("Wiz_Use_Ext_Heading", wiz_text("Use_Ext_Heading"));
  c.set("Wiz_Use_GPS", wiz_text("Use_GPS"));
  c.set("Wiz_Use_DS", wiz_text("Use_Depth_Sounder"));
  c.set("Wiz_Max_Water_Depth", wiz_number("Max_Water_Depth"));
  c.set("Wiz_Max_Water_Speed", wiz_number("Max_Water_Speed"));
  c.set("Wiz_Max_Boat_Space", wiz_number("Max_Boat_Speed"));
  c.set("Wiz_Material", wiz_number("Material"));
  c.set("Wiz_Water_Mode", wiz_number("Water_Mode"));
  c.set("Wiz_Bottom_Mode", wiz_number("Bottom_Mode"));
  c.set("Wiz_Beam_Angle", wiz_number("Beam_Angle"));
  c.set("Wiz_Pressure_Sensor", wiz_text("Pressure_Sensor"));
  c.set("Wiz_Water_Mode_13", wiz_number("Water_Mode_13_Avail"));
  c.set("Wiz_StreamPro_Default", wiz_number("Use_StreamPro_Def_Cfg"));
  c.set("Wiz_StreamPro_Bin_Size", wiz_number("StreamPro_Bin_Size"));
  c.set("Wiz_StreamPro_Bin_Number", wiz_number("StreamPro_Bin_Num"));
  // These two keys are set only when their elements exist, so without them they are missing from
  // keys() rather than empty.
  if (const XmlValue* internal = child(wiz, "Use_GPS_Internal"))
    c.set("Wiz_Use_GPS_Internal", text_value(internal));
  if (const XmlValue* baud = child(wiz, "Internal_GPS_Baud_Rate_Index"))
    c.set("Wiz_Internal_GPS_Baud_Rate_Index", number_value(baud));

  // The field configuration skips this check, so any gaps in it are silently left as monostate.
  if (require_processing_elements)
    required.check();
  return c;
}

// The transect number, then the note's time stamp and text, each "" when its attribute is absent.
MmtNote MMTtransect::note_dict(const XmlValue& note, std::string transect_number) {
  return {std::move(transect_number), text_of(note.first("@TimeStamp")),
          text_of(note.first("@Text"))};
}

// The file's path attribute, its element text (the file name) and its transect number.
MmtFile MMTtransect::file_dict(const XmlValue& file) {
  return {text_of(file.first("@PathName")), file.element_text(),
          text_of(file.first("@TransectNmb"))};
}

void MMTtransect::set_moving_bed_type(const XmlValue& transect) {
  // The attribute decides when present: "0" is Loop, "1" is Stationary, and any other value leaves
  // the type "".
  if (const XmlValue* type = transect.first("@MBTType")) {
    const std::string& t = type->element_text();
    moving_bed_type = t == "0" ? "Loop" : t == "1" ? "Stationary" : "";
    return;
  }
  // Without the attribute the file name tells: WinRiver II ends the name of a loop test in
  // LBT and that of a stationary test in SBT (older files in MBT) before the extension.
  const std::string name = Files.empty() ? std::string() : Files.front();
  // Example: "T_002_LBT.PD0" has its dot at 9, so the code is the three characters before it,
  // "LBT", and the type is Loop. Any other code, a name shorter than three characters, or no file
  // at all gives Stationary.
  const std::size_t dot = name.rfind('.');
  const std::size_t end = dot == std::string::npos ? name.size() : dot;
  const std::string code = end >= 3 ? name.substr(end - 3, 3) : std::string();
  moving_bed_type = code == "LBT" ? "Loop" : "Stationary";
}

// --- MMTtrdi ----------------------------------------------------------------------------------

MMTtrdi::MMTtrdi(const std::string& filename) {
  process_mmt(filename);
}

// Parses text already in memory; filename serves only for error messages and for path.
MMTtrdi MMTtrdi::from_text(std::string_view text, const std::string& filename) {
  MMTtrdi mmt;
  mmt.read_text(text, filename);
  return mmt;
}

void MMTtrdi::process_mmt(const std::string& filename) {
  read_text(read_file(filename), filename);
}

void MMTtrdi::read_text(std::string_view text, const std::string& filename) {
  // Checked again here because from_text reaches this method without going through read_file.
  if (text.size() > kMaxMmtFileBytes)
    throw FileError(filename, "is larger than " + std::to_string(kMaxMmtFileBytes >> 20) +
                                  " MiB: not a WinRiver II measurement file");
  if (const std::size_t bad = invalid_utf8_offset(text); bad != std::string_view::npos)
    throw FileError(filename, bad, "is not valid UTF-8 text");

  std::size_t skipped = 0;  // a byte-order mark is no part of the document
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    skipped = 3;
  const std::string_view body = text.substr(skipped);

  XmlValue document;
  try {
    // remove_control_and_percent changes the text, so an XML error's offset is mapped back to the
    // body with original_offset and then shifted by the skipped mark. Example: with a byte-order
    // mark and an error at body byte 100, the message names byte 103.
    document = parse_xml(remove_control_and_percent(body));
  } catch (const XmlError& e) {
    throw FileError(filename, skipped + original_offset(body, e.offset()), e.what());
  }

  const XmlValue* project_element = document.path({"WinRiver", "Project"});
  if (!project_element)
    throw FileError(filename, "is not a WinRiver II measurement file: it lacks WinRiver/Project");
  const XmlValue* discharge = project_element->first("Site_Discharge");
  if (!discharge)
    throw FileError(filename, "lacks Project/Site_Discharge, the list of discharge transects");

  // Everything is built in a local object and moved into *this only at the end, so any throw
  // leaves this object as it was.
  MMTtrdi mmt;
  // The folder of the file, or "" for a bare file name.
  mmt.path = std::filesystem::path(filename).parent_path().string();

  mmt.project.set("Name", text_of(project_element->first("@Name")));
  mmt.project.set("Version", text_of(project_element->first("@Version")));
  mmt.project.set("Locked", text_of(project_element->first("Locked")));

  if (const XmlValue* site = project_element->first("Site_Information")) {
    for (const XmlEntry& e : site->entries()) {
      if (e.key == "#text")
        continue;
      // Attributes are stored without their '@', so an attribute and an element of the same name
      // share one key, and set() lets the later one win.
      const std::string key = e.key.front() == '@' ? e.key.substr(1) : e.key;
      const std::string& value = e.value.element_text();
      if (key == "Water_Temperature") {
        // WinRiver II writes -32768 when no temperature was entered.
        const std::optional<double> t = parse_number(value);
        // Example: "-32768" or any value below -100 is stored as "", while "18.5" is stored as the
        // number 18.5.
        if (t && std::isfinite(*t) && *t >= -100.0)
          mmt.site_info.set(key, *t);
        else
          mmt.site_info.set(key, std::string());
      } else {
        mmt.site_info.set(key, value);
      }
    }
  }

  try {
    const std::vector<const XmlValue*> entries = discharge->all("Transect");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A Transect without File is skipped, but i still counts it, so the number in an error
      // message is the entry's position among all Transect elements.
      if (!entries[i]->has("File"))
        continue;
      try {
        mmt.transects.emplace_back(*entries[i]);
      } catch (const MmtFormatError& e) {
        throw MmtFormatError("discharge transect " + std::to_string(i + 1) + " (" +
                             text_of(entries[i]->first("File")) + "): " + e.what());
      }
    }

    if (const XmlValue* summary_element = discharge->first("Discharge_Summary")) {
      static const std::pair<const char*, const char*> references[] = {
          {"NONE", "None"}, {"BT", "BottomTrack"}, {"GGA", "GGA"}, {"VTG", "VTG"}};
      for (const auto& [key, element] : references) {
        const XmlValue* s = summary_element->first(element);
        // The summaries are keyed by short reference names. A reference whose element is missing
        // gets an empty MmtSummary with only its four default columns; without Discharge_Summary
        // no key is set at all.
        mmt.summary[key] = s ? mmtqsum(*s) : MmtSummary();
      }
    }

    if (const XmlValue* qa = project_element->first("QA_QC")) {
      for (const XmlEntry& e : qa->entries()) {
        // For each test, every TestResult pushes its text and its time stamp together, so texts[i]
        // and stamps[i] belong to the same result. Both keys are created even when there are no
        // results.
        if (e.key == "RG_Test" || e.key == "Compass_Calibration" || e.key == "Compass_Evaluation") {
          std::vector<std::string>& texts = mmt.qaqc[e.key];
          std::vector<std::string>& stamps = mmt.qaqc[e.key + "_TimeStamp"];
          for (const XmlValue* test : e.value.as_list()) {
            for (const XmlValue* result : test->all("TestResult")) {
              texts.push_back(text_of(result->first("Text")));
              stamps.push_back(text_of(result->first("TimeStamp")));
            }
          }
        } else if (e.key == "Moving_Bed_Test") {
          // Tests without a Transect child are skipped; moving_bed_test appends to the local
          // object being built.
          for (const XmlValue* test : e.value.as_list())
            if (test->has("Transect"))
              mmt.moving_bed_test(*test);
        }
      }
    }
  } catch (const MmtFormatError& e) {
    // Only MmtFormatError is caught here, since the XML and file errors above are already
    // FileErrors naming the file.
    throw FileError(filename, e.what());
  }

  *this = std::move(mmt);
}

void MMTtrdi::moving_bed_test(const XmlValue& moving_bed_test_element) {
  const std::vector<const XmlValue*> entries = moving_bed_test_element.all("Transect");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Without a file there is nothing to test with, nor a name to tell the test's kind.
    if (!entries[i]->has("File"))
      continue;
    try {
      // set_moving_bed_type must follow construction because its fallback reads Files, which the
      // constructor fills.
      MMTtransect transect(*entries[i]);
      transect.set_moving_bed_type(*entries[i]);
      mbt_transects.push_back(std::move(transect));
    } catch (const MmtFormatError& e) {
      throw MmtFormatError("moving-bed test transect " + std::to_string(i + 1) + " (" +
                           text_of(entries[i]->first("File")) + "): " + e.what());
    }
  }
}

MmtSummary MMTtrdi::mmtqsum(const XmlValue& summary) {
  MmtSummary s;
  // Each child element of the summary is a group whose repeated elements are the transect rows,
  // numbered across all groups in document order.
  for (const XmlEntry& e : summary.entries()) {
    if (is_attribute_or_text(e.key))
      continue;
    for (const XmlValue* transect : e.value.as_list()) {
      // The new row's index is the number of rows so far; FileName grows first so that every row
      // has an entry, "" when the transect has no FileName.
      const std::size_t row = s.FileName.size();
      s.FileName.emplace_back();
      bool have_name = false;
      for (const XmlEntry& q : transect->entries()) {
        if (is_attribute_or_text(q.key))
          continue;
        const std::string& text = q.value.element_text();
        if (q.key == "FileName") {
          // Only the first FileName of a row is kept.
          if (!have_name)
            s.FileName[row] = text;
          have_name = true;
        } else {
          const std::string_view key = q.key == "UseInSummary" ? "Use"
                                       : q.key == "BeginLeft"  ? "Begin_Left"
                                                               : std::string_view(q.key);
          // add() keeps only the first value of a key within a row; non-numeric text is stored as
          // NaN.
          s.add(row, key, valid_number(text));
        }
      }
    }
  }
  return s;
}

}  // namespace dulo
