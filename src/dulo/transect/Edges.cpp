/*
 * Sets a transect's edge settings, either all at once through populate_data or one attribute at a
 * time by name through change_property. Edges passes a named change to its left or right EdgeData
 * when an edge is given, and otherwise treats the name as one of its own two method strings. An
 * unknown name or edge throws std::invalid_argument. A number of ensembles goes through
 * count_value, which turns a setting into a whole count or rejects it.
 */
#include "dulo/transect/Edges.h"

#include <cmath>
#include <stdexcept>

namespace dulo {

namespace {

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

std::optional<int> count_value(std::string_view name, const SettingValue& value) {
  const std::optional<double> d = numeric_property(name, value);
  // An empty setting gives an empty count, so number_ensembles is emptied rather than an error
  // being thrown.
  if (!d)
    return std::nullopt;
  // NaN, infinities, fractions and magnitudes above 1e9 are rejected before the cast, so
  // static_cast<int> never sees a value outside int's range: 12.0 becomes 12, while 12.5 throws.
  if (!std::isfinite(*d) || *d != std::floor(*d) || std::abs(*d) > 1e9)
    throw std::invalid_argument("property " + quoted(name) + " takes a whole number");
  return static_cast<int>(*d);
}

}  // namespace

void EdgeData::populate_data(std::string edge_type, std::optional<double> distance, int n_ensembles,
                             std::optional<double> coefficient,
                             std::optional<double> user_discharge) {
  type = std::move(edge_type);
  distance_m = distance;
  number_ensembles = n_ensembles;
  cust_coef = coefficient;
  user_discharge_cms = user_discharge;
}

void EdgeData::change_property(std::string_view name, const SettingValue& value) {
  if (name == "type")
    type = text_property(name, value);
  else if (name == "distance_m")
    distance_m = numeric_property(name, value);
  else if (name == "cust_coef")
    cust_coef = numeric_property(name, value);
  else if (name == "number_ensembles")
    number_ensembles = count_value(name, value);
  else if (name == "user_discharge_cms")
    user_discharge_cms = numeric_property(name, value);
  else
    throw std::invalid_argument("an edge has no property " + quoted(name));
}

void Edges::populate_data(std::string rec_edge_method_in, std::string vel_method_in) {
  rec_edge_method = std::move(rec_edge_method_in);
  vel_method = std::move(vel_method_in);
}

void Edges::change_property(std::string_view name, const SettingValue& value,
                            std::optional<std::string_view> edge) {
  // Once an edge is named, the name is read only as an attribute of that edge, so rec_edge_method
  // and vel_method cannot be set along with an edge.
  if (edge) {
    if (*edge == "left")
      left.change_property(name, value);
    else if (*edge == "right")
      right.change_property(name, value);
    else
      throw std::invalid_argument("no edge " + quoted(*edge) + ": use 'left' or 'right'");
    return;
  }
  if (name == "rec_edge_method")
    rec_edge_method = text_property(name, value);
  else if (name == "vel_method")
    vel_method = text_property(name, value);
  else
    throw std::invalid_argument("the edges have no property " + quoted(name));
}

}  // namespace dulo
