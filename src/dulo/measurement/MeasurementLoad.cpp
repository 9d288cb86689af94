// Loading a measurement from the instrument files, and the assessment that follows every
// recomputation.

#include "dulo/Progress.h"
#include "dulo/measurement/LoadSonTek.h"
#include "dulo/measurement/LoadTrdi.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/measurement/SonTekMovingBedFiles.h"
#include "dulo/io/FileError.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/io/MatFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace dulo {

namespace {

// " File: <transect number> <time stamp>: <text>", as notes are shown among the comments.
std::string note_comment(const MmtNote& note) {
  return " File: " + note.NoteFileNo + " " + note.NoteDate + ": " + note.NoteText;
}

// The tests of one kind WinRiver II kept in the MMT file, with their time stamps.
std::vector<PreMeasurement> mmt_tests(const MMTtrdi& mmt, const std::string& kind,
                                      std::string_view data_type) {
  std::vector<PreMeasurement> tests;
  const auto texts = mmt.qaqc.find(kind);
  if (texts == mmt.qaqc.end())
    return tests;
  const auto stamps = mmt.qaqc.find(kind + "_TimeStamp");
  for (std::size_t n = 0; n < texts->second.size(); ++n) {
    std::string stamp;
    if (stamps != mmt.qaqc.end() && n < stamps->second.size())
      stamp = stamps->second[n];
    tests.emplace_back(std::move(stamp), texts->second[n], data_type);
  }
  return tests;
}

}  // namespace

Measurement::Measurement(const std::vector<std::string>& in_file, std::string_view source_in,
                         std::string_view proc_type, bool checked) {
  if (proc_type != "Dulo" && proc_type != "None" && proc_type != "Original")
    throw std::invalid_argument("unknown processing kind '" + std::string(proc_type) +
                                "' (Dulo, None or Original)");
  if (source_in == "Dulo") {
    if (in_file.size() != 1)
      throw std::invalid_argument("a saved Dulo measurement is loaded from its one file");
    ProgressSink* const progress = current_progress();
    progress_add(progress, 2);
    const MatFile saved = MatFile::read(in_file.front());
    progress_step(progress, std::filesystem::path(in_file.front()).filename().string());
    progress_check(progress);
    open_saved(saved, proc_type);
    progress_step(progress, "Processing");
    files = in_file;
    return;
  }
  if (source_in == "TRDI") {
    if (in_file.size() != 1)
      throw std::invalid_argument("a WinRiver II measurement is loaded from its one MMT file");
    load_trdi_measurement(in_file.front(), checked);
  } else if (source_in == "SonTek" || source_in == "Nortek") {
    load_sontek_measurement(in_file);
  } else {
    throw std::invalid_argument("unknown source '" + std::string(source_in) + "'");
  }
  // A measurement without a transect is no measurement: say so rather than hand on an empty one.
  if (transects.empty())
    throw FileError(in_file.empty() ? std::string() : in_file.front(),
                    source_in == "TRDI"
                        ? "no discharge transect could be loaded (PD0 files missing or without "
                          "water track)"
                        : "no discharge transect could be loaded");

  ProgressSink* const progress = current_progress();
  progress_add(progress, 1);
  progress_check(progress);
  initial_settings = current_settings();
  if (!mb_tests.empty())
    MovingBedTests::auto_use_2_correct(
        mb_tests, MovingBedTests::boat_ref_of(setting_text(*initial_settings, "NavRef")));
  if (proc_type == "Dulo") {
    Settings s = dulo_default_settings();
    s["Processing"] = std::string("Dulo");
    apply_settings(s);  // ends with the uncertainty and the quality checks
  } else if (proc_type == "None") {
    Settings s = no_filter_interp_settings();
    s["Processing"] = std::string("None");
    apply_settings(s);
  } else {
    process_original();
  }
  progress_step(progress, "Processing");
}

Measurement::Measurement(const MatFile& saved, std::string_view proc_type) {
  if (proc_type != "Dulo" && proc_type != "None" && proc_type != "Original")
    throw std::invalid_argument("unknown processing kind '" + std::string(proc_type) +
                                "' (Dulo, None or Original)");
  open_saved(saved, proc_type);
  files = {saved.file_name};
}

void Measurement::open_saved(const MatFile& saved, std::string_view proc_type) {
  if (!is_dulo_mat(saved))
    throw FileError(saved.file_name, "is not a measurement saved by Dulo (no meas_struct and "
                                     "version variables)");
  source = "Dulo";
  load_dulo_mat(saved);
  // Only Dulo's processing reprocesses a saved measurement: its settings, with the water
  // interpolations Dulo uses; any other kind leaves the saved state as it was.
  if (proc_type == "Dulo")
    reprocess_saved();
}

void Measurement::reprocess_saved() {
  if (transects.empty())
    return;
  Settings s = current_settings();
  s["WTEnsInterpolation"] = std::string("abba");
  s["WTCellInterpolation"] = std::string("abba");
  s["Processing"] = std::string("Dulo");
  apply_settings(s);
}

void Measurement::load_trdi_measurement(const std::string& mmt_file, bool checked) {
  TrdiMeasurement t = load_trdi(mmt_file, "Q", checked);
  source = "TRDI";
  files = {mmt_file};
  station_name = std::move(t.station_name);
  station_number = std::move(t.station_number);
  processing = t.processing;

  // The tests recorded with the measurement: system tests, compass calibrations and
  // evaluations, then the moving-bed tests with their notes.
  system_tst = mmt_tests(t.mmt, "RG_Test", "TST");
  compass_cal = mmt_tests(t.mmt, "Compass_Calibration", "TCC");
  compass_eval = mmt_tests(t.mmt, "Compass_Evaluation", "TCC");
  mb_tests = std::move(t.mb_tests);
  for (const MMTtransect& entry : t.mb_entries)
    for (const MmtNote& note : entry.Notes)
      comments.push_back(note_comment(note));

  comments.push_back("MMT Remarks: " + t.mmt.site_info.text("Remarks"));
  for (const MMTtransect& entry : t.entries)
    for (const MmtNote& note : entry.Notes)
      comments.push_back(note_comment(note));

  const double water_temperature = t.mmt.site_info.number("Water_Temperature");
  if (std::isfinite(water_temperature)) {
    ext_temp_chk.user = water_temperature;
    ext_temp_chk.units = "C";
  }
  transects = std::move(t.transects);
}

void Measurement::load_sontek_measurement(const std::vector<std::string>& in_files) {
  // Moving-bed test exports named among the files are taken as tests, not transects.
  std::vector<std::string> transect_files;
  std::vector<std::string> test_files;
  for (const std::string& f : in_files)
    (sontek_moving_bed_test_type(f).empty() ? transect_files : test_files).push_back(f);
  if (transect_files.empty())
    throw std::invalid_argument(
        "only moving-bed test files were given; name the measurement's transect files too");

  SonTekMeasurement s = read_sontek_transects(transect_files);
  // Compass calibrations and system tests in the sub-folders of the last export's folder.
  SonTekPreMeasurements pre =
      sontek_pre_measurements(std::filesystem::path(transect_files.back()).parent_path().string());
  compass_cal = std::move(pre.compass_cal);
  system_tst = std::move(pre.system_tst);
  prepare_sontek_transects(s);
  std::vector<std::pair<std::string, std::string>> dropped;
  load_sontek_moving_bed_tests(s, test_files, &dropped);
  for (const auto& [file, why] : dropped)
    load_warnings.push_back(file + ": moving-bed test left out: " + why);

  source = s.source.empty() ? std::string("SonTek") : s.source;
  files = std::move(transect_files);
  station_name = std::move(s.station_name);
  station_number = std::move(s.station_number);
  processing = std::move(s.processing);
  transects = std::move(s.transects);
  mb_tests = std::move(s.mb_tests);
}

void Measurement::process_original() {
  // The transects keep the acquisition program's extrapolation. The measurement's fit of the
  // normalized profiles, and the sensitivity of the mean discharge to the extrapolation, are
  // referred to that extrapolation when all transects share one, else to the automatic fit.
  const TransectData& first = transects.front();
  const bool shared = first.extrap.exponent.has_value() &&
                      std::all_of(transects.begin(), transects.end(), [&](const TransectData& t) {
                        return t.extrap.top_method == first.extrap.top_method &&
                               t.extrap.bot_method == first.extrap.bot_method &&
                               t.extrap.exponent == first.extrap.exponent;
                      });
  extrap_fit.emplace();
  extrap_fit->populate_data(transects, !shared);
  if (shared)
    extrap_fit->change_fit_method(transects, "Manual", extrap_fit->sel_fit.size() - 1,
                                  first.extrap.top_method, first.extrap.bot_method,
                                  *first.extrap.exponent);
  compute_discharge();
  assess();
}

void Measurement::assess() {
  uncertainty.emplace();
  uncertainty->compute_uncertainty(*this);
  qa.emplace(*this);
}

}  // namespace dulo
