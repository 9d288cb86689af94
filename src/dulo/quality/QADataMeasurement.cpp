// The quality checks of the measurement as a whole: the set of transects, the system tests, the
// compass with pitch and roll, the water temperature, the moving-bed tests and the site
// information.

#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/quality/QAData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace dulo {
namespace {

// One decimal, as the messages show temperatures.
std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// The instruments read by the RiverSurveyor Live path keep their compass calibrations, pitch and
// roll limits and magnetic-field errors alike.
bool sontek_compass(const TransectData& transect) {
  return transect.adcp.manufacturer == "SonTek" || transect.adcp.manufacturer == "Nortek";
}

// Total discharge of checked transect n, or NaN when discharge has no entry at that index. NaN
// fails every comparison, so the callers count a missing total as neither positive, negative nor
// zero.
double checked_total(const Measurement& meas, Index n) {
  const auto i = static_cast<std::size_t>(n);
  return i < meas.discharge.size() ? meas.discharge[i].total : kNaN;
}

// Ensembles lost between recorded ones. RiverSurveyor Live gives the ensemble after a gap the
// whole gap as its duration, so ensembles much longer than usual hide missing ones; the other
// programs leave missing ensembles without a time.
int missing_ensembles(const TransectData& transect) {
  const ArrayXd& dur = transect.date_time.ens_duration_sec;
  if (transect.adcp.manufacturer == "SonTek") {
    // Durations above 1.5 s count as long, and a NaN duration never does. For example, durations
    // [1, 1, 3, 1] give m = 1, total = 6, long_total = 3, usual = (6 - 3) / 3 = 1, and count =
    // round(3 / 1) - 1 = 2 missing ensembles.
    const ArrayXb long_ens = dur > 1.5;
    const Index m = long_ens.count();
    if (m == 0)
      return 0;
    const double total = nansum(dur);
    const double long_total = long_ens.select(dur, 0.0).sum();
    // NaN durations add nothing to total but still count in the divisor.
    const double usual = (total - long_total) / static_cast<double>(dur.size() - m);
    const double count = std::nearbyint(long_total / usual) - static_cast<double>(m);
    // Every ensemble long (or usual ones of no duration): no usual duration to compare with.
    if (!std::isfinite(count))
      return 0;
    // Clamped so that a huge ratio of long to usual duration cannot overflow the int conversion.
    return static_cast<int>(std::min(count, static_cast<double>(std::numeric_limits<int>::max())));
  }
  // One less than the number of NaN durations: a single NaN gives 0 and none gives -1. The caller
  // only reports values above 0.
  return static_cast<int>(dur.isNaN().count()) - 1;
}

// An empty string also counts as blank, since all_of over no characters is true. The unsigned char
// parameter keeps std::isspace defined for negative char values.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// Any value of `data` above the first limit or below the second.
bool exceeds_limits(const ArrayXd& data, const ArrayXd& limits) {
  // limits(0) is the upper limit and limits(1) the lower one. With fewer than two limits or no
  // data there is nothing to exceed. NaN data fail both comparisons and never count.
  if (limits.size() < 2 || data.size() == 0)
    return false;
  return (data > limits(0)).any() || (data < limits(1)).any();
}

}  // namespace

// Rebuilds the transect area from scratch. Its status starts at "good", and each note can only
// raise it through raise_status.
void QAData::transects_qa(const Measurement& meas) {
  using namespace qa_module;
  transects = TransectsQA{};
  transects.status = "good";
  auto note = [&](std::string text, int priority, std::string_view status) {
    transects.messages.push_back({std::move(text), priority, kTransects});
    raise_status(transects.status, status);
  };

  // Every check below looks only at the transects this returns, by their index into
  // meas.transects.
  const std::vector<Index> checked = Measurement::checked_transects(meas);

  double duration = 0.0;
  for (Index n : checked)
    duration += meas.transects[static_cast<std::size_t>(n)].date_time.transect_duration_sec;
  // With no checked transects the duration is 0, so this caution appears together with the "No
  // transects selected" warning.
  if (duration < 720.0) {
    note("Transects: Duration of selected transects is less than 720 seconds;", 2, "caution");
    transects.duration = 1;
  }

  for (Index n : checked) {
    const TransectData& t = meas.transects[static_cast<std::size_t>(n)];
    const int missing = missing_ensembles(t);
    if (missing > 0)
      note("Transects: " + t.file_name + " is missing " + std::to_string(missing) + " ensembles;",
           2, "caution");
  }

  // Both no transects and a single transect set number to 2. Only two or more store the real
  // count.
  if (checked.empty()) {
    note("TRANSECTS: No transects selected;", 1, "warning");
    transects.number = 2;
  } else if (checked.size() == 1) {
    note("Transects: Only one transect selected;", 2, "caution");
    transects.number = 2;
  } else {
    transects.number = static_cast<int>(checked.size());
    std::vector<const QComp*> discharges;
    for (Index n : checked)
      if (static_cast<std::size_t>(n) < meas.discharge.size())
        discharges.push_back(&meas.discharge[static_cast<std::size_t>(n)]);
    // The random-uncertainty check runs only for exactly two checked transects that both have a
    // discharge entry. The value 2.0 is compared with the first member of the returned pair.
    if (checked.size() == 2 && discharges.size() == 2 &&
        Uncertainty::uncertainty_q_random(discharges).first > 2.0)
      note("Transects: Uncertainty would be reduced by additional transects;", 2, "caution");

    // A zero total counts with the positive ones; a missing total says nothing.
    bool positive = false;
    bool negative = false;
    for (Index n : checked) {
      const double q = checked_total(meas, n);
      positive = positive || q >= 0.0;
      negative = negative || q < 0.0;
    }
    if (positive && negative)
      note(
          "TRANSECTS: Sign of total Q is not consistent. One or more start banks may be incorrect;",
          1, "warning");

    // Counts the checked transects whose start_edge equals the given bank exactly, so other
    // start_edge values count for neither bank. For example, Left, Right, Left gives 2 against 1,
    // and the warning follows.
    const auto starting = [&](std::string_view bank) {
      return std::count_if(checked.begin(), checked.end(), [&](Index n) {
        return meas.transects[static_cast<std::size_t>(n)].start_edge == bank;
      });
    };
    if (starting("Left") != starting("Right"))
      note("TRANSECTS: Transects selected are not reciprocal transects;", 1, "warning");
  }

  // Runs for any number of checked transects, including one. A missing total is NaN and is never
  // equal to 0.
  if (std::any_of(checked.begin(), checked.end(),
                  [&](Index n) { return checked_total(meas, n) == 0.0; }))
    note("TRANSECTS: One or more transects have zero Q;", 1, "warning");
}

// An empty system-test list gives a warning and returns at once, so neither the PT3 check nor the
// failure counts run.
void QAData::system_tst_qa(const Measurement& meas) {
  using namespace qa_module;
  system_tst = QAArea{};
  system_tst.status = "good";
  auto note = [&](std::string text, int priority, std::string_view status) {
    system_tst.messages.push_back({std::move(text), priority, kSystemTest});
    raise_status(system_tst.status, status);
  };

  if (meas.system_tst.empty()) {
    note("SYSTEM TEST: No system test;", 1, "warning");
    return;
  }

  bool pt3_fail = false;
  std::size_t failed = 0;
  for (const PreMeasurement& test : meas.system_tst) {
    const PreMeasurementResult& r = test.result;
    // The PT3 check is done only for tests whose high-wide correlation table has entries.
    if (r.pt3 && r.pt3->hard_limit.high_wide.corr_table.size() > 0)
      pt3_fail = pt3_fail || pt3_failed(r.pt3->hard_limit.high_wide.corr_table);
    // A test without text has no count and fails nothing.
    if (r.sysTest && r.sysTest->n_failed && *r.sysTest->n_failed > 0)
      ++failed;
  }

  if (pt3_fail)
    note("System Test: One or more PT3 tests in the system test indicate potential EMI;", 2,
         "caution");
  // For example, 3 failed of 3 sets gives the warning, and 2 of 3 gives the caution.
  if (failed == meas.system_tst.size())
    note("SYSTEM TEST: All system test sets have at least one test that failed;", 1, "warning");
  else if (failed > 0)
    note("System Test: One or more system test sets have at least one test that failed;", 2,
         "caution");
}

// status1 collects the calibration findings and status2 the variation and attitude findings, and
// both are folded into status at the end. The early returns below leave status as the freshly
// constructed CompassQA holds it.
void QAData::compass_qa(const Measurement& meas) {
  using namespace qa_module;
  compass = CompassQA{};
  auto note = [&](std::string& part, std::string text, int priority, std::string_view status) {
    compass.messages.push_back({std::move(text), priority, kCompass});
    raise_status(part, status);
  };

  const std::vector<Index> checked = Measurement::checked_transects(meas);
  if (checked.empty())
    return;
  // The instrument type and the internal-compass test come from the first checked transect only.
  const TransectData& first = meas.transects[static_cast<std::size_t>(checked.front())];

  // Without a working internal compass (no headings, or one constant heading) there is nothing
  // to assess.
  const auto& internal = first.sensors.heading_deg.internal;
  if (!internal)
    return;
  // A set of the distinct non-NaN headings. The test needs at least two distinct values, not all
  // of them 0.
  std::set<double> headings;
  for (double h : internal->data)
    if (!std::isnan(h))
      headings.insert(h);
  const bool nonzero =
      std::any_of(headings.begin(), headings.end(), [](double h) { return h != 0.0; });
  if (headings.size() < 2 || !nonzero)
    return;

  // Calibration and evaluation. The compass matters for loop tests and for GPS references.
  const bool loop = std::any_of(meas.mb_tests.begin(), meas.mb_tests.end(),
                                [](const MovingBedTests& t) { return t.type == "Loop"; });
  const bool gps_ref = first.boat_vel.gga_vel.has_value() || first.boat_vel.vtg_vel.has_value();
  // Reads the last test in the list, so it needs a non-empty list. Both callers check for
  // emptiness first.
  const auto last_error = [](const std::vector<PreMeasurement>& tests) -> std::optional<double> {
    const auto& c = tests.back().result.compass;
    return c ? c->error : std::nullopt;
  };
  // The calibration rules differ by manufacturer. A manufacturer that matches neither branch gets
  // no status1 note.
  if (loop || gps_ref) {
    if (sontek_compass(first)) {
      if (meas.compass_cal.empty()) {
        note(compass.status1, "COMPASS: No compass calibration;", 1, "warning");
      } else {
        const std::optional<double> error = last_error(meas.compass_cal);
        if (error && *error > 0.2)
          note(compass.status1, "Compass: Calibration result > 0.2 deg;", 2, "caution");
      }
    } else if (first.adcp.manufacturer == "TRDI") {
      if (meas.compass_cal.empty() && meas.compass_eval.empty()) {
        note(compass.status1, "COMPASS: No compass calibration or evaluation;", 1, "warning");
      } else if (meas.compass_cal.empty()) {
        note(compass.status1, "Compass: No compass calibration;", 2, "caution");
      } else if (meas.compass_eval.empty()) {
        note(compass.status1, "Compass: No compass evaluation;", 2, "caution");
      } else {
        const std::optional<double> error = last_error(meas.compass_eval);
        if (error && *error > 1.0)
          note(compass.status1, "Compass: Evaluation result > 1 deg;", 2, "caution");
      }
    }
  } else if (meas.compass_cal.empty() && meas.compass_eval.empty()) {
    // With neither a loop test nor a GPS reference, and no calibration or evaluation data, status1
    // is marked "default" rather than noted.
    compass.status1 = "default";
  }

  // Magnetic variation, pitch and roll of every checked transect.
  std::set<double> magvars;
  // Per-position values matching checked; entries stay NaN when a transect has no selected source.
  std::vector<double> magvar(checked.size(), kNaN);
  std::vector<double> pitch_mean(checked.size(), kNaN), pitch_std(checked.size(), kNaN);
  std::vector<double> roll_mean(checked.size(), kNaN), roll_std(checked.size(), kNaN);
  bool pitch_limits = false;
  bool roll_limits = false;
  for (std::size_t k = 0; k < checked.size(); ++k) {
    const TransectData& t = meas.transects[static_cast<std::size_t>(checked[k])];
    const HeadingData* heading = t.sensors.heading_deg.selected_source();
    if (heading) {
      magvar[k] = heading->mag_var_deg;
      if (!std::isnan(magvar[k]))
        magvars.insert(magvar[k]);
    }
    const SensorData* pitch = t.sensors.pitch_deg.selected_source();
    const SensorData* roll = t.sensors.roll_deg.selected_source();
    if (pitch) {
      pitch_mean[k] = nanmean(pitch->data);
      pitch_std[k] = nanstd(pitch->data);
    }
    if (roll) {
      roll_mean[k] = nanmean(roll->data);
      roll_std[k] = nanstd(roll->data);
    }
    // Calibration limits and magnetic-field changes are collected only for the manufacturers
    // sontek_compass accepts that have a selected heading. A mag_error above 2.0 anywhere in the
    // transect records its index.
    if (sontek_compass(t) && heading) {
      if (pitch)
        pitch_limits = pitch_limits || exceeds_limits(pitch->data, heading->pitch_limit);
      if (roll)
        roll_limits = roll_limits || exceeds_limits(roll->data, heading->roll_limit);
      if (heading->mag_error.size() > 0 && (heading->mag_error > 2.0).any())
        compass.mag_error_idx.push_back(checked[k]);
    }
  }

  // More than one distinct non-NaN variation means the transects disagree. NaN variations are
  // ignored.
  if (magvars.size() > 1) {
    note(compass.status2, "Compass: Magnetic variation is not consistent among transects;", 2,
         "caution");
    compass.magvar = 1;
  }
  // Only transects whose own variation is exactly 0 are listed. This can overwrite magvar = 1 from
  // the check above with 2.
  if (gps_ref && magvars.count(0.0) > 0) {
    note(compass.status2, "COMPASS: Magnetic variation is 0 and GPS data are present;", 1,
         "warning");
    compass.magvar = 2;
    for (std::size_t k = 0; k < checked.size(); ++k)
      if (magvar[k] == 0.0)
        compass.magvar_idx.push_back(checked[k]);
  }

  // The transects whose value exceeds a limit.
  const auto beyond = [&](const std::vector<double>& values, double limit, bool absolute) {
    // Means are compared by absolute value, standard deviations as they are. NaN values fail the
    // comparison and are never listed.
    std::vector<Index> idx;
    for (std::size_t k = 0; k < checked.size(); ++k)
      if ((absolute ? std::abs(values[k]) : values[k]) > limit)
        idx.push_back(checked[k]);
    return idx;
  };
  // The reference members bind straight to the CompassQA index lists, so assigning through a const
  // Attitude still fills compass.
  struct Attitude {
    const std::vector<double>& mean;
    const std::vector<double>& std_dev;
    const char* warning;
    const char* caution;
    const char* std_caution;
    std::vector<Index>& warning_idx;
    std::vector<Index>& caution_idx;
    std::vector<Index>& std_idx;
  };
  const Attitude attitudes[] = {
      {pitch_mean, pitch_std, "PITCH: One or more transects have a mean pitch > 8 deg;",
       "Pitch: One or more transects have a mean pitch > 4 deg;",
       "Pitch: One or more transects have a pitch std dev > 5 deg;", compass.pitch_mean_warning_idx,
       compass.pitch_mean_caution_idx, compass.pitch_std_caution_idx},
      {roll_mean, roll_std, "ROLL: One or more transects have a mean roll > 8 deg;",
       "Roll: One or more transects have a mean roll > 4 deg;",
       "Roll: One or more transects have a roll std dev > 5 deg;", compass.roll_mean_warning_idx,
       compass.roll_mean_caution_idx, compass.roll_std_caution_idx},
  };
  for (const Attitude& a : attitudes) {
    // The mean is checked against 8 deg first. The 4 deg caution list is filled only when no
    // transect exceeds 8, so it stays empty alongside a warning.
    a.warning_idx = beyond(a.mean, 8.0, true);
    if (!a.warning_idx.empty()) {
      note(compass.status2, a.warning, 1, "warning");
    } else {
      a.caution_idx = beyond(a.mean, 4.0, true);
      if (!a.caution_idx.empty())
        note(compass.status2, a.caution, 2, "caution");
    }
  }
  for (const Attitude& a : attitudes) {
    a.std_idx = beyond(a.std_dev, 5.0, false);
    if (!a.std_idx.empty())
      note(compass.status2, a.std_caution, 2, "caution");
  }

  // The three findings were gathered per transect, but they are reported only when the first
  // checked transect's instrument qualifies.
  if (sontek_compass(first)) {
    if (pitch_limits)
      note(compass.status2,
           "Compass: One or more transects have pitch exceeding calibration limits;", 2, "caution");
    if (roll_limits)
      note(compass.status2,
           "Compass: One or more transects have roll exceeding calibration limits;", 2, "caution");
    if (!compass.mag_error_idx.empty())
      note(compass.status2,
           "Compass: One or more transects have a change in mag field exceeding 2%;", 2, "caution");
  }

  compass.status = "good";
  raise_status(compass.status, compass.status1);
  raise_status(compass.status, compass.status2);
}

// Pools every reading of the selected temperature source of all checked transects into one sample.
void QAData::temperature_qa(const Measurement& meas) {
  using namespace qa_module;
  temperature = QAArea{};

  std::vector<double> values;
  for (Index n : Measurement::checked_transects(meas)) {
    const SensorData* t =
        meas.transects[static_cast<std::size_t>(n)].sensors.temperature_deg_c.selected_source();
    if (t)
      values.insert(values.end(), t->data.begin(), t->data.end());
  }
  // A view over values without a copy, so values must outlive temps.
  const Eigen::Map<const ArrayXd> temps(values.data(), static_cast<Index>(values.size()));

  // Grades: 0 not assessed, 1 good, 2 caution, 3 warning.
  int range_grade = 1;
  // No readings at all gives a range of 0 and grade 1 ("good"). For example, readings from 10.2 to
  // 12.5 give 2.3 and a warning.
  const double range = values.empty() ? 0.0 : nanmax(temps) - nanmin(temps);
  if (std::isnan(range)) {
    range_grade = 0;  // no temperature reading at all
  } else if (range > 2.0) {
    range_grade = 3;
    temperature.messages.push_back({"TEMPERATURE: Temperature range is " + one_decimal(range) +
                                        " degrees C which is greater than 2 degrees;",
                                    1, kTemperature});
  } else if (range > 1.0) {
    range_grade = 2;
    temperature.messages.push_back({"Temperature: Temperature range is " + one_decimal(range) +
                                        " degrees C which is greater than 1 degree;",
                                    2, kTemperature});
  }

  // Stays 0 when the user gave no check, so the range grade alone sets the status.
  int user_grade = 0;
  if (meas.ext_temp_chk.has_user) {
    const double reading = meas.ext_temp_chk.user;
    if (std::isnan(reading)) {
      user_grade = 2;
      temperature.messages.push_back(
          {"Temperature: No independent temperature reading;", 2, kTemperature});
    } else {
      // The instrument value stored with the check is used when present, otherwise the mean of the
      // pooled readings. For example, a thermometer at 14.0 against 11.5 gives a difference of 2.5
      // and a warning.
      const double adcp =
          std::isnan(meas.ext_temp_chk.adcp) ? nanmean(temps) : meas.ext_temp_chk.adcp;
      // A thermometer reading colder than the instrument is as far off as a warmer one. Without
      // any instrument reading (NaN difference) there is nothing to compare.
      const double diff = std::abs(reading - adcp);
      if (diff < 2.0) {
        user_grade = 1;
      } else if (diff >= 2.0) {
        user_grade = 3;
        temperature.messages.push_back(
            {"TEMPERATURE: The difference between ADCP and reference is > 2:  " +
                 one_decimal(diff) + " C;",
             1, kTemperature});
      }
    }
  }

  static const char* const kStatus[] = {"inactive", "good", "caution", "warning"};
  // The worse of the two grades picks the status. Both grades lie in 0 to 3, which matches the
  // four entries.
  temperature.status = kStatus[std::max(range_grade, user_grade)];
}

// code runs 0 to 3 like the temperature grades. note only raises it, and at the end code indexes
// the status names.
void QAData::moving_bed_qa(const Measurement& meas) {
  using namespace qa_module;
  movingbed = MovingBedQA{};
  auto note = [&](std::string text, int priority, int code) {
    movingbed.messages.push_back({std::move(text), priority, kMovingBed});
    movingbed.code = std::max(movingbed.code, code);
  };

  if (meas.mb_tests.empty()) {
    note("MOVING-BED TEST: No moving bed test;", 1, 3);
  } else {
    std::vector<std::string> files;
    std::vector<std::string> loop_results;
    std::vector<const MovingBedTests*> selected;
    // Tests the user marked invalid are left out of every check below.
    for (const MovingBedTests& t : meas.mb_tests) {
      if (!t.user_valid)
        continue;
      files.push_back(t.transect.file_name);
      // Only loop tests whose quality is not "Errors" take part in the consistency check.
      if (t.type == "Loop" && t.test_quality != "Errors")
        loop_results.push_back(t.moving_bed);
      if (t.selected)
        selected.push_back(&t);
    }

    if (files.empty()) {
      note("MOVING-BED TEST: No valid moving-bed test based on user input;", 1, 3);
    } else {
      // Sorting puts equal file names next to each other, so adjacent_find finds any duplicate.
      std::sort(files.begin(), files.end());
      if (std::adjacent_find(files.begin(), files.end()) != files.end())
        note("MOVING-BED TEST: Duplicate moving-bed test files marked valid;", 1, 3);
    }

    // The quality review runs only when no problem has been noted so far.
    if (movingbed.code == 0) {
      const auto any_selected = [&](auto pred) {
        return std::any_of(selected.begin(), selected.end(),
                           [&](const MovingBedTests* t) { return pred(*t); });
      };
      const auto quality = [&](std::string_view q) {
        return any_selected([&](const MovingBedTests& t) { return t.test_quality == q; });
      };
      // Quality is looked up in order Good, Warnings, Manual across the selected tests, and the
      // first one that any selected test has decides. With no selected tests every lookup fails,
      // and the critical-errors message follows.
      if (quality("Good")) {
        movingbed.code = 1;
        if (any_selected([](const MovingBedTests& t) { return t.moving_bed == "Yes"; })) {
          note("Moving-Bed Test: A moving-bed is present, use GPS or moving-bed correction;", 2, 2);
          const bool stationary =
              any_selected([](const MovingBedTests& t) { return t.type == "Stationary"; });
          const std::vector<Index> checked = Measurement::checked_transects(meas);
          const bool all_gps = std::all_of(checked.begin(), checked.end(), [&](Index n) {
            return meas.transects[static_cast<std::size_t>(n)].gps.has_value();
          });
          // selected.size() counts every selected test, not only the stationary ones. With no
          // checked transects all_of is true, so no note appears.
          if (stationary && selected.size() < 3 && !all_gps)
            note(
                "Moving-Bed Test: Less than 3 stationary tests available for moving-bed "
                "correction;",
                2, 2);
        }
      } else if (quality("Warnings")) {
        note(
            "Moving-Bed Test: The moving-bed test(s) has warnings, please review tests to "
            "determine validity;",
            2, 2);
      } else if (quality("Manual")) {
        note("MOVING-BED TEST: The user has manually forced the use of some tests;", 1, 3);
      } else {
        note("MOVING-BED TEST: The moving-bed test(s) have critical errors and will not be used;",
             1, 3);
      }

      // Finds two neighbouring loop results that differ, that is, loops that do not all agree. A
      // single loop or none never triggers it.
      if (std::adjacent_find(loop_results.begin(), loop_results.end(), std::not_equal_to<>()) !=
          loop_results.end())
        note(
            "Moving-Bed Test: Results of valid loops are not consistent, review moving-bed "
            "tests;",
            2, 2);
    }
  }

  static const char* const kStatus[] = {"inactive", "good", "caution", "warning"};
  movingbed.status = kStatus[movingbed.code];
}

// An empty or whitespace-only name or number counts as not entered.
void QAData::user_qa(const Measurement& meas) {
  using namespace qa_module;
  user = UserQA{};
  user.status = "good";
  if (blank(meas.station_name)) {
    user.messages.push_back({"Site Info: Station name not entered;", 2, kUser});
    raise_status(user.status, "caution");
    user.sta_name = true;
  }
  if (blank(meas.station_number)) {
    user.messages.push_back({"Site Info: Station number not entered;", 2, kUser});
    raise_status(user.status, "caution");
    user.sta_number = true;
  }
}

}  // namespace dulo
