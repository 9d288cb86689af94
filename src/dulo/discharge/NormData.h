#pragma once
// The normalized profile of a transect (or of the measurement's composite): cell values
// normalized by depth and by the ensemble's mean, pooled into 20 layers of 5 % of the depth and
// summarized by median and quartiles. The extrapolation fits work on these layer statistics.

#include "dulo/numeric/arrays.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

struct TransectData;

struct NormData {
  static constexpr Index kLayers = 20;  // layers of 5 % of the depth, surface first

  std::string file_name;           // the transect's file; "Measurement" for the composite
  ArrayXXd cell_depth_normalized;  // cells x ensembles: cell depth / ensemble depth
  ArrayXXd unit_normalized;        // cells x ensembles: cell value / the ensemble's mean value
  ArrayXd unit_normalized_med;     // per layer: median of the normalized values
  ArrayXd unit_normalized_no;      // per layer: number of values (NaN for an empty layer)
  ArrayXd unit_normalized_z;       // per layer: mean relative height above the bed
  ArrayXd unit_normalized_25;      // per layer: first quartile
  ArrayXd unit_normalized_75;      // per layer: third quartile
  std::string data_type;           // "q" (unit discharge) or "v" (velocity), in any case
  std::array<double, 2> data_extent{0.0, 100.0};  // part of the transect used, % of discharge
  std::vector<Index> valid_data;                  // layers with enough values, surface first

  // The normalized values behind the layer statistics, gathered layer by layer as they were
  // computed (never changed afterwards, so copies of the profile share them). The composite pools
  // the transects' layers from them instead of classifying every cell again; a profile without
  // them (filled by hand, or let go of to save memory) is pooled from its arrays. After changing
  // the normalized arrays by hand, run `compute_stats` before building a composite.
  struct Layers;
  std::shared_ptr<const Layers> layers;

  // Normalizes the in-transect ensembles of a transect: the cells above the side-lobe cutoff,
  // with valid water velocities, of the ensembles whose cumulative discharge lies inside
  // `extent` (percent of the transect's discharge), then the layer statistics.
  void populate_data(const TransectData& transect, std::string_view data_type_in, double threshold,
                     std::array<double, 2> extent = {0.0, 100.0});

  // Layer statistics of the normalized values. A layer's median counts as valid when the layer
  // holds more values than `threshold` percent of the median count of the non-empty layers.
  void compute_stats(double threshold);

  // The measurement's composite: the normalized values of the checked transects side by side
  // (`norm_data` holds one profile per transect, in the same order; the rows from the top, NaN
  // below a transect's last cell); the unchecked transects' columns stay NaN.
  void create_composite(const std::vector<TransectData>& transects,
                        const std::vector<NormData>& norm_data, double threshold);
};

}  // namespace dulo
