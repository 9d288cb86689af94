/*
 * Tests how InstrumentData and TransformationMatrix derive the TRDI make, model, frequency, serial
 * number, configuration commands and transformation matrix from a PD0 file plus an MMT
 * measurement, and the SonTek and Nortek values from an export system description. Helpers build a
 * minimal measurement from XML text with an optional QA/QC section, and a one-ensemble PD0 whose
 * firmware version is then overwritten. Each TRDI case passes the PD0, the measurement's first
 * transect and the measurement itself to trdi. The matrix tests fix the order of preference: a
 * matrix stored in the PD0, then a parsed test text, then the nominal matrix.
 */
#include "dulo/transect/InstrumentData.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "io/Pd0Builder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

// A Rio Grande system test as the instrument prints it: the matrix in rows of 8 (beam
// coefficients, then the counts).
const std::string kRioGrandeTest =
    "PS3\nBeam Width:   3.7 degrees\n"
    "Instrument Transformation Matrix (Down):    Q14:\n"
    "  1.4578  -1.4606  -0.0001   0.0000     23884  -23930     -2      0\n"
    " -0.0008   0.0011  -1.4621   1.4617       -13     18  -23954  23949\n"
    "  0.2657   0.2664   0.2661   0.2662      4353   4365   4360   4361\n"
    "  1.0336   1.0357  -1.0340  -1.0331     16935  16969 -16941 -16926\n"
    "Beam Angle Corrections Are Loaded.\n";

// Every measurement has serial number 1234 and one checked transect whose configuration holds
// fixed commands CR1 and WS25 and user command BX100, which the command test below expects.
MMTtrdi measurement_with(const std::string& qaqc) {
  const std::string cfg =
      "<Configuration Checked=\"1\"><Commands><Fixed_Commands "
      "Status=\"-1\"><Command_0>CR1</Command_0>"
      "<Command_1>WS25</Command_1></Fixed_Commands><User_Commands "
      "Status=\"-1\"><Command_0>BX100</Command_0>"
      "</User_Commands></Commands>"
      "<Discharge><Top_Discharge_Estimate>0</Top_Discharge_Estimate><Bottom_Discharge_Estimate>0"
      "</Bottom_Discharge_Estimate><Power_Curve_Coef>0.1667</"
      "Power_Curve_Coef><River_Left_Edge_Type>0"
      "</River_Left_Edge_Type><Left_Edge_Slope_Coeff>0.3535</Left_Edge_Slope_Coeff>"
      "<River_Right_Edge_Type>0</River_Right_Edge_Type><Right_Edge_Slope_Coeff>0.3535"
      "</Right_Edge_Slope_Coeff><Shore_Pings_Avg>10</Shore_Pings_Avg></Discharge>"
      "<Edge_Estimates><Begin_Shore_Distance>1</Begin_Shore_Distance><Begin_Left_Bank>YES"
      "</Begin_Left_Bank><End_Shore_Distance>1</End_Shore_Distance></Edge_Estimates>"
      "<Offsets><ADCP_Transducer_Depth>0.2</ADCP_Transducer_Depth><Magnetic_Variation>0"
      "</Magnetic_Variation></Offsets></Configuration>";
  // The QA/QC text goes after Site_Discharge, inside Project; an empty string gives a measurement
  // with no tests.
  const std::string xml =
      "<WinRiver><Project Name=\"m.mmt\" Version=\"2.18\"><Site_Information><ADCPSerialNmb>1234"
      "</ADCPSerialNmb></Site_Information><Site_Discharge><Transect Checked=\"1\"><File "
      "TransectNmb=\"0\">"
      "a.PD0</File>" +
      cfg + "</Transect></Site_Discharge>" + qaqc + "</Project></WinRiver>";
  return MMTtrdi::from_text(xml, "/data/m.mmt");
}

// Wraps the text as one test result of the given kind, so the same printed test can be offered as
// a system test or as a compass evaluation.
std::string test_section(const std::string& kind, const std::string& text) {
  std::string escaped;
  // Only angle brackets are escaped; without this a ">PS3" echo or similar text would break the
  // XML, e.g. ">PS3" becomes "&gt;PS3".
  for (char c : text)
    escaped += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
  return "<QA_QC><" + kind + "><TestResult><Text>" + escaped +
         "</Text><TimeStamp>1</TimeStamp>"
         "</TestResult></" +
         kind + "></QA_QC>";
}

// The firmware is written into firm_ver(0) after parsing, so any version can be tried without
// encoding it in the leader bytes.
Pd0TRDI pd0_with_firmware(double firmware, int beams = 4) {
  test::Bytes f;
  test::append(f, test::ensemble({test::fixed_leader(3, beams), test::variable_leader(1)}));
  Pd0TRDI r = Pd0TRDI::from_bytes(f, "a.PD0");
  r.Inst->firm_ver(0) = firmware;
  return r;
}

TEST(InstrumentData, ModelFrequencyAndCommandsFromFirmware) {
  struct Case {
    double firmware;
    int beams;
    std::string qaqc;
    std::string model;
    double frequency;
  };
  // At firmware 56.10 the model needs both the test text and the beam count: a RioPro system test
  // with 5 beams, or no test at all, still gives RiverPro. Firmware 51.40 yields an empty model.
  const std::vector<Case> cases = {
      {10.16, 4, "", "Rio Grande", 1200},
      {31.12, 4, "", "StreamPro", 2000},  // whatever the fixed leader says
      {44.15, 4, "", "RiverRay", 1200},
      {56.10, 4, test_section("RG_Test", "System test: RioPro\nPASS"), "RioPro", 1200},
      {56.10, 5, test_section("RG_Test", "System test: RioPro\nPASS"), "RiverPro", 1200},
      {56.10, 4, "", "RiverPro", 1200},
      {51.40, 4, "", "", 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    const MMTtrdi mmt = measurement_with(c.qaqc);
    InstrumentData d;
    d.trdi(pd0_with_firmware(c.firmware, c.beams), mmt.transects[0], mmt);
    EXPECT_EQ("TRDI", d.manufacturer);
    EXPECT_EQ(c.model, d.model);
    EXPECT_EQ(c.frequency, d.frequency_khz);
    EXPECT_EQ("1234", d.serial_num);
    EXPECT_EQ(20.0, d.beam_angle_deg);
  }
  // Rio Grande firmware lists the commands as "Fixed", its commands, "User", its commands; for
  // firmware 51.40 the fixed part collapses to one empty entry.
  const MMTtrdi mmt = measurement_with("");
  InstrumentData rg;
  rg.trdi(pd0_with_firmware(10.16), mmt.transects[0], mmt);
  EXPECT_EQ((std::vector<std::string>{"Fixed", "CR1", "WS25", "User", "BX100"}),
            rg.configuration_commands);
  InstrumentData other;
  other.trdi(pd0_with_firmware(51.40), mmt.transects[0], mmt);
  EXPECT_EQ((std::vector<std::string>{"", "User", "BX100"}), other.configuration_commands);
}

TEST(InstrumentData, MatrixPreference) {
  // A Rio Grande system test: the first four numbers of each printed row of 8, from the ADCP.
  const MMTtrdi with_test = measurement_with(test_section("RG_Test", kRioGrandeTest));
  InstrumentData d;
  d.trdi(pd0_with_firmware(10.16), with_test.transects[0], with_test);
  EXPECT_EQ("ADCP", d.t_matrix.source);
  // Only the first four numbers of each printed row are kept, the decimal coefficients; the four
  // integer counts after them are dropped.
  EXPECT_EQ(1.4578, d.t_matrix.matrix(0, 0));
  EXPECT_EQ(-1.4621, d.t_matrix.matrix(1, 2));
  EXPECT_EQ(-1.0331, d.t_matrix.matrix(3, 3));

  // Only a compass evaluation: its text is read.
  const MMTtrdi with_eval = measurement_with(test_section("Compass_Evaluation", kRioGrandeTest));
  // Reusing d shows that each trdi call replaces the matrix set by the previous one.
  d.trdi(pd0_with_firmware(10.16), with_eval.transects[0], with_eval);
  EXPECT_EQ("ADCP", d.t_matrix.source);
  EXPECT_EQ(0.2657, d.t_matrix.matrix(2, 0));

  // A RiverRay keeps its nominal matrix even with a system test.
  d.trdi(pd0_with_firmware(44.15), with_test.transects[0], with_test);
  EXPECT_EQ("Nominal", d.t_matrix.source);
  // 0.2887 in row 2 differs from the Rio Grande's 0.2661, so RiverRay has its own nominal matrix.
  EXPECT_EQ(0.2887, d.t_matrix.matrix(2, 0));

  // No tests: the nominal matrix.
  const MMTtrdi plain = measurement_with("");
  d.trdi(pd0_with_firmware(10.16), plain.transects[0], plain);
  EXPECT_EQ("Nominal", d.t_matrix.source);
  EXPECT_EQ(1.4619, d.t_matrix.matrix(0, 0));

  // A matrix in the PD0 file wins; its source stays "Nominal".
  Pd0TRDI with_matrix = pd0_with_firmware(10.16);
  // A PD0 matrix beats the system test text, yet the source is still reported as "Nominal".
  with_matrix.Inst->t_matrix = Eigen::Matrix4d::Identity() * 2.0;
  d.trdi(with_matrix, with_test.transects[0], with_test);
  EXPECT_EQ("Nominal", d.t_matrix.source);
  EXPECT_EQ(2.0, d.t_matrix.matrix(1, 1));
}

TEST(TransformationMatrix, TestTextsOfOtherModels) {
  // StreamPro: the matrix follows the ">PS3" echo, its numbers run together at minus signs.
  const std::string streampro =
      ">PS3\n"
      " 1.4619-1.4619 0.0000 0.0000\n 0.0000 0.0000-1.4619 1.4619\n"
      " 0.2661 0.2661 0.2661 0.2661\n 1.0337 1.0337-1.0337-1.0337\n>";
  // "1.4619-1.4619" is read as two numbers, 1.4619 and -1.4619, because a minus sign starts a new
  // value.
  const auto sp = TransformationMatrix::streampro(streampro);
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(-1.4619, (*sp)(0, 1));
  EXPECT_EQ(-1.0337, (*sp)(3, 3));

  const std::string riverpro =
      "Instrument Transformation Matrix:\n 1.4619 -1.4619 0 0\n 0 0 -1.4619 1.4619\n"
      " 0.2661 0.2661 0.2661 0.2661\n 1.0337 1.0337 -1.0337 -1.0337\n\nHas V-Beam: Yes";
  const auto rp = TransformationMatrix::riverpro(riverpro);
  ASSERT_TRUE(rp.has_value());
  EXPECT_EQ(1.4619, (*rp)(1, 3));

  // Texts without a readable matrix keep the nominal one.
  TransformationMatrix t;
  t.trdi("Rio Grande", "System test with no matrix");
  EXPECT_EQ("Nominal", t.source);
  // A header followed by only three numbers gives no 4x4 matrix, so trdi keeps the nominal one.
  t.trdi("RiverPro", "Instrument Transformation Matrix: 1 2 3\nHas V-Beam");
  EXPECT_EQ("Nominal", t.source);
  // One row of 8 numbers is too few: the Rio Grande parser needs four rows, so it returns no
  // value.
  EXPECT_FALSE(TransformationMatrix::riogrande(
                   "Instrument Transformation Matrix (Down):    Q14:\n 1 2 3 4 5 6 7 8\n")
                   .has_value());
}

TEST(InstrumentData, RiverSurveyorExports) {
  InstrumentData::ExportSystem sys;
  sys.serial_number = "1234";
  // The zero third frequency is what makes this an S5; with three nonzero frequencies the same
  // system becomes an M9.
  sys.frequencies_khz = {3000, 1000, 0};
  sys.matrices = {Eigen::Matrix4d::Identity(), 2 * Eigen::Matrix4d::Identity(),
                  Eigen::Matrix4d::Zero()};
  sys.firmware_version = 3;
  sys.firmware_revision = 5;
  InstrumentData s5;
  s5.sontek(sys);
  EXPECT_EQ("S5", s5.model);  // no third frequency
  // Version 3 and revision 5 are joined with the revision padded to two digits.
  EXPECT_EQ("3.05", s5.firmware_text);
  EXPECT_EQ("SonTek", s5.manufacturer);
  EXPECT_EQ(25.0, s5.beam_angle_deg);
  EXPECT_EQ("Convex", s5.beam_pattern);
  EXPECT_EQ("ADCP", s5.t_matrix.source);
  // for_frequency pairs each frequency with the matrix at the same index: 1000 kHz is index 1, so
  // 2 times identity; 500 kHz matches nothing and falls back to index 0.
  EXPECT_EQ(2.0, s5.t_matrix.for_frequency(1000, s5.frequencies_khz)(0, 0));
  EXPECT_EQ(1.0, s5.t_matrix.for_frequency(500, s5.frequencies_khz)(0, 0));  // none: the first

  sys.frequencies_khz = {3000, 1000, 500};
  sys.firmware_version.reset();
  InstrumentData m9;
  m9.sontek(sys);
  EXPECT_EQ("M9", m9.model);
  // Without a firmware version the text stays empty rather than showing only the revision.
  EXPECT_EQ("", m9.firmware_text);

  sys.instrument_model = "Signature 1000";
  InstrumentData n;
  n.nortek(sys);
  EXPECT_EQ("Nortek", n.manufacturer);
  // For Nortek the model is taken directly from instrument_model, not derived from the
  // frequencies.
  EXPECT_EQ("Signature 1000", n.model);
}

}  // namespace
}  // namespace dulo
