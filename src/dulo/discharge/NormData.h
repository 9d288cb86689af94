#pragma once
// The normalized profile of a transect (or of the measurement's composite): cell values
// normalized by depth and by the ensemble's mean, pooled into 20 layers of 5 % of the depth.

#include "dulo/numeric/arrays.h"

#include <string>
#include <vector>

namespace dulo {

struct NormData {
  std::string file_name;          // the transect's file; "Measurement" for the composite
  std::string data_type;          // "q" (discharge) or "v" (velocity)
  ArrayXd unit_normalized_med;    // 20 layers, surface first: median of the normalized values
  ArrayXd unit_normalized_z;      // mean relative height above the bed of each layer
  std::vector<Index> valid_data;  // layers with enough values, surface first
};

}  // namespace dulo
