/*
 * Reads a TRDI PD0 byte stream into records that hold, for the most part, one value or row per
 * ensemble (Hdr, Inst, Cfg, Sensor, Wt, Bt, Surface, AutoMode, Nmea, Gps, Gps2). pd0_read works in
 * five passes: it walks the headers and checks each checksum, assigns array slots from the
 * ensemble numbers, sizes every array from the largest ensemble under a memory budget, decodes
 * each valid ensemble into its slot with EnsembleDecoder, and converts units. Reads are bounded
 * twice: Bytes::fits keeps them inside the file and EnsembleDecoder::inside keeps them inside one
 * ensemble. visit_fields lists the fields once, so that Creator shapes them and SlotClearer
 * empties a slot in the same way.
 */
#include "dulo/io/Pd0TRDI.h"

#include "dulo/io/FileError.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/memory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace dulo {

// Cell index 0 means empty, so a new table reads as empty everywhere; the huge-page advice is
// given on the reserved buffer before assign writes the zeros.
TextTable::TextTable(Index rows, Index cols) : rows_(rows), cols_(cols) {
  const auto n = static_cast<std::size_t>(rows * cols);
  index_.reserve(n);
  advise_huge_pages(index_.data(), n * sizeof(std::uint32_t));
  index_.assign(n, 0);
}

// Texts are appended to chars_ and never removed; a cell gets the 1-based number of its span.
// Example: the first non-empty assignment stores span {0, length} and index 1. An empty text only
// sets index 0 and uses no span.
TextTable::Cell& TextTable::Cell::operator=(std::string_view text) {
  TextTable& t = *t_;
  std::uint32_t& idx = t.index_[t.at(r_, c_)];
  if (text.empty()) {
    idx = 0;
    return *this;
  }
  // Capping the span count keeps the 32-bit index from wrapping round to 0, which would read as
  // empty.
  if (t.spans_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw std::length_error("text table full");
  // A text taken from this very table would move while the buffer grows.
  const bool own = !t.chars_.empty() && text.data() >= t.chars_.data() &&
                   text.data() < t.chars_.data() + t.chars_.size();
  const std::string copy = own ? std::string(text) : std::string();
  const std::string_view src = own ? std::string_view(copy) : text;
  t.spans_.push_back({t.chars_.size(), static_cast<std::uint32_t>(src.size())});
  t.chars_.append(src);
  idx = static_cast<std::uint32_t>(t.spans_.size());
  return *this;
}

// Index 0 yields an empty view; any other index looks up span idx-1. The view stays valid only
// until a later assignment grows chars_.
std::string_view TextTable::operator()(Index r, Index c) const {
  const std::uint32_t idx = index_[at(r, c)];
  if (idx == 0)
    return {};
  const Span& s = spans_[idx - 1];
  return std::string_view(chars_).substr(static_cast<std::size_t>(s.offset), s.length);
}

// Only the indices are reset; the characters of the cleared texts stay in the buffer.
void TextTable::clear_row(Index r) {
  for (Index c = 0; c < cols_; ++c)
    index_[at(r, c)] = 0;
}

// The width never shrinks. Indices are copied to their new positions and the span and character
// buffers are copied whole, so every index still names the same text; the new columns read as
// empty.
TextTable TextTable::widened(Index cols) const {
  TextTable out(rows_, std::max(cols, cols_));
  for (Index r = 0; r < rows_; ++r)
    for (Index c = 0; c < cols_; ++c)
      out.index_[out.at(r, c)] = index_[at(r, c)];
  out.spans_ = spans_;
  out.chars_ = chars_;
  return out;
}

// Tables match when their sizes and every cell's text match, whatever their buffers or indices
// hold.
bool operator==(const TextTable& a, const TextTable& b) {
  if (a.rows_ != b.rows_ || a.cols_ != b.cols_)
    return false;
  for (Index r = 0; r < a.rows_; ++r)
    for (Index c = 0; c < a.cols_; ++c)
      if (a(r, c) != b(r, c))
        return false;
  return true;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Little-endian reads from a byte buffer. `Bytes` never reads outside [0, size): every read
// that would is refused by `fits`, which callers test first.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : d_(data) {}
  std::uint64_t size() const { return d_.size(); }
  // Testing n against size - pos, and only once pos <= size holds, avoids the overflow that pos +
  // n could cause: with 10 bytes, fits(8, 2) holds and fits(8, 3) does not.
  bool fits(std::uint64_t pos, std::uint64_t n) const {
    return pos <= d_.size() && n <= d_.size() - pos;
  }
  std::uint8_t u8(std::uint64_t p) const { return d_[p]; }
  // These reads do no checking of their own; callers test fits first.
  std::uint16_t u16(std::uint64_t p) const {
    return static_cast<std::uint16_t>(d_[p] | (d_[p + 1] << 8));
  }
  std::int16_t i16(std::uint64_t p) const { return static_cast<std::int16_t>(u16(p)); }
  std::uint32_t u32(std::uint64_t p) const {
    return static_cast<std::uint32_t>(d_[p]) | (static_cast<std::uint32_t>(d_[p + 1]) << 8) |
           (static_cast<std::uint32_t>(d_[p + 2]) << 16) |
           (static_cast<std::uint32_t>(d_[p + 3]) << 24);
  }
  std::int32_t i32(std::uint64_t p) const { return static_cast<std::int32_t>(u32(p)); }
  // The four bytes are taken as the bit pattern of a float and widened to double; f64 joins two
  // little-endian words in the same way.
  double f32(std::uint64_t p) const { return static_cast<double>(std::bit_cast<float>(u32(p))); }
  double f64(std::uint64_t p) const {
    const std::uint64_t lo = u32(p);
    const std::uint64_t hi = u32(p + 4);
    return std::bit_cast<double>(lo | (hi << 32));
  }
  std::string_view text(std::uint64_t p, std::uint64_t n) const {
    return std::string_view(reinterpret_cast<const char*>(d_.data() + p),
                            static_cast<std::size_t>(n));
  }
  const std::uint8_t* data() const { return d_.data(); }

  // Position of the next 0x7F7F at or after `from`, or none.
  std::optional<std::uint64_t> find_header(std::uint64_t from) const {
    // Fewer than two bytes can hold no header.
    if (d_.size() < 2)
      return std::nullopt;
    const std::uint8_t* begin = d_.data();
    const std::uint8_t* end = begin + d_.size() - 1;  // a header needs two readable bytes
    // memchr searches up to the last byte but one, so p[1] is always readable; a hit not followed
    // by 0x7F resumes one byte on. Example: bytes 7F 00 7F 7F give position 2. A start past the
    // end is clamped and finds nothing.
    for (const std::uint8_t* p = begin + std::min<std::uint64_t>(from, d_.size()); p < end;) {
      p = static_cast<const std::uint8_t*>(std::memchr(p, 0x7F, static_cast<std::size_t>(end - p)));
      if (p == nullptr)
        return std::nullopt;
      if (p[1] == 0x7F)
        return static_cast<std::uint64_t>(p - begin);
      ++p;
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> d_;
};

constexpr std::uint16_t kHeaderId = 0x7F7F;

// The most significant bit comes first: 0x05 gives "00000101".
std::string bit_text(std::uint8_t byte) {
  std::string s(8, '0');
  for (int i = 0; i < 8; ++i)
    if (byte & (1u << (7 - i)))
      s[static_cast<std::size_t>(i)] = '1';
  return s;
}

// Lowercase digits without leading zeros: 0x00AB gives "0xab".
std::string hex_id(std::uint16_t id) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  std::uint16_t v = id;
  do {
    h.insert(h.begin(), digits[v & 0xF]);
    v = static_cast<std::uint16_t>(v >> 4);
  } while (v != 0);
  return "0x" + h;
}

// Sum of n bytes, eight at a time: the bytes of a word are added in four 16-bit lanes, which
// cannot overflow within 128 words.
std::uint64_t byte_sum(const std::uint8_t* d, std::uint64_t n) {
  // kLow picks the even bytes of a word and the shift the odd ones. Each word adds at most 510 to
  // a 16-bit lane, so 128 words reach at most 65280 and never carry into the next lane before the
  // lanes are folded into total.
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
  std::uint64_t total = 0;
  std::uint64_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t lanes = 0;
    for (int k = 0; k < 128 && i + 8 <= n; ++k, i += 8) {
      std::uint64_t w;
      std::memcpy(&w, d + i, 8);
      lanes += (w & kLow) + ((w >> 8) & kLow);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  // Bytes left after the last whole word are added one by one.
  for (; i < n; ++i)
    total += d[i];
  return total;
}

// Checksum of the ensemble whose header is at p: the byte sum over its b bytes must be at least
// 4096 and agree, modulo 65536, with the uint16 stored after them. Sums are taken directly until
// the first damaged header; from then on (a damaged file may hold a header candidate at every
// byte) from running sums of the whole file, so that no file takes more than linear time.
class Checksum {
 public:
  explicit Checksum(const Bytes& f) : f_(f) {}

  bool valid(std::uint64_t p) {
    // The header ID and the 16-bit size at p+2 must be readable, then the b bytes and the 2-byte
    // checksum stored after them.
    if (!f_.fits(p, 4))
      return false;
    const std::uint64_t b = f_.u16(p + 2);
    if (!f_.fits(p, b + 2))
      return false;
    std::uint64_t sum = 0;
    // Until the first failure each ensemble is summed directly, and the failing check itself is
    // summed directly too; only later checks use the running sums.
    if (running_.empty()) {
      sum = byte_sum(f_.data() + p, b);
    } else {
      // Sums of at most 65535 bytes fit in 32 bits, so the wrapped difference is exact.
      sum = static_cast<std::uint32_t>(running_[p + b] - running_[p]);
    }
    // Example: bytes summing to 70000 pass only if the stored word is 4464; a sum under 4096 fails
    // whatever is stored.
    const bool ok = sum >= 4096 && (sum % 65536) == f_.u16(p + b);
    if (!ok && running_.empty())
      build_running_sums();
    return ok;
  }

 private:
  void build_running_sums() {
    // running_[i] is the sum of the first i bytes modulo 2^32, at a cost of four bytes of memory
    // per file byte.
    running_.resize(f_.size() + 1);
    std::uint32_t acc = 0;
    running_[0] = 0;
    for (std::uint64_t i = 0; i < f_.size(); ++i)
      running_[i + 1] = acc += f_.u8(i);
  }
  const Bytes& f_;
  std::vector<std::uint32_t> running_;
};

// Layout of one ensemble whose checksum is valid: data-type offsets that lie inside it.
struct Layout {
  std::uint64_t p = 0;                     // header position
  std::uint64_t b = 0;                     // bytes in ensemble (without the checksum)
  std::array<std::uint32_t, 256> offsets;  // as stored, possibly out of range
  std::size_t n_offsets = 0;               // offsets that lie inside the ensemble's header
  std::uint32_t n_types = 0;
};

Layout layout_of(const Bytes& f, std::uint64_t p) {
  Layout l;
  l.p = p;
  l.b = f.u16(p + 2);
  // A size under 6 leaves no room for the type count at p+5, and n_types stays 0.
  if (l.b < 6)
    return l;
  l.n_types = f.u8(p + 5);
  // Offsets are taken two bytes each from p+6 until the table would pass the ensemble size: with b
  // 10 and 5 types, only the offsets at 6 and 8 are kept. The type count is one byte, so 256
  // entries always suffice.
  for (std::uint32_t i = 0; i < l.n_types; ++i) {
    const std::uint64_t at = 6 + 2ull * i;
    if (at + 2 > l.b)
      break;  // offset table cut off by the ensemble's own size
    l.offsets[l.n_offsets++] = f.u16(p + at);
  }
  return l;
}

// Whether data type i of the ensemble has a readable 2-byte ID inside the ensemble, and is not
// one already listed (a damaged offset table can name the same data type many times; it is read
// once).
bool type_readable(const Layout& l, std::size_t i) {
  // Duplicates are found by a quadratic scan, bounded by the 255 entries a one-byte type count can
  // name.
  if (l.offsets[i] + 2ull > l.b)
    return false;
  for (std::size_t j = 0; j < i; ++j)
    if (l.offsets[j] == l.offsets[i])
      return false;
  return true;
}

// Number of the ensemble (low word and high byte of the variable leader), if it has one.
struct EnsNumber {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::int64_t full() const { return static_cast<std::int64_t>(low) + 65536ll * high; }
};

std::optional<EnsNumber> ensemble_number(const Bytes& f, const Layout& l) {
  // The first readable type whose ID is 0x0080 supplies the number. If fewer than 4 of its bytes
  // lie inside the ensemble there is none, and without byte 11 the high part stays 0. Example: low
  // 5 and high 1 give full() 65541.
  for (std::size_t i = 0; i < l.n_offsets; ++i) {
    if (!type_readable(l, i))
      continue;
    const std::uint64_t at = l.p + l.offsets[i];
    if (f.u16(at) != 0x0080)
      continue;
    if (l.offsets[i] + 4ull > l.b)
      return std::nullopt;
    EnsNumber n;
    n.low = f.u16(at + 2);
    if (l.offsets[i] + 12ull <= l.b)
      n.high = f.u8(at + 11);
    return n;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// NMEA text helpers (WinRiver II text records of kinds 204-207).

// The comma-separated fields of a sentence; "999.9" reads as an empty field. Views into `text`.
std::vector<std::string_view> split_fields(std::string_view text) {
  // Example: "a,999.9,,b" gives {"a", "", "", "b"}. Even an empty text gives one field, so callers
  // may read the first field without a size check.
  std::vector<std::string_view> fields;
  fields.reserve(16);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string_view f = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    fields.push_back(f == "999.9" ? std::string_view() : f);
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  return fields;
}

// The part of a field before its first "*"; a field without "*" loses its last character,
// as WinRiver II's own export of these records does.
std::string_view before_star(std::string_view field) {
  // "A*00" gives "A", and "AB" also gives "A".
  const std::size_t star = field.find('*');
  if (star != std::string_view::npos)
    return field.substr(0, star);
  return field.empty() ? field : field.substr(0, field.size() - 1);
}

double utc_from_text(std::string_view raw) {
  // The text must start with digits, then a point and a digit, or NaN is returned; trailing null
  // bytes are trimmed before conversion, so "123456.00" padded with nulls reads as 123456.
  std::size_t i = 0;
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9')
    ++i;
  if (i == 0 || i + 1 >= raw.size() || raw[i] != '.' || raw[i + 1] < '0' || raw[i + 1] > '9')
    return kNaN;
  while (!raw.empty() && raw.back() == '\0')
    raw.remove_suffix(1);
  return parse_number(raw).value_or(kNaN);
}

ArrayXXd widen_cols(const ArrayXXd& a, Index cols, double fill) {
  // Columns past the old width take fill; a smaller width would keep only the first cols columns,
  // though the callers here only widen.
  ArrayXXd out = filled_array(a.rows(), cols, fill);
  const Index keep = std::min(cols, a.cols());
  out.leftCols(keep) = a.leftCols(keep);
  return out;
}

TextTable widen_cols(const TextTable& t, Index cols) {
  return t.widened(cols);
}

enum class Group { GGA, VTG, DBT, HDT, None };

// Binary kinds 100-103 and 104-107 and text kinds 204-207 fall into the same four groups;
// gps_record tells the two binary families apart by their header length.
Group group_of(int kind) {
  switch (kind) {
    case 100:
    case 104:
    case 204:
      return Group::GGA;
    case 101:
    case 105:
    case 205:
      return Group::VTG;
    case 102:
    case 106:
    case 206:
      return Group::DBT;
    case 103:
    case 107:
    case 207:
      return Group::HDT;
    default:
      return Group::None;
  }
}

constexpr std::size_t kGroups = 4;
constexpr Index kGpsColumns = 20;

// Widen every field of one group to `cols` columns (new columns NaN and empty).
void widen_group(Pd0Gps2& g, Group group, Index cols) {
  // Every field of a group is kept at one width, which lets group_width read it from the group's
  // delta-time array; a width at or below the current one changes nothing.
  auto num = [cols](ArrayXXd& a) {
    if (cols > a.cols())
      a = widen_cols(a, cols, kNaN);
  };
  auto txt = [cols](TextTable& t) {
    if (cols > t.cols())
      t = widen_cols(t, cols);
  };
  switch (group) {
    case Group::GGA:
      for (ArrayXXd* a : {&g.gga_delta_time, &g.utc, &g.lat_deg, &g.lon_deg, &g.corr_qual,
                          &g.num_sats, &g.hdop, &g.alt, &g.geoid, &g.d_gps_age, &g.ref_stat_id})
        num(*a);
      for (TextTable* t :
           {&g.gga_header, &g.gga_sentence, &g.lat_ref, &g.lon_ref, &g.alt_unit, &g.geoid_unit})
        txt(*t);
      break;
    case Group::VTG:
      for (ArrayXXd* a :
           {&g.vtg_delta_time, &g.course_true, &g.course_mag, &g.speed_knots, &g.speed_kph})
        num(*a);
      for (TextTable* t : {&g.vtg_header, &g.vtg_sentence, &g.true_indicator, &g.mag_indicator,
                           &g.knots_indicator, &g.kph_indicator, &g.mode_indicator})
        txt(*t);
      break;
    case Group::DBT:
      for (ArrayXXd* a : {&g.dbt_delta_time, &g.depth_ft, &g.depth_m, &g.depth_fath})
        num(*a);
      for (TextTable* t : {&g.dbt_header, &g.ft_indicator, &g.m_indicator, &g.fath_indicator})
        txt(*t);
      break;
    case Group::HDT:
      for (ArrayXXd* a : {&g.hdt_delta_time, &g.heading_deg})
        num(*a);
      for (TextTable* t : {&g.hdt_header, &g.h_true_indicator})
        txt(*t);
      break;
    case Group::None:
      break;
  }
}

Index group_width(const Pd0Gps2& g, Group group) {
  switch (group) {
    case Group::GGA:
      return g.gga_delta_time.cols();
    case Group::VTG:
      return g.vtg_delta_time.cols();
    case Group::DBT:
      return g.dbt_delta_time.cols();
    case Group::HDT:
      return g.hdt_delta_time.cols();
    case Group::None:
      break;
  }
  return 0;
}

// Arrays may not exceed this many bytes for each byte of the file (and 512 MB at least): a
// damaged or hostile file cannot make the reader claim unbounded memory.
constexpr double kMaxArrayBytesPerFileByte = 40.0;
constexpr double kMinArrayBudget = 64.0 * 1024 * 1024;

// Largest number of empty slots that gaps in the ensemble numbering may add: this many, or four
// times the number of ensembles in the file when that is more.
constexpr Index kGapAllowance = 1000;

// A low word that passes from within this distance of 65535 to within this distance of 0 has
// wrapped around.
constexpr std::uint32_t kWrapWindow = 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------

void Pd0Gps2::gga_expand(Index) {
  // Each of these calls widens its group by exactly one column, whatever the argument.
  widen_group(*this, Group::GGA, gga_delta_time.cols() + 1);
}
void Pd0Gps2::vtg_expand(Index) {
  widen_group(*this, Group::VTG, vtg_delta_time.cols() + 1);
}
void Pd0Gps2::dbt_expand(Index) {
  widen_group(*this, Group::DBT, dbt_delta_time.cols() + 1);
}
void Pd0Gps2::hdt_expand(Index) {
  widen_group(*this, Group::HDT, hdt_delta_time.cols() + 1);
}

Pd0TRDI::Pd0TRDI(std::string name) : file_name(std::move(name)) {
  std::error_code ec;
  // A missing path, or one that is not a regular file, leaves the object empty without an error,
  // as does a file of size 0.
  if (!std::filesystem::is_regular_file(file_name, ec))
    return;
  const auto size = std::filesystem::file_size(file_name, ec);
  if (ec)
    throw FileError(file_name, "cannot determine the file size: " + ec.message());
  if (size == 0)
    return;
  std::ifstream in(file_name, std::ios::binary);
  if (!in)
    throw FileError(file_name, "cannot be opened for reading");
  // The whole file is read at once, and a short read raises FileError instead of parsing a
  // truncated buffer.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    throw FileError(file_name, "could not be read completely");
  pd0_read(bytes);
}

Pd0TRDI Pd0TRDI::from_bytes(std::span<const std::uint8_t> bytes, std::string name) {
  Pd0TRDI r;
  r.file_name = std::move(name);
  // Empty input leaves every record unset.
  if (!bytes.empty())
    r.pd0_read(bytes);
  return r;
}

namespace {

// Every field of the records, with its shape and initial value, so that creating the records and
// emptying one slot share one list.
struct Vec {  // one value per ensemble
  ArrayXd& a;
  double init;
};
struct PerRow {  // N x k: one row per ensemble
  ArrayXXd& a;
  Index k;
  double init;
};
struct PerCol {  // k x N: one column per ensemble
  ArrayXXd& a;
  Index k;
};
struct Profile {  // components x cells x N
  Array3d& a;
};
struct Texts {
  TextList& t;
};
struct GpsNum {  // N x W, 0 in the first 20 columns when zero_start, else NaN
  ArrayXXd& a;
  bool zero_start;
};
struct GpsText {
  TextTable& t;
};

// Creator and SlotClearer both walk this list, so a field added here is both shaped and cleared.
// data_offsets takes its width from its current column count, which create_objects sets before the
// walk.
template <typename V>
void visit_fields(Pd0TRDI& r, V&& v) {
  Pd0Hdr& h = *r.Hdr;
  v(Vec{h.bytes_per_ens, kNaN});
  v(Vec{h.n_data_types, kNaN});
  v(PerRow{h.data_offsets, h.data_offsets.cols(), kNaN});
  v(Texts{h.invalid});

  Pd0Inst& in = *r.Inst;
  for (ArrayXd* a : {&in.firm_ver, &in.freq, &in.beam_ang, &in.beams, &in.demod, &in.sensor_CFG})
    v(Vec{*a, kNaN});
  for (TextList* t : {&in.pat, &in.xducer, &in.data_type})
    v(Texts{*t});

  Pd0Cfg& c = *r.Cfg;
  for (ArrayXd* a : {&c.ba,
                     &c.bc,
                     &c.be_mmps,
                     &c.bg,
                     &c.bm,
                     &c.bp,
                     &c.bx_dm,
                     &c.code_reps,
                     &c.cq,
                     &c.cx,
                     &c.dist_bin1_cm,
                     &c.ea_deg,
                     &c.eb_deg,
                     &c.lag_cm,
                     &c.lag_near_bottom,
                     &c.n_beams,
                     &c.ref_lay_end_cell,
                     &c.ref_lay_str_cell,
                     &c.tp_sec,
                     &c.wa,
                     &c.wb,
                     &c.wc,
                     &c.we_mmps,
                     &c.wf_cm,
                     &c.wg_per,
                     &c.wj,
                     &c.wm,
                     &c.wn,
                     &c.wp,
                     &c.ws_cm,
                     &c.xmit_pulse_cm})
    v(Vec{*a, kNaN});
  v(PerRow{c.cpu_ser_no, 8, kNaN});
  for (TextList* t : {&c.coord_sys, &c.ex, &c.ez, &c.sensor_avail, &c.sos_src, &c.xdcr_dep_srs,
                      &c.head_src, &c.pitch_src, &c.roll_src, &c.sal_src, &c.temp_src})
    v(Texts{*t});

  Pd0Sensor& s = *r.Sensor;
  for (ArrayXd* a : {&s.num,
                     &s.num_fact,
                     &s.bit_test,
                     &s.sos_mps,
                     &s.xdcr_depth_dm,
                     &s.heading_deg,
                     &s.pitch_deg,
                     &s.roll_deg,
                     &s.salinity_ppt,
                     &s.temperature_deg_c,
                     &s.heading_std_dev_deg,
                     &s.pitch_std_dev_deg,
                     &s.roll_std_dev_deg,
                     &s.xmit_current,
                     &s.xmit_voltage,
                     &s.ambient_temp,
                     &s.pressure_pos,
                     &s.pressure_neg,
                     &s.attitude_temp,
                     &s.attitude,
                     &s.contam_sensor,
                     &s.pressure_pascal,
                     &s.pressure_var_pascal,
                     &s.vert_beam_eval_amp,
                     &s.vert_beam_RSSI_amp,
                     &s.vert_beam_range_m})
    v(Vec{*a, kNaN});
  // vert_beam_status starts at 0 rather than NaN, as no_cells does below.
  v(Vec{s.vert_beam_status, 0.0});
  for (ArrayXXd* a : {&s.date, &s.date_not_y2k, &s.mpt_msc})
    v(PerRow{*a, 3, kNaN});
  for (ArrayXXd* a : {&s.time, &s.date_y2k, &s.time_y2k})
    v(PerRow{*a, 4, kNaN});
  for (TextList* t : {&s.orient, &s.vert_beam_gain})
    v(Texts{*t});
  // The error status words are passed as they are; Creator and SlotClearer each have an overload
  // for this vector of four-text arrays.
  v(s.error_status_word);

  Pd0Wt& w = *r.Wt;
  for (Array3d* a : {&w.vel_mps, &w.corr, &w.rssi, &w.pergd})
    v(Profile{*a});

  Pd0Bt& b = *r.Bt;
  for (ArrayXXd* a : {&b.vel_mps, &b.depth_m, &b.corr, &b.eval_amp, &b.pergd, &b.rssi})
    v(PerCol{*a, 4});
  v(Vec{b.ext_depth_cm, kNaN});

  Pd0Surface& sf = *r.Surface;
  // The initial count of 0 makes profile skip the surface types of an ensemble whose surface
  // leader was not read before them.
  v(Vec{sf.no_cells, 0.0});
  v(Vec{sf.cell_size_cm, kNaN});
  v(Vec{sf.dist_bin1_cm, kNaN});
  for (Array3d* a : {&sf.vel_mps, &sf.corr, &sf.rssi, &sf.pergd})
    v(Profile{*a});

  Pd0AutoMode& am = *r.AutoMode;
  v(Vec{am.beam_count, kNaN});
  v(Vec{am.Reserved, kNaN});
  for (Pd0Beam* beam : {&am.Beam1, &am.Beam2, &am.Beam3, &am.Beam4})
    for (ArrayXd* a :
         {&beam->mode, &beam->depth_cm, &beam->ping_count, &beam->ping_type, &beam->cell_count,
          &beam->cell_size_cm, &beam->cell_mid_cm, &beam->code_repeat, &beam->trans_length_cm,
          &beam->lag_length_cm, &beam->transmit_bw, &beam->receive_bw, &beam->ping_interval_ms})
      v(Vec{*a, kNaN});

  Pd0Nmea& nm = *r.Nmea;
  for (TextList* t : {&nm.dbt, &nm.gga, &nm.vtg, &nm.gsa})
    v(Texts{*t});

  Pd0Gps& g = *r.Gps;
  for (ArrayXd* a :
       {&g.lat_deg, &g.long_deg, &g.alt_m, &g.gga_vel_e_mps, &g.gga_vel_n_mps, &g.vtg_vel_e_mps,
        &g.vtg_vel_n_mps, &g.gsa_v_dop, &g.gsa_p_dop, &g.gga_n_stats, &g.gga_diff, &g.gga_hdop})
    v(Vec{*a, kNaN});
  v(PerRow{g.gsa_sat, 6, kNaN});

  Pd0Gps2& g2 = *r.Gps2;
  for (ArrayXXd* a : {&g2.gga_delta_time, &g2.utc, &g2.corr_qual, &g2.num_sats, &g2.hdop, &g2.alt,
                      &g2.geoid, &g2.d_gps_age, &g2.ref_stat_id, &g2.vtg_delta_time,
                      &g2.course_true, &g2.course_mag, &g2.speed_knots, &g2.dbt_delta_time,
                      &g2.depth_ft, &g2.depth_fath, &g2.hdt_delta_time, &g2.heading_deg})
    v(GpsNum{*a, false});
  for (ArrayXXd* a : {&g2.lat_deg, &g2.lon_deg, &g2.speed_kph, &g2.depth_m})
    v(GpsNum{*a, true});
  for (TextTable* t : {&g2.gga_header, &g2.gga_sentence, &g2.lat_ref, &g2.lon_ref, &g2.alt_unit,
                       &g2.geoid_unit, &g2.vtg_header, &g2.vtg_sentence, &g2.true_indicator,
                       &g2.mag_indicator, &g2.knots_indicator, &g2.kph_indicator,
                       &g2.mode_indicator, &g2.dbt_header, &g2.ft_indicator, &g2.m_indicator,
                       &g2.fath_indicator, &g2.hdt_header, &g2.h_true_indicator})
    v(GpsText{*t});
}

// Gives every field its shape and initial value.
struct Creator {
  Index n, n_types, n_bins, n_surface, n_vel;
  void operator()(Vec f) const {
    // Each vector is resized, its pages touched by prefault, and only then filled.
    f.a.resize(n);
    prefault(f.a.data(), static_cast<std::size_t>(n) * sizeof(double));
    f.a.setConstant(f.init);
  }
  // Row fields get n rows of k columns, all set to the field's initial value.
  void operator()(PerRow f) const { f.a = filled_array(n, f.k, f.init); }
  // Column fields start as NaN whatever their init; here each has 4 rows.
  void operator()(PerCol f) const { f.a = filled_array(f.k, n, kNaN); }
  void operator()(Texts f) const {
    // The strings are reserved and prefaulted before assign builds the n empty texts.
    f.t.reserve(static_cast<std::size_t>(n));
    prefault(f.t.data(), static_cast<std::size_t>(n) * sizeof(std::string));
    f.t.assign(static_cast<std::size_t>(n), std::string());
  }
  void operator()(std::vector<std::array<std::string, 4>>& e) const {
    e.assign(static_cast<std::size_t>(n), {});
  }
  // Every GPS field starts 20 columns wide; pd0_read widens, after creation, the groups that need
  // more.
  void operator()(GpsNum f) const { f.a = filled_array(n, kGpsColumns, f.zero_start ? 0.0 : kNaN); }
  void operator()(GpsText f) const { f.t = TextTable(n, kGpsColumns); }
  // Profiles are left alone here; create_objects sizes water-track and surface profiles
  // separately.
  void operator()(Profile) const {}  // sized separately: water track and surface differ
};

// Returns slot k of every field to its initial value.
struct SlotClearer {
  Index k;
  void operator()(Vec f) const { f.a(k) = f.init; }
  void operator()(PerRow f) const { f.a.row(k).setConstant(f.init); }
  void operator()(PerCol f) const { f.a.col(k).setConstant(kNaN); }
  void operator()(Texts f) const { f.t[static_cast<std::size_t>(k)].clear(); }
  void operator()(std::vector<std::array<std::string, 4>>& e) const {
    e[static_cast<std::size_t>(k)] = {};
  }
  void operator()(GpsNum f) const {
    // Columns beyond the 20 base columns go back to NaN even for zero_start fields, which matches
    // how widen_group fills new columns.
    for (Index c = 0; c < f.a.cols(); ++c)
      f.a(k, c) = f.zero_start && c < kGpsColumns ? 0.0 : kNaN;
  }
  void operator()(GpsText f) const { f.t.clear_row(k); }
  // Column k of every component slice is reset to NaN.
  void operator()(Profile f) const {
    for (Index s = 0; s < f.a.slices(); ++s)
      f.a(s).col(k).setConstant(kNaN);
  }
};

}  // namespace

void Pd0TRDI::create_objects(Index n, Index n_types, Index n_bins, Index n_surface_bins,
                             Index n_velocities) {
  Hdr.emplace();
  // Sizing data_offsets to 0 x n_types first lets visit_fields read n_types from its column count;
  // it is then refilled as n x n_types NaN.
  Hdr->data_offsets.resize(0, n_types);
  Inst.emplace();
  Cfg.emplace();
  Sensor.emplace();
  Wt.emplace();
  Bt.emplace();
  Surface.emplace();
  AutoMode.emplace();
  Nmea.emplace();
  Gps.emplace();
  Gps2.emplace();
  visit_fields(*this, Creator{n, n_types, n_bins, n_surface_bins, n_velocities});
  Hdr->data_offsets = ArrayXXd::Constant(n, n_types, kNaN);
  // Profiles are laid out components x cells x ensembles: n_velocities components, with n_bins
  // water cells or n_surface_bins surface cells.
  for (Array3d* a : {&Wt->vel_mps, &Wt->corr, &Wt->rssi, &Wt->pergd})
    *a = Array3d(n_velocities, n_bins, n, kNaN);
  for (Array3d* a : {&Surface->vel_mps, &Surface->corr, &Surface->rssi, &Surface->pergd})
    *a = Array3d(n_velocities, n_surface_bins, n, kNaN);
}

namespace {

// One header met while walking the file.
struct Entry {
  std::uint64_t p = 0;
  bool valid = false;
  std::optional<EnsNumber> number;
  // -1 until a slot is assigned; damaged entries before the first valid ensemble keep it.
  Index slot = -1;
  // Lets the header walk tell whether non-header bytes start right after this ensemble.
  std::uint64_t end = 0;                     // position after the checksum
  std::optional<std::uint16_t> trailing_id;  // bytes after the ensemble that are no header
};

// Decodes the data types of one valid ensemble into slot k.
class EnsembleDecoder {
 public:
  // One decoder serves every ensemble; decode resets the per-ensemble state before each one.
  EnsembleDecoder(const Bytes& f, Pd0TRDI& r) : f_(f), r_(r) {}

  // Reads the ensemble; returns whether it held a bottom-track data type.
  bool decode(const Layout& l, Index k);

  // Filled by bottom_track and added to the bottom-track depths once all ensembles are read;
  // pd0_read sizes it and zeroes a slot that is filled again.
  ArrayXXd range_high_byte;  // 4 x N, bottom-track range bits 16-23

 private:
  // Field readers bounded by the ensemble: a field that does not lie wholly inside it is not read.
  bool inside(std::uint64_t at, std::uint64_t n) const {
    // Requiring at >= p keeps the subtraction from wrapping; the checksum lies outside b, so no
    // field reaches into it. Example: with p 100 and b 50, a 2-byte field at 148 fits and a 3-byte
    // one does not.
    return at >= l_->p && at - l_->p + n <= l_->b;
  }
  void u8_to(std::uint64_t at, double& dst) const {
    if (inside(at, 1))
      dst = f_.u8(at);
  }
  // Values in hundredths or thousandths are divided, so that they read exactly as the decimal
  // the instrument meant (123.45, not 123.45000000000002).
  void u16_to(std::uint64_t at, double& dst, double divisor = 1.0) const {
    if (inside(at, 2))
      dst = f_.u16(at) / divisor;
  }
  void i16_to(std::uint64_t at, double& dst, double divisor = 1.0) const {
    if (inside(at, 2))
      dst = f_.i16(at) / divisor;
  }
  void u32_to(std::uint64_t at, double& dst, double divisor = 1.0) const {
    if (inside(at, 4))
      dst = f_.u32(at) / divisor;
  }

  void fixed_leader(std::uint64_t at);
  void variable_leader(std::uint64_t at);
  void profile(std::uint64_t at, Array3d& dst, bool velocity, Index cells);
  void bottom_track(std::uint64_t at);
  void surface_leader(std::uint64_t at);
  void auto_mode(std::uint64_t at);
  void vertical_beam(std::uint64_t at);
  void t_matrix(std::uint64_t at);
  void gps_record(std::uint64_t at);
  void nmea_text(std::uint64_t at, std::size_t type_index, std::uint16_t id);

  void gga_binary(std::uint64_t at, Index col, std::uint64_t h);
  void vtg_binary(std::uint64_t at, Index col, std::uint64_t h);
  void dbt_binary(std::uint64_t at, Index col, std::uint64_t h);
  void hdt_binary(std::uint64_t at, Index col, std::uint64_t h);
  void gga_text(std::string_view text, double delta, Index col);
  void vtg_text(std::string_view text, double delta, Index col);
  void dbt_text(std::string_view text, double delta, Index col);
  void hdt_text(std::string_view text, double delta, Index col);

  const Bytes& f_;
  Pd0TRDI& r_;
  const Layout* l_ = nullptr;
  Index k_ = 0;
  // Water profiles read before the fixed leader find -1 and are skipped.
  int cells_ = -1;  // cell count of this ensemble's fixed leader, -1 until read
  // The number of GPS records of each group met so far in this ensemble, giving each record its
  // column.
  std::array<Index, kGroups> counters_{};
};

bool EnsembleDecoder::decode(const Layout& l, Index k) {
  l_ = &l;
  k_ = k;
  cells_ = -1;
  // The state from the previous ensemble is cleared so that none of it carries into this slot.
  counters_.fill(0);
  bool has_bt = false;

  Pd0Hdr& h = *r_.Hdr;
  h.bytes_per_ens(k) = static_cast<double>(l.b);
  // The stored type count may exceed the offsets kept when the table was cut off by the ensemble
  // size.
  h.n_data_types(k) = l.n_types;
  // No more offsets are stored than data_offsets has columns, that width being the largest offset
  // count of any ensemble.
  for (std::size_t i = 0; i < l.n_offsets && static_cast<Index>(i) < h.data_offsets.cols(); ++i)
    h.data_offsets(k, static_cast<Index>(i)) = l.offsets[i];

  // Types are decoded in offset-table order, so a water profile placed before the fixed leader is
  // skipped, and surface profiles need this ensemble's surface leader read before them.
  for (std::size_t i = 0; i < l.n_offsets; ++i) {
    if (!type_readable(l, i))
      continue;
    const std::uint64_t at = l.p + l.offsets[i];
    // type_readable has already ensured these two bytes lie inside the ensemble.
    const std::uint16_t id = f_.u16(at);
    switch (id) {
      case 0x0000:
        fixed_leader(at);
        break;
      case 0x0080:
        variable_leader(at);
        break;
      case 0x0100:
        profile(at, r_.Wt->vel_mps, true, cells_);
        break;
      case 0x0200:
        profile(at, r_.Wt->corr, false, cells_);
        break;
      case 0x0300:
        profile(at, r_.Wt->rssi, false, cells_);
        break;
      case 0x0400:
        profile(at, r_.Wt->pergd, false, cells_);
        break;
      case 0x0600:
        bottom_track(at);
        has_bt = true;
        break;
      case 0x0010:
        surface_leader(at);
        break;
      case 0x0110:
        profile(at, r_.Surface->vel_mps, true, static_cast<int>(r_.Surface->no_cells(k)));
        break;
      case 0x0210:
        profile(at, r_.Surface->corr, false, static_cast<int>(r_.Surface->no_cells(k)));
        break;
      case 0x0310:
        profile(at, r_.Surface->rssi, false, static_cast<int>(r_.Surface->no_cells(k)));
        break;
      case 0x0410:
        profile(at, r_.Surface->pergd, false, static_cast<int>(r_.Surface->no_cells(k)));
        break;
      case 0x0510:
        break;  // surface status: not used
      case 0x4401:
        auto_mode(at);
        break;
      case 0x4100:
        vertical_beam(at);
        break;
      case 0x3200:
        t_matrix(at);
        break;
      case 0x2022:
        gps_record(at);
        break;
      case 0x2100:
      case 0x2101:
      case 0x2102:
      case 0x2103:
        nmea_text(at, i, id);
        break;
      default:
        // Only the last unrecognised ID of an ensemble is kept, as hex text such as "0x3f00".
        h.invalid[static_cast<std::size_t>(k)] = hex_id(id);
        break;
    }
  }
  // The 2 reserved bytes before the checksum.
  if (l.b >= 2)
    r_.Inst->res_RDI = f_.u16(l.p + l.b - 2);
  return has_bt;
}

void EnsembleDecoder::fixed_leader(std::uint64_t at) {
  Pd0Inst& in = *r_.Inst;
  Pd0Cfg& c = *r_.Cfg;
  const Index k = k_;
  const auto sk = static_cast<std::size_t>(k);
  // The two version bytes form major plus minor/100: bytes 51 and 20 give 51.2.
  if (inside(at, 4))
    in.firm_ver(k) = f_.u8(at + 2) + f_.u8(at + 3) / 100.0;
  if (inside(at + 4, 1)) {
    const std::uint8_t lo = f_.u8(at + 4);
    // The low three bits index the frequency table, values 6 and 7 giving NaN; bits 4-5 plus one
    // give sensor_CFG from 1 to 4.
    static constexpr double kFreq[8] = {75, 150, 300, 600, 1200, 2400, kNaN, kNaN};
    in.freq(k) = kFreq[lo & 0x7];
    in.pat[sk] = (lo & 0x08) ? "Convex" : "Concave";
    in.sensor_CFG(k) = ((lo >> 4) & 0x3) + 1;
    in.xducer[sk] = (lo & 0x40) ? "Attached" : "Not Attached";
    r_.Sensor->orient[sk] = (lo & 0x80) ? "Up" : "Down";
  }
  if (inside(at + 5, 1)) {
    const std::uint8_t hi = f_.u8(at + 5);
    // The low two bits index the angle table, 3 giving NaN.
    static constexpr double kAngle[4] = {15, 20, 30, kNaN};
    in.beam_ang(k) = kAngle[hi & 0x3];
    // Only high nibbles 4, 5 and 15 are known: 4 sets four beams and leaves demod as it is, 5 and
    // 15 set five beams with demod 1 or 2, and any other nibble sets both to NaN.
    switch (hi >> 4) {
      case 4:
        in.beams(k) = 4;
        break;
      case 5:
        in.beams(k) = 5;
        in.demod(k) = 1;
        break;
      case 15:
        in.beams(k) = 5;
        in.demod(k) = 2;
        break;
      default:
        in.beams(k) = kNaN;
        in.demod(k) = kNaN;
        break;
    }
  }
  if (inside(at + 6, 1))
    in.data_type[sk] = f_.u8(at + 6) == 0 ? "Real" : "Simu";
  u8_to(at + 8, c.n_beams(k));
  if (inside(at + 9, 1)) {
    c.wn(k) = f_.u8(at + 9);
    // This count is the one the water profiles of the same ensemble are read with.
    cells_ = f_.u8(at + 9);
  }
  u16_to(at + 10, c.wp(k));
  u16_to(at + 12, c.ws_cm(k));
  u16_to(at + 14, c.wf_cm(k));
  u8_to(at + 16, c.wm(k));
  u8_to(at + 17, c.wc(k));
  u8_to(at + 18, c.code_reps(k));
  u8_to(at + 19, c.wg_per(k));
  u16_to(at + 20, c.we_mmps(k));
  // Minutes, seconds and hundredths: bytes 0, 1 and 50 give 1.5 s.
  if (inside(at + 22, 3))
    c.tp_sec(k) = 60.0 * f_.u8(at + 22) + f_.u8(at + 23) + 0.01 * f_.u8(at + 24);
  if (inside(at + 25, 1)) {
    const std::uint8_t ex = f_.u8(at + 25);
    c.ex[sk] = bit_text(ex);
    static const char* kCoord[4] = {"Beam", "Inst", "Ship", "Earth"};
    // Bits 3-4 choose the coordinate system; use_pr, use_3beam and map_bins are single values, so
    // the last ensemble decoded sets them.
    c.coord_sys[sk] = kCoord[(ex >> 3) & 0x3];
    c.use_pr = (ex & 0x4) ? "Yes" : "No";
    c.use_3beam = (ex & 0x2) ? "Yes" : "No";
    c.map_bins = (ex & 0x1) ? "Yes" : "No";
  }
  // The alignment angles are signed hundredths of a degree.
  if (inside(at + 26, 2))
    c.ea_deg(k) = f_.i16(at + 26) * 0.01;
  if (inside(at + 28, 2))
    c.eb_deg(k) = f_.i16(at + 28) * 0.01;
  if (inside(at + 30, 1)) {
    const std::uint8_t ez = f_.u8(at + 30);
    c.ez[sk] = bit_text(ez);
    static const char* kSos[4] = {"Manual EC", "Calculated", "N/a", "SVSS Sensor"};
    // The top two bits choose the sound-speed source; each lower bit chooses between the internal
    // sensor and the manual setting.
    c.sos_src[sk] = kSos[ez >> 6];
    c.xdcr_dep_srs[sk] = (ez & 0x20) ? "Sensor" : "Manual ED";
    c.head_src[sk] = (ez & 0x10) ? "Int. Sensor" : "Manual EH";
    c.pitch_src[sk] = (ez & 0x08) ? "Int. Sensor" : "Manual EP";
    c.roll_src[sk] = (ez & 0x04) ? "Int. Sensor" : "Manual ER";
    c.sal_src[sk] = (ez & 0x02) ? "Int. Sensor" : "Manual ES";
    c.temp_src[sk] = (ez & 0x01) ? "Int. Sensor" : "Manual ET";
  }
  if (inside(at + 31, 1))
    c.sensor_avail[sk] = bit_text(f_.u8(at + 31));
  u16_to(at + 32, c.dist_bin1_cm(k));
  u16_to(at + 34, c.xmit_pulse_cm(k));
  u8_to(at + 36, c.ref_lay_str_cell(k));
  u8_to(at + 37, c.ref_lay_end_cell(k));
  u8_to(at + 38, c.wa(k));
  u8_to(at + 39, c.cx(k));
  u16_to(at + 40, c.lag_cm(k));
  // Eight serial-number bytes, one per column.
  for (Index j = 0; j < 8; ++j)
    u8_to(at + 42 + static_cast<std::uint64_t>(j), c.cpu_ser_no(k, j));
  u16_to(at + 50, c.wb(k));
  u8_to(at + 52, c.cq(k));
}

void EnsembleDecoder::variable_leader(std::uint64_t at) {
  Pd0Sensor& s = *r_.Sensor;
  const Index k = k_;
  u16_to(at + 2, s.num(k));
  for (Index j = 0; j < 3; ++j)
    u8_to(at + 4 + static_cast<std::uint64_t>(j), s.date_not_y2k(k, j));
  for (Index j = 0; j < 4; ++j)
    u8_to(at + 7 + static_cast<std::uint64_t>(j), s.time(k, j));
  u8_to(at + 11, s.num_fact(k));
  u16_to(at + 12, s.bit_test(k));
  u16_to(at + 14, s.sos_mps(k));
  u16_to(at + 16, s.xdcr_depth_dm(k));
  // Heading, pitch, roll and temperature arrive in hundredths; pitch, roll and temperature are
  // signed.
  u16_to(at + 18, s.heading_deg(k), 100.0);
  i16_to(at + 20, s.pitch_deg(k), 100.0);
  i16_to(at + 22, s.roll_deg(k), 100.0);
  u16_to(at + 24, s.salinity_ppt(k));
  i16_to(at + 26, s.temperature_deg_c(k), 100.0);
  for (Index j = 0; j < 3; ++j)
    u8_to(at + 28 + static_cast<std::uint64_t>(j), s.mpt_msc(k, j));
  u8_to(at + 31, s.heading_std_dev_deg(k));
  // The pitch and roll deviations are in tenths, the heading deviation in whole units.
  if (inside(at + 32, 1))
    s.pitch_std_dev_deg(k) = f_.u8(at + 32) / 10.0;
  if (inside(at + 33, 1))
    s.roll_std_dev_deg(k) = f_.u8(at + 33) / 10.0;
  // Eight one-byte channels in this fixed order, starting at at+34.
  double* adc[8] = {&s.xmit_current(k), &s.xmit_voltage(k), &s.ambient_temp(k),
                    &s.pressure_pos(k), &s.pressure_neg(k), &s.attitude_temp(k),
                    &s.attitude(k),     &s.contam_sensor(k)};
  for (int j = 0; j < 8; ++j)
    u8_to(at + 34 + static_cast<std::uint64_t>(j), *adc[j]);
  // The four status bytes are stored only when all four lie inside the ensemble.
  if (inside(at + 42, 4))
    for (std::size_t j = 0; j < 4; ++j)
      s.error_status_word[static_cast<std::size_t>(k)][j] = bit_text(f_.u8(at + 42 + j));
  u32_to(at + 48, s.pressure_pascal(k));
  u32_to(at + 52, s.pressure_var_pascal(k));
  for (Index j = 0; j < 4; ++j)
    u8_to(at + 57 + static_cast<std::uint64_t>(j), s.date_y2k(k, j));
  for (Index j = 0; j < 4; ++j)
    u8_to(at + 61 + static_cast<std::uint64_t>(j), s.time_y2k(k, j));
  u8_to(at + 65, r_.Cfg->lag_near_bottom(k));
  // The full year from the Y2K date; month and day from the two-digit date.
  s.date.row(k) = s.date_not_y2k.row(k);
  // Example: a Y2K date starting 20, 23 gives the year 2023; when the Y2K date was not read, its
  // initial NaN makes the year NaN.
  s.date(k, 0) = s.date_y2k(k, 0) * 100.0 + s.date_y2k(k, 1);
}

void EnsembleDecoder::profile(std::uint64_t at, Array3d& dst, bool velocity, Index cells) {
  if (cells <= 0)
    return;  // cell count unknown: the data cannot be placed
  // The array holds as many cells as the largest count in the file, so no cell is written past its
  // rows.
  const Index stored = std::min<Index>(cells, dst.rows());
  const std::uint64_t value_size = velocity ? 2 : 1;
  const std::uint64_t start = at + 2;
  // Only whole cells that lie inside the ensemble are read.
  const std::uint64_t avail = inside(start, 0) ? l_->b - (start - l_->p) : 0;
  // Only whole cells are counted: with 100 bytes left, velocities (8 bytes a cell) give 12 cells
  // and one-byte types 25.
  const Index fit = static_cast<Index>(avail / (4 * value_size));
  const Index n = std::min(stored, fit);
  const std::uint8_t* d = f_.data() + start;
  double* out[4];
  for (Index c = 0; c < 4 && c < dst.slices(); ++c)
    out[c] = &dst(c, 0, k_);
  const Index comps = std::min<Index>(4, dst.slices());
  // Values are stored cell by cell, four components each, so component c of cell i lies (4i + c)
  // value sizes from the start.
  for (Index cell = 0; cell < n; ++cell) {
    for (Index c = 0; c < comps; ++c) {
      const std::uint8_t* v = d + (cell * 4 + c) * static_cast<Index>(value_size);
      // Velocities are kept as raw signed 16-bit values here and scaled in the last pass of
      // pd0_read.
      out[c][cell] = velocity ? static_cast<double>(static_cast<std::int16_t>(v[0] | (v[1] << 8)))
                              : static_cast<double>(v[0]);
    }
  }
}

void EnsembleDecoder::bottom_track(std::uint64_t at) {
  Pd0Cfg& c = *r_.Cfg;
  Pd0Bt& bt = *r_.Bt;
  Pd0Gps& g = *r_.Gps;
  const Index k = k_;
  // Depths and velocities are stored raw here and converted to metres and m/s after all ensembles
  // are decoded.
  u16_to(at + 2, c.bp(k));
  u8_to(at + 6, c.bc(k));
  u8_to(at + 7, c.ba(k));
  u8_to(at + 8, c.bg(k));
  u8_to(at + 9, c.bm(k));
  u16_to(at + 10, c.be_mmps(k));
  // The full signed 32-bit range maps to ±180 degrees: 2^30 gives 90.
  if (inside(at + 12, 4))
    g.lat_deg(k) = f_.i32(at + 12) / 2147483648.0 * 180.0;
  for (Index b = 0; b < 4; ++b) {
    const auto o = static_cast<std::uint64_t>(b);
    u16_to(at + 16 + 2 * o, bt.depth_m(b, k));
    i16_to(at + 24 + 2 * o, bt.vel_mps(b, k));
    u8_to(at + 32 + o, bt.corr(b, k));
    u8_to(at + 36 + o, bt.eval_amp(b, k));
    u8_to(at + 40 + o, bt.pergd(b, k));
    u8_to(at + 72 + o, bt.rssi(b, k));
    // The third range byte of each beam, added to the depths only under the condition at the end
    // of pd0_read.
    u8_to(at + 77 + o, range_high_byte(b, k));
  }
  // An offset of 32768 and tenths: 33768 gives 100.0.
  if (inside(at + 44, 2))
    g.alt_m(k) = (f_.u16(at + 44) - 32768.0) / 10.0;
  if (inside(at + 4, 2) && inside(at + 46, 2)) {
    // Longitude joins a low word at +4 and a high word at +46: 3·2^30 gives 270, which wraps to
    // -90.
    const double raw = f_.u16(at + 4) + f_.u16(at + 46) * 65536.0;
    double lon = raw / 2147483648.0 * 180.0;
    if (lon > 180.0)
      lon -= 360.0;
    g.long_deg(k) = lon;
  }
  i16_to(at + 48, bt.ext_depth_cm(k));
  double* vel[4] = {&g.gga_vel_e_mps(k), &g.gga_vel_n_mps(k), &g.vtg_vel_e_mps(k),
                    &g.vtg_vel_n_mps(k)};
  for (std::uint64_t j = 0; j < 4; ++j) {
    if (!inside(at + 50 + 2 * j, 2))
      continue;
    // -32768 marks a missing value; any other value is negated and divided by 1000.
    const std::int16_t v = f_.i16(at + 50 + 2 * j);
    *vel[j] = v == -32768 ? kNaN : -v / 1000.0;
  }
  // A zero byte leaves the field at its initial NaN instead of storing 0.
  auto nonzero = [&](std::uint64_t off, double& dst, double divisor) {
    if (inside(at + off, 1) && f_.u8(at + off) != 0)
      dst = f_.u8(at + off) / divisor;
  };
  nonzero(58, g.gsa_v_dop(k), 1.0);
  nonzero(59, g.gsa_p_dop(k), 1.0);
  nonzero(60, g.gga_n_stats(k), 1.0);
  // Satellite columns 4 and 5 come from bytes 62-63, columns 0-3 from bytes 66-69.
  u8_to(at + 62, g.gsa_sat(k, 4));
  u8_to(at + 63, g.gsa_sat(k, 5));
  u8_to(at + 64, g.gga_diff(k));
  nonzero(65, g.gga_hdop(k), 10.0);
  for (Index j = 0; j < 4; ++j)
    u8_to(at + 66 + static_cast<std::uint64_t>(j), g.gsa_sat(k, j));
  u16_to(at + 70, c.bx_dm(k));
  u8_to(at + 76, c.wj(k));
}

void EnsembleDecoder::surface_leader(std::uint64_t at) {
  Pd0Surface& s = *r_.Surface;
  // At most 5 surface cells are held; a larger count is clipped so that the count always
  // describes the cells stored.
  if (inside(at + 2, 1))
    s.no_cells(k_) = std::min<int>(f_.u8(at + 2), 5);
  // Cell size and first-cell distance are stored as the raw 16-bit values.
  u16_to(at + 3, s.cell_size_cm(k_));
  u16_to(at + 5, s.dist_bin1_cm(k_));
}

void EnsembleDecoder::auto_mode(std::uint64_t at) {
  Pd0AutoMode& a = *r_.AutoMode;
  const Index k = k_;
  u8_to(at + 2, a.beam_count(k));
  Pd0Beam* beams[4] = {&a.Beam1, &a.Beam2, &a.Beam3, &a.Beam4};
  for (std::uint64_t i = 0; i < 4; ++i) {
    Pd0Beam& b = *beams[i];
    const std::uint64_t o = at + 3 + 20 * i;
    u8_to(o + 0, b.mode(k));
    u16_to(o + 1, b.depth_cm(k));
    u8_to(o + 3, b.ping_count(k));
    u8_to(o + 4, b.ping_type(k));
    u16_to(o + 5, b.cell_count(k));
    u16_to(o + 7, b.cell_size_cm(k));
    u16_to(o + 9, b.cell_mid_cm(k));
    u8_to(o + 11, b.code_repeat(k));
    u16_to(o + 12, b.trans_length_cm(k));
    u16_to(o + 14, b.lag_length_cm(k));
    u8_to(o + 16, b.transmit_bw(k));
    u8_to(o + 17, b.receive_bw(k));
    u16_to(o + 18, b.ping_interval_ms(k));
  }
  u8_to(at + 83, a.Reserved(k));
}

void EnsembleDecoder::vertical_beam(std::uint64_t at) {
  Pd0Sensor& s = *r_.Sensor;
  u8_to(at + 2, s.vert_beam_eval_amp(k_));
  u8_to(at + 3, s.vert_beam_RSSI_amp(k_));
  // The range is in thousandths; the status byte gives the two low bits and the gain flag.
  u32_to(at + 4, s.vert_beam_range_m(k_), 1000.0);
  if (inside(at + 8, 1)) {
    const std::uint8_t st = f_.u8(at + 8);
    s.vert_beam_status(k_) = st & 0x3;
    s.vert_beam_gain[static_cast<std::size_t>(k_)] = (st & 0x4) ? "H" : "L";
  }
}

void EnsembleDecoder::t_matrix(std::uint64_t at) {
  // All 32 bytes must be present; the sixteen signed values fill the matrix row by row in units of
  // 0.0001, and only one matrix is kept, that of the last ensemble decoded.
  if (!inside(at + 2, 32))
    return;
  Eigen::Matrix4d m;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      m(row, col) = f_.i16(at + 2 + 2 * static_cast<std::uint64_t>(row * 4 + col)) * 0.0001;
  r_.Inst->t_matrix = m;
}

void EnsembleDecoder::nmea_text(std::uint64_t at, std::size_t i, std::uint16_t id) {
  const std::uint64_t off = l_->offsets[i];
  std::int64_t len = 0;
  // The text length is the gap to the next offset less 4 bytes, or for the last type the ensemble
  // size less 6. Example: offsets 100 and 140 give 36 characters read from at+4. A non-positive
  // length or one passing the ensemble end stores nothing.
  if (i + 1 < l_->n_offsets)
    len = static_cast<std::int64_t>(l_->offsets[i + 1]) - static_cast<std::int64_t>(off) - 4;
  else
    len = static_cast<std::int64_t>(l_->b) - static_cast<std::int64_t>(off) - 6;
  if (len <= 0 || !inside(at + 4, static_cast<std::uint64_t>(len)))
    return;
  std::string text(f_.text(at + 4, static_cast<std::uint64_t>(len)));
  Pd0Nmea& n = *r_.Nmea;
  const auto k = static_cast<std::size_t>(k_);
  // ID 0x2103 falls to the default and fills gsa.
  switch (id) {
    case 0x2100:
      n.dbt[k] = std::move(text);
      break;
    case 0x2101:
      n.gga[k] = std::move(text);
      break;
    case 0x2102:
      n.vtg[k] = std::move(text);
      break;
    default:
      n.gsa[k] = std::move(text);
      break;
  }
}

void EnsembleDecoder::gps_record(std::uint64_t at) {
  // The record header needs 14 bytes, the 8-byte delta time at +6 among them.
  if (!inside(at, 14))
    return;
  const int kind = f_.i16(at + 2);
  const Group group = group_of(kind);
  if (group == Group::None)
    return;
  // The column of this record: widths were sized for the largest count before reading.
  const auto gi = static_cast<std::size_t>(group);
  // The n-th record of a group within this ensemble goes in column n-1; counters_ starts at 0 for
  // each ensemble.
  const Index col = counters_[gi]++;
  Pd0Gps2& g = *r_.Gps2;
  if (col >= group_width(g, group))
    widen_group(g, group, col + 1);
  const double delta = f_.f64(at + 6);
  const std::uint64_t payload = at + 14;
  if (kind >= 200) {
    // A negative size counts as 0, and the text is cut at the ensemble end.
    const int size = std::max<int>(f_.i16(at + 4), 0);
    const std::uint64_t n = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(size), inside(payload, 0) ? l_->b - (payload - l_->p) : 0);
    // The view points into the file bytes; the text readers copy what they keep into the tables.
    const std::string_view text = f_.text(payload, n);
    switch (group) {
      case Group::GGA:
        gga_text(text, delta, col);
        break;
      case Group::VTG:
        vtg_text(text, delta, col);
        break;
      case Group::DBT:
        dbt_text(text, delta, col);
        break;
      case Group::HDT:
        hdt_text(text, delta, col);
        break;
      case Group::None:
        break;
    }
    return;
  }
  // Kinds 100-103 have a 10-byte header before their payload, kinds 104-107 a 7-byte one; text
  // kinds set their delta time inside their readers, binary ones here.
  const std::uint64_t h = kind <= 103 ? 10 : 7;
  switch (group) {
    case Group::GGA:
      g.gga_delta_time(k_, col) = delta;
      gga_binary(payload, col, h);
      break;
    case Group::VTG:
      g.vtg_delta_time(k_, col) = delta;
      vtg_binary(payload, col, h);
      break;
    case Group::DBT:
      g.dbt_delta_time(k_, col) = delta;
      dbt_binary(payload, col, h);
      break;
    case Group::HDT:
      g.hdt_delta_time(k_, col) = delta;
      hdt_binary(payload, col, h);
      break;
    case Group::None:
      break;
  }
}

// Binary payloads: fields in order, each read only if it lies inside the ensemble; reading
// stops at the first field that does not.
void EnsembleDecoder::gga_binary(std::uint64_t p, Index c, std::uint64_t h) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  if (!inside(p, h))
    return;
  // The header text is copied into the table, not kept as a view into the file.
  g.gga_header(k, c) = f_.text(p, h);
  if (!inside(p + h, 10))
    return;
  g.utc(k, c) = utc_from_text(f_.text(p + h, 10));
  if (!inside(p + h + 10, 8))
    return;
  g.lat_deg(k, c) = f_.f64(p + h + 10);
  if (!inside(p + h + 18, 1))
    return;
  g.lat_ref(k, c) = f_.text(p + h + 18, 1);
  if (!inside(p + h + 19, 8))
    return;
  g.lon_deg(k, c) = f_.f64(p + h + 19);
  if (!inside(p + h + 27, 1))
    return;
  g.lon_ref(k, c) = f_.text(p + h + 27, 1);
  if (!inside(p + h + 28, 2))
    return;
  // Quality and satellite count share one 2-byte check, as hdop and altitude share an 8-byte one.
  g.corr_qual(k, c) = f_.u8(p + h + 28);
  g.num_sats(k, c) = f_.u8(p + h + 29);
  if (!inside(p + h + 30, 8))
    return;
  g.hdop(k, c) = f_.f32(p + h + 30);
  g.alt(k, c) = f_.f32(p + h + 34);
  if (!inside(p + h + 38, 1))
    return;
  g.alt_unit(k, c) = f_.text(p + h + 38, 1);
  if (!inside(p + h + 39, 4))
    return;
  g.geoid(k, c) = f_.f32(p + h + 39);
  if (!inside(p + h + 43, 1))
    return;
  g.geoid_unit(k, c) = f_.text(p + h + 43, 1);
  if (!inside(p + h + 44, 4))
    return;
  g.d_gps_age(k, c) = f_.f32(p + h + 44);
  if (!inside(p + h + 48, 2))
    return;
  g.ref_stat_id(k, c) = f_.i16(p + h + 48);
}

void EnsembleDecoder::vtg_binary(std::uint64_t p, Index c, std::uint64_t h) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  if (!inside(p, h))
    return;
  g.vtg_header(k, c) = f_.text(p, h);
  const std::uint64_t q = p + h;
  // The nine fields need 21 bytes together; a shorter payload keeps only the true course, and only
  // when its 4 bytes fit.
  if (!inside(q, 21)) {
    if (inside(q, 4))
      g.course_true(k, c) = f_.f32(q);
    return;
  }
  g.course_true(k, c) = f_.f32(q);
  g.true_indicator(k, c) = f_.text(q + 4, 1);
  g.course_mag(k, c) = f_.f32(q + 5);
  g.mag_indicator(k, c) = f_.text(q + 9, 1);
  g.speed_knots(k, c) = f_.f32(q + 10);
  g.knots_indicator(k, c) = f_.text(q + 14, 1);
  g.speed_kph(k, c) = f_.f32(q + 15);
  g.kph_indicator(k, c) = f_.text(q + 19, 1);
  g.mode_indicator(k, c) = f_.text(q + 20, 1);
}

void EnsembleDecoder::dbt_binary(std::uint64_t p, Index c, std::uint64_t h) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  if (!inside(p, h))
    return;
  g.dbt_header(k, c) = f_.text(p, h);
  const std::uint64_t q = p + h;
  // All six fields or none: 15 bytes in all.
  if (!inside(q, 15))
    return;
  g.depth_ft(k, c) = f_.f32(q);
  g.ft_indicator(k, c) = f_.text(q + 4, 1);
  g.depth_m(k, c) = f_.f32(q + 5);
  g.m_indicator(k, c) = f_.text(q + 9, 1);
  g.depth_fath(k, c) = f_.f32(q + 10);
  g.fath_indicator(k, c) = f_.text(q + 14, 1);
}

void EnsembleDecoder::hdt_binary(std::uint64_t p, Index c, std::uint64_t h) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  if (!inside(p, h))
    return;
  g.hdt_header(k, c) = f_.text(p, h);
  // An 8-byte double heading followed by a one-character indicator.
  if (!inside(p + h, 9))
    return;
  g.heading_deg(k, c) = f_.f64(p + h);
  g.h_true_indicator(k, c) = f_.text(p + h + 8, 1);
}

// Text payloads: fields split at ",", "999.9" read as empty. Numbers that are missing or do not
// convert stop the storing (VTG numbers give NaN instead).
void EnsembleDecoder::gga_text(std::string_view text, double delta, Index c) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  g.gga_sentence(k, c) = text;
  g.gga_delta_time(k, c) = delta;
  const std::vector<std::string_view> f = split_fields(text);
  const auto field = [&](std::size_t i) -> const std::string_view* {
    return i < f.size() ? &f[i] : nullptr;
  };
  const auto number = [&](std::size_t i) -> std::optional<double> {
    return i < f.size() ? parse_number(f[i]) : std::nullopt;
  };
  // split_fields always yields at least one field, so f[0] exists even for an empty text.
  g.gga_header(k, c) = f[0];
  const auto utc = number(1);
  if (!utc)
    return;
  g.utc(k, c) = *utc;
  // Latitude ddmm.mmm: two characters of degrees, then minutes.
  const std::string_view* lat = field(2);
  // Example: "4807.038" gives 48 + 7.038/60 ≈ 48.1173 degrees.
  if (lat == nullptr || lat->size() < 2)
    return;
  const auto deg = parse_number(lat->substr(0, 2));
  const auto min = parse_number(lat->substr(2));
  if (!deg || !min)
    return;
  g.lat_deg(k, c) = *deg + *min / 60.0;
  if (!field(3))
    return;
  g.lat_ref(k, c) = f[3];
  const auto lon = number(4);
  if (!lon)
    return;
  // Longitude is parsed as one number: 1131.0 gives 11 + 0.31·100/60 ≈ 11.5167 degrees.
  const double whole = std::floor(*lon / 100.0);
  g.lon_deg(k, c) = whole + (*lon / 100.0 - whole) * 100.0 / 60.0;
  if (!field(5))
    return;
  g.lon_ref(k, c) = f[5];
  ArrayXXd* nums[4] = {&g.corr_qual, &g.num_sats, &g.hdop, &g.alt};
  // Quality, satellites, hdop and altitude sit in fields 6-9; the first that does not convert ends
  // the record.
  for (std::size_t j = 0; j < 4; ++j) {
    const auto v = number(6 + j);
    if (!v)
      return;
    (*nums[j])(k, c) = *v;
  }
  if (!field(10))
    return;
  g.alt_unit(k, c) = f[10];
  const auto geoid = number(11);
  if (!geoid)
    return;
  g.geoid(k, c) = *geoid;
  if (!field(12))
    return;
  g.geoid_unit(k, c) = f[12];
  const auto age = number(13);
  if (!age)
    return;
  g.d_gps_age(k, c) = *age;
  if (!field(14))
    return;
  // The last field carries a "*" suffix, which before_star removes before conversion.
  const auto id = parse_number(before_star(f[14]));
  if (!id)
    return;
  g.ref_stat_id(k, c) = *id;
}

void EnsembleDecoder::vtg_text(std::string_view text, double delta, Index c) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  g.vtg_sentence(k, c) = text;
  g.vtg_delta_time(k, c) = delta;
  const std::vector<std::string_view> f = split_fields(text);
  g.vtg_header(k, c) = f[0];
  ArrayXXd* nums[4] = {&g.course_true, &g.course_mag, &g.speed_knots, &g.speed_kph};
  TextTable* texts[4] = {&g.true_indicator, &g.mag_indicator, &g.knots_indicator, &g.kph_indicator};
  // Numbers sit in fields 1, 3, 5 and 7 and their indicators in 2, 4, 6 and 8; a number that does
  // not convert becomes NaN and reading goes on, while a missing field ends it. A field 9 of
  // "A*00" stores mode "A".
  for (std::size_t j = 0; j < 4; ++j) {
    if (1 + 2 * j >= f.size())
      return;
    (*nums[j])(k, c) = parse_number(f[1 + 2 * j]).value_or(kNaN);
    if (2 + 2 * j >= f.size())
      return;
    (*texts[j])(k, c) = f[2 + 2 * j];
  }
  if (f.size() <= 9)
    return;
  g.mode_indicator(k, c) = before_star(f[9]);
}

void EnsembleDecoder::dbt_text(std::string_view text, double delta, Index c) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  g.dbt_delta_time(k, c) = delta;
  const std::vector<std::string_view> f = split_fields(text);
  g.dbt_header(k, c) = f[0];
  ArrayXXd* nums[3] = {&g.depth_ft, &g.depth_m, &g.depth_fath};
  TextTable* texts[3] = {&g.ft_indicator, &g.m_indicator, &g.fath_indicator};
  // Three number-and-unit pairs in fields 1-6; the last unit loses its "*" suffix, and a number
  // that does not convert ends the record.
  for (std::size_t j = 0; j < 3; ++j) {
    const auto v = 1 + 2 * j < f.size() ? parse_number(f[1 + 2 * j]) : std::nullopt;
    if (!v)
      return;
    (*nums[j])(k, c) = *v;
    if (2 + 2 * j >= f.size())
      return;
    (*texts[j])(k, c) = j == 2 ? before_star(f[2 + 2 * j]) : f[2 + 2 * j];
  }
}

void EnsembleDecoder::hdt_text(std::string_view text, double delta, Index c) {
  Pd0Gps2& g = *r_.Gps2;
  const Index k = k_;
  g.hdt_delta_time(k, c) = delta;
  const std::vector<std::string_view> f = split_fields(text);
  g.hdt_header(k, c) = f[0];
  // The heading is field 1 and its indicator field 2, without the "*" suffix.
  const auto v = f.size() > 1 ? parse_number(f[1]) : std::nullopt;
  if (!v)
    return;
  g.heading_deg(k, c) = *v;
  if (f.size() <= 2)
    return;
  g.h_true_indicator(k, c) = before_star(f[2]);
}

}  // namespace

void Pd0TRDI::pd0_read(std::span<const std::uint8_t> bytes) {
  const Bytes f(bytes);
  const std::optional<std::uint64_t> first = f.find_header(0);
  // A byte stream with no header at all leaves every record unset.
  if (!first)
    return;
  stats = {};

  // 1. Every header in file order. A valid ensemble is followed by the next one right after its
  //    checksum; after a damaged one, or bytes that are no header, the next 0x7F7F is sought.
  std::vector<Entry> entries;
  Checksum checksum(f);
  std::uint64_t pos = *first;
  // Each pass either jumps past a valid ensemble or moves on to a later 0x7F7F, so the walk always
  // advances.
  while (f.fits(pos, 2)) {
    if (f.u16(pos) != kHeaderId) {
      // Bytes right after an ensemble that are no header: an unrecognised ID of that ensemble.
      if (!entries.empty() && entries.back().valid && entries.back().end == pos)
        entries.back().trailing_id = f.u16(pos);
      const auto next = f.find_header(pos + 1);
      if (!next)
        break;
      pos = *next;
      continue;
    }
    if (checksum.valid(pos)) {
      // A false candidate one byte before this real header (a stray 0x7F) is no ensemble.
      if (!entries.empty() && !entries.back().valid && entries.back().p + 1 == pos)
        entries.pop_back();
      const Layout l = layout_of(f, pos);
      // end is the position just past the checksum, where a following header is expected.
      entries.push_back({pos, true, ensemble_number(f, l), -1, pos + l.b + 2, std::nullopt});
      pos += l.b + 2;
    } else {
      // A damaged header; the search for the next one starts a byte on, so that a real header
      // overlapping this false one (7F 7F 7F ...) is not missed. Such an overlapping candidate
      // is no ensemble of its own.
      if (entries.empty() || entries.back().valid || pos >= entries.back().p + 2)
        entries.push_back({pos, false, std::nullopt, -1, 0, std::nullopt});
      // Example: bytes 7F 7F 7F at 10 whose candidate at 10 is damaged: the candidate at 11 starts
      // within two bytes of it and is recorded only if its checksum holds.
      const auto next = f.find_header(pos + 1);
      if (!next)
        break;
      pos = *next;
    }
  }

  // 2. Slots. Ensemble numbers combine the low word with the high byte, so that numbers passing
  //    65535 continue; a jump forward leaves empty slots, the same or a smaller number replaces
  //    the last slot. Damaged ensembles between valid ones cost their slot; damaged ones before
  //    the first or after the last valid ensemble are no ensembles of the transect.
  const auto n_valid = static_cast<Index>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.valid; }));
  // Without any valid ensemble nothing is created.
  if (n_valid == 0)
    return;
  // The position of the first valid header equals the number of bytes before it.
  stats.leading_junk_bytes =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.valid; })->p;
  // Example: 50 valid ensembles allow 1000 empty slots and 400 allow 1600; once the budget is
  // spent, further gaps add no slots.
  Index gap_budget = std::max(kGapAllowance, 4 * n_valid);
  Index k = -1;
  std::optional<EnsNumber> last;
  Index last_valid_slot = -1;
  for (Entry& e : entries) {
    // A damaged entry before the first valid one gets no slot; after it, it takes the next slot
    // and clears last, so the next valid number is not compared across it.
    if (!e.valid) {
      if (k >= 0) {
        e.slot = ++k;
        last.reset();
      }
      continue;
    }
    if (k >= 0 && last && e.number) {
      // Example: last 7 and number 10 give d 3 and two empty slots. With a wrap, last low 65530
      // and new low 3 under one high byte give -65527 + 65536 = 9, so eight gaps. A d of 0 or less
      // steps k back, so the new ensemble takes the previous slot again.
      std::int64_t d = e.number->full() - last->full();
      // A low word that wrapped (65535 to 0) while the high byte stayed the same; any other
      // drop is a repeated or restarted number.
      if (e.number->high == last->high && last->low >= 65536 - kWrapWindow &&
          e.number->low < kWrapWindow)
        d += 65536;
      if (d > 1) {
        const Index gap = static_cast<Index>(std::min<std::int64_t>(d - 1, gap_budget));
        k += gap;
        gap_budget -= gap;
        stats.missing_ensembles += gap;
      } else if (d < 1) {
        --k;
        ++stats.repeated_ensembles;
      }
    }
    e.slot = ++k;
    last = e.number;
    last_valid_slot = k;
  }
  // Damaged entries after the last valid ensemble got slots at or beyond n and are ignored from
  // here on.
  const Index n = last_valid_slot + 1;
  // Every invalid entry counts, those before the first and after the last valid ensemble included.
  stats.damaged_ensembles = static_cast<Index>(entries.size()) - n_valid;

  // 3. Sizes: data types, cells and GPS columns of the largest ensemble, so that the arrays are
  //    allocated once.
  Index n_types = 0;
  Index n_cells = 0;
  std::array<Index, kGroups> widths;
  widths.fill(kGpsColumns);
  bool first_valid = true;
  Index n_beams_first = 0;
  // Only the first valid ensemble's fixed leader sets the cell count and the beam count directly;
  // a later one raises the cell count only when a water profile follows its fixed leader in the
  // offset table, the order in which decode reads them.
  for (const Entry& e : entries) {
    if (!e.valid || e.slot >= n)
      continue;
    const Layout l = layout_of(f, e.p);
    n_types = std::max<Index>(n_types, static_cast<Index>(l.n_offsets));
    int cells = -1;
    std::array<Index, kGroups> counts{};
    for (std::size_t i = 0; i < l.n_offsets; ++i) {
      if (!type_readable(l, i))
        continue;
      const std::uint64_t at = l.p + l.offsets[i];
      const std::uint16_t id = f.u16(at);
      if (id == 0x0000 && l.offsets[i] + 10ull <= l.b) {
        cells = f.u8(at + 9);
        if (first_valid) {
          n_cells = std::max<Index>(n_cells, cells);
          n_beams_first = f.u8(at + 8);
        }
      } else if ((id == 0x0100 || id == 0x0200 || id == 0x0300 || id == 0x0400) && cells > 0) {
        n_cells = std::max<Index>(n_cells, cells);
      } else if (id == 0x2022 && l.offsets[i] + 14ull <= l.b) {
        const Group g = group_of(f.i16(at + 2));
        if (g != Group::None)
          ++counts[static_cast<std::size_t>(g)];
      }
    }
    // Each group is as wide as its largest number of records in one ensemble, and at least 20.
    for (std::size_t g = 0; g < kGroups; ++g)
      widths[g] = std::max(widths[g], counts[g]);
    first_valid = false;
  }

  // Example: 30 cells, 10 types and all widths 20 give 480 + 80 + 300 + 10 + 1360 = 2230 values,
  // 17840 bytes a slot; 10000 slots need about 178 MB, set against 40 bytes per file byte or 64
  // MiB, whichever is larger.
  const double per_slot_values =
      4.0 * static_cast<double>(n_cells) * 4.0 + 4 * 5 * 4 + 300 + static_cast<double>(n_types) +
      17.0 * static_cast<double>(widths[0] + widths[1] + widths[2] + widths[3]);
  const double array_bytes = per_slot_values * 8.0 * static_cast<double>(n);
  const double budget =
      std::max(kMinArrayBudget, kMaxArrayBytesPerFileByte * static_cast<double>(f.size()));
  if (array_bytes > budget)
    throw FileError(file_name, "its ensemble numbers and cell counts would need " +
                                   std::to_string(n) + " ensembles of " + std::to_string(n_cells) +
                                   " cells, far more than the file holds: the file is damaged");

  // Surface profiles always get 5 cells, and every profile gets 4 components.
  create_objects(n, n_types, n_cells, 5, 4);
  const Group groups[kGroups] = {Group::GGA, Group::VTG, Group::DBT, Group::HDT};
  for (std::size_t g = 0; g < kGroups; ++g)
    if (widths[g] > kGpsColumns)
      widen_group(*Gps2, groups[g], widths[g]);

  // 4. Decode every valid ensemble into its slot. A slot filled again by a repeated ensemble
  //    number is emptied first, so that it holds that ensemble alone.
  EnsembleDecoder dec(f, *this);
  dec.range_high_byte = ArrayXXd::Zero(4, n);  // a bottom track too short for it adds nothing
  std::vector<char> filled(static_cast<std::size_t>(n), 0);
  std::vector<char> has_bt(static_cast<std::size_t>(n), 0);
  for (const Entry& e : entries) {
    if (e.slot < 0 || e.slot >= n)
      continue;
    const auto s = static_cast<std::size_t>(e.slot);
    if (!e.valid) {
      // A damaged slot keeps only its size field, or NaN when even that cannot be read; everything
      // else stays at its initial value.
      Hdr->bytes_per_ens(e.slot) = f.fits(e.p, 4) ? f.u16(e.p + 2) : kNaN;
      continue;
    }
    if (filled[s]) {
      visit_fields(*this, SlotClearer{e.slot});
      // The decoder's high range bytes lie outside visit_fields, so they are cleared here.
      dec.range_high_byte.col(e.slot).setZero();
    }
    const Layout l = layout_of(f, e.p);
    has_bt[s] = dec.decode(l, e.slot) ? 1 : 0;
    // A trailing ID replaces whatever unrecognised ID the decoder stored for that slot.
    if (e.trailing_id)
      Hdr->invalid[s] = hex_id(*e.trailing_id);
    filled[s] = 1;
  }

  // 5. Units: velocities mm/s to m/s with -32768 marking a bad value, ranges cm to m.
  auto velocities = [](Array3d& a) {
    // The profile is walked as one flat buffer of slices x rows x cols values.
    double* d = a.data();
    const Index size = a.slices() * a.rows() * a.cols();
    // The test comes before scaling because -32768 is a raw value; slots never filled hold NaN and
    // stay NaN.
    for (Index i = 0; i < size; ++i)
      d[i] = d[i] == -32768.0 ? kNaN : d[i] / 1000.0;
  };
  velocities(Wt->vel_mps);
  velocities(Surface->vel_mps);
  Bt->vel_mps = (Bt->vel_mps == -32768.0).select(kNaN, Bt->vel_mps / 1000.0);
  // Example: a raw depth of 1000 cm becomes 10 m here; a high byte of 1 adds 655.36 m below.
  Bt->depth_m /= 100.0;
  // Ranges beyond 655 m carry a third byte, used when every slot has bottom track from a
  // 4-beam instrument.
  const bool all_bt = std::all_of(has_bt.begin(), has_bt.end(), [](char c) { return c != 0; });
  // The beam count tested is the one read from the first valid ensemble's fixed leader.
  if (all_bt && n_beams_first == 4)
    Bt->depth_m += dec.range_high_byte * 65536.0 / 100.0;
}

}  // namespace dulo
