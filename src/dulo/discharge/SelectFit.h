#pragma once
// The extrapolation fit chosen for one normalized profile (a transect, or the measurement's
// composite): in "Automatic" mode the optimized power law, unless the profile has a shape a
// power law does not describe; in "Manual" mode what the user chose.

#include "dulo/discharge/FitData.h"
#include "dulo/discharge/NormData.h"

#include <array>
#include <optional>
#include <string>

namespace dulo {

struct SelectFit {
  std::string fit_method = "Automatic";
  std::string top_method = "Power";
  std::string bot_method = "Power";
  double exponent = 0.1667;
  std::string exp_method;
  ArrayXd u, z;            // curve of the fit in force
  ArrayXd u_auto, z_auto;  // curve of the automatic fit
  ArrayXd residuals;
  double coef = 0.0;
  std::string top_method_auto = "Power";
  std::string bot_method_auto = "Power";
  double exponent_auto = 0.1667;
  double top_fit_r2 = 0.0;
  double top_r2 = 0.0;
  double top_max_diff = 0.0;
  double bot_diff = 0.0;
  double bot_r2 = 0.0;
  double fit_r2 = 0.0;
  double ns_exponent = 0.1667;
  double pp_exponent = 0.1667;
  double rsqr = 0.0;
  std::array<double, 2> exponent_95_ci{0.0, 0.0};
  std::string data_type;

  // In "Manual" mode a method or exponent not given keeps the current one.
  void populate_data(const NormData& normalized, std::string_view fit_method_in,
                     std::optional<std::string> top = std::nullopt,
                     std::optional<std::string> bot = std::nullopt,
                     std::optional<double> exponent_in = std::nullopt);
};

}  // namespace dulo
