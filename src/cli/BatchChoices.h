#pragma once
// How each measurement of a batch is processed, and where each choice came from: Dulo's
// default, a `dulo.json` sidecar, or the command line.
//
// A sidecar lies beside a measurement (in the folder of its MMT file, exports or saved file) or
// in any folder above it; the nearest one applies, alone. It holds a JSON object of up to six
// entries, all optional:
//   {"settings": {"WTExcludedDistance": 0.3, "BTdFilter": "Manual", ...},
//    "extrap": "Power,Power,0.1667" or "Automatic",
//    "checked": ["transect_0.PD0", 3, ...],   transects by file name, or by number from 1
//    "processing": "Dulo", "None" or "Original",
//    "draft": 0.25,                           transducer depth of every transect, m
//    "magvar": 10.5}                          magnetic variation of every transect, degrees
// Settings are the keys `dulo-cli summary --set` takes, with the same values (a text, a number
// or a flag). The command line overrides the sidecar entry by entry.

#include "MeasurementOptions.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dulo::cli {

inline constexpr const char* kFromDefault = "default";
inline constexpr const char* kFromCommandLine = "command line";

// What the command line asks of every measurement of a batch.
struct BatchRequest {
  std::string processing;                // "" for the default
  std::string extrap;                    // TOP,BOT,EXP or Automatic; "" for none
  std::vector<std::string> settings;     // KEY=VALUE, checked
  std::optional<double> draft, magvar;
  bool checked_only = false;
};

// One measurement's choices, each with its origin ("default", "command line" or the sidecar's
// path).
struct Choices {
  std::string processing;  // "" for the loader's default (Dulo, or as saved for a saved file)
  std::string processing_from = kFromDefault;
  std::string extrap;  // "" for none
  std::string extrap_from = kFromDefault;
  // Transect file names (texts) or numbers from 1; no value keeps the checks as loaded.
  std::optional<nlohmann::ordered_json> checked;
  std::string checked_from = kFromDefault;
  std::optional<double> draft;
  std::string draft_from = kFromDefault;
  std::optional<double> magvar;
  std::string magvar_from = kFromDefault;
  bool checked_only = false;
  // The settings given, each key once with its last value, in the order first given.
  std::vector<Setting> settings;
  std::map<std::string, std::string> setting_from;  // key -> origin
  // What is wrong with the sidecar that applies ("" when it is sound or there is none); such a
  // measurement is not processed.
  std::string problem;
  std::string sidecar;  // its path, "" when there is none

  // The choices as a JSON object of {"value", "from"} pairs, for the results and the
  // fingerprint.
  nlohmann::ordered_json options_json() const;
  nlohmann::ordered_json settings_json() const;
  // The values alone, which decide the result (where they came from does not).
  nlohmann::ordered_json fingerprint_json() const;
};

// A sidecar file read and checked.
struct Sidecar {
  std::string file;
  std::string problem;  // "" when sound
  std::optional<std::string> processing, extrap;
  std::optional<nlohmann::ordered_json> checked;
  std::optional<double> draft, magvar;
  std::vector<Setting> settings;
};

// Reads `file` as a sidecar: a problem naming what is wrong when it is not one.
Sidecar read_sidecar(const std::string& file);

// Finds and reads the sidecars of a batch, each folder's once.
class SidecarFinder {
 public:
  static constexpr const char* kName = "dulo.json";
  // The sidecar nearest to `folder` (in it or above it); nullptr when there is none.
  const Sidecar* nearest(const std::filesystem::path& folder);

 private:
  std::map<std::string, std::optional<Sidecar>> in_folder_;
  std::map<std::string, const Sidecar*> nearest_;
};

// The choices for a measurement whose sidecar is `sidecar` (may be null), overridden by the
// command line.
Choices resolve_choices(const Sidecar* sidecar, const BatchRequest& request);

}  // namespace dulo::cli
