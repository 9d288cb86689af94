#pragma once
// MATLAB Level 5 files (.mat): read by a parser of their own that checks every size before it
// allocates anything, written through matio.
//
// A file is a list of named variables. Each variable is a MatValue: a numeric or logical array
// (every numeric class is held as double, column-major), a character text, a record of named
// fields (a 1 x 1 structure), an array of such records (a structure array) or a cell array.
// Single-element dimensions are removed on reading as MATLAB's squeeze and the usual exports
// expect: a 1 x 1 array is a scalar (no dimensions), a 1 x N or N x 1 array a vector (one
// dimension), a 4 x 1 x N array a 4 x N matrix. The dimensions as stored are kept as well, so
// that a value read and written again keeps its shape.
//
// Reading converts every numeric class (and the real part of complex values) to double and
// logical arrays to 0/1. Character arrays become UTF-8 texts: a single row is the text; the
// rows of a character matrix are joined with "\n", each row without the blanks MATLAB pads it
// with. Classes that carry no plain data (sparse, function handles, objects) are read as empty
// values. A 1 x 1 structure is a record, any other structure a record array (one record per
// element, column-major); cell arrays hold their values column-major.
//
// Writing produces a compressed Level 5 file: numbers as double, logicals as logical, texts as
// UTF-16 character rows, records, record arrays and cells nested as given.
//
// Everything read from a file is untrusted: ranks, sizes and types are checked before use, and
// a file that does not hold what it claims stops with a FileError naming the file and the
// problem. The accessors check what the caller needs (a scalar, a vector of some length, a
// matrix of some shape, a text, a field that must exist) and throw MatError, which a reader
// turns into a FileError naming its file.

#include "dulo/numeric/arrays.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

// A value that is not what the reader needs: wrong kind, wrong shape, missing field. The
// message names the path of the value in the file (for example "Setup.startEdge").
class MatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MatValue;

// The fields of a record, in the file's order.
class MatRecord {
 public:
  bool has(std::string_view name) const;
  // The field; throws MatError "PATH.NAME is missing" when absent.
  const MatValue& at(std::string_view name) const;
  // The field or nullptr.
  const MatValue* find(std::string_view name) const;
  // Adds or replaces a field (writing, and the unit conversion of readers).
  MatValue& set(std::string name, MatValue value);
  // Adds a field the caller knows the record does not have yet (readers building records of
  // many fields; set() would look for each name first).
  MatValue& append(std::string name, MatValue value);
  void reserve(std::size_t n);
  MatValue* find_mutable(std::string_view name);

  const std::vector<std::pair<std::string, MatValue>>& fields() const { return fields_; }
  std::size_t size() const;

  // Where this record lies in its file, for messages ("Setup", "GPS.Units").
  std::string path;

 private:
  std::vector<std::pair<std::string, MatValue>> fields_;
  friend class MatFile;
};

class MatValue {
 public:
  enum class Kind { Empty, Numeric, Logical, Text, Record, RecordArray, Cell };

  MatValue() = default;
  // Numeric values (an array of any rank takes its dimensions as given; dimensions of 1 are
  // removed from dims() but kept for writing).
  static MatValue scalar(double v);
  static MatValue vector(const ArrayXd& v);  // written as a 1 x N row
  static MatValue column(const ArrayXd& v);  // written as an N x 1 column
  static MatValue matrix(const ArrayXXd& m);
  // An array of any rank, column-major data.
  static MatValue array(std::vector<std::size_t> dims, std::vector<double> data);
  static MatValue logical(std::vector<std::size_t> dims, std::vector<double> data);
  static MatValue text(std::string s);
  static MatValue record(MatRecord r);
  static MatValue record_array(std::vector<std::size_t> dims, std::vector<MatRecord> records);
  static MatValue cell(std::vector<std::size_t> dims, std::vector<MatValue> cells);

  Kind kind() const { return kind_; }
  bool is_numeric() const { return kind_ == Kind::Numeric || kind_ == Kind::Logical; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_record() const { return kind_ == Kind::Record; }
  bool is_empty() const { return kind_ == Kind::Empty || numel() == 0; }

  // Dimensions after squeezing (empty for a scalar); numel is their product (1 for a scalar).
  const std::vector<std::size_t>& dims() const { return dims_; }
  std::size_t rank() const { return dims_.size(); }
  std::size_t numel() const;
  // The numeric data, column-major.
  const std::vector<double>& data() const { return data_; }

  // --- Checked accessors (MatError on a mismatch) ---
  // A single number (a numeric value with one element).
  double as_scalar() const;
  // Every element in column-major order; with `expected` the element count must match. A
  // logical value is accepted as 0/1.
  ArrayXd as_vector(std::optional<std::size_t> expected = std::nullopt) const;
  // A rank-2 (or squeezed lower) numeric value as rows x cols. A vector of n becomes n x 1 and a
  // scalar 1 x 1, unless `rows`/`cols` ask for another orientation of the same elements.
  ArrayXXd as_matrix(std::optional<std::size_t> rows = std::nullopt,
                     std::optional<std::size_t> cols = std::nullopt) const;
  // A character text (UTF-8); a numeric value is refused.
  std::string as_text() const;
  const MatRecord& as_record() const;
  MatRecord& as_record_mutable();
  const std::vector<MatRecord>& as_records() const;  // a record array (or one record)
  const std::vector<MatValue>& as_cells() const;

  // Replaces the numeric data (same element count), for unit conversions.
  void set_data(std::vector<double> data);

  // Where this value lies in its file, for messages.
  std::string path;

  // The dimensions as written or as stored in the file (at least two).
  const std::vector<std::size_t>& stored_dims() const { return stored_dims_; }

 private:
  void set_dims(std::vector<std::size_t> stored);

  Kind kind_ = Kind::Empty;
  std::vector<std::size_t> dims_;
  std::vector<std::size_t> stored_dims_;
  std::vector<double> data_;
  std::string text_;
  std::vector<MatRecord> records_;
  std::vector<MatValue> cells_;
  friend class MatFile;
};

inline std::size_t MatRecord::size() const { return fields_.size(); }

// The variables of a file, in the file's order.
class MatFile {
 public:
  // Reads every variable; a file that is not a MATLAB Level 5 file, is truncated or damaged,
  // nests records or cells deeper than kMaxDepth, holds more than kMaxArrays arrays, or claims
  // more elements than its bytes hold, stops with a FileError naming `file` and the byte
  // offset of the fault.
  static MatFile read(const std::string& file);
  // The same from bytes in memory (the fuzzer's path); `name` names them in errors.
  static MatFile read_bytes(const std::string& name, const std::vector<unsigned char>& bytes);

  // Writes a Level 5 file, compressed (or not, as some acquisition programs write theirs),
  // through a temporary file beside the target renamed over it, so that a failed write leaves
  // any previous file intact. Throws FileError on failure.
  void write(const std::string& file, bool compressed = true) const;

  bool has(std::string_view name) const { return vars.has(name); }
  const MatValue& at(std::string_view name) const { return vars.at(name); }

  // Sets the path of every record and value from its place in the file ("Setup.startEdge",
  // "list(2).x", "cells{3}"), as reading does; for files built in memory.
  void assign_paths();

  // Records and cells nested deeper than this are refused, and files of more arrays (each
  // field of each record and each cell counts) than kMaxArrays.
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kMaxArrays = std::size_t{1} << 20;

  std::string file_name;  // as given to read
  MatRecord vars;         // the top-level variables as the fields of one record

 private:
  static void assign_paths(MatValue& value, const std::string& path);
};

}  // namespace dulo
