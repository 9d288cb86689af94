// dulo-virtual-river: writes a synthetic measurement whose true discharge is known, as a TRDI
// instrument and WinRiver II, or a SonTek or Nortek instrument and RiverSurveyor Live record it.
//   dulo-virtual-river SCENARIO.json OUTPUT_FOLDER [--seed N] [--name NAME]
//                      [--format trdi|sontek|nortek] [--units si|english]
#include "Generator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Printed alone when a positional argument is missing, and with the extra format notes for -h or
// --help.
constexpr const char* kUsage =
    "Usage: dulo-virtual-river SCENARIO.json OUTPUT_FOLDER [--seed N] [--name NAME]\n"
    "                          [--format trdi|sontek|nortek] [--units si|english]\n";

// Each char is cast to unsigned char before std::tolower, because passing a negative char value to
// it is undefined.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 for any exception while reading, generating or writing,
// 0 on success.
int main(int argc, char** argv) {
  std::string scenario_path, folder, name = "virtual";
  std::optional<std::string> format, units;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag given as the last argument has no value, so it falls through to the positional
    // branches and becomes the scenario path, the folder, or an unexpected argument.
    if ((a == "--seed" || a == "--name" || a == "--format" || a == "--units") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--name") {
        name = v;
      } else if (a == "--format") {
        // Matching ignores case, and the scenario receives the canonical spelling, e.g. "SONTEK"
        // becomes "SonTek".
        const std::string f = lower(v);
        if (f == "trdi")
          format = "TRDI";
        else if (f == "sontek")
          format = "SonTek";
        else if (f == "nortek")
          format = "Nortek";
        else {
          std::cerr << "dulo-virtual-river: --format is trdi, sontek or nortek\n";
          return 2;
        }
      } else if (a == "--units") {
        const std::string u = lower(v);
        if (u == "si")
          units = "SI";
        else if (u == "english")
          units = "English";
        else {
          std::cerr << "dulo-virtual-river: --units is si or english\n";
          return 2;
        }
      } else {
        try {
          // std::stoul throws on text with no leading number, and that is caught below; trailing
          // text is ignored, so "7x" gives seed 7.
          seed = static_cast<unsigned>(std::stoul(v));
        } catch (const std::exception&) {
          std::cerr << "dulo-virtual-river: --seed takes a whole number\n";
          return 2;
        }
      }
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage
                << "TRDI: writes NAME.mmt and one PD0 file per transect. SonTek, Nortek: writes\n"
                   "NAME_k.mat per transect and Loop_NAME.mat, SMBA_NAME.mat for the moving-bed\n"
                   "tests. Both write truth.json into OUTPUT_FOLDER. --format and --units\n"
                   "override the scenario's format and units.\n";
      return 0;
    } else if (scenario_path.empty()) {
      scenario_path = a;
    } else if (folder.empty()) {
      folder = a;
    } else {
      std::cerr << "dulo-virtual-river: unexpected argument '" << a << "'\n";
      return 2;
    }
  }
  // Both positional arguments are required; flags alone print the usage and exit with 2.
  if (scenario_path.empty() || folder.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    std::ifstream in(scenario_path);
    if (!in)
      throw std::runtime_error(scenario_path + ": cannot be read");
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error(scenario_path + ": not JSON: " + e.what());
    }
    // The overrides are written into the JSON before it is parsed into a Scenario, and only when
    // the top level is an object.
    if (j.is_object() && format)
      j["format"] = *format;
    if (j.is_object() && units)
      j["units"] = *units;
    const dulo::vr::Scenario s = dulo::vr::scenario_from_json(j);
    const dulo::vr::GeneratedMeasurement m = dulo::vr::generate(s, seed);
    dulo::vr::write_measurement(folder, name, m);
    for (std::size_t k = 0; k < m.transects.size(); ++k) {
      const auto& t = m.transects[k];
      // TRDI transects report their PD0 file; the others report NAME_k.mat with k counted from 0,
      // so name "virtual" gives virtual_0.mat first.
      const std::string file =
          s.format == "TRDI" ? t.mmt.pd0_file : name + "_" + std::to_string(k) + ".mat";
      const std::size_t ensembles =
          s.format == "TRDI" ? t.ensembles.size() : t.sontek.samples.size();
      std::cout << file << "  start " << t.start_bank << "  ensembles " << ensembles
                << "  true Q " << t.truth.total << " m3/s\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dulo-virtual-river: " << e.what() << "\n";
    return 1;
  }
}
