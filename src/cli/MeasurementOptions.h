#pragma once
// What the commands that load a measurement share: recognising its files, the processing kinds,
// and the settings given on the command line as KEY=VALUE.

#include "Commands.h"

#include "dulo/measurement/Measurement.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo::cli {

bool same_text(std::string_view a, std::string_view b);
// The name as Dulo spells it, or "" when `text` names none of `names` (case is ignored).
std::string canonical(std::string_view text, std::initializer_list<std::string_view> names);

bool is_mat(const std::string& file);
bool is_mmt(const std::string& file);

// A check of an option's value by Dulo's own parser: `problem` gives the message for a value it
// refuses ("" when the value is good).
CLI::Validator checked_by(std::function<std::string(const std::string&)> problem);

// A settings entry given with --set: its key and the text of its value.
using Setting = std::pair<std::string, std::string>;

// "KEY=VALUE" split at its first '='; no value when there is no '=' or no key.
std::optional<Setting> split_setting(const std::string& text);

// "" for a KEY=VALUE that --set takes, else what is wrong with it: not KEY=VALUE, a key that is
// no setting (or one that --extrap or --processing set), a value the key does not take.
std::string setting_problem(const std::string& text);

// The settings given, applied in order over the measurement's current settings, all at once.
void apply_cli_settings(Measurement& m, const std::vector<Setting>& settings);

// The extrapolation asked with --extrap: a manual fit, or the automatic fit of the
// measurement's composite profile (whose methods are filled in once applied).
struct Extrap {
  bool automatic = false;
  std::string top;
  std::string bot;
  double exponent = std::numeric_limits<double>::quiet_NaN();
};

// "Power,Power,0.1667" or "Automatic" -> the fit; no value and `problem` set otherwise.
std::optional<Extrap> parse_extrap(const std::string& text, std::string& problem);

// Extrapolates every transect as `fit` asks (nothing without a fit) and assesses the
// measurement again; an automatic fit gets the methods and exponent it found.
void apply_extrap(Measurement& m, std::optional<Extrap>& fit);

// Adds --extrap TOP,BOT,EXP|Automatic to `command`.
void add_extrap_option(CLI::App& command, std::string& extrap);

// What names a measurement on the command line: its files, the processing kind, whether only
// the checked transects load, and the settings to change after loading.
struct MeasurementArgs {
  std::vector<std::string> files;
  std::string processing;  // empty: Dulo for instrument files, as saved for a saved file
  bool checked_only = false;
  std::vector<std::string> settings;  // KEY=VALUE, checked
};

// Adds FILE..., --processing, --checked-only and --set to `command`.
void add_measurement_options(CLI::App& command, MeasurementArgs& args);
// Adds --processing, --checked-only and --set alone.
void add_processing_options(CLI::App& command, std::string& processing, bool& checked_only,
                            std::vector<std::string>& settings);

// 0 when the files name one measurement (`mmt` then says whether it is WinRiver II's), else the
// exit code after the problem is reported: 2 for a usage error, 1 for a file of another kind.
int check_measurement_files(const CLI::App& command, const MeasurementArgs& args,
                            const Streams& s, bool& mmt);

// Loads the measurement the arguments name (after check_measurement_files): a WinRiver II MMT
// file, RiverSurveyor Live exports, or a measurement Dulo saved (a MATLAB file with the
// variables `version` and `meas_struct`), then applies --set and --extrap. Throws FileError or
// std::exception with the problem.
Measurement load_measurement(const MeasurementArgs& args, bool mmt,
                             std::optional<Extrap>* extrap = nullptr);

}  // namespace dulo::cli
