#pragma once
// The instrument of a transect: maker, model, serial number, firmware, frequency, beam geometry,
// the configuration commands of the acquisition, and the matrix that turns beam velocities into
// instrument velocities.

#include <Eigen/Core>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

class Pd0TRDI;
class MMTtrdi;
class MMTtransect;

struct TransformationMatrix {
  std::string source;  // "Nominal" or "ADCP"
  // Rows x, y, vertical and error velocity; columns beams 1 to 4.
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Constant(std::numeric_limits<double>::quiet_NaN());

  // The matrix of a TRDI instrument. `model` is a model name or "pd0"; `input` is a test text
  // (system test, compass calibration or evaluation), "Nominal", or, with model "pd0", ignored in
  // favour of `pd0`.
  void trdi(std::string_view model, std::string_view input, const Pd0TRDI* pd0 = nullptr);

  // Nominal matrices of TRDI instruments: the RiverRay's, and every other model's.
  static Eigen::Matrix4d nominal(std::string_view model);

  // Readers of the matrix printed in each model's test texts; no value when the text holds none.
  static std::optional<Eigen::Matrix4d> riogrande(std::string_view text);
  static std::optional<Eigen::Matrix4d> streampro(std::string_view text);
  static std::optional<Eigen::Matrix4d> riverray(std::string_view text);
  static std::optional<Eigen::Matrix4d> riverpro(std::string_view text);
  static std::optional<Eigen::Matrix4d> riopro(std::string_view text);
};

struct InstrumentData {
  std::string serial_num;
  std::string manufacturer;  // "TRDI", "SonTek" or "Nortek"
  std::string model;  // TRDI: "Rio Grande", "StreamPro", "RiverRay", "RiverPro", "RioPro" or ""
  double firmware = std::numeric_limits<double>::quiet_NaN();
  double frequency_khz = std::numeric_limits<double>::quiet_NaN();
  double beam_angle_deg = std::numeric_limits<double>::quiet_NaN();
  std::string beam_pattern;  // "Concave" or "Convex"
  TransformationMatrix t_matrix;
  // TRDI commands of the active configuration, grouped: "Fixed", its commands, "Wizard", ...
  std::vector<std::string> configuration_commands;

  // Fills the record from a TRDI transect's PD0 records and MMT entries.
  void trdi(const Pd0TRDI& pd0, const MMTtransect& transect, const MMTtrdi& mmt);
};

}  // namespace dulo
