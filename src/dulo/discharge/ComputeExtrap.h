#pragma once
// The measurement's extrapolation fitting: the normalized profile of every transect and of the
// composite of the checked transects, and the fit chosen for each. The composite's automatic fit
// gives the measurement's extrapolation methods and exponent.
//
// The discharge sensitivity to the extrapolation (`q_sensitivity`) recomputes every checked
// transect's discharge several times, so it is rebuilt only where asked: every operation that
// changes the fits rebuilds it unless its `compute_qsens` (or `compute_sensitivity`) is false.
// A caller that applies the processing settings right after a change, which builds the
// sensitivity once more anyway, passes false and leaves the one build to that step.

#include "dulo/discharge/ExtrapQSensitivity.h"
#include "dulo/discharge/NormData.h"
#include "dulo/discharge/SelectFit.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

struct TransectData;

struct ComputeExtrap {
  double threshold = 20.0;  // percent of the median layer count a valid layer must exceed
  std::array<double, 2> subsection{0.0, 100.0};  // part of each transect used, % of discharge
  std::string fit_method = "Automatic";          // or "Manual"
  std::vector<NormData> norm_data;  // one per transect in measurement order, the composite last
  std::vector<SelectFit> sel_fit;   // indexed as norm_data
  std::vector<std::string> messages;
  std::optional<ExtrapQSensitivity> q_sensitivity;  // no value until built

  // Fits the unit-discharge profiles of the measurement with the default threshold and the
  // whole of each transect, automatically; builds the sensitivity if asked.
  void populate_data(const std::vector<TransectData>& transects, bool compute_sensitivity = true);

  // Normalized profiles of every transect (checked or not) and their composite, then the fits:
  // in "Manual" mode each transect keeps its own methods and exponent and the composite its
  // current fit; otherwise every profile is fitted anew. The sensitivity is left as it is.
  void process_profiles(const std::vector<TransectData>& transects, std::string_view data_type);

  // Refits profile `idx` (the composite is the last) with the new fit method; in "Manual" mode a
  // method or exponent not given keeps that fit's current one. A new composite fit rebuilds the
  // sensitivity when `compute_qsens` is set.
  void change_fit_method(const std::vector<TransectData>& transects,
                         std::string_view new_fit_method, std::size_t idx,
                         std::optional<std::string> top = std::nullopt,
                         std::optional<std::string> bot = std::nullopt,
                         std::optional<double> exponent = std::nullopt, bool compute_qsens = true);
  // The same without the transects: the sensitivity is not rebuilt.
  void change_fit_method(std::string_view new_fit_method, std::size_t idx,
                         std::optional<std::string> top = std::nullopt,
                         std::optional<std::string> bot = std::nullopt,
                         std::optional<double> exponent = std::nullopt);

  // New threshold, subsection or data type: the profiles and fits anew, then the sensitivity
  // when `compute_qsens` is set. The data type itself is not kept here.
  void change_threshold(const std::vector<TransectData>& transects, std::string_view data_type,
                        double threshold_in, bool compute_qsens = true);
  void change_extents(const std::vector<TransectData>& transects, std::string_view data_type,
                      std::array<double, 2> extents, bool compute_qsens = true);
  void change_data_type(const std::vector<TransectData>& transects, std::string_view data_type,
                        bool compute_qsens = true);
  // Back to unit discharge, the default threshold and the whole of each transect.
  void change_data_auto(const std::vector<TransectData>& transects, bool compute_qsens = true);

  // A new sensitivity from the transects and the current fits.
  void update_q_sensitivity(const std::vector<TransectData>& transects);
};

}  // namespace dulo
