#pragma once
// The processing settings of a measurement: one dictionary of named entries, the same for all
// transects (navigation reference, composite tracks, every filter with its threshold, every
// interpolation, the depth source and its averaging, the extrapolation and the edge methods).

#include "dulo/SettingValue.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

using Settings = std::map<std::string, SettingValue, std::less<>>;

// One entry the user may set: its key, what it means, and the values it takes (texts; empty for
// a number, with `number_rule` saying which).
struct SettingSpec {
  std::string key;
  std::string meaning;
  std::vector<std::string> allowed;  // the texts or whole numbers it takes; empty: a number
  std::string number_rule;           // for numbers: "> 0", ">= 0" or "0 < x <= 1"; "" otherwise
  bool may_be_empty = false;         // a threshold that "Auto" or "Off" leave without value
};

// Every entry of the settings, in the order the processing applies them.
const std::vector<SettingSpec>& setting_specs();
const SettingSpec* setting_spec(std::string_view key);

// The value of `key` read from a text as a user types it ("Manual", "4", "0.25", "nan" or ""
// for no threshold). Names are matched without regard to case and given back as Dulo spells
// them. Throws std::invalid_argument naming the key and the values it takes.
SettingValue parse_setting(std::string_view key, std::string_view text);

// The allowed values of a spec as one text ("Auto, Manual, Off", "a number > 0").
std::string allowed_text(const SettingSpec& spec);

// Reading a settings entry: a text, a number (an integer given as a number), or a missing key,
// which stops the operation with std::invalid_argument naming the key.
const SettingValue& setting_at(const Settings& s, std::string_view key);
std::string setting_text(const Settings& s, std::string_view key);
double setting_number(const Settings& s, std::string_view key);

}  // namespace dulo
