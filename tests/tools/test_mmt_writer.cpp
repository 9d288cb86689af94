// The virtual river's MMT files read back through Dulo's MMT reader.
#include "MmtWriter.h"

#include "dulo/io/MMT_TRDI.h"

#include <gtest/gtest.h>

namespace dulo::vr {
namespace {

// Fills a two-transect MmtMeasurement whose second transect differs in start bank, start shore
// distance and checked flag, writes it with write_mmt, parses it with MMTtrdi, and checks that
// each value comes back under the key the reader looks it up by.
TEST(VirtualRiverMmt, RoundTripThroughTheReader) {
  MmtMeasurement m;
  m.site_name = "Virtual River at Test";
  m.water_temperature_c = 12.5;
  m.reference = "GGA";
  for (int i = 0; i < 2; ++i) {
    MmtTransect t;
    t.pd0_file = "virtual_00" + std::to_string(i) + "_r.PD0";
    t.begin_left_bank = i == 0;
    t.begin_shore_distance_m = 5.5 + i;
    t.end_shore_distance_m = 8.25;
    t.left_edge_type = 1;
    t.right_edge_type = 0;
    t.exponent = 0.1667;
    t.transducer_depth_m = 0.3;
    t.magnetic_variation_deg = -12.5;
    t.checked = i == 0;
    m.transects.push_back(t);
  }
  const auto dir = std::filesystem::temp_directory_path() / "dulo_vr_mmt";
  std::filesystem::create_directories(dir);
  const auto path = dir / "virtual.mmt";
  write_mmt(path, m);
  // The reader is built before the folder is removed, so every check below reads values already
  // held in r rather than the file.
  const MMTtrdi r(path.string());
  std::filesystem::remove_all(dir);

  EXPECT_EQ("Virtual River at Test", r.site_info.text("Name"));
  EXPECT_EQ(12.5, r.site_info.number("Water_Temperature"));
  EXPECT_EQ("GGA", r.site_info.text("Reference"));
  ASSERT_EQ(2u, r.transects.size());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const MMTtransect& t = r.transects[static_cast<std::size_t>(i)];
    EXPECT_EQ(i == 0 ? 1 : 0, t.Checked);
    ASSERT_EQ(1u, t.Files.size());
    EXPECT_EQ(m.transects[static_cast<std::size_t>(i)].pd0_file, t.Files[0]);
    const MmtRecord& c = t.active_config;
    EXPECT_EQ(i == 0 ? 1.0 : 0.0, c.number("Edge_Begin_Left_Bank"));
    // The start distance is compared as written text, with six decimals: transect 1 has 5.5 + 1,
    // which gives "6.500000".
    EXPECT_EQ(i == 0 ? "5.500000" : "6.500000", c.text("Edge_Begin_Shore_Distance"));
    EXPECT_EQ(8.25, c.number("Edge_End_Shore_Distance"));
    EXPECT_EQ(1.0, c.number("Q_Left_Edge_Type"));
    EXPECT_EQ(0.0, c.number("Q_Right_Edge_Type"));
    EXPECT_EQ(0.1667, c.number("Q_Power_Curve_Coeff"));
    // These four settings are not set on m, so the values here come from write_mmt itself.
    EXPECT_EQ(10.0, c.number("Q_Shore_Pings_Avg"));
    EXPECT_EQ(0.3, c.number("Offsets_Transducer_Depth"));
    EXPECT_EQ(-12.5, c.number("Offsets_Magnetic_Variation"));
    EXPECT_EQ(4.0, c.number("Proc_River_Depth_Source"));
    EXPECT_EQ(1.0, c.number("Proc_Use_3_Beam_BT"));
    // The exponent must also appear in the field configuration, not only in the active one.
    EXPECT_EQ(t.field_config.number("Q_Power_Curve_Coeff"), 0.1667);
  }
}

}  // namespace
}  // namespace dulo::vr
