#include "dulo/discharge/NormData.h"

#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/memory.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/numeric/parallel.h"
#include "dulo/transect/TransectData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace dulo {

namespace {

constexpr Index kLayers = NormData::kLayers;
constexpr double kLayerThickness = 0.05;

// Bounds of the layers: layer i holds the normalized depths d with bound[i] < d <= bound[i + 1],
// bound[i] being i * 0.05.
constexpr std::array<double, kLayers + 1> kBound = [] {
  std::array<double, kLayers + 1> b{};
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<double>(i) * kLayerThickness;
  return b;
}();

// The layer of a normalized depth d, or -1 when d lies at or above the surface, below the bed, or
// is missing.
int layer_of(double d) {
  if (!(d > 0.0) || !(d <= kBound.back()))
    return -1;
  constexpr auto last = static_cast<int>(kLayers) - 1;
  // A first guess (truncation of a positive number is its floor) that rounding may put one layer
  // off; the bounds themselves decide.
  int i = std::min(static_cast<int>(d * (1.0 / kLayerThickness)), last);
  while (i > 0 && d <= kBound[static_cast<std::size_t>(i)])
    --i;
  while (i < last && d > kBound[static_cast<std::size_t>(i + 1)])
    ++i;
  return i;
}

bool is_discharge(std::string_view data_type) {
  return data_type.size() == 1 && std::tolower(static_cast<unsigned char>(data_type[0])) == 'q';
}

// Position of the p-quantile among n >= 2 sorted values: plotting positions (k - 0.5) / n, held
// at the extreme values. The quantile is (1 - g) x_k + g x_(k+1), k 1-based.
struct QuantilePosition {
  Index k;
  double g;
};

QuantilePosition position(Index n, double p) {
  const double h = static_cast<double>(n) * p + 0.5;
  // Truncation of a number of at least 1 is its floor.
  const auto k = static_cast<Index>(std::clamp(h, 1.0, static_cast<double>(n - 1)));
  return {k, std::clamp(h - static_cast<double>(k), 0.0, 1.0)};
}

}  // namespace

// The values of each layer, with the sum of their normalized depths and a histogram of them.
//
// A layer of the composite pools hundreds of thousands of values, and its statistics need only
// six order statistics of them (x_k and x_(k+1) of each quartile). Sorting, or even selecting
// in the whole layer, costs far more than finding them through the histogram: its bins are fixed
// and never decrease as the value grows, so the bin of every order statistic follows from the
// cumulative counts, and only the few values in those bins need selecting among. Normalized
// values lie mostly between 0 and 2; values outside the histogram's range fall into two open
// end bins, which stay exact, only slower.
struct NormData::Layers {
  static constexpr Index kBins = 2048;
  static constexpr Index kSlots = kBins + 2;  // with the two open end bins
  static constexpr double kLow = -2.0, kHigh = 4.0;
  static constexpr double kScale = static_cast<double>(kBins) / (kHigh - kLow);
  static constexpr Index kChunk = 4096;

  struct Layer {
    std::vector<double*> chunks;  // of kChunk values in the arena, the last one filling
    double* next = nullptr;
    double* end = nullptr;
    double depth_sum = 0.0;

    Index count() const {
      return chunks.empty() ? 0
                            : static_cast<Index>(chunks.size() - 1) * kChunk +
                                  static_cast<Index>(next - chunks.back());
    }
  };

  // Calls f(first, last, bin) for each stretch [first, last) of a layer's values, `bin` pointing
  // to the bin of the first.
  template <typename F>
  void for_each_stretch(const Layer& l, F f) const {
    for (std::size_t c = 0; c < l.chunks.size(); ++c) {
      double* first = l.chunks[c];
      f(first, c + 1 == l.chunks.size() ? l.next : first + kChunk,
        bins.get() + (first - arena.get()));
    }
  }

  // `capacity`: an upper bound of the number of values to be added.
  explicit Layers(Index capacity)
      : arena_size(capacity + kLayers * kChunk),
        arena(new double[static_cast<std::size_t>(arena_size)]),
        bins(new std::uint16_t[static_cast<std::size_t>(arena_size)]),
        hist(static_cast<std::size_t>(kLayers * kSlots), 0) {
    advise_huge_pages(arena.get(), static_cast<std::size_t>(arena_size) * sizeof(double));
  }

  // Bin of a value: 0 below the range, kBins + 1 above it. Truncation of a non-negative number is
  // its floor, so the bin never decreases as the value grows.
  static Index bin(double x) {
    return static_cast<Index>(
        std::min(std::max((x - kLow) * kScale + 1.0, 0.0), static_cast<double>(kBins + 1)));
  }

  const std::uint32_t* histogram(Index layer) const { return hist.data() + layer * kSlots; }

  // One ensemble's cells. Cells follow one another downwards, so a layer's cells come in runs:
  // the layer of the previous cell is tried first, and each run's depths are summed apart.
  void add(const double* depth, const double* value, Index n) {
    std::size_t i = 0;
    Layer* l = &by_layer[0];
    std::uint32_t* h = hist.data();
    // The run's layer state is kept at hand and stored back when the run ends.
    double* next = l->next;
    double* end = l->end;
    std::uint16_t* next_bin = bins.get() + (next - arena.get());
    double run_sum = 0.0;
    for (Index k = 0; k < n; ++k) {
      const double v = value[k];
      if (std::isnan(v))
        continue;
      const double d = depth[k];
      if (!(d > kBound[i] && d <= kBound[i + 1])) {
        const int found = layer_of(d);
        if (found < 0)
          continue;
        l->next = next;
        l->depth_sum += run_sum;
        run_sum = 0.0;
        i = static_cast<std::size_t>(found);
        l = &by_layer[i];
        h = hist.data() + static_cast<Index>(i) * kSlots;
        next = l->next;
        end = l->end;
        next_bin = bins.get() + (next - arena.get());
      }
      if (next == end) {
        new_chunk(*l);
        next = l->next;
        end = l->end;
        next_bin = bins.get() + (next - arena.get());
      }
      const Index b = bin(v);
      *next++ = v;
      *next_bin++ = static_cast<std::uint16_t>(b);
      run_sum += d;
      ++h[b];
    }
    l->next = next;
    l->depth_sum += run_sum;
  }

  void new_chunk(Layer& l) {
    l.next = arena.get() + used;
    l.end = l.next + kChunk;
    l.chunks.push_back(l.next);
    used += kChunk;
  }

  Index arena_size;
  std::unique_ptr<double[]> arena;        // the layers' chunks, left uninitialized until filled
  std::unique_ptr<std::uint16_t[]> bins;  // the bin of each value in the arena
  Index used = 0;
  std::array<Layer, static_cast<std::size_t>(kLayers)> by_layer;
  std::vector<std::uint32_t> hist;  // kLayers x kSlots
};

namespace {

using Layers = NormData::Layers;

constexpr Index kMaxBins = 1024;

// The values at the given 0-based ranks (ascending, each once) among the values of v (free of
// NaN; reordered meanwhile). Like the layers, through a histogram: between the smallest and the
// largest value, only the values in the bins of the wanted ranks are looked at again, until few
// are left.
void select_ranks(std::vector<double>& v, const Index* rank, double* out, std::size_t count) {
  const auto n = static_cast<Index>(v.size());
  constexpr Index kFew = 64;
  if (n <= kFew) {
    std::sort(v.begin(), v.end());
    for (std::size_t k = 0; k < count; ++k)
      out[k] = v[static_cast<std::size_t>(rank[k])];
    return;
  }
  const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
  const double lo = *lo_it, hi = *hi_it;
  // About eight values a bin.
  const Index bins = std::clamp<Index>(n / 8, 16, kMaxBins);
  const double scale = static_cast<double>(bins) / (hi - lo);
  if (lo == hi || !std::isfinite(scale) || !(scale > 0.0)) {
    if (lo == hi) {
      std::fill_n(out, count, lo);
    } else {  // infinite values: selection among all
      for (std::size_t k = 0; k < count; ++k) {
        const auto nth = v.begin() + rank[k];
        std::nth_element(v.begin(), nth, v.end());
        out[k] = *nth;
      }
    }
    return;
  }
  const auto bin = [&](double x) {
    return std::min(static_cast<Index>((x - lo) * scale), bins - 1);
  };
  std::array<Index, kMaxBins> hist;
  std::fill_n(hist.begin(), bins, Index{0});
  for (const double x : v)
    ++hist[static_cast<std::size_t>(bin(x))];
  std::array<Index, 6> bin_of{}, before{};
  Index cumulative = 0;
  std::size_t r = 0;
  for (Index b = 0; b < bins && r < count; ++b) {
    const Index next = cumulative + hist[static_cast<std::size_t>(b)];
    for (; r < count && rank[r] < next; ++r) {
      bin_of[r] = b;
      before[r] = cumulative;
    }
    cumulative = next;
  }
  for (std::size_t k = 0; k < count;) {
    std::size_t e = k;
    std::array<Index, 6> local{};
    for (; e < count && bin_of[e] == bin_of[k]; ++e)
      local[e - k] = rank[e] - before[e];
    std::vector<double> part;
    part.reserve(static_cast<std::size_t>(hist[static_cast<std::size_t>(bin_of[k])]));
    for (const double x : v)
      if (bin(x) == bin_of[k])
        part.push_back(x);
    select_ranks(part, local.data(), out + k, e - k);
    k = e;
  }
}

// First quartile, median and third quartile of layer i pooled from several sources, of n >= 2
// values in all, with `hist` the sum of their histograms of the layer.
std::array<double, 3> quartiles(const std::vector<const Layers*>& sources, Index i, Index n,
                                const std::uint32_t* hist) {
  const std::array<QuantilePosition, 3> pos{position(n, 0.25), position(n, 0.5), position(n, 0.75)};
  // The 0-based ranks wanted (k - 1 and k of each quartile), ascending and each once.
  std::array<Index, 6> rank{};
  for (std::size_t p = 0; p < 3; ++p) {
    rank[2 * p] = pos[p].k - 1;
    rank[2 * p + 1] = pos[p].k;
  }
  std::array<Index, 6> wanted = rank;
  std::sort(wanted.begin(), wanted.end());
  const auto count =
      static_cast<std::size_t>(std::unique(wanted.begin(), wanted.end()) - wanted.begin());
  // The bin of each wanted rank, and the number of values in the bins before it.
  std::array<Index, 6> bin_of{}, before{};
  Index cumulative = 0;
  std::size_t r = 0;
  for (Index b = 0; b < Layers::kSlots && r < count; ++b) {
    const Index next = cumulative + static_cast<Index>(hist[b]);
    for (; r < count && wanted[r] < next; ++r) {
      bin_of[r] = b;
      before[r] = cumulative;
    }
    cumulative = next;
  }
  // The values of those bins, one list per distinct bin, with the ranks within the list.
  std::array<std::int8_t, Layers::kSlots> slot_of;
  std::memset(slot_of.data(), -1, slot_of.size());
  std::array<std::vector<double>, 6> lists;
  std::array<std::size_t, 6> first_rank{};  // of each list, in `wanted`
  std::size_t n_lists = 0;
  for (std::size_t k = 0; k < count; ++k)
    if (k == 0 || bin_of[k] != bin_of[k - 1]) {
      slot_of[static_cast<std::size_t>(bin_of[k])] = static_cast<std::int8_t>(n_lists);
      lists[n_lists].reserve(hist[bin_of[k]]);
      first_rank[n_lists++] = k;
    }
  // One pass over the layer's values picks those of the lists' bins, without a branch: every
  // value is written to the end of the picked ones, which moves on only for a value wanted.
  Index wanted_values = 0;
  for (std::size_t l = 0; l < n_lists; ++l)
    wanted_values += static_cast<Index>(hist[bin_of[first_rank[l]]]);
  std::vector<double> picked(static_cast<std::size_t>(wanted_values + 1));
  std::vector<std::int8_t> picked_slot(static_cast<std::size_t>(wanted_values + 1));
  std::size_t n_picked = 0;
  for (const Layers* s : sources)
    s->for_each_stretch(s->by_layer[static_cast<std::size_t>(i)],
                        [&](const double* first, const double* last, const std::uint16_t* bin) {
                          for (const double* p = first; p != last; ++p, ++bin) {
                            const std::int8_t slot = slot_of[*bin];
                            picked[n_picked] = *p;
                            picked_slot[n_picked] = slot;
                            n_picked += slot >= 0 ? 1 : 0;
                          }
                        });
  for (std::size_t k = 0; k < n_picked; ++k)
    lists[static_cast<std::size_t>(picked_slot[k])].push_back(picked[k]);
  std::array<double, 6> value{};  // at each wanted rank
  for (std::size_t l = 0; l < n_lists; ++l) {
    const std::size_t k0 = first_rank[l];
    const std::size_t k1 = l + 1 < n_lists ? first_rank[l + 1] : count;
    std::array<Index, 6> local{};
    for (std::size_t k = k0; k < k1; ++k)
      local[k - k0] = wanted[k] - before[k];
    select_ranks(lists[l], local.data(), value.data() + k0, k1 - k0);
  }
  const auto at = [&](Index rk) {
    return value[static_cast<std::size_t>(
        std::lower_bound(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(count), rk) -
        wanted.begin())];
  };
  std::array<double, 3> q{};
  for (std::size_t p = 0; p < 3; ++p)
    q[p] = (1.0 - pos[p].g) * at(rank[2 * p]) + pos[p].g * at(rank[2 * p + 1]);
  return q;
}

// The layer statistics of the values pooled from the sources.
void layer_statistics(const std::vector<const Layers*>& sources, NormData& out, double threshold) {
  out.unit_normalized_med = nans(kLayers);
  out.unit_normalized_no = nans(kLayers);
  out.unit_normalized_z = nans(kLayers);
  out.unit_normalized_25 = nans(kLayers);
  out.unit_normalized_75 = nans(kLayers);
  out.valid_data.clear();
  // The layers are summarized side by side (the composite's hold millions of values).
  parallel_for(kLayers, [&](Index i) {
    Index n = 0;
    double depth_sum = 0.0;
    const double* single = nullptr;
    for (const Layers* s : sources) {
      const Layers::Layer& l = s->by_layer[static_cast<std::size_t>(i)];
      n += l.count();
      depth_sum += l.depth_sum;
      if (l.count() > 0)
        single = l.chunks.front();
    }
    if (n == 0)
      return;
    std::array<double, 3> q{};
    if (n == 1) {
      q = {*single, *single, *single};
    } else if (sources.size() == 1) {
      q = quartiles(sources, i, n, sources.front()->histogram(i));
    } else {
      std::vector<std::uint32_t> merged(static_cast<std::size_t>(Layers::kSlots), 0u);
      for (const Layers* s : sources) {
        const std::uint32_t* h = s->histogram(i);
        for (std::size_t b = 0; b < merged.size(); ++b)
          merged[b] += h[b];
      }
      q = quartiles(sources, i, n, merged.data());
    }
    out.unit_normalized_25(i) = q[0];
    out.unit_normalized_med(i) = q[1];
    out.unit_normalized_75(i) = q[2];
    out.unit_normalized_no(i) = static_cast<double>(n);
    out.unit_normalized_z(i) = 1.0 - depth_sum / static_cast<double>(n);
  });
  std::vector<double> counts;
  for (Index i = 0; i < kLayers; ++i)
    if (!std::isnan(out.unit_normalized_no(i)))
      counts.push_back(out.unit_normalized_no(i));
  // Layers with few values give unreliable medians: each must hold more than the threshold's
  // share of the typical layer.
  const double cutoff = median_inplace(counts) * threshold / 100.0;
  for (Index i = 0; i < kLayers; ++i)
    if (out.unit_normalized_no(i) > cutoff)
      out.valid_data.push_back(i);
}

// The normalized values of a profile pooled into layers, column by column.
std::shared_ptr<Layers> pool(const NormData& d) {
  const ArrayXXd& depth = d.cell_depth_normalized;
  const ArrayXXd& value = d.unit_normalized;
  const bool shaped = depth.rows() == value.rows() && depth.cols() == value.cols();
  auto layers = std::make_shared<Layers>(shaped ? value.size() : 0);
  if (shaped)
    for (Index j = 0; j < value.cols(); ++j)
      layers->add(depth.col(j).data(), value.col(j).data(), value.rows());
  return layers;
}

}  // namespace

void NormData::compute_stats(double threshold) {
  layers = pool(*this);
  layer_statistics({layers.get()}, *this, threshold);
}

void NormData::populate_data(const TransectData& transect, std::string_view data_type_in,
                             double threshold, std::array<double, 2> extent) {
  const WaterData& w = transect.w_vel;
  const Index cells = w.u_processed_mps.rows();
  const Index n_all = w.u_processed_mps.cols();
  const std::vector<Index>& idx = transect.in_transect_idx;
  const auto m = static_cast<Index>(idx.size());
  const bool discharge = is_discharge(data_type_in);
  const bool whole = extent[0] == 0.0 && extent[1] == 100.0;

  // The inputs, each only where its shape fits the water velocities.
  const auto fits = [&](const auto& a) { return a.rows() == cells && a.cols() == n_all; };
  const DepthData* dd = transect.depths.selected_data();
  const BoatData* boat = transect.boat_vel.selected_data();
  const bool usable = fits(w.v_processed_mps) && !w.valid_data.empty() &&
                      fits(w.valid_data(water_row::kAll)) && fits(w.cells_above_sl) &&
                      dd != nullptr && fits(dd->depth_cell_depth_m);
  const bool has_depth = dd != nullptr && dd->depth_processed_m.size() == n_all;
  const bool has_boat = boat != nullptr && boat->u_processed_mps.size() == n_all &&
                        boat->v_processed_mps.size() == n_all;

  cell_depth_normalized.resize(cells, m);
  unit_normalized.resize(cells, m);
  // Per ensemble: NaN-ignoring sums of its unit values and of its cross products, and whether
  // every one of its normalized values is negative, or positive (also when it has none).
  ArrayXd ens_sum = ArrayXd::Zero(m);
  ArrayXd ens_cross = ArrayXd::Zero(m);
  std::vector<char> all_negative(static_cast<std::size_t>(m), 1);
  std::vector<char> all_positive(static_cast<std::size_t>(m), 1);
  ArrayXd wx(cells), wy(cells);
  constexpr double kInf = std::numeric_limits<double>::infinity();

  for (Index j = 0; j < m; ++j) {
    const auto je = static_cast<std::size_t>(j);
    const Index i = idx[je];
    auto depth_out = cell_depth_normalized.col(j);
    auto unit = unit_normalized.col(j);
    if (!usable || i < 0 || i >= n_all) {
      depth_out.setConstant(kNaN);
      unit.setConstant(kNaN);
      continue;
    }
    const double depth = has_depth ? dd->depth_processed_m(i) : kNaN;
    const double bx = has_boat ? boat->u_processed_mps(i) : kNaN;
    const double by = has_boat ? boat->v_processed_mps(i) : kNaN;
    const bool* valid = w.valid_data(water_row::kAll).data() + i * cells;
    const bool* above = w.cells_above_sl.col(i).data();
    // Depth relative to the ensemble's depth, for the cells above the side-lobe cutoff; the
    // cross product of the valid cells' velocities with the boat velocity. (The whole column is
    // computed at once, then the cells without a value are blanked.)
    depth_out = dd->depth_cell_depth_m.col(i) / depth;
    unit = w.u_processed_mps.col(i) * by - w.v_processed_mps.col(i) * bx;
    // The NaN-ignoring sum, in two interleaved parts that keep the additions from waiting on one
    // another; the smallest and the largest value tell whether all are of one sign.
    double even = 0.0, odd = 0.0;
    Index count = 0;
    double lo = kInf, hi = -kInf;
    const auto blank = [&](Index k, double& part) {
      if (!above[k] || depth_out(k) < 0.0)
        depth_out(k) = kNaN;
      const double x = valid[k] ? unit(k) : kNaN;
      unit(k) = x;
      const bool ok = !std::isnan(x);
      part += ok ? x : 0.0;
      count += ok ? 1 : 0;
      lo = std::min(lo, ok ? x : kInf);
      hi = std::max(hi, ok ? x : -kInf);
    };
    for (Index pair = 0; pair < cells / 2; ++pair) {
      blank(2 * pair, even);
      blank(2 * pair + 1, odd);
    }
    if (cells % 2 == 1)
      blank(cells - 1, even);
    double sum = even + odd;
    ens_cross(j) = sum;
    if (!discharge) {
      // The velocity along the ensemble's mean flow direction.
      for (Index k = 0; k < cells; ++k) {
        wx(k) = valid[k] ? w.u_processed_mps(k, i) : kNaN;
        wy(k) = valid[k] ? w.v_processed_mps(k, i) : kNaN;
      }
      const double dir = std::atan2(nanmean(wy), nanmean(wx));
      unit = wx * std::cos(dir) + wy * std::sin(dir);
      sum = nansum(unit);
      count = nancount(unit);
      lo = unit.isNaN().select(kInf, unit).minCoeff();
      hi = unit.isNaN().select(-kInf, unit).maxCoeff();
    }
    ens_sum(j) = sum;
    // Each value relative to the magnitude of the ensemble's mean (the sign of the whole
    // transect is applied below; it changes no magnitude).
    const double scale = std::abs(count > 0 ? sum / static_cast<double>(count) : kNaN);
    unit /= scale;
    if (scale > 0.0 && scale < kInf) {
      // Division by a positive number keeps the order of the values.
      all_negative[je] = hi / scale < 0.0;
      all_positive[je] = lo / scale > 0.0;
    } else {
      Index neg = 0, pos = 0, pres = 0;
      for (Index k = 0; k < cells; ++k) {
        neg += unit(k) < 0.0 ? 1 : 0;
        pos += unit(k) > 0.0 ? 1 : 0;
        pres += std::isnan(unit(k)) ? 0 : 1;
      }
      all_negative[je] = neg == pres;
      all_positive[je] = pos == pres;
    }
  }

  // The flow is made positive whichever bank the boat started from.
  const bool reverse = ens_sum.sum() < 0.0;

  // The part of the transect inside the extent, by cumulative discharge.
  std::vector<Index> kept;
  kept.reserve(static_cast<std::size_t>(m));
  if (whole) {
    for (Index j = 0; j < m; ++j)
      kept.push_back(j);
  } else {
    ArrayXd cumulative = nancumsum(ens_cross);
    if (m > 0 && cumulative(m - 1) < 0.0)
      cumulative = -cumulative;
    const double total = m > 0 ? cumulative(m - 1) : 0.0;
    const double lower = total * extent[0] / 100.0;
    const double upper = total * extent[1] / 100.0;
    for (Index j = 0; j < m; ++j)
      if (cumulative(j) > lower && cumulative(j) < upper)
        kept.push_back(j);
  }

  // The kept ensembles moved into place with their signs, and pooled into layers.
  auto pooled = std::make_shared<Layers>(cells * static_cast<Index>(kept.size()));
  Index out = 0;
  for (const Index j : kept) {
    const auto je = static_cast<std::size_t>(j);
    // An ensemble whose every value runs against the flow is taken as flowing with it.
    const bool all_against = (reverse ? all_positive[je] : all_negative[je]) != 0;
    if (out != j) {
      unit_normalized.col(out) = unit_normalized.col(j);
      cell_depth_normalized.col(out) = cell_depth_normalized.col(j);
    }
    if (reverse != all_against)
      unit_normalized.col(out) = -unit_normalized.col(out);
    pooled->add(cell_depth_normalized.col(out).data(), unit_normalized.col(out).data(), cells);
    ++out;
  }
  if (out != m) {
    cell_depth_normalized.conservativeResize(cells, out);
    unit_normalized.conservativeResize(cells, out);
  }

  file_name = transect.file_name;
  data_extent = extent;
  data_type = std::string(data_type_in);
  layers = std::move(pooled);
  layer_statistics({layers.get()}, *this, threshold);
}

void NormData::create_composite(const std::vector<TransectData>& transects,
                                const std::vector<NormData>& norm_data, double threshold) {
  const std::size_t n = std::min(transects.size(), norm_data.size());
  Index rows = 0, cols = 0;
  for (std::size_t t = 0; t < n; ++t) {
    rows = std::max(rows, norm_data[t].unit_normalized.rows());
    cols += norm_data[t].unit_normalized.cols();
  }
  cell_depth_normalized.resize(rows, cols);
  unit_normalized.resize(rows, cols);
  data_extent = {0.0, 100.0};
  data_type.clear();
  // The checked transects' layers as pooled with their statistics; those of a profile without
  // them are pooled here.
  std::vector<const Layers*> sources;
  std::vector<std::shared_ptr<const Layers>> pooled_here;
  bool first = true;
  Index col = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const NormData& nd = norm_data[t];
    const Index r = nd.unit_normalized.rows(), c = nd.unit_normalized.cols();
    if (transects[t].checked && nd.cell_depth_normalized.rows() == r &&
        nd.cell_depth_normalized.cols() == c) {
      if (r == rows && c > 0) {  // whole columns: one stretch of memory
        const auto bytes = sizeof(double) * static_cast<std::size_t>(r * c);
        std::memcpy(cell_depth_normalized.col(col).data(), nd.cell_depth_normalized.data(), bytes);
        std::memcpy(unit_normalized.col(col).data(), nd.unit_normalized.data(), bytes);
      } else {
        cell_depth_normalized.block(0, col, r, c) = nd.cell_depth_normalized;
        unit_normalized.block(0, col, r, c) = nd.unit_normalized;
        cell_depth_normalized.block(r, col, rows - r, c).setConstant(kNaN);
        unit_normalized.block(r, col, rows - r, c).setConstant(kNaN);
      }
      if (nd.layers == nullptr)
        pooled_here.push_back(pool(nd));
      sources.push_back(nd.layers != nullptr ? nd.layers.get() : pooled_here.back().get());
      if (first) {
        data_extent = nd.data_extent;
        data_type = nd.data_type;
        first = false;
      }
    } else {
      cell_depth_normalized.middleCols(col, c).setConstant(kNaN);
      unit_normalized.middleCols(col, c).setConstant(kNaN);
    }
    col += c;
  }
  file_name = "Measurement";
  layers.reset();
  layer_statistics(sources, *this, threshold);
}

}  // namespace dulo
