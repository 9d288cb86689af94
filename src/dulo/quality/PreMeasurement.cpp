#include "dulo/quality/PreMeasurement.h"

#include "dulo/io/FileError.h"
#include "dulo/numeric/format.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <utility>

namespace dulo {

namespace {

using IntTable = Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>;
constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// White space of a blank line; a carriage return counts, so Windows line ends change nothing.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Non-overlapping occurrences of `pattern` in `text`, case as written.
int count_of(std::string_view text, std::string_view pattern) {
  int n = 0;
  for (std::size_t pos = text.find(pattern); pos != npos;
       pos = text.find(pattern, pos + pattern.size()))
    ++n;
  return n;
}

// The first occurrence, at or after `from`, of any of the markers: its position and length.
std::pair<std::size_t, std::size_t> find_first_marker(
    std::string_view text, std::size_t from, std::initializer_list<std::string_view> markers) {
  std::pair<std::size_t, std::size_t> best{npos, 0};
  for (std::string_view m : markers) {
    const std::size_t pos = text.find(m, from);
    if (pos < best.first)
      best = {pos, m.size()};
  }
  return best;
}

// A span of text that runs to the next blank line (a line that is empty or holds only white
// space), and where a search for the following span resumes.
struct Span {
  std::string_view text;
  std::size_t next;
};

Span span_to_blank_line(std::string_view text, std::size_t start, std::size_t marker_size) {
  std::size_t nl = text.find('\n', start + marker_size);
  while (nl != npos) {
    std::size_t j = nl + 1;
    while (j < text.size() && text[j] != '\n' && is_space(text[j]))
      ++j;
    if (j < text.size() && text[j] == '\n')
      return {text.substr(start, nl - start), j + 1};
    nl = text.find('\n', nl + 1);
  }
  // No blank line follows: the span runs to the end of the text.
  return {text.substr(start), text.size()};
}

// Every span from one of the markers to the next blank line, in order, without overlap.
std::vector<std::string_view> spans_to_blank_line(std::string_view text,
                                                  std::initializer_list<std::string_view> markers) {
  std::vector<std::string_view> spans;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto [pos, size] = find_first_marker(text, from, markers);
    if (pos == npos)
      break;
    Span s = span_to_blank_line(text, pos, size);
    spans.push_back(s.text);
    from = s.next;
  }
  return spans;
}

// The numbers of a PT3 text: runs of digits, possibly followed by points and more digits.
// They must be integers; a number with a point, or one too large for an int, gives no value.
std::optional<std::vector<int>> integers_of(std::string_view text) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i]))
      ++i;
    const std::size_t digits_end = i;
    while (i < text.size() && text[i] == '.')
      ++i;
    while (i < text.size() && is_digit(text[i]))
      ++i;
    if (i != digits_end)
      return std::nullopt;  // points: not an integer
    int value = 0;
    const auto res = std::from_chars(text.data() + start, text.data() + digits_end, value);
    if (res.ec != std::errc())
      return std::nullopt;
    out.push_back(value);
  }
  return out;
}

// The numbers of every span, joined in order.
std::optional<std::vector<int>> integers_of(const std::vector<std::string_view>& spans) {
  std::vector<int> out;
  for (std::string_view s : spans) {
    auto nums = integers_of(s);
    if (!nums)
      return std::nullopt;
    out.insert(out.end(), nums->begin(), nums->end());
  }
  return out;
}

// Elements first to last - 1 of the values, as far as they exist.
std::vector<double> slice(const std::vector<int>& values, std::size_t first, std::size_t last) {
  std::vector<double> out;
  for (std::size_t k = first; k < last && k < values.size(); ++k)
    out.push_back(values[k]);
  return out;
}

// The number of beam sets the correlation part announces: the "Bm1" labels between each
// "Lag" and the first lag number 0 after it.
int beam_set_count(std::string_view text) {
  int c = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t lag = text.find("Lag", from);
    if (lag == npos)
      break;
    const std::size_t zero = text.find('0', lag + 3);
    if (zero == npos)
      break;
    c += count_of(text.substr(lag, zero + 1 - lag), "Bm1");
    from = zero + 1;
  }
  return c;
}

// The values of one PT3 text that fill the receiver settings.
struct Pt3Values {
  std::vector<int> sin;
  std::vector<int> cos;
  std::vector<int> rssi;
};

// Fills one receiver setting from four columns of a lag block's table. Without the four
// RSSI values of the setting nothing can be filled.
bool fill(Pt3Table& table, const IntTable& t, Eigen::Index first_column, const Pt3Values& v,
          std::size_t rssi_first, std::optional<std::size_t> sin_cos_first) {
  if (v.rssi.size() < rssi_first + 4)
    return false;
  table.corr_table = t.block(0, first_column, t.rows(), 4);
  table.noise_floor = slice(v.rssi, rssi_first, rssi_first + 4);
  if (sin_cos_first) {
    table.sdc = slice(v.sin, *sin_cos_first, *sin_cos_first + 4);
    table.cdc = slice(v.cos, *sin_cos_first, *sin_cos_first + 4);
  }
  return true;
}

// The lag block's table: after the 4 b beam labels, 8 rows of a lag number and 4 b
// correlations; the lag numbers are dropped.
std::optional<IntTable> lag_table(std::string_view block, int b) {
  auto nums = integers_of(block);
  if (!nums)
    return std::nullopt;
  const std::size_t labels = 4 * static_cast<std::size_t>(b);
  const std::size_t after = nums->size() > labels ? nums->size() - labels : 0;
  const std::size_t taken = std::min(after, 40 * static_cast<std::size_t>(b));
  const std::size_t width = 1 + labels;
  if (taken != 8 * width)
    return std::nullopt;
  IntTable t(8, static_cast<Eigen::Index>(labels));
  for (Eigen::Index r = 0; r < 8; ++r)
    for (Eigen::Index col = 0; col < t.cols(); ++col)
      t(r, col) =
          (*nums)[labels + static_cast<std::size_t>(r) * width + 1 + static_cast<std::size_t>(col)];
  return t;
}

}  // namespace

std::string CompassResult::text() const {
  return error ? format_shortest(*error) : "N/A";
}

void PreMeasurement::populate_data(std::string time_stamp_in, std::string data_in,
                                   std::string_view data_type) {
  time_stamp = std::move(time_stamp_in);
  data = std::move(data_in);
  result = PreMeasurementResult{};
  if (data_type.size() >= 2 && data_type[1] == 'C') {
    compass_read();
  } else if (data_type == "TST") {
    sys_test_read();
    pt3_data();
  } else if (data_type == "SST") {
    sys_test_read();
  }
}

void PreMeasurement::compass_read() {
  result.compass = read_compass_error(data);
}
void PreMeasurement::sys_test_read() {
  result.sysTest = count_sys_tests(data);
}
void PreMeasurement::pt3_data() {
  result.pt3 = read_pt3(data);
}

CompassResult PreMeasurement::read_compass_error(std::string_view text) {
  // The text after the last of the markers, whichever it is.
  std::size_t after = npos;
  for (std::string_view marker :
       {std::string_view("Total error:"), std::string_view("Double Cycle Errors:"),
        std::string_view("Error from calibration:")}) {
    const std::size_t pos = text.rfind(marker);
    if (pos != npos && (after == npos || pos + marker.size() > after))
      after = pos + marker.size();
  }
  if (after == npos)
    return {};
  // Its first number: digits, any points, digits. A sign before it is not part of it.
  std::size_t i = after;
  while (i < text.size() && !is_digit(text[i]))
    ++i;
  if (i == text.size())
    return {};
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i]))
    ++i;
  int points = 0;
  while (i < text.size() && text[i] == '.') {
    ++i;
    ++points;
  }
  while (i < text.size() && is_digit(text[i]))
    ++i;
  if (points > 1)
    return {};  // "1..2" is no number
  double value = 0;
  const auto res = std::from_chars(text.data() + start, text.data() + i, value);
  if (res.ec != std::errc() || res.ptr != text.data() + i)
    return {};  // too long to be a finite number
  return CompassResult{value};
}

SysTestCounts PreMeasurement::count_sys_tests(std::string_view text) {
  if (text.empty())
    return {};
  int failed = 0;
  for (std::string_view word : {"Fail", "FAIL", "F A I L"})
    failed += count_of(text, word);
  int tests = failed;
  for (std::string_view word : {"Pass", "PASS", "NOT DETECTED", "P A S S"})
    tests += count_of(text, word);
  return SysTestCounts{tests, failed};
}

std::optional<Pt3> PreMeasurement::read_pt3(std::string_view text) {
  const int c = beam_set_count(text);
  const std::vector<std::string_view> blocks = spans_to_blank_line(text, {"Lag"});

  Pt3Values v;
  const auto first_span =
      [&](std::initializer_list<std::string_view> markers) -> std::optional<std::vector<int>> {
    const auto [pos, size] = find_first_marker(text, 0, markers);
    if (pos == npos)
      return std::nullopt;
    return integers_of(span_to_blank_line(text, pos, size).text);
  };
  auto sin = first_span({"Sin", "SIN"});
  auto cos = first_span({"Cos", "COS"});
  auto rssi = integers_of(spans_to_blank_line(text, {"RSSI"}));
  if (!sin || !cos || !rssi)
    return std::nullopt;
  v.sin = std::move(*sin);
  v.cos = std::move(*cos);
  v.rssi = std::move(*rssi);

  Pt3 pt3;
  Pt3Limit& hard = pt3.hard_limit;
  Pt3Limit& lin = pt3.linear;
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    const int b = count_of(blocks[n], "Bm1");
    const auto t = lag_table(blocks[n], b);
    if (!t)
      return std::nullopt;
    bool ok = true;
    if (b == 1) {
      ok = fill(hard.high_wide, *t, 0, v, 0, 0);
    } else if (b == 2 && (c == 4 || c == 8) && n <= 1) {
      const std::size_t k = 8 * n;  // wide settings first, then narrow
      Pt3Table& high = n == 0 ? hard.high_wide : hard.high_narrow;
      Pt3Table& low = n == 0 ? hard.low_wide : hard.low_narrow;
      ok = fill(high, *t, 0, v, k, k) && fill(low, *t, 4, v, k + 4, k + 4);
    } else if (b == 2 && c == 8 && n <= 3) {
      const std::size_t k = 16 + 8 * (n - 2);
      Pt3Table& high = n == 2 ? lin.high_wide : lin.high_narrow;
      Pt3Table& low = n == 2 ? lin.low_wide : lin.low_narrow;
      ok = fill(high, *t, 0, v, k, std::nullopt) && fill(low, *t, 4, v, k + 4, std::nullopt);
    } else if (b == 4 && n == 0) {
      ok = fill(hard.high_wide, *t, 0, v, 0, 0) && fill(hard.low_wide, *t, 4, v, 4, 4) &&
           fill(hard.high_narrow, *t, 8, v, 8, 8) && fill(hard.low_narrow, *t, 12, v, 12, 12);
    } else if (b == 4) {
      const std::size_t k = 4 * (n + 3);
      ok = fill(lin.high_wide, *t, 0, v, k, std::nullopt) &&
           fill(lin.low_wide, *t, 4, v, k + 4, std::nullopt) &&
           fill(lin.high_narrow, *t, 8, v, k + 8, std::nullopt) &&
           fill(lin.low_narrow, *t, 12, v, k + 12, std::nullopt);
    }
    if (!ok)
      return std::nullopt;
  }
  return pt3;
}

int pt3_exceedances(const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& corr_table) {
  if (corr_table.rows() == 0 || corr_table.cols() == 0)
    return 0;
  int n = 0;
  for (Eigen::Index col = 0; col < corr_table.cols(); ++col) {
    const double lag0 = corr_table(0, col);
    for (Eigen::Index r = 3; r < corr_table.rows(); ++r)
      n += corr_table(r, col) > 0.5 * lag0 ? 1 : 0;
    if (corr_table.rows() > 7)
      n += corr_table(7, col) > 0.25 * lag0 ? 1 : 0;
  }
  return n;
}

bool pt3_failed(const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& corr_table) {
  return pt3_exceedances(corr_table) > 1;
}

namespace {

namespace fs = std::filesystem;

// Test files are small texts; anything far larger is not one.
constexpr std::uintmax_t kMaxTestFileBytes = 16u << 20;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size())
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The text of a test file: line ends as "\n" whatever the instrument program wrote, and a
// file in a Windows single-byte code page (a degree sign, say) read as Latin-1. System tests
// are written with NUL characters between the letters (and may begin with a byte-order mark):
// with `drop_nul` they go before the line ends are read.
std::string read_test_text(const fs::path& file, bool drop_nul) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw FileError(file.string(), "cannot be opened");
  std::string raw;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    raw.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (raw.size() > kMaxTestFileBytes)
      throw FileError(file.string(), "is larger than " + std::to_string(kMaxTestFileBytes >> 20) +
                                         " MiB: not a test text");
  }
  if (in.bad())
    throw FileError(file.string(), "could not be read");

  if (raw.size() >= 2 &&
      ((raw[0] == '\xFF' && raw[1] == '\xFE') || (raw[0] == '\xFE' && raw[1] == '\xFF')))
    raw.erase(0, 2);
  if (drop_nul)
    raw.erase(std::remove(raw.begin(), raw.end(), '\0'), raw.end());

  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n')
        ++i;
    } else {
      text.push_back(raw[i]);
    }
  }
  if (valid_utf8(text))
    return text;
  std::string latin1;
  latin1.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      latin1.push_back(ch);
    } else {
      latin1.push_back(static_cast<char>(0xC0 | (c >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return latin1;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The regular files of a sub-folder, by name; none when the sub-folder does not exist.
std::vector<fs::path> files_of(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return {};
  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec))
      files.push_back(it->path());
  }
  if (ec)
    throw FileError(folder.string(), "cannot be listed (" + ec.message() + ")");
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return files;
}

// The time stamp in the name of a compass calibration file.
std::string compass_time_stamp(const std::string& name) {
  if (ends_with(name, ".ccal")) {
    // The first two parts of the name at "_".
    const std::size_t first = name.find('_');
    if (first == std::string::npos)
      return name;
    return name.substr(0, name.find('_', first + 1));
  }
  // Between the first and the second "l" of the name without its extension.
  const std::string stem = name.substr(0, name.size() - 4);
  const std::size_t first = stem.find('l');
  if (first == std::string::npos)
    return {};
  const std::size_t second = stem.find('l', first + 1);
  return stem.substr(first + 1, second == std::string::npos ? npos : second - first - 1);
}

}  // namespace

SonTekPreMeasurements sontek_pre_measurements(const std::string& folder) {
  SonTekPreMeasurements out;
  for (const fs::path& file : files_of(fs::path(folder) / "CompassCal")) {
    const std::string name = file.filename().string();
    if (!ends_with(name, ".ccal") && !ends_with(name, ".txt"))
      continue;
    out.compass_cal.emplace_back(compass_time_stamp(name), read_test_text(file, false), "SCC");
  }
  for (const fs::path& file : files_of(fs::path(folder) / "SystemTest")) {
    const std::string name = file.filename().string();
    if (name.rfind("SystemTest", 0) != 0)
      continue;
    out.system_tst.emplace_back(name.substr(10, 14), read_test_text(file, true), "SST");
  }
  return out;
}

}  // namespace dulo
