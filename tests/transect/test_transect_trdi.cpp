// Real TRDI files assembled into transects, their boat velocities and depths put through every
// filter and interpolation.
#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dulo {
namespace {

// The MMT entry of a PD0 file recorded without its measurement file: the configuration values
// a transect needs, as WinRiver II writes them by default.
MMTtransect entry_for(const std::string& file) {
  MMTtransect t;
  t.Checked = 1;
  t.Files = {file};
  MmtRecord& c = t.active_config;
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, double>>{
           {"Offsets_Transducer_Depth", 0.2},
           {"Offsets_Magnetic_Variation", 0.0},
           {"Ext_Heading_Offset", 0.0},
           {"Q_Shore_Pings_Avg", 10},
           {"Edge_Begin_Left_Bank", 1},
           {"Edge_End_Shore_Distance", 5},
           {"Q_Left_Edge_Type", 0},
           {"Q_Right_Edge_Type", 0},
           {"Q_Top_Method", 0},
           {"Q_Bottom_Method", 0},
           {"Q_Power_Curve_Coeff", 0.1667},
           {"Proc_Use_3_Beam_BT", 1},
           {"Proc_River_Depth_Source", 4},
           {"Proc_Salinity", 0},
           {"DS_Use_Process", -1},
       })
    c.set(key, value);
  c.set("Edge_Begin_Shore_Distance", std::string("3"));
  return t;
}

TransectData assemble(const std::filesystem::path& path) {
  const Pd0TRDI pd0(path.string());
  TransectData t;
  t.trdi(entry_for(path.filename().string()), pd0, MMTtrdi{});
  t.boat_vel.change_coord_sys("Earth", t.sensors, t.adcp);
  return t;
}

double fraction(const ArrayXb& a) {
  return a.size() == 0 ? 0.0 : static_cast<double>(a.count()) / static_cast<double>(a.size());
}

ArrayXb row_of(const BoatData& b, Index r) {
  return b.valid_data.row(r).transpose();
}

// Every ensemble between the first and the last valid one has a processed value.
void expect_filled_inside(const BoatData& b, const std::string& method) {
  const ArrayXb valid = row_of(b, boat_row::kAll);
  Index first = -1, last = -1;
  for (Index i = 0; i < valid.size(); ++i)
    if (valid(i)) {
      if (first < 0)
        first = i;
      last = i;
    }
  ASSERT_GE(first, 0);
  Index missing_inside = 0;
  for (Index i = first; i <= last; ++i)
    missing_inside += std::isnan(b.u_processed_mps(i)) ? 1 : 0;
  EXPECT_EQ(0, missing_inside) << method;
}

class TananaTransect : public testing::TestWithParam<const char*> {};

TEST_P(TananaTransect, BottomTrackGapsAreInvalidAndFilled) {
  DULO_SHARED_FILE(path, std::string("trdi/pd0/") + GetParam());
  TransectData t = assemble(path);
  ASSERT_TRUE(t.boat_vel.bt_vel);
  BoatData& bt = *t.boat_vel.bt_vel;
  const Index n = bt.n_ensembles();
  ASSERT_GT(n, 500);

  // Ensembles without bottom track: a quarter to two fifths of these transects.
  const ArrayXb raw = row_of(bt, boat_row::kRaw);
  const double lost = 1.0 - fraction(raw);
  EXPECT_GT(lost, 0.2);
  EXPECT_LT(lost, 0.45);
  for (Index i = 0; i < n; ++i)
    if (!raw(i)) {
      EXPECT_FALSE(bt.valid_data(boat_row::kAll, i));
    }

  // Every filter with its automatic setting keeps most of the ensembles that have data.
  bt.apply_filter(t, {.beam = -1, .difference = "Auto", .vertical = "Auto", .other = "On"});
  const ArrayXb valid = row_of(bt, boat_row::kAll);
  EXPECT_GT(fraction(valid), 0.8 * fraction(raw));
  EXPECT_TRUE(std::isfinite(bt.d_filter_threshold));
  EXPECT_TRUE(std::isfinite(bt.w_filter_threshold));
  EXPECT_EQ(n, bt.smooth_speed.size());

  for (const char* method : {"Linear", "HoldLast", "Hold9", "ExpandedT", "Smooth"}) {
    bt.apply_interpolation(t, method);
    // Valid ensembles keep their own velocity (the linear interpolation passes through them).
    for (Index i = 0; i < n; ++i)
      if (valid(i)) {
        ASSERT_NEAR(bt.u_mps(i), bt.u_processed_mps(i), 1e-9) << method << " " << i;
      }
    if (std::string(method) != "Hold9") {
      expect_filled_inside(bt, method);
    }
  }
  bt.apply_interpolation(t, "None");
  EXPECT_EQ(valid.count(), nancount(bt.u_processed_mps));

  // GGA and VTG velocities are derived from the WinRiver II GPS records.
  ASSERT_TRUE(t.gps);
  ASSERT_TRUE(t.boat_vel.gga_vel);
  ASSERT_TRUE(t.boat_vel.vtg_vel);
  for (BoatData* gps : {&*t.boat_vel.gga_vel, &*t.boat_vel.vtg_vel}) {
    SCOPED_TRACE(gps->nav_ref);
    EXPECT_GT(fraction(row_of(*gps, boat_row::kRaw)), 0.95);
    gps->apply_gps_filter(t,
                          {.differential = 1, .altitude = "Auto", .hdop = "Auto", .other = "On"});
    EXPECT_GT(fraction(row_of(*gps, boat_row::kAll)), 0.9);
    gps->apply_interpolation(t, "Linear");
    expect_filled_inside(*gps, "Linear");
  }

  // Bottom track and GPS see the same boat, but the Tanana's bed moves and its GPS is noisy:
  // the median speeds differ by less than half.
  const auto median_speed = [](const BoatData& b) {
    return nanmedian((b.u_processed_mps.square() + b.v_processed_mps.square()).sqrt());
  };
  const double bt_speed = median_speed(bt);
  for (const BoatData* gps : {&*t.boat_vel.gga_vel, &*t.boat_vel.vtg_vel})
    EXPECT_NEAR(bt_speed, median_speed(*gps), 0.5 * bt_speed) << gps->nav_ref;

  // Composite tracks fill the bottom track's gaps from VTG and GGA.
  t.boat_vel.composite_tracks(t, "On");
  Index from_gps = 0;
  for (const std::string& s : bt.processed_source)
    from_gps += s == "VTG" || s == "GGA" ? 1 : 0;
  EXPECT_GT(from_gps, 0);
  EXPECT_EQ(0, nancount(bt.u_processed_mps) - n);

  // Depths: the four beams give a depth where bottom track has one, the composite fills the
  // rest, and every filter and interpolation runs.
  DepthStructure& d = t.depths;
  ASSERT_TRUE(d.bt_depths);
  for (const char* filter : {"Smooth", "TRDI", "None"})
    for (const char* interp : {"Linear", "HoldLast", "None"}) {
      d.depth_filter(t, filter);
      d.depth_interpolation(t, interp);
      d.composite_depths(t, "On");
      const ArrayXd& depth = d.bt_depths->depth_processed_m;
      EXPECT_GT(nanmin(depth), 0.2) << filter << " " << interp;
      EXPECT_LT(nanmax(depth), 10.0) << filter << " " << interp;
    }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, TananaTransect,
                         testing::Values("tanana_transects_08_10_10_0_002_10-08-10_142214.PD0",
                                         "tanana_transects_08_10_10_0_003_10-08-10_143335.PD0",
                                         "winriver02_transect.PD0"));

// Every file with bottom track, whatever its instrument, coordinates and gaps, goes through every
// boat and depth filter and interpolation and keeps its velocities and depths finite and plausible.
TEST(TransectTrdi, EveryFileWithBottomTrackGoesThroughEveryFilter) {
  for (const char* name :
       {"RiverPro_test01.PD0", "RDI_withBT.000", "winriver01.PD0", "winriver02_transect.PD0"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = test::shared_data_dir() / "trdi/pd0" / name;
    if (!std::filesystem::exists(path))
      GTEST_SKIP() << "shared data file absent: " << path.string();
    TransectData t = assemble(path);
    BoatData& bt = *t.boat_vel.bt_vel;
    EXPECT_EQ("Earth", bt.coord_sys);
    for (int beam : {3, 4, -1})
      for (const char* smooth : {"On", "Off"}) {
        bt.apply_filter(t,
                        {.beam = beam, .difference = "Auto", .vertical = "Auto", .other = smooth});
        for (const char* method : {"None", "ExpandedT", "Hold9", "HoldLast", "Linear", "Smooth"}) {
          bt.apply_interpolation(t, method);
          // The smooth interpolation's local quadratics run away across long gaps and beyond
          // the last valid ensemble (as the method is defined); the others stay within the
          // measured velocities.
          if (std::string(method) == "Smooth")
            continue;
          const double fastest = nanmax(bt.u_processed_mps.abs().max(bt.v_processed_mps.abs()));
          EXPECT_LT(fastest, 10.0) << beam << " " << smooth << " " << method;
        }
      }
    EXPECT_GT(bt.valid_data.row(boat_row::kAll).count(), bt.n_ensembles() / 4);
    for (const char* ref : {"BT", "GGA", "VTG"})
      for (const char* setting : {"On", "Off"}) {
        t.boat_vel.change_nav_reference(ref, t);
        t.boat_vel.composite_tracks(t, setting);
      }
    t.boat_vel.change_nav_reference("BT", t);
    for (const char* filter : {"Smooth", "TRDI", "None"})
      for (const char* interp : {"Linear", "HoldLast", "Smooth", "None"}) {
        t.depths.depth_filter(t, filter);
        t.depths.depth_interpolation(t, interp);
        for (const char* setting : {"On", "Off"}) {
          t.depths.composite_depths(t, setting);
          const ArrayXd& depth = t.depths.selected_data()->depth_processed_m;
          EXPECT_GT(nancount(depth), 0);
          EXPECT_GT(nanmin(depth), 0.0) << filter << " " << interp << " " << setting;
          EXPECT_LT(nanmax(depth), 200.0) << filter << " " << interp << " " << setting;
        }
      }
  }
}

TEST(TransectTrdi, RiverProBeamVelocitiesAndVerticalBeam) {
  DULO_SHARED_FILE(path, "trdi/pd0/RiverPro_test01.PD0");
  TransectData t = assemble(path);
  EXPECT_EQ("RiverPro", t.adcp.model);
  EXPECT_EQ("Beam", t.boat_vel.bt_vel->orig_coord_sys);
  // The vertical beam gives a depth source of its own, next to the four slant beams.
  ASSERT_TRUE(t.depths.vb_depths);
  ASSERT_TRUE(t.depths.bt_depths);
  const ArrayXd& vb = t.depths.vb_depths->depth_processed_m;
  const ArrayXd& bt = t.depths.bt_depths->depth_processed_m;
  Index both = 0;
  double worst = 0.0;
  for (Index i = 0; i < vb.size(); ++i)
    if (!std::isnan(vb(i)) && !std::isnan(bt(i))) {
      ++both;
      worst = std::max(worst, std::abs(vb(i) - bt(i)) / bt(i));
    }
  EXPECT_GT(both, vb.size() / 2);
  EXPECT_LT(worst, 0.5);  // the same bed, seen vertically and by the slant beams
  EXPECT_TRUE(t.boat_vel.gga_vel);
}

TEST(TransectTrdi, IntermittentGpsLeavesEnsemblesWithoutAFixInvalid) {
  DULO_SHARED_FILE(path, "trdi/pd0/winriver01.PD0");
  TransectData t = assemble(path);
  ASSERT_TRUE(t.gps);
  ASSERT_TRUE(t.boat_vel.gga_vel);
  const BoatData& gga = *t.boat_vel.gga_vel;
  const Index n = gga.n_ensembles();
  EXPECT_EQ(t.boat_vel.bt_vel->n_ensembles(), n);
  const ArrayXd& lat = t.gps->gga_lat_ens_deg;
  Index with_fix = 0;
  for (Index i = 0; i < n; ++i) {
    with_fix += std::isnan(lat(i)) ? 0 : 1;
    // No position, no velocity: the ensemble is invalid.
    if (std::isnan(lat(i))) {
      EXPECT_FALSE(gga.valid_data(boat_row::kAll, i)) << i;
    }
  }
  EXPECT_EQ(34, with_fix);
  // The first fix opens the track, each later one gives a velocity.
  EXPECT_EQ(33, row_of(gga, boat_row::kRaw).count());
}

TEST(TransectTrdi, UnreadableConfigurationStopsWithTheFileAndKey) {
  DULO_SHARED_FILE(path, "trdi/pd0/winriver01.PD0");
  const Pd0TRDI pd0(path.string());
  for (const char* key :
       {"Q_Top_Method", "Edge_End_Shore_Distance", "Offsets_Magnetic_Variation"}) {
    MMTtransect entry = entry_for("winriver01.PD0");
    entry.active_config.set(key, std::string("abc"));
    TransectData t;
    try {
      t.trdi(entry, pd0, MMTtrdi{});
      ADD_FAILURE() << key << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("winriver01.PD0"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(TransectTrdi, MeasurementFileAndPd0FileMakeOneTransect) {
  DULO_SHARED_FILE(mmt_path, "trdi/winriver02/winriver02.mmt");
  const MMTtrdi mmt(mmt_path.string());
  ASSERT_EQ(1u, mmt.transects.size());
  const MMTtransect& entry = mmt.transects.front();
  const Pd0TRDI pd0((mmt_path.parent_path() / entry.Files.front()).string());
  TransectData t;
  t.trdi(entry, pd0, mmt);
  EXPECT_EQ("winriver02.PD0", t.file_name);
  EXPECT_EQ("Left", t.start_edge);
  EXPECT_TRUE(t.checked);
  EXPECT_EQ("Power", t.extrap.top_method);
  EXPECT_EQ("bt_depths", t.depths.selected);  // River_Depth_Source 4: bottom track, composite
  EXPECT_EQ("On", t.depths.composite);
  EXPECT_EQ("bt_vel", t.boat_vel.selected);
  EXPECT_TRUE(t.boat_vel.gga_vel);
  const Index n = pd0.n_ensembles();
  EXPECT_EQ(n, t.date_time.ens_duration_sec.size());
  EXPECT_EQ(static_cast<std::size_t>(n), t.in_transect_idx.size());
  // The 170 s pause before the repeated ensemble 127 is carried by the ensemble after it.
  EXPECT_GT(nanmax(t.date_time.ens_duration_sec), 150.0);
  EXPECT_NEAR(t.date_time.transect_duration_sec, nansum(t.date_time.ens_duration_sec), 1e-6);
  EXPECT_EQ(10u, t.date_time.date.size());
  // Cell depths include the transducer depth (0 here): the first cell of 1 m cells.
  ASSERT_TRUE(t.depths.bt_depths);
  EXPECT_GT(t.depths.bt_depths->depth_cell_depth_m(0, 0), 0.5);
  EXPECT_EQ(n, t.depths.bt_depths->depth_cell_depth_m.cols());
}

}  // namespace
}  // namespace dulo
