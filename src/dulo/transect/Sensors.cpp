/*
 * Loads sensor readings, corrects and gap-fills headings, and computes speed of sound and a mean
 * temperature. populate_data, set_mag_var and set_align_correction each rebuild the headings from
 * original_data plus a single correction, so corrections never accumulate. They then wrap values
 * above 360 and fill gaps, in that order, so gaps are filled from corrected values.
 */
#include "dulo/transect/Sensors.h"

#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <stdexcept>

namespace dulo {

void SensorData::populate_data(const ArrayXd& values, std::string source_text) {
  data = values;
  // Both copies start out equal; change_data later replaces only data.
  data_orig = values;
  source = std::move(source_text);
}

void HeadingData::populate_data(const ArrayXd& headings, std::string source_name, double mag_var,
                                double align, const ArrayXd& mag_error_in,
                                const ArrayXXd& pitch_limit_in, const ArrayXXd& roll_limit_in) {
  original_data = headings;
  source = std::move(source_name);
  mag_var_deg = mag_var;
  mag_var_orig_deg = mag_var;
  align_correction_deg = align;
  mag_error = mag_error_in;
  // A limit given as a table keeps its first row.
  const auto first_row = [](const ArrayXXd& a) -> ArrayXd {
    if (a.size() == 0)
      return ArrayXd();
    if (a.rows() > 1 && a.cols() > 1)
      return a.row(0).transpose();
    return Eigen::Map<const ArrayXd>(a.data(), a.size());
  };
  pitch_limit = first_row(pitch_limit_in);
  roll_limit = first_row(roll_limit_in);
  // An internal compass is corrected for magnetic variation, an external device for its
  // alignment.
  data = original_data + (source == "internal" ? mag_var_deg : align_correction_deg);
  fix_upper_limit();
  interp_heading();
}

void HeadingData::set_mag_var(double mag_var, std::string_view source_name) {
  mag_var_deg = mag_var;
  // Only the name passed in decides whether the headings are rebuilt; the value is stored either
  // way.
  if (source_name == "internal") {
    data = original_data + mag_var_deg;
    fix_upper_limit();
    interp_heading();
  }
}

void HeadingData::set_align_correction(double correction, std::string_view source_name) {
  align_correction_deg = correction;
  if (source_name == "external") {
    data = original_data + align_correction_deg;
    fix_upper_limit();
    interp_heading();
  }
}

void HeadingData::fix_upper_limit() {
  data = (data > 360.0).select(data - 360.0, data);
}

void HeadingData::interp_heading() {
  const Index n = data.size();
  Index valid = 0;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(data(i)))
      ++valid;
  // With no valid heading, or none missing, there is nothing to fill.
  if (valid == 0 || valid == n)
    return;
  Index first_valid = 0;
  while (std::isnan(data(first_valid)))
    ++first_valid;
  Index last_valid = n - 1;
  while (std::isnan(data(last_valid)))
    --last_valid;

  Index before = -1;  // last valid (or filled) position before the current one
  for (Index i = 0; i < n; ++i) {
    if (!std::isnan(data(i))) {
      before = i;
      continue;
    }
    Index after = i + 1;
    while (after < n && std::isnan(data(after)))
      ++after;
    // Gaps before the first or after the last valid heading copy that heading.
    if (before < 0) {
      data(i) = data(first_valid);
    } else if (after >= n) {
      data(i) = data(last_valid);
    } else {
      // Along the shorter way round: the headings on either side of north (350 and 10) or of
      // south (170 and 190) are 20 degrees apart, not 340.
      const double b = data(before);
      const double a = data(after);
      // From 350 to 10, fmod(200, 360) - 180 gives 20. A gap of two between them gets 356.67, then
      // 363.33 interpolated from that filled value, which wraps to 3.33. Only values above 360
      // wrap, so going the other way past 0 leaves negative headings.
      const double diff = std::fmod(a - b + 540.0, 360.0) - 180.0;
      double h = b + diff * static_cast<double>(i - before) / static_cast<double>(after - before);
      if (h > 360.0)
        h -= 360.0;
      data(i) = h;
    }
    before = i;
  }
}

ArrayXd Sensors::speed_of_sound(const ArrayXd& temperature, const ArrayXd& salinity) {
  // A single salinity is applied to every temperature; otherwise the two sizes must match.
  if (salinity.size() == 1 && temperature.size() != 1) {
    const double s = salinity(0);
    return temperature.unaryExpr([s](double t) { return speed_of_sound(t, s); });
  }
  if (salinity.size() != temperature.size())
    throw std::invalid_argument("speed of sound: temperature and salinity differ in shape");
  return temperature.binaryExpr(salinity, [](double t, double s) { return speed_of_sound(t, s); });
}

double Sensors::speed_of_sound(double t, double s) {
  // At 10 degrees C and 35 ppt: 1449.2 + 46 - 5.5 + 0.29 = 1489.99 m/s.
  return 1449.2 + 4.6 * t - 0.055 * t * t + 0.00029 * t * t * t + (1.34 - 0.01 * t) * (s - 35.0);
}

double Sensors::avg_temperature(const std::vector<TransectData>& transects) {
  double sum = 0.0;
  Index count = 0;
  for (const TransectData& t : transects) {
    const auto& internal = t.sensors.temperature_deg_c.internal;
    if (!t.checked || !internal)
      continue;
    // Sums and counts are pooled across transects, so each reading weighs equally and longer
    // transects count for more.
    sum += nansum(internal->data);
    count += nancount(internal->data);
  }
  return count == 0 ? kNaN : sum / static_cast<double>(count);
}

}  // namespace dulo
