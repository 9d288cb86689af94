/*
 * Renames each attribute to its field in the saved file and carries out the per-type conversions
 * of MatWriter and MatReader between in-memory values and MatValue. Every write passes through
 * MatWriter::value, which renames the attribute with field_name and appends the field to the
 * record in call order. Every read looks up the renamed field with MatReader::value. Helpers in
 * the anonymous namespaces turn logical buffers into doubles, check that a value holds numbers and
 * recover stored 2-D and 3-D shapes. Each writer overload is paired with a reader overload that
 * undoes its encoding; for example, one_based adds 1 when writing and subtracts it when reading.
 */
#include "dulo/io/DuloMatFields.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace dulo {

// The table is a function-local static, so it is built once on the first call and every caller
// gets the same vector. Its string_views point at string literals with static storage, which is
// why the map in field_name can keep them as keys without copying.
const std::vector<std::pair<std::string_view, std::string_view>>& create_field_name_table() {
  // Attribute -> field of the saved file. Some fields keep historical names that do not match
  // their content (frequency_hz and depthFreq_Hz hold kHz) and two attributes may share a field
  // (depth_depth_m and depth_cell_depth_m): the table is read one way only.
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
    {"align_correction_deg", "alignCorrection_deg"}, {"all_invalid", "allInvalid"},
    {"altitude_ens_m", "altitudeEns_m"}, {"avg_method", "avgMethod"}, {"beam_angle_deg",
    "beamAngle_deg"}, {"beam_filter", "beamFilter"}, {"beam_pattern", "beamPattern"},
    {"blanking_distance_m", "blankingDistance_m"}, {"boat_vel", "boatVel"}, {"bot_diff",
    "botdiff"}, {"bot_method", "botMethod"}, {"bot_method_auto", "botMethodAuto"},
    {"bot_method_orig", "botMethodOrig"}, {"bot_r2", "botrsqr"}, {"bottom_ens", "bottomEns"},
    {"bottom_mode", "bottomMode"}, {"bt_depths", "btDepths"}, {"bt_vel", "btVel"},
    {"cell_depth_normalized", "cellDepthNormalized"}, {"cells_above_sl", "cellsAboveSL"},
    {"cells_above_sl_bt", "cellsAboveSLbt"}, {"compass_cal", "compassCal"}, {"compass_diff_deg",
    "compassDiff_deg"}, {"compass_eval", "compassEval"}, {"configuration_commands",
    "configurationCommands"}, {"coord_sys", "coordSys"}, {"corr_table", "corrTable"},
    {"correction_factor", "correctionFactor"}, {"cov_95", "cov95"}, {"cov_95_user", "cov95User"},
    {"cust_coef", "custCoef"}, {"d_filter", "dFilter"}, {"d_filter_threshold", "dFilterThreshold"},
    {"data_extent", "dataExtent"}, {"data_orig", "dataOrig"}, {"data_type", "dataType"},
    {"date_time", "dateTime"}, {"depth_beams_m", "depthBeams_m"}, {"depth_cell_depth_m",
    "depthCellDepth_m"}, {"depth_cell_depth_orig_m", "depthCellDepthOrig_m"}, {"depth_cell_size_m",
    "depthCellSize_m"}, {"depth_cell_size_orig_m", "depthCellSizeOrig_m"}, {"depth_depth_m",
    "depthCellDepth_m"}, {"depth_freq_kHz", "depthFreq_Hz"}, {"depth_invalid_index",
    "depthInvalidIndex"}, {"depth_orig_m", "depthOrig_m"}, {"depth_processed_m",
    "depthProcessed_m"}, {"depth_source", "depthSource"}, {"depth_source_ens", "depthSourceEns"},
    {"diff_qual_ens", "diffQualEns"}, {"dist_us_m", "distUS_m"}, {"distance_m", "dist_m"},
    {"draft_orig_m", "draftOrig_m"}, {"draft_use_m", "draftUse_m"}, {"ds_depths", "dsDepths"},
    {"edges_95", "edges95"}, {"edges_95_user", "edges95User"}, {"end_serial_time",
    "endSerialTime"}, {"ens_duration_sec", "ensDuration_sec"}, {"excluded_dist_m", "excludedDist"},
    {"exp_method", "expMethod"}, {"exponent_95_ci", "exponent95confint"}, {"exponent_auto",
    "exponentAuto"}, {"exponent_orig", "exponentOrig"}, {"ext_gga_altitude_m", "extGGAAltitude_m"},
    {"ext_gga_differential", "extGGADifferential"}, {"ext_gga_hdop", "extGGAHDOP"},
    {"ext_gga_lat_deg", "extGGALat_deg"}, {"ext_gga_lon_deg", "extGGALon_deg"},
    {"ext_gga_num_sats", "extGGANumSats"}, {"ext_gga_serial_time", "extGGASerialTime"},
    {"ext_gga_utc", "extGGAUTC"}, {"ext_temp_chk", "extTempChk"}, {"ext_vtg_course_deg",
    "extVTGCourse_deg"}, {"ext_vtg_speed_mps", "extVTGSpeed_mps"}, {"extrap_fit", "extrapFit"},
    {"extrapolation_95", "extrapolation95"}, {"extrapolation_95_user", "extrapolation95User"},
    {"file_name", "fileName"}, {"filter_type", "filterType"}, {"fit_method", "fitMethod"},
    {"fit_r2", "fitrsqr"}, {"flow_dir", "flowDir_deg"}, {"flow_dir_deg", "flowDir_deg"},
    {"flow_spd_mps", "flowSpd_mps"}, {"frequency_khz", "frequency_hz"}, {"gga_lat_ens_deg",
    "ggaLatEns_deg"}, {"gga_lon_ens_deg", "ggaLonEns_deg"}, {"gga_position_method",
    "ggaPositionMethod"}, {"gga_serial_time_ens", "ggaSerialTimeEns"}, {"gga_vel", "ggaVel"},
    {"gga_velocity_ens_mps", "ggaVelocityEns_mps"}, {"gga_velocity_method", "ggaVelocityMethod"},
    {"gps_altitude_filter", "gpsAltitudeFilter"}, {"gps_altitude_filter_change",
    "gpsAltitudeFilterChange"}, {"gps_diff_qual_filter", "gpsDiffQualFilter"}, {"gps_HDOP_filter",
    "gpsHDOPFilter"}, {"gps_HDOP_filter_change", "gpsHDOPFilterChange"}, {"gps_HDOP_filter_max",
    "gpsHDOPFilterMax"}, {"hard_limit", "hardLimit"}, {"hdop_ens", "hdopEns"}, {"high_narrow",
    "hn"}, {"high_wide", "hw"}, {"in_transect_idx", "inTransectIdx"}, {"initial_settings",
    "initialSettings"}, {"int_cells", "intCells"}, {"int_ens", "intEns"}, {"interp_type",
    "interpType"}, {"interpolate_cells", "interpolateCells"}, {"interpolate_ens",
    "interpolateEns"}, {"invalid_95", "invalid95"}, {"invalid_95_user", "invalid95User"},
    {"invalid_index", "invalidIndex"}, {"invalid_transect_left_idx", "invalidTransLeftIdx"},
    {"invalid_transect_right_idx", "invalidTransRightIdx"}, {"left_dist_moved_idx",
    "leftDistMovedIdx"}, {"left_idx", "leftidx"}, {"left_q", "leftQ"}, {"left_q_idx", "leftQIdx"},
    {"left_sign", "leftSign"}, {"left_type", "leftType"}, {"left_zero", "leftzero"},
    {"left_zero_idx", "leftZeroIdx"}, {"low_narrow", "ln"}, {"low_wide", "lw"}, {"mag_error",
    "magError"}, {"mag_error_idx", "magErrorIdx"}, {"mag_var_deg", "magVar_deg"},
    {"mag_var_orig_deg", "magVarOrig_deg"}, {"magvar_idx", "magvarIdx"}, {"man_bot", "manBot"},
    {"man_exp", "manExp"}, {"man_top", "manTop"}, {"mb_dir", "mbDir_deg"}, {"mb_spd_mps",
    "mbSpd_mps"}, {"mb_tests", "mbTests"}, {"meas", "meas_struct"}, {"middle_cells",
    "middleCells"}, {"middle_ens", "middleEns"}, {"moving_bed", "movingBed"}, {"moving_bed_95",
    "movingBed95"}, {"moving_bed_95_user", "movingBed95User"}, {"n_failed", "nFailed"}, {"n_tests",
    "nTests"}, {"nav_ref", "navRef"}, {"near_bed_speed_mps", "nearBedSpeed_mps"}, {"noise_floor",
    "noiseFloor"}, {"norm_data", "normData"}, {"ns_exp", "nsExponent"}, {"ns_exponent",
    "nsexponent"}, {"num_invalid", "numInvalid"}, {"num_sats_ens", "numSatsEns"},
    {"number_ensembles", "numEns2Avg"}, {"orig_coord_sys", "origCoordSys"}, {"orig_nav_ref",
    "origNavRef"}, {"orig_ref", "origNavRef"}, {"orig_sys", "origCoordSys"}, {"original_data",
    "originalData"}, {"per_good_ens", "perGoodEns"}, {"percent_invalid_bt", "percentInvalidBT"},
    {"percent_mb", "percentMB"}, {"pitch_limit", "pitchLimit"}, {"pitch_mean_caution_idx",
    "pitchMeanCautionIdx"}, {"pitch_mean_warning_idx", "pitchMeanWarningIdx"},
    {"pitch_std_caution_idx", "pitchStdCautionIdx"}, {"pp_exp", "ppExponent"}, {"pp_exponent",
    "ppexponent"}, {"processed_source", "processedSource"}, {"q_3p_ns_mean", "q3pNSmean"},
    {"q_3p_ns_opt_mean", "q3pNSoptmean"}, {"q_3p_ns_opt_per_diff", "q3pNSoptperdiff"},
    {"q_3p_ns_per_diff", "q3pNSperdiff"}, {"q_cns_mean", "qCNSmean"}, {"q_cns_opt_mean",
    "qCNSoptmean"}, {"q_cns_opt_per_diff", "qCNSoptperdiff"}, {"q_cns_per_diff", "qCNSperdiff"},
    {"q_man_mean", "qManmean"}, {"q_man_per_diff", "qManperdiff"}, {"q_max_run", "qMaxRun"},
    {"q_max_run_caution", "qRunCaution"}, {"q_max_run_warning", "qRunWarning"}, {"q_pp_mean",
    "qPPmean"}, {"q_pp_opt_mean", "qPPoptmean"}, {"q_pp_opt_per_diff", "qPPoptperdiff"},
    {"q_pp_per_diff", "qPPperdiff"}, {"q_run_threshold_caution", "qRunThresholdCaution"},
    {"q_run_threshold_warning", "qRunThresholdWarning"}, {"q_sensitivity", "qSensitivity"},
    {"q_total", "qTotal"}, {"q_total_caution", "qTotalCaution"}, {"q_total_threshold_caution",
    "qTotalThresholdCaution"}, {"q_total_threshold_warning", "qTotalThresholdWarning"},
    {"q_total_warning", "qTotalWarning"}, {"raw_gga_altitude_m", "rawGGAAltitude_m"},
    {"raw_gga_delta_time", "rawGGADeltaTime"}, {"raw_gga_differential", "rawGGADifferential"},
    {"raw_gga_hdop", "rawGGAHDOP"}, {"raw_gga_lat_deg", "rawGGALat_deg"}, {"raw_gga_lon_deg",
    "rawGGALon_deg"}, {"raw_gga_num_sats", "rawGGANumSats"}, {"raw_gga_serial_time",
    "rawGGASerialTime"}, {"raw_gga_utc", "rawGGAUTC"}, {"raw_vel_mps", "rawVel_mps"},
    {"raw_vtg_course_deg", "rawVTGCourse_deg"}, {"raw_vtg_delta_time", "rawVTGDeltaTime"},
    {"raw_vtg_mode_indicator", "rawVTGModeIndicator"}, {"raw_vtg_speed_mps", "rawVTGSpeed_mps"},
    {"rec_edge_method", "recEdgeMethod"}, {"right_dist_moved_idx", "rightDistMovedIdx"},
    {"right_idx", "rightidx"}, {"right_q", "rightQ"}, {"right_q_idx", "rightQIdx"}, {"right_sign",
    "rightSign"}, {"right_type", "rightType"}, {"right_zero", "rightzero"}, {"right_zero_idx",
    "rightZeroIdx"}, {"roll_limit", "rollLimit"}, {"roll_mean_caution_idx", "rollMeanCautionIdx"},
    {"roll_mean_warning_idx", "rollMeanWarningIdx"}, {"roll_std_caution_idx", "rollStdCautionIdx"},
    {"rssi_units", "rssiUnits"}, {"sel_fit", "selFit"}, {"serial_num", "serialNum"},
    {"sl_cutoff_m", "slCutoff_m"}, {"sl_cutoff_number", "slCutoffNum"}, {"sl_cutoff_percent",
    "slCutoffPer"}, {"sl_cutoff_type", "slCutoffType"}, {"sl_lag_effect_m", "slLagEffect_m"},
    {"smooth_depth", "smoothDepth"}, {"smooth_filter", "smoothFilter"}, {"smooth_lower_limit",
    "smoothLowerLimit"}, {"smooth_speed", "smoothSpeed"}, {"smooth_upper_limit",
    "smoothUpperLimit"}, {"snr_filter", "snrFilter"}, {"snr_rng", "snrRng"}, {"speed_of_sound_mps",
    "speedOfSound_mps"}, {"sta_name", "staName"}, {"sta_number", "staNumber"}, {"start_edge",
    "startEdge"}, {"start_serial_time", "startSerialTime"}, {"station_name", "stationName"},
    {"station_number", "stationNumber"}, {"stationary_cs_track", "stationaryCSTrack"},
    {"stationary_mb_vel", "stationaryMBVel"}, {"stationary_us_track", "stationaryUSTrack"},
    {"system_test", "sysTest"}, {"system_tst", "systemTest"}, {"systematic_user",
    "systematicUser"}, {"t_matrix", "tMatrix"}, {"temperature_deg_c", "temperature_degC"},
    {"test_quality", "testQuality"}, {"time_stamp", "timeStamp"}, {"top_ens", "topEns"},
    {"top_fit_r2", "topfitr2"}, {"top_max_diff", "topmaxdiff"}, {"top_method", "topMethod"},
    {"top_method_auto", "topMethodAuto"}, {"top_method_orig", "topMethodOrig"}, {"top_r2",
    "topr2"}, {"total_95", "total95"}, {"total_95_user", "total95User"}, {"total_uncorrected",
    "totalUncorrected"}, {"transect_duration_sec", "transectDuration_sec"}, {"u_auto", "uAuto"},
    {"u_earth_no_ref_mps", "uEarthNoRef_mps"}, {"u_processed_mps", "uProcessed_mps"},
    {"unit_normalized", "unitNormalized"}, {"unit_normalized_25", "unitNormalized25"},
    {"unit_normalized_75", "unitNormalized75"}, {"unit_normalized_med", "unitNormalizedMed"},
    {"unit_normalized_no", "unitNormalizedNo"}, {"unit_normalized_z", "unitNormalizedz"},
    {"use_2_correct", "use2Correct"}, {"user_discharge_cms", "userQ_cms"}, {"user_rating",
    "userRating"}, {"user_valid", "userValid"}, {"utm_ens_m", "UTMEns_m"}, {"v_earth_no_ref_mps",
    "vEarthNoRef_mps"}, {"v_processed_mps", "vProcessed_mps"}, {"valid_beams", "validBeams"},
    {"valid_data", "validData"}, {"valid_data_method", "validDataMethod"}, {"vb_depths",
    "vbDepths"}, {"vel_method", "velMethod"}, {"vtg_vel", "vtgVel"}, {"vtg_velocity_ens_mps",
    "vtgVelocityEns_mps"}, {"vtg_velocity_method", "vtgVelocityMethod"}, {"w_filter", "wFilter"},
    {"w_filter_threshold", "wFilterThreshold"}, {"w_vel", "wVel"}, {"water_mode", "waterMode"},
    {"wt_depth_filter", "wtDepthFilter"}, {"z_auto", "zAuto"},
  };
  // Returned by reference. Callers must not hold a copy expecting it to change, because the
  // contents are fixed after the first call.
  return table;
}

// Every name crossing into the file goes through here on both sides, so a writer and a reader that
// name the same attribute always reach the same field.
std::string_view field_name(std::string_view attribute) {
  // Built once from the table by an immediately invoked lambda. emplace does not overwrite, so if
  // an attribute appeared twice the first pair would win. Two attributes sharing one field
  // (depth_depth_m and depth_cell_depth_m) is fine, because lookups only go from attribute to
  // field.
  static const std::unordered_map<std::string_view, std::string_view> map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& [attr, field] : create_field_name_table())
      m.emplace(attr, field);
    return m;
  }();
  // For example, "left_idx" becomes "leftidx". An attribute with no entry, such as "threshold" or
  // "rsqr", falls through unchanged and is used as the field name itself.
  const auto it = map.find(attribute);
  return it == map.end() ? attribute : it->second;
}

namespace {

// MatValue::logical is given its elements as doubles, so each bool becomes 1.0 or 0.0. p must
// point at n contiguous elements, which the callers take from an Eigen data() pointer and its
// size().
std::vector<double> to_doubles(const bool* p, Index n) {
  std::vector<double> d(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i)
    d[static_cast<std::size_t>(i)] = p[i] ? 1.0 : 0.0;
  return d;
}

// Converts Eigen's signed Index counts into the std::size_t dimensions MatValue takes. The callers
// only pass sizes, which are never negative.
std::size_t dim(Index n) { return static_cast<std::size_t>(n); }

// The stored shape of a 2-D value: rows x cols as written; a vector or scalar of an older file
// as one row; an empty value as 0 x 0.
std::pair<Index, Index> shape2(const MatValue& v) {
  // An empty value keeps its stored dimensions when it has exactly two, so a 0 x 5 field reads
  // back as 0 x 5. Any other empty value becomes 0 x 0. A non-empty value stored with three
  // dimensions is rejected below rather than flattened.
  const std::vector<std::size_t>& s = v.stored_dims();
  if (v.numel() == 0)
    return {s.size() == 2 ? static_cast<Index>(s[0]) : 0, s.size() == 2 ? static_cast<Index>(s[1]) : 0};
  if (s.size() != 2)
    throw MatError(v.path + " has " + std::to_string(s.size()) + " dimensions, 2 expected");
  return {static_cast<Index>(s[0]), static_cast<Index>(s[1])};
}

// A numeric value (logical or any number class) or MatError.
const MatValue& numeric(const MatValue& v) {
  // Accepts an Empty value as well as numbers, so a [] field passes through and each caller
  // decides what empty means. Text, cells and records throw a MatError naming the field's path.
  if (!v.is_numeric() && v.kind() != MatValue::Kind::Empty)
    throw MatError(v.path + " is not numbers");
  return v;
}

}  // namespace

// Fields are appended to the record in the order the attribute list calls them, after being
// renamed once here.
void MatWriter::value(std::string_view attr, MatValue v) {
  record.append(std::string(field_name(attr)), std::move(v));
}

// A bool goes out as a 1 x 1 logical rather than a double, so it reads back as a logical.
void MatWriter::operator()(std::string_view attr, bool v) {
  value(attr, MatValue::logical({1, 1}, {v ? 1.0 : 0.0}));
}

// An empty optional is written as [], which the optional<double> reader below turns back into an
// empty optional.
void MatWriter::operator()(std::string_view attr, const std::optional<double>& v) {
  value(attr, v ? MatValue::scalar(*v) : MatValue());
}

void MatWriter::operator()(std::string_view attr, const std::optional<int>& v) {
  value(attr, v ? MatValue::scalar(*v) : MatValue());
}

void MatWriter::operator()(std::string_view attr,
                           const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& v) {
  // MatValue holds its numbers as doubles, so the int matrix is cast element by element and keeps
  // its rows x cols shape.
  value(attr, MatValue::matrix(v.cast<double>()));
}

void MatWriter::operator()(std::string_view attr, const ArrayXb& v) {
  // A boolean vector goes out as a 1 x N logical row. The bool-vector reader ignores the stored
  // shape and only counts elements, so a column would read back the same.
  value(attr, MatValue::logical({1, dim(v.size())}, to_doubles(v.data(), v.size())));
}

void MatWriter::operator()(std::string_view attr, const ArrayXXb& v) {
  // The elements are copied in Eigen's storage order and labelled rows x cols. The reader copies
  // them back in that same order, so every element returns to its position.
  value(attr, MatValue::logical({dim(v.rows()), dim(v.cols())}, to_doubles(v.data(), v.size())));
}

// In memory each beam's cells x ensembles slice follows the previous one, which is exactly the
// column-major layout of a cells x ensembles x beams array.
void MatWriter::operator()(std::string_view attr, const Array3d& v) {
  // An empty array becomes [] instead of an array with zero-sized dimensions. read_array3 returns
  // a default array for any value with no elements.
  if (v.empty()) {
    value(attr, MatValue());
    return;
  }
  // The buffer is copied unchanged. Only the dimension labels (rows, cols, slices) carry the
  // file's axis order.
  value(attr, MatValue::array({dim(v.rows()), dim(v.cols()), dim(v.slices())},
                              std::vector<double>(v.data(), v.data() + v.size())));
}

// Same layout as the double version, with each element stored as a logical 1 or 0.
void MatWriter::operator()(std::string_view attr, const Array3b& v) {
  if (v.empty()) {
    value(attr, MatValue());
    return;
  }
  value(attr, MatValue::logical({dim(v.rows()), dim(v.cols()), dim(v.slices())},
                                to_doubles(v.data(), v.size())));
}

// Each string becomes one text cell in a 1 x N cell array. An empty vector gives a 1 x 0 cell,
// which the reader turns back into an empty list because the loop over its cells never runs.
void MatWriter::operator()(std::string_view attr, const std::vector<std::string>& v) {
  std::vector<MatValue> cells;
  cells.reserve(v.size());
  for (const std::string& s : v)
    cells.push_back(MatValue::text(s));
  const std::size_t n = cells.size();  // before the move: arguments are evaluated in any order
  value(attr, MatValue::cell({1, n}, std::move(cells)));
}

void MatWriter::operator()(std::string_view attr, const std::vector<double>& v) {
  // Written as a 1 x N row. The reader returns the stored elements in order and drops the shape.
  value(attr, MatValue::array({1, v.size()}, v));
}

void MatWriter::operator()(std::string_view attr, const std::vector<Index>& v) {
  // The indices are converted to doubles with no shift, unlike one_based. This overload is for
  // values that the file already counts from 0.
  value(attr, MatValue::array({1, v.size()}, std::vector<double>(v.begin(), v.end())));
}

void MatWriter::operator()(std::string_view attr, const std::array<double, 2>& v) {
  // Always a 1 x 2 row, for example the two bounds of a confidence interval.
  value(attr, MatValue::array({1, 2}, {v[0], v[1]}));
}

// Adds 1 to each index, so {0, 4} goes out as [1 5]. MatReader::one_based subtracts it again.
void MatWriter::one_based(std::string_view attr, const std::vector<Index>& v) {
  std::vector<double> d(v.size());
  std::transform(v.begin(), v.end(), d.begin(), [](Index i) { return static_cast<double>(i + 1); });
  const std::size_t n = d.size();  // before the move
  value(attr, MatValue::array({1, n}, std::move(d)));
}

// --- Reading ---

void MatReader::operator()(std::string_view attr, double& v) const {
  // Only a numeric empty value maps to NaN. Every other value, including text, is left to
  // as_scalar.
  const MatValue& m = value(attr);
  // An empty array stands for a number that was never set.
  v = m.is_numeric() && m.numel() == 0 ? kNaN : m.as_scalar();
}

void MatReader::operator()(std::string_view attr, int& v) const {
  // The bound 2e9 stays below the largest int (2147483647), so the cast is always defined. A
  // finite fractional value is cut toward zero by the cast; for example, 3.7 becomes 3.
  const double d = value(attr).as_scalar();
  if (!std::isfinite(d) || std::abs(d) > 2e9)
    throw MatError(value(attr).path + " is not a whole number");
  v = static_cast<int>(d);
}

void MatReader::operator()(std::string_view attr, long& v) const {
  // 9e15 is just under 2^53 (about 9.007e15), the range in which a double still holds every whole
  // number exactly.
  const double d = value(attr).as_scalar();
  if (!std::isfinite(d) || std::abs(d) > 9e15)
    throw MatError(value(attr).path + " is not a whole number");
  v = static_cast<long>(d);
}

// For text, only "On" and "true" give true, so "Off", "false" or any other text give false. An
// empty numeric value gives false, and a number gives true whenever it is nonzero.
void MatReader::operator()(std::string_view attr, bool& v) const {
  const MatValue& m = value(attr);
  if (m.is_text()) {  // "On"/"Off" of some older settings
    v = m.as_text() == "On" || m.as_text() == "true";
    return;
  }
  // The numel test runs first, so as_scalar is never called on an empty value.
  v = m.numel() != 0 && m.as_scalar() != 0.0;
}

void MatReader::operator()(std::string_view attr, std::string& v) const {
  // as_text decides what happens when the field holds anything but text.
  v = value(attr).as_text();
}

void MatReader::operator()(std::string_view attr, std::optional<double>& v) const {
  // Non-numeric or empty values give an empty optional, so the [] written for none round-trips.
  // Otherwise the first element is taken, and a stored NaN stays as a present NaN.
  const MatValue& m = value(attr);
  if (!m.is_numeric() || m.numel() == 0)
    v.reset();
  else
    v = m.as_vector()(0);
}

void MatReader::operator()(std::string_view attr, std::optional<int>& v) const {
  // Built on the optional<double> reader. Unlike the plain int reader, a NaN, an infinity or a
  // value beyond 2e9 gives an empty optional instead of throwing.
  std::optional<double> d;
  (*this)(attr, d);
  if (d && std::isfinite(*d) && std::abs(*d) < 2e9)
    v = static_cast<int>(*d);
  else
    v.reset();
}

void MatReader::operator()(std::string_view attr, ArrayXd& v) const {
  // The value is taken as a flat vector whatever its stored shape. An empty field gives a size-0
  // array.
  const MatValue& m = numeric(value(attr));
  v = m.numel() == 0 ? ArrayXd() : m.as_vector();
}

void MatReader::operator()(std::string_view attr, ArrayXXd& v) const {
  const MatValue& m = numeric(value(attr));
  // The shape comes from the file, so a single row, a single column or an empty 0 x 3 keeps its
  // dimensions. Eigen::Map views the stored doubles and the outer ArrayXXd copies them into owned
  // storage.
  const auto [r, c] = shape2(m);
  v = m.numel() == 0 ? ArrayXXd(r, c)
                     : ArrayXXd(Eigen::Map<const ArrayXXd>(m.data().data(), r, c));
}

void MatReader::operator()(std::string_view attr,
                           Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& v) const {
  // Read as doubles first, so the shape handling and the numeric check are shared. The cast then
  // cuts fractional values toward zero.
  ArrayXXd d;
  (*this)(attr, d);
  v = d.cast<int>();
}

// The stored shape is ignored and each element becomes true when it is nonzero. NaN compares
// unequal to 0.0, so a NaN element reads as true.
void MatReader::operator()(std::string_view attr, ArrayXb& v) const {
  const MatValue& m = numeric(value(attr));
  v.resize(static_cast<Index>(m.numel()));
  for (Index i = 0; i < v.size(); ++i)
    v(i) = m.data()[static_cast<std::size_t>(i)] != 0.0;
}

// Rows and columns come from shape2, and the elements are copied in storage order, matching what
// the ArrayXXb writer produced.
void MatReader::operator()(std::string_view attr, ArrayXXb& v) const {
  const MatValue& m = numeric(value(attr));
  const auto [r, c] = shape2(m);
  v.resize(r, c);
  for (Index i = 0; i < v.size(); ++i)
    v.data()[i] = m.data()[static_cast<std::size_t>(i)] != 0.0;
}

namespace {

// cells x ensembles x beams (a single ensemble stored as cells x beams) back to beams x cells x
// ensembles.
template <typename T>
Array3<T> read_array3(const MatValue& m, std::optional<Index> ensembles_hint = std::nullopt) {
  (void)ensembles_hint;
  // Every empty value reads back as a default array, whatever dimensions it was stored with.
  if (m.numel() == 0)
    return Array3<T>();
  // A 3-D field is read as cells x ensembles x beams. A 2-D field is taken as a single ensemble,
  // so cols becomes 1 and its second dimension is used as the beam count.
  const std::vector<std::size_t>& s = m.stored_dims();
  Index rows = 0, cols = 0, slices = 0;
  if (s.size() == 3) {
    rows = static_cast<Index>(s[0]);
    cols = static_cast<Index>(s[1]);
    slices = static_cast<Index>(s[2]);
  } else if (s.size() == 2) {  // cells x beams: one ensemble
    rows = static_cast<Index>(s[0]);
    cols = 1;
    slices = static_cast<Index>(s[1]);
  } else {
    throw MatError(m.path + " is not a cells x ensembles x beams array");
  }
  // The array is built from the beam count, the cell count and the ensemble count, in that
  // argument order. The elements that follow are copied without reordering.
  Array3<T> a(slices, rows, cols);
  const std::vector<double>& d = m.data();
  // Copies a.size() elements in storage order. For bool, any nonzero value, including NaN, becomes
  // true.
  for (Index i = 0; i < a.size(); ++i) {
    if constexpr (std::is_same_v<T, bool>)
      a.data()[i] = d[static_cast<std::size_t>(i)] != 0.0;
    else
      a.data()[i] = d[static_cast<std::size_t>(i)];
  }
  return a;
}

}  // namespace

void MatReader::operator()(std::string_view attr, Array3d& v) const {
  // The numeric check runs first, so a text or cell field throws before any shape is read.
  v = read_array3<double>(numeric(value(attr)));
}

void MatReader::operator()(std::string_view attr, Array3b& v) const {
  v = read_array3<bool>(numeric(value(attr)));
}

// One text becomes a one-entry list. A cell array gives one entry per cell. Anything else, such as
// the [] written for an empty list, gives an empty list.
void MatReader::operator()(std::string_view attr, std::vector<std::string>& v) const {
  const MatValue& m = value(attr);
  v.clear();
  if (m.is_text()) {
    v.push_back(m.as_text());
    return;
  }
  if (m.kind() != MatValue::Kind::Cell)
    return;  // [] for none
  // A cell that itself holds exactly one cell is unwrapped one level, so {{'text'}} and {'text'}
  // read the same.
  for (const MatValue& c : m.as_cells())
    v.push_back(c.kind() == MatValue::Kind::Cell && c.as_cells().size() == 1
                    ? c.as_cells().front().as_text()
                    : c.as_text());
}

void MatReader::operator()(std::string_view attr, std::vector<double>& v) const {
  const MatValue& m = numeric(value(attr));
  // All stored elements are returned in storage order, and the shape is dropped.
  v = m.data();
}

// Each entry must be finite and between -1 and 9e15, otherwise a MatError names the field. The
// values are kept as they are, with no shift from 1-based numbering.
void MatReader::operator()(std::string_view attr, std::vector<Index>& v) const {
  const MatValue& m = numeric(value(attr));
  v.clear();
  v.reserve(m.data().size());
  for (double d : m.data()) {
    if (!std::isfinite(d) || d < -1 || d > 9e15)
      throw MatError(m.path + " holds an index that is not a whole number");
    v.push_back(static_cast<Index>(d));
  }
}

void MatReader::operator()(std::string_view attr, std::array<double, 2>& v) const {
  // Reads the field as a numeric vector, asking as_vector for two elements, and copies its first
  // two entries into the pair.
  const ArrayXd d = numeric(value(attr)).as_vector(2);
  v = {d(0), d(1)};
}

// Reads through the Index-vector reader, which lets -1 pass, then throws on any entry below 1. For
// example, [1 5] becomes {0, 4}, while [0] throws.
void MatReader::one_based(std::string_view attr, std::vector<Index>& v) const {
  (*this)(attr, v);
  for (Index& i : v) {
    if (i < 1)
      throw MatError(value(attr).path + " holds an index below 1");
    --i;
  }
}

}  // namespace dulo
