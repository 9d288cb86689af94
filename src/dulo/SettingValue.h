#pragma once
// The value of one processing setting or record property: empty, a flag, a number (NaN
// included) or a text. Several settings accept more than one kind (a filter may be "On"/"Off"
// or true/false), so callers inspect the kind rather than assume it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dulo {

using SettingValue = std::variant<std::monostate, bool, double, std::string>;

inline bool is_empty(const SettingValue& v) {
  return std::holds_alternative<std::monostate>(v);
}

// The value as a number: a number as it is, a flag as 1 or 0, a text by its numeric reading
// (NaN when it is not a number); no value for an empty setting.
std::optional<double> to_number(const SettingValue& v);

// The value as a text: a text as it is, a number in its shortest exact form, a flag as
// "True"/"False", an empty setting as "".
std::string to_text(const SettingValue& v);

// The value of a numeric property named `name`: empty gives no value; a number, or a text that
// reads as one, gives that number. Throws std::invalid_argument naming the property for a flag
// or a text that is not a number.
std::optional<double> numeric_property(std::string_view name, const SettingValue& v);

// The value of a text property: empty gives "". Throws std::invalid_argument for other kinds.
std::string text_property(std::string_view name, const SettingValue& v);

}  // namespace dulo
