#pragma once
// Depths of a transect. DepthData holds one source: the four slant bottom-track beams, a
// vertical beam, or an external depth sounder. It screens the raw depths with a filter, gives
// one depth per ensemble (for bottom track a weighted mean of the beams), fills invalid
// ensembles by an interpolation and follows draft and speed-of-sound changes. It also carries
// the depth-cell geometry the water velocities and the discharge use. DepthStructure holds the
// sources, names the selected one and builds the composite depth.

#include "dulo/numeric/arrays.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

struct TransectData;

struct DepthData {
  ArrayXXd depth_orig_m;                      // beams x N, as read (with the draft of the files)
  ArrayXXd depth_beams_m;                     // beams x N, after draft and speed-of-sound changes
  ArrayXd depth_processed_m;                  // N
  ArrayXd depth_freq_kHz;                     // per ensemble, or a single value
  std::vector<Index> depth_invalid_index;     // from saved files only
  std::string depth_source;                   // "BT", "VB" or "DS"
  std::vector<std::string> depth_source_ens;  // "BT", "VB", "DS", "IN" or "NA"
  double draft_orig_m = kNaN;
  double draft_use_m = kNaN;
  ArrayXXd depth_cell_depth_orig_m;  // cells x N
  ArrayXXd depth_cell_size_orig_m;
  ArrayXXd depth_cell_depth_m;
  ArrayXXd depth_cell_size_m;
  ArrayXXd smooth_depth;  // beams x N; empty until the smooth filter first runs
  ArrayXXd smooth_upper_limit;
  ArrayXXd smooth_lower_limit;
  std::string avg_method;         // "IDW" or "Simple" (BT); "None" otherwise
  std::string filter_type;        // "None", "Smooth" or "TRDI"
  std::string interp_type;        // "None", "HoldLast", "Smooth" or "Linear"
  std::string valid_data_method;  // "Dulo" or "TRDI"
  ArrayXb valid_data;             // N
  ArrayXXb valid_beams;           // beams x N

  Index n_ensembles() const { return depth_orig_m.cols(); }

  void populate_data(const ArrayXXd& depth_in, std::string source_in, const ArrayXd& freq_in,
                     double draft_in, const ArrayXXd& cell_depth_in, const ArrayXXd& cell_size_in);
  // Draft and speed-of-sound changes move the depths and the cells; a depth sounder's own
  // depths stay, its copy of the ADCP's cells follows like every other source's.
  void change_draft(double draft);
  void sos_correction(double ratio);
  void sos_correction(const ArrayXd& ratio);  // one ratio per ensemble
  // Filter "Off"/"None"/no value, "Smooth" or "TRDI".
  void apply_filter(const TransectData& transect,
                    std::optional<std::string> filter_type = std::nullopt);
  void apply_interpolation(const TransectData& transect,
                           std::optional<std::string> method = std::nullopt);
  // Composite codes: 1 "BT", 2 "VB", 3 "DS", 4 "IN", 0 "NA".
  void apply_composite(const ArrayXd& comp_depth, const ArrayXi& comp_source);
  void compute_avg_bt_depth(std::optional<std::string> method = std::nullopt);
  void valid_mean_data();
  void filter_none();
  void filter_smooth(const TransectData& transect);
  void filter_trdi();
  void interpolate_none();
  void interpolate_hold_last();
  void interpolate_smooth(const TransectData& transect);
  void interpolate_linear(const TransectData& transect);
  // Mean depth per ensemble (column) of beams x N depths: "Simple" or inverse-range weighted.
  static ArrayXd average_depth(const ArrayXXd& depth, double draft, std::string_view method);
  // Running interquartile range of the half_width points on each side of each point.
  static ArrayXd run_iqr(Index half_width, const ArrayXd& data);
};

struct DepthStructure {
  std::string selected;  // "bt_depths", "vb_depths" or "ds_depths"
  std::optional<DepthData> bt_depths;
  std::optional<DepthData> vb_depths;
  std::optional<DepthData> ds_depths;
  std::string composite = "On";

  const DepthData* get(std::string_view name) const {
    const std::optional<DepthData>* d = slot(name);
    return d && *d ? &**d : nullptr;
  }
  DepthData* get(std::string_view name) {
    return const_cast<DepthData*>(std::as_const(*this).get(name));
  }
  const DepthData* selected_data() const { return get(selected); }

  void add_depth_object(const ArrayXXd& depth_in, std::string_view source_in,
                        const ArrayXd& freq_in, double draft_in, const ArrayXXd& cell_depth_in,
                        const ArrayXXd& cell_size_in);
  void depth_filter(const TransectData& transect, std::optional<std::string> filter_method);
  void depth_interpolation(const TransectData& transect, std::optional<std::string> method);
  void composite_depths(const TransectData& transect,
                        std::optional<std::string> setting = std::nullopt);
  void sos_correction(double ratio);
  void sos_correction(const ArrayXd& ratio);

 private:
  const std::optional<DepthData>* slot(std::string_view name) const {
    if (name == "bt_depths")
      return &bt_depths;
    if (name == "vb_depths")
      return &vb_depths;
    if (name == "ds_depths")
      return &ds_depths;
    return nullptr;
  }
};

}  // namespace dulo
