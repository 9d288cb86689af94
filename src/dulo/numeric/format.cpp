#include "dulo/numeric/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace dulo {

namespace {
const char* special_text(double value) {
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  return nullptr;
}
}  // namespace

std::string format_fixed(double value, int decimals) {
  if (const char* s = special_text(value))
    return s;
  // std::to_chars rounds as printf does in the C locale, whatever locale the program runs in
  // (a window started in a German locale would otherwise write "1,5" into files).
  const int d = decimals < 0 ? 0 : decimals;
  std::string out(static_cast<std::size_t>(d) + 320, '\0');  // 309 integer digits at most
  const std::to_chars_result r = std::to_chars(out.data(), out.data() + out.size(), value,
                                               std::chars_format::fixed, d);
  if (r.ec != std::errc())
    return {};
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  return out;
}

std::string format_shortest(double value) {
  if (const char* s = special_text(value))
    return s;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace dulo
