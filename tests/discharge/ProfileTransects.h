#pragma once
// Small transects for the normalized-profile and extrapolation-fitting tests: the water velocity
// of every cell written out, every cell valid and above the side-lobe cutoff (tests take cells
// out as they need), and a bottom-track boat moving at 1 m/s across a river that flows east.

#include "dulo/transect/TransectData.h"

#include <string>

namespace dulo::test {

// Cells at `cell_depth` (m below the surface, the same in every ensemble) of water `depth` deep
// (m, per ensemble), with east and north water velocities u and v (cells x ensembles). From the
// right bank (the south bank for water flowing east) the boat heads north, from the left bank
// south, so the cross product of water and boat velocity is u from the right bank and -u from
// the left.
inline TransectData profile_transect(const ArrayXXd& u, const ArrayXXd& v,
                                     const ArrayXd& cell_depth, const ArrayXd& depth,
                                     const std::string& start_edge = "Right") {
  const Index cells = u.rows(), n = u.cols();
  TransectData t;
  t.file_name = "profile.PD0";
  t.start_edge = start_edge;
  t.checked = true;
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);
  t.w_vel.u_processed_mps = u;
  t.w_vel.v_processed_mps = v;
  t.w_vel.valid_data = Array3b(9, cells, n, true);
  t.w_vel.cells_above_sl = ArrayXXb::Constant(cells, n, true);
  DepthData d;
  d.depth_cell_depth_m = cell_depth.replicate(1, n);
  d.depth_processed_m = depth;
  t.depths.bt_depths = d;
  t.depths.selected = "bt_depths";
  BoatData b;
  b.u_processed_mps = ArrayXd::Zero(n);
  b.v_processed_mps = ArrayXd::Constant(n, start_edge == "Left" ? -1.0 : 1.0);
  t.boat_vel.bt_vel = b;
  t.boat_vel.selected = "bt_vel";
  return t;
}

// One cell in the middle of each 5 % layer of water `depth` deep, surface first.
inline ArrayXd layer_middles(double depth) {
  return (ArrayXd::LinSpaced(20, 0.0, 19.0) + 0.5) * 0.05 * depth;
}

}  // namespace dulo::test
