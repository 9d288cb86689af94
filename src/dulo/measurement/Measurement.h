#pragma once
// One discharge measurement: its site, its transects, the tests made before and during it, the
// discharge of every transect, the measurement's extrapolation fit with its sensitivity, the
// uncertainty of the mean discharge and the quality assessment. It is built complete from the
// instrument files and afterwards changed only through its own operations.

#include "dulo/discharge/ComputeExtrap.h"
#include "dulo/discharge/MovingBedTests.h"
#include "dulo/discharge/QComp.h"
#include "dulo/discharge/Uncertainty.h"
#include "dulo/measurement/Settings.h"
#include "dulo/quality/PreMeasurement.h"
#include "dulo/quality/QAData.h"
#include "dulo/transect/TransectData.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

class MatFile;

// The independent temperature check: the reading of an independent thermometer and the
// instrument's reading entered by the user, both degrees Celsius, NaN when not given.
struct ExtTempChk {
  double user = kNaN;
  std::string units = "C";
  double adcp = kNaN;
  // Older saved files may lack the independent reading altogether (rather than hold NaN).
  bool has_user = true;
};

class Measurement {
 public:
  std::string station_name;
  std::string station_number;
  std::vector<TransectData> transects;
  std::vector<MovingBedTests> mb_tests;
  std::vector<PreMeasurement> system_tst;
  std::vector<PreMeasurement> compass_cal;
  std::vector<PreMeasurement> compass_eval;
  std::optional<ComputeExtrap> extrap_fit;
  // "WR2" right after a WinRiver II load, empty after a RiverSurveyor Live load, "Dulo" or
  // "None" once settings are applied.
  std::string processing;
  std::vector<QComp> discharge;  // discharge[n] belongs to transects[n]
  std::optional<Uncertainty> uncertainty;
  // The settings as they stood right after loading, before Dulo's processing.
  std::optional<Settings> initial_settings;
  std::optional<QAData> qa;
  std::string user_rating;
  std::vector<std::string> comments;
  ExtTempChk ext_temp_chk;

  // Where the measurement came from: "TRDI", "SonTek", "Nortek" or "Dulo" (a saved file), and
  // the files given (the MMT file, the transect exports, or the saved file).
  std::string source;
  std::vector<std::string> files;
  // Moving-bed test files that could not be read and were left out, with the reason.
  std::vector<std::string> load_warnings;

  // An empty measurement.
  Measurement() = default;

  // Loads and processes a measurement. `source` "TRDI" takes the MMT file as the one file;
  // "SonTek" and "Nortek" take the transect exports (moving-bed test exports named among them are
  // taken as tests). `proc_type` "Dulo" applies Dulo's default settings, "None" every filter and
  // interpolation off, "Original" keeps the acquisition program's processing. With `checked`
  // (TRDI) only the transects checked in WinRiver II are loaded. Unreadable files stop with a
  // FileError naming the file; files that hold no transect at all stop with a FileError too.
  // "Dulo" takes a saved *_Dulo.mat file: with `proc_type` "Dulo" it is reprocessed with its own
  // settings and Dulo's water interpolations, any other kind shows it as saved.
  Measurement(const std::vector<std::string>& in_file, std::string_view source,
              std::string_view proc_type, bool checked = false);
  // A saved file already read (recognised by is_dulo_mat).
  Measurement(const MatFile& saved, std::string_view proc_type);

  // Fills every attribute from a saved file. Fields that older files lack are read as their
  // defaults or, for the quality record, from a fresh assessment. A file that lacks anything
  // else, or whose arrays disagree in size, stops with a FileError naming it.
  void load_dulo_mat(const MatFile& mat);

  // Processes a measurement opened as saved with Dulo's processing: its own settings, with the
  // water interpolations Dulo uses. What opening a saved file with "Dulo" does after reading it.
  void reprocess_saved();

  // Indices of the checked transects, ascending.
  static std::vector<Index> checked_transects(const Measurement& meas);
  // Whether any transect has an external heading source.
  static bool h_external_valid(const Measurement& meas);
  // Every transect's discharge with the measurement's moving-bed tests.
  void compute_discharge();

  // The extrapolation of every transect: "Manual" with the methods and exponent given (missing
  // ones from the last selected fit), or "Automatic", the fit of the checked transects' composite
  // profile. With `compute_q`, the sensitivity and every transect's discharge follow.
  void change_extrapolation(std::string_view method, std::optional<std::string> top = std::nullopt,
                            std::optional<std::string> bot = std::nullopt,
                            std::optional<double> exp = std::nullopt,
                            std::optional<std::array<double, 2>> extents = std::nullopt,
                            std::optional<double> threshold = std::nullopt, bool compute_q = true);

  // A new uncertainty and a new quality assessment of the measurement as it stands.
  void assess();

  // --- Settings ---
  // The settings in force, read from the first checked transect (the first one when none is
  // checked) and the measurement's extrapolation fit.
  Settings current_settings() const;
  // Dulo's own settings, and the settings with every filter and interpolation off (the latter
  // without extrapolation entries). Neither holds "Processing".
  Settings dulo_default_settings() const;
  Settings no_filter_interp_settings() const;
  static Settings& dulo_default_interpolation_methods(Settings& settings);
  // Applies the settings to every transect and recomputes everything: extrapolation fit and
  // sensitivity, discharge, uncertainty, quality. With `force_abba` the water interpolation is
  // "abba" whatever the settings say, and the settings' two water entries are set to it. A
  // missing entry stops with std::invalid_argument before anything changes.
  void apply_settings(Settings& settings, bool force_abba = true);

  // User changes of transect data, to one transect (index) or to all, each followed by the
  // recomputation with the current settings where it changes the discharge.
  void change_sos(std::optional<Index> transect_idx, std::string_view parameter,
                  std::optional<double> salinity = std::nullopt,
                  std::optional<std::string> selected = std::nullopt,
                  std::optional<double> speed = std::nullopt,
                  std::optional<double> temperature = std::nullopt);
  void change_magvar(double magvar, std::optional<Index> transect_idx = std::nullopt);
  void change_h_offset(double h_offset, std::optional<Index> transect_idx = std::nullopt);
  void change_h_source(std::string_view h_source, std::optional<Index> transect_idx = std::nullopt);
  void change_draft(double draft, std::optional<Index> transect_idx = std::nullopt);
  // A new choice of the transects that count, with full recomputation.
  void selected_transects_changed(const std::vector<Index>& selected);

  // --- Summaries of the checked transects ---
  // Plain means (one NaN gives NaN) of `total`, `total_uncorrected`, `top`, `middle`, `bottom`,
  // `left`, `right`, `int_cells`, `int_ens`: keys total_mean, uncorrected_mean, top_mean,
  // mid_mean, bot_mean, left_mean, right_mean, int_cells_mean, int_ensembles_mean.
  static std::map<std::string, double> mean_discharges(const Measurement& meas);
  // Sum of the checked transects' durations, s.
  static double measurement_duration(const Measurement& meas);

  struct Properties {
    // One entry per transect plus the measurement's entry last.
    std::vector<double> width, width_cov, area, area_cov, avg_boat_speed, avg_water_speed,
        avg_water_dir, avg_depth, max_depth, max_water_speed;
    std::vector<double> avg_boat_course;  // one entry per transect
  };
  static Properties compute_measurement_properties(const Measurement& meas);

  // Writes the XML summary of the measurement to `file_name` (overwriting it; see
  // io/XmlSummary.h). `version` is the program's version text. Throws FileError naming the file
  // when it cannot be written.
  void xml_output(const std::string& version, const std::string& file_name) const;

  // The internal temperature samples ("Temperature"; empty for any other variable) and each
  // ensemble's end time, s since 1970, over the checked transects.
  static std::pair<std::vector<double>, std::vector<double>> compute_time_series(
      const Measurement& meas, std::string_view variable);

  // Equal-discharge-increment verticals of one transect: one entry per percentage (ascending),
  // NaN fields and no position where a percentage is never reached.
  struct Edi {
    std::vector<double> percent, target_q, actual_q, distance, depth, velocity;
    std::vector<std::optional<double>> lat, lon;  // no value without a GGA position
  };
  static Edi compute_edi(const Measurement& meas, Index selected_idx, std::vector<double>& percents);

 private:
  void open_saved(const MatFile& saved, std::string_view proc_type);
  void load_trdi_measurement(const std::string& mmt_file, bool checked);
  void load_sontek_measurement(const std::vector<std::string>& files);
  void process_original();
  // The extrapolation steps of applying settings: the fit made or refitted, then its methods
  // (or the settings' own, in manual mode) given to every transect, without discharge.
  void apply_extrapolation_settings(Settings& settings);
};

}  // namespace dulo
