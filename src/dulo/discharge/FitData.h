#pragma once
// One extrapolation fit of a normalized profile: a power law u = a z^b (z the relative height
// above the bed) over the layers a combination of top and bottom methods uses, with a constant
// or a straight line above the uppermost layer for "Constant" and "3-Point" tops.

#include "dulo/discharge/NormData.h"
#include "dulo/numeric/arrays.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dulo {

struct FitData {
  std::string file_name;
  std::string top_method = "Power";
  std::string bot_method = "Power";
  double coef = 0.0;
  double exponent = 0.1667;
  ArrayXd u;  // fitted curve; a NaN separates the power-law part from the top part
  ArrayXd z;
  ArrayXd u_auto;
  ArrayXd z_auto;
  std::string exp_method = "Power";
  std::string data_type;
  std::array<double, 2> exponent_95_ci{kNaN, kNaN};
  ArrayXd residuals;
  double r_squared = 0.0;

  // method: "Manual" (exponent given), "default" (1/6) or "optimize" (fitted), in any case.
  void populate_data(const NormData& norm_data, std::string top, std::string bot,
                     std::string_view method, std::optional<double> exponent_in = std::nullopt);
};

}  // namespace dulo
