/*
 * Turns raw GPS records, held as ensemble x record arrays, into one position, velocity and quality
 * value per ensemble. populate_data reshapes the raw GGA and VTG arrays to a common shape, blanks
 * records that mark missing data and copies the external per-ensemble values. It then runs
 * process_gga and process_vtg, each only when some latitude or VTG speed is present. process_gga
 * picks or averages a record per ensemble by the position and velocity methods, projects positions
 * to UTM with compute_utm and differences successive positions in gga2_vel_trdi, while process_vtg
 * splits speed and course into east and north parts. gps_raw_from_pd0 builds the Raw input from a
 * PD0 file's GPS block.
 */
#include "dulo/transect/GPSData.h"

#include "dulo/io/Pd0TRDI.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dulo {

namespace {

// x mod m with the sign of m, exact for the values of a UTC time.
double floor_mod(double x, double m) {
  // std::fmod keeps the sign of x, so adding m once moves a remainder of the wrong sign into
  // range: fmod(-5, 100) gives -5, which becomes 95.
  double r = std::fmod(x, m);
  if (r != 0.0 && ((r < 0.0) != (m < 0.0)))
    r += m;
  return r;
}

// Seconds past midnight of a UTC time written hhmmss.ss; NaN stays NaN.
double serial_time(double utc) {
  // Splits hhmmss.ss by digit groups. For 123045.5 this gives 12 hours, floor(3045.5 / 100) = 30
  // minutes and 45.5 seconds, so 12*3600 + 30*60 + 45.5 = 45045.5 s.
  return std::floor(utc / 10000.0) * 3600.0 + std::floor(floor_mod(utc, 10000.0) / 100.0) * 60.0 +
         floor_mod(utc, 100.0);
}

template <typename A>
A serial_times(const A& utc) {
  return utc.unaryExpr([](double u) { return serial_time(u); });
}

// A copy of `a` with the given shape: its values where it has them, NaN elsewhere. Lets arrays
// that should share a shape, but do not, be combined element by element without reading beyond
// either of them.
ArrayXXd conform(const ArrayXXd& a, Index rows, Index cols) {
  // An array of the right shape is copied whole. Otherwise only the overlap is copied and the rest
  // stays NaN, so a short row or column is never read past its end.
  if (a.rows() == rows && a.cols() == cols)
    return a;
  ArrayXXd out = ArrayXXd::Constant(rows, cols, kNaN);
  const Index r = std::min(rows, a.rows());
  const Index c = std::min(cols, a.cols());
  out.topLeftCorner(r, c) = a.topLeftCorner(r, c);
  return out;
}

ArrayXd conform(const ArrayXd& a, Index n) {
  if (a.size() == n)
    return a;
  ArrayXd out = ArrayXd::Constant(n, kNaN);
  const Index m = std::min(n, a.size());
  out.head(m) = a.head(m);
  return out;
}

bool any_present(const ArrayXXd& a) {
  return (!a.isNaN()).any();
}

// Mean of each row ignoring NaN (NaN for a row without values, or without columns).
ArrayXd row_nanmean(const ArrayXXd& a) {
  // Counts and sums only the non-NaN entries: a row of 1, NaN, 3 gives 4 / 2 = 2, and a row with a
  // count of 0 gives NaN instead of 0 / 0.
  const ArrayXXd present = (!a.isNaN()).cast<double>();
  const ArrayXd count = present.rowwise().sum();
  const ArrayXd sum = a.isNaN().select(0.0, a).rowwise().sum();
  return (count > 0.0).select(sum / count, kNaN);
}

// Column of the last value present in each row; -1 when the row has none.
std::vector<Index> last_present_columns(const ArrayXXd& a) {
  std::vector<Index> out(static_cast<std::size_t>(a.rows()), -1);
  for (Index r = 0; r < a.rows(); ++r)
    for (Index c = a.cols() - 1; c >= 0; --c)
      if (!std::isnan(a(r, c))) {
        out[static_cast<std::size_t>(r)] = c;
        break;
      }
  return out;
}

// Column of the first record of each row whose |delta time| is the smallest of the row; -1 when
// the row has no delta time.
std::vector<Index> min_delta_time_columns(const ArrayXXd& delta_time) {
  std::vector<Index> out(static_cast<std::size_t>(delta_time.rows()), -1);
  for (Index r = 0; r < delta_time.rows(); ++r) {
    // The check best < 0 makes the first present value the starting minimum whatever its size, and
    // the strict < keeps the earliest column when two values tie.
    double smallest = 0.0;
    Index& best = out[static_cast<std::size_t>(r)];
    for (Index c = 0; c < delta_time.cols(); ++c) {
      const double d = std::abs(delta_time(r, c));
      if (!std::isnan(d) && (best < 0 || d < smallest)) {
        smallest = d;
        best = c;
      }
    }
  }
  return out;
}

// Column 0 for every row (-1 for an array without columns).
std::vector<Index> first_columns(const ArrayXXd& a) {
  return std::vector<Index>(static_cast<std::size_t>(a.rows()), a.cols() > 0 ? 0 : -1);
}

// The value of each row at the chosen column; NaN where the column is -1.
ArrayXd pick(const ArrayXXd& a, const std::vector<Index>& columns) {
  ArrayXd out = ArrayXd::Constant(a.rows(), kNaN);
  for (Index r = 0; r < a.rows(); ++r) {
    const Index c = columns[static_cast<std::size_t>(r)];
    // A column beyond the array's width also gives NaN, so a column list taken from a wider array
    // stays in bounds.
    if (c >= 0 && c < a.cols())
      out(r) = a(r, c);
  }
  return out;
}

}  // namespace

void GPSData::populate_data(const Raw& raw, const External& ext, std::string gga_p_method,
                            std::string gga_v_method, std::string vtg_method) {
  // GGA: every array takes the latitude's shape.
  const Index n = raw.gga_lat.rows();
  const Index r = raw.gga_lat.cols();
  const ArrayXXd nan_grid = ArrayXXd::Constant(n, r, kNaN);
  // Without UTC times, both time arrays are NaN in the latitude's shape, so the element-wise
  // selects below still have a matching array to work on.
  if (raw.gga_utc.size() == 0) {
    raw_gga_utc = nan_grid;
    raw_gga_serial_time = nan_grid;
  } else {
    raw_gga_utc = conform(raw.gga_utc, n, r);
    raw_gga_serial_time = serial_times(raw_gga_utc);
  }
  raw_gga_lat_deg = raw.gga_lat;
  raw_gga_lon_deg = conform(raw.gga_lon, n, r);
  raw_gga_differential = conform(raw.gga_diff, n, r);
  // A position at exactly (0, 0) or of quality below 1 (not NaN quality) is missing.
  const ArrayXXb dropped =
      ((raw_gga_lat_deg == 0.0) && (raw_gga_lon_deg == 0.0)) || (raw_gga_differential < 1.0);
  // Only the latitude is blanked at first. Every other GGA array then follows the latitude's NaN
  // mask, so a latitude that was NaN in the file also blanks its longitude, altitude, quality,
  // HDOP, satellite count and time.
  raw_gga_lat_deg = dropped.select(kNaN, raw_gga_lat_deg);
  const ArrayXXb missing = raw_gga_lat_deg.isNaN();
  raw_gga_lon_deg = missing.select(kNaN, raw_gga_lon_deg);
  raw_gga_altitude_m = missing.select(kNaN, conform(raw.gga_alt, n, r));
  raw_gga_differential = missing.select(kNaN, raw_gga_differential);
  raw_gga_hdop = missing.select(kNaN, conform(raw.gga_hdop, n, r));
  raw_gga_num_sats = missing.select(kNaN, conform(raw.gga_num_sats, n, r));
  raw_gga_serial_time = missing.select(kNaN, raw_gga_serial_time);
  // Delta times are not masked here. process_gga drops them with the other fields wherever the
  // satellite count is NaN or zero.
  raw_gga_delta_time =
      raw.gga_delta_time.size() == 0 ? nan_grid : conform(raw.gga_delta_time, n, r);

  // VTG: course and speed share one shape (the larger of the two if they differ).
  const Index nv = std::max(raw.vtg_course.rows(), raw.vtg_speed.rows());
  const Index rv = std::max(raw.vtg_course.cols(), raw.vtg_speed.cols());
  raw_vtg_course_deg = conform(raw.vtg_course, nv, rv);
  raw_vtg_speed_mps = conform(raw.vtg_speed, nv, rv);
  // A course and a speed that are both exactly 0 count as no record. The speed then follows the
  // course's NaN mask, so a NaN course also blanks its speed.
  raw_vtg_course_deg =
      ((raw_vtg_course_deg == 0.0) && (raw_vtg_speed_mps == 0.0)).select(kNaN, raw_vtg_course_deg);
  raw_vtg_speed_mps = raw_vtg_course_deg.isNaN().select(kNaN, raw_vtg_speed_mps);
  // process_vtg conforms these delta times to the speed's shape before it reads them.
  raw_vtg_delta_time = raw.vtg_delta_time.size() == 0 ? nan_grid : raw.vtg_delta_time;
  raw_vtg_mode_indicator = raw.vtg_mode_indicator;

  // External values are stored as given, one per ensemble; process_gga and process_vtg conform
  // them to the ensemble count when they use them.
  ext_gga_lat_deg = ext.gga_lat;
  ext_gga_lon_deg = ext.gga_lon;
  ext_gga_altitude_m = ext.gga_alt;
  ext_gga_differential = ext.gga_diff;
  ext_gga_hdop = ext.gga_hdop;
  ext_gga_utc = ext.gga_utc;
  ext_gga_serial_time = serial_times(ext.gga_utc);
  ext_gga_num_sats = ext.gga_num_sats;
  ext_vtg_course_deg = ext.vtg_course;
  ext_vtg_speed_mps = ext.vtg_speed;

  gga_position_method = std::move(gga_p_method);
  gga_velocity_method = std::move(gga_v_method);
  vtg_velocity_method = std::move(vtg_method);

  // Derived values exist only for data that exist.
  gga_lat_ens_deg = ArrayXd();
  gga_lon_ens_deg = ArrayXd();
  utm_ens_m = {};
  gga_velocity_ens_mps = ArrayXXd();
  gga_serial_time_ens = ArrayXd();
  hdop_ens = ArrayXd();
  num_sats_ens = ArrayXd();
  altitude_ens_m = ArrayXd();
  diff_qual_ens = ArrayXd();
  vtg_velocity_ens_mps = ArrayXXd();
  per_good_ens = ArrayXd();
  // Each step runs only if at least one latitude, or VTG speed, survived the masks above.
  if (any_present(raw_gga_lat_deg))
    process_gga();
  if (any_present(raw_vtg_speed_mps))
    process_vtg();
}

void GPSData::process_gga(std::optional<std::string> p_method,
                          std::optional<std::string> v_method) {
  // A method passed here applies to this run only; the stored method names are not changed.
  const std::string p_setting = p_method.value_or(gga_position_method);
  const std::string v_setting = v_method.value_or(gga_velocity_method);
  const Index n = raw_gga_lat_deg.rows();
  const Index r = raw_gga_lat_deg.cols();

  // Only records with satellites count.
  const ArrayXXb qualified = conform(raw_gga_num_sats, n, r) > 0.0;
  const auto qualify = [&](const ArrayXXd& a) -> ArrayXXd {
    return qualified.select(conform(a, n, r), kNaN);
  };
  const ArrayXXd lat = qualify(raw_gga_lat_deg);
  const ArrayXXd lon = qualify(raw_gga_lon_deg);
  const ArrayXXd serial = qualify(raw_gga_serial_time);
  const ArrayXXd delta_time = qualify(raw_gga_delta_time);
  const ArrayXXd hdop = qualify(raw_gga_hdop);
  const ArrayXXd sats = qualify(raw_gga_num_sats);
  const ArrayXXd altitude = qualify(raw_gga_altitude_m);
  const ArrayXXd quality = qualify(raw_gga_differential);

  // The record each method takes from every ensemble (-1: none).
  const auto chosen = [&](const std::string& method) -> std::vector<Index> {
    if (method == "End")
      return last_present_columns(lat);
    if (method == "First")
      return first_columns(lat);
    if (method == "Mindt")
      return min_delta_time_columns(delta_time);
    // An unknown method picks no record, so every ensemble gets NaN.
    return std::vector<Index>(static_cast<std::size_t>(n), -1);
  };

  // Position of each ensemble.
  ArrayXd pos_lat, pos_lon;
  if (p_setting == "External") {
    pos_lat = conform(ext_gga_lat_deg, n);
    pos_lon = conform(ext_gga_lon_deg, n);
  } else {
    // "End" without a latitude takes column 0, which then has none: the same NaN.
    const std::vector<Index> columns = chosen(p_setting);
    pos_lat = pick(lat, columns);
    pos_lon = pick(lon, columns);
  }
  // A latitude or a longitude of exactly 0 counts as missing, each one on its own.
  gga_lat_ens_deg = (pos_lat == 0.0).select(kNaN, pos_lat);
  gga_lon_ens_deg = (pos_lon == 0.0).select(kNaN, pos_lon);
  // compute_utm returns northings first, but utm_ens_m stores eastings first.
  auto [northings, eastings] = compute_utm(gga_lat_ens_deg, gga_lon_ens_deg);
  utm_ens_m = {std::move(eastings), std::move(northings)};

  // The record of each ensemble used for velocity, and its quality values.
  ArrayXd vel_lat, vel_lon;
  if (v_setting == "External") {
    vel_lat = conform(ext_gga_lat_deg, n);
    vel_lon = conform(ext_gga_lon_deg, n);
    gga_serial_time_ens = conform(ext_gga_serial_time, n);
    altitude_ens_m = conform(ext_gga_altitude_m, n);
    diff_qual_ens = conform(ext_gga_differential, n);
    hdop_ens = conform(ext_gga_hdop, n);
    num_sats_ens = conform(ext_gga_num_sats, n);
  } else if (v_setting == "Average") {
    vel_lat = row_nanmean(lat);
    vel_lon = row_nanmean(lon);
    gga_serial_time_ens = row_nanmean(serial);
    hdop_ens = row_nanmean(hdop);
    num_sats_ens = row_nanmean(sats).floor();
    // Altitude and quality over every record, qualified or not.
    altitude_ens_m = row_nanmean(conform(raw_gga_altitude_m, n, r));
    diff_qual_ens = row_nanmean(conform(raw_gga_differential, n, r)).floor();
  } else {
    const std::vector<Index> columns = chosen(v_setting);
    vel_lat = pick(lat, columns);
    vel_lon = pick(lon, columns);
    gga_serial_time_ens = pick(serial, columns);
    altitude_ens_m = pick(altitude, columns);
    diff_qual_ens = pick(quality, columns);
    hdop_ens = pick(hdop, columns);
    num_sats_ens = pick(sats, columns);
  }

  // Velocity between successive ensembles that have a UTM position.
  std::vector<Index> with_position;
  for (Index i = 0; i < n; ++i)
    if (!std::isnan(utm_ens_m.first(i)) && !std::isnan(utm_ens_m.second(i)))
      with_position.push_back(i);
  // Row 0 is east (u) and row 1 is north (v); an ensemble with no computed velocity stays NaN.
  gga_velocity_ens_mps = ArrayXXd::Constant(2, n, kNaN);
  if (with_position.size() > 1) {
    const auto [u, v] = gga2_vel_trdi(vel_lat, vel_lon, gga_serial_time_ens, with_position);
    gga_velocity_ens_mps.row(0) = u.transpose();
    gga_velocity_ens_mps.row(1) = v.transpose();
  }
}

void GPSData::process_vtg(std::optional<std::string> v_method) {
  const std::string setting = v_method.value_or(vtg_velocity_method);
  const Index n = raw_vtg_speed_mps.rows();
  const Index r = raw_vtg_speed_mps.cols();
  // The speed array sets the shape, and course and delta time are conformed to it.
  ArrayXXd speed = raw_vtg_speed_mps;
  ArrayXXd course = conform(raw_vtg_course_deg, n, r);
  ArrayXXd delta_time = conform(raw_vtg_delta_time, n, r);

  // Records the receiver marks not valid.
  const Index mode_rows = std::min(n, static_cast<Index>(raw_vtg_mode_indicator.size()));
  for (Index i = 0; i < mode_rows; ++i) {
    const auto& row = raw_vtg_mode_indicator[static_cast<std::size_t>(i)];
    const Index mode_cols = std::min(r, static_cast<Index>(row.size()));
    for (Index c = 0; c < mode_cols; ++c)
      if (row[static_cast<std::size_t>(c)] == "N") {
        speed(i, c) = kNaN;
        course(i, c) = kNaN;
        delta_time(i, c) = kNaN;
      }
  }

  constexpr double kRad = std::numbers::pi / 180.0;
  // Course is measured clockwise from north, so east = speed * sin(course) and north = speed *
  // cos(course). For example, 2 m/s at 90 degrees gives east 2 and north about 0.
  const ArrayXXd east = speed * (course * kRad).sin();
  const ArrayXXd north = speed * (course * kRad).cos();

  vtg_velocity_ens_mps = ArrayXXd::Constant(2, n, kNaN);
  const auto take = [&](const std::vector<Index>& columns, bool zero_is_missing) {
    ArrayXd e = pick(east, columns);
    ArrayXd nn = pick(north, columns);
    // End and First treat an exactly zero vector as missing, while Mindt keeps it.
    if (zero_is_missing) {
      const ArrayXb zero = (e == 0.0) && (nn == 0.0);
      e = zero.select(kNaN, e);
      nn = zero.select(kNaN, nn);
    }
    vtg_velocity_ens_mps.row(0) = e.transpose();
    vtg_velocity_ens_mps.row(1) = nn.transpose();
  };

  // An unknown setting leaves every ensemble NaN.
  if (setting == "External") {
    const ArrayXd c = conform(ext_vtg_course_deg, n) * kRad;
    const ArrayXd s = conform(ext_vtg_speed_mps, n);
    vtg_velocity_ens_mps.row(0) = (s * c.sin()).transpose();
    vtg_velocity_ens_mps.row(1) = (s * c.cos()).transpose();
  } else if (setting == "Average") {
    // Average drops exactly zero vectors, and records whose east part is NaN, before it takes each
    // row's mean ignoring NaN.
    const ArrayXXb zero = (east == 0.0) && (north == 0.0);
    const ArrayXXd e = zero.select(kNaN, east);
    const ArrayXXd nn = (zero || e.isNaN()).select(kNaN, north);
    vtg_velocity_ens_mps.row(0) = row_nanmean(e).transpose();
    vtg_velocity_ens_mps.row(1) = row_nanmean(nn).transpose();
  } else if (setting == "End") {
    // The last record with a speed; column 0 when there is none (then NaN anyway).
    take(last_present_columns(speed), true);
  } else if (setting == "First") {
    take(first_columns(speed), true);
  } else if (setting == "Mindt") {
    take(min_delta_time_columns(delta_time), false);
  }
}

// Non-finite inputs leave NaN, and only the first min(lat, lon) sizes are converted.
// UTMUPS::Forward chooses a zone for each point on its own, so points in different zones are not
// in one shared frame.
std::pair<ArrayXd, ArrayXd> GPSData::compute_utm(const ArrayXd& lat_deg, const ArrayXd& lon_deg) {
  const Index n = lat_deg.size();
  ArrayXd northings = ArrayXd::Constant(n, kNaN);
  ArrayXd eastings = ArrayXd::Constant(n, kNaN);
  const Index m = std::min(n, lon_deg.size());
  for (Index i = 0; i < m; ++i) {
    if (!std::isfinite(lat_deg(i)) || !std::isfinite(lon_deg(i)))
      continue;
    int zone = 0;
    bool northp = false;
    double x = kNaN, y = kNaN;
    try {
      GeographicLib::UTMUPS::Forward(lat_deg(i), lon_deg(i), zone, northp, x, y);
    } catch (const GeographicLib::GeographicErr&) {
      continue;  // latitude beyond the poles
    }
    eastings(i) = x;
    northings(i) = y;
  }
  return {northings, eastings};
}

std::pair<ArrayXd, ArrayXd> GPSData::gga2_vel_trdi(const ArrayXd& lat, const ArrayXd& lon,
                                                   const ArrayXd& t,
                                                   const std::vector<Index>& idx) {
  const Index n = lat.size();
  ArrayXd u = ArrayXd::Constant(n, kNaN);
  ArrayXd v = ArrayXd::Constant(n, kNaN);
  const auto at = [](const ArrayXd& a, Index i) { return i >= 0 && i < a.size() ? a(i) : kNaN; };
  constexpr double kRad = std::numbers::pi / 180.0;
  // k is the WGS-84 equatorial radius times pi/180. The values re = k(1 + f sin²φ) and rn = k(1 −
  // 2f + 3f sin²φ) then give metres per degree of longitude (before the cos φ factor) and of
  // latitude at the pair's mean latitude φ.
  constexpr double k = 6378137.0 * kRad;       // metres per degree on the equator
  constexpr double f = 0.0033528106647474805;  // flattening of the WGS-84 ellipsoid
  // Each pair of successive indices sets the velocity of the later ensemble, so the first index in
  // idx never gets a velocity.
  for (std::size_t j = 1; j < idx.size(); ++j) {
    const Index i1 = idx[j - 1];
    const Index i2 = idx[j];
    if (i2 < 0 || i2 >= n)
      continue;
    const double lat1 = at(lat, i1), lat2 = at(lat, i2);
    const double lon1 = at(lon, i1), lon2 = at(lon, i2);
    const double t1 = at(t, i1), t2 = at(t, i2);
    const double phi = (lat1 + lat2) / 2.0 * kRad;
    const double sin2 = std::sin(phi) * std::sin(phi);
    const double re = k * (1.0 + f * sin2);
    const double rn = k * (1.0 - 2.0 * f + 3.0 * f * sin2);
    const double dx = re * (lon2 - lon1) * std::cos(phi);
    const double dy = rn * (lat2 - lat1);
    const double dt = t2 - t1;
    // A time step of 0.0001 s or less leaves the ensemble NaN, and so does a NaN step. This
    // includes negative steps, such as one across midnight, where the serial time starts again
    // from 0.
    if (dt > 0.0001) {
      u(i2) = dx / dt;
      v(i2) = dy / dt;
    }
  }
  return {u, v};
}

GPSData::Raw gps_raw_from_pd0(const Pd0TRDI& pd0) {
  GPSData::Raw raw;
  // Without a GPS block every array stays empty, so populate_data finds no latitude and derives
  // nothing.
  if (!pd0.Gps2)
    return raw;
  const Pd0Gps2& g = *pd0.Gps2;
  // A hemisphere reference "S" or "W" makes the angle negative.
  const auto signed_deg = [](const ArrayXXd& deg, const TextTable& ref, std::string_view negative) {
    ArrayXXd out = deg;
    // Only cells covered by both the angles and the references are checked; the others keep their
    // sign.
    const Index rows = std::min(deg.rows(), ref.rows());
    const Index cols = std::min(deg.cols(), ref.cols());
    for (Index c = 0; c < cols; ++c)
      for (Index r = 0; r < rows; ++r)
        if (ref(r, c) == negative)
          out(r, c) = -out(r, c);
    return out;
  };
  raw.gga_utc = g.utc;
  raw.gga_lat = signed_deg(g.lat_deg, g.lat_ref, "S");
  raw.gga_lon = signed_deg(g.lon_deg, g.lon_ref, "W");
  raw.gga_alt = g.alt;
  raw.gga_diff = g.corr_qual;
  raw.gga_hdop = g.hdop;
  raw.gga_num_sats = g.num_sats;
  raw.gga_delta_time = g.gga_delta_time;
  raw.vtg_course = g.course_true;
  // Converts km/h to m/s: 1 / 3.6 = 0.2777778.
  raw.vtg_speed = g.speed_kph * 0.2777778;
  raw.vtg_delta_time = g.vtg_delta_time;
  const TextTable& mode = g.mode_indicator;
  // Copies the text table row by row into nested vectors, where process_vtg looks for the "N"
  // marks.
  raw.vtg_mode_indicator.assign(static_cast<std::size_t>(mode.rows()), {});
  for (Index r = 0; r < mode.rows(); ++r) {
    auto& row = raw.vtg_mode_indicator[static_cast<std::size_t>(r)];
    row.reserve(static_cast<std::size_t>(mode.cols()));
    for (Index c = 0; c < mode.cols(); ++c)
      row.emplace_back(mode(r, c));
  }
  return raw;
}

}  // namespace dulo
