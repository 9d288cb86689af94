/*
 * Fits a power law u = a z^b to the normalized profile's median velocities and builds the curve
 * drawn from it. populate_data first picks the layers by bottom method: all valid layers for a
 * power bottom, or for no slip the tail of the valid layers or those at or below 0.2. It then sets
 * b (given, 1/6, or found by a Brent search using the closed-form a from fit_a), with its
 * confidence interval and R². Next it rescales the coefficient so the law's layer means match the
 * medians. For Constant and 3-Point tops it appends, after a NaN point, a constant or a
 * three-point line above the highest layer.
 */
#include "dulo/discharge/FitData.h"

#include "dulo/numeric/nan_stats.h"

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/tools/minima.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace dulo {

namespace {

constexpr double kOneSixth = 1.0 / 6.0;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Heights from `start` in steps of 0.01 below `stop` (stop excluded).
std::vector<double> grid(double start, double stop) {
  std::vector<double> out;
  // Each value is start + 0.01 k rather than a running sum, so rounding does not build up; a NaN
  // stop gives an empty grid.
  for (int k = 0;; ++k) {
    const double v = start + 0.01 * k;
    if (!(v < stop))
      break;
    out.push_back(v);
  }
  return out;
}

// The least-squares a of y = a z^b for a given b, and the sum of squared residuals.
std::pair<double, double> fit_a(const std::vector<double>& z, const std::vector<double>& y,
                                double b) {
  double zy = 0.0, zz = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double p = std::pow(z[i], b);
    zy += p * y[i];
    zz += p * p;
  }
  // Setting the derivative of Σ(y − a z^b)² with respect to a to zero gives a = Σ z^b y / Σ z^2b.
  const double a = zy / zz;
  double ssr = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double r = y[i] - a * std::pow(z[i], b);
    ssr += r * r;
  }
  return {a, ssr};
}

}  // namespace

void FitData::populate_data(const NormData& norm_data, std::string top, std::string bot,
                            std::string_view method, std::optional<double> exponent_in) {
  file_name = norm_data.file_name;
  data_type = norm_data.data_type;
  std::string how = lower(method);
  const std::vector<Index>& v = norm_data.valid_data;
  const auto n = static_cast<Index>(v.size());
  const auto height = [&](Index layer) { return norm_data.unit_normalized_z(layer); };
  const auto median = [&](Index layer) { return norm_data.unit_normalized_med(layer); };
  exp_method = std::string(method);
  // With no valid layers only the methods and NaN statistics are set; coef, residuals, u and z
  // keep their earlier values.
  if (n == 0) {
    top_method = std::move(top);
    bot_method = std::move(bot);
    exponent = kNaN;
    exponent_95_ci = {kNaN, kNaN};
    r_squared = kNaN;
    return;
  }
  // A no-slip bottom is paired with a Constant top instead of Power, which also gives the curve
  // its top part.
  if (bot == "No Slip" && top == "Power")
    top = "Constant";
  double zmax = -std::numeric_limits<double>::infinity();
  for (Index layer : v)
    zmax = std::max(zmax, height(layer));

  // The layers of the power-law part and the heights of the curve.
  std::vector<Index> p_layers;
  std::vector<double> z_grid;
  bool separator = false;
  if (bot == "No Slip") {
    if (how == "optimize") {
      // The 3-Point count rounds n/3 up where the other tops truncate: n = 10 gives 10 −
      // (int(7.67) − 1) = 4, against 10/3 = 3.
      const Index count = top == "3-Point" ? n - (static_cast<Index>(1.0 + static_cast<double>(n) -
                                                                     static_cast<double>(n) / 3.0) -
                                                  1)
                                           : n / 3;
      p_layers.assign(v.end() - count, v.end());
      // Fewer than four layers fall back to the 1/6 exponent, and exp_method records the fallback.
      if (static_cast<Index>(p_layers.size()) < 4) {
        how = "default";
        exp_method = "default";
      }
    } else {
      // These are the layers in the lowest 20 % of the depth; when none lie there, the last valid
      // layer is used alone.
      for (Index layer : v)
        if (height(layer) <= 0.2)
          p_layers.push_back(layer);
      if (p_layers.empty())
        p_layers.push_back(v.back());
    }
    // The law is drawn from the bed up to, but not including, the first chosen layer's height.
    z_grid = grid(0.0, p_layers.empty() ? 0.0 : height(p_layers.front()));
    separator = true;
  } else {
    p_layers = v;
    if (top == "Power") {
      // A power top draws the law over the full height, 0 to 1 in 101 points, with no top part.
      for (int k = 0; k <= 100; ++k)
        z_grid.push_back(0.01 * k);
    } else {
      z_grid = grid(0.0, zmax);
      separator = true;
    }
  }

  // Fit over the power-law layers.
  std::vector<double> pz, py;
  for (Index layer : p_layers)
    if (std::isfinite(height(layer)) && std::isfinite(median(layer))) {
      pz.push_back(height(layer));
      py.push_back(median(layer));
    }
  exponent = kNaN;
  exponent_95_ci = {kNaN, kNaN};
  r_squared = kNaN;
  double a = kNaN;
  double b = how == "manual" ? exponent_in.value_or(kNaN) : kOneSixth;
  if (how == "manual" || how == "default")
    exponent = b;
  // With fewer than two layers or no finite pair, an optimized exponent stays NaN, and so do coef,
  // the residuals and the curve.
  if (p_layers.size() > 1 && !pz.empty()) {
    const bool optimize = how == "optimize";
    if (optimize) {
      // For each b the best a is closed form: a one-dimensional search over b in [0.01, 1].
      const auto [bmin, ssr_min] =
          boost::math::tools::brent_find_minima([&](double bb) { return fit_a(pz, py, bb).second; },
                                                0.01, 1.0, std::numeric_limits<double>::digits / 2);
      (void)ssr_min;
      b = bmin;
    }
    a = fit_a(pz, py, b).first;
    if (optimize)
      exponent = b < 0.05 ? 0.05 : b;
    if (pz.size() > 2) {
      // m counts all chosen layers, including any dropped for non-finite values.
      const auto m = static_cast<double>(p_layers.size());
      const int n_params = optimize ? 2 : 1;
      double ssr = 0.0, jaa = 0.0, jab = 0.0, jbb = 0.0;
      const double mean_y =
          std::accumulate(py.begin(), py.end(), 0.0) / static_cast<double>(py.size());
      double sst = 0.0;
      for (std::size_t i = 0; i < pz.size(); ++i) {
        const double zb = std::pow(pz[i], b);
        const double r = py[i] - a * zb;
        ssr += r * r;
        sst += (py[i] - mean_y) * (py[i] - mean_y);
        const double da = zb;
        const double db = a * zb * std::log(pz[i]);
        jaa += da * da;
        jab += da * db;
        jbb += db * db;
      }
      const double scale = ssr / (m - n_params);
      double variance = kNaN;
      if (optimize) {
        const double det = jaa * jbb - jab * jab;
        // JᵀJ is [[jaa, jab], [jab, jbb]], so the inverse's (b, b) entry is jaa/det.
        variance = jaa / det * scale;  // the (b, b) entry of the inverse
      } else {
        variance = scale / jaa;
      }
      const double dof = m - 2.0;
      if (dof > 0.0 && std::isfinite(variance)) {
        const double t = boost::math::quantile(boost::math::students_t(dof), 0.975);
        // The interval is for b when optimizing but for a otherwise, using t at 0.975 with m − 2
        // degrees of freedom.
        const double p = optimize ? b : a;
        const double s = std::sqrt(variance);
        exponent_95_ci = {p - t * s, p + t * s};
      }
      r_squared = 1.0 - ssr / sst;
    }
  }

  // The coefficient that matches the law's mean over each 5 % layer to the medians.
  const double e = exponent;
  double sum_y = 0.0, sum_layers = 0.0;
  for (Index layer : p_layers) {
    if (!std::isnan(median(layer)))
      sum_y += median(layer);
    const double t =
        std::pow(height(layer) + 0.025, e + 1.0) - std::pow(height(layer) - 0.025, e + 1.0);
    if (!std::isnan(t))
      sum_layers += t;
  }
  // The mean of c z^e over [h − 0.025, h + 0.025] is c·t/((e+1)·0.05); equating the summed means
  // to the summed medians gives coef. With e = 0 each t is 0.05, so coef is the mean median. For a
  // fractional e, a layer below 0.025 gives a NaN t and is skipped.
  coef = (e + 1.0) * 0.05 * sum_y / sum_layers;
  residuals.resize(static_cast<Index>(p_layers.size()));
  for (std::size_t i = 0; i < p_layers.size(); ++i)
    residuals(static_cast<Index>(i)) =
        median(p_layers[i]) - coef * std::pow(height(p_layers[i]), e);

  // The curve: the law, then above the uppermost layer a constant or the three-layer line.
  std::vector<double> cu, cz;
  for (double h : z_grid) {
    cz.push_back(h);
    cu.push_back(coef * std::pow(h, e));
  }
  // A NaN point splits the curve so the top part is not joined to the law.
  if (separator) {
    cz.push_back(kNaN);
    cu.push_back(kNaN);
    const Index uppermost = v.front();
    double slope = 0.0, intercept = median(uppermost);
    // With six or more valid layers, 3-Point fits a least-squares line through the first three,
    // taken as the uppermost; otherwise the top holds the uppermost median constant.
    if (top == "3-Point" && n >= 6) {
      double sz = 0, szz = 0, sy = 0, szy = 0;
      for (Index k = 0; k < 3; ++k) {
        const double zz = height(v[static_cast<std::size_t>(k)]);
        const double yy = median(v[static_cast<std::size_t>(k)]);
        sz += zz;
        szz += zz * zz;
        sy += yy;
        szy += zz * yy;
      }
      slope = (3.0 * szy - sz * sy) / (3.0 * szz - sz * sz);
      intercept = (sy - slope * sz) / 3.0;
    }
    // The top part starts 0.01 above the highest valid layer and stops below 1.
    for (double h : grid(zmax + 0.01, 1.0)) {
      cz.push_back(h);
      cu.push_back(slope * h + intercept);
    }
  }
  // Assigning the Map copies the values into u and z, which outlive cu and cz.
  u = Eigen::Map<const ArrayXd>(cu.data(), static_cast<Index>(cu.size()));
  z = Eigen::Map<const ArrayXd>(cz.data(), static_cast<Index>(cz.size()));
  top_method = std::move(top);
  bot_method = std::move(bot);
}

}  // namespace dulo
