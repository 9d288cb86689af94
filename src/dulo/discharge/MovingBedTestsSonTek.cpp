// Moving-bed tests exported by RiverSurveyor Live: each test is a transect export of its own,
// read and assembled as any SonTek or Nortek transect before it is evaluated.

#include "dulo/discharge/MovingBedTests.h"
#include "dulo/io/MatSonTek.h"

#include <filesystem>
#include <stdexcept>

namespace dulo {

void MovingBedTests::populate_data(std::string_view source, const std::string& file,
                                   std::string_view test_type) {
  if (test_type != "Loop" && test_type != "Stationary")
    throw std::invalid_argument("Invalid moving-bed test identifier specified.");
  const MatSonTek rsdata(file);
  TransectData t;
  t.sontek(rsdata, std::filesystem::path(file).filename().string());
  transect = std::move(t);
  type = std::string(test_type);
  process(source == "TRDI");
}

}  // namespace dulo
