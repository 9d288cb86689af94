/*
 * Builds the extrapolation profiles and fits. process_profiles normalizes each transect in
 * parallel, pools them into the composite kept last, then fits every profile; each change_ method
 * sets one parameter and reruns it. The sensitivity is rebuilt afterwards, only when asked, from
 * the fits just made.
 */
#include "dulo/discharge/ComputeExtrap.h"

#include "dulo/numeric/parallel.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <utility>

namespace dulo {

void ComputeExtrap::populate_data(const std::vector<TransectData>& transects,
                                  bool compute_sensitivity) {
  // Resets the fit mode too, so a fresh measurement is fitted automatically whatever was set
  // before.
  threshold = 20.0;
  subsection = {0.0, 100.0};
  fit_method = "Automatic";
  process_profiles(transects, "q");
  if (compute_sensitivity)
    update_q_sensitivity(transects);
}

void ComputeExtrap::process_profiles(const std::vector<TransectData>& transects,
                                     std::string_view data_type) {
  // Every attribute of each profile is filled anew; keeping the objects keeps their storage.
  norm_data.resize(transects.size() + 1);
  // The transects are normalized side by side, each into its own profile.
  parallel_for(static_cast<Index>(transects.size()), [&](Index n) {
    // Each index writes only its own profile, so the parallel calls share no output.
    const auto k = static_cast<std::size_t>(n);
    norm_data[k].populate_data(transects[k], data_type, threshold, subsection);
  });
  // Built only after every transect's profile is filled, since it reads them from norm_data.
  NormData& composite = norm_data.back();
  composite.create_composite(transects, norm_data, threshold);
  // The transects' values pooled by layer have served the composite.
  for (std::size_t n = 0; n < transects.size(); ++n)
    norm_data[n].layers.reset();

  if (fit_method == "Manual") {
    // Each transect keeps the methods set on it; the composite keeps its fit.
    if (sel_fit.size() != norm_data.size()) {
      // resize keeps the front entries, not the last: with 3 transects and 2 old fits, the old
      // composite would land at index 1, a transect's slot, so it is saved and put back at the
      // end.
      SelectFit kept = sel_fit.empty() ? SelectFit() : sel_fit.back();
      sel_fit.resize(norm_data.size());
      sel_fit.back() = std::move(kept);
    }
    for (std::size_t n = 0; n < transects.size(); ++n) {
      const ExtrapData& e = transects[n].extrap;
      // Each transect refits with its stored top, bottom and exponent; the composite's entry is
      // left as it is.
      sel_fit[n].populate_data(norm_data[n], "Manual", e.top_method, e.bot_method, e.exponent);
    }
  } else {
    sel_fit.assign(norm_data.size(), SelectFit());
    for (std::size_t n = 0; n < norm_data.size(); ++n)
      sel_fit[n].populate_data(norm_data[n], fit_method);
  }

  // A near-surface profile that a straight line follows well but the power law misses.
  const SelectFit& fit = sel_fit.back();
  // A NaN top_fit_r2 gives no message; otherwise either r² above 0.9 with a difference beyond 0.2
  // in magnitude adds one, and messages is never cleared here.
  if (!std::isnan(fit.top_fit_r2) && (fit.top_fit_r2 > 0.9 || fit.top_r2 > 0.9) &&
      std::abs(fit.top_max_diff) > 0.2)
    messages.emplace_back("The measurement profile may warrant a 3-point fit at the top");
}

void ComputeExtrap::change_fit_method(const std::vector<TransectData>& transects,
                                      std::string_view new_fit_method, std::size_t idx,
                                      std::optional<std::string> top,
                                      std::optional<std::string> bot,
                                      std::optional<double> exponent, bool compute_qsens) {
  // Refits first, so the sensitivity built next sees the new composite fit.
  change_fit_method(new_fit_method, idx, std::move(top), std::move(bot), exponent);
  // Only the composite's fit decides the sensitivity's reference and manual mean.
  if (compute_qsens && idx + 1 == sel_fit.size())
    update_q_sensitivity(transects);
}

// Sets the mode for the whole extrapolation even when idx names one transect, so a later
// process_profiles follows it; at throws for an idx out of range.
void ComputeExtrap::change_fit_method(std::string_view new_fit_method, std::size_t idx,
                                      std::optional<std::string> top,
                                      std::optional<std::string> bot,
                                      std::optional<double> exponent) {
  fit_method = std::string(new_fit_method);
  sel_fit.at(idx).populate_data(norm_data.at(idx), new_fit_method, std::move(top), std::move(bot),
                                exponent);
}

void ComputeExtrap::change_threshold(const std::vector<TransectData>& transects,
                                     std::string_view data_type, double threshold_in,
                                     bool compute_qsens) {
  threshold = threshold_in;
  process_profiles(transects, data_type);
  if (compute_qsens)
    update_q_sensitivity(transects);
}

void ComputeExtrap::change_extents(const std::vector<TransectData>& transects,
                                   std::string_view data_type, std::array<double, 2> extents,
                                   bool compute_qsens) {
  subsection = extents;
  process_profiles(transects, data_type);
  if (compute_qsens)
    update_q_sensitivity(transects);
}

void ComputeExtrap::change_data_type(const std::vector<TransectData>& transects,
                                     std::string_view data_type, bool compute_qsens) {
  // The data type is passed through, not stored, so later changes must be given it again.
  process_profiles(transects, data_type);
  if (compute_qsens)
    update_q_sensitivity(transects);
}

void ComputeExtrap::change_data_auto(const std::vector<TransectData>& transects,
                                     bool compute_qsens) {
  // Same defaults as populate_data, but the fit mode is kept: a manual mode stays manual.
  threshold = 20.0;
  subsection = {0.0, 100.0};
  process_profiles(transects, "q");
  if (compute_qsens)
    update_q_sensitivity(transects);
}

void ComputeExtrap::update_q_sensitivity(const std::vector<TransectData>& transects) {
  // Built in a local and moved in, so a failing build leaves the previous sensitivity in place.
  ExtrapQSensitivity sensitivity;
  sensitivity.populate_data(transects, sel_fit);
  q_sensitivity = std::move(sensitivity);
}

}  // namespace dulo
