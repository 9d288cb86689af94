/*
 * Reads MATLAB Level 5 MAT files into trees of MatValue and writes such trees back. Reading loads
 * the whole file, checks the 128-byte header and lists the top-level elements. It then parses each
 * variable on its own with Parser, side by side for files over a megabyte, checking every tag,
 * size and count against the bytes that hold it before allocating. Compressed variables are
 * inflated whole, or in pieces split at sync-flush marks when that works. Writing first measures
 * every array with Mat5Writer::content_bytes, then streams it through DeflateSink, which deflates
 * 4 MB blocks side by side and joins them with the sync flushes the reader splits at.
 */
#include "dulo/io/MatFile.h"

#include "dulo/io/AtomicFile.h"
#include "dulo/io/FileError.h"
#include "dulo/numeric/memory.h"
#include "dulo/numeric/parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <unordered_map>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <type_traits>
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

// An empty vector with room for `n` elements whose pages are already mapped (huge pages where
// large): a saved measurement holds close to a gigabyte of arrays, and taking a page fault for
// every 4 KB page as they are first written costs more than reading them.
template <typename T>
std::vector<T> mapped_vector(std::size_t n) {
  // The vector keeps size 0 but owns storage for n elements, so the caller assigns or resizes to
  // n; growing past n would reallocate away from the prefaulted pages.
  std::vector<T> v;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  prefault(v.data(), n * sizeof(T));
  return v;
}

// Copies n doubles into prefaulted storage; MatValue::vector, column and matrix use it to take
// Eigen data.
std::vector<double> mapped_copy(const double* p, std::size_t n) {
  std::vector<double> v = mapped_vector<double>(n);
  v.assign(p, p + n);
  return v;
}


// Inflates a raw deflate stream in pieces side by side where it can. Dulo's writer deflates
// blocks of a few megabytes independently and joins them with sync flushes, each ending in the
// bytes 00 00 FF FF; a block that starts afresh refers to nothing before it, so the pieces
// between such marks inflate on their own. The marks are only candidates: the same bytes can
// occur inside compressed data, and other writers' flushes do not start afresh. A piece that
// fails, pieces that do not add up to `out_size`, or a result whose checksum is not the
// stream's own make this return false, and the caller inflates the stream as a whole (`out`
// is then scratch). `in` holds the deflate data and the zlib trailer after it.
bool inflate_side_by_side(const unsigned char* in, std::size_t n, unsigned char* out,
                          std::size_t out_size) {
  // A positive worker limit wins; otherwise the hardware thread count, at least 1 when that is
  // unknown.
  const int limit = parallel_workers_limit().load();
  const std::size_t cores = limit > 0 ? static_cast<std::size_t>(limit)
                                      : std::max(1u, std::thread::hardware_concurrency());
  // With one core, or under 8 MB of compressed input, splitting gains nothing, and the caller
  // inflates the whole stream instead.
  if (cores < 2 || n < (std::size_t{8} << 20))
    return false;
  // Piece boundaries: the first mark past each of a few evenly spaced points.
  static constexpr unsigned char kMark[4] = {0x00, 0x00, 0xFF, 0xFF};
  // Twice as many pieces as cores, so uneven pieces still keep every worker busy; for n = 16 MB
  // and 4 cores the search points lie every 2 MB.
  const std::size_t wanted = 2 * cores;
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < wanted; ++k) {
    // A start never falls on or before the previous one, even when the last mark found lay past
    // this evenly spaced point.
    const std::size_t from = std::max(k * (n / wanted), starts.back() + 1);
    if (from + 4 > n)
      break;
    const unsigned char* hit = std::search(in + from, in + n, kMark, kMark + 4);
    // A mark with no byte after it cannot start a piece; the search stops there and the pieces
    // found so far stand.
    if (hit == in + n || static_cast<std::size_t>(hit - in) + 4 >= n)
      break;
    // A piece starts right after the four mark bytes, where the next deflate block begins.
    starts.push_back(static_cast<std::size_t>(hit - in) + 4);
  }
  const std::size_t pieces = starts.size();
  // Without a mark the only piece would be the whole stream, which the caller's single inflate
  // handles.
  if (pieces < 2)
    return false;

  struct Piece {
    std::unique_ptr<unsigned char[]> own;  // the first piece goes straight into `out`
    std::size_t size = 0;
    std::size_t trailer = 0;  // the last piece: where the checksum lies
    bool ok = false;
  };
  // One slot per piece, written only by that piece's worker; only the first piece writes into
  // `out` directly.
  std::vector<Piece> result(pieces);
  parallel_for(static_cast<Index>(pieces), [&](Index k) {
    const auto i = static_cast<std::size_t>(k);
    const bool last = i + 1 == pieces;
    const std::size_t begin = starts[i];
    const std::size_t end = last ? n : starts[i + 1];
    // A piece before the last gets an empty final block (03 00) after its sync flush, so that
    // it is a whole deflate stream of its own.
    std::vector<unsigned char> copy;
    // Pieces before the last are copied so that two bytes can be appended; the last is read in
    // place, followed by the real final block and the checksum.
    const unsigned char* src = in + begin;
    std::size_t src_size = end - begin;
    if (!last) {
      copy.reserve(src_size + 2);
      copy.assign(src, src + src_size);
      copy.push_back(0x03);
      copy.push_back(0x00);
      src = copy.data();
      src_size = copy.size();
    }
    // Each piece has its own decompressor; if none can be allocated the slot stays not ok and the
    // whole attempt falls back.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr)
      return;
    Piece& piece = result[i];
    // The first piece inflates straight into `out` with all of it as room; the others start at
    // eight times their compressed size, at least 1 MB and at most `out_size`, so a 2 MB piece
    // gets 16 MB.
    std::size_t capacity = i == 0 ? out_size : std::min(out_size, std::max(src_size * 8, std::size_t{1} << 20));
    for (;;) {
      unsigned char* dst = out;
      if (i > 0) {
        piece.own.reset(new unsigned char[capacity]);
        advise_huge_pages(piece.own.get(), capacity);
        dst = piece.own.get();
      }
      std::size_t used = 0, produced = 0;
      const libdeflate_result rc =
          libdeflate_deflate_decompress_ex(d, src, src_size, dst, capacity, &used, &produced);
      // Too little room for a later piece: retry with four times as much, up to `out_size`; at
      // `out_size` the piece fails, since no valid piece can be larger.
      if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && i > 0 && capacity < out_size) {
        capacity = std::min(out_size, capacity * 4);
        continue;
      }
      // The last piece must leave at least 4 bytes after the data it used for the zlib checksum;
      // an earlier piece must use every byte, its appended final block included, or its mark was a
      // false one inside compressed data.
      if (rc == LIBDEFLATE_SUCCESS && (last ? begin + used + 4 <= n : used == src_size)) {
        piece.size = produced;
        // Only the last piece's value is read later: the checksum lies right after its deflate
        // data.
        piece.trailer = begin + used;
        piece.ok = true;
      }
      break;
    }
    libdeflate_free_decompressor(d);
  });
  std::size_t total = 0;
  for (const Piece& piece : result) {
    if (!piece.ok)
      return false;
    total += piece.size;
  }
  // Sizes that do not add up mean a false split; `out` may hold partial data, which the caller's
  // full inflate overwrites.
  if (total != out_size)
    return false;
  // Prefix sums of the piece sizes: sizes 5, 3 and 4 give offsets 0, 5 and 8.
  std::vector<std::size_t> offsets(pieces, 0);
  for (std::size_t i = 1; i < pieces; ++i)
    offsets[i] = offsets[i - 1] + result[i - 1].size;
  // The first piece is already in place; the others are copied to their offsets side by side.
  parallel_for(static_cast<Index>(pieces - 1), [&](Index k) {
    const auto i = static_cast<std::size_t>(k) + 1;
    std::memcpy(out + offsets[i], result[i].own.get(), result[i].size);
  });
  // The zlib trailer stores the Adler-32 of the uncompressed bytes with the most significant byte
  // first; a match confirms that the joined pieces are the stream's content.
  const unsigned char* t = in + result.back().trailer;
  const std::uint32_t expected = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) |
                                 (std::uint32_t{t[2]} << 8) | std::uint32_t{t[3]};
  return libdeflate_adler32(1, out, out_size) == expected;
}
}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Paths and messages

std::string field_path(const std::string& parent, std::string_view name) {
  // ("", "x") gives "x"; ("s(2)", "x") gives "s(2).x".
  if (parent.empty())
    return std::string(name);
  std::string p = parent;
  p += '.';
  p += name;
  return p;
}

// {3, 4} gives "3 x 4"; no dimensions reads as a scalar.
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

// Values without a path are called "the value", so messages still read as sentences.
std::string name_of(const std::string& path) { return path.empty() ? "the value" : path; }

// Product of dimensions, or nullopt on overflow.
std::optional<std::size_t> checked_product(const std::vector<std::size_t>& dims) {
  // An empty list gives 1 (a scalar), and any zero dimension gives 0 without overflow; the
  // division test stops before n * d would exceed size_t.
  std::size_t n = 1;
  for (std::size_t d : dims) {
    if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d)
      return std::nullopt;
    n *= d;
  }
  return n;
}

// Drops every dimension of 1: {1, 5} gives {5}, {1, 1} gives {} (a scalar), {3, 1, 4} gives {3,
// 4}.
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
  // Code points beyond Unicode or in the surrogate range have no UTF-8 form and become U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  // One byte below 0x80, two below 0x800, three below 0x10000, else four; each continuation byte
  // carries six bits of the code point.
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
    // The lead byte's high bits give the sequence length and its low bits the first payload bits;
    // a continuation byte or an invalid lead leaves len at 0.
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
    // A sequence that runs past the end, or has a following byte not of the form 10xxxxxx, is
    // malformed.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Only the lead byte is replaced and skipped, so the next bytes are decoded afresh: C3 28
    // gives U+FFFD and then '('.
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
    // Code points beyond the basic plane become a surrogate pair: U+10000 gives D800 DC00.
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
  // Each row is gathered from column-major storage: in a 2 x 3 matrix, row 0 is units 0, 2 and 4.
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::uint32_t> row;
    row.reserve(cols);
    for (std::size_t c = 0; c < cols; ++c)
      row.push_back(units[r + c * rows]);
    // Only multi-row matrices are trimmed, since their rows are padded to equal width; a single
    // row keeps its trailing blanks.
    if (rows > 1)
      while (!row.empty() && (row.back() == ' ' || row.back() == 0))
        row.pop_back();
    if (r > 0)
      out += '\n';
    for (std::size_t k = 0; k < row.size(); ++k) {
      std::uint32_t cp = row[k];
      // A surrogate pair within a row is joined into one code point before encoding; a lone
      // surrogate passes on and becomes U+FFFD in append_utf8.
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
// Reading. The Level 5 structure is parsed here rather than by matio: matio allocates what a
// variable's header claims before anything can check the claim, so a damaged file could ask
// for terabytes. Here every tag, size, dimension and count is checked against the bytes that
// hold it before anything is allocated; compressed variables are inflated with a limit.

constexpr std::uint32_t kMiInt8 = 1;
constexpr std::uint32_t kMiUint8 = 2;
constexpr std::uint32_t kMiInt16 = 3;
constexpr std::uint32_t kMiUint16 = 4;
constexpr std::uint32_t kMiInt32 = 5;
constexpr std::uint32_t kMiUint32 = 6;
constexpr std::uint32_t kMiSingle = 7;
constexpr std::uint32_t kMiDouble = 9;
constexpr std::uint32_t kMiInt64 = 12;
constexpr std::uint32_t kMiUint64 = 13;
constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
constexpr std::uint32_t kMiUtf8 = 16;
constexpr std::uint32_t kMiUtf16 = 17;
constexpr std::uint32_t kMiUtf32 = 18;

// Array classes.
constexpr std::uint32_t kClassCell = 1;
constexpr std::uint32_t kClassStruct = 2;
constexpr std::uint32_t kClassChar = 4;
constexpr std::uint32_t kClassDouble = 6;
constexpr std::uint32_t kClassUint64 = 15;

// A compressed variable may not inflate beyond this (deflate's own limit is about 1032 times
// the compressed size).
constexpr std::size_t kMaxInflated = std::size_t{1} << 32;

// Bytes per value of a data type; 0 for types that hold no plain values (arrays, compressed data,
// unknown types), which callers treat as an error.
std::size_t element_size(std::uint32_t type) {
  switch (type) {
    case kMiInt8:
    case kMiUint8:
    case kMiUtf8:
      return 1;
    case kMiInt16:
    case kMiUint16:
    case kMiUtf16:
      return 2;
    case kMiInt32:
    case kMiUint32:
    case kMiSingle:
    case kMiUtf32:
      return 4;
    case kMiDouble:
    case kMiInt64:
    case kMiUint64:
      return 8;
    default:
      return 0;
  }
}

// Bytes of one level of the file (the whole file, an inflated variable, or a matrix's content)
// with a read position; offsets in messages are relative to the file (or to the start of an
// inflated variable, which the message then says).
class Cursor {
 public:
  // `base` is the offset of `data` within the file or inflated variable, so offset() can report
  // positions in messages.
  Cursor(const unsigned char* data, std::size_t size, bool swap, std::string where,
         std::uint64_t base)
      : data_(data), size_(size), swap_(swap), where_(std::move(where)), base_(base) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return size_ - pos_; }
  bool at_end() const { return pos_ >= size_; }
  bool swap() const { return swap_; }
  const unsigned char* here() const { return data_ + pos_; }
  std::uint64_t offset() const { return base_ + pos_; }
  const std::string& where() const { return where_; }

  // The caller must make sure four bytes lie at p; swap_ turns the file's byte order into the
  // host's.
  std::uint32_t u32_at(std::size_t p) const {
    std::uint32_t v;
    std::memcpy(&v, data_ + p, 4);
    return swap_ ? __builtin_bswap32(v) : v;
  }
  // Skipping stops at the end, so pos never exceeds size and left() never wraps around.
  void skip(std::size_t n) { pos_ += std::min(n, left()); }
  // Elements are padded to multiples of 8 bytes, counted from the start of their level.
  void align8() {
    const std::size_t r = pos_ % 8;
    if (r != 0)
      skip(8 - r);
  }
  Cursor sub(std::size_t n, std::string where) const {
    return Cursor(data_ + pos_, n, swap_, std::move(where), base_ + pos_);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  bool swap_;
  std::string where_;
  std::uint64_t base_;
  std::size_t pos_ = 0;
};

// `data` points into the bytes of the level it was read from and is valid only while they live.
struct Element {
  std::uint32_t type = 0;
  const unsigned char* data = nullptr;
  std::size_t bytes = 0;
  std::uint64_t offset = 0;  // of the tag
};

class Parser {
 public:
  // One Parser serves every variable of a file; `file_` is a reference, so the name must outlive
  // the parser.
  Parser(const std::string& file) : file_(file) {}

  // The message gets the cursor's offset and its where() text, which says when that offset lies
  // inside an inflated variable.
  [[noreturn]] void fail(const Cursor& c, const std::string& what) const {
    throw FileError(file_, c.offset(), what + c.where());
  }

  // The next data element of `c`: its tag (in the small format or not) and its bytes, which
  // must lie inside `c`; the cursor moves past it and its padding.
  Element next(Cursor& c, bool pad = true) const {
    // The offset is taken before reading, so it points at the tag.
    Element e;
    e.offset = c.offset();
    if (c.left() < 8)
      fail(c, "a data element's tag runs past the end of its data");
    const std::uint32_t first = c.u32_at(c.pos());
    // A nonzero upper half of the first word marks the small format: size in the upper 16 bits,
    // type in the lower, data in the next four bytes, 8 bytes in all.
    if ((first >> 16) != 0) {
      // Small element: type and size in one word, up to 4 bytes of data in the next.
      e.type = first & 0xFFFF;
      e.bytes = first >> 16;
      // The small format's data word cannot hold more than 4 bytes.
      if (e.bytes > 4)
        fail(c, "a small data element claims " + std::to_string(e.bytes) + " bytes");
      e.data = c.here() + 4;
      c.skip(8);
      return e;
    }
    e.type = first;
    const std::uint32_t bytes = c.u32_at(c.pos() + 4);
    c.skip(8);
    // The size is checked against what remains before the element is taken, so a damaged size can
    // never carry later reads past the buffer.
    if (bytes > c.left())
      fail(c, "a data element of " + std::to_string(bytes) + " bytes runs past the end of its " +
                  "data (" + std::to_string(c.left()) + " bytes left): the file is truncated or " +
                  "damaged");
    e.bytes = bytes;
    e.data = c.here();
    c.skip(bytes);
    // Callers pass pad false for top-level elements, where a compressed element's size is not
    // padded.
    if (pad)
      c.align8();
    return e;
  }

  // The next top-level element: a variable, compressed or not, lying wholly inside the file.
  Element top_element(Cursor& c) const {
    // Read unpadded; only an uncompressed matrix is followed by padding.
    const Element e = next(c, false);
    if (e.type != kMiMatrix && e.type != kMiCompressed)
      throw FileError(file_, e.offset,
                      "a data element of type " + std::to_string(e.type) +
                          " stands where a variable was expected (damaged or not a MAT file)");
    if (e.type == kMiMatrix)
      c.align8();  // uncompressed elements are padded to 8 bytes
    return e;
  }

  // One variable of the file; `name` receives its name.
  MatValue variable(const Element& e, bool swap, std::string& name) {
    // The inflated buffer lives only in this branch; matrix copies out everything it keeps, so
    // nothing points into the buffer afterwards.
    if (e.type == kMiCompressed) {
      const Inflated inflated = inflate(e, swap);
      Cursor inner(inflated.bytes.get(), inflated.size, swap,
                   " (in the variable compressed at byte " + std::to_string(e.offset) + ")", 0);
      // The inflated bytes hold one miMATRIX element; its content starts after the 8-byte tag,
      // with offsets relative to the inflated data.
      const Element m = next(inner);
      Cursor content(m.data, m.bytes, swap, inner.where(), m.offset + 8);
      return matrix(content, name, "", 0, true);
    }
    // An uncompressed matrix is parsed in place within the file's bytes.
    Cursor content(e.data, e.bytes, swap, "", e.offset + 8);
    return matrix(content, name, "", 0, true);
  }

 private:
  // The inflated bytes of a compressed variable: one array element, whose tag gives its size,
  // so the buffer is allocated once at that size (bounded by what deflate can expand to).
  struct Inflated {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
  };
  Inflated inflate(const Element& e, bool swap) const {
    // A zlib stream: a two-byte header, raw deflate data and a checksum. The data are inflated
    // raw, without the checksum (a sixth of zlib's time); the structure read from them is
    // checked anyway. zlib reads the array's tag, which gives the size of the whole.
    if (e.bytes < 2 || (e.data[0] & 0x0F) != 8 || (e.data[0] >> 4) > 7 ||
        ((e.data[0] << 8) | e.data[1]) % 31 != 0 || (e.data[1] & 0x20) != 0)
      throw FileError(file_, e.offset, "a compressed variable has no valid zlib header");
    // The check above requires the deflate method, a window of at most 32 KB, a header value
    // divisible by 31 and no preset dictionary.
    z_stream zs{};
    // Negative window bits make zlib read raw deflate data, since the two header bytes were
    // checked and are skipped.
    if (inflateInit2(&zs, -15) != Z_OK)
      throw FileError(file_, e.offset, "a compressed variable cannot be inflated");
    // Frees zlib's state on every way out, thrown errors included.
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&zs};
    const auto damaged = [&](const char* what) {
      return FileError(file_, e.offset,
                       std::string("a compressed variable ") + what +
                           (zs.msg != nullptr ? std::string(" (") + zs.msg + ")" : ""));
    };
    zs.next_in = const_cast<Bytef*>(e.data + 2);
    zs.avail_in = static_cast<uInt>(e.bytes - 2);
    unsigned char tag[8];
    zs.next_out = tag;
    zs.avail_out = 8;
    // Inflates only until the 8 tag bytes are out; an error, input running out first, or a stream
    // that ends within 8 bytes counts as damage.
    while (zs.avail_out > 0) {
      const int rc = ::inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out > 0))
        throw damaged("is damaged or truncated");
    }
    std::uint32_t type, bytes;
    std::memcpy(&type, tag, 4);
    std::memcpy(&bytes, tag + 4, 4);
    // The tag's words follow the file's byte order.
    if (swap) {
      type = __builtin_bswap32(type);
      bytes = __builtin_bswap32(bytes);
    }
    if (type != kMiMatrix)
      throw FileError(file_, e.offset, "a compressed variable holds no array");
    // At most 1100 bytes per compressed byte plus 4096, capped at kMaxInflated: 1000 compressed
    // bytes may announce up to 1,104,096 bytes, the tag included.
    const std::size_t limit = std::min(kMaxInflated, e.bytes * std::size_t{1100} + 4096);
    if (std::size_t{bytes} + 8 > limit)
      throw FileError(file_, e.offset,
                      "a compressed variable claims " + std::to_string(bytes) +
                          " bytes, more than its " + std::to_string(e.bytes) +
                          " compressed bytes can hold");
    Inflated out;
    // The buffer holds the tag and exactly the content the tag announces.
    out.size = std::size_t{bytes} + 8;
    out.bytes.reset(new unsigned char[out.size]);
    advise_huge_pages(out.bytes.get(), out.size);
    prefault(out.bytes.get(), out.size);
    // The whole stream at once: libdeflate inflates two to three times as fast as zlib, which
    // only read the tag above.
    struct FreeDecompressor {
      void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    // One decompressor per thread, reused across variables, since variables are inflated side by
    // side.
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
      throw FileError(file_, e.offset, "a compressed variable cannot be inflated");
    // The split attempt either fills the buffer and confirms the checksum, or leaves it to be
    // overwritten by the single inflate below.
    if (inflate_side_by_side(e.data + 2, e.bytes - 2, out.bytes.get(), out.size))
      return out;
    // The whole stream into the announced size: more output than announced fails with insufficient
    // space, less is caught by comparing `produced`.
    std::size_t produced = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress_ex(decompressor.get(), e.data + 2, e.bytes - 2,
                                         out.bytes.get(), out.size, nullptr, &produced);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE)
      throw FileError(file_, e.offset,
                      "a compressed variable holds more than the array it announces");
    if (rc != LIBDEFLATE_SUCCESS)
      throw FileError(file_, e.offset, "a compressed variable is damaged or truncated");
    if (produced != out.size)
      throw FileError(file_, e.offset, "a compressed variable ends before the array it announces");
    return out;
  }

  // Values of a numeric data element as doubles; the element must hold exactly `count`.
  std::vector<double> numbers(const Element& e, std::size_t count, const Cursor& c,
                              const std::string& path) const {
    // Only plain numeric types are accepted; text types and types without a value size are
    // refused.
    const std::size_t size = element_size(e.type);
    if (size == 0 || e.type == kMiUtf8 || e.type == kMiUtf16 || e.type == kMiUtf32)
      fail(c, path + " holds data of type " + std::to_string(e.type) + ", not numbers");
    // The bytes must be a whole number of values and match the element count: 24 bytes of miDOUBLE
    // for 3 elements pass, 20 bytes fail.
    if (e.bytes / size != count || e.bytes % size != 0)
      fail(c, path + " holds " + std::to_string(e.bytes / size) + " values for " +
                  std::to_string(count) + " elements");
    std::vector<double> out = mapped_vector<double>(count);
    out.resize(count);
    if (count == 0)
      return out;
    const bool swap = c.swap();
    const unsigned char* p = e.data;
    // The tag argument only carries the value type T into the generic lambda.
    const auto convert_all = [&](auto tag) {
      using T = decltype(tag);
      if constexpr (std::is_same_v<T, double>) {
        // Doubles in the host's byte order are copied in one block.
        if (!swap) {
          std::memcpy(out.data(), p, count * sizeof(double));
          return;
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        // Each value passes through a byte buffer, so unaligned data are read safely by memcpy and
        // reversed when the file's byte order differs.
        unsigned char b[sizeof(T)];
        std::memcpy(b, p + i * sizeof(T), sizeof(T));
        if (swap)
          std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        out[i] = static_cast<double>(v);
      }
    };
    switch (e.type) {
      case kMiInt8:
        convert_all(std::int8_t{});
        break;
      case kMiUint8:
        convert_all(std::uint8_t{});
        break;
      case kMiInt16:
        convert_all(std::int16_t{});
        break;
      case kMiUint16:
        convert_all(std::uint16_t{});
        break;
      case kMiInt32:
        convert_all(std::int32_t{});
        break;
      case kMiUint32:
        convert_all(std::uint32_t{});
        break;
      case kMiSingle:
        convert_all(float{});
        break;
      case kMiDouble:
        convert_all(double{});
        break;
      case kMiInt64:
        convert_all(std::int64_t{});
        break;
      case kMiUint64:
        convert_all(std::uint64_t{});
        break;
      default:
        break;
    }
    return out;
  }

  std::string characters(const Element& e, std::size_t rows, std::size_t numel,
                          const Cursor& c) const {
    // miUTF8 is decoded; other types are read as fixed-width code units capped at 0x10FFFF, and
    // only 2-byte units are joined as UTF-16 surrogate pairs.
    std::vector<std::uint32_t> units;
    bool utf16 = false;
    if (e.type == kMiUtf8) {
      units = decode_utf8(e.data, e.bytes);
    } else {
      const std::size_t size = element_size(e.type);
      if (size == 0)
        fail(c, "a character array holds data of type " + std::to_string(e.type));
      // Never reads more units than the element holds, however many the dimensions claim.
      const std::size_t n = std::min(numel, e.bytes / size);
      units.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t v = 0;
        unsigned char b[8] = {};
        std::memcpy(b, e.data + i * size, size);
        if (c.swap())
          std::reverse(b, b + size);
        // After any reversal, the low bytes of v receive the value.
        std::memcpy(&v, b, size);  // little-endian host
        units.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0x10FFFF)));
      }
      utf16 = size == 2;
    }
    // Some exports store fewer characters than the dimensions claim (RiverSurveyor Live writes
    // an empty unit as 1 x 1 without data): what is there is the text.
    if (units.size() != numel || rows == 0)
      return char_matrix_text(units, 1, units.size(), utf16);
    return char_matrix_text(units, rows, numel / rows, utf16);
  }

  // The content of an miMATRIX element.
  MatValue matrix(Cursor& c, std::string& name, const std::string& parent_path, int depth,
                  bool top) {
    // Depth is checked before anything is read, so deep nesting cannot exhaust the stack.
    if (depth > MatFile::kMaxDepth)
      fail(c, "records or cells are nested more than " + std::to_string(MatFile::kMaxDepth) +
                  " levels deep");
    // The count covers every array of every variable of the file, those parsed side by side
    // included.
    if (++arrays_ > MatFile::kMaxArrays)
      fail(c, "the file holds more than " + std::to_string(MatFile::kMaxArrays) +
                  " arrays, records and cells");
    if (c.left() == 0)  // an empty array written without any header
      return MatValue();
    const Element flags = next(c);
    if (flags.type != kMiUint32 || flags.bytes != 8)
      fail(c, "an array lacks its flags");
    Cursor fc(flags.data, 8, c.swap(), "", flags.offset);
    const std::uint32_t flag_word = fc.u32_at(0);
    // The low byte of the flags word is the array class; bits 0x0800 and 0x0200 mark complex and
    // logical arrays.
    const std::uint32_t cls = flag_word & 0xFF;
    const bool complex = (flag_word & 0x0800) != 0;
    const bool logical = (flag_word & 0x0200) != 0;

    const Element dims_el = next(c);
    // Between 2 and 32 dimensions of 4 bytes each.
    if (dims_el.type != kMiInt32 || dims_el.bytes % 4 != 0 || dims_el.bytes < 8 ||
        dims_el.bytes > 4 * 32)
      fail(c, "an array has no valid dimensions");
    std::vector<std::size_t> dims;
    Cursor dc(dims_el.data, dims_el.bytes, c.swap(), "", dims_el.offset);
    for (std::size_t i = 0; i < dims_el.bytes / 4; ++i) {
      // Dimensions are signed 32-bit values in the file.
      const auto d = static_cast<std::int32_t>(dc.u32_at(4 * i));
      if (d < 0)
        fail(c, "an array has a negative dimension");
      dims.push_back(static_cast<std::size_t>(d));
    }
    const Element name_el = next(c);
    if (name_el.type != kMiInt8 && name_el.type != kMiUint8)
      fail(c, "an array has no valid name");
    // The name ends at its first NUL byte, if it has one.
    std::string own_name(reinterpret_cast<const char*>(name_el.data), name_el.bytes);
    if (const auto z = own_name.find('\0'); z != std::string::npos)
      own_name.resize(z);
    if (top)
      name = own_name;
    // Nested arrays take the path their parent gives them (a field or cell path); only top-level
    // arrays are named by their own name.
    const std::string path = top ? own_name : parent_path;
    if (top && own_name.empty())
      fail(c, "a variable has no name");

    const std::optional<std::size_t> numel_opt = checked_product(dims);
    if (!numel_opt)
      fail(c, path + " claims an absurd size (" + shape_text(dims) + ")");
    const std::size_t numel = *numel_opt;

    MatValue out;
    if (cls == kClassChar) {
      // No elements, or no data element at all, gives an empty text.
      if (numel == 0 || c.at_end()) {
        out = MatValue::text("");
      } else {
        // dims[0] is the row count of the character matrix.
        out = MatValue::text(characters(next(c), dims[0], numel, c));
      }
    } else if (cls >= kClassDouble && cls <= kClassUint64) {
      // Every element takes at least one byte of the real part.
      if (numel > c.left())
        fail(c, path + " claims an absurd size (" + shape_text(dims) + ") for its " +
                    std::to_string(c.left()) + " bytes");
      std::vector<double> data;
      // A data element is read when elements are claimed or bytes remain, so an empty array
      // written with an empty data element is consumed too.
      if (numel > 0 || !c.at_end()) {
        const Element real = next(c);
        data = numbers(real, numel, c, path);
        if (complex && !c.at_end())
          next(c);  // the imaginary part is not used
      }
      // MatValue::logical turns the values into 0 and 1.
      out = logical ? MatValue::logical(dims, std::move(data)) : MatValue::array(dims, std::move(data));
    } else if (cls == kClassStruct) {
      const Element len_el = next(c);
      if (len_el.type != kMiInt32 || len_el.bytes != 4)
        fail(c, path + " lacks the length of its field names");
      Cursor lc(len_el.data, 4, c.swap(), "", len_el.offset);
      // Every field name occupies this same length, padding included.
      const std::uint32_t len = lc.u32_at(0);
      const Element names_el = next(c);
      if (names_el.type != kMiInt8 && names_el.type != kMiUint8)
        fail(c, path + " lacks its field names");
      if (len == 0 && names_el.bytes > 0)
        fail(c, path + " has field names of length 0");
      // A length of 32 with 96 bytes of names gives 3 fields; a remainder shorter than one name is
      // ignored.
      const std::size_t nfields = len == 0 ? 0 : names_el.bytes / len;
      std::vector<std::string> names;
      names.reserve(nfields);
      for (std::size_t f = 0; f < nfields; ++f) {
        std::string n(reinterpret_cast<const char*>(names_el.data) + f * len, len);
        if (const auto z = n.find('\0'); z != std::string::npos)
          n.resize(z);
        names.push_back(std::move(n));
      }
      {
        // Sorting a copy finds duplicates while the field order stays as stored.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
          fail(c, path + " names a field twice");
      }
      // Every field of every record is an element of at least a tag; records without fields
      // cost no bytes at all, so their number is bounded plainly.
      if (nfields == 0 && numel > (std::size_t{1} << 16))
        fail(c, path + " claims an absurd number of records without fields (" +
                    shape_text(dims) + ")");
      // Each field of each record needs at least an 8-byte tag: with 3 fields and 240 bytes left,
      // at most 10 records pass.
      if (nfields > 0 && numel > c.left() / 8 / nfields)
        fail(c, path + " claims " + shape_text(dims) + " records of " + std::to_string(nfields) +
                    " fields, more than its " + std::to_string(c.left()) + " bytes can hold");
      // Only a two-dimensional 1 x 1 struct becomes a Record; any other shape, 1 x 1 x 1 or 0 x 0
      // too, becomes a RecordArray.
      const bool single = numel == 1 && dims.size() == 2;
      std::vector<MatRecord> records(numel);
      // Fields are read record by record, each record's fields in name order, as the file lays
      // them out.
      for (std::size_t e = 0; e < numel; ++e) {
        MatRecord& r = records[e];
        r.reserve(nfields);
        // Records of an array are named by their 1-based index, so the third record's field x is
        // "s(3).x".
        r.path = single ? path : path + "(" + std::to_string(e + 1) + ")";
        for (std::size_t f = 0; f < nfields; ++f) {
          const std::string fpath = field_path(r.path, names[f]);
          r.append(names[f], child(c, fpath, depth));
        }
      }
      out = single ? MatValue::record(std::move(records.front()))
                   : MatValue::record_array(dims, std::move(records));
    } else if (cls == kClassCell) {
      // Each cell is an element of at least an 8-byte tag.
      if (numel > c.left() / 8)
        fail(c, path + " claims " + shape_text(dims) + " cells, more than its " +
                    std::to_string(c.left()) + " bytes can hold");
      std::vector<MatValue> cells(numel);
      // Cells are named by their 1-based index, e.g. "c{2}".
      for (std::size_t i = 0; i < numel; ++i)
        cells[i] = child(c, path + "{" + std::to_string(i + 1) + "}", depth);
      out = MatValue::cell(dims, std::move(cells));
    } else {
      // Sparse matrices, function handles and objects carry nothing read here.
      out = MatValue();
    }
    // Set for every kind, including classes read as Empty.
    out.path = path;
    return out;
  }

  // A nested array (a field or a cell): an miMATRIX element of its own.
  MatValue child(Cursor& c, const std::string& path, int depth) {
    // Each field or cell must be an miMATRIX element of its own; depth grows by one per level.
    const Element e = next(c);
    if (e.type != kMiMatrix)
      fail(c, path + " is not an array (element type " + std::to_string(e.type) + ")");
    Cursor content(e.data, e.bytes, c.swap(), c.where(), e.offset + 8);
    // Nested arrays carry a name in the file, which is ignored here.
    std::string unused;
    MatValue v = matrix(content, unused, path, depth + 1, false);
    v.path = path;
    return v;
  }

  const std::string& file_;
  // Shared by every variable parsed side by side, so the array limit holds for the file as a
  // whole.
  std::atomic<std::size_t> arrays_{0};
};

MatFile parse(const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::size_t size = bytes.size();
  if (size < 128)
    throw FileError(name, "is not a MATLAB file (shorter than the 128-byte header)");
  // 'I' then 'M' in bytes 126 and 127 means the file's byte order is the host's, 'M' then 'I'
  // means every multi-byte value must be swapped; the version is read in the file's order.
  const bool native = bytes[126] == 'I' && bytes[127] == 'M';
  const bool swapped = bytes[126] == 'M' && bytes[127] == 'I';
  if (!native && !swapped)
    throw FileError(name, "is not a MATLAB Level 5 file (no endian indicator in the header)");
  const std::uint16_t version =
      native ? static_cast<std::uint16_t>(bytes[124] | (bytes[125] << 8))
             : static_cast<std::uint16_t>((bytes[124] << 8) | bytes[125]);
  // 0x0200 marks the HDF5-based format, which this parser does not read.
  if (version == 0x0200)
    throw FileError(name, "is a MATLAB 7.3 (HDF5) file; only Level 5 MAT files are read");
  if (version != 0x0100)
    throw FileError(name, "is not a MATLAB Level 5 file (header version " +
                              std::to_string(version) + ")");
  Parser parser(name);
  Cursor c(bytes.data(), size, swapped, "", 0);
  // Elements start right after the 128-byte header.
  c.skip(128);
  std::vector<Element> elements;
  // Every top-level element is located before any is parsed, so a damaged structure is reported
  // before the work starts and the elements can be handed to workers.
  while (!c.at_end())
    elements.push_back(parser.top_element(c));

  // The variables are independent (each compressed on its own): a large file reads them side
  // by side. The first faulty variable in file order is reported.
  const auto n = static_cast<Index>(elements.size());
  std::vector<MatValue> values(elements.size());
  std::vector<std::string> names(elements.size());
  // Each variable stores its own exception instead of throwing out of parallel_for.
  std::vector<std::exception_ptr> errors(elements.size());
  const auto one = [&](Index k) {
    const auto i = static_cast<std::size_t>(k);
    try {
      values[i] = parser.variable(elements[i], swapped, names[i]);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // Files over 1 MB parse their variables side by side.
  if (size > (std::size_t{1} << 20)) {
    parallel_for(n, one);
  } else {
    // Smaller files parse in order and stop after the first variable that fails: the test looks at
    // the slot of the variable just parsed (slot 0, still empty, before the first).
    for (Index k = 0; k < n && !errors[static_cast<std::size_t>(k > 0 ? k - 1 : 0)]; ++k)
      one(k);
  }
  // The first error in file order is rethrown, whichever worker finished first.
  for (const std::exception_ptr& e : errors)
    if (e)
      std::rethrow_exception(e);

  MatFile out;
  out.file_name = name;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i].path = names[i];
    out.vars.set(names[i], std::move(values[i]));
  }
  return out;
}

std::vector<unsigned char> read_all(const std::string& file) {
  // The whole file goes into one prefaulted buffer; its size comes from seeking to the end.
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw FileError(file, "cannot be opened");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0)
    throw FileError(file, "cannot be read");
  std::vector<unsigned char> bytes = mapped_vector<unsigned char>(static_cast<std::size_t>(end));
  bytes.resize(static_cast<std::size_t>(end));
  in.seekg(0, std::ios::beg);
  // An empty file skips the read; parse then refuses it as shorter than the header.
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), end))
    throw FileError(file, "cannot be read");
  return bytes;
}
// ---------------------------------------------------------------------------------------------
// Writing. Each variable is one compressed data element holding one array element. The array
// is serialised in blocks of a few megabytes that are deflated side by side: every block but
// the last ends with a sync flush (an empty stored block), so the blocks joined form one raw
// deflate stream; the zlib checksum is carried along the uncompressed bytes in order. Numbers
// that are all whole and small are stored in the narrowest integer type that holds them, as
// MATLAB itself saves them; every reader converts them back to double.

constexpr std::uint32_t kClassUint8 = 9;
// Logical arrays are written as class uint8 with this flag bit set.
constexpr std::uint32_t kFlagLogical = 0x0200;
// A tag's size field has 32 bits; elements measured above this are refused.
constexpr std::uint64_t kMaxElement = 0xFFFFFFF0u;

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
std::uint64_t pad8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// How a numeric array's values are stored.
struct Storage {
  // Without a narrower fit, values stay 8-byte doubles.
  std::uint32_t type = kMiDouble;
  std::uint32_t size = 8;
};

Storage narrowest(const std::vector<double>& d) {
  if (d.empty())
    return {};
  // lo and hi start at 0, which changes no choice, since every range tested below includes 0.
  double lo = 0.0, hi = 0.0;
  for (double x : d) {
    // Whole numbers only, and no negative zero (its sign would be lost).
    if (!(x == std::trunc(x)) || std::abs(x) > 4294967295.0 || (x == 0.0 && std::signbit(x)))
      return {};
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // Unsigned before signed at each width: {0, 300} gives uint16, {-1, 200} gives int16, {-1, 1e6}
  // gives int32; NaN fails the whole-number test above and stays double.
  if (lo >= 0 && hi <= 255) return {kMiUint8, 1};
  if (lo >= -128 && hi <= 127) return {kMiInt8, 1};
  if (lo >= 0 && hi <= 65535) return {kMiUint16, 2};
  if (lo >= -32768 && hi <= 32767) return {kMiInt16, 2};
  if (lo >= 0 && hi <= 4294967295.0) return {kMiUint32, 4};
  if (lo >= -2147483648.0 && hi <= 2147483647.0) return {kMiInt32, 4};
  return {};
}

// The compressed output of one variable, written to an open file.
class DeflateSink {
 public:
  // `compress` false writes the bytes as they are (an uncompressed variable).
  DeflateSink(std::FILE* f, const std::string& file, bool compress = true)
      : f_(f), file_(file), compress_(compress) {
    // An uncompressed sink writes straight through, with no header, blocks or checksum.
    if (!compress_)
      return;
    const int limit = parallel_workers_limit().load();
    const unsigned cores = limit > 0 ? static_cast<unsigned>(limit)
                                     : std::max(1u, std::thread::hardware_concurrency());
    // Up to twice the core count of 4 MB blocks are held before compression, so each batch keeps
    // every worker busy.
    batch_blocks_ = 2 * static_cast<std::size_t>(cores);
    blocks_.emplace_back();
    blocks_.back().reserve(kBlock);
    const unsigned char header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    emit(header, 2);
  }

  void put(const void* data, std::size_t n) {
    // An empty vector's data() may be null, and libdeflate_adler32 answers a null buffer with
    // the checksum's initial value, which would restart the running checksum.
    if (n == 0)
      return;
    const auto* p = static_cast<const unsigned char*>(data);
    if (!compress_) {
      emit(p, n);
      return;
    }
    // The checksum runs over every uncompressed byte in the order given, however the blocks are
    // later split.
    adler_ = libdeflate_adler32(adler_, p, n);
    while (n > 0) {
      std::vector<unsigned char>& b = blocks_.back();
      // Fills the current block up to 4 MB; a full block starts a new one, and when the batch is
      // full the batch is compressed and written first.
      const std::size_t take = std::min(n, kBlock - b.size());
      b.insert(b.end(), p, p + take);
      p += take;
      n -= take;
      if (b.size() == kBlock) {
        if (blocks_.size() == batch_blocks_)
          compress_batch(false);
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
      }
    }
  }
  // At most 8 zero bytes per call, enough for any padding.
  void zeros(std::size_t n) {
    static const unsigned char z[8] = {};
    put(z, n);
  }
  void u32(std::uint32_t v) { put(&v, 4); }

  // Ends the stream; returns the bytes written since the sink began.
  std::uint64_t finish() {
    // An uncompressed sink has no stream to end; a compressed one compresses its remaining blocks,
    // the last closing the stream, then writes the checksum most significant byte first. The count
    // returned is what the caller patches into the tag.
    if (!compress_)
      return written_;
    compress_batch(true);
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
        static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    emit(trailer, 4);
    return written_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{4} << 20;

  void emit(const void* p, std::size_t n) {
    // A failed write reports errno's text.
    if (n > 0 && std::fwrite(p, 1, n, f_) != n)
      throw FileError(file_, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    written_ += n;
  }

  void compress_batch(bool last) {
    // Each block is deflated with fresh state at level 1, so blocks can be compressed in any
    // order; a sync flush ends each non-final block on a byte boundary, so the outputs join into
    // one valid raw stream.
    std::vector<std::vector<unsigned char>> out(blocks_.size());
    parallel_for(static_cast<Index>(blocks_.size()), [&](Index i) {
      const std::vector<unsigned char>& in = blocks_[static_cast<std::size_t>(i)];
      const bool final_block = last && static_cast<std::size_t>(i) + 1 == blocks_.size();
      z_stream z{};
      if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw FileError(file_, "cannot be written (no memory to compress)");
      std::vector<unsigned char>& o = out[static_cast<std::size_t>(i)];
      // deflateBound covers the compressed block; the 16 extra bytes leave room for the flush
      // marker.
      o.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = o.data();
      z.avail_out = static_cast<uInt>(o.size());
      const int rc = deflate(&z, final_block ? Z_FINISH : Z_SYNC_FLUSH);
      // A non-final block must have consumed all its input; the final one must end the stream.
      const bool ok = final_block ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
      o.resize(z.total_out);
      deflateEnd(&z);
      if (!ok)
        throw FileError(file_, "cannot be written (compression failed)");
    });
    // Outputs are written in block order, which keeps the stream in step with the running
    // checksum.
    for (const std::vector<unsigned char>& o : out)
      emit(o.data(), o.size());
    blocks_.clear();
    // After a non-final batch a fresh block is ready for put; after the last none is left.
    if (!last) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
  }

  std::FILE* f_;
  const std::string& file_;
  bool compress_ = true;
  std::vector<std::vector<unsigned char>> blocks_;
  // Stays 2 unless the constructor sets it for a compressed sink.
  std::size_t batch_blocks_ = 2;
  std::uint32_t adler_ = 1;
  std::uint64_t written_ = 0;
};

// Serialises arrays: sizes first (a tag states its content's size), then the bytes.
class Mat5Writer {
 public:
  // content_bytes must run on a value before element writes it: element takes each array's size
  // from sizes_, keyed by the MatValue's address, so values must not move between the two calls.
  explicit Mat5Writer(const std::string& file) : file_(file) {}

  // Bytes of an array element's content (after its 8-byte tag).
  std::uint64_t content_bytes(const MatValue& v, std::string_view name) {
    const std::vector<std::size_t> dims = write_dims(v);
    // The fixed part: flags element (8-byte tag + 8), dimensions tag and padded dimensions, name
    // tag and padded name. A variable "x" of three non-whole doubles gives 16 + 8 + 8 + 8 + 8 =
    // 48, plus 8 for the data tag and 24 for the data, 80 in all.
    std::uint64_t n = 16 + 8 + pad8(4 * dims.size()) + 8 + pad8(name.size());
    switch (v.kind()) {
      case MatValue::Kind::Empty:
        // An empty value still carries an empty data element's tag.
        n += 8;
        break;
      case MatValue::Kind::Numeric: {
        const Storage s = storage(v);
        // The data size follows the narrowest storage, cached so that element writes the same
        // type.
        n += 8 + pad8(std::uint64_t{s.size} * v.data().size());
        break;
      }
      case MatValue::Kind::Logical:
        n += 8 + pad8(v.data().size());
        break;
      case MatValue::Kind::Text:
        n += 8 + pad8(2 * utf16(v).size());
        break;
      case MatValue::Kind::Record:
      case MatValue::Kind::RecordArray: {
        const std::vector<std::string> names = field_names(v);
        // 8 for the small name-length element, 8 for the names tag, then one fixed-width slot per
        // field name.
        n += 8 + 8 + pad8(names.size() * name_length(names));
        for (const MatRecord& r : v.as_records())
          for (const std::string& f : names) {
            const MatValue* field = r.find(f);
            // A record lacking a field of the union gets an empty value in its place.
            n += 8 + content_bytes(field != nullptr ? *field : empty_, "");
          }
        break;
      }
      case MatValue::Kind::Cell:
        for (const MatValue& c : v.as_cells())
          n += 8 + content_bytes(c, "");
        break;
    }
    // Checked at every level, nested ones included, so no tag's 32-bit size can overflow.
    if (n > kMaxElement)
      throw FileError(file_, "cannot be written: " + std::string(name.empty() ? "a value" : name) +
                                 " is too large for a MATLAB Level 5 file");
    sizes_[&v] = n;
    return n;
  }

  void element(DeflateSink& out, const MatValue& v, std::string_view name) {
    const std::vector<std::size_t> dims = write_dims(v);
    out.u32(kMiMatrix);
    // at() throws if content_bytes did not run on this very object first.
    out.u32(static_cast<std::uint32_t>(sizes_.at(&v)));
    // Flags: class, logical flag.
    std::uint32_t cls = kClassDouble;
    // Empty and numeric values keep class double even when their data are stored in a narrower
    // integer type.
    switch (v.kind()) {
      case MatValue::Kind::Logical: cls = kClassUint8 | kFlagLogical; break;
      case MatValue::Kind::Text: cls = kClassChar; break;
      case MatValue::Kind::Record:
      case MatValue::Kind::RecordArray: cls = kClassStruct; break;
      case MatValue::Kind::Cell: cls = kClassCell; break;
      default: break;
    }
    out.u32(kMiUint32);
    out.u32(8);
    out.u32(cls);
    out.u32(0);
    out.u32(kMiInt32);
    out.u32(static_cast<std::uint32_t>(4 * dims.size()));
    for (std::size_t d : dims)
      out.u32(static_cast<std::uint32_t>(d));
    // Pads the dimensions to a multiple of 8 bytes: two dimensions need none, three need 4 bytes.
    out.zeros(pad8(4 * dims.size()) - 4 * dims.size());
    out.u32(kMiInt8);
    out.u32(static_cast<std::uint32_t>(name.size()));
    // Only top-level arrays carry a name; nested ones get "".
    out.put(name.data(), name.size());
    out.zeros(pad8(name.size()) - name.size());

    switch (v.kind()) {
      case MatValue::Kind::Empty:
        out.u32(kMiDouble);
        out.u32(0);
        break;
      case MatValue::Kind::Numeric: {
        const Storage s = storage(v);
        const std::vector<double>& d = v.data();
        out.u32(s.type);
        out.u32(static_cast<std::uint32_t>(s.size * d.size()));
        switch (s.type) {
          case kMiDouble: out.put(d.data(), 8 * d.size()); break;
          case kMiUint8: put_as<std::uint8_t>(out, d); break;
          case kMiInt8: put_as<std::int8_t>(out, d); break;
          case kMiUint16: put_as<std::uint16_t>(out, d); break;
          case kMiInt16: put_as<std::int16_t>(out, d); break;
          case kMiUint32: put_as<std::uint32_t>(out, d); break;
          // The remaining choice of narrowest is int32.
          default: put_as<std::int32_t>(out, d); break;
        }
        const std::uint64_t bytes = std::uint64_t{s.size} * d.size();
        out.zeros(pad8(bytes) - bytes);
        break;
      }
      case MatValue::Kind::Logical: {
        const std::vector<double>& d = v.data();
        out.u32(kMiUint8);
        out.u32(static_cast<std::uint32_t>(d.size()));
        // Logical values are already 0 or 1, one byte each.
        put_as<std::uint8_t>(out, d);
        out.zeros(pad8(d.size()) - d.size());
        break;
      }
      case MatValue::Kind::Text: {
        const std::vector<std::uint16_t>& u = utf16(v);
        // Text goes out as UTF-16 code units in a uint16 element.
        out.u32(kMiUint16);
        out.u32(static_cast<std::uint32_t>(2 * u.size()));
        out.put(u.data(), 2 * u.size());
        out.zeros(pad8(2 * u.size()) - 2 * u.size());
        break;
      }
      case MatValue::Kind::Record:
      case MatValue::Kind::RecordArray: {
        const std::vector<std::string> names = field_names(v);
        const std::size_t len = name_length(names);
        out.u32((4u << 16) | kMiInt32);  // a small element: the length of every field name
        out.u32(static_cast<std::uint32_t>(len));
        out.u32(kMiInt8);
        out.u32(static_cast<std::uint32_t>(names.size() * len));
        // Each name is copied into a zero-filled slot of len bytes, so it ends with at least one
        // NUL.
        std::vector<char> block(names.size() * len, '\0');
        for (std::size_t f = 0; f < names.size(); ++f)
          std::copy(names[f].begin(), names[f].end(), block.begin() + static_cast<long>(f * len));
        out.put(block.data(), block.size());
        out.zeros(pad8(block.size()) - block.size());
        // Field values go out in the order content_bytes summed them.
        for (const MatRecord& r : v.as_records())
          for (const std::string& f : names) {
            const MatValue* field = r.find(f);
            element(out, field != nullptr ? *field : empty_, "");
          }
        break;
      }
      case MatValue::Kind::Cell:
        for (const MatValue& c : v.as_cells())
          element(out, c, "");
        break;
    }
  }

 private:
  std::vector<std::size_t> write_dims(const MatValue& v) {
    // Text is 1 x n code units (0 x 0 when empty), a Record 1 x 1; other kinds keep their stored
    // dimensions, filled to at least two: {} becomes {0, 0}, {5} becomes {5, 1}.
    if (v.kind() == MatValue::Kind::Empty)
      return {0, 0};
    if (v.kind() == MatValue::Kind::Text) {
      const std::size_t n = utf16(v).size();
      return {n == 0 ? 0 : std::size_t{1}, n};
    }
    if (v.kind() == MatValue::Kind::Record)
      return {1, 1};
    std::vector<std::size_t> dims = v.stored_dims();
    if (dims.size() < 2)
      dims.resize(2, dims.empty() ? 0 : 1);
    return dims;
  }

  template <typename T>
  static void put_as(DeflateSink& out, const std::vector<double>& d) {
    // Converts in chunks of 8192 through a stack buffer, so no converted copy of the whole array
    // is made.
    constexpr std::size_t kChunk = 8192;
    T buf[kChunk];
    for (std::size_t i = 0; i < d.size(); i += kChunk) {
      const std::size_t n = std::min(kChunk, d.size() - i);
      for (std::size_t k = 0; k < n; ++k)
        buf[k] = static_cast<T>(d[i + k]);
      out.put(buf, n * sizeof(T));
    }
  }

  Storage storage(const MatValue& v) {
    // Cached per value, so both passes agree on the type without scanning the data twice.
    const auto it = storage_.find(&v);
    if (it != storage_.end())
      return it->second;
    return storage_[&v] = narrowest(v.data());
  }

  const std::vector<std::uint16_t>& utf16(const MatValue& v) {
    // References into an unordered_map stay valid as entries are added, so the vector returned may
    // be held while other texts are converted.
    const auto it = utf16_.find(&v);
    if (it != utf16_.end())
      return it->second;
    return utf16_[&v] = to_utf16(v.as_text());
  }

  static std::vector<std::string> field_names(const MatValue& v) {
    // The union of the records' fields, in first-seen order.
    std::vector<std::string> names;
    for (const MatRecord& r : v.as_records())
      for (const auto& [name, value] : r.fields())
        if (std::find(names.begin(), names.end(), name) == names.end())
          names.push_back(name);
    return names;
  }

  std::size_t name_length(const std::vector<std::string>& names) const {
    // Each slot holds the longest name plus a NUL and is at least 8 bytes; names over 63
    // characters are refused. Names "a" and one of 10 characters give 11.
    std::size_t len = 8;
    for (const std::string& n : names) {
      if (n.size() > 63)
        throw FileError(file_, "cannot be written: the field name " + n + " is longer than 63 "
                               "characters");
      len = std::max(len, n.size() + 1);
    }
    return len;
  }

  const std::string& file_;
  MatValue empty_;
  std::unordered_map<const MatValue*, std::uint64_t> sizes_;
  std::unordered_map<const MatValue*, Storage> storage_;
  std::unordered_map<const MatValue*, std::vector<std::uint16_t>> utf16_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// MatRecord

bool MatRecord::has(std::string_view name) const { return find(name) != nullptr; }

const MatValue& MatRecord::at(std::string_view name) const {
  // Throws MatError naming the missing field's full path.
  const MatValue* v = find(name);
  if (v == nullptr)
    throw MatError(field_path(path, name) + " is missing");
  return *v;
}

const MatValue* MatRecord::find(std::string_view name) const {
  // Linear search in insertion order; with a repeated name the first field wins.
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

MatValue& MatRecord::append(std::string name, MatValue value) {
  // Appends without looking for an existing name; the value takes the field's path unless it
  // already has one.
  if (value.path.empty())
    value.path = field_path(path, name);
  fields_.emplace_back(std::move(name), std::move(value));
  return fields_.back().second;
}

void MatRecord::reserve(std::size_t n) { fields_.reserve(n); }

MatValue& MatRecord::set(std::string name, MatValue value) {
  if (value.path.empty())
    value.path = field_path(path, name);
  // An existing field is replaced in place and keeps its position; a new name goes last.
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
  // Both forms are kept: the stored dimensions for writing, the squeezed ones for reading.
  stored_dims_ = std::move(stored);
  dims_ = squeeze(stored_dims_);
}

std::size_t MatValue::numel() const {
  // A text counts its UTF-8 bytes; other kinds multiply the squeezed dimensions, so a scalar with
  // none gives 1.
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

// A row vector, 1 x n.
MatValue MatValue::vector(const ArrayXd& v) {
  return array({1, static_cast<std::size_t>(v.size())},
               mapped_copy(v.data(), static_cast<std::size_t>(v.size())));
}

// A column vector, n x 1.
MatValue MatValue::column(const ArrayXd& v) {
  return array({static_cast<std::size_t>(v.size()), 1},
               mapped_copy(v.data(), static_cast<std::size_t>(v.size())));
}

MatValue MatValue::matrix(const ArrayXXd& m) {
  // Eigen's default column-major order matches the column-major order this file reads and writes.
  return array({static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols())},
               mapped_copy(m.data(), static_cast<std::size_t>(m.size())));
}

MatValue MatValue::array(std::vector<std::size_t> dims, std::vector<double> data) {
  // The element count must match the data exactly: {2, 3} needs 6 values; a shape whose product
  // overflows fails too.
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
  // Any nonzero value becomes 1; zero and NaN become 0.
  for (double& x : v.data_)
    x = x != 0.0 && !std::isnan(x) ? 1.0 : 0.0;
  return v;
}

MatValue MatValue::text(std::string s) {
  MatValue v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(s);
  // Dimensions count UTF-8 bytes; the writer counts UTF-16 units instead through write_dims.
  v.stored_dims_ = {1, v.text_.size()};
  v.dims_ = {v.text_.size()};
  return v;
}

MatValue MatValue::record(MatRecord r) {
  MatValue v;
  v.kind_ = Kind::Record;
  // A single record is always 1 x 1.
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
  // Exactly one value is required, whatever the shape: 1 x 1 and 1 x 1 x 1 both pass.
  if (!is_numeric())
    throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a number");
  if (data_.size() != 1)
    throw MatError(name_of(path) + " has " + std::to_string(data_.size()) +
                   " values where one number was expected");
  return data_.front();
}

ArrayXd MatValue::as_vector(std::optional<std::size_t> expected) const {
  // Values come in storage order whatever the shape; `expected` checks only their count.
  if (!is_numeric())
    throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not numbers");
  if (expected && data_.size() != *expected)
    throw MatError(name_of(path) + " has " + std::to_string(data_.size()) + " values, " +
                   std::to_string(*expected) + " expected");
  // Returning the map as ArrayXd copies the values.
  return Eigen::Map<const ArrayXd>(data_.data(), static_cast<Index>(data_.size()));
}

ArrayXXd MatValue::as_matrix(std::optional<std::size_t> rows, std::optional<std::size_t> cols) const {
  // More than two non-singleton dimensions cannot form a matrix.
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
    // With dims {6}, rows 2 gives 2 x 3; rows 4 gives c = 1, and 4 x 1 cannot hold 6 values, so r
    // = 6, c = 1 and the check below throws with "4 x 1 expected".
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
  // An empty numeric array also reads as "".
  if (kind_ == Kind::Empty || (is_numeric() && data_.empty()))
    return {};
  throw MatError(name_of(path) + " is " + kind_text(kind_) + ", not a text");
}

const MatRecord& MatValue::as_record() const {
  // A record array of exactly one record serves as a record too.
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
  // Empty reads as no records, so loops over it do nothing.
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
  // Values may change but not their count, so the dimensions stay valid.
  if (!is_numeric() || data.size() != data_.size())
    throw MatError(name_of(path) + ": replacement values of another count");
  data_ = std::move(data);
}

// ---------------------------------------------------------------------------------------------
// MatFile

MatFile MatFile::read(const std::string& file) { return parse(file, read_all(file)); }

void MatFile::assign_paths() {
  // Recomputes every path from the variable names down through records and cells.
  vars.path.clear();
  for (auto& [name, value] : vars.fields_)
    assign_paths(value, name);
}

void MatFile::assign_paths(MatValue& value, const std::string& path) {
  // Record fields become "s.x", records of an array "s(2).x", cells "c{3}".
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
  return parse(name, bytes);
}

void MatFile::write(const std::string& file, bool compressed) const {
  // The file is written through the path `tmp` that write_atomically passes in.
  write_atomically(file, [&](const std::string& tmp) {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    struct Close {
      std::FILE* f;
      ~Close() {
        if (f != nullptr)
          std::fclose(f);
      }
    } guard{f};
    // A 1 MB stdio buffer keeps the many small writes of tags and padding from reaching the system
    // one by one.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());

    // The 128-byte header: a description, no subsystem data, version 0x0100, little-endian.
    char header[128];
    // Header: 116 bytes of text padded with blanks, 8 zero bytes, version 0x0100 stored low byte
    // first, then 'I' 'M' declaring the writer's byte order.
    std::memset(header, ' ', 116);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The time stamp is in UTC.
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &utc);
    const std::string text =
        std::string("MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: ") + stamp + " by Dulo";
    // Text longer than 116 bytes is cut off.
    std::memcpy(header, text.data(), std::min<std::size_t>(text.size(), 116));
    std::memset(header + 116, 0, 8);
    header[124] = 0x00;
    header[125] = 0x01;
    header[126] = 'I';
    header[127] = 'M';
    if (std::fwrite(header, 1, 128, f) != 128)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");

    for (const auto& [name, value] : vars.fields()) {
      // A writer per variable, so its address-keyed caches hold only one variable's values.
      Mat5Writer writer(file);
      const std::uint64_t content = writer.content_bytes(value, name);
      // An uncompressed variable goes straight out as its array element, whose size content_bytes
      // has just stored.
      if (!compressed) {
        DeflateSink raw(f, file, false);
        writer.element(raw, value, name);
        continue;
      }
      // The compressed element's size is known once written: a placeholder, patched after.
      const long tag_at = std::ftell(f);
      // The tag's size field is written as 0 and patched once the sink reports its byte count.
      const std::uint32_t tag[2] = {kMiCompressed, 0};
      if (tag_at < 0 || std::fwrite(tag, 4, 2, f) != 2)
        throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
      DeflateSink sink(f, file);
      writer.element(sink, value, name);
      const std::uint64_t bytes = sink.finish();
      (void)content;
      // The compressed size must also fit the 32-bit size field.
      if (bytes > kMaxElement)
        throw FileError(file, "cannot be written: " + name +
                                  " compresses to more than a MATLAB Level 5 file can hold");
      const std::uint32_t size = static_cast<std::uint32_t>(bytes);
      // After patching, the position goes back to the end for the next variable.
      if (std::fseek(f, tag_at + 4, SEEK_SET) != 0 || std::fwrite(&size, 4, 1, f) != 1 ||
          std::fseek(f, 0, SEEK_END) != 0)
        throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    }
    // Flushing and closing explicitly report buffered write errors that the guard's close would
    // lose; clearing guard.f keeps it from closing again.
    if (std::fflush(f) != 0)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
    const int rc = std::fclose(f);
    guard.f = nullptr;
    if (rc != 0)
      throw FileError(file, "cannot be written (" + std::string(std::strerror(errno)) + ")");
  });
}

}  // namespace dulo
