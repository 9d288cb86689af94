#pragma once
// The unmeasured edges between the ends of a transect and the banks: how each edge is
// shaped and how far it reaches, and how its velocity and rectangular coefficient are found.
// The edge discharge itself is computed with the transect's discharge.

#include "dulo/SettingValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace dulo {

struct EdgeData {
  std::string type;                          // "Triangular", "Rectangular", "Custom", "User Q"
  std::optional<double> distance_m;          // from the first or last ensemble to the bank
  std::optional<double> cust_coef;           // coefficient of a "Custom" edge
  std::optional<int> number_ensembles;       // ensembles averaged for the edge depth and velocity
  std::optional<double> user_discharge_cms;  // discharge of a "User Q" edge

  // Arguments not given leave their attribute empty; the edge averages 10 ensembles by default.
  void populate_data(std::string edge_type, std::optional<double> distance = std::nullopt,
                     int n_ensembles = 10, std::optional<double> coefficient = std::nullopt,
                     std::optional<double> user_discharge = std::nullopt);

  // Sets the attribute of that name ("type", "distance_m", "cust_coef", "number_ensembles",
  // "user_discharge_cms"); an empty value empties it. Throws std::invalid_argument for an
  // unknown name or a value of the wrong kind.
  void change_property(std::string_view name, const SettingValue& value);

  friend bool operator==(const EdgeData&, const EdgeData&) = default;
};

struct Edges {
  std::string rec_edge_method;  // "Fixed" or "Variable"
  std::string vel_method;       // "MeasMag", "VectorProf" or "Profile"
  EdgeData left;
  EdgeData right;

  void populate_data(std::string rec_edge_method_in, std::string vel_method_in);

  // Without an edge, sets "rec_edge_method" or "vel_method"; with edge "left" or "right", sets
  // the named attribute of that edge. Throws std::invalid_argument for an unknown name or edge.
  void change_property(std::string_view name, const SettingValue& value,
                       std::optional<std::string_view> edge = std::nullopt);

  friend bool operator==(const Edges&, const Edges&) = default;
};

}  // namespace dulo
