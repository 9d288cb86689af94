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
  const int d = decimals < 0 ? 0 : decimals;
  const int n = std::snprintf(nullptr, 0, "%.*f", d, value);
  if (n <= 0)
    return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", d, value);
  out.resize(static_cast<std::size_t>(n));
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
