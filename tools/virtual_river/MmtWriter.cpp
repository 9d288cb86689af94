/*
 * Builds the WinRiver II project file (MMT) for a measurement as XML with pugixml, and writes it.
 * mmt_text lays down the site information, then one Transect element per discharge transect. Each
 * transect carries its configuration twice, first unchecked and then checked. The test records and
 * the moving-bed tests follow under a QA_QC element, which appears only when there is something to
 * put in it. write_mmt builds the whole text first, then writes it to the path, using the path's
 * file name as the project name.
 */
#include "MmtWriter.h"

#include "dulo/io/AtomicFile.h"

#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace dulo::vr {

namespace {

// Six decimals, as the configuration values are stored: 0.139 gives "0.139000" and 1.0 gives
// "1.000000".
std::string fixed6(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.6f", v);
  return s;
}

// Returns the new node so that callers can add attributes to it, as the File and TestResult
// elements need.
pugi::xml_node element(pugi::xml_node parent, const char* name, const std::string& text) {
  pugi::xml_node n = parent.append_child(name);
  n.text().set(text.c_str());
  return n;
}

// A configuration value as WinRiver II stores it: the text with a Status attribute.
void setting(pugi::xml_node parent, const char* name, const std::string& text) {
  element(parent, name, text).append_attribute("Status") = "0";
}

// `checked` sets both the Checked attribute and the Status attribute: 0 gives Status "-1" and 1
// gives Status "0". Each transect calls this twice, 0 first, so it holds one unchecked and one
// checked copy of the same settings.
void configuration(pugi::xml_node transect, const MmtTransect& t, int checked) {
  pugi::xml_node c = transect.append_child("Configuration");
  c.append_attribute("Type") = "7";
  c.append_attribute("Checked") = std::to_string(checked).c_str();
  c.append_attribute("Status") = checked ? "0" : "-1";
  c.append_attribute("Error") = "0";

  pugi::xml_node commands = c.append_child("Commands");
  pugi::xml_node fixed = commands.append_child("Fixed_Commands");
  fixed.append_attribute("Status") = "-1";
  // Cell size and blank go out in whole centimetres, rounded to nearest: 0.25 m gives 25.5, which
  // truncates to 25, so "WS25" and "WF25".
  const std::vector<std::string> cmds = {
      "CR1",
      "WM12",
      "WN" + std::to_string(t.cells),
      "WS" + std::to_string(static_cast<int>(t.cell_size_m * 100.0 + 0.5)),
      "WF" + std::to_string(static_cast<int>(t.blank_m * 100.0 + 0.5)),
      "BP1",
      "EX10111",
      "CK"};
  // Command_0 to Command_7 follow the order of the list above.
  for (std::size_t i = 0; i < cmds.size(); ++i)
    element(fixed, ("Command_" + std::to_string(i)).c_str(), cmds[i]);
  pugi::xml_node user = commands.append_child("User_Commands");
  user.append_attribute("Status") = "-1";

  pugi::xml_node ds = c.append_child("Depth_Sounder");
  setting(ds, "Depth_Sounder_Transducer_Depth", fixed6(0.0));
  setting(ds, "Depth_Sounder_Transducer_Offset", fixed6(0.0));
  setting(ds, "Depth_Sounder_Correct_Speed_of_Sound", "NO");
  setting(ds, "Depth_Sounder_Scale_Factor", fixed6(1.0));

  pugi::xml_node eh = c.append_child("Ext_Heading");
  setting(eh, "Offset", fixed6(0.0));
  setting(eh, "Use_Ext_Heading", "NO");

  pugi::xml_node gps = c.append_child("GPS");
  setting(gps, "Time_Delay", fixed6(0.0));

  pugi::xml_node q = c.append_child("Discharge");
  // The top and bottom methods and the edge types are written as their integer codes, not as
  // names.
  setting(q, "Top_Discharge_Estimate", std::to_string(t.top_method));
  setting(q, "Bottom_Discharge_Estimate", std::to_string(t.bottom_method));
  setting(q, "Power_Curve_Coef", fixed6(t.exponent));
  setting(q, "Cut_Top_Bins", "0");
  setting(q, "Cut_Bins_Above_Sidelobe", "0");
  setting(q, "River_Left_Edge_Type", std::to_string(t.left_edge_type));
  setting(q, "Left_Edge_Slope_Coeff", fixed6(t.left_edge_coeff));
  setting(q, "River_Right_Edge_Type", std::to_string(t.right_edge_type));
  setting(q, "Right_Edge_Slope_Coeff", fixed6(t.right_edge_coeff));
  setting(q, "Shore_Pings_Avg", std::to_string(t.shore_pings_avg));

  pugi::xml_node edges = c.append_child("Edge_Estimates");
  setting(edges, "Begin_Shore_Distance", fixed6(t.begin_shore_distance_m));
  setting(edges, "Begin_Left_Bank", t.begin_left_bank ? "YES" : "NO");
  setting(edges, "End_Shore_Distance", fixed6(t.end_shore_distance_m));

  pugi::xml_node off = c.append_child("Offsets");
  setting(off, "ADCP_Transducer_Depth", fixed6(t.transducer_depth_m));
  setting(off, "Magnetic_Variation", fixed6(t.magnetic_variation_deg));
  setting(off, "Heading_Offset", fixed6(0.0));

  pugi::xml_node p = c.append_child("Processing");
  setting(p, "Speed_of_Sound_Correction", "0");
  setting(p, "Salinity", fixed6(0.0));
  setting(p, "Fixed_Speed_Of_Sound", "1500");
  setting(p, "Mark_Below_Botom_Bad", "YES");
  setting(p, "Mark_Below_Sidelobe_Bad", "YES");
  setting(p, "Screen_Depth", "NO");
  setting(p, "Use_Weighted_Mean_Depth", "NO");
  setting(p, "Absorption", fixed6(0.139));
  setting(p, "River_Depth_Source", std::to_string(t.river_depth_source));
  setting(p, "Use_3_Beam_Solution_For_BT", "YES");
  setting(p, "Use_3_Beam_Solution_For_WT", "YES");
  setting(p, "BT_Error_Velocity_Threshold", fixed6(0.1));
  setting(p, "WT_Error_Velocity_Threshold", fixed6(10.0));
  setting(p, "BT_Up_Velocity_Threshold", fixed6(10.0));
  setting(p, "WT_Up_Velocity_Threshold", fixed6(10.0));

  pugi::xml_node rec = c.append_child("Recording");
  setting(rec, "Filename_Prefix", "virtual");
  setting(rec, "Output_Directory", "");
  setting(rec, "MeasurmentNmb", "");

  pugi::xml_node wiz = c.append_child("Wizard_Info");
  element(wiz, "ADCP_Type", "1");
  // Two decimals, so a firmware of 10.16 is written as "10.16".
  char fw[16];
  std::snprintf(fw, sizeof fw, "%.2f", t.firmware);
  element(wiz, "ADCP_FW_Version", fw);
  element(wiz, "Use_Ext_Heading", "NO");
  element(wiz, "Use_GPS", "YES");
  element(wiz, "Use_Depth_Sounder", "NO");
}

}  // namespace

// `file_name` becomes the Project Name attribute; write_mmt passes the file name of the target
// path.
std::string mmt_text(const MmtMeasurement& m, const std::string& file_name) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node project = doc.append_child("WinRiver").append_child("Project");
  project.append_attribute("Name") = file_name.c_str();
  project.append_attribute("Version") = "2.18.0000.0000";
  project.append_attribute("Flags") = "0";
  element(project, "Locked", "False");

  pugi::xml_node site = project.append_child("Site_Information");
  site.append_attribute("Type") = "1";
  site.append_attribute("Checked") = "1";
  element(site, "Name", m.site_name);
  element(site, "Number", m.station_number);
  element(site, "Measurement_Date", m.measurement_date);
  element(site, "Remarks", m.remarks);
  element(site, "Water_Temperature", fixed6(m.water_temperature_c));
  element(site, "Reference", m.reference);
  element(site, "ADCPSerialNmb", m.serial_number);

  pugi::xml_node discharge = project.append_child("Site_Discharge");
  discharge.append_attribute("Type") = "2";
  discharge.append_attribute("Checked") = "1";
  // `number` becomes TransectNmb, counted from 0 for the discharge transects. The node is returned
  // so that moving-bed tests can add their MBTType attribute.
  const auto transect = [](pugi::xml_node parent, const MmtTransect& t, std::size_t number) {
    pugi::xml_node tr = parent.append_child("Transect");
    tr.append_attribute("Type") = "5";
    tr.append_attribute("Checked") = t.checked ? "1" : "0";
    pugi::xml_node f = element(tr, "File", t.pd0_file);
    f.append_attribute("PathName") = t.pd0_file.c_str();
    f.append_attribute("Type") = "6";
    f.append_attribute("TransectNmb") = std::to_string(number).c_str();
    configuration(tr, t, 0);
    configuration(tr, t, 1);
    return tr;
  };
  for (std::size_t i = 0; i < m.transects.size(); ++i)
    transect(discharge, m.transects[i], i);
  // Starts empty. qa() appends QA_QC on its first call and returns the same node afterwards, so a
  // measurement with no tests and no moving-bed tests has no QA_QC element at all.
  pugi::xml_node qa_qc;
  const auto qa = [&]() {
    if (!qa_qc)
      qa_qc = project.append_child("QA_QC");
    return qa_qc;
  };
  // An empty list adds no element of its kind. Each pair is (time stamp, text); Text is written
  // before TimeStamp.
  const auto tests = [&](const char* kind,
                         const std::vector<std::pair<std::string, std::string>>& list) {
    if (list.empty())
      return;
    pugi::xml_node node = qa().append_child(kind);
    for (const auto& [stamp, text] : list) {
      pugi::xml_node result = node.append_child("TestResult");
      element(result, "Text", text);
      element(result, "TimeStamp", stamp);
    }
  };
  tests("RG_Test", m.system_tests);
  tests("Compass_Calibration", m.compass_calibrations);
  tests("Compass_Evaluation", m.compass_evaluations);
  if (!m.loop_tests.empty() || !m.stationary_tests.empty()) {
    pugi::xml_node mbt = qa().append_child("Moving_Bed_Test");
    // One counter runs across both kinds, loop tests first. One loop test and one stationary test
    // get TransectNmb 0 and 1, with MBTType "0" and "1".
    std::size_t number = 0;
    for (const MmtTransect& t : m.loop_tests)
      transect(mbt, t, number++).append_attribute("MBTType") = "0";
    for (const MmtTransect& t : m.stationary_tests)
      transect(mbt, t, number++).append_attribute("MBTType") = "1";
  }
  std::ostringstream out;
  // One element a line, as WinRiver II writes them.
  doc.save(out, "", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

void write_mmt(const std::filesystem::path& path, const MmtMeasurement& m) {
  // The text is built completely before anything is written; the MMT's own file name is what the
  // Project element names.
  dulo::write_file_atomically(path.string(), mmt_text(m, path.filename().string()));
}

}  // namespace dulo::vr
