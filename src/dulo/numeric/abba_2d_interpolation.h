#pragma once
// "Above, below, before, after" inverse-distance interpolation of the invalid cells of a
// cells x ensembles array. Each invalid cell above the side-lobe cutoff takes the inverse-distance
// mean of the nearest valid cells above and below it in its own ensemble and of the valid cells
// of overlapping depth in the nearest ensembles before and after it that the streambed does not
// hide.

#include "dulo/numeric/arrays.h"

#include <functional>
#include <utility>
#include <vector>

namespace dulo {

struct CellIndex {
  Index row = 0;  // depth cell
  Index ens = 0;  // ensemble
  friend bool operator==(const CellIndex&, const CellIndex&) = default;
};

// One list per data array: (target cell, interpolated value), in the same target order for
// every array.
using AbbaResult = std::vector<std::vector<std::pair<CellIndex, double>>>;

using DataList = std::vector<std::reference_wrapper<const ArrayXXd>>;

// data_list: arrays on one cells x ensembles grid (e.g. east and north velocity).
// valid_data: cell is valid; cells_above_sl: cell lies above the side-lobe cutoff.
// y_centers, y_cell_size: depth of each cell's centre and its height (cells x ensembles).
// y_depth: depth of each ensemble; x_shiptrack: distance along the ship track of each ensemble.
// normalize: match vertical ranges in depths normalized by each ensemble's depth.
AbbaResult abba_idw_interpolation(const DataList& data_list, const ArrayXXb& valid_data,
                                  const ArrayXXb& cells_above_sl, const ArrayXXd& y_centers,
                                  const ArrayXXd& y_cell_size, const ArrayXd& y_depth,
                                  const ArrayXd& x_shiptrack, bool normalize);

}  // namespace dulo
