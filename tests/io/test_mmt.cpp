/*
 * Exercises MMTtrdi, which reads a measurement XML file, from a path or through from_text, into
 * project and site records, discharge transects, moving-bed test transects, QA/QC text lists and
 * discharge summaries keyed by reference. Each transect keeps a field and an active configuration,
 * flattened into an MmtRecord. Its keys carry group prefixes such as Q_, Edge_, Offsets_ and
 * Proc_, and its values are numbers, texts or flags. Tests run on real files, a hand-written
 * fixture and small documents put together by the string helpers below. Input that cannot be read
 * throws FileError, carrying the file path and the problem.
 */
#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// --- Building small measurement files in memory ---------------------------------------------

const std::string kDischarge =
    "<Discharge>"
    "<Top_Discharge_Estimate Status=\"0\">0</Top_Discharge_Estimate>"
    "<Bottom_Discharge_Estimate Status=\"0\">0</Bottom_Discharge_Estimate>"
    "<Power_Curve_Coef Status=\"0\">0.166700</Power_Curve_Coef>"
    "<Cut_Top_Bins Status=\"0\">0</Cut_Top_Bins>"
    "<River_Left_Edge_Type Status=\"0\">0</River_Left_Edge_Type>"
    "<Left_Edge_Slope_Coeff Status=\"0\">0.353500</Left_Edge_Slope_Coeff>"
    "<River_Right_Edge_Type Status=\"0\">0</River_Right_Edge_Type>"
    "<Right_Edge_Slope_Coeff Status=\"0\">0.353500</Right_Edge_Slope_Coeff>"
    "<Shore_Pings_Avg Status=\"0\">10</Shore_Pings_Avg>"
    "</Discharge>";
// Together with kDischarge and kOffsets, these are the groups a checked configuration must hold;
// RequiredConfigurationElements removes pieces of them to provoke "configuration lacks" messages.
const std::string kEdges =
    "<Edge_Estimates>"
    "<Begin_Shore_Distance Status=\"0\">12.50</Begin_Shore_Distance>"
    "<Begin_Left_Bank Status=\"0\">YES</Begin_Left_Bank>"
    "<End_Shore_Distance Status=\"0\">3.000000</End_Shore_Distance>"
    "</Edge_Estimates>";
// ADCP_Transducer_Depth 0.200000 is read back as Offsets_Transducer_Depth 0.2 in
// RequiredConfigurationElements.
const std::string kOffsets =
    "<Offsets>"
    "<ADCP_Transducer_Depth Status=\"0\">0.200000</ADCP_Transducer_Depth>"
    "<Magnetic_Variation Status=\"0\">2.500000</Magnetic_Variation>"
    "</Offsets>";

// A configuration with every required group, plus `groups`.
std::string configuration(const std::string& checked, const std::string& groups = "") {
  // Checked "1" marks the active configuration and "0" the field one, as
  // FieldAndActiveConfigurations shows; extra groups follow the required ones inside the same
  // element.
  return "<Configuration Type=\"7\" Checked=\"" + checked + "\">" + kDischarge + kEdges + kOffsets +
         groups + "</Configuration>";
}

std::string transect(const std::string& attributes, const std::string& body) {
  // attributes is pasted verbatim into the opening tag, so callers pass the whole Checked="…"
  // text.
  return "<Transect " + attributes + ">" + body + "</Transect>";
}

std::string file(const std::string& name, const std::string& number = "0") {
  // Both the element text and the PathName carry name, which is what Files lists; TransectNmb
  // defaults to "0".
  return "<File PathName=\"C:\\data\\" + name + "\" TransectNmb=\"" + number + "\">" + name +
         "</File>";
}

std::string measurement(const std::string& site_discharge, const std::string& project = "") {
  // site_discharge becomes the body of Site_Discharge, where transects and Discharge_Summary go,
  // while project is inserted before it inside Project, where Site_Information and QA_QC go.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WinRiver><Project Name=\"t.mmt\" "
         "Version=\"2.18.0000.0000\">" +
         project + "<Site_Discharge>" + site_discharge + "</Site_Discharge></Project></WinRiver>";
}

MMTtrdi read(const std::string& text) {
  // Every in-memory read reports this path, which the error tests compare with FileError::file().
  return MMTtrdi::from_text(text, "/field/lorze/test.mmt");
}

// The active configuration of a file with one transect whose configuration adds `groups`.
MmtRecord config_with(const std::string& groups) {
  const MMTtrdi mmt =
      read(measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("1", groups))));
  // EXPECT_EQ does not stop the test, so the empty check keeps front() off an empty vector and
  // returns an empty MmtRecord instead.
  EXPECT_EQ(1u, mmt.transects.size());
  return mmt.transects.empty() ? MmtRecord() : mmt.transects.front().active_config;
}

// --- Real WinRiver II files -------------------------------------------------------------------

TEST(MmtRealFiles, Winriver02) {
  DULO_SHARED_FILE(path, "trdi/winriver02/winriver02.mmt");
  const MMTtrdi mmt(path.string());

  // path holds the folder that contains the file, not the file itself.
  EXPECT_EQ(path.parent_path().string(), mmt.path);
  EXPECT_EQ("winriver02.mmt", mmt.project.text("Name"));
  EXPECT_EQ("1.0.0.2", mmt.project.text("Version"));
  EXPECT_EQ("False", mmt.project.text("Locked"));

  EXPECT_EQ("04/06/2017", mmt.site_info.text("Measurement_Date"));
  EXPECT_EQ("BT", mmt.site_info.text("Reference"));
  EXPECT_EQ("er0", mmt.site_info.text("MeasurementNmb"));
  EXPECT_EQ("1", mmt.site_info.text("Checked"));  // an attribute, keyed by its plain name
  // Name exists with an empty text, so has() is true while text() gives "".
  EXPECT_EQ("", mmt.site_info.text("Name"));
  EXPECT_TRUE(mmt.site_info.has("Name"));
  // -32768 is WinRiver II's mark for "no temperature entered".
  EXPECT_EQ(MmtValue(std::string()), *mmt.site_info.find("Water_Temperature"));

  ASSERT_EQ(1u, mmt.transects.size());
  const MMTtransect& t = mmt.transects.front();
  EXPECT_EQ(1, t.Checked);
  EXPECT_EQ(Texts{"winriver02.PD0"}, t.Files);
  EXPECT_TRUE(t.Notes.empty());
  EXPECT_TRUE(t.moving_bed_type.empty());

  const MmtRecord& c = t.active_config;
  // Power_Curve_Coef in the Discharge group becomes Q_Power_Curve_Coeff; EXPECT_DOUBLE_EQ absorbs
  // rounding in 0.1667.
  EXPECT_DOUBLE_EQ(0.1667, c.number("Q_Power_Curve_Coeff"));
  EXPECT_EQ(0.0, c.number("Q_Top_Method"));
  EXPECT_EQ(0.0, c.number("Q_Bottom_Method"));
  EXPECT_EQ(0.0, c.number("Q_Left_Edge_Type"));
  EXPECT_EQ(0.5, c.number("Q_Left_Edge_Coeff"));
  EXPECT_EQ(10.0, c.number("Q_Shore_Pings_Avg"));
  // YES in Begin_Left_Bank reads as 1.0.
  EXPECT_EQ(1.0, c.number("Edge_Begin_Left_Bank"));
  // text() gives the digits as written, while number() on the same key would parse them to 0.
  EXPECT_EQ("0.000000", c.text("Edge_Begin_Shore_Distance"));
  EXPECT_EQ(0.0, c.number("Edge_End_Shore_Distance"));
  EXPECT_EQ(0.0, c.number("Offsets_Transducer_Depth"));
  EXPECT_EQ(0.0, c.number("Offsets_Magnetic_Variation"));
  EXPECT_EQ(4.0, c.number("Proc_River_Depth_Source"));
  EXPECT_EQ(1500.0, c.number("Proc_Fixed_Speed_Of_Sound"));
  EXPECT_EQ(1.0, c.number("Proc_Use_3_Beam_BT"));
  EXPECT_EQ(0.1, c.number("Proc_BT_Error_Vel_Threshold"));
  // -1 marks a configuration that does not set depth-sounder use;
  // DepthSounderAndExternalHeadingSwitches covers the cases.
  EXPECT_EQ(-1.0, c.number("DS_Use_Process"));
  // Ext_Heading_Use is stored as a flag, not as a number.
  EXPECT_FALSE(c.flag("Ext_Heading_Use"));
  EXPECT_EQ("0.000000", c.text("GPS_Time_Delay"));
  // A command group lists each command text in file order, without its Status.
  EXPECT_EQ((Texts{"CR1", "TP000100", "WP1", "BP1", "EX00111"}),
            c.texts("Fixed_Commands_SentinelV_RT"));
  // The escaped ampersand is decoded, so the last of the 21 commands is &R20.
  EXPECT_EQ("&R20", c.texts("Fixed_Commands").back());
  EXPECT_EQ(21u, c.texts("Fixed_Commands").size());
  EXPECT_TRUE(c.texts("Wizard_Commands").empty());
  // Wizard_Commands exists even though it holds no command.
  EXPECT_TRUE(c.has("Wizard_Commands"));
  // The measurement number was entered after the field configuration was saved.
  EXPECT_EQ("er0", c.text("Rec_MeasNmb"));
  // field_config keeps the empty value it was saved with, so the two configurations differ.
  EXPECT_EQ("", t.field_config.text("Rec_MeasNmb"));
  EXPECT_EQ("", c.text("Rec_Root_Directory"));
  EXPECT_FALSE(t.field_config == t.active_config);

  // WinRiver II's own discharges of the transect.
  ASSERT_EQ(4u, mmt.summary.size());
  const MmtSummary& bt = mmt.summary.at("BT");
  ASSERT_EQ(1u, bt.size());
  EXPECT_EQ(Texts{"winriv000"}, bt.FileName);
  EXPECT_EQ(std::vector<double>{27573.411}, bt.numbers("TotalQ"));
  EXPECT_EQ(std::vector<double>{912.5}, bt.numbers("TopQ"));
  EXPECT_EQ(std::vector<double>{22586.724}, bt.numbers("MeasuredQ"));
  EXPECT_EQ(std::vector<double>{4074.188}, bt.numbers("BottomQ"));
  EXPECT_EQ(std::vector<double>{0.0}, bt.numbers("LeftQ"));
  EXPECT_EQ(std::vector<double>{0.0}, bt.numbers("RightQ"));
  // Use is filled from UseInSummary, which is why UseInSummary itself is no key.
  EXPECT_EQ(std::vector<double>{1.0}, bt.numbers("Use"));
  EXPECT_EQ(std::vector<double>{1.0}, bt.numbers("Begin_Left"));
  EXPECT_EQ(std::vector<double>{0.353}, bt.numbers("LeftEdgeSlopeCoeff"));
  // TransectNmb written as 000 parses to 0.
  EXPECT_EQ(std::vector<double>{0.0}, bt.numbers("TransectNmb"));  // "000"
  EXPECT_FALSE(bt.has("UseInSummary"));
  EXPECT_EQ(std::vector<double>{46824.824}, mmt.summary.at("GGA").numbers("TotalQ"));
  EXPECT_EQ(std::vector<double>{0.0}, mmt.summary.at("VTG").numbers("TotalQ"));
  // In this file NONE repeats BT's total of 27573.411.
  EXPECT_EQ(std::vector<double>{27573.411}, mmt.summary.at("NONE").numbers("TotalQ"));

  EXPECT_TRUE(mmt.qaqc.empty());
  EXPECT_TRUE(mmt.mbt_transects.empty());  // its Moving_Bed_Test holds only a summary
}

TEST(MmtRealFiles, Templates) {
  // Each row names a template file with the values expected from it; the raw template has no
  // summary, so its summary columns are empty.
  struct Case {
    const char* file;
    const char* name;
    const char* reference;
    const char* pd0;
    double active_top, active_bottom, field_top, active_ds_depth;
    Texts summary_files;
    std::vector<double> bt_q, gga_q, vtg_q;
  };
  const Case cases[] = {
      {"template.mmt",
       "station_01_000b.mmt",
       "GGA",
       "2014-04-22-bifurcation-ii-spring-vadcp-transect-cat.PD0",
       1,
       2,
       0,
       0.25,
       Texts{"station000", "station001"},
       {5224.784, 55.737},
       {4853.001, 50.827},
       {5114.528, 56.672}},
      {"template-calculated.mmt",
       "2014-04-22-bifurcation-ii-spring-transect-02-calculated.mmt",
       "BT",
       "2014-04-22-bifurcation-ii-spring-transect-02.PD0",
       0,
       0,
       0,
       0,
       Texts{"2014-04-22-bifurcation-ii-spring-transec000"},
       {-3273.711},
       {-3435.465},
       {-3753.892}},
      {"template-raw.mmt",
       "2014-04-22-bifurcation-ii-spring-transect-02-raw.mmt",
       "",
       "2014-04-22-bifurcation-ii-spring-transect-02.PD0",
       0,
       0,
       0,
       0,
       Texts{},
       {},
       {},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    DULO_SHARED_FILE(path, std::string("trdi/mmt/") + k.file);
    const MMTtrdi mmt(path.string());
    EXPECT_EQ(k.name, mmt.project.text("Name"));
    EXPECT_EQ("2.18.0000.0000", mmt.project.text("Version"));
    EXPECT_EQ(k.reference, mmt.site_info.text("Reference"));
    EXPECT_EQ("04/22/2014", mmt.site_info.text("Measurement_Date"));
    EXPECT_EQ(MmtValue(std::string()), *mmt.site_info.find("Water_Temperature"));

    ASSERT_EQ(1u, mmt.transects.size());
    const MMTtransect& t = mmt.transects.front();
    EXPECT_EQ(1, t.Checked);
    EXPECT_EQ(Texts{k.pd0}, t.Files);
    // Active and field configurations can differ: template.mmt has Q_Top_Method 1 in the active
    // configuration but 0 in the field one.
    EXPECT_EQ(k.active_top, t.active_config.number("Q_Top_Method"));
    EXPECT_EQ(k.active_bottom, t.active_config.number("Q_Bottom_Method"));
    EXPECT_EQ(k.field_top, t.field_config.number("Q_Top_Method"));
    // DS_Transducer_Depth is 0.25 only in template.mmt.
    EXPECT_EQ(k.active_ds_depth, t.active_config.number("DS_Transducer_Depth"));
    EXPECT_DOUBLE_EQ(0.1667, t.active_config.number("Q_Power_Curve_Coeff"));
    EXPECT_EQ(0.5, t.active_config.number("Q_Right_Edge_Coeff"));
    EXPECT_EQ(1.0, t.active_config.number("Edge_Begin_Left_Bank"));
    EXPECT_EQ(4.0, t.active_config.number("Wiz_Internal_GPS_Baud_Rate_Index"));
    EXPECT_EQ("NO", t.active_config.text("Wiz_Use_GPS_Internal"));
    EXPECT_EQ(5.0, t.active_config.number("Wiz_Max_Water_Depth"));

    // An empty summary_files marks the raw template: its summary map must be empty, and the
    // summary checks below are skipped.
    if (k.summary_files.empty()) {
      EXPECT_TRUE(mmt.summary.empty());
      continue;
    }
    EXPECT_EQ(k.summary_files, mmt.summary.at("BT").FileName);
    EXPECT_EQ(k.bt_q, mmt.summary.at("BT").numbers("TotalQ"));
    // NONE repeats BT's totals in each template that has a summary.
    EXPECT_EQ(k.bt_q, mmt.summary.at("NONE").numbers("TotalQ"));
    EXPECT_EQ(k.gga_q, mmt.summary.at("GGA").numbers("TotalQ"));
    EXPECT_EQ(k.vtg_q, mmt.summary.at("VTG").numbers("TotalQ"));
  }
}

TEST(MmtRealFiles, OneCheckedConfigurationServesAsFieldAndActive) {
  DULO_SHARED_FILE(path, "trdi/mmt/template-raw.mmt");
  const MMTtrdi mmt(path.string());
  ASSERT_EQ(1u, mmt.transects.size());
  // With a single configuration, field_config is filled from it too, so the two compare equal.
  EXPECT_TRUE(mmt.transects.front().field_config == mmt.transects.front().active_config);
}

// Every key of a complete WinRiver II 2.18 configuration, in the order the keys are filled.
TEST(MmtRealFiles, ConfigurationKeysInOrder) {
  DULO_SHARED_FILE(path, "trdi/mmt/template-raw.mmt");
  const MMTtrdi mmt(path.string());
  ASSERT_EQ(1u, mmt.transects.size());
  const Texts expected = {"Fixed_Commands",
                          "Fixed_Commands_StreamPro",
                          "Wizard_Commands",
                          "User_Commands",
                          "Fixed_Commands_RiverRay",
                          "Fixed_Commands_RiverPro",
                          "DS_Use_Process",
                          "DS_Transducer_Depth",
                          "DS_Transducer_Offset",
                          "DS_Cor_Spd_Sound",
                          "DS_Scale_Factor",
                          "Ext_Heading_Offset",
                          "Ext_Heading_Use",
                          "GPS_Time_Delay",
                          "Q_Top_Method",
                          "Q_Bottom_Method",
                          "Q_Power_Curve_Coeff",
                          "Q_Cut_Top_Bins",
                          "Q_Bins_Above_Sidelobe",
                          "Q_Left_Edge_Type",
                          "Q_Left_Edge_Coeff",
                          "Q_Right_Edge_Type",
                          "Q_Right_Edge_Coeff",
                          "Q_Shore_Pings_Avg",
                          "Edge_Begin_Shore_Distance",
                          "Edge_Begin_Left_Bank",
                          "Edge_End_Shore_Distance",
                          "Offsets_Transducer_Depth",
                          "Offsets_Magnetic_Variation",
                          "Offsets_Heading_Offset",
                          "Offsets_One_Cycle_K",
                          "Offsets_One_Cycle_Offset",
                          "Offsets_Two_Cycle_K",
                          "Offsets_Two_Cycle_Offset",
                          "Proc_Speed_of_Sound_Correction",
                          "Proc_Salinity",
                          "Proc_Fixed_Speed_Of_Sound",
                          "Proc_Mark_Below_Botom_Bad",
                          "Proc_Mark_Below_Sidelobe_Bad",
                          "Proc_Screen_Depth",
                          "Proc_Screen_BT_Depth",
                          "Proc_Use_Weighted_Mean_Depth",
                          "Proc_Backscatter_Type",
                          "Proc_Intensity_Scale",
                          "Proc_Absorption",
                          "Proc_Projection_Angle",
                          "Proc_River_Depth_Source",
                          "Proc_Cross_Area_Type",
                          "Proc_Use_3_Beam_BT",
                          "Proc_Use_3_Beam_WT",
                          "Proc_BT_Error_Vel_Threshold",
                          "Proc_WT_Error_Velocity_Threshold",
                          "Proc_BT_Up_Vel_Threshold",
                          "Proc_WT_Up_Vel_Threshold",
                          "Proc_Fish_Intensity_Threshold",
                          "Proc_Near_Zone_Distance",
                          "Rec_Filename_Prefix",
                          "Rec_Output_Directory",
                          "Rec_Root_Directory",
                          "Rec_MeasNmb",
                          "Rec_GPS",
                          "Rec_DS",
                          "Rec_EH",
                          "Rec_ASCII_Output",
                          "Rec_Max_File_Size",
                          "Rec_Next_Transect_Number",
                          "Rec_Add_Date_Time",
                          "Rec_Use_Delimiter",
                          "Rec_Delimiter",
                          "Rec_Prefix",
                          "Rec_Use_MeasNmb",
                          "Rec_Use_TransectNmb",
                          "Rec_Use_SequenceNmb",
                          "Wiz_ADCP_Type",
                          "Wiz_Firmware",
                          "Wiz_Use_Ext_Heading",
                          "Wiz_Use_GPS",
                          "Wiz_Use_DS",
                          "Wiz_Max_Water_Depth",
                          "Wiz_Max_Water_Speed",
                          "Wiz_Max_Boat_Space",
                          "Wiz_Material",
                          "Wiz_Water_Mode",
                          "Wiz_Bottom_Mode",
                          "Wiz_Beam_Angle",
                          "Wiz_Pressure_Sensor",
                          "Wiz_Water_Mode_13",
                          "Wiz_StreamPro_Default",
                          "Wiz_StreamPro_Bin_Size",
                          "Wiz_StreamPro_Bin_Number",
                          "Wiz_Use_GPS_Internal",
                          "Wiz_Internal_GPS_Baud_Rate_Index"};
  const MmtRecord& c = mmt.transects.front().active_config;
  // keys() lists the keys in the order the reader fills them, group by group, and the whole list
  // must match.
  EXPECT_EQ(expected, c.keys());
  // Values of each kind, as the file gives them.
  EXPECT_EQ(MmtValue(0.0), *c.find("DS_Cor_Spd_Sound"));           // NO
  // YES and NO become 1 and 0 for keys such as this one, yet Rec_Prefix and Wiz_Pressure_Sensor
  // below keep them as texts; the kind depends on the key, not on the text.
  EXPECT_EQ(MmtValue(1.0), *c.find("Proc_Mark_Below_Botom_Bad"));  // YES
  EXPECT_EQ(MmtValue(0.139), *c.find("Proc_Absorption"));
  EXPECT_EQ(MmtValue(std::string("_")), *c.find("Rec_Delimiter"));
  EXPECT_EQ(MmtValue(std::string("YES")), *c.find("Rec_Prefix"));
  // An empty Rec_MeasNmb is kept as an empty text.
  EXPECT_EQ(MmtValue(std::string("")), *c.find("Rec_MeasNmb"));
  EXPECT_EQ(MmtValue(std::string("NO")), *c.find("Wiz_Pressure_Sensor"));
  EXPECT_EQ(MmtValue(20.0), *c.find("Wiz_Beam_Angle"));
  EXPECT_EQ(MmtValue(0.5), *c.find("Wiz_Max_Boat_Space"));
  // Ext_Heading_Use holds a bool, which differs from a numeric 0.
  EXPECT_EQ(MmtValue(false), *c.find("Ext_Heading_Use"));
  EXPECT_EQ(MmtValue(std::string("2014-04-22-bifurcation-ii-spring-transec")),
            *c.find("Rec_Filename_Prefix"));
}

// --- A small measurement written by hand ------------------------------------------------------

TEST(MmtFixture, MeasurementWithNotesTestsAndMovingBedTests) {
  const fs::path path = test::fixture("mmt/measurement.mmt");
  const MMTtrdi mmt(path.string());

  // Non-ASCII names are kept as their UTF-8 bytes.
  EXPECT_EQ("ober\xC3\xA4gerisee.mmt", mmt.project.text("Name"));
  EXPECT_EQ("True", mmt.project.text("Locked"));
  EXPECT_EQ("Lorze at \xC3\x84gerisee", mmt.site_info.text("Name"));
  EXPECT_EQ("7513", mmt.site_info.text("ADCPSerialNmb"));
  // Percent signs and control characters are gone; the rest of the remark stays.
  EXPECT_EQ("50 cloud, wind calm", mmt.site_info.text("Remarks"));
  // Here Water_Temperature holds a real value, so it reads as 12.5.
  EXPECT_EQ(12.5, mmt.site_info.number("Water_Temperature"));

  // Exactly one Transect element: one transect, not a list of its children.
  ASSERT_EQ(1u, mmt.transects.size());
  const MMTtransect& t = mmt.transects.front();
  // Two files in one transect are kept in file order.
  EXPECT_EQ((Texts{"lorze_003_000.PD0", "lorze_003_001.PD0"}), t.Files);
  ASSERT_EQ(2u, t.Notes.size());
  // Each MmtNote holds three texts copied as written, compared field by field.
  EXPECT_EQ((MmtNote{"3", "1398179652", "ferry crossing 100 of the section"}), t.Notes[0]);
  EXPECT_EQ((MmtNote{"3", "1398179700", "boat wake at the right bank"}), t.Notes[1]);
  EXPECT_TRUE(t.field_config == t.active_config);

  const MmtRecord& c = t.active_config;
  EXPECT_EQ(2.0, c.number("Q_Top_Method"));
  EXPECT_EQ(12.0, c.number("Q_Shore_Pings_Avg"));
  EXPECT_EQ(1.0, c.number("Q_Right_Edge_Type"));
  EXPECT_EQ(0.91, c.number("Q_Right_Edge_Coeff"));
  EXPECT_EQ(0.0, c.number("Edge_Begin_Left_Bank"));
  EXPECT_EQ("4.50", c.text("Edge_Begin_Shore_Distance"));  // kept as written
  // number() parses the same text to 4.5.
  EXPECT_EQ(4.5, c.number("Edge_Begin_Shore_Distance"));
  // find() returns the stored variant, here the double 7.25.
  EXPECT_EQ(MmtValue(7.25), *c.find("Edge_End_Shore_Distance"));
  EXPECT_EQ(0.15, c.number("Offsets_Transducer_Depth"));
  EXPECT_EQ(-3.5, c.number("Offsets_Magnetic_Variation"));
  EXPECT_EQ((Texts{"CR1", "WM1"}), c.texts("Fixed_Commands"));
  EXPECT_EQ(-1.0, c.number("DS_Use_Process"));  // no Depth_Sounder group at all
  // Without a GPS group, GPS_Time_Delay is absent rather than empty.
  EXPECT_FALSE(c.has("GPS_Time_Delay"));
  EXPECT_FALSE(c.has("Wiz_Use_GPS_Internal"));
  // An empty Q_Cut_Top_Bins is stored as empty, and number() then yields NaN rather than 0.
  EXPECT_TRUE(c.is_empty("Q_Cut_Top_Bins"));
  EXPECT_TRUE(std::isnan(c.number("Q_Cut_Top_Bins")));

  EXPECT_EQ(
      (Texts{"System test: RioPro\nCorrelation PASS", "System test: repeated after power cycle"}),
      mmt.qaqc.at("RG_Test"));
  // The timestamp list runs parallel to RG_Test, one entry per test.
  EXPECT_EQ((Texts{"1398179000", "1398179100"}), mmt.qaqc.at("RG_Test_TimeStamp"));
  EXPECT_EQ(Texts{"Calibration: total error 0.8 degrees"}, mmt.qaqc.at("Compass_Calibration"));
  EXPECT_EQ(Texts{"1398178900"}, mmt.qaqc.at("Compass_Calibration_TimeStamp"));
  // A test kind absent from the file has no key at all.
  EXPECT_EQ(0u, mmt.qaqc.count("Compass_Evaluation"));

  struct Expected {
    const char* file;
    const char* type;
    int checked;
  };
  // MBTType decides the kind when present: 0 is Loop, 1 is Stationary even for a name ending in
  // LBT, and an unknown code gives an empty kind. Only without MBTType does the file name decide;
  // Checked comes from each test transect.
  const Expected tests[] = {
      {"mbt_a.PD0", "Loop", 1},          // MBTType 0
      {"mbt_LBT.PD0", "Stationary", 0},  // MBTType 1 outweighs the name
      {"mbt_c.PD0", "", 1},              // an MBTType of no known kind
      {"lorze_LBT.PD0", "Loop", 1},      // no MBTType: the name tells
      {"lorze_SBT.PD0", "Stationary", 1},
      {"lorze_MBT.pd0", "Stationary", 1},
  };  // the seventh test transect has no file and is left out
  // Six entries: the fileless seventh test transect is dropped, so the indices follow the
  // remaining transects in order.
  ASSERT_EQ(std::size(tests), mmt.mbt_transects.size());
  for (std::size_t i = 0; i < std::size(tests); ++i) {
    SCOPED_TRACE(tests[i].file);
    EXPECT_EQ(Texts{tests[i].file}, mmt.mbt_transects[i].Files);
    EXPECT_EQ(tests[i].type, mmt.mbt_transects[i].moving_bed_type);
    EXPECT_EQ(tests[i].checked, mmt.mbt_transects[i].Checked);
  }
  // Notes stay with their own test transect, here the second one.
  EXPECT_EQ((std::vector<MmtNote>{{"11", "1398180000", "anchored near the thalweg"}}),
            mmt.mbt_transects[1].Notes);
}

TEST(MmtFixture, MovingBedTypeFromTheFileName) {
  struct Case {
    const char* name;
    const char* type;
  };
  // In these cases Loop results only where the name before its last extension, or the whole name
  // when it has none, ends in upper-case LBT. x_LBT.PD0.bak leaves x_LBT.PD0 and is Stationary;
  // x_LBT ends in LBT and is Loop; x_lbt.PD0 and BT.PD0 are Stationary.
  const Case cases[] = {{"x_LBT.PD0", "Loop"},           {"x_SBT.PD0", "Stationary"},
                        {"x_MBT.PD0", "Stationary"},     {"x.LBT.PD0", "Loop"},
                        {"x_LBT.PD0.bak", "Stationary"}, {"LBT.PD0", "Loop"},
                        {"BT.PD0", "Stationary"},        {"x_LBT", "Loop"},
                        {"x_lbt.PD0", "Stationary"}};
  for (const Case& c : cases) {
    MMTtransect t;
    t.Files = {c.name};
    // An empty mapping means there is no MBTType attribute, which leaves the decision to the file
    // name.
    t.set_moving_bed_type(XmlValue::make_mapping({}));
    EXPECT_EQ(c.type, t.moving_bed_type) << c.name;
  }
}

// --- Configuration values ---------------------------------------------------------------------

TEST(MmtConfig, ProcessingTextsThatAreNotNumbersReadAsYesNo) {
  // Processing children become Proc_ keys. Numeric texts parse as numbers; any other text reads as
  // 1 for YES and 0 otherwise, so lowercase yes and an empty text both give 0.
  const MmtRecord c = config_with(
      "<Processing Status=\"0\">"
      "<Screen_Depth Status=\"0\">NO</Screen_Depth>"
      "<Use_3_Beam_Solution_For_WT Status=\"0\">YES</Use_3_Beam_Solution_For_WT>"
      "<Salinity Status=\"0\">1.5</Salinity>"
      "<Backscatter_Type Status=\"0\"></Backscatter_Type>"
      "<Odd_Setting>yes</Odd_Setting>"
      "<Use_Weighted_Mean>YES</Use_Weighted_Mean>"
      "<Use_Weighted_Mean_Depth>NO</Use_Weighted_Mean_Depth>"
      "<WT_Error_Velocity_Threshold>0.25</WT_Error_Velocity_Threshold>"
      "</Processing>");
  struct Case {
    const char* key;
    double value;
  };
  for (const Case& k :
       {Case{"Proc_Screen_Depth", 0}, Case{"Proc_Use_3_Beam_WT", 1}, Case{"Proc_Salinity", 1.5},
        Case{"Proc_Backscatter_Type", 0}, Case{"Proc_Odd_Setting", 0},
        Case{"Proc_Use_Weighted_Mean", 1}, Case{"Proc_Use_Weighted_Mean_Depth", 0},
        Case{"Proc_WT_Error_Velocity_Threshold", 0.25}}) {
    // Use_3_Beam_Solution_For_WT is stored as Proc_Use_3_Beam_WT, while an unknown element such as
    // Odd_Setting still gets its own Proc_ key.
    ASSERT_TRUE(c.has(k.key)) << k.key;
    EXPECT_EQ(MmtValue(k.value), *c.find(k.key)) << k.key;
  }
  // The Status attribute makes no key, and the renamed element has none under its own name.
  EXPECT_FALSE(c.has("Proc_Status"));
  EXPECT_FALSE(c.has("Proc_Use_3_Beam_Solution_For_WT"));
}

TEST(MmtConfig, DepthSounderAndExternalHeadingSwitches) {
  struct Case {
    std::string groups;
    double ds_use;
    bool eh_use;
  };
  // Without the group, or without its Use element, DS_Use_Process is -1 and Ext_Heading_Use false;
  // YES gives 1 and true, NO gives 0 and false. In the last case lowercase yes gives 0 for the
  // depth sounder, while 1 turns the heading flag on.
  const Case cases[] = {
      {"", -1, false},
      {"<Depth_Sounder><Depth_Sounder_Scale_Factor>1</Depth_Sounder_Scale_Factor>"
       "</Depth_Sounder><Ext_Heading><Offset>0</Offset></Ext_Heading>",
       -1, false},
      {"<Depth_Sounder><Use_Depth_Sounder_In_Processing>YES</Use_Depth_Sounder_In_Processing>"
       "</Depth_Sounder><Ext_Heading><Use_Ext_Heading>YES</Use_Ext_Heading></Ext_Heading>",
       1, true},
      {"<Depth_Sounder><Use_Depth_Sounder_In_Processing>NO</Use_Depth_Sounder_In_Processing>"
       "</Depth_Sounder><Ext_Heading><Use_Ext_Heading>NO</Use_Ext_Heading></Ext_Heading>",
       0, false},
      {"<Depth_Sounder><Use_Depth_Sounder_In_Processing Status=\"0\">yes"
       "</Use_Depth_Sounder_In_Processing></Depth_Sounder>"
       "<Ext_Heading><Use_Ext_Heading Status=\"0\">1</Use_Ext_Heading></Ext_Heading>",
       0, true},
  };
  for (const Case& k : cases) {
    const MmtRecord c = config_with(k.groups);
    // DS_Use_Process is compared as a number and Ext_Heading_Use as a bool, each as the matching
    // MmtValue kind.
    EXPECT_EQ(MmtValue(k.ds_use), *c.find("DS_Use_Process")) << k.groups;
    EXPECT_EQ(MmtValue(k.eh_use), *c.find("Ext_Heading_Use")) << k.groups;
  }
}

TEST(MmtConfig, KeysThatExistOnlyWithTheirElements) {
  const MmtRecord without = config_with("<Wizard_Info><ADCP_Type>1</ADCP_Type></Wizard_Info>");
  // These three keys appear only with their elements. By contrast, Wiz_Firmware is present but
  // empty when its element is missing, and Rec_Root_Directory is an empty text even with no
  // Recording group.
  EXPECT_FALSE(without.has("GPS_Time_Delay"));
  EXPECT_FALSE(without.has("Wiz_Use_GPS_Internal"));
  EXPECT_FALSE(without.has("Wiz_Internal_GPS_Baud_Rate_Index"));
  EXPECT_EQ(1.0, without.number("Wiz_ADCP_Type"));
  EXPECT_TRUE(without.is_empty("Wiz_Firmware"));
  EXPECT_EQ(MmtValue(std::string()), *without.find("Rec_Root_Directory"));

  const MmtRecord with = config_with(
      "<GPS><OffsetX>1</OffsetX></GPS><Wizard_Info><Use_GPS_Internal>YES</Use_GPS_Internal>"
      "<Internal_GPS_Baud_Rate_Index>x</Internal_GPS_Baud_Rate_Index></Wizard_Info>"
      "<Recording><Root_Directory Status=\"-1\">D:\\adcp</Root_Directory>"
      "<MeasurmentNmb>17</MeasurmentNmb><Maximum_File_Size>n/a</Maximum_File_Size>"
      "</Recording>");
  // A GPS group without the delay element still creates GPS_Time_Delay, as an empty text.
  EXPECT_EQ(MmtValue(std::string()), *with.find("GPS_Time_Delay"));
  EXPECT_EQ("YES", with.text("Wiz_Use_GPS_Internal"));
  // Internal_GPS_Baud_Rate_Index "x" is stored as a NaN double, not as text.
  EXPECT_TRUE(std::isnan(std::get<double>(*with.find("Wiz_Internal_GPS_Baud_Rate_Index"))));
  // The Status of -1 on Root_Directory does not hide its text.
  EXPECT_EQ("D:\\adcp", with.text("Rec_Root_Directory"));
  // The MeasurmentNmb element fills Rec_MeasNmb.
  EXPECT_EQ("17", with.text("Rec_MeasNmb"));  // a text, as written
  // n/a in Maximum_File_Size gives NaN.
  EXPECT_TRUE(std::isnan(with.number("Rec_Max_File_Size")));
}

TEST(MmtConfig, CommandGroupsListTheirCommandsWithoutTheStatus) {
  // User_Commands holds three commands, one with an escaped ampersand and one empty element;
  // Wizard_Commands holds only a line break.
  const MmtRecord c = config_with(
      "<Commands Status=\"1\"><User_Commands Status=\"-1\"><Command_0>WP 5</Command_0>"
      "<Command_1>&amp;R20</Command_1><Command_2/></User_Commands>"
      "<Wizard_Commands Status=\"-1\">\n</Wizard_Commands></Commands>");
  // Commands keep file order, &amp; decodes to &, and the empty Command_2 stays as an empty text,
  // so the list has one entry per element.
  EXPECT_EQ((Texts{"WP 5", "&R20", ""}), c.texts("User_Commands"));
  EXPECT_TRUE(c.has("Wizard_Commands"));
  // Whitespace alone yields no command, but the key remains.
  EXPECT_TRUE(c.texts("Wizard_Commands").empty());
  // Status makes no key, neither with an @ prefix nor bare.
  EXPECT_FALSE(c.has("@Status"));
  EXPECT_FALSE(c.has("Status"));
}

// --- Site, transects and summary --------------------------------------------------------------

TEST(MmtSite, WaterTemperature) {
  struct Case {
    std::string element;
    MmtValue value;
  };
  // Text is trimmed, so " -100 " gives -100. -100 is kept, while -100.5, -32768, non-numbers, nan
  // and an empty element all read as an empty text; a Status attribute does not change the value.
  const Case cases[] = {
      {"<Water_Temperature>12.5</Water_Temperature>", 12.5},
      {"<Water_Temperature> -100 </Water_Temperature>", -100.0},
      {"<Water_Temperature>-100.5</Water_Temperature>", std::string()},
      {"<Water_Temperature>-32768.000000</Water_Temperature>", std::string()},
      {"<Water_Temperature>warm</Water_Temperature>", std::string()},
      {"<Water_Temperature>nan</Water_Temperature>", std::string()},
      {"<Water_Temperature/>", std::string()},
      {"<Water_Temperature Status=\"0\">4</Water_Temperature>", 4.0},
  };
  for (const Case& k : cases) {
    const MMTtrdi mmt = read(
        measurement("", "<Site_Information>" + k.element + "<Name>x</Name></Site_Information>"));
    ASSERT_TRUE(mmt.site_info.has("Water_Temperature")) << k.element;
    EXPECT_EQ(k.value, *mmt.site_info.find("Water_Temperature")) << k.element;
    EXPECT_EQ("x", mmt.site_info.text("Name"));
  }
}

TEST(MmtTransects, OrderCheckedStatesAndTransectsWithoutFile) {
  // Four transects go in; the second has no file and is dropped, leaving three in file order.
  const MMTtrdi mmt = read(measurement(
      transect("Checked=\"1\"", file("a.PD0") + configuration("1")) +
      transect("Checked=\"0\"",
               "<Note TimeStamp=\"1\" Text=\"no file recorded\"/>" + configuration("1")) +
      // The attribute, not a child element of the same name, says whether it is checked.
      transect("Checked=\"0\"", "<Checked>1</Checked>" + file("b.PD0", "1") + configuration("1")) +
      transect("Checked=\"yes\"", file("c.PD0", "2") + configuration("1"))));
  ASSERT_EQ(3u, mmt.transects.size());
  EXPECT_EQ(Texts{"a.PD0"}, mmt.transects[0].Files);
  EXPECT_EQ(Texts{"b.PD0"}, mmt.transects[1].Files);
  EXPECT_EQ(Texts{"c.PD0"}, mmt.transects[2].Files);
  // Only the Checked attribute counts: the child Checked of 1 in the second kept transect is
  // ignored, and Checked="yes" reads as 0.
  EXPECT_EQ(1, mmt.transects[0].Checked);
  EXPECT_EQ(0, mmt.transects[1].Checked);
  EXPECT_EQ(0, mmt.transects[2].Checked);
  // No Discharge_Summary and no QA_QC are given, so both maps are empty.
  EXPECT_TRUE(mmt.summary.empty());
  EXPECT_TRUE(mmt.qaqc.empty());
}

TEST(MmtTransects, FieldAndActiveConfigurations) {
  const std::string field = "<Processing><Salinity>0</Salinity></Processing>";
  const std::string active = "<Processing><Salinity>35</Salinity></Processing>";
  // The active one first in the file, as WinRiver II never writes it.
  const MMTtrdi both = read(measurement(transect(
      "Checked=\"1\"", file("a.PD0") + configuration("1", active) + configuration("0", field))));
  ASSERT_EQ(1u, both.transects.size());
  // The Checked="1" configuration is the active one, whatever its position.
  EXPECT_EQ(35.0, both.transects[0].active_config.number("Proc_Salinity"));
  EXPECT_EQ(0.0, both.transects[0].field_config.number("Proc_Salinity"));

  // Only a field configuration: it is also the one processed with.
  const MMTtrdi field_only =
      read(measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("0", field))));
  ASSERT_EQ(1u, field_only.transects.size());
  // With only a Checked="0" configuration, the field configuration also serves as the active one.
  EXPECT_EQ(0.0, field_only.transects[0].active_config.number("Proc_Salinity"));
  EXPECT_TRUE(field_only.transects[0].field_config == field_only.transects[0].active_config);
}

TEST(MmtSummaryTable, RowsStayAlignedWhenATransectLacksAQuantity) {
  // Index_0 lacks TotalQ, while Index_1 repeats TotalQ and has a bad TopQ; each column must still
  // hold one entry per row.
  const MMTtrdi mmt =
      read(measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("1")) +
                       "<Discharge_Summary><BottomTrack>"
                       "<Index_0><UseInSummary>1</UseInSummary><FileName>lorze000</FileName>"
                       "<TopQ>1.5</TopQ></Index_0>"
                       "<Index_1><UseInSummary>0</UseInSummary><FileName>lorze001</FileName>"
                       "<TotalQ>42.25</TotalQ><TotalQ>99</TotalQ><TopQ>bad</TopQ></Index_1>"
                       "</BottomTrack><GGA/></Discharge_Summary>"));
  const MmtSummary& bt = mmt.summary.at("BT");
  EXPECT_EQ((Texts{"lorze000", "lorze001"}), bt.FileName);
  EXPECT_EQ((std::vector<double>{1, 0}), bt.numbers("Use"));
  // A missing value is NaN in its row, and the repeated TotalQ keeps its first value, 42.25, not
  // 99.
  const std::vector<double> total = bt.numbers("TotalQ");
  ASSERT_EQ(2u, total.size());
  EXPECT_TRUE(std::isnan(total[0]));
  EXPECT_EQ(42.25, total[1]);
  const std::vector<double> top = bt.numbers("TopQ");
  ASSERT_EQ(2u, top.size());
  EXPECT_EQ(1.5, top[0]);
  // bad parses to NaN.
  EXPECT_TRUE(std::isnan(top[1]));
  // Begin_Left is in neither row yet has two entries, while MeasuredQ, also absent, yields an
  // empty vector; keys() lists only the columns that exist.
  EXPECT_EQ(2u, bt.numbers("Begin_Left").size());
  EXPECT_TRUE(bt.numbers("MeasuredQ").empty());
  EXPECT_EQ(
      (Texts{"Use", "Begin_Left", "LeftEdgeSlopeCoeff", "RightEdgeSlopeCoeff", "TopQ", "TotalQ"}),
      bt.keys());
  // GGA is an empty element and VTG is absent, yet both exist with zero rows.
  EXPECT_EQ(0u, mmt.summary.at("GGA").size());
  EXPECT_EQ(0u, mmt.summary.at("VTG").size());
}

// --- Files that cannot be read ----------------------------------------------------------------

TEST(MmtErrors, MalformedFilesNameTheFileAndTheProblem) {
  struct Case {
    const char* fixture;
    const char* problem;
  };
  // The missing-element case lists every missing element of transect 1 as group/element, separated
  // by commas.
  const Case cases[] = {
      {"mmt/not_xml.mmt", "not well-formed XML"},
      {"mmt/truncated.mmt", "not well-formed XML"},
      {"mmt/not_utf8.mmt", "not valid UTF-8"},
      {"mmt/no_project.mmt", "lacks WinRiver/Project"},
      {"mmt/no_site_discharge.mmt", "lacks Project/Site_Discharge"},
      {"mmt/missing_config_element.mmt",
       "discharge transect 1 (lorze_000.PD0): configuration lacks Discharge/Power_Curve_Coef, "
       "Offsets/Magnetic_Variation"},
      {"mmt/absent.mmt", "cannot be opened"},
      {"mmt", "is a folder"},
  };
  for (const Case& c : cases) {
    const std::string path = test::fixture(c.fixture).string();
    try {
      MMTtrdi mmt(path);
      ADD_FAILURE() << "read: " << path;
    } catch (const FileError& e) {
      EXPECT_EQ(path, e.file());
      const std::string message = e.what();
      // The message must begin with the path followed by ": " and must contain the problem text.
      EXPECT_EQ(0u, message.find(path + ": ")) << message;
      EXPECT_NE(std::string::npos, message.find(c.problem)) << message;
    }
  }
}

TEST(MmtErrors, RequiredConfigurationElements) {
  struct Case {
    std::string configuration;
    std::string problem;
  };
  // Erases the first element with this name, from its opening tag through its closing tag; the
  // element must occur in text.
  auto without = [](std::string text, const std::string& element) {
    const std::size_t open = text.find("<" + element);
    const std::string close = "</" + element + ">";
    text.erase(open, text.find(close) + close.size() - open);
    return text;
  };
  const std::string full = configuration("1");
  // Each case breaks only the second transect, whose full label appears in the last case; missing
  // groups are listed together, as in "Edge_Estimates, Offsets".
  const Case cases[] = {
      {without(full, "Discharge"), "configuration lacks Discharge"},
      {without(full, "Shore_Pings_Avg"), "configuration lacks Discharge/Shore_Pings_Avg"},
      {without(full, "Begin_Left_Bank"), "configuration lacks Edge_Estimates/Begin_Left_Bank"},
      {without(full, "End_Shore_Distance"),
       "configuration lacks Edge_Estimates/End_Shore_Distance"},
      {without(full, "ADCP_Transducer_Depth"), "configuration lacks Offsets/ADCP_Transducer_Depth"},
      {without(without(full, "Edge_Estimates"), "Offsets"),
       "configuration lacks Edge_Estimates, Offsets"},
      {"", "discharge transect 2 (b.PD0): has no Configuration"},
  };
  for (const Case& c : cases) {
    const std::string text =
        measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("1")) +
                    transect("Checked=\"1\"", file("b.PD0") + c.configuration));
    try {
      read(text);
      ADD_FAILURE() << "read: " << c.configuration;
    } catch (const FileError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.problem)) << e.what();
      // The path given to from_text is the file that is reported.
      EXPECT_EQ("/field/lorze/test.mmt", e.file());
    }
  }

  // A field configuration is kept for reference only: it may lack them.
  const MMTtrdi partial_field =
      read(measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("1") +
                                                     without(configuration("0"), "Offsets"))));
  // The Checked="0" field configuration lacks Offsets and is accepted: its missing key reads as
  // NaN, while the active configuration gives 0.2.
  ASSERT_EQ(1u, partial_field.transects.size());
  EXPECT_TRUE(
      std::isnan(partial_field.transects[0].field_config.number("Offsets_Transducer_Depth")));
  EXPECT_EQ(0.2, partial_field.transects[0].active_config.number("Offsets_Transducer_Depth"));

  // The same holds for the moving-bed test transects.
  const std::string mbt = measurement(
      "", "<QA_QC><Moving_Bed_Test><Transect MBTType=\"0\">" + file("m_LBT.PD0") +
              without(configuration("1"), "Offsets") + "</Transect></Moving_Bed_Test></QA_QC>");
  // The inner catch checks the message and rethrows, so EXPECT_THROW still fails when nothing is
  // thrown.
  EXPECT_THROW(
      {
        try {
          read(mbt);
        } catch (const FileError& e) {
          EXPECT_NE(std::string::npos,
                    std::string(e.what()).find("moving-bed test transect 1 (m_LBT.PD0): "
                                               "configuration lacks Offsets"))
              << e.what();
          throw;
        }
      },
      FileError);
}

TEST(MmtErrors, ParseErrorsPointAtTheByteOfTheFile) {
  // Removed characters before the fault must not shift the reported position.
  const std::string cleaned = "<WinRiver><Project></Projet></WinRiver>";
  std::size_t offset = 0;
  try {
    parse_xml(cleaned);
    FAIL() << "parsed";
  } catch (const XmlError& e) {
    // The offset from parsing the cleaned text directly is the reference position.
    offset = e.offset();
  }
  // Four bytes, \x01, two percent signs and \x1f, come before the fault and are removed before
  // parsing; the reported byte must be offset + 4, its position in the text as given.
  const std::string original = "<WinRiver>\x01%%\x1f<Project></Projet></WinRiver>";
  try {
    read(original);
    FAIL() << "read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("(at byte " + std::to_string(offset + 4) + ")"))
        << e.what();
  }
}

TEST(MmtErrors, OversizedFileIsRefusedBeforeItIsRead) {
  const fs::path path = fs::temp_directory_path() / "dulo_test_oversized.mmt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "<WinRiver>";
  }
  // A sparse file: no disk space or memory is spent on it.
  fs::resize_file(path, kMaxMmtFileBytes + 1);
  try {
    // Construction must throw on the size alone, with a message containing "larger than".
    MMTtrdi mmt(path.string());
    ADD_FAILURE() << "read an oversized file";
  } catch (const FileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("larger than")) << e.what();
  }
  // Removal runs after either branch, because ADD_FAILURE does not end the test.
  fs::remove(path);
}

TEST(MmtErrors, ByteOrderMarkIsAccepted) {
  // A leading UTF-8 byte order mark is skipped, and the transect is still found.
  const MMTtrdi mmt = read(
      "\xEF\xBB\xBF" + measurement(transect("Checked=\"1\"", file("a.PD0") + configuration("1"))));
  EXPECT_EQ(1u, mmt.transects.size());
}

}  // namespace
}  // namespace dulo
