#pragma once
// The fields of Dulo's saved measurement file (*_Dulo.mat), written and read by one list per
// class.
//
// Each data class has one function template `fields(io, object)` that names its attributes in
// order; with a MatWriter it adds them to a MATLAB record, with a MatReader it takes them back.
// Attribute names are translated to the file's camel-case field names by one table
// (`field_name`), so writing and reading can never disagree on a name. The MATLAB conventions
// (1-based ensemble indices, date numbers, the axis order of the water arrays) are applied
// while writing and undone while reading, on the values alone: the measurement itself is never
// copied nor changed by a save.
//
// Shapes: numbers go out with their dimensions (a per-ensemble vector as 1 x N, a matrix as
// rows x cols, the water arrays as cells x ensembles x beams) and come back with the dimensions
// stored in the file, so a single cell or a single ensemble keeps its shape.

#include "dulo/io/MatFile.h"
#include "dulo/numeric/arrays.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dulo {

// MATLAB's date number of the Unix epoch: date numbers count days from the year 0.
inline constexpr double kMatlabEpochDays = 719529.0000000003;

// The file's field name of an attribute (the attribute's own name when the table has none).
std::string_view field_name(std::string_view attribute);
// The whole table, attribute -> field, for tests and the documentation of the format.
const std::vector<std::pair<std::string_view, std::string_view>>& create_field_name_table();

class MatWriter;
class MatReader;

// Builds one record, field by field, in the order the attributes are given.
class MatWriter {
 public:
  static constexpr bool kWriting = true;

  MatRecord record;

  void value(std::string_view attr, MatValue v);

  void operator()(std::string_view attr, double v) { value(attr, MatValue::scalar(v)); }
  void operator()(std::string_view attr, int v) { value(attr, MatValue::scalar(v)); }
  void operator()(std::string_view attr, long v) {
    value(attr, MatValue::scalar(static_cast<double>(v)));
  }
  void operator()(std::string_view attr, bool v);
  void operator()(std::string_view attr, const std::string& v) { value(attr, MatValue::text(v)); }
  void operator()(std::string_view attr, const std::optional<double>& v);
  void operator()(std::string_view attr, const std::optional<int>& v);
  void operator()(std::string_view attr, const ArrayXd& v) { value(attr, MatValue::vector(v)); }
  void operator()(std::string_view attr, const ArrayXXd& v) { value(attr, MatValue::matrix(v)); }
  void operator()(std::string_view attr, const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& v);
  void operator()(std::string_view attr, const ArrayXb& v);
  void operator()(std::string_view attr, const ArrayXXb& v);
  // beams x cells x ensembles in memory, cells x ensembles x beams in the file.
  void operator()(std::string_view attr, const Array3d& v);
  void operator()(std::string_view attr, const Array3b& v);
  void operator()(std::string_view attr, const std::vector<std::string>& v);  // 1 x N cell
  void operator()(std::string_view attr, const std::vector<double>& v);
  void operator()(std::string_view attr, const std::vector<Index>& v);  // as they are
  void operator()(std::string_view attr, const std::array<double, 2>& v);
  // Ensemble or layer indices counted from 1 in the file.
  void one_based(std::string_view attr, const std::vector<Index>& v);

  // A field older files may lack: written like any other.
  template <typename T>
  void optional_field(std::string_view attr, const T& v) {
    (*this)(attr, v);
  }

  // A nested object, a possibly absent one ([] when absent), a list of objects (1 x N records;
  // [] when empty).
  template <typename T>
  void object(std::string_view attr, const T& x);
  template <typename T>
  void object(std::string_view attr, const std::optional<T>& x) {
    if (x)
      object(attr, *x);
    else
      value(attr, MatValue());
  }
  template <typename T>
  void objects(std::string_view attr, const std::vector<T>& xs);
};

// Takes fields back from a record of a saved file. A field the reader needs and the file lacks
// stops with MatError naming its place in the file; `optional_field` leaves the attribute as it
// is when the field is absent (older files).
class MatReader {
 public:
  static constexpr bool kWriting = false;

  explicit MatReader(const MatRecord& r) : record(r) {}
  const MatRecord& record;

  const MatValue& value(std::string_view attr) const { return record.at(field_name(attr)); }
  const MatValue* find(std::string_view attr) const { return record.find(field_name(attr)); }
  bool has(std::string_view attr) const { return find(attr) != nullptr; }

  void operator()(std::string_view attr, double& v) const;
  void operator()(std::string_view attr, int& v) const;
  void operator()(std::string_view attr, long& v) const;
  void operator()(std::string_view attr, bool& v) const;
  void operator()(std::string_view attr, std::string& v) const;
  void operator()(std::string_view attr, std::optional<double>& v) const;
  void operator()(std::string_view attr, std::optional<int>& v) const;
  void operator()(std::string_view attr, ArrayXd& v) const;
  void operator()(std::string_view attr, ArrayXXd& v) const;
  void operator()(std::string_view attr, Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& v) const;
  void operator()(std::string_view attr, ArrayXb& v) const;
  void operator()(std::string_view attr, ArrayXXb& v) const;
  void operator()(std::string_view attr, Array3d& v) const;
  void operator()(std::string_view attr, Array3b& v) const;
  void operator()(std::string_view attr, std::vector<std::string>& v) const;
  void operator()(std::string_view attr, std::vector<double>& v) const;
  void operator()(std::string_view attr, std::vector<Index>& v) const;
  void operator()(std::string_view attr, std::array<double, 2>& v) const;
  void one_based(std::string_view attr, std::vector<Index>& v) const;

  template <typename T>
  void optional_field(std::string_view attr, T& v) const {
    if (has(attr))
      (*this)(attr, v);
  }

  template <typename T>
  void object(std::string_view attr, T& x) const;
  template <typename T>
  void object(std::string_view attr, std::optional<T>& x) const {
    const MatValue& v = value(attr);
    if (v.kind() == MatValue::Kind::Record ||
        (v.kind() == MatValue::Kind::RecordArray && v.as_records().size() == 1)) {
      x.emplace();
      MatReader sub(v.as_record());
      read_fields(sub, *x);
    } else {
      x.reset();
    }
  }
  template <typename T>
  void objects(std::string_view attr, std::vector<T>& xs) const;
};

// The per-class field lists (implemented with the classes' groups in DuloMat*.cpp).
#define DULO_MAT_FIELDS(Type)                   \
  struct Type;                                  \
  void write_fields(MatWriter& io, const Type& x); \
  void read_fields(const MatReader& io, Type& x);
DULO_MAT_FIELDS(TransectData)
DULO_MAT_FIELDS(DateTime)
DULO_MAT_FIELDS(InstrumentData)
DULO_MAT_FIELDS(TransformationMatrix)
DULO_MAT_FIELDS(BoatStructure)
DULO_MAT_FIELDS(BoatData)
DULO_MAT_FIELDS(DepthStructure)
DULO_MAT_FIELDS(DepthData)
DULO_MAT_FIELDS(WaterData)
DULO_MAT_FIELDS(GPSData)
DULO_MAT_FIELDS(Sensors)
DULO_MAT_FIELDS(SensorData)
DULO_MAT_FIELDS(HeadingData)
DULO_MAT_FIELDS(Edges)
DULO_MAT_FIELDS(EdgeData)
DULO_MAT_FIELDS(ExtrapData)
DULO_MAT_FIELDS(QComp)
DULO_MAT_FIELDS(ComputeExtrap)
DULO_MAT_FIELDS(NormData)
DULO_MAT_FIELDS(SelectFit)
DULO_MAT_FIELDS(ExtrapQSensitivity)
DULO_MAT_FIELDS(MovingBedTests)
DULO_MAT_FIELDS(Uncertainty)
DULO_MAT_FIELDS(PreMeasurement)
#undef DULO_MAT_FIELDS
class QAData;
void write_fields(MatWriter& io, const QAData& x);
void read_fields(const MatReader& io, QAData& x);

template <typename T>
void MatWriter::object(std::string_view attr, const T& x) {
  MatWriter sub;
  write_fields(sub, x);
  value(attr, MatValue::record(std::move(sub.record)));
}

template <typename T>
void MatWriter::objects(std::string_view attr, const std::vector<T>& xs) {
  if (xs.empty()) {
    value(attr, MatValue());
    return;
  }
  std::vector<MatRecord> records;
  records.reserve(xs.size());
  for (const T& x : xs) {
    MatWriter sub;
    write_fields(sub, x);
    records.push_back(std::move(sub.record));
  }
  const std::size_t n = records.size();  // before the move: arguments are evaluated in any order
  value(attr, MatValue::record_array({1, n}, std::move(records)));
}

template <typename T>
void MatReader::object(std::string_view attr, T& x) const {
  MatReader sub(value(attr).as_record());
  read_fields(sub, x);
}

template <typename T>
void MatReader::objects(std::string_view attr, std::vector<T>& xs) const {
  const MatValue& v = value(attr);
  xs.clear();
  if (v.kind() != MatValue::Kind::Record && v.kind() != MatValue::Kind::RecordArray)
    return;  // [] or the NaN written for none
  for (const MatRecord& r : v.as_records()) {
    MatReader sub(r);
    read_fields(sub, xs.emplace_back());
  }
}

}  // namespace dulo
