// The saved-file fields of the discharge classes: each transect's discharge, the extrapolation
// fitting with its normalized profiles, fits and sensitivity, the moving-bed tests and the
// uncertainty. One list of attributes per class serves both writing and reading.

#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/ExtrapQSensitivity.h"
#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/NormData.h"
#include "dulo/discharge/QComp.h"
#include "dulo/discharge/SelectFit.h"
#include "dulo/discharge/Uncertainty.h"
#include "dulo/io/DuloMatFields.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace dulo {

namespace {

// A list of ensemble or message entries; an empty list goes out as [] like every empty value.
template <typename IO, typename V>
void list(IO& io, std::string_view attr, V& v) {
  if constexpr (IO::kWriting) {
    if (v.empty()) {
      io.value(attr, MatValue());
      return;
    }
  }
  io(attr, v);
}

bool all_nan(const MatValue& v) {
  return v.is_numeric() && v.numel() > 0 &&
         std::all_of(v.data().begin(), v.data().end(), [](double d) { return std::isnan(d); });
}

// --- QComp ---

template <typename IO, typename Q>
void qcomp_fields(IO& io, Q& q) {
  io("top", q.top);
  io("middle", q.middle);
  io("bottom", q.bottom);
  io("top_ens", q.top_ens);
  io("middle_cells", q.middle_cells);
  io("middle_ens", q.middle_ens);
  io("bottom_ens", q.bottom_ens);
  io("left", q.left);
  io("right", q.right);
  // Ensemble indices as they are, counted from 0: the file has always held them so.
  list(io, "left_idx", q.left_idx);
  list(io, "right_idx", q.right_idx);
  io("total_uncorrected", q.total_uncorrected);
  io("total", q.total);
  io("correction_factor", q.correction_factor);  // [] when none could be formed
  io("int_cells", q.int_cells);
  io("int_ens", q.int_ens);
}

// --- NormData ---

// The layer pool (`layers`) is not saved: it only spares the composite a second pass over the
// normalized arrays, and a profile without it is pooled from those arrays.
template <typename IO, typename N>
void norm_data_fields(IO& io, N& n) {
  io("file_name", n.file_name);
  io("cell_depth_normalized", n.cell_depth_normalized);
  io("unit_normalized", n.unit_normalized);
  io("unit_normalized_med", n.unit_normalized_med);
  io("unit_normalized_no", n.unit_normalized_no);
  io("unit_normalized_z", n.unit_normalized_z);
  io("unit_normalized_25", n.unit_normalized_25);
  io("unit_normalized_75", n.unit_normalized_75);
  io("data_type", n.data_type);
  io("data_extent", n.data_extent);
  io.one_based("valid_data", n.valid_data);  // layer numbers counted from 1 in the file
}

// --- SelectFit ---

// The fitted curves go out as columns; a fit without a curve writes NaN for it.
template <typename IO, typename S>
void curves(IO& io, S& s) {
  if constexpr (IO::kWriting) {
    if (s.u.size() == 0) {
      io.value("u", MatValue::scalar(kNaN));
      io.value("z", MatValue::scalar(kNaN));
      io("u_auto", s.u_auto);
      io("z_auto", s.z_auto);
    } else {
      io.value("u", MatValue::column(s.u));
      io.value("z", MatValue::column(s.z));
      io.value("u_auto", MatValue::column(s.u_auto));
      io.value("z_auto", MatValue::column(s.z_auto));
    }
  } else {
    io("u", s.u);
    io("z", s.z);
    io("u_auto", s.u_auto);
    io("z_auto", s.z_auto);
    if (s.u.size() == 1 && std::isnan(s.u(0))) {  // the NaN of a fit without a curve
      s.u.resize(0);
      s.z.resize(0);
    }
  }
}

// Two bounds; a single NaN (a fit that found no interval) reads back as two.
template <typename IO, typename S>
void confidence_interval(IO& io, S& s) {
  if constexpr (IO::kWriting) {
    io("exponent_95_ci", s.exponent_95_ci);
  } else {
    const MatValue& v = io.value("exponent_95_ci");
    if (v.is_empty() || (v.numel() == 1 && all_nan(v)))
      s.exponent_95_ci = {kNaN, kNaN};
    else
      io("exponent_95_ci", s.exponent_95_ci);
  }
}

template <typename IO, typename S>
void select_fit_fields(IO& io, S& s) {
  io("fit_method", s.fit_method);
  io("top_method", s.top_method);
  io("bot_method", s.bot_method);
  io("exponent", s.exponent);
  io("exp_method", s.exp_method);
  curves(io, s);
  io("residuals", s.residuals);
  io("coef", s.coef);
  io("top_method_auto", s.top_method_auto);
  io("bot_method_auto", s.bot_method_auto);
  io("exponent_auto", s.exponent_auto);
  io("top_fit_r2", s.top_fit_r2);
  io("top_r2", s.top_r2);
  io("top_max_diff", s.top_max_diff);
  io("bot_diff", s.bot_diff);
  io("bot_r2", s.bot_r2);
  io("fit_r2", s.fit_r2);
  io("ns_exponent", s.ns_exponent);
  io("pp_exponent", s.pp_exponent);
  io("rsqr", s.rsqr);
  confidence_interval(io, s);
  io("data_type", s.data_type);
}

// --- ExtrapQSensitivity ---

template <typename IO, typename S>
void sensitivity_fields(IO& io, S& s) {
  io("q_pp_mean", s.q_pp_mean);
  io("q_cns_mean", s.q_cns_mean);
  io("q_cns_opt_mean", s.q_cns_opt_mean);
  io("q_3p_ns_mean", s.q_3p_ns_mean);
  io("q_3p_ns_opt_mean", s.q_3p_ns_opt_mean);
  if constexpr (!IO::kWriting)
    s.q_pp_per_diff = kNaN;  // files of before its time have none
  io.optional_field("q_pp_per_diff", s.q_pp_per_diff);
  io("q_pp_opt_per_diff", s.q_pp_opt_per_diff);
  io("q_cns_per_diff", s.q_cns_per_diff);
  io("q_cns_opt_per_diff", s.q_cns_opt_per_diff);
  io("q_3p_ns_per_diff", s.q_3p_ns_per_diff);
  io("q_3p_ns_opt_per_diff", s.q_3p_ns_opt_per_diff);
  io("pp_exp", s.pp_exp);
  io("ns_exp", s.ns_exp);
  // The manual combination exists only for a composite fitted by hand; without it the file may
  // hold nothing but an empty top method.
  bool manual = true;
  if constexpr (!IO::kWriting) {
    const MatValue* top = io.find("man_top");
    manual = top != nullptr && !top->is_empty();
  }
  if (manual) {
    io("man_top", s.man_top);
    io("man_bot", s.man_bot);
    io("man_exp", s.man_exp);
    io("q_man_mean", s.q_man_mean);
    io("q_man_per_diff", s.q_man_per_diff);
  }
}

// --- ComputeExtrap ---

template <typename IO, typename C>
void compute_extrap_fields(IO& io, C& c) {
  io("threshold", c.threshold);
  io("subsection", c.subsection);
  io("fit_method", c.fit_method);
  io.objects("norm_data", c.norm_data);
  io.objects("sel_fit", c.sel_fit);
  io.object("q_sensitivity", c.q_sensitivity);
  list(io, "messages", c.messages);
  if constexpr (!IO::kWriting) {
    // A fit describes the profile of the same position.
    for (std::size_t i = 0; i < c.sel_fit.size() && i < c.norm_data.size(); ++i)
      c.sel_fit[i].data_type = c.norm_data[i].data_type;
  }
}

// --- MovingBedTests ---

template <typename IO, typename T>
void moving_bed_test_fields(IO& io, T& t) {
  io("type", t.type);
  io.object("transect", t.transect);
  io("duration_sec", t.duration_sec);
  io("percent_invalid_bt", t.percent_invalid_bt);
  // Loop tests only: [] for a stationary test.
  io("compass_diff_deg", t.compass_diff_deg);
  io("flow_dir", t.flow_dir);
  io("mb_dir", t.mb_dir);
  io("dist_us_m", t.dist_us_m);
  io("flow_spd_mps", t.flow_spd_mps);
  io("mb_spd_mps", t.mb_spd_mps);
  io("percent_mb", t.percent_mb);
  if constexpr (IO::kWriting) {
    io("moving_bed", t.moving_bed);
  } else {
    // A test never processed holds NaN here.
    const MatValue& v = io.value("moving_bed");
    if (all_nan(v))
      t.moving_bed.clear();
    else
      io("moving_bed", t.moving_bed);
  }
  io("user_valid", t.user_valid);
  io("test_quality", t.test_quality);
  io("use_2_correct", t.use_2_correct);
  io("selected", t.selected);
  list(io, "messages", t.messages);  // a cell of texts, even for one
  io("near_bed_speed_mps", t.near_bed_speed_mps);
  io("stationary_us_track", t.stationary_us_track);
  io("stationary_cs_track", t.stationary_cs_track);
  io("stationary_mb_vel", t.stationary_mb_vel);
}

// --- Uncertainty ---

template <typename IO, typename U>
void uncertainty_fields(IO& io, U& u) {
  io("cov", u.cov);
  io("cov_95", u.cov_95);
  io("invalid_95", u.invalid_95);
  io("edges_95", u.edges_95);
  io("extrapolation_95", u.extrapolation_95);
  io("moving_bed_95", u.moving_bed_95);
  io("systematic", u.systematic);
  io("total_95", u.total_95);
  // The hydrographer's overrides: [] where none was given (0 is an override).
  io("cov_95_user", u.cov_95_user);
  io("invalid_95_user", u.invalid_95_user);
  io("edges_95_user", u.edges_95_user);
  io("extrapolation_95_user", u.extrapolation_95_user);
  io("moving_bed_95_user", u.moving_bed_95_user);
  io("systematic_user", u.systematic_user);
  io("total_95_user", u.total_95_user);
}

}  // namespace

void write_fields(MatWriter& io, const QComp& x) { qcomp_fields(io, x); }
void read_fields(const MatReader& io, QComp& x) { qcomp_fields(io, x); }
void write_fields(MatWriter& io, const NormData& x) { norm_data_fields(io, x); }
void read_fields(const MatReader& io, NormData& x) { norm_data_fields(io, x); }
void write_fields(MatWriter& io, const SelectFit& x) { select_fit_fields(io, x); }
void read_fields(const MatReader& io, SelectFit& x) { select_fit_fields(io, x); }
void write_fields(MatWriter& io, const ExtrapQSensitivity& x) { sensitivity_fields(io, x); }
void read_fields(const MatReader& io, ExtrapQSensitivity& x) { sensitivity_fields(io, x); }
void write_fields(MatWriter& io, const ComputeExtrap& x) { compute_extrap_fields(io, x); }
void read_fields(const MatReader& io, ComputeExtrap& x) { compute_extrap_fields(io, x); }
void write_fields(MatWriter& io, const MovingBedTests& x) { moving_bed_test_fields(io, x); }
void read_fields(const MatReader& io, MovingBedTests& x) { moving_bed_test_fields(io, x); }
void write_fields(MatWriter& io, const Uncertainty& x) { uncertainty_fields(io, x); }
void read_fields(const MatReader& io, Uncertainty& x) { uncertainty_fields(io, x); }

}  // namespace dulo
