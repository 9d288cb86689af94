#pragma once
// Transects of a river whose velocity follows the power law u = a (z/H)^b at height z above a
// bed H deep, flowing east and crossed by a bottom-tracking boat at `boat` m/s, one ensemble a
// second. The bed's depth varies from ensemble to ensemble; cells of 0.25 m from 0.5 m below the
// surface hold the exact mean velocity of their layer and are measured down to `measured` of
// the depth, so that the power law with the river's own exponent gives the discharge of every
// ensemble exactly: boat * a * H / (b + 1).

#include "dulo/numeric/common_functions.h"
#include "dulo/transect/TransectData.h"

#include <cmath>
#include <string>

namespace dulo::test {

struct PowerLawRiver {
  double a = 1.2;
  double b = 0.1667;
  double boat = 0.8;
  double measured = 0.85;  // part of the depth measured
  Index cells = 24;
  Index ensembles = 30;
  double depth_mean = 4.0;
  double depth_swing = 1.5;

  double depth(Index i) const {
    return depth_mean + depth_swing * std::sin(0.3 * static_cast<double>(i));
  }
  double cell_depth(Index k) const { return 0.625 + 0.25 * static_cast<double>(k); }
  // Mean velocity of the layer of `size` centred at `z` above a bed `h` deep.
  double layer_mean(double h, double z, double size) const {
    return a * std::pow(h, -b) * (std::pow(z + size / 2, b + 1) - std::pow(z - size / 2, b + 1)) /
           ((b + 1) * size);
  }
  // The true discharge of the whole transect, edges aside.
  double q_true() const {
    double q = 0.0;
    for (Index i = 0; i < ensembles; ++i)
      q += boat * a * depth(i) / (b + 1);
    return q;
  }

  // A TRDI transect from the given bank (the boat heads north from the right bank, the south
  // one for water flowing east, and south from the left), its water velocities interpolated
  // with Dulo's settings (every ensemble's time its own), "MeasMag" triangular edges of 3 m over
  // 5 ensembles and its extrapolation set to the river's law.
  TransectData transect(const std::string& start_edge) const {
    TransectData t;
    t.file_name = "power_law_" + start_edge + ".PD0";
    t.adcp.manufacturer = "TRDI";
    t.start_edge = start_edge;
    t.checked = true;
    t.date_time.ens_duration_sec = ArrayXd::Ones(ensembles);
    for (Index i = 0; i < ensembles; ++i)
      t.in_transect_idx.push_back(i);
    const bool left = start_edge.size() > 0 && (start_edge[0] == 'L' || start_edge[0] == 'l');
    const double v = left ? -boat : boat;
    ArrayXXd bt = ArrayXXd::Zero(4, ensembles);
    bt.row(1).setConstant(-v);  // the bed seen moving opposite to the boat
    t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(ensembles, 1200), "Earth", "BT");
    t.boat_vel.set_nav_reference("BT");
    t.boat_vel.bt_vel->interpolate = "Linear";
    ArrayXXd beams(4, ensembles), centres(cells, ensembles);
    for (Index i = 0; i < ensembles; ++i) {
      beams.col(i).setConstant(depth(i));
      for (Index k = 0; k < cells; ++k)
        centres(k, i) = cell_depth(k);
    }
    t.depths.add_depth_object(beams, "BT", ArrayXd::Constant(ensembles, 1200), 0.0, centres,
                              ArrayXXd::Constant(cells, ensembles, 0.25));
    t.depths.selected = "bt_depths";
    WaterData& w = t.w_vel;
    w.u_processed_mps = nans(cells, ensembles);
    w.v_processed_mps = nans(cells, ensembles);
    w.cells_above_sl = ArrayXXb::Constant(cells, ensembles, true);
    for (Index i = 0; i < ensembles; ++i)
      for (Index k = 0; k < cells; ++k)
        if (cell_depth(k) + 0.125 <= measured * depth(i)) {
          w.u_processed_mps(k, i) = layer_mean(depth(i), depth(i) - cell_depth(k), 0.25);
          w.v_processed_mps(k, i) = 0.0;
        }
    mark_valid_cells(t);
    t.edges.populate_data("Fixed", "MeasMag");
    t.edges.left.populate_data("Triangular", 3.0, 5);
    t.edges.right.populate_data("Triangular", 3.0, 5);
    t.extrap.set_extrap_data("Power", "Power", b);
    return t;
  }

  // The water validity as the interpolation leaves it: the cells with a velocity.
  static void mark_valid_cells(TransectData& t) {
    WaterData& w = t.w_vel;
    w.valid_data = Array3b(9, w.u_processed_mps.rows(), w.u_processed_mps.cols(), false);
    for (Index r = 0; r < 9; ++r)
      w.valid_data(r) = !w.u_processed_mps.isNaN();
  }
};

}  // namespace dulo::test
