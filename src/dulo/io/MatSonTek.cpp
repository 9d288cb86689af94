#include "dulo/io/MatSonTek.h"

#include "dulo/io/FileError.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace dulo {

namespace {

// English units of the export and their SI replacements.
struct UnitConversion {
  const char* from;
  const char* to;
  double factor;
  double offset;  // applied before the factor: (value + offset) * factor
};
constexpr UnitConversion kConversions[] = {
    {"ft", "m", 0.3048, 0.0},
    {"ft/s", "m/s", 0.3048, 0.0},
    {"degF", "degC", 5.0 / 9.0, -32.0},
    {"cfs", "m3/s", 0.028316846592, 0.0},
    {"ft2", "m2", 0.09290304, 0.0},
};

// The records whose Units are converted; the raw GPS data stay as the receiver gave them.
constexpr const char* kConvertedRecords[] = {"BottomTrack", "GPS",    "Setup",
                                             "Summary",     "System", "WaterTrack"};

void convert_record(MatRecord& record) {
  MatValue* units_value = record.find_mutable("Units");
  if (units_value == nullptr || units_value->kind() != MatValue::Kind::Record)
    return;
  MatRecord& units = units_value->as_record_mutable();
  // Copies of the names: setting a unit text replaces the field in place.
  std::vector<std::string> names;
  for (const auto& [name, unit] : units.fields())
    names.push_back(name);
  for (const std::string& name : names) {
    const MatValue* unit = units.find(name);
    if (unit == nullptr || !unit->is_text())
      continue;
    const std::string text = unit->as_text();
    for (const UnitConversion& c : kConversions) {
      if (text != c.from)
        continue;
      MatValue* field = record.find_mutable(name);
      if (field != nullptr && field->is_numeric()) {
        std::vector<double> data = field->data();
        for (double& x : data)
          x = (x + c.offset) * c.factor;
        field->set_data(std::move(data));
      }
      units.set(name, MatValue::text(c.to));
      break;
    }
  }
}

// The receiver's VTG mode indicators are stored as character codes: each becomes the text of
// its character (a missing or impossible code gives the character 0), in a cell array of the
// codes' shape.
void vtg_mode_to_characters(MatFile& file) {
  MatValue* raw = file.vars.find_mutable("RawGPSData");
  if (raw == nullptr || raw->kind() != MatValue::Kind::Record)
    return;
  MatRecord& record = raw->as_record_mutable();
  MatValue* mode = record.find_mutable("VtgMode");
  if (mode == nullptr || !mode->is_numeric())
    return;
  std::vector<MatValue> texts;
  texts.reserve(mode->data().size());
  for (double code : mode->data()) {
    char c = 0;
    if (code >= 0.0 && code <= 126.0 && code == std::floor(code))
      c = static_cast<char>(code);
    texts.push_back(MatValue::text(std::string(1, c)));
  }
  const std::string path = mode->path;
  MatValue cells = MatValue::cell(mode->stored_dims(), std::move(texts));
  cells.path = path;
  *mode = std::move(cells);
}

void prepare(MatFile& file) {
  MatSonTek::convert2metric(file);
  vtg_mode_to_characters(file);
}

}  // namespace

MatSonTek::MatSonTek(const std::string& full_name) : mat(MatFile::read(full_name)) {
  prepare(mat);
}

MatSonTek::MatSonTek(MatFile file) : mat(std::move(file)) {
  mat.assign_paths();
  prepare(mat);
}

void MatSonTek::convert2metric(MatFile& file) {
  // Only an export recorded in English units is converted: its bottom-track depths say so.
  const MatValue* bottom = file.vars.find("BottomTrack");
  if (bottom == nullptr || bottom->kind() != MatValue::Kind::Record)
    return;
  const MatValue* units = bottom->as_record().find("Units");
  if (units == nullptr || units->kind() != MatValue::Kind::Record)
    return;
  const MatValue* depth_unit = units->as_record().find("BT_Depth");
  if (depth_unit == nullptr || !depth_unit->is_text() || depth_unit->as_text() != "ft")
    return;
  for (const char* name : kConvertedRecords) {
    MatValue* record = file.vars.find_mutable(name);
    if (record != nullptr && record->kind() == MatValue::Kind::Record)
      convert_record(record->as_record_mutable());
  }
}

const MatRecord& MatSonTek::record(std::string_view name) const {
  const MatValue* value = mat.vars.find(name);
  if (value == nullptr)
    throw FileError(mat.file_name, std::string(name) + " is missing");
  if (value->kind() != MatValue::Kind::Record)
    throw FileError(mat.file_name, std::string(name) + " is not a record");
  return value->as_record();
}

}  // namespace dulo
