#include "dulo/io/MatFile.h"

#include "dulo/io/FileError.h"

#include <matio.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <numeric>

namespace dulo {

namespace {

// ---------------------------------------------------------------------------------------------
// Paths and messages

std::string field_path(const std::string& parent, std::string_view name) {
  if (parent.empty())
    return std::string(name);
  std::string p = parent;
  p += '.';
  p += name;
  return p;
}

std::string shape_text(const std::vector<std::size_t>& dims) {
  if (dims.empty())
    return "a scalar";
  std::string s;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0)
      s += " x ";
    s += std::to_string(dims[i]);
  }
  return s;
}

std::string kind_text(MatValue::Kind k) {
  switch (k) {
    case MatValue::Kind::Empty:
      return "empty";
    case MatValue::Kind::Numeric:
      return "a number array";
    case MatValue::Kind::Logical:
      return "a logical array";
    case MatValue::Kind::Text:
      return "a text";
    case MatValue::Kind::Record:
      return "a record";
    case MatValue::Kind::RecordArray:
      return "a record array";
    case MatValue::Kind::Cell:
      return "a cell array";
  }
  return "unknown";
}

std::string name_of(const std::string& path) { return path.empty() ? "the value" : path; }

// Product of dimensions, or nullopt on overflow.
std::optional<std::size_t> checked_product(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) {
    if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d)
      return std::nullopt;
    n *= d;
  }
  return n;
}

std::vector<std::size_t> squeeze(const std::vector<std::size_t>& stored) {
  std::vector<std::size_t> out;
  for (std::size_t d : stored)
    if (d != 1)
      out.push_back(d);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Text encodings

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points of UTF-8 bytes; a malformed sequence gives U+FFFD for its first byte.
std::vector<std::uint32_t> decode_utf8(const unsigned char* s, std::size_t n) {
  std::vector<std::uint32_t> out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    }
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

// UTF-16 code units of a UTF-8 text (what MATLAB's char arrays hold).
std::vector<std::uint16_t> to_utf16(const std::string& s) {
  const std::vector<std::uint32_t> cps =
      decode_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  std::vector<std::uint16_t> out;
  out.reserve(cps.size());
  for (std::uint32_t cp : cps) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

// A character matrix of code units (column-major, rows x cols) as one text: a single row as it
// stands, several rows joined with "\n" after dropping each row's trailing blanks.
std::string char_matrix_text(const std::vector<std::uint32_t>& units, std::size_t rows,
                             std::size_t cols, bool utf16) {
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::uint32_t> row;
    row.reserve(cols);
    for (std::size_t c = 0; c < cols; ++c)
      row.push_back(units[r + c * rows]);
    if (rows > 1)
      while (!row.empty() && (row.back() == ' ' || row.back() == 0))
        row.pop_back();
    if (r > 0)
      out += '\n';
    for (std::size_t k = 0; k < row.size(); ++k) {
      std::uint32_t cp = row[k];
      if (utf16 && cp >= 0xD800 && cp <= 0xDBFF && k + 1 < row.size() && row[k + 1] >= 0xDC00 &&
          row[k + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (row[k + 1] - 0xDC00);
        ++k;
      }
      append_utf8(out, cp);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// matio's messages: collected per thread instead of printed, and quoted in errors.

thread_local std::string g_matio_messages;

void matio_log(int log_level, char* message) {
  if ((log_level & (MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL)) && message != nullptr) {
    if (!g_matio_messages.empty())
      g_matio_messages += "; ";
    if (g_matio_messages.size() < 400)
      g_matio_messages += message;
  }
}

void quiet_matio() {
  static std::once_flag once;
  std::call_once(once, [] { Mat_LogInitFunc("dulo", matio_log); });
}

struct MatCloser {
  void operator()(mat_t* m) const {
    if (m != nullptr)
      Mat_Close(m);
  }
};
struct VarFreer {
  void operator()(matvar_t* v) const {
    if (v != nullptr)
      Mat_VarFree(v);
  }
};
using MatPtr = std::unique_ptr<mat_t, MatCloser>;
using VarPtr = std::unique_ptr<matvar_t, VarFreer>;

// ---------------------------------------------------------------------------------------------
// The outer structure of a Level 5 file, checked before matio reads it: the 128-byte header and
// the chain of top-level data elements, each of which must be a variable (compressed or not)
// lying wholly inside the file.

constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
// deflate cannot expand data by more than this factor.
constexpr std::uint64_t kMaxInflation = 1032;
// Elements a file may hold in all (about 2 GB of doubles), whatever its size.
constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 28;
// Every record field and cell costs at least a header of this many bytes in the file.
constexpr std::uint64_t kNodeBytes = 48;

struct TopElement {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint64_t bytes = 0;
};

std::vector<TopElement> check_outer_structure(const std::string& name,
                                              const std::vector<unsigned char>& head,
                                              std::FILE* f, std::uint64_t size) {
  if (size < 128)
    throw FileError(name, "is not a MATLAB file (shorter than the 128-byte header)");
  const bool native = head[126] == 'I' && head[127] == 'M';
  const bool swapped = head[126] == 'M' && head[127] == 'I';
  const auto u16 = [&](std::size_t o) {
    return native ? static_cast<std::uint16_t>(head[o] | (head[o + 1] << 8))
                  : static_cast<std::uint16_t>((head[o] << 8) | head[o + 1]);
  };
  if (!native && !swapped)
    throw FileError(name, "is not a MATLAB Level 5 file (no endian indicator in the header)");
  const std::uint16_t version = u16(124);
  if (version == 0x0200)
    throw FileError(name, "is a MATLAB 7.3 (HDF5) file; only Level 5 MAT files are read");
  if (version != 0x0100)
    throw FileError(name, "is not a MATLAB Level 5 file (header version " +
                              std::to_string(version) + ")");

  std::vector<TopElement> out;
  std::uint64_t offset = 128;
  while (offset < size) {
    if (size - offset < 8)
      throw FileError(name, offset, "the file ends inside a data element's tag");
    unsigned char tag[8];
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(tag, 1, 8, f) != 8)
      throw FileError(name, offset, "the file cannot be read");
    const auto u32 = [&](int o) {
      return native ? static_cast<std::uint32_t>(tag[o] | (tag[o + 1] << 8) | (tag[o + 2] << 16) |
                                                 (static_cast<std::uint32_t>(tag[o + 3]) << 24))
                    : static_cast<std::uint32_t>((static_cast<std::uint32_t>(tag[o]) << 24) |
                                                 (tag[o + 1] << 16) | (tag[o + 2] << 8) |
                                                 tag[o + 3]);
    };
    TopElement e;
    e.offset = offset;
    e.type = u32(0);
    e.bytes = u32(4);
    if (e.type != kMiMatrix && e.type != kMiCompressed)
      throw FileError(name, offset,
                      "a data element of type " + std::to_string(e.type) +
                          " stands where a variable was expected (damaged or not a MAT file)");
    if (e.bytes > size - offset - 8)
      throw FileError(name, offset,
                      "a variable of " + std::to_string(e.bytes) + " bytes runs past the end of "
                          "the file (" + std::to_string(size) + " bytes): the file is truncated");
    std::uint64_t next = offset + 8 + e.bytes;
    if (e.type == kMiMatrix && next % 8 != 0)
      next += 8 - next % 8;  // uncompressed elements are padded to 8 bytes
    out.push_back(e);
    offset = std::min(next, size);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading: the headers of every variable are checked (kinds, dimensions, depth, element counts
// within what the element's bytes can encode) before matio reads any data.

struct Budget {
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
};

std::vector<std::size_t> var_dims(const matvar_t* v) {
  std::vector<std::size_t> dims;
  if (v->rank > 0 && v->dims != nullptr)
    dims.assign(v->dims, v->dims + v->rank);
  return dims;
}

void check_header(const std::string& file, const matvar_t* v, const std::string& path, int depth,
                  Budget& budget) {
  if (depth > MatFile::kMaxDepth)
    throw FileError(file, path + " nests records or cells more than " +
                              std::to_string(MatFile::kMaxDepth) + " levels deep");
  if (v->rank < 0 || v->rank > 32 || (v->rank > 0 && v->dims == nullptr))
    throw FileError(file, path + " has an impossible number of dimensions (" +
                              std::to_string(v->rank) + ")");
  const std::vector<std::size_t> dims = var_dims(v);
  const std::optional<std::size_t> numel = checked_product(dims);
  if (!numel || *numel > kMaxElements)
    throw FileError(file, path + " claims an absurd size (" + shape_text(dims) + ")");
  const bool container = v->class_type == MAT_C_STRUCT || v->class_type == MAT_C_CELL;
  budget.used += container ? *numel * kNodeBytes : *numel;
  if (budget.used > budget.limit)
    throw FileError(file, path + " claims more data (" + shape_text(dims) +
                              ") than the file's bytes can hold");
  if (v->class_type == MAT_C_STRUCT) {
    const unsigned nfields = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(v));
    if (nfields == 0 || *numel == 0 || v->data == nullptr)
      return;
    if (nfields > 65536 || *numel > kMaxElements / nfields)
      throw FileError(file, path + " claims an absurd number of fields");
    budget.used += static_cast<std::uint64_t>(*numel) * nfields * kNodeBytes;
    if (budget.used > budget.limit)
      throw FileError(file, path + " claims more fields than the file's bytes can hold");
    char* const* names = Mat_VarGetStructFieldnames(v);
    auto** fields = static_cast<matvar_t**>(v->data);
    const std::size_t stored = v->nbytes / sizeof(matvar_t*);
    for (std::size_t i = 0; i < *numel * nfields && i < stored; ++i) {
      if (fields[i] == nullptr)
        continue;
      const char* fname = names != nullptr && names[i % nfields] != nullptr ? names[i % nfields] : "?";
      check_header(file, fields[i], field_path(path, fname), depth + 1, budget);
    }
  } else if (v->class_type == MAT_C_CELL) {
    if (*numel == 0 || v->data == nullptr)
      return;
    auto** cells = static_cast<matvar_t**>(v->data);
    const std::size_t stored = v->nbytes / sizeof(matvar_t*);
    for (std::size_t i = 0; i < *numel && i < stored; ++i)
      if (cells[i] != nullptr)
        check_header(file, cells[i], path + "{" + std::to_string(i + 1) + "}", depth + 1, budget);
  }
}

template <typename T>
void copy_as_double(const void* src, std::size_t n, std::vector<double>& out) {
  const T* p = static_cast<const T*>(src);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<double>(p[i]);
}

bool numeric_class(matio_classes c) {
  switch (c) {
    case MAT_C_DOUBLE:
    case MAT_C_SINGLE:
    case MAT_C_INT8:
    case MAT_C_UINT8:
    case MAT_C_INT16:
    case MAT_C_UINT16:
    case MAT_C_INT32:
    case MAT_C_UINT32:
    case MAT_C_INT64:
    case MAT_C_UINT64:
      return true;
    default:
      return false;
  }
}

// The real values of a numeric variable as doubles.
std::vector<double> numeric_data(const std::string& file, const matvar_t* v,
                                 const std::string& path, std::size_t numel) {
  std::vector<double> out(numel, kNaN);
  if (numel == 0)
    return out;
  const void* data = v->data;
  if (data != nullptr && v->isComplex)
    data = static_cast<const mat_complex_split_t*>(v->data)->Re;
  const std::size_t elem = Mat_SizeOfClass(v->class_type);
  if (data == nullptr || elem == 0 || v->nbytes / elem < numel)
    throw FileError(file, path + " lacks its data (" + shape_text(var_dims(v)) + ")");
  switch (v->class_type) {
    case MAT_C_DOUBLE:
      copy_as_double<double>(data, numel, out);
      break;
    case MAT_C_SINGLE:
      copy_as_double<float>(data, numel, out);
      break;
    case MAT_C_INT8:
      copy_as_double<std::int8_t>(data, numel, out);
      break;
    case MAT_C_UINT8:
      copy_as_double<std::uint8_t>(data, numel, out);
      break;
    case MAT_C_INT16:
      copy_as_double<std::int16_t>(data, numel, out);
      break;
    case MAT_C_UINT16:
      copy_as_double<std::uint16_t>(data, numel, out);
      break;
    case MAT_C_INT32:
      copy_as_double<std::int32_t>(data, numel, out);
      break;
    case MAT_C_UINT32:
      copy_as_double<std::uint32_t>(data, numel, out);
      break;
    case MAT_C_INT64:
      copy_as_double<std::int64_t>(data, numel, out);
      break;
    case MAT_C_UINT64:
      copy_as_double<std::uint64_t>(data, numel, out);
      break;
    default:
      break;
  }
  return out;
}

std::string char_data(const matvar_t* v, const std::vector<std::size_t>& dims, std::size_t numel) {
  // Some exports store characters that hold fewer bytes than their dimensions claim (a 1 x 1
  // text of no bytes for an empty unit): what is there is the text.
  if (numel == 0 || v->data == nullptr)
    return {};
  const std::size_t rows = dims.empty() ? 1 : dims[0];
  const std::size_t cols = rows == 0 ? 0 : numel / rows;
  std::vector<std::uint32_t> units;
  bool utf16 = false;
  switch (v->data_type) {
    case MAT_T_UTF8:
      units = decode_utf8(static_cast<const unsigned char*>(v->data), v->nbytes);
      break;
    case MAT_T_UINT16:
    case MAT_T_INT16:
    case MAT_T_UTF16: {
      const auto* p = static_cast<const std::uint16_t*>(v->data);
      units.assign(p, p + std::min(numel, v->nbytes / 2));
      utf16 = true;
      break;
    }
    default: {  // one byte per character
      const auto* p = static_cast<const unsigned char*>(v->data);
      units.assign(p, p + std::min(numel, v->nbytes));
      break;
    }
  }
  if (units.size() != numel)  // not a full matrix: one row of what there is
    return char_matrix_text(units, 1, units.size(), utf16);
  return char_matrix_text(units, rows, cols, utf16);
}

MatValue convert(const std::string& file, const matvar_t* v, const std::string& path, int depth) {
  if (depth > MatFile::kMaxDepth)
    throw FileError(file, path + " nests records or cells more than " +
                              std::to_string(MatFile::kMaxDepth) + " levels deep");
  if (v->rank < 0 || v->rank > 32 || (v->rank > 0 && v->dims == nullptr))
    throw FileError(file, path + " has an impossible number of dimensions");
  std::vector<std::size_t> dims = var_dims(v);
  const std::optional<std::size_t> numel_opt = checked_product(dims);
  if (!numel_opt || *numel_opt > kMaxElements)
    throw FileError(file, path + " claims an absurd size (" + shape_text(dims) + ")");
  const std::size_t numel = *numel_opt;
  if (dims.size() < 2)
    dims.resize(2, 1);

  MatValue out;
  if (v->class_type == MAT_C_CHAR) {
    out = MatValue::text(char_data(v, dims, numel));
  } else if (numeric_class(v->class_type)) {
    std::vector<double> data = numeric_data(file, v, path, numel);
    out = v->isLogical ? MatValue::logical(dims, std::move(data))
                       : MatValue::array(dims, std::move(data));
  } else if (v->class_type == MAT_C_STRUCT) {
    const unsigned nfields = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(v));
    char* const* names = Mat_VarGetStructFieldnames(v);
    if (nfields > 0 && names == nullptr)
      throw FileError(file, path + " lacks its field names");
    auto** fields = static_cast<matvar_t**>(v->data);
    const std::size_t stored = v->data == nullptr ? 0 : v->nbytes / sizeof(matvar_t*);
    if (nfields > 0 && numel > 0 && (stored / nfields < numel))
      throw FileError(file, path + " lacks the fields of its records");
    std::vector<MatRecord> records(numel);
    for (std::size_t e = 0; e < numel; ++e) {
      MatRecord& r = records[e];
      r.path = numel == 1 ? path : path + "(" + std::to_string(e + 1) + ")";
      for (unsigned f = 0; f < nfields; ++f) {
        const std::string fname = names[f] != nullptr ? names[f] : "";
        const matvar_t* fv = fields[e * nfields + f];
        const std::string fpath = field_path(r.path, fname);
        MatValue value;
        if (fv != nullptr)
          value = convert(file, fv, fpath, depth + 1);
        value.path = fpath;
        r.set(fname, std::move(value));
      }
    }
    if (numel == 1 && dims.size() == 2 && dims[0] == 1 && dims[1] == 1)
      out = MatValue::record(std::move(records.front()));
    else
      out = MatValue::record_array(dims, std::move(records));
  } else if (v->class_type == MAT_C_CELL) {
    auto** cells = static_cast<matvar_t**>(v->data);
    const std::size_t stored = v->data == nullptr ? 0 : v->nbytes / sizeof(matvar_t*);
    if (numel > 0 && stored < numel)
      throw FileError(file, path + " lacks the values of its cells");
    std::vector<MatValue> values(numel);
    for (std::size_t i = 0; i < numel; ++i) {
      const std::string cpath = path + "{" + std::to_string(i + 1) + "}";
      if (cells[i] != nullptr)
        values[i] = convert(file, cells[i], cpath, depth + 1);
      values[i].path = cpath;
    }
    out = MatValue::cell(dims, std::move(values));
  } else {
    // Sparse matrices, function handles and objects carry nothing a reader here uses.
    out = MatValue();
  }
  out.path = path;
  return out;
}

// A file's size, or nullopt.
std::optional<std::uint64_t> file_size(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0)
    return std::nullopt;
  const long end = std::ftell(f);
  if (end < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

MatFile read_path(const std::string& open_path, const std::string& name) {
  quiet_matio();
  std::vector<TopElement> elements;
  {
    std::FILE* f = std::fopen(open_path.c_str(), "rb");
    if (f == nullptr)
      throw FileError(name, "cannot be opened");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
    const std::optional<std::uint64_t> size = file_size(f);
    if (!size)
      throw FileError(name, "cannot be read");
    std::vector<unsigned char> head(128, 0);
    if (*size >= 128) {
      std::rewind(f);
      if (std::fread(head.data(), 1, 128, f) != 128)
        throw FileError(name, "cannot be read");
    }
    elements = check_outer_structure(name, head, f, *size);
  }

  g_matio_messages.clear();
  MatPtr mat(Mat_Open(open_path.c_str(), MAT_ACC_RDONLY));
  if (!mat || Mat_GetVersion(mat.get()) != MAT_FT_MAT5)
    throw FileError(name, "is not a MATLAB Level 5 file");

  const auto fail = [&](const std::string& what) {
    std::string msg = what;
    if (!g_matio_messages.empty())
      msg += " (" + g_matio_messages + ")";
    g_matio_messages.clear();
    return FileError(name, msg);
  };

  // Headers first: nothing is allocated for data until every variable's claims are checked.
  Budget total{kMaxElements, 0};
  for (std::size_t k = 0; k < elements.size(); ++k) {
    VarPtr info(Mat_VarReadNextInfo(mat.get()));
    if (!info)
      throw fail("variable " + std::to_string(k + 1) + " cannot be read (at byte " +
                 std::to_string(elements[k].offset) + ")");
    const std::uint64_t bytes = elements[k].bytes;
    const std::uint64_t capacity =
        elements[k].type == kMiCompressed ? bytes * kMaxInflation + 64 : bytes + 64;
    Budget own{std::min(capacity, kMaxElements), 0};
    const std::string vname = info->name != nullptr ? info->name : "variable " + std::to_string(k + 1);
    check_header(name, info.get(), vname, 0, own);
    total.used += own.used;
    if (total.used > total.limit)
      throw FileError(name, "holds more data than can be read");
  }

  Mat_Rewind(mat.get());
  MatFile out;
  out.file_name = name;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    VarPtr var(Mat_VarReadNext(mat.get()));
    if (!var)
      throw fail("variable " + std::to_string(k + 1) + " cannot be read (at byte " +
                 std::to_string(elements[k].offset) + ")");
    if (!g_matio_messages.empty())
      throw fail("variable " + std::to_string(k + 1) + " is damaged");
    const std::string vname = var->name != nullptr ? var->name : "";
    if (vname.empty())
      throw FileError(name, "variable " + std::to_string(k + 1) + " has no name");
    MatValue value = convert(name, var.get(), vname, 0);
    value.path = vname;
    out.vars.set(vname, std::move(value));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::vector<std::size_t> write_dims(const MatValue& v) {
  std::vector<std::size_t> dims = v.stored_dims();
  if (dims.size() < 2)
    dims.resize(2, dims.empty() ? 0 : 1);
  return dims;
}

matvar_t* make_var(const MatValue& v, const char* name, const std::string& file);

matvar_t* make_struct(const std::vector<MatRecord>& records, std::vector<std::size_t> dims,
                      const char* name, const std::string& file) {
  // The union of the records' fields, in first-seen order.
  std::vector<std::string> names;
  for (const MatRecord& r : records)
    for (const auto& [fname, value] : r.fields())
      if (std::find(names.begin(), names.end(), fname) == names.end())
        names.push_back(fname);
  std::vector<const char*> cnames;
  cnames.reserve(names.size());
  for (const std::string& n : names)
    cnames.push_back(n.c_str());
  cnames.push_back(nullptr);  // the list of field names ends with a null
  matvar_t* s =
      Mat_VarCreateStruct2(name, static_cast<int>(dims.size()), dims.data(), cnames.data());
  if (s == nullptr)
    throw FileError(file, std::string("cannot build the record ") + (name ? name : ""));
  VarPtr guard(s);
  for (std::size_t e = 0; e < records.size(); ++e)
    for (std::size_t f = 0; f < names.size(); ++f) {
      const MatValue* value = records[e].find(names[f]);
      matvar_t* fv = make_var(value != nullptr ? *value : MatValue(), names[f].c_str(), file);
      Mat_VarSetStructFieldByIndex(s, f, e, fv);
    }
  return guard.release();
}

matvar_t* make_var(const MatValue& v, const char* name, const std::string& file) {
  std::vector<std::size_t> dims = write_dims(v);
  const int rank = static_cast<int>(dims.size());
  matvar_t* out = nullptr;
  switch (v.kind()) {
    case MatValue::Kind::Empty: {
      std::size_t zero[2] = {0, 0};
      out = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, zero, nullptr, 0);
      break;
    }
    case MatValue::Kind::Numeric: {
      const std::vector<double>& d = v.data();
      out = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, dims.data(),
                          d.empty() ? nullptr : const_cast<double*>(d.data()), 0);
      break;
    }
    case MatValue::Kind::Logical: {
      std::vector<std::uint8_t> d(v.data().size());
      for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = v.data()[i] != 0.0 ? 1 : 0;
      out = Mat_VarCreate(name, MAT_C_UINT8, MAT_T_UINT8, rank, dims.data(),
                          d.empty() ? nullptr : d.data(), MAT_F_LOGICAL);
      break;
    }
    case MatValue::Kind::Text: {
      std::vector<std::uint16_t> units = to_utf16(v.as_text());
      std::size_t tdims[2] = {units.empty() ? std::size_t{0} : 1, units.size()};
      out = Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT16, 2, tdims,
                          units.empty() ? nullptr : units.data(), 0);
      break;
    }
    case MatValue::Kind::Record: {
      std::size_t one[2] = {1, 1};
      return make_struct(v.as_records(), std::vector<std::size_t>(one, one + 2), name, file);
    }
    case MatValue::Kind::RecordArray:
      return make_struct(v.as_records(), dims, name, file);
    case MatValue::Kind::Cell: {
      const std::vector<MatValue>& cells = v.as_cells();
      std::vector<matvar_t*> ptrs(cells.size(), nullptr);
      try {
        for (std::size_t i = 0; i < cells.size(); ++i)
          ptrs[i] = make_var(cells[i], nullptr, file);
      } catch (...) {
        for (matvar_t* p : ptrs)
          if (p != nullptr)
            Mat_VarFree(p);
        throw;
      }
      out = Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, rank, dims.data(),
                          ptrs.empty() ? nullptr : ptrs.data(), 0);
      if (out == nullptr)
        for (matvar_t* p : ptrs)
          if (p != nullptr)
            Mat_VarFree(p);
      break;
    }
  }
  if (out == nullptr)
    throw FileError(file, std::string("cannot build the variable ") + (name ? name : "") +
                              " for writing");
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MatRecord

bool MatRecord::has(std::string_view name) const { return find(name) != nullptr; }

const MatValue& MatRecord::at(std::string_view name) const {
  const MatValue* v = find(name);
  if (v == nullptr)
    throw MatError(field_path(path, name) + " is missing");
  return *v;
}

const MatValue* MatRecord::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (n == name)
      return &v;
  return nullptr;
}

MatValue* MatRecord::find_mutable(std::string_view name) {
  for (auto& [n, v] : fields_)
    if (n == name)
      return &v;
  return nullptr;
}

MatValue& MatRecord::set(std::string name, MatValue value) {
  if (value.path.empty())
    value.path = field_path(path, name);
  if (MatValue* existing = find_mutable(name)) {
    *existing = std::move(value);
    return *existing;
  }
  fields_.emplace_back(std::move(name), std::move(value));
  return fields_.back().second;
}

// ---------------------------------------------------------------------------------------------
// MatValue

void MatValue::set_dims(std::vector<std::size_t> stored) {
  stored_dims_ = std::move(stored);
  dims_ = squeeze(stored_dims_);
}

std::size_t MatValue::numel() const {
  if (kind_ == Kind::Text)
    return text_.size();
  if (kind_ == Kind::Empty)
    return 0;
  std::size_t n = 1;
  for (std::size_t d : dims_)
    n *= d;
  return n;
}

MatValue MatValue::scalar(double v) { return array({1, 1}, {v}); }

MatValue MatValue::vector(const ArrayXd& v) {
  return array({1, static_cast<std::size_t>(v.size())},
               std::vector<double>(v.data(), v.data() + v.size()));
}

MatValue MatValue::column(const ArrayXd& v) {
  return array({static_cast<std::size_t>(v.size()), 1},
               std::vector<double>(v.data(), v.data() + v.size()));
}

MatValue MatValue::matrix(const ArrayXXd& m) {
  return array({static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols())},
               std::vector<double>(m.data(), m.data() + m.size()));
}

MatValue MatValue::array(std::vector<std::size_t> dims, std::vector<double> data) {
  const std::optional<std::size_t> n = checked_product(dims);
  if (!n || *n != data.size())
    throw MatError("an array of " + shape_text(dims) + " needs as many values as elements (" +
                   std::to_string(data.size()) + " given)");
  MatValue v;
  v.kind_ = Kind::Numeric;
  v.set_dims(std::move(dims));
  v.data_ = std::move(data);
  return v;
}

MatValue MatValue::logical(std::vector<std::size_t> dims, std::vector<double> data) {
  MatValue v = array(std::move(dims), std::move(data));
  v.kind_ = Kind::Logical;
  for (double& x : v.data_)
    x = x != 0.0 && !std::isnan(x) ? 1.0 : 0.0;
  return v;
}

MatValue MatValue::text(std::string s) {
  MatValue v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(s);
  v.stored_dims_ = {1, v.text_.size()};
  v.dims_ = {v.text_.size()};
  return v;
}

MatValue MatValue::record(MatRecord r) {
  MatValue v;
  v.kind_ = Kind::Record;
  v.set_dims({1, 1});
  v.records_.push_back(std::move(r));
  return v;
}

MatValue MatValue::record_array(std::vector<std::size_t> dims, std::vector<MatRecord> records) {
  const std::optional<std::size_t> n = checked_product(dims);
  if (!n || *n != records.size())
    throw MatError("a record array of " + shape_text(dims) + " needs as many records as elements");
  MatValue v;
  v.kind_ = Kind::RecordArray;
  v.set_dims(std::move(dims));
  v.records_ = std::move(records);
  return v;
}

MatValue MatValue::cell(std::vector<std::size_t> dims, std::vector<MatValue> cells) {
  const std::optional<std::size_t> n = checked_product(dims);
  if (!n || *n != cells.size())
    throw MatError("a cell array of " + shape_text(dims) + " needs as many values as elements");
  MatValue v;
  v.kind_ = Kind::Cell;
  v.set_dims(std::move(dims));
  v.cells_ = std::move(cells);
  return v;
}

double MatValue::as_scalar() const {
  if (!is_numeric())
    throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a number");
  if (data_.size() != 1)
    throw MatError(name_of(path) + " has " + std::to_string(data_.size()) +
                   " values where one number was expected");
  return data_.front();
}

ArrayXd MatValue::as_vector(std::optional<std::size_t> expected) const {
  if (!is_numeric())
    throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not numbers");
  if (expected && data_.size() != *expected)
    throw MatError(name_of(path) + " has " + std::to_string(data_.size()) + " values, " +
                   std::to_string(*expected) + " expected");
  return Eigen::Map<const ArrayXd>(data_.data(), static_cast<Index>(data_.size()));
}

ArrayXXd MatValue::as_matrix(std::optional<std::size_t> rows, std::optional<std::size_t> cols) const {
  if (!is_numeric())
    throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not numbers");
  if (dims_.size() > 2)
    throw MatError(name_of(path) + " has " + shape_text(dims_) + " values, a matrix expected");
  const std::size_t n = data_.size();
  std::size_t r = 0;
  std::size_t c = 0;
  if (dims_.size() == 2) {
    r = dims_[0];
    c = dims_[1];
  } else {
    r = n;
    c = 1;
  }
  // A vector or scalar may be read in another orientation of the same elements.
  if (dims_.size() < 2) {
    if (rows && cols) {
      r = *rows;
      c = *cols;
    } else if (rows) {
      r = *rows;
      c = *rows == 0 ? 0 : n / *rows;
    } else if (cols) {
      c = *cols;
      r = *cols == 0 ? 0 : n / *cols;
    }
    if (r * c != n)
      r = n, c = 1;
  }
  if ((rows && r != *rows) || (cols && c != *cols)) {
    std::vector<std::size_t> want{rows ? *rows : r, cols ? *cols : c};
    throw MatError(name_of(path) + " has " + shape_text(dims_) + " values, " + shape_text(want) +
                   " expected");
  }
  return Eigen::Map<const ArrayXXd>(data_.data(), static_cast<Index>(r), static_cast<Index>(c));
}

std::string MatValue::as_text() const {
  if (kind_ == Kind::Text)
    return text_;
  if (kind_ == Kind::Empty || (is_numeric() && data_.empty()))
    return {};
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a text");
}

const MatRecord& MatValue::as_record() const {
  if (kind_ == Kind::Record || (kind_ == Kind::RecordArray && records_.size() == 1))
    return records_.front();
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a record");
}

MatRecord& MatValue::as_record_mutable() {
  if (kind_ == Kind::Record || (kind_ == Kind::RecordArray && records_.size() == 1))
    return records_.front();
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a record");
}

const std::vector<MatRecord>& MatValue::as_records() const {
  if (kind_ == Kind::Record || kind_ == Kind::RecordArray)
    return records_;
  if (kind_ == Kind::Empty) {
    static const std::vector<MatRecord> none;
    return none;
  }
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not records");
}

const std::vector<MatValue>& MatValue::as_cells() const {
  if (kind_ == Kind::Cell)
    return cells_;
  if (kind_ == Kind::Empty) {
    static const std::vector<MatValue> none;
    return none;
  }
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a cell array");
}

void MatValue::set_data(std::vector<double> data) {
  if (!is_numeric() || data.size() != data_.size())
    throw MatError(name_of(path) + ": replacement values of another count");
  data_ = std::move(data);
}

// ---------------------------------------------------------------------------------------------
// MatFile

MatFile MatFile::read(const std::string& file) { return read_path(file, file); }

void MatFile::assign_paths() {
  vars.path.clear();
  for (auto& [name, value] : vars.fields_)
    assign_paths(value, name);
}

void MatFile::assign_paths(MatValue& value, const std::string& path) {
  value.path = path;
  const bool single = value.kind_ == MatValue::Kind::Record;
  for (std::size_t e = 0; e < value.records_.size(); ++e) {
    MatRecord& r = value.records_[e];
    r.path = single ? path : path + "(" + std::to_string(e + 1) + ")";
    for (auto& [name, field] : r.fields_)
      assign_paths(field, field_path(r.path, name));
  }
  for (std::size_t i = 0; i < value.cells_.size(); ++i)
    assign_paths(value.cells_[i], path + "{" + std::to_string(i + 1) + "}");
}

MatFile MatFile::read_bytes(const std::string& name, const std::vector<unsigned char>& bytes) {
  // matio reads from files only: the bytes go to an anonymous in-memory file when the system
  // offers one, else to a temporary file.
  const int fd = memfd_create("dulo-mat", MFD_CLOEXEC);
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0)
        break;
      done += static_cast<std::size_t>(w);
    }
    if (done == bytes.size()) {
      try {
        MatFile out = read_path("/proc/self/fd/" + std::to_string(fd), name);
        ::close(fd);
        return out;
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    ::close(fd);
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "dulo-mat-XXXXXX").string();
  const int tfd = mkstemp(tmpl.data());
  if (tfd < 0)
    throw FileError(name, "cannot be staged for reading");
  ::close(tfd);
  {
    std::ofstream out(tmpl, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  try {
    MatFile out = read_path(tmpl, name);
    std::filesystem::remove(tmpl);
    return out;
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(tmpl, ec);
    throw;
  }
}

void MatFile::write(const std::string& file) const {
  quiet_matio();
  namespace fs = std::filesystem;
  const fs::path target(file);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0)
    throw FileError(file, "cannot be written (no temporary file in its folder: " +
                              std::string(std::strerror(errno)) + ")");
  ::close(fd);
  const auto discard = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  try {
    g_matio_messages.clear();
    MatPtr mat(Mat_CreateVer(tmp.c_str(), "MATLAB 5.0 MAT-file, written by Dulo", MAT_FT_MAT5));
    if (!mat)
      throw FileError(file, "cannot be written (the file cannot be created)");
    for (const auto& [name, value] : vars.fields()) {
      VarPtr var(make_var(value, name.c_str(), file));
      if (Mat_VarWrite(mat.get(), var.get(), MAT_COMPRESSION_ZLIB) != 0)
        throw FileError(file, "cannot be written (variable " + name + ")" +
                                  (g_matio_messages.empty() ? "" : ": " + g_matio_messages));
    }
    if (Mat_Close(mat.release()) != 0)
      throw FileError(file, "cannot be written (closing failed)");
    {
      // Data on disk before the name moves over the previous file.
      const int sync_fd = ::open(tmp.c_str(), O_RDONLY);
      if (sync_fd >= 0) {
        ::fsync(sync_fd);
        ::close(sync_fd);
      }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec)
      throw FileError(file, "cannot be written (" + ec.message() + ")");
  } catch (const FileError&) {
    discard();
    throw;
  } catch (const std::exception& e) {
    discard();
    throw FileError(file, std::string("cannot be written (") + e.what() + ")");
  }
}

}  // namespace dulo
