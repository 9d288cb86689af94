#pragma once
// How the unmeasured top and bottom of each profile are extrapolated for one transect: the
// methods and exponent the instrument's own data gave, and those applied now.

#include "dulo/SettingValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace dulo {

struct ExtrapData {
  std::string top_method_orig;  // as first set from the instrument's data
  std::string bot_method_orig;
  std::optional<double> exponent_orig;
  std::string top_method;  // applied: "Power", "Constant" or "3-Point"
  std::string bot_method;  // applied: "Power" or "No Slip" ("Constant" from some SonTek files)
  std::optional<double> exponent;  // of the power and no-slip laws

  // Sets the first-set and the applied values alike. The exponent may come as a number or as
  // the text of one (as acquisition files store it); both exponents are stored as numbers.
  // Throws std::invalid_argument when the exponent is a text that is not a number.
  void populate_data(std::string top, std::string bot, const SettingValue& exp);

  // Sets the applied values only, so the first-set ones still tell what the instrument used.
  void set_extrap_data(std::string top, std::string bot, double exp);

  // Sets one attribute by name. Throws std::invalid_argument for an unknown name or a value
  // of the wrong kind.
  void set_property(std::string_view name, const SettingValue& value);

  friend bool operator==(const ExtrapData&, const ExtrapData&) = default;
};

}  // namespace dulo
