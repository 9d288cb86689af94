/*
 * Registers the measurement options that several subcommands share and checks each value while the
 * command line is parsed, using the same parsers that later apply it. FILE, --processing,
 * --checked-only and --set go in through add_measurement_options, and --extrap through
 * add_extrap_option. check_measurement_files must pass before load_measurement runs, because
 * loading takes the first file without checking for one and splits each --set entry without
 * checking it again. Loading opens a saved measurement or the instrument files, then applies the
 * settings and after them the extrapolation.
 */
#include "MeasurementOptions.h"

#include "dulo/io/Meas2Matlab.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MatFile.h"
#include "dulo/numeric/common_functions.h"

#include <algorithm>
#include <ostream>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace dulo::cli {

namespace {

// Strips whitespace at both ends, so "  Power " becomes "Power"; the cast to unsigned char keeps
// bytes above 127 from reaching isspace as negative values.
std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Equal only at equal length, compared byte by byte after tolower: ".MAT" matches ".mat", but
// "mat" does not.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the spelling from `names`, not from `text`: "no slip" against {"Power", "No Slip"} gives
// "No Slip". Callers treat the empty result as an unknown name.
std::string canonical(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same_text(text, n))
      return std::string(n);
  return {};
}

// The extension keeps its dot, so "x.MAT" is a MATLAB file, while a name with no extension yields
// "" and matches neither.
bool is_mat(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mat");
}

bool is_mmt(const std::string& file) {
  return same_text(std::filesystem::path(file).extension().string(), ".mmt");
}

// An empty string from `problem` accepts the value; any other string is the error CLI11 reports
// for it.
CLI::Validator checked_by(std::function<std::string(const std::string&)> problem) {
  return CLI::Validator([problem = std::move(problem)](std::string& text) { return problem(text); },
                        "", "");
}

// Only the key is trimmed and only the first '=' splits: " Key = 5" gives {"Key", " 5"} and
// "a=b=c" gives {"a", "b=c"}.
std::optional<Setting> split_setting(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || trimmed(text.substr(0, equals)).empty())
    return std::nullopt;
  return Setting{trimmed(text.substr(0, equals)), text.substr(equals + 1)};
}

std::string setting_problem(const std::string& text) {
  const std::optional<Setting> setting = split_setting(text);
  if (!setting)
    return "--set takes KEY=VALUE, got '" + text + "'";
  const std::string& key = setting->first;
  // Keys that only --extrap or --processing may set are refused here. Every other key goes to
  // parse_setting, and its invalid_argument message becomes the error.
  if (key.rfind("extrap", 0) == 0)
    return "set the extrapolation with --extrap, not --set " + key;
  if (key == "Processing")
    return "choose the processing with --processing, not --set Processing";
  try {
    parse_setting(key, setting->second);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// All entries go into one copy of the current settings, stored under the key setting_spec gives,
// so a later entry for the same setting wins. apply_settings then runs once. Each key must already
// have passed setting_problem, since setting_spec's result is dereferenced.
void apply_cli_settings(Measurement& m, const std::vector<Setting>& settings) {
  if (settings.empty() || m.transects.empty())
    return;
  Settings s = m.current_settings();
  for (const auto& [key, value] : settings)
    s[setting_spec(key)->key] = parse_setting(key, value);
  m.apply_settings(s);
}

// "Automatic" matches in any case and leaves the exponent NaN until apply_extrap fills it in.
// Parts begin as one empty string and each comma opens another, so "Power,Power" gives 2 parts and
// "a,b,c,d" gives 4, and both are refused.
std::optional<Extrap> parse_extrap(const std::string& text, std::string& problem) {
  if (same_text(text, "Automatic"))
    return Extrap{.automatic = true, .top = {}, .bot = {}, .exponent = kNaN};
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 3) {
    problem = "--extrap takes TOP,BOT,EXP (for example Power,Power,0.1667) or Automatic, got '" +
              text + "'";
    return std::nullopt;
  }
  Extrap e;
  // The stored names take Dulo's spelling ("no slip" becomes "No Slip"), but the messages quote
  // each part as it was typed.
  e.top = canonical(trimmed(parts[0]), {"Power", "Constant", "3-Point"});
  e.bot = canonical(trimmed(parts[1]), {"Power", "No Slip"});
  e.exponent = valid_number(trimmed(parts[2]));
  if (e.top.empty()) {
    problem = "unknown top method '" + parts[0] + "' (Power, Constant or 3-Point)";
    return std::nullopt;
  }
  if (e.bot.empty()) {
    problem = "unknown bottom method '" + parts[1] + "' (Power or No Slip)";
    return std::nullopt;
  }
  // The test is negated so that a NaN exponent fails as well as 0 or 1.5.
  if (!(e.exponent > 0 && e.exponent <= 1)) {
    problem = "the exponent must be a number in (0, 1], got '" + parts[2] + "'";
    return std::nullopt;
  }
  return e;
}

// TakeLast keeps only the last --extrap given. The check runs parse_extrap only for its message
// and throws the fit away, so callers must parse the text again.
void add_extrap_option(CLI::App& command, std::string& extrap) {
  command
      .add_option("--extrap", extrap,
                  "extrapolate every transect with the top and bottom methods (Power, Constant or "
                  "3-Point; Power or No Slip) and exponent, e.g. Power,Power,0.1667, or with the "
                  "automatic fit of the checked transects")
      ->option_text("TOP,BOT,EXP|Automatic")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(checked_by([](const std::string& text) {
        std::string problem;
        parse_extrap(text, problem);
        return problem;
      }));
}

void add_measurement_options(CLI::App& command, MeasurementArgs& args) {
  command.add_option("FILE", args.files,
                     "a WinRiver II measurement file (*.mmt), the RiverSurveyor Live exports "
                     "(*.mat) of one measurement, or a measurement Dulo saved (*_Dulo.mat)");
  add_processing_options(command, args.processing, args.checked_only, args.settings);
}

void add_processing_options(CLI::App& command, std::string& processing, bool& checked_only,
                            std::vector<std::string>& settings) {
  command
      .add_option("--processing", processing,
                  "Dulo (Dulo's own settings, the default), None (no filter, no interpolation) or "
                  "Original (as the acquisition program configured it); a saved measurement is "
                  "shown as saved unless Dulo asks to reprocess it")
      ->option_text("KIND")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::string kind = canonical(text, {"Dulo", "None", "Original"});
            if (kind.empty())
              return "unknown processing '" + text + "' (Dulo, None or Original)";
            text = kind;
            return {};
          },
          "", ""));
  command.add_flag("--checked-only", checked_only,
                   "load only the transects checked in WinRiver II");
  // Each --set takes one KEY=VALUE, and repeating the option adds to `settings` in order.
  command
      .add_option(
          "--set", settings,
          "change the setting KEY to VALUE after loading (again for more, applied in order)")
      ->option_text("KEY=VALUE")
      ->allow_extra_args(false)
      ->check(checked_by(setting_problem));
}

// A missing FILE, or a .mmt together with other files, is a usage error (2). A file with any other
// extension is reported here and gives 1. `mmt` is true if any file is .mmt.
int check_measurement_files(const CLI::App& command, const MeasurementArgs& args,
                            const Streams& s, bool& mmt) {
  if (args.files.empty())
    return usage_error(command, s.err, "missing FILE");
  mmt = std::any_of(args.files.begin(), args.files.end(), is_mmt);
  if (mmt && args.files.size() != 1)
    return usage_error(command, s.err, "one FILE only for a WinRiver II measurement (.mmt)");
  for (const std::string& f : args.files)
    if (!is_mmt(f) && !is_mat(f)) {
      s.err << "dulo-cli: " << command.get_name() << ": " << f
            << ": not a WinRiver II measurement file (.mmt) nor a RiverSurveyor Live export "
               "(.mat)\n";
      return 1;
    }
  return 0;
}

// The first file decides what loads. A .mat file that MatFile reads and is_dulo_mat accepts opens
// as saved, with "None" processing unless another kind was asked, and it must be the only file.
// Otherwise every file goes to the instrument reader, as "TRDI" for .mmt and "SonTek" for the
// rest, with Dulo's processing by default.
Measurement load_measurement(const MeasurementArgs& args, bool mmt, std::optional<Extrap>* extrap) {
  const std::string& first = args.files.front();
  std::optional<Measurement> m;
  if (!mmt && is_mat(first)) {
    // A file that cannot be read as MATLAB's is left to the exports' reader, which says what is
    // wrong with it in the terms of the files given (a damaged export, a moving-bed test alone).
    std::optional<MatFile> file;
    try {
      file = MatFile::read(first);
    } catch (const FileError&) {
    }
    if (file && is_dulo_mat(*file)) {
      if (args.files.size() != 1)
        throw std::invalid_argument("a saved measurement is opened alone, without other files");
      // As saved, unless Dulo's processing is asked for.
      m.emplace(*file, args.processing.empty() ? std::string_view("None") : args.processing);
    }
  }
  if (!m)
    m.emplace(args.files, mmt ? "TRDI" : "SonTek",
              args.processing.empty() ? std::string("Dulo") : args.processing, args.checked_only);
  // The settings go in before the extrapolation, so the extrapolation is applied over the changed
  // settings.
  std::vector<Setting> changes;
  for (const std::string& text : args.settings)
    changes.push_back(*split_setting(text));
  apply_cli_settings(*m, changes);
  // A null `extrap` skips extrapolation entirely; otherwise a fit given in it is applied.
  if (extrap != nullptr)
    apply_extrap(*m, *extrap);
  return std::move(*m);
}

// An automatic fit reads the last entry of sel_fit as the composite profile's fit and writes its
// methods and exponent back into `fit` for the caller. Either way the measurement is assessed
// again.
void apply_extrap(Measurement& m, std::optional<Extrap>& fit) {
  if (!fit || m.transects.empty())
    return;
  Extrap& e = *fit;
  if (e.automatic) {
    m.change_extrapolation("Automatic");
    const SelectFit& composite = m.extrap_fit->sel_fit.back();
    e.top = composite.top_method;
    e.bot = composite.bot_method;
    e.exponent = composite.exponent;
  } else {
    m.change_extrapolation("Manual", e.top, e.bot, e.exponent);
  }
  m.assess();
}

}  // namespace dulo::cli
