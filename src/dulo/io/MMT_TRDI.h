#pragma once
// WinRiver II measurement files (*.mmt): the XML file, root element WinRiver, that names the
// site, lists the discharge transects and the moving-bed test transects with their PD0 files,
// notes and instrument configurations, and carries the texts of the pre-measurement tests.
// MMTtrdi reads one file into plain records; MMTtransect holds one transect entry.

#include "dulo/io/XmlMapping.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dulo {

// One value of an MMT record: empty, a number (NaN when the file's text is not a number), a
// text, a flag, or a list of texts (the command groups).
using MmtValue = std::variant<std::monostate, double, std::string, bool, std::vector<std::string>>;

// The value as text for people: numbers in their shortest exact form, flags "True"/"False",
// lists joined by ", ", empty as "".
std::string to_display_text(const MmtValue& value);

// Named values in the order they were set: the project and site information, and the
// configuration mappings of the transects (keys such as "Q_Power_Curve_Coeff").
class MmtRecord {
 public:
  struct Entry {
    std::string key;
    MmtValue value;
  };

  // Replaces the value of an existing key in its place, or appends the key.
  void set(std::string_view key, MmtValue value);

  const MmtValue* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // True when the key is absent or holds no value.
  bool is_empty(std::string_view key) const;
  // A number as it is, a flag as 1 or 0, a text by its numeric reading; NaN otherwise (absent,
  // empty, a text that is not a number, a list).
  double number(std::string_view key) const;
  // A text as it is; "" otherwise.
  const std::string& text(std::string_view key) const;
  // A flag as it is, a number other than 0 (and not NaN) as true; false otherwise.
  bool flag(std::string_view key) const;
  // A list of texts as it is; an empty list otherwise.
  const std::vector<std::string>& texts(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Same keys in the same order with the same values; a NaN equals a NaN.
  friend bool operator==(const MmtRecord& a, const MmtRecord& b);

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;  // key -> position in entries_
};

// A note written in WinRiver II on a transect.
struct MmtNote {
  std::string NoteFileNo;  // TransectNmb of the transect's first file
  std::string NoteDate;    // the note's time stamp
  std::string NoteText;
  friend bool operator==(const MmtNote&, const MmtNote&) = default;
};

// One File element of a transect.
struct MmtFile {
  std::string Path;    // full name where WinRiver II wrote it (PathName)
  std::string File;    // file name, relative to the MMT file's folder
  std::string Number;  // TransectNmb
  friend bool operator==(const MmtFile&, const MmtFile&) = default;
};

// WinRiver II's own discharge summary for one navigation reference: one row per transect of
// the summary, with its file name and its quantities (TotalQ, TopQ, ...). A row that lacks a
// quantity has NaN there, so the rows of every quantity stay aligned with FileName.
class MmtSummary {
 public:
  // Starts with the quantities "Use" (UseInSummary), "Begin_Left" (BeginLeft),
  // "LeftEdgeSlopeCoeff" and "RightEdgeSlopeCoeff" and no rows.
  MmtSummary();

  std::vector<std::string> FileName;  // one per row
  std::size_t size() const { return FileName.size(); }

  // Names of the quantities in order of first use.
  std::vector<std::string> keys() const;
  bool has(std::string_view key) const;
  // One value per row (NaN where the row lacks it); an empty list for an unknown quantity.
  std::vector<double> numbers(std::string_view key) const;
  // Sets a quantity of a row (row < size()); the first value given for a row stays.
  void add(std::size_t row, std::string_view key, double value);

 private:
  struct Column {
    std::string key;
    std::vector<std::pair<std::size_t, double>> values;  // (row, value), rows increasing
  };
  std::vector<Column> columns_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// A configuration or transect that lacks what the processing needs. MMTtrdi turns it into a
// FileError naming the file.
class MmtFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MMTtransect {
 public:
  MMTtransect() = default;
  // From the mapping of one Transect element that has a File child. Throws MmtFormatError
  // when it has no Configuration or a configuration lacks a required element.
  explicit MMTtransect(const XmlValue& transect);

  int Checked = 0;                 // 1 checked in WinRiver II, 0 not
  std::vector<std::string> Files;  // Files[0] is the transect's PD0 file
  std::vector<MmtNote> Notes;
  MmtRecord field_config;       // as set up in the field (Checked 0), else active_config
  MmtRecord active_config;      // the one WinRiver II processed with (Checked 1)
  std::string moving_bed_type;  // "Loop" or "Stationary" for moving-bed tests, else ""

  // The configuration mapping of one Configuration element: command groups, then the DS_,
  // Ext_Heading_, GPS_, Q_, Edge_, Offsets_, Proc_, Rec_ and Wiz_ keys. Where an element is
  // repeated, its first occurrence counts. Throws MmtFormatError listing every missing
  // required element: Discharge/ Top_Discharge_Estimate, Bottom_Discharge_Estimate,
  // Power_Curve_Coef, River_Left_Edge_Type, Left_Edge_Slope_Coeff, River_Right_Edge_Type,
  // Right_Edge_Slope_Coeff, Shore_Pings_Avg; Edge_Estimates/ Begin_Shore_Distance,
  // Begin_Left_Bank, End_Shore_Distance; Offsets/ ADCP_Transducer_Depth, Magnetic_Variation.
  // Other missing elements leave their key empty ("" for texts), except GPS_Time_Delay,
  // Wiz_Use_GPS_Internal and Wiz_Internal_GPS_Baud_Rate_Index, which exist only with their
  // elements, and DS_Use_Process, which is -1 then.
  static MmtRecord parse_config(const XmlValue& config, bool require_processing_elements = true);
  static MmtNote note_dict(const XmlValue& note, std::string transect_number);
  static MmtFile file_dict(const XmlValue& file);
  // Loop or stationary test, from the transect's MBTType attribute or, without it, from the
  // letters before the extension of the first file ("LBT" loop, else stationary).
  void set_moving_bed_type(const XmlValue& transect);
};

class MMTtrdi {
 public:
  MMTtrdi() = default;
  // Reads the MMT file at once. Throws FileError when it cannot be read, is no valid UTF-8,
  // no well-formed XML, or lacks WinRiver/Project, Project/Site_Discharge or a required
  // configuration element.
  explicit MMTtrdi(const std::string& filename);
  // The same from the file's text already in memory; `filename` names it in errors and gives
  // the folder of the PD0 files.
  static MMTtrdi from_text(std::string_view text, const std::string& filename);

  MmtRecord project;    // Name, Version, Locked
  MmtRecord site_info;  // Site_Information: texts; Water_Temperature a number or ""
  std::vector<MMTtransect> transects;
  // "NONE", "BT", "GGA", "VTG" when the file has a Discharge_Summary; empty otherwise.
  std::map<std::string, MmtSummary> summary;
  // Per test kind present ("RG_Test", "Compass_Calibration", "Compass_Evaluation") its
  // texts, and under kind + "_TimeStamp" their time stamps.
  std::map<std::string, std::vector<std::string>> qaqc;
  std::vector<MMTtransect> mbt_transects;
  std::string path;  // folder of the MMT file; the PD0 file names are relative to it

  void process_mmt(const std::string& filename);
  // Appends to mbt_transects the test transects (those with a File) of the mapping of a
  // Moving_Bed_Test element. Throws MmtFormatError as MMTtransect does.
  void moving_bed_test(const XmlValue& moving_bed_test_element);
  static MmtSummary mmtqsum(const XmlValue& summary);

 private:
  void read_text(std::string_view text, const std::string& filename);
};

// Larger MMT files are refused: real ones are well under a few megabytes.
inline constexpr std::uint64_t kMaxMmtFileBytes = 256ull * 1024 * 1024;

}  // namespace dulo
