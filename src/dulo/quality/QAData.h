#pragma once
// The automated quality checks of a processed measurement. Each area of the measurement gets a
// status ("good", "caution", "warning" or "inactive") and messages for the hydrographer, plus
// the flags and transect lists the data tabs use to highlight values.

#include "dulo/numeric/arrays.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace dulo {

class Measurement;
struct QComp;
struct TransectData;

// One message: its text, its priority (1 warning, 2 caution) and the code of the module that
// raised it.
struct QAMessage {
  std::string text;
  int priority = 2;
  int module = 0;
  bool operator==(const QAMessage&) const = default;
  // A message stored as plain text by older files: a warning when its first three characters
  // hold a letter and no lower-case one ("BT-..."), else a caution.
  static QAMessage from_plain(std::string text, int module);
};

// Module codes.
namespace qa_module {
inline constexpr int kTransects = 0;
inline constexpr int kUser = 2;
inline constexpr int kSystemTest = 3;
inline constexpr int kCompass = 4;
inline constexpr int kTemperature = 5;
inline constexpr int kMovingBed = 6;
inline constexpr int kBottomTrack = 7;
inline constexpr int kGps = 8;
inline constexpr int kDepth = 10;
inline constexpr int kWaterTrack = 11;
inline constexpr int kExtrapolation = 12;
inline constexpr int kEdges = 13;
}  // namespace qa_module

// The severity order of statuses: "inactive" (and "default") < "good" < "caution" < "warning".
int status_rank(std::string_view status);
// `status` raised to `candidate` when that is more severe; never lowered.
void raise_status(std::string& status, std::string_view candidate);

struct QAArea {
  std::string status = "inactive";
  std::vector<QAMessage> messages;
};

struct TransectsQA : QAArea {
  int recip = 0;
  int sign = 0;
  int duration = 0;
  int number = 0;
  int uncertainty = 0;
};

struct CompassQA : QAArea {
  std::string status1 = "good";  // calibration and evaluation
  std::string status2 = "good";  // magnetic variation, pitch and roll
  int magvar = 0;
  std::vector<Index> magvar_idx;
  std::vector<Index> mag_error_idx;
  std::vector<Index> pitch_mean_warning_idx;
  std::vector<Index> pitch_mean_caution_idx;
  std::vector<Index> pitch_std_caution_idx;
  std::vector<Index> roll_mean_warning_idx;
  std::vector<Index> roll_mean_caution_idx;
  std::vector<Index> roll_std_caution_idx;
};

struct MovingBedQA : QAArea {
  int code = 0;  // 0 unset, 1 good, 2 caution, 3 warning
};

struct UserQA : QAArea {
  bool sta_name = false;
  bool sta_number = false;
};

// The discharge resting on invalid data, per transect (rows: every transect of the measurement)
// and per filter plane (columns; one for depths). Unchecked transects keep NaN and false.
struct InvalidDataQA : QAArea {
  ArrayXXd q_total;
  ArrayXXd q_max_run;
  ArrayXXb q_total_caution;
  ArrayXXb q_total_warning;
  ArrayXXb q_max_run_caution;
  ArrayXXb q_max_run_warning;
  ArrayXb all_invalid;  // per transect
  void reset(Index transects, Index planes);
};

struct DepthsQA : InvalidDataQA {
  int draft = 0;  // 1 inconsistent among transects, 2 too shallow
};

struct EdgesQA : QAArea {
  int left_q = 0;
  int right_q = 0;
  int left_sign = 0;
  int right_sign = 0;
  int left_zero = 0;
  int right_zero = 0;
  int left_type = 0;
  int right_type = 0;
  std::vector<Index> left_q_idx;
  std::vector<Index> right_q_idx;
  std::vector<Index> left_dist_moved_idx;
  std::vector<Index> right_dist_moved_idx;
  std::vector<Index> invalid_transect_left_idx;
  std::vector<Index> invalid_transect_right_idx;
  std::vector<Index> left_zero_idx;
  std::vector<Index> right_zero_idx;
};

class QAData {
 public:
  // Thresholds, per cent of a transect's total discharge.
  double q_run_threshold_caution = 3;
  double q_run_threshold_warning = 5;
  double q_total_threshold_caution = 10;
  double q_total_threshold_warning = 25;

  TransectsQA transects;
  QAArea system_tst;
  CompassQA compass;
  QAArea temperature;
  MovingBedQA movingbed;
  UserQA user;
  DepthsQA depths;
  InvalidDataQA bt_vel;
  InvalidDataQA gga_vel;
  InvalidDataQA vtg_vel;
  InvalidDataQA w_vel;
  QAArea extrapolation;
  EdgesQA edges;

  QAData() = default;
  // Every check of the measurement, in order.
  explicit QAData(const Measurement& meas);

  // Each check resets its whole area before it runs, so that it can be rerun alone.
  void transects_qa(const Measurement& meas);
  void system_tst_qa(const Measurement& meas);
  void compass_qa(const Measurement& meas);
  void temperature_qa(const Measurement& meas);
  void moving_bed_qa(const Measurement& meas);
  void user_qa(const Measurement& meas);
  void depths_qa(const Measurement& meas);
  void boat_qa(const Measurement& meas);
  void water_qa(const Measurement& meas);
  void extrapolation_qa(const Measurement& meas);
  void edges_qa(const Measurement& meas);

  // The discharge of the invalid ensembles (`valid` per in-transect ensemble): total, the
  // largest absolute discharge of one run of invalid ensembles (0 with fewer than two runs), and
  // the number of invalid ensembles.
  static std::tuple<double, double, Index> invalid_qa(const ArrayXb& valid, const QComp& discharge);
  // The distance the boat moved during the right and the left edge ensembles and the distance
  // made good of the whole transect, m (NaN for an edge without edge ensembles).
  static std::tuple<double, double, double> edge_distance_moved(const TransectData& transect);

  // The area by its key ("bt_vel", "compass", ...); nullptr for an unknown key.
  const QAArea* area(std::string_view key) const;
  // The keys in the order consumers list the messages.
  static const std::vector<std::string>& message_order();
  // Every area's messages in that order, then sorted by priority, warnings first, keeping that
  // order within a priority.
  std::vector<QAMessage> all_messages() const;
};

}  // namespace dulo
