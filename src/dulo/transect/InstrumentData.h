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
  // SonTek and Nortek instruments: one matrix per transmitting frequency, in the order of
  // InstrumentData::frequencies_khz (`matrix` is then the first of them). Empty for TRDI.
  std::vector<Eigen::Matrix4d> matrices;

  // The matrix of a ping at that frequency: the one of that frequency where the instrument has
  // several, else `matrix`.
  const Eigen::Matrix4d& for_frequency(double frequency_khz,
                                       const std::vector<double>& frequencies_khz) const;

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
  // SonTek and Nortek: the frequency of each transmitting frequency, and the firmware as the
  // export gives it ("3.05"; empty when the export has no hardware record).
  std::vector<double> frequencies_khz;
  std::string firmware_text;

  // Fills the record from a TRDI transect's PD0 records and MMT entries.
  void trdi(const Pd0TRDI& pd0, const MMTtransect& transect, const MMTtrdi& mmt);

  // What a RiverSurveyor Live export tells of its instrument.
  struct ExportSystem {
    std::string serial_number;              // System.SerialNumber
    std::vector<double> frequencies_khz;    // Transformation_Matrices.Frequency
    std::vector<Eigen::Matrix4d> matrices;  // Transformation_Matrices.Matrix, one per frequency
    std::optional<int> firmware_version;    // SystemHW.FirmwareVersion, when present
    std::optional<int> firmware_revision;   // SystemHW.FirmwareRevision
    std::string instrument_model;           // System.InstrumentModel (Nortek files only)
  };
  // SonTek: an M9 when it has a third frequency above 0, else an S5.
  void sontek(const ExportSystem& system);
  // Nortek: the model the file names.
  void nortek(const ExportSystem& system);
};

}  // namespace dulo
