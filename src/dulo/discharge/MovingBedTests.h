#pragma once
// Moving-bed tests. Where sediment moves along the bed, bottom track sees the bed's motion and
// biases the boat velocity upstream, so the discharge comes out low. A loop test crosses the
// river and returns to its start: the apparent closure error of the bottom-track track over the
// test's duration is the bed's speed. A stationary test holds position: the apparent upstream
// drift of the bottom track is the bed's speed. Each test rates its own quality and decides
// whether the bed moves; `auto_use_2_correct` chooses, over the tests of a measurement, which
// decide the moving-bed condition and which correct the discharge.

#include "dulo/numeric/arrays.h"
#include "dulo/transect/TransectData.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo {

struct MovingBedTests {
  std::string type;  // "Loop" or "Stationary"
  TransectData transect;
  double duration_sec = kNaN;
  double percent_invalid_bt = kNaN;
  // Loop tests only; a stationary test leaves them empty (no value).
  std::optional<double> compass_diff_deg;
  std::optional<double> flow_dir;  // azimuth, degrees
  std::optional<double> mb_dir;    // azimuth, degrees
  double dist_us_m = kNaN;
  double flow_spd_mps = kNaN;
  double mb_spd_mps = kNaN;
  double percent_mb = kNaN;
  std::string moving_bed;  // "Yes", "No", "Unknown"; empty before processing
  bool user_valid = true;
  std::string test_quality;  // "Good", "Warnings", "Errors"; empty before processing
  bool use_2_correct = false;
  bool selected = false;
  std::vector<std::string> messages;
  double near_bed_speed_mps = kNaN;
  ArrayXd stationary_us_track;
  ArrayXd stationary_cs_track;
  ArrayXd stationary_mb_vel;

  // `source` "TRDI": `transect` is the test's transect. Any other maker: `file` names the
  // SonTek/Nortek MATLAB export, read and assembled as a transect. `test_type` "Loop" or
  // "Stationary"; any other throws std::invalid_argument("Invalid moving-bed test identifier
  // specified."). Unreadable files throw FileError.
  void populate_data(std::string_view source, TransectData transect, std::string_view test_type);
  void populate_data(std::string_view source, const std::string& file, std::string_view test_type);

  // `ens_duration`: a weight per ensemble of the transect (all of them); none gives the plain
  // durations.
  void loop_test(const std::optional<ArrayXd>& ens_duration = std::nullopt);
  void stationary_test();

  struct NearBed {
    ArrayXd u, v;            // near-bed velocity per ensemble
    ArrayXd unit_u, unit_v;  // its unit vector
  };
  // Per ensemble, the two deepest valid cells carried to 10 % of the depth by the 1/6 power law.
  static NearBed near_bed_velocity(const ArrayXXd& u, const ArrayXXd& v, const ArrayXd& depth,
                                   const ArrayXXd& bin_depth);
  // One ensemble's near-bed velocity (u, v) from its `cells` cells, surface first; cells whose
  // `above` flag is false (when given) count as missing. NaN without a valid cell.
  static std::pair<double, double> near_bed_ensemble(const double* u, const double* v,
                                                     const double* bin_depth, const bool* above,
                                                     Index cells, double depth);

  // Sets `selected` and `use_2_correct` of every test; `boat_ref` "BT", "GGA", "VTG" or none
  // (meaning "BT").
  // The boat reference `auto_use_2_correct` takes for a navigation reference given by its boat
  // velocity ("bt_vel", "gga_vel", "vtg_vel") or its short name ("BT", "GGA", "VTG"); none for
  // anything else.
  static std::optional<std::string> boat_ref_of(std::string_view nav_ref);
  static void auto_use_2_correct(std::vector<MovingBedTests>& tests,
                                 std::optional<std::string> boat_ref = std::nullopt);

 private:
  // Bottom track made ready for the test, then the test of its type; TRDI loops weigh their
  // ensembles by the adjusted durations.
  void process(bool trdi);
};

}  // namespace dulo
