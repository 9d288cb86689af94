// Boat-velocity and depth filters on a long transect: what the user waits for after changing a
// bottom-track, GPS or depth setting.
#include "dulo/transect/TransectData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace dulo;

// A 5,000-ensemble transect with bottom track (lost pings, 3-beam solutions, spikes), GGA and
// VTG velocities with their quality values, and bottom-track, vertical-beam and sounder depths.
TransectData long_transect(Index n) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  TransectData t;
  t.date_time.ens_duration_sec = ArrayXd::Constant(n, 1.0);
  for (Index i = 0; i < n; ++i)
    t.in_transect_idx.push_back(i);

  ArrayXXd bt(4, n);
  ArrayXXd gga(2, n), vtg(2, n);
  ArrayXXd depth(4, n);
  ArrayXXd vb(1, n), ds(1, n);
  GPSData& gps = t.gps.emplace();
  gps.diff_qual_ens.resize(n);
  gps.altitude_ens_m.resize(n);
  gps.hdop_ens.resize(n);
  for (Index i = 0; i < n; ++i) {
    const double s = static_cast<double>(i);
    const double u = 1.0 + 0.3 * std::sin(s / 200.0);
    const double v = 0.4 * std::cos(s / 150.0);
    bt.col(i) << -u + 0.02 * noise(rng), -v + 0.02 * noise(rng), 0.01 * noise(rng),
        0.02 * noise(rng);
    const double r = uniform(rng);
    if (r < 0.03)
      bt.col(i).setConstant(kNaN);  // bottom track lost
    else if (r < 0.08)
      bt(3, i) = kNaN;  // 3-beam solution
    else if (r < 0.085)
      bt(0, i) -= 2.0;  // spike
    gga.col(i) << u + 0.05 * noise(rng), v + 0.05 * noise(rng);
    vtg.col(i) << u + 0.05 * noise(rng), v + 0.05 * noise(rng);
    gps.diff_qual_ens(i) = uniform(rng) < 0.02 ? 1.0 : 2.0;
    gps.altitude_ens_m(i) = 120.0 + noise(rng);
    gps.hdop_ens(i) = 0.9 + 0.2 * uniform(rng);
    const double bed = 3.0 + std::sin(s / 300.0);
    for (Index b = 0; b < 4; ++b)
      depth(b, i) = uniform(rng) < 0.05 ? 0.0 : bed + 0.05 * noise(rng);
    vb(0, i) = bed + 0.03 * noise(rng);
    ds(0, i) = bed + 0.03 * noise(rng);
  }
  t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(n, 1200.0), "Earth", "BT", 3);
  t.boat_vel.add_boat_object("TRDI", gga, ArrayXd(), "Earth", "GGA");
  t.boat_vel.add_boat_object("TRDI", vtg, ArrayXd(), "Earth", "VTG");
  t.boat_vel.set_nav_reference("BT");

  const ArrayXXd cell_depth = ArrayXd::LinSpaced(60, 0.6, 0.6 + 59 * 0.1).replicate(1, n);
  const ArrayXXd cell_size = ArrayXXd::Constant(60, n, 0.1);
  const ArrayXd freq = ArrayXd::Constant(n, 1200.0);
  t.depths.add_depth_object(depth, "BT", freq, 0.2, cell_depth, cell_size);
  t.depths.add_depth_object(vb, "VB", freq, 0.2, cell_depth, cell_size);
  t.depths.add_depth_object(ds, "DS", freq, 0.2, cell_depth, cell_size);
  t.depths.selected = "bt_depths";
  // The depth smooth filter finds its band once, when first asked for; later changes reuse it.
  t.depths.depth_filter(t, "Smooth");
  return t;
}

// Every boat filter, the smooth filter on for bottom track and both GPS references; each filter
// operation ends with the reference's interpolation (here linear).
void all_boat_filters(TransectData& t) {
  for (BoatData* b : {&*t.boat_vel.bt_vel, &*t.boat_vel.gga_vel, &*t.boat_vel.vtg_vel})
    b->interpolate = "Linear";
  t.boat_vel.bt_vel->apply_filter(
      t, {.beam = -1, .difference = "Auto", .vertical = "Auto", .other = "On"});
  for (BoatData* g : {&*t.boat_vel.gga_vel, &*t.boat_vel.vtg_vel})
    g->apply_gps_filter(t, {.differential = 2, .altitude = "Auto", .hdop = "Auto", .other = "On"});
}

// Every boat filter (bottom track and both GPS references, the smooth filter on for all three;
// each boat filter operation ends with its interpolation) and the depth filter of every source.
void BM_BoatAndDepthFilters(benchmark::State& state) {
  TransectData t = long_transect(state.range(0));
  for (auto _ : state) {
    all_boat_filters(t);
    t.depths.depth_filter(t, "Smooth");
    benchmark::DoNotOptimize(t.depths.bt_depths->depth_processed_m.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BoatAndDepthFilters)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same followed by what a settings change runs next: the depth interpolation and both
// composites.
void BM_FiltersInterpolationsComposites(benchmark::State& state) {
  TransectData t = long_transect(state.range(0));
  for (auto _ : state) {
    all_boat_filters(t);
    t.boat_vel.composite_tracks(t, "On");
    t.depths.depth_filter(t, "Smooth");
    t.depths.depth_interpolation(t, "Linear");
    t.depths.composite_depths(t, "On");
    benchmark::DoNotOptimize(t.depths.bt_depths->depth_processed_m.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FiltersInterpolationsComposites)->Arg(5000)->Unit(benchmark::kMillisecond);

// The parts, to see where the time goes.
void BM_BottomTrackFilters(benchmark::State& state) {
  TransectData t = long_transect(state.range(0));
  BoatData& bt = *t.boat_vel.bt_vel;
  for (auto _ : state)
    bt.apply_filter(t, {.beam = -1, .difference = "Auto", .vertical = "Auto", .other = "On"});
}
BENCHMARK(BM_BottomTrackFilters)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DepthSmoothBandFirstTime(benchmark::State& state) {
  const TransectData t = long_transect(state.range(0));
  for (auto _ : state) {
    DepthData d = *t.depths.bt_depths;
    d.smooth_depth.resize(0, 0);
    d.apply_filter(t, "Smooth");
    benchmark::DoNotOptimize(d.smooth_depth.data());
  }
}
BENCHMARK(BM_DepthSmoothBandFirstTime)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {

void BM_GpsFilters(benchmark::State& state) {
  TransectData t = long_transect(state.range(0));
  BoatData& gga = *t.boat_vel.gga_vel;
  for (auto _ : state)
    gga.apply_gps_filter(t, {.differential = 2, .altitude = "Auto", .hdop = "Auto", .other = "On"});
}
BENCHMARK(BM_GpsFilters)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DepthFilters(benchmark::State& state) {
  TransectData t = long_transect(state.range(0));
  for (auto _ : state) {
    t.depths.depth_filter(t, "Smooth");
    t.depths.depth_interpolation(t, "Linear");
    t.depths.composite_depths(t, "On");
  }
}
BENCHMARK(BM_DepthFilters)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
