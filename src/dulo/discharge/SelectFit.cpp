/*
 * Chooses the extrapolation fit of one normalized profile. In "Automatic" mode it fits an
 * optimized power law. With more than six residuals it then tests the profile for shapes that law
 * misses: deviations at both ends and the middle, a straight line through the first four valid
 * points, and a no-slip fit compared at 0.1 of the depth. Any positive test switches to a constant
 * top and a no-slip bottom. Either mode ends with a "Manual" refit using the chosen methods and
 * exponent, and the members of the fit in force are copied from that refit.
 */
#include "dulo/discharge/SelectFit.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"

#include <cmath>
#include <vector>

namespace dulo {

namespace {

// NaN stays NaN, and NaN compares unequal to everything, so a NaN at either end of the profile
// makes the two-way test below true.
double sign_of(double x) {
  return std::isnan(x) ? kNaN : (x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0));
}

// The curve's value at its first height that rounds to 0.1, or no value.
std::optional<double> at_one_tenth(const FitData& f) {
  // Heights are rounded half to even at two decimals and compared exactly, so 0.096 and 0.104
  // match and 0.11 does not; the first match in the curve's order wins.
  for (Index i = 0; i < f.z.size(); ++i)
    if (!std::isnan(f.z(i)) && round_half_even(f.z(i), 2) == 0.1)
      return f.u(i);
  return std::nullopt;
}

}  // namespace

void SelectFit::populate_data(const NormData& normalized, std::string_view fit_method_in,
                              std::optional<std::string> top, std::optional<std::string> bot,
                              std::optional<double> exponent_in) {
  fit_method = std::string(fit_method_in);
  data_type = normalized.data_type;
  FitData in_force;
  if (fit_method == "Automatic") {
    FitData pp;
    pp.populate_data(normalized, "Power", "Power", "optimize");
    pp_exponent = pp.exponent;
    residuals = pp.residuals;
    rsqr = pp.r_squared;
    exponent_95_ci = pp.exponent_95_ci;
    const std::vector<Index>& v = normalized.valid_data;
    const auto n = static_cast<Index>(v.size());
    // The shape tests need more than six residuals; with fewer, the fit stays power/power at
    // 0.1667.
    if (pp.residuals.size() > 6) {
      const auto zv = [&](Index k) {
        return normalized.unit_normalized_z(v[static_cast<std::size_t>(k)]);
      };
      const auto yv = [&](Index k) {
        return normalized.unit_normalized_med(v[static_cast<std::size_t>(k)]);
      };
      const auto dev = [&](Index k) { return yv(k) - pp.coef * std::pow(zv(k), pp.exponent); };
      const auto sum = [](double a, double b) {
        return (std::isnan(a) ? 0.0 : a) + (std::isnan(b) ? 0.0 : b);
      };
      // These are the deviations of the data from the optimized curve at the last two and the
      // first two valid points; a NaN deviation counts as 0.
      const double d_low = sum(dev(n - 2), dev(n - 1));
      const double d_up = sum(dev(0), dev(1));
      // The middle pair: n = 7 gives points 2 and 3, and n = 8 gives points 3 and 4.
      const Index k_mid = n / 2 - 1;
      const double d_mid = sum(dev(k_mid), dev(k_mid + 1));
      top_method_auto = "Power";
      bot_method_auto = "Power";

      // The straight line through the four uppermost layers.
      double sz = 0, sy = 0, szz = 0, szy = 0, syy = 0;
      for (Index k = 0; k < 4; ++k) {
        sz += zv(k);
        sy += yv(k);
        szz += zv(k) * zv(k);
        szy += zv(k) * yv(k);
        syy += yv(k) * yv(k);
      }
      const double slope = (4.0 * szy - sz * sy) / (4.0 * szz - sz * sz);
      const double intercept = (sy - slope * sz) / 4.0;
      double ss_r = 0.0, abs_r = 0.0;
      for (Index k = 0; k < 4; ++k) {
        const double r = yv(k) - (slope * zv(k) + intercept);
        ss_r += r * r;
        abs_r += std::abs(r);
      }
      top_fit_r2 = 1.0 - ss_r / (abs_r / 4.0);
      const double corr =
          (4.0 * szy - sz * sy) / std::sqrt((4.0 * szz - sz * sz) * (4.0 * syy - sy * sy));
      top_r2 = corr * corr;

      // A weak fit has r² below 0.8 or a 95 % interval containing 0.1667. It is replaced by a
      // manual power law at 0.1667 only if the straight line also fits poorly.
      const bool weak =
          pp.r_squared < 0.8 || (pp.exponent_95_ci[0] < 0.1667 && 0.1667 < pp.exponent_95_ci[1]);
      if (weak && (top_fit_r2 < 0.8 || top_r2 < 0.9))
        pp.populate_data(normalized, "Power", "Power", "Manual", 0.1667);
      exponent_auto = pp.exponent;
      fit_r2 = pp.r_squared;
      // Compares the last point of the power curve with the straight line at a height of 1, which
      // is slope + intercept.
      const double pp_surface = pp.u(pp.u.size() - 1);
      top_max_diff = pp_surface - (slope + intercept);

      FitData ns;
      ns.populate_data(normalized, "Constant", "No Slip", "Optimize");
      ns_exponent = ns.exponent;
      bot_r2 = ns.r_squared;
      // Both curves at 0.1 of the depth; where the no-slip curve stops below that height, the
      // two laws themselves.
      const std::optional<double> pp_tenth = at_one_tenth(pp);
      const std::optional<double> ns_tenth = at_one_tenth(ns);
      bot_diff = pp_tenth && ns_tenth
                     ? *pp_tenth - *ns_tenth
                     : pp.coef * std::pow(0.1, pp.exponent) - ns.coef * std::pow(0.1, ns.exponent);

      // Example: top_max_diff = -0.15 counts only if the first point lies more than 0.05 from the
      // curve's last value, while +0.15 always counts.
      const bool top_shape = std::abs(top_max_diff) > 0.1 &&
                             (top_max_diff > 0.0 || std::abs(yv(0) - pp_surface) > 0.05);
      const bool bottom_shape = std::abs(bot_diff) > 0.1 && bot_r2 > 0.6;
      const bool two_way = sign_of(yv(0)) != sign_of(yv(n - 1));
      const bool c_shape =
          sign_of(d_low) * sign_of(d_up) == sign_of(d_mid) && std::abs(d_low + d_up) > 0.1;
      if (top_shape || bottom_shape || two_way || c_shape) {
        bot_method_auto = "No Slip";
        top_method_auto = "Constant";
        // The no-slip exponent and r² are adopted only when its r² exceeds 0.8; otherwise the
        // exponent is 0.1667 and there is no r².
        if (ns.r_squared > 0.8) {
          exponent_auto = ns.exponent;
          fit_r2 = ns.r_squared;
        } else {
          exponent_auto = 0.1667;
          fit_r2 = kNaN;
        }
        exponent_95_ci = !std::isnan(ns.exponent_95_ci[0]) && !std::isnan(ns.exponent_95_ci[1])
                             ? ns.exponent_95_ci
                             : std::array<double, 2>{kNaN, kNaN};
      }
    } else {
      top_method_auto = "Power";
      bot_method_auto = "Power";
      exponent_auto = 0.1667;
      ns_exponent = 0.1667;
    }
    in_force.populate_data(normalized, top_method_auto, bot_method_auto, "Manual", exponent_auto);
    u = in_force.u;
    z = in_force.z;
    u_auto = in_force.u;
    z_auto = in_force.z;
  } else {
    in_force.populate_data(normalized, top.value_or(top_method), bot.value_or(bot_method), "Manual",
                           exponent_in.value_or(exponent));
    u = in_force.u;
    z = in_force.z;
  }
  top_method = in_force.top_method;
  bot_method = in_force.bot_method;
  exponent = in_force.exponent;
  coef = in_force.coef;
  exp_method = in_force.exp_method;
  residuals = in_force.residuals;
}

}  // namespace dulo
