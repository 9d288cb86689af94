// Real measurements saved and reopened: WinRiver II's winriver02 and RiverSurveyor Live's Caputh
// transect come back field by field, with the discharges their acquisition programs computed
// still within reach when the file is reprocessed.

#include "MatCompare.h"
#include "TestData.h"

#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace dulo {
namespace {

namespace fs = std::filesystem;

// Saves `m`, reopens it as saved (every field back) and, when `m` was processed by Dulo,
// reprocessed (the same discharges).
void round_trip(const Measurement& m, const std::string& tag) {
  const fs::path file =
      fs::temp_directory_path() / ("dulo_real_" + tag + "_" + std::to_string(getpid()) + "_Dulo.mat");
  Meas2Matlab::save_matlab_file(m, file.string());
  const Measurement as_saved({file.string()}, "Dulo", "None");
  EXPECT_EQ("", test::mat_difference(MatValue::record(Meas2Matlab(m).matlab_dict),
                                     MatValue::record(Meas2Matlab(as_saved).matlab_dict),
                                     "meas_struct"));
  if (m.processing != "Dulo") {
    fs::remove(file);
    return;
  }
  const Measurement again({file.string()}, "Dulo", "Dulo");
  ASSERT_EQ(m.discharge.size(), again.discharge.size());
  for (std::size_t k = 0; k < m.discharge.size(); ++k) {
    EXPECT_NEAR(m.discharge[k].total, again.discharge[k].total,
                1e-9 * std::max(1.0, std::abs(m.discharge[k].total)));
    EXPECT_NEAR(m.discharge[k].top, again.discharge[k].top,
                1e-9 * std::max(1.0, std::abs(m.discharge[k].top)));
  }
  fs::remove(file);
}

TEST(SavedFileReal, WinRiverMeasurementRoundTrips) {
  DULO_SHARED_FILE(mmt, "trdi/winriver02/winriver02.mmt");
  round_trip(Measurement({mmt.string()}, "TRDI", "Dulo"), "winriver02");
  round_trip(Measurement({mmt.string()}, "TRDI", "Original"), "winriver02_original");
}

TEST(SavedFileReal, RiverSurveyorTransectRoundTrips) {
  DULO_SHARED_FILE(mat, "sontek/caputh/Abfluss_v.mat");
  round_trip(Measurement({mat.string()}, "SonTek", "Dulo"), "caputh");
}

}  // namespace
}  // namespace dulo
