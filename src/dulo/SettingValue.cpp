/*
 * Converts setting values by visiting the variant: to_number and to_text accept every kind, while
 * the two property readers accept only their own kind or empty and throw naming the property for
 * any other.
 */
#include "dulo/SettingValue.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"

#include <stdexcept>

namespace dulo {

std::optional<double> to_number(const SettingValue& v) {
  struct Visitor {
    std::optional<double> operator()(std::monostate) const { return std::nullopt; }
    std::optional<double> operator()(bool b) const { return b ? 1.0 : 0.0; }
    std::optional<double> operator()(double d) const { return d; }
    std::optional<double> operator()(const std::string& s) const { return valid_number(s); }
  };
  return std::visit(Visitor{}, v);
}

std::string to_text(const SettingValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    // Flags come out capitalised as "True" and "False".
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(double d) const { return format_shortest(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, v);
}

std::optional<double> numeric_property(std::string_view name, const SettingValue& v) {
  if (is_empty(v))
    return std::nullopt;
  if (const auto* d = std::get_if<double>(&v))
    return *d;
  if (const auto* s = std::get_if<std::string>(&v)) {
    // Unlike to_number, a text that does not parse is an error: "abc" throws "'name' takes a
    // number, not 'abc'".
    if (auto d = parse_number(*s))
      return d;
    throw std::invalid_argument("'" + std::string(name) + "' takes a number, not '" + *s + "'");
  }
  // Only a flag gets here; the empty, number and text kinds have already returned.
  throw std::invalid_argument("'" + std::string(name) + "' takes a number, not a flag");
}

std::string text_property(std::string_view name, const SettingValue& v) {
  if (is_empty(v))
    return {};
  if (const auto* s = std::get_if<std::string>(&v))
    return *s;
  throw std::invalid_argument("'" + std::string(name) + "' takes a text");
}

}  // namespace dulo
