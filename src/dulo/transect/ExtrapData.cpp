/*
 * Keeps two copies of the top and bottom extrapolation methods and the exponent. populate_data
 * fills the first-set and applied copies together, set_extrap_data overwrites only the applied
 * copy, and set_property changes either copy, one attribute at a time by name.
 */
#include "dulo/transect/ExtrapData.h"

#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {
std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}
}  // namespace

void ExtrapData::populate_data(std::string top, std::string bot, const SettingValue& exp) {
  // The exponent is converted before any member is written, so an exponent text that is not a
  // number throws and leaves the object unchanged.
  const std::optional<double> e = numeric_property("exponent", exp);
  top_method_orig = top;
  bot_method_orig = bot;
  exponent_orig = e;
  top_method = std::move(top);
  bot_method = std::move(bot);
  exponent = e;
}

void ExtrapData::set_extrap_data(std::string top, std::string bot, double exp) {
  top_method = std::move(top);
  bot_method = std::move(bot);
  exponent = exp;
}

void ExtrapData::set_property(std::string_view name, const SettingValue& value) {
  if (name == "top_method")
    top_method = text_property(name, value);
  else if (name == "bot_method")
    bot_method = text_property(name, value);
  else if (name == "exponent")
    exponent = numeric_property(name, value);
  else if (name == "top_method_orig")
    top_method_orig = text_property(name, value);
  else if (name == "bot_method_orig")
    bot_method_orig = text_property(name, value);
  else if (name == "exponent_orig")
    exponent_orig = numeric_property(name, value);
  else
    throw std::invalid_argument("the extrapolation settings have no property " + quoted(name));
}

}  // namespace dulo
