#pragma once
// The discharge of one transect: the measured middle layer cell by cell, the unmeasured top and
// bottom layers by extrapolating each ensemble's profile, the ensembles without valid cells, and
// the share of the discharge that rests on interpolated cells and ensembles.
//
// Discharge is the cross product of water and boat velocity integrated over depth and time; its
// sign is referred to the transect's start bank, so that a transect started on either bank gives
// a positive discharge for the same flow.

#include "dulo/numeric/arrays.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

struct TransectData;
struct MovingBedTests;

struct QComp {
  // Discharges in m3/s; per-ensemble arrays over the transect's in-transect ensembles.
  double top = kNaN;
  double middle = kNaN;  // including interpolated cells and ensembles without cells
  double bottom = kNaN;
  ArrayXd top_ens;
  ArrayXXd middle_cells;  // cells x ensembles
  ArrayXd middle_ens;
  ArrayXd bottom_ens;
  double left = kNaN;
  double right = kNaN;
  std::vector<Index> left_idx;
  std::vector<Index> right_idx;
  double total_uncorrected = kNaN;
  double total = kNaN;
  std::optional<double> correction_factor = 1.0;
  double int_cells = kNaN;  // middle discharge of the cells that are not raw-valid
  double int_ens = kNaN;    // discharge of the ensembles that are not raw-valid

  // Computes everything for the transect. The extrapolation methods and exponent override the
  // transect's own settings when given (the sensitivity computation passes them). The moving-bed
  // correction factor stays 1 until moving-bed tests are applied to the measurement.
  void populate_data(const TransectData& transect,
                     std::optional<std::string> top_method = std::nullopt,
                     std::optional<std::string> bot_method = std::nullopt,
                     std::optional<double> exponent = std::nullopt);
  // The same with the measurement's moving-bed tests: a bottom-track referenced transect
  // without composite tracks has its middle, top and bottom corrected by the tests marked for
  // correction (the edges are not corrected).
  void populate_data(const TransectData& transect, const std::vector<MovingBedTests>* mb_tests,
                     std::optional<std::string> top_method = std::nullopt,
                     std::optional<std::string> bot_method = std::nullopt,
                     std::optional<double> exponent = std::nullopt);

  // Top and bottom extrapolation methods with their one exponent.
  struct Extrapolation {
    std::string top_method;
    std::string bot_method;
    double exponent = kNaN;
  };
  // The total discharge of the transect with each extrapolation: for each, exactly the
  // `total_uncorrected` that populate_data gives with it as override. What does not depend on
  // the extrapolation (cross product, time weights, middle cells, the topmost and bottom-most
  // valid cells, the track, edges other than "VectorProf") is computed once for all, and a top
  // or bottom method shared by several extrapolations once for them.
  static std::vector<double> extrapolated_totals(const TransectData& transect,
                                                 const std::vector<Extrapolation>& extrapolations);

  // --- Moving-bed correction ---
  // The factor by which the middle, top and bottom discharge of a bottom-track referenced
  // transect are multiplied: the discharge with the bed's velocity added to the water and the
  // bottom-track velocity of every ensemble over the uncorrected one. `delta_t` holds the time
  // weights of the in-transect ensembles. No value when the factor cannot be formed.
  static std::optional<double> loop_correction_factor(double top_q, double middle_q,
                                                      double bottom_q,
                                                      const TransectData& trans_data,
                                                      const MovingBedTests& mb_data,
                                                      const ArrayXd& delta_t);
  static std::optional<double> stationary_correction_factor(
      double top_q, double middle_q, double bottom_q, const TransectData& trans_data,
      const std::vector<MovingBedTests>& mb_data, const ArrayXd& delta_t);
  // The correction chosen by the tests marked for correction (1 when none applies).
  // Per ensemble, the near-bed velocity (u, v) and its unit vector (unit u, unit v): the mean of
  // the two deepest valid cells carried to 10 % of the depth above the bed by the 1/6 power law.
  static std::array<ArrayXd, 4> near_bed_velocity(const ArrayXXd& u, const ArrayXXd& v,
                                                  const ArrayXd& depth, const ArrayXXd& bin_depth);
  static std::optional<double> moving_bed_correction(const TransectData& transect,
                                                     const std::vector<MovingBedTests>& mb_tests,
                                                     double top_q, double middle_q,
                                                     double bottom_q, const ArrayXd& delta_t);

  // Gives the ensembles whose top, middle and bottom could not be computed (no valid cell) the
  // unit discharge interpolated along the track from their neighbours.
  void interpolate_no_cells(const TransectData& transect);
  // (int_cells, int_ens) of the given top, middle-cell and bottom discharges.
  static std::pair<double, double> discharge_interpolated(const ArrayXd& q_top_ens,
                                                          const ArrayXXd& q_mid_cells,
                                                          const ArrayXd& q_bot_ens,
                                                          const TransectData& transect);

  // The extrapolation routines need no instance: the edges, the moving-bed correction and the
  // sensitivity computation call them with inputs of their own.

  // Signed cross product (cells x all ensembles) of a transect's processed water velocities
  // above the side-lobe cutoff and its selected boat velocity.
  static ArrayXXd cross_product(const TransectData& transect);
  // The same of given water components (cells x ensembles) and boat components (one per
  // ensemble).
  static ArrayXXd cross_product(const ArrayXXd& w_vel_x, const ArrayXXd& w_vel_y,
                                const ArrayXd& b_vel_x, const ArrayXd& b_vel_y,
                                std::string_view start_edge);

  // How the acquisition program weighs ensembles in time: bottom-track interpolation "None"
  // means "WR2", "Linear" "Dulo", anything else "RSL".
  static std::string_view processing_kind(const TransectData& transect);
  // Time weight of each in-transect ensemble: its duration, or for "WR2" the expanded delta time
  // (an ensemble with valid cells carries the durations of the invalid ensembles before it).
  static ArrayXd ensemble_delta_t(const TransectData& transect, const ArrayXXd& xprod);

  // Middle discharge of each cell of the in-transect ensembles.
  static ArrayXXd discharge_middle_cells(const ArrayXXd& xprod, const TransectData& transect,
                                         const ArrayXd& delta_t);

  struct TopVariables {
    ArrayXi idx_top;            // topmost valid cell (0 when none)
    Eigen::ArrayXXi idx_top_3;  // 3 x ensembles: the three topmost valid cells, or -1
    ArrayXd top_rng;            // surface to the top of the topmost valid cell (0 when none)
  };
  static TopVariables top_variables(const ArrayXXd& xprod, const TransectData& transect);
  struct BotVariables {
    ArrayXi idx_bot;  // bottom-most valid cell (-1 when none)
    ArrayXd bot_rng;  // bottom of that cell to the bed (0 when none)
  };
  // `x_prod` holds the in-transect ensembles only.
  static BotVariables bot_variables(const ArrayXXd& x_prod, const TransectData& transect);

  // Top and bottom discharge of each in-transect ensemble; `xprod` covers all ensembles.
  static ArrayXd extrapolate_top(const ArrayXXd& xprod, const TransectData& transect,
                                 const ArrayXd& delta_t, std::string_view top_method,
                                 double exponent);
  static ArrayXd extrapolate_bot(const ArrayXXd& xprod, const TransectData& transect,
                                 const ArrayXd& delta_t, std::string_view bot_method,
                                 double exponent);

  // The extrapolation formulas on any component (cells x ensembles), with cell sizes and
  // depths, depth and height above the bed z of each cell (NaN where the component is). A
  // power-law coefficient per ensemble already fitted to the cells the method uses (all valid
  // cells for "Power", those of the lowest fifth of the depth and the bottom-most one for
  // "No Slip") may be passed.
  static ArrayXd discharge_top(std::string_view top_method, double exponent, const ArrayXi& idx_top,
                               const Eigen::ArrayXXi& idx_top_3, const ArrayXd& top_rng,
                               const ArrayXXd& component, const ArrayXXd& cell_size,
                               const ArrayXXd& cell_depth, const ArrayXd& depth_ens,
                               const ArrayXd& delta_t, const ArrayXXd& z,
                               const ArrayXd* power_coef = nullptr);
  static ArrayXd discharge_bot(std::string_view bot_method, double exponent, const ArrayXi& idx_bot,
                               const ArrayXd& bot_rng, const ArrayXXd& component,
                               const ArrayXXd& cell_size, const ArrayXXd& cell_depth,
                               const ArrayXd& depth_ens, const ArrayXd& delta_t, const ArrayXXd& z,
                               const ArrayXd* power_coef = nullptr);

  // --- Edges: the unmeasured water between the ends of the transect and the banks ---
  // (edge discharge, the edge's ensembles) of "left" or "right". The extrapolation arguments
  // serve the "VectorProf" velocity.
  static std::pair<double, std::vector<Index>> discharge_edge(
      std::string_view edge_loc, const TransectData& transect,
      std::optional<std::string> top_method = std::nullopt,
      std::optional<std::string> bot_method = std::nullopt,
      std::optional<double> exponent = std::nullopt);
  static std::vector<Index> edge_ensembles(std::string_view edge_loc, const TransectData& transect);
  // (sign, magnitude in m/s) of the water velocity at an edge.
  static std::pair<double, double> edge_velocity(const std::vector<Index>& edge_idx,
                                                 const TransectData& transect,
                                                 std::optional<std::string> top_method,
                                                 std::optional<std::string> bot_method,
                                                 std::optional<double> exponent);
  // "MeasMag": (magnitude, sign) of the mean measured velocity of the edge ensembles.
  static std::pair<double, double> edge_velocity_trdi(const std::vector<Index>& edge_idx,
                                                      const TransectData& transect);
  // "Profile": (magnitude, sign) of the depth-averaged velocity of each edge ensemble's profile,
  // fitted with the 1/6 power law.
  static std::pair<double, double> edge_velocity_profile(const std::vector<Index>& edge_idx,
                                                         const TransectData& transect);
  // "VectorProf": (magnitude, sign) of the depth-averaged velocity of the edge ensembles' mean
  // profile, extrapolated to the surface and the bed with the given (or the transect's own)
  // methods and exponent, normal to the course made good.
  static std::pair<double, double> edge_velocity_sontek(
      const std::vector<Index>& edge_idx, const TransectData& transect,
      std::optional<std::string> top_method = std::nullopt,
      std::optional<std::string> bot_method = std::nullopt,
      std::optional<double> exponent = std::nullopt);
  static double edge_coef(std::string_view edge_loc, const TransectData& transect);
  // Per in-transect ensemble: boat velocity, a valid water cell and a depth.
  static ArrayXb valid_edge_ens(const TransectData& transect);

  // Lengths of the runs of false values and of true values, each in the order of the runs.
  static std::pair<std::vector<Index>, std::vector<Index>> compute_run_length(
      const ArrayXb& values);
  // Index lists of the runs of equal consecutive values (a run reaching the last value is not
  // reported).
  static std::vector<std::vector<Index>> group_consecutives(const ArrayXd& values);
};

}  // namespace dulo
