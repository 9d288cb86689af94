#pragma once
// The virtual river: a channel cross-section, a flow whose vertical profile is known in closed
// form, and the true discharge through any part of the section, found by integrating that flow
// (closed form in the vertical, fine Simpson integration across the channel). None of Dulo's
// discharge formulas are used here: this is the truth Dulo is checked against.

#include <string>

namespace dulo::vr {

struct Profile {
  std::string kind = "power";   // "power": u = a z^b; "surface_slowdown": u = a z^b - c z^m
  double exponent = 1.0 / 6.0;  // b
  double slowdown = 0.0;        // c / a, only for "surface_slowdown"
  double slowdown_power = 8.0;  // m
};

struct Channel {
  double width_m = 60.0;
  std::string bed = "parabolic";  // "flat", "parabolic" or "asymmetric"
  double max_depth_m = 3.0;
  double bank_depth_m = 0.5;  // depth at the banks (0 for a bank that reaches the surface)
};

class River {
 public:
  // `mean_velocity_mps` is the depth-averaged velocity of every vertical, downstream.
  River(Channel channel, Profile profile, double mean_velocity_mps);

  const Channel& channel() const { return channel_; }
  double mean_velocity() const { return mean_; }

  // Water depth at distance y from the left bank (0 <= y <= width).
  double depth(double y) const;

  // Downstream velocity at relative height zeta above the bed (0 at the bed, 1 at the surface).
  double velocity(double zeta) const;

  // Downstream velocity at depth z below the surface, at distance y from the left bank.
  double velocity_at(double y, double z) const;

  // Unit discharge (m2/s) between depths z1 < z2 below the surface at y: the closed-form
  // integral of the profile; limits are clipped to the water column.
  double unit_discharge(double y, double z1, double z2) const;

  // Discharge (m3/s) between y1 and y2 of the water between depths top(y) and bottom(y), by
  // composite Simpson integration with `panels` panels. The depth functions are given the y.
  template <typename Top, typename Bottom>
  double discharge(double y1, double y2, Top top, Bottom bottom, int panels = 64) const {
    if (y2 <= y1)
      return 0.0;
    const int n = panels % 2 == 0 ? panels : panels + 1;
    const double h = (y2 - y1) / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
      const double y = y1 + i * h;
      const double w = (i == 0 || i == n) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
      sum += w * unit_discharge(y, top(y), bottom(y));
    }
    return sum * h / 3.0;
  }

  // Discharge of the whole water column between y1 and y2.
  double full_discharge(double y1, double y2, int panels = 256) const;

 private:
  // Antiderivative of the profile in zeta.
  double primitive(double zeta) const;

  Channel channel_;
  Profile profile_;
  double mean_;
  double a_ = 0.0;  // scale of the profile
  double c_ = 0.0;
};

}  // namespace dulo::vr
