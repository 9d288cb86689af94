#include "River.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dulo::vr {

River::River(Channel channel, Profile profile, double mean_velocity_mps)
    : channel_(std::move(channel)), profile_(std::move(profile)), mean_(mean_velocity_mps) {
  if (!(channel_.width_m > 0.0) || !(channel_.max_depth_m > 0.0) || channel_.bank_depth_m < 0.0 ||
      channel_.bank_depth_m > channel_.max_depth_m)
    throw std::invalid_argument("the channel needs a width, a depth, and banks no deeper than it");
  if (channel_.bed != "flat" && channel_.bed != "parabolic" && channel_.bed != "asymmetric")
    throw std::invalid_argument("unknown bed shape '" + channel_.bed + "'");
  const double b = profile_.exponent;
  if (!(b > 0.0))
    throw std::invalid_argument("the profile exponent must be positive");
  // The depth average of a z^b - c z^m is a / (b + 1) - c / (m + 1); c = slowdown a.
  double avg = 1.0 / (b + 1.0);
  if (profile_.kind == "surface_slowdown")
    avg -= profile_.slowdown / (profile_.slowdown_power + 1.0);
  else if (profile_.kind != "power")
    throw std::invalid_argument("unknown profile '" + profile_.kind + "'");
  a_ = mean_ / avg;
  c_ = profile_.kind == "surface_slowdown" ? profile_.slowdown * a_ : 0.0;
}

double River::depth(double y) const {
  const double s = std::clamp(y / channel_.width_m, 0.0, 1.0);
  double shape = 1.0;  // 0 at the banks, 1 at the deepest point; a flat bed has vertical banks
  if (channel_.bed == "parabolic") {
    shape = 4.0 * s * (1.0 - s);
  } else if (channel_.bed == "asymmetric") {
    // s^2 (1 - s), deepest at two thirds of the width.
    shape = s * s * (1.0 - s) / (4.0 / 27.0);
  }
  return channel_.bank_depth_m + (channel_.max_depth_m - channel_.bank_depth_m) * shape;
}

double River::velocity(double zeta) const {
  if (zeta <= 0.0)
    return 0.0;
  const double z = std::min(zeta, 1.0);
  return a_ * std::pow(z, profile_.exponent) - c_ * std::pow(z, profile_.slowdown_power);
}

double River::velocity_at(double y, double z) const {
  const double d = depth(y);
  return velocity((d - z) / d);
}

double River::primitive(double zeta) const {
  const double b = profile_.exponent;
  const double m = profile_.slowdown_power;
  return a_ * std::pow(zeta, b + 1.0) / (b + 1.0) - c_ * std::pow(zeta, m + 1.0) / (m + 1.0);
}

double River::unit_discharge(double y, double z1, double z2) const {
  const double d = depth(y);
  const double top = std::clamp(z1, 0.0, d);
  const double bottom = std::clamp(z2, 0.0, d);
  if (bottom <= top)
    return 0.0;
  // zeta runs from the bed up: z = top is the higher zeta.
  return d * (primitive((d - top) / d) - primitive((d - bottom) / d));
}

double River::full_discharge(double y1, double y2, int panels) const {
  return discharge(
      y1, y2, [](double) { return 0.0; }, [this](double y) { return depth(y); }, panels);
}

}  // namespace dulo::vr
