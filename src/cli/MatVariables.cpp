#include "MatVariables.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

namespace dulo::cli {

namespace {

constexpr std::uint32_t kMiInt8 = 1;
constexpr std::uint32_t kMiUint32 = 6;
constexpr std::uint32_t kMiInt32 = 5;
constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
constexpr std::uint32_t kClassStruct = 2;
constexpr std::uint32_t kClassChar = 4;

// A variable's header (tag, array flags, dimensions, name) fits in this many bytes unless its
// rank is in the hundreds, which no file of interest has.
constexpr std::size_t kHeaderBytes = 4096;
// Compressed bytes read to inflate that header: deflate stores at worst a little more than it
// holds, and a variable's first block may begin with a table of its codes.
constexpr std::size_t kCompressedHeaderBytes = 65536;

std::uint64_t pad8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size, bool swap)
      : data_(data), size_(size), swap_(swap) {}

  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at > size_ || size_ - at < 4)
      return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, data_ + at, 4);
    return swap_ ? __builtin_bswap32(v) : v;
  }

  // The data element at `at`: its type, where its data begin, how many bytes they hold, and
  // where the next element begins. No value when the element does not lie inside the bytes.
  struct Element {
    std::uint32_t type;
    std::size_t data, bytes, next;
  };
  std::optional<Element> element(std::size_t at) const {
    const std::optional<std::uint32_t> first = u32(at);
    if (!first)
      return std::nullopt;
    if ((*first >> 16) != 0) {  // small element: type and size in one word, data in the next
      const std::size_t bytes = *first >> 16;
      if (bytes > 4 || size_ - at < 8)
        return std::nullopt;
      return Element{*first & 0xFFFF, at + 4, bytes, at + 8};
    }
    const std::optional<std::uint32_t> bytes = u32(at + 4);
    if (!bytes || size_ - at - 8 < *bytes)
      return std::nullopt;
    return Element{*first, at + 8, *bytes, static_cast<std::size_t>(at + 8 + pad8(*bytes))};
  }

  const unsigned char* at(std::size_t p) const { return data_ + p; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  bool swap_;
};

// The class and name of a matrix from its content (what follows its tag); no value when the
// header is damaged or cut.
std::optional<MatVariable> matrix_header(const Bytes& content) {
  const auto flags = content.element(0);
  if (!flags || flags->type != kMiUint32 || flags->bytes < 4)
    return std::nullopt;
  const std::uint32_t array_class = *content.u32(flags->data) & 0xFF;
  const auto dims = content.element(flags->next);
  if (!dims || dims->type != kMiInt32)
    return std::nullopt;
  const auto name = content.element(dims->next);
  if (!name || name->type != kMiInt8)
    return std::nullopt;
  MatVariable v;
  v.name.assign(reinterpret_cast<const char*>(content.at(name->data)), name->bytes);
  v.is_text = array_class == kClassChar;
  v.is_record = array_class == kClassStruct;
  return v;
}

// The first bytes of a compressed variable inflated: its array's tag and header.
std::vector<unsigned char> inflated_head(const std::vector<unsigned char>& compressed) {
  std::vector<unsigned char> out(kHeaderBytes);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK)
    return {};
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  while (zs.avail_out > 0) {
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out == before)
      break;
  }
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

}  // namespace

const MatVariable* MatVariables::find(const std::string& name) const {
  const auto it = std::find_if(variables.begin(), variables.end(),
                               [&](const MatVariable& v) { return v.name == name; });
  return it == variables.end() ? nullptr : &*it;
}

MatVariables read_mat_variables(const std::string& file) {
  MatVariables out;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out.problem = "cannot be opened";
    return out;
  }
  in.seekg(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  in.seekg(0);
  unsigned char header[128];
  if (end < 128 || !in.read(reinterpret_cast<char*>(header), 128)) {
    out.problem = "is not a MATLAB file (shorter than a MATLAB file's header)";
    return out;
  }
  bool swap = false;
  if (header[126] == 'M' && header[127] == 'I')
    swap = true;
  else if (header[126] != 'I' || header[127] != 'M') {
    out.problem = "is not a MATLAB file (no MATLAB header)";
    return out;
  }
  const unsigned version = swap ? (header[124] << 8 | header[125]) : (header[125] << 8 | header[124]);
  if (version != 0x0100) {
    out.problem = version == 0x0200 ? "is a MATLAB 7.3 file (HDF5), which Dulo does not read"
                                    : "is a MATLAB file of an unknown version";
    return out;
  }

  std::uint64_t pos = 128;
  std::vector<unsigned char> buffer;
  while (pos < end) {
    const std::string where = " (at byte " + std::to_string(pos) + ")";
    unsigned char tag_bytes[8];
    in.seekg(static_cast<std::streamoff>(pos));
    if (end - pos < 8 || !in.read(reinterpret_cast<char*>(tag_bytes), 8)) {
      out.problem = "is truncated: a variable's tag is cut off" + where;
      break;
    }
    const Bytes tag(tag_bytes, 8, swap);
    const std::uint32_t type = *tag.u32(0);
    const std::uint64_t bytes = *tag.u32(4);
    if (type != kMiMatrix && type != kMiCompressed) {
      out.problem = "is damaged: a data element of type " + std::to_string(type) +
                    " stands where a variable was expected" + where;
      break;
    }
    const std::uint64_t available = end - pos - 8;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
        std::min(bytes, available), type == kMiCompressed ? kCompressedHeaderBytes : kHeaderBytes));
    buffer.resize(wanted);
    if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(wanted))) {
      out.problem = "cannot be read" + where;
      break;
    }
    std::optional<MatVariable> variable;
    if (type == kMiCompressed) {
      const std::vector<unsigned char> head = inflated_head(buffer);
      const Bytes inner(head.data(), head.size(), swap);
      const std::optional<std::uint32_t> inner_type = inner.u32(0);
      if (inner_type && *inner_type == kMiMatrix && head.size() > 8)
        variable = matrix_header(Bytes(head.data() + 8, head.size() - 8, swap));
    } else {
      variable = matrix_header(Bytes(buffer.data(), buffer.size(), swap));
    }
    if (variable)
      out.variables.push_back(std::move(*variable));
    if (bytes > available) {
      out.problem = "is truncated: a variable of " + std::to_string(bytes) +
                    " bytes runs past the end of the file" + where;
      break;
    }
    if (!variable) {
      out.problem = "is damaged: a variable's header cannot be read" + where;
      break;
    }
    pos += 8 + bytes;
    if (type == kMiMatrix)
      pos = pad8(pos);  // uncompressed variables are padded to 8 bytes
  }
  return out;
}

}  // namespace dulo::cli
