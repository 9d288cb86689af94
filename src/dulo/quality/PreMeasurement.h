#pragma once
// The tests a hydrographer runs before measuring, as the acquisition programs keep their text:
// system tests of the instrument and calibrations or evaluations of its compass. Besides the
// text, a small result parsed from it: the number of tests and failures, the compass error,
// and for WinRiver II system tests the correlation tables of the PT3 test (a check for
// electromagnetic interference).

#include "dulo/numeric/arrays.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dulo {

// The correlations, sine and cosine values and noise floor of one receiver setting.
struct Pt3Table {
  Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic> corr_table;  // lags 0-7 x beams 1-4
  std::vector<double> sdc;          // sine values, one per beam
  std::vector<double> cdc;          // cosine values
  std::vector<double> noise_floor;  // from the RSSI values
  bool empty() const { return corr_table.size() == 0 && sdc.empty() && cdc.empty() && noise_floor.empty(); }
};

// The four receiver settings of one limit kind.
struct Pt3Limit {
  Pt3Table high_wide;
  Pt3Table high_narrow;
  Pt3Table low_wide;
  Pt3Table low_narrow;
};

struct Pt3 {
  Pt3Limit hard_limit;
  Pt3Limit linear;  // never holds sine and cosine values
};

// The count of a system test: both empty when the test has no text.
struct SysTestCounts {
  std::optional<int> n_tests;
  std::optional<int> n_failed;
};

// The compass error, degrees, or "N/A" (represented as no value).
struct CompassResult {
  std::optional<double> error;  // no value means "N/A"
  // "N/A" or the error as a number; what the tables and quality messages show.
  std::string text() const;
};

struct PreMeasurementResult {
  std::optional<CompassResult> compass;  // compass calibrations and evaluations
  std::optional<SysTestCounts> sysTest;  // system tests
  std::optional<Pt3> pt3;                // WinRiver II system tests whose PT3 part could be read
  bool empty() const { return !compass && !sysTest && !pt3; }
};

struct PreMeasurement {
  std::string time_stamp;  // date and time of the test as the source gives it
  std::string data;        // full text of the test output
  PreMeasurementResult result;

  PreMeasurement() = default;
  PreMeasurement(std::string time_stamp_in, std::string data_in, std::string_view data_type) {
    populate_data(std::move(time_stamp_in), std::move(data_in), data_type);
  }

  // Stores the test and parses its text by kind: "TST" WinRiver II system test (counts and PT3),
  // "SST" SonTek system test (counts), "TCC" WinRiver II compass calibration or evaluation, "SCC"
  // SonTek compass calibration (compass error).
  void populate_data(std::string time_stamp_in, std::string data_in, std::string_view data_type);

  // The parsers; each fills its part of `result` from `data`.
  void compass_read();
  void sys_test_read();
  void pt3_data();

  // The parsers alone, for texts that are not (yet) a test.
  static CompassResult read_compass_error(std::string_view text);
  static SysTestCounts count_sys_tests(std::string_view text);
  static std::optional<Pt3> read_pt3(std::string_view text);
};

// Whether a PT3 correlation table (lags x beams) shows interference: the correlations of lags 3
// and later above half of lag 0, plus those of lag 7 above a quarter of lag 0, more than once.
// An empty table shows none.
bool pt3_failed(const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& corr_table);
// The number of such correlations (what the system-test tab shows per test).
int pt3_exceedances(const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>& corr_table);

// The compass calibrations and system tests RiverSurveyor Live keeps in the sub-folders
// "CompassCal" and "SystemTest" of a measurement folder. Missing sub-folders give none.
struct SonTekPreMeasurements {
  std::vector<PreMeasurement> compass_cal;
  std::vector<PreMeasurement> system_tst;
};
SonTekPreMeasurements sontek_pre_measurements(const std::string& folder);

}  // namespace dulo
