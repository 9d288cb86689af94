/*
 * Builds a transect's instrument record from TRDI PD0 and MMT data, or from a SonTek or Nortek
 * export, and picks the matrix that turns beam velocities into instrument velocities. For TRDI,
 * InstrumentData::trdi gets the model from the firmware's whole part and collects the active
 * configuration's commands. It then gives TransformationMatrix::trdi one of three inputs: the PD0
 * matrix, "Nominal", or the first non-empty test text. The text readers use slice to cut a window
 * of the text and leading_numbers to read the numbers in it. SonTek and Nortek records take serial
 * number, frequencies, firmware and one matrix per frequency straight from the export.
 */
#include "dulo/transect/InstrumentData.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/Pd0TRDI.h"
#include "dulo/numeric/common_functions.h"

#include <cmath>
#include <limits>

namespace dulo {

namespace {

// Whitespace-separated numbers from the start of a text, up to the first item that is not one.
std::vector<double> leading_numbers(std::string_view text) {
  std::vector<double> out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i >= text.size())
      break;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])))
      ++j;
    const auto v = parse_number(text.substr(i, j - i));
    // A token that parse_number rejects ends the list, so "1 2 x 3" gives {1, 2}.
    if (!v)
      break;
    out.push_back(*v);
    i = j;
  }
  return out;
}

// A text's part from `from` to `to` characters after position p, clipped to the text.
std::string_view slice(std::string_view text, std::size_t p, std::size_t from, std::size_t to) {
  // Empty when the window starts at or past the end. Otherwise it ends at p + to or at the text's
  // end, whichever comes first: for a 100-character text with p 20, from 50 and to 356, it is
  // characters 70 to 99.
  if (p + from >= text.size())
    return {};
  return text.substr(p + from, std::min(to, text.size() - p) - from);
}

// A 4 x 4 matrix from the numbers printed between the colon after "Instrument Transformation
// Matrix" and two characters before `marker`, read row by row; a matrix printed in rows of 8
// (beam and counts columns) gives its first four columns.
std::optional<Eigen::Matrix4d> matrix_before(std::string_view text, std::string_view marker) {
  const std::size_t title = text.find("Instrument Transformation Matrix");
  if (title == std::string_view::npos)
    return std::nullopt;
  const std::size_t colon = text.find(':', title);
  if (colon == std::string_view::npos)
    return std::nullopt;
  const std::size_t end = text.find(marker, colon);
  // The marker must be at least three characters past the colon, so that stopping two characters
  // before it leaves a range that is not negative.
  if (end == std::string_view::npos || end < colon + 3)
    return std::nullopt;
  const std::vector<double> v = leading_numbers(text.substr(colon + 1, end - 2 - (colon + 1)));
  Eigen::Matrix4d m;
  // With 16 numbers the matrix is filled row by row. With 32, row r starts at number 8r, so the
  // last four of each row of 8 are skipped. Any other count gives no matrix.
  if (v.size() == 16) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        m(r, c) = v[static_cast<std::size_t>(4 * r + c)];
    return m;
  }
  if (v.size() == 32) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        m(r, c) = v[static_cast<std::size_t>(8 * r + c)];
    return m;
  }
  return std::nullopt;
}

}  // namespace

Eigen::Matrix4d TransformationMatrix::nominal(std::string_view model) {
  Eigen::Matrix4d m;
  if (model == "RiverRay") {
    m << 1, -1, 0, 0,                    //
        0, 0, -1, 1,                     //
        0.2887, 0.2887, 0.2887, 0.2887,  //
        0.7071, 0.7071, -0.7071, -0.7071;
  } else {
    m << 1.4619, -1.4619, 0, 0,          //
        0, 0, -1.4619, 1.4619,           //
        0.2661, 0.2661, 0.2661, 0.2661,  //
        1.0337, 1.0337, -1.0337, -1.0337;
  }
  return m;
}

std::optional<Eigen::Matrix4d> TransformationMatrix::riogrande(std::string_view text) {
  const std::size_t title = text.find("Instrument Transformation Matrix (Down):");
  if (title == std::string_view::npos)
    return std::nullopt;
  // Numbers are read from 50 to 356 characters after the title's start. They must form whole rows
  // of 8, at least four rows, and only the first four columns of the first four rows are kept.
  const std::vector<double> v = leading_numbers(slice(text, title, 50, 356));
  if (v.empty() || v.size() % 8 != 0 || v.size() < 32)
    return std::nullopt;
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m(r, c) = v[static_cast<std::size_t>(8 * r + c)];
  return m;
}

std::optional<Eigen::Matrix4d> TransformationMatrix::streampro(std::string_view text) {
  const std::size_t at = text.find(">PS3");
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string t;
  // A space goes before each minus sign, so numbers printed without a gap, such as "0.5-1.2",
  // split into two tokens.
  for (char ch : slice(text, at, 5, 138)) {
    if (ch == '-')
      t += ' ';
    t += ch;
  }
  const std::size_t gt = t.find('>');
  // The text is cut at the next '>'; when there is none, its last character is dropped.
  t = gt != std::string::npos ? t.substr(0, gt) : (t.empty() ? t : t.substr(0, t.size() - 1));
  const std::vector<double> v = leading_numbers(t);
  if (v.size() != 16)
    return std::nullopt;
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m(r, c) = v[static_cast<std::size_t>(4 * r + c)];
  return m;
}

std::optional<Eigen::Matrix4d> TransformationMatrix::riverray(std::string_view text) {
  return matrix_before(text, ">");
}
std::optional<Eigen::Matrix4d> TransformationMatrix::riverpro(std::string_view text) {
  return matrix_before(text, "Has V-Beam");
}
std::optional<Eigen::Matrix4d> TransformationMatrix::riopro(std::string_view text) {
  return matrix_before(text, "Has V-Beam");
}

void TransformationMatrix::trdi(std::string_view model, std::string_view input,
                                const Pd0TRDI* pd0) {
  // The nominal matrix stays whenever nothing replaces it: an unknown model, a text with no
  // matrix, or "pd0" without instrument records. The source becomes "ADCP" only when a test text
  // yields a matrix.
  source = "Nominal";
  matrix = nominal(model == "RiverRay" ? "RiverRay" : "");
  if (model == "pd0") {
    if (pd0 != nullptr && pd0->Inst)
      matrix = pd0->Inst->t_matrix;
    return;
  }
  if (input == "Nominal")
    return;
  std::optional<Eigen::Matrix4d> m;
  if (model == "Rio Grande")
    m = riogrande(input);
  else if (model == "StreamPro")
    m = streampro(input);
  else if (model == "RiverRay")
    m = riverray(input);
  else if (model == "RiverPro")
    m = riverpro(input);
  else if (model == "RioPro")
    m = riopro(input);
  if (m) {
    matrix = *m;
    source = "ADCP";
  }
}

void InstrumentData::trdi(const Pd0TRDI& pd0, const MMTtransect& transect, const MMTtrdi& mmt) {
  manufacturer = "TRDI";
  // These values come from the first ensemble. They are set only when the PD0 file has instrument
  // records with at least one frequency; otherwise they keep their earlier values.
  if (pd0.Inst && pd0.Inst->freq.size() > 0) {
    frequency_khz = pd0.Inst->freq(0);
    firmware = pd0.Inst->firm_ver(0);
    beam_angle_deg = pd0.Inst->beam_ang(0);
    beam_pattern = pd0.Inst->pat[0];
  }
  serial_num = mmt.site_info.text("ADCPSerialNmb");

  // Returns null when the kind is missing or has no text, so callers can use front() directly.
  const auto tests = [&](const char* kind) -> const std::vector<std::string>* {
    const auto it = mmt.qaqc.find(kind);
    return it == mmt.qaqc.end() || it->second.empty() ? nullptr : &it->second;
  };
  // The model follows the firmware's whole part: 44.12 gives 44, a RiverRay. A NaN firmware maps
  // to -1, which leaves the model and the command group empty.
  const int major = std::isnan(firmware) ? -1 : static_cast<int>(std::floor(firmware));
  std::string group;
  model.clear();
  switch (major) {
    case 10:
      model = "Rio Grande";
      group = "Fixed_Commands";
      break;
    case 31:
      model = "StreamPro";
      frequency_khz = 2000;
      group = "Fixed_Commands_StreamPro";
      break;
    case 44:
      model = "RiverRay";
      group = "Fixed_Commands_RiverRay";
      break;
    case 56: {
      model = "RiverPro";
      const auto* rg = tests("RG_Test");
      // Without configuration records the beam count is taken as 4, so the RG_Test text alone
      // decides between RiverPro and RioPro.
      const double beams = pd0.Cfg && pd0.Cfg->n_beams.size() > 0 ? pd0.Cfg->n_beams(0) : 4.0;
      if (beams < 5 && rg != nullptr && rg->front().find("RioPro") != std::string::npos)
        model = "RioPro";
      group = "Fixed_Commands_RiverPro";
      break;
    }
    default:
      break;
  }

  // Commands of the active configuration, grouped.
  configuration_commands.clear();
  const MmtRecord& cfg = transect.active_config;
  // The list always starts with one of three entries: the model's fixed commands, "Fixed" and a
  // blank for firmware 56 without them, or a single empty entry.
  if (!group.empty() && cfg.has(group)) {
    configuration_commands.push_back("Fixed");
    for (const std::string& c : cfg.texts(group))
      configuration_commands.push_back(c);
  } else if (major == 56) {
    configuration_commands = {"Fixed", " "};
  } else {
    configuration_commands.push_back("");
  }
  if (cfg.has("Wizard_Commands")) {
    configuration_commands.push_back("Wizard");
    for (const std::string& c : cfg.texts("Wizard_Commands"))
      configuration_commands.push_back(c);
  }
  if (cfg.has("User_Commands")) {
    configuration_commands.push_back("User");
    for (const std::string& c : cfg.texts("User_Commands"))
      configuration_commands.push_back(c);
  }

  // The matrix: the PD0 file's own, the nominal RiverRay one, or the one printed in the first
  // test text of the measurement.
  if (pd0.Inst && !std::isnan(pd0.Inst->t_matrix(0, 0))) {
    t_matrix.trdi("pd0", "", &pd0);
  } else if (model == "RiverRay") {
    t_matrix.trdi("RiverRay", "Nominal");
  } else if (const auto* rg = tests("RG_Test")) {
    t_matrix.trdi(model, rg->front());
  } else if (const auto* cal = tests("Compass_Calibration")) {
    t_matrix.trdi(model, cal->front());
  } else if (const auto* eval = tests("Compass_Evaluation")) {
    t_matrix.trdi(model, eval->front());
  } else {
    t_matrix.trdi(model, "Nominal");
  }
}

const Eigen::Matrix4d& TransformationMatrix::for_frequency(
    double frequency_khz, const std::vector<double>& frequencies_khz) const {
  // Matrices and frequencies are paired by index up to the shorter list and compared exactly. With
  // frequencies {1000, 3000}, a ping at 3000 gets matrices[1] and a ping at 500 gets `matrix`.
  for (std::size_t k = 0; k < matrices.size() && k < frequencies_khz.size(); ++k)
    if (frequencies_khz[k] == frequency_khz)
      return matrices[k];
  return matrix;
}

namespace {

void fill_from_export(InstrumentData& d, const InstrumentData::ExportSystem& system) {
  d.serial_num = system.serial_number;
  d.frequencies_khz = system.frequencies_khz;
  d.frequency_khz = system.frequencies_khz.empty() ? kNaN : system.frequencies_khz.front();
  d.firmware_text.clear();
  d.firmware = kNaN;
  // The revision is padded to two digits: version 3 with revision 5 gives "3.05", and revision 12
  // gives "3.12".
  if (system.firmware_version && system.firmware_revision) {
    std::string revision = std::to_string(*system.firmware_revision);
    if (revision.size() == 1)
      revision = "0" + revision;
    d.firmware_text = std::to_string(*system.firmware_version) + "." + revision;
    d.firmware = valid_number(d.firmware_text);
  }
  d.beam_angle_deg = 25.0;
  d.beam_pattern = "Convex";
  d.configuration_commands.clear();
  d.t_matrix.source = "ADCP";
  d.t_matrix.matrices = system.matrices;
  d.t_matrix.matrix =
      system.matrices.empty() ? Eigen::Matrix4d::Constant(kNaN) : system.matrices.front();
}

}  // namespace

void InstrumentData::sontek(const ExportSystem& system) {
  manufacturer = "SonTek";
  fill_from_export(*this, system);
  // {1000, 3000, 500} gives an M9; {1000, 3000} gives an S5.
  model = system.frequencies_khz.size() > 2 && system.frequencies_khz[2] > 0.0 ? "M9" : "S5";
}

void InstrumentData::nortek(const ExportSystem& system) {
  manufacturer = "Nortek";
  fill_from_export(*this, system);
  model = system.instrument_model;
}

}  // namespace dulo
