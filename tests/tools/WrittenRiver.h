#pragma once
// A virtual-river measurement written into a fresh temporary folder as its scenario's format
// asks (an MMT file with its PD0 files, or RiverSurveyor Live exports), removed with the object.

#include "Generator.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace dulo::test {

struct WrittenRiver {
  std::filesystem::path folder;
  vr::GeneratedMeasurement measurement;

  // `tag` names the folder, so that tests running side by side do not share one.
  WrittenRiver(const nlohmann::json& scenario, const std::string& tag, unsigned seed)
      : folder(std::filesystem::temp_directory_path() / ("dulo_vr_" + tag)) {
    std::filesystem::remove_all(folder);
    measurement = vr::generate(vr::scenario_from_json(scenario), seed);
    vr::write_measurement(folder, "virtual", measurement);
  }
  WrittenRiver(const WrittenRiver&) = delete;
  WrittenRiver& operator=(const WrittenRiver&) = delete;
  ~WrittenRiver() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::string mmt() const { return (folder / "virtual.mmt").string(); }
  // The transects' files: the PD0 files of a TRDI measurement, or the exports.
  std::vector<std::string> transect_files() const {
    std::vector<std::string> files;
    for (std::size_t k = 0; k < measurement.transects.size(); ++k)
      files.push_back(
          (folder / (measurement.format == "TRDI" ? measurement.transects[k].mmt.pd0_file
                                                  : "virtual_" + std::to_string(k) + ".mat"))
              .string());
    return files;
  }
};

}  // namespace dulo::test
