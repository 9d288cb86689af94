#pragma once
// Water-track velocities of a transect, one value per depth cell and ensemble: as measured, in
// earth coordinates without and with the navigation reference, limited to the cells above the
// side-lobe cutoff, screened by a stack of filters, and interpolated where invalid.

#include "dulo/numeric/abba_2d_interpolation.h"
#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

struct TransectData;
struct Sensors;
struct InstrumentData;
struct BoatStructure;

// Rows of WaterData::valid_data.
namespace water_row {
inline constexpr Index kAll = 0;       // valid in every row below
inline constexpr Index kRaw = 1;       // above the cutoff, referenced velocity present
inline constexpr Index kDiff = 2;      // difference velocity
inline constexpr Index kVert = 3;      // vertical velocity
inline constexpr Index kSmooth = 4;    // smooth filter
inline constexpr Index kBeam = 5;      // beam filter
inline constexpr Index kExcluded = 6;  // beyond the excluded distance (and above the cutoff)
inline constexpr Index kSnr = 7;       // SNR range
inline constexpr Index kDepth = 8;     // the ensemble has a depth
}  // namespace water_row

// Water filter settings of one filter operation; only the given ones apply.
struct WaterFilterSettings {
  std::optional<int> beam{};
  std::optional<std::string> difference{};
  std::optional<double> difference_threshold{};
  std::optional<std::string> vertical{};
  std::optional<double> vertical_threshold{};
  std::optional<std::string> other{};  // smooth filter: "Auto" or "Off"
  std::optional<double> excluded{};
  std::optional<std::string> snr{};
  std::optional<std::string> wt_depth{};  // "On" or "Off"
  bool any() const {
    return beam || difference || difference_threshold || vertical || vertical_threshold || other ||
           excluded || snr || wt_depth;
  }
};

struct WaterData {
  Array3d raw_vel_mps;  // 4 x cells x N: beams, or u, v, w, d
  ArrayXd frequency;    // kHz, per ensemble
  std::string orig_coord_sys;
  std::string coord_sys;
  std::string orig_nav_ref;
  std::string nav_ref;
  Array3d corr;            // 4 x cells x N
  Array3d rssi;            // 4 x cells x N
  std::string rssi_units;  // "Counts", "dB" or "SNR"
  std::string water_mode;
  double blanking_distance_m = kNaN;
  ArrayXXb cells_above_sl;     // cells x N, for the selected depth
  ArrayXXb cells_above_sl_bt;  // cells x N, for bottom-track depths as read
  ArrayXd sl_lag_effect_m;     // per ensemble, or one value
  double sl_cutoff_percent = kNaN;
  double sl_cutoff_number = kNaN;
  std::string sl_cutoff_type;  // "Percent" or "Number"
  ArrayXd sl_cutoff_m;
  ArrayXXd u_earth_no_ref_mps;
  ArrayXXd v_earth_no_ref_mps;
  ArrayXXd u_mps;
  ArrayXXd v_mps;
  ArrayXXd w_mps;
  ArrayXXd d_mps;
  ArrayXXd u_processed_mps;
  ArrayXXd v_processed_mps;
  std::vector<Index> invalid_index;
  std::vector<double> num_invalid;
  Array3b valid_data;  // 9 x cells x N, rows in water_row
  int beam_filter = 3;
  std::string d_filter;
  double d_filter_threshold = kNaN;
  std::string w_filter;
  double w_filter_threshold = kNaN;
  double excluded_dist_m = kNaN;
  std::string smooth_filter;  // "Auto" or "Off" ("Off" also for false)
  ArrayXd smooth_speed;       // a single NaN while the smooth filter is off
  ArrayXd smooth_upper_limit;
  ArrayXd smooth_lower_limit;
  std::string snr_filter = "Off";
  ArrayXd snr_rng;
  std::string wt_depth_filter;  // "On" or "Off"
  std::string interpolate_ens;
  std::string interpolate_cells;

  Index n_cells() const { return u_mps.rows(); }
  Index n_ensembles() const { return u_mps.cols(); }

  // --- Filling, coordinates, reference ---
  struct Surface {            // separate surface cells (RiverRay, RiverPro, RioPro)
    Array3d vel, rssi, corr;  // 4 x surface cells x N
    ArrayXd num_cells;        // per ensemble
  };
  void populate_data(const Array3d& vel_in, const ArrayXd& freq_in, std::string coord_sys_in,
                     std::string nav_ref_in, const Array3d& rssi_in, std::string rssi_units_in,
                     double excluded_dist_in, const ArrayXXb& cells_above_sl_in,
                     double sl_cutoff_per_in, double sl_cutoff_num_in,
                     std::string sl_cutoff_type_in, const ArrayXd& sl_lag_effect_in,
                     std::string wm_in, double blank_in, const Array3d& corr_in = Array3d(),
                     const Surface* surface = nullptr, const ArrayXd& sl_cutoff_m_in = ArrayXd());
  void change_coord_sys(std::string_view new_coord_sys, const Sensors& sensors,
                        const InstrumentData& adcp);
  void set_nav_reference(const BoatStructure& boat_vel);
  void change_heading(const BoatStructure& boat_vel, const ArrayXd& heading_change_deg);
  void sos_correction(const ArrayXd& ratio);  // one value, or one per ensemble
  void adjust_side_lobe(const TransectData& transect);

  // --- Filters ---
  void apply_filter(const TransectData& transect, const WaterFilterSettings& settings = {});
  void filter_beam(int setting, const TransectData* transect = nullptr);
  void filter_diff_vel(std::string_view setting, std::optional<double> threshold = std::nullopt);
  void filter_vert_vel(std::string_view setting, std::optional<double> threshold = std::nullopt);
  void filter_smooth(const TransectData& transect, std::string_view setting);
  void filter_snr(std::string_view setting);
  void filter_wt_depth(const TransectData& transect, std::string_view setting);
  void filter_excluded(const TransectData& transect, double setting);
  void compute_snr_rng();
  // Recomputes row 0 from rows 1 to 8.
  void all_valid_data();

  // --- Interpolation ---
  // "None" stands for the stored method.
  void apply_interpolation(const TransectData& transect, std::string_view ens_interp = "None",
                           std::string_view cells_interp = "None");
  void interpolate_abba(const TransectData& transect);
  // Values for the invalid cells of `wt` (targets: invalid in `valid`, valid in row 6), or no
  // value when there is nothing to interpolate from.
  static std::optional<AbbaResult> compute_abba_interpolation(const WaterData& wt,
                                                              const ArrayXXb& valid,
                                                              const TransectData& transect);
  void interpolate_ens_none();
  void interpolate_ens_next();
  void interpolate_ens_hold_last();
  void interpolate_ens_hold_last_9();
  void interpolate_ens_linear(const TransectData& transect);
  void interpolate_cells_none();
  void interpolate_cells_trdi(const TransectData& transect);
  void interpolate_cells_linear(const TransectData& transect);
  ArrayXXb estimate_processed_valid_cells(const TransectData& transect) const;

 private:
  // The automatic beam filter: the 3-beam solutions (above the cutoff) that agree within half
  // with the values interpolated for them from their neighbours stay valid in row 5.
  void judge_three_beam_solutions(const TransectData& transect, const ArrayXXb& three_beam);
};

}  // namespace dulo
