/*
 * Conversions between velocity coordinate systems: ranking system names, trimming text, reading a
 * per-ensemble sensor value, the heading, pitch and roll rotation to earth, and solving four beam
 * velocities into instrument velocities, also when one beam is missing. The functions keep no
 * state and may be called in any order.
 */
#include "dulo/transect/CoordinateTransform.h"

#include "dulo/numeric/common_functions.h"

#include <cctype>
#include <cmath>

namespace dulo {

int coordinate_rank(std::string_view sys) {
  if (sys == "Beam")
    return 1;
  if (sys == "Inst")
    return 2;
  if (sys == "Ship")
    return 3;
  if (sys == "Earth")
    return 4;
  return 0;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

double sensor_value(const ArrayXd& data, Index i) {
  if (data.size() == 1)
    return data(0);
  return i < data.size() ? data(i) : kNaN;
}

Eigen::Matrix3d instrument_to_earth(double h, double p, double r) {
  const double ch = cosd(h), sh = sind(h), cp = cosd(p), sp = sind(p), cr = cosd(r), sr = sind(r);
  Eigen::Matrix3d m;
  m << ch * cr + sh * sp * sr, sh * cp, ch * sr - sh * sp * cr,   //
      -sh * cr + ch * sp * sr, ch * cp, -sh * sr - ch * sp * cr,  //
      -cp * sr, sp, cp * cr;
  return m;
}

Eigen::Vector4d beam_to_instrument(const Eigen::Matrix4d& t, const Eigen::Vector4d& b,
                                   bool riverray) {
  int n_missing = 0;
  int missing = -1;
  for (int k = 0; k < 4; ++k)
    if (std::isnan(b(k))) {
      ++n_missing;
      missing = k;
    }
  // With no beam missing this is the full solution; with two or more, the NaNs carry through the
  // product into every component.
  if (n_missing != 1)
    return t * b;
  if (!riverray) {
    Eigen::Vector4d bb = b;
    bb(missing) = 0.0;
    const double e = t.row(3).dot(bb);
    // The missing beam is chosen so the error row sums to zero: with e = 0.2 and t(3, missing) =
    // 0.5 it becomes -0.4.
    bb(missing) = -e / t(3, missing);
    Eigen::Vector4d out = t * bb;
    out(3) = kNaN;
    return out;
  }
  // Beams 1 and 2 and beams 3 and 4 face each other; the partner of the missing beam carries
  // the pair's horizontal component alone.
  const double k = std::sqrt(3.0);
  Eigen::Matrix4d tm = t;
  // Pairs beams 0 and 1, and 2 and 3; for example, missing 2 gives partner 3.
  const int partner = missing ^ 1;
  tm(0, partner) *= 2.0;
  tm(1, partner) *= 2.0;
  // The vertical velocity then comes only from the intact pair, each beam weighted 1 / sqrt(3).
  if (missing < 2)
    tm.row(2) << 0.0, 0.0, 1.0 / k, 1.0 / k;
  else
    tm.row(2) << 1.0 / k, 1.0 / k, 0.0, 0.0;
  Eigen::Matrix3d t3;
  Eigen::Vector3d b3;
  int c = 0;
  for (int j = 0; j < 4; ++j) {
    if (j == missing)
      continue;
    t3.col(c) = tm.block<3, 1>(0, j);
    b3(c) = b(j);
    ++c;
  }
  Eigen::Vector3d v = t3 * b3;
  // The intact pair's vertical term is added to the broken pair's axis, with a sign set by which
  // beam is missing.
  switch (missing) {
    case 0:
      v(0) += k * v(2);
      break;
    case 1:
      v(0) -= k * v(2);
      break;
    case 2:
      v(1) -= k * v(2);
      break;
    default:
      v(1) += k * v(2);
      break;
  }
  return {v(0), v(1), v(2), kNaN};
}

}  // namespace dulo
