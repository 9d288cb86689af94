// dulo-virtual-river: writes a synthetic TRDI measurement whose true discharge is known.
//   dulo-virtual-river SCENARIO.json OUTPUT_FOLDER [--seed N] [--name NAME]
#include "Generator.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string scenario_path, folder, name = "virtual";
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--seed" || a == "--name") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--name") {
        name = v;
      } else {
        try {
          seed = static_cast<unsigned>(std::stoul(v));
        } catch (const std::exception&) {
          std::cerr << "dulo-virtual-river: --seed takes a whole number\n";
          return 2;
        }
      }
    } else if (a == "-h" || a == "--help") {
      std::cout
          << "Usage: dulo-virtual-river SCENARIO.json OUTPUT_FOLDER [--seed N] [--name NAME]\n"
             "Writes NAME.mmt, one PD0 file per transect and truth.json into OUTPUT_FOLDER.\n";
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
  if (scenario_path.empty() || folder.empty()) {
    std::cerr << "Usage: dulo-virtual-river SCENARIO.json OUTPUT_FOLDER [--seed N] [--name NAME]\n";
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
    const dulo::vr::Scenario s = dulo::vr::scenario_from_json(j);
    const dulo::vr::GeneratedMeasurement m = dulo::vr::generate(s, seed);
    dulo::vr::write_measurement(folder, name, m);
    for (const auto& t : m.transects)
      std::cout << t.mmt.pd0_file << "  start " << t.start_bank << "  ensembles "
                << t.ensembles.size() << "  true Q " << t.truth.total << " m3/s\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dulo-virtual-river: " << e.what() << "\n";
    return 1;
  }
}
