// Quality checks of the measurement as a whole: the set of transects, system tests, compass with
// pitch and roll, temperature, moving-bed tests and site information. Each measurement is built
// by hand with only what the check reads.

#include "dulo/quality/QAData.h"

#include "dulo/measurement/Measurement.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dulo {
namespace {

using test::arr;
const double nan = kNaN;

// Builds a warning-level message: the middle field is the priority, 1 here against 2 for a
// caution, and expect_messages compares it alongside the text and the module.
QAMessage warning(std::string text, int module) {
  return {std::move(text), 1, module};
}
QAMessage caution(std::string text, int module) {
  return {std::move(text), 2, module};
}

// Compares message lists in order, so the expected vectors must list messages in the order the
// check emits them. ASSERT_EQ on the sizes stops the function before indexing past the shorter
// list.
void expect_messages(const std::vector<QAMessage>& expected, const std::vector<QAMessage>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].text, actual[i].text) << "message " << i;
    EXPECT_EQ(expected[i].priority, actual[i].priority) << expected[i].text;
    EXPECT_EQ(expected[i].module, actual[i].module) << expected[i].text;
  }
}

// ---------------------------------------------------------------------------------------------
// Transects

struct Crossing {
  // Whether the transect is selected; the checks are expected to ignore unchecked transects when
  // counting, summing durations and testing signs.
  bool checked;
  const char* start_edge;
  // Copied into the transect's duration; only checked transects add up toward the 720 s limit.
  double duration_s;
  // Total discharge of this transect, stored in the parallel discharge list rather than in the
  // transect itself.
  double total;
};

// Builds one transect and one QComp per entry, so transects[i] and discharge[i] describe the same
// crossing. Files are named t1.PD0, t2.PD0 and so on from the one-based position, which is what
// the missing-ensemble message quotes.
Measurement crossings(const std::vector<Crossing>& list) {
  Measurement meas;
  for (std::size_t i = 0; i < list.size(); ++i) {
    TransectData t;
    t.checked = list[i].checked;
    t.start_edge = list[i].start_edge;
    t.file_name = "t" + std::to_string(i + 1) + ".PD0";
    // TRDI is the default maker here; MissingEnsembles changes the maker of one transect to reach
    // the other gap rules.
    t.adcp.manufacturer = "TRDI";
    t.date_time.transect_duration_sec = list[i].duration_s;
    // Ten equal 1 s ensembles with no NaN, so the missing-ensemble check finds no gap unless a
    // case replaces this array.
    t.date_time.ens_duration_sec = ArrayXd::Constant(10, 1.0);
    meas.transects.push_back(t);
    QComp q;
    q.total = list[i].total;
    meas.discharge.push_back(q);
  }
  return meas;
}

TEST(QATransects, DurationNumberSignAndReciprocity) {
  using qa_module::kTransects;
  // number and duration are the counters the check leaves in qa.transects next to the status and
  // messages.
  struct Case {
    const char* name;
    std::vector<Crossing> transects;
    const char* status;
    std::vector<QAMessage> messages;
    int number;
    int duration;
  };
  const QAMessage not_reciprocal =
      warning("TRANSECTS: Transects selected are not reciprocal transects;", kTransects);
  const QAMessage short_duration =
      caution("Transects: Duration of selected transects is less than 720 seconds;", kTransects);
  // Each case lists its transects in order, and the crossings helper gives them file names by
  // position. The expected status is the most severe level among the expected messages.
  const std::vector<Case> cases = {
      {"four reciprocal of 800 s",
       {{true, "Left", 200, 100},
        {true, "Right", 200, 101},
        {true, "Left", 200, 100},
        {true, "Right", 200, 101}},
       "good",
       {},
       4,
       0},
      {"three not reciprocal",
       {{true, "Left", 300, 100}, {true, "Left", 300, 100}, {true, "Right", 300, 100}},
       "warning",
       {not_reciprocal},
       3,
       0},
      // 719 s in all, the unchecked one not counted.
      {"too short",
       {{true, "Left", 359.5, 100}, {false, "Left", 400, 100}, {true, "Right", 359.5, 100}},
       "caution",
       {short_duration},
       2,
       1},
      {"exactly 720 s", {{true, "Left", 360, 100}, {true, "Right", 360, 100}}, "good", {}, 2, 0},
      // cov of 100 and 110 is 6.7 %.
      {"two that differ",
       {{true, "Left", 400, 100}, {true, "Right", 400, 110}},
       "caution",
       {caution("Transects: Uncertainty would be reduced by additional transects;", kTransects)},
       2,
       0},
      {"none checked",
       {{false, "Left", 400, 100}},
       "warning",
       {short_duration, warning("TRANSECTS: No transects selected;", kTransects)},
       2,
       1},
      {"one checked",
       {{true, "Left", 800, 100}, {false, "Right", 800, 100}},
       "caution",
       {caution("Transects: Only one transect selected;", kTransects)},
       2,
       0},
      {"a start bank wrong",
       {{true, "Left", 200, 100},
        {true, "Right", 200, 100},
        {true, "Left", 200, -100},
        {true, "Right", 200, 100}},
       "warning",
       {warning("TRANSECTS: Sign of total Q is not consistent. One or more start banks may be "
                "incorrect;",
                kTransects)},
       4,
       0},
      // A zero total counts with the positive ones in the sign test.
      {"a zero total",
       {{true, "Left", 200, 0},
        {true, "Right", 200, 100},
        {true, "Left", 200, 100},
        {true, "Right", 200, 100}},
       "warning",
       {warning("TRANSECTS: One or more transects have zero Q;", kTransects)},
       4,
       0},
      {"an unchecked transect of the other sign",
       {{true, "Left", 400, -100}, {false, "Left", 400, 100}, {true, "Right", 400, -100}},
       "good",
       {},
       2,
       0},
  };
  // A new QAData for each case keeps one case's results from leaking into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAData qa;
    qa.transects_qa(crossings(c.transects));
    EXPECT_EQ(c.status, qa.transects.status);
    expect_messages(c.messages, qa.transects.messages);
    EXPECT_EQ(c.number, qa.transects.number);
    EXPECT_EQ(c.duration, qa.transects.duration);
    // recip and sign are expected to stay 0 in every case, including those with reciprocity or
    // sign messages.
    EXPECT_EQ(0, qa.transects.recip);
    EXPECT_EQ(0, qa.transects.sign);
  }
}

TEST(QATransects, MissingEnsembles) {
  struct Case {
    const char* name;
    const char* manufacturer;
    // Per-ensemble durations in seconds, placed on transect 2 by the loop below.
    ArrayXd durations;
    int missing;  // 0: no message
  };
  // 100 ensembles of 1 s, two of them lasting 3 s. For SonTek each long one holds 3 ensembles, of
  // which 1 was recorded, so 2 are missing per gap and 4 in all.
  ArrayXd two_long = ArrayXd::Constant(100, 1.0);
  two_long(10) = 3.0;
  two_long(50) = 3.0;
  // One ensemble of 2.5 s: 2.5 rounds to 2 by round-half-to-even, and taking away the recorded one
  // gives 1 missing.
  ArrayXd one_and_a_half = ArrayXd::Constant(100, 1.0);
  one_and_a_half(10) = 2.5;
  // 4.5 s rounds to 4 (half to even), so 3 ensembles are missing.
  ArrayXd three_and_a_half = ArrayXd::Constant(100, 1.0);
  three_and_a_half(10) = 4.5;
  // Three NaN times at the start. The TRDI and Nortek cases expect 2 missing, and a single leading
  // NaN gives 0, so the first entry is not counted.
  ArrayXd three_nan = ArrayXd::Constant(100, 1.0);
  three_nan.head(3) = nan;
  const std::vector<Case> cases = {
      // The usual ensemble lasts 1 s: 6 s of long ensembles hold 6, of which 2 were recorded.
      {"SonTek gaps", "SonTek", two_long, 4},
      {"SonTek without gaps", "SonTek", ArrayXd::Constant(100, 1.0), 0},
      // 2.5 ensembles round to 2 (halves to even), less the one recorded.
      {"SonTek half rounds to even", "SonTek", one_and_a_half, 1},
      {"SonTek four and a half", "SonTek", three_and_a_half, 3},
      // No usual duration to compare with.
      {"SonTek every ensemble long", "SonTek", ArrayXd::Constant(20, 3.0), 0},
      {"TRDI times missing", "TRDI", three_nan, 2},
      {"TRDI the first time missing", "TRDI", arr({nan, 1, 1, 1}), 0},
      // Nortek files mark gaps by missing times like WinRiver II.
      {"Nortek long ensembles", "Nortek", two_long, 0},
      {"Nortek times missing", "Nortek", three_nan, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's maker and durations go only onto transect 2 (t2.PD0), so the message names that
    // file while transect 1 keeps the gap-free defaults.
    Measurement meas = crossings({{true, "Left", 400, 100}, {true, "Right", 400, 100}});
    meas.transects[1].adcp.manufacturer = c.manufacturer;
    meas.transects[1].date_time.ens_duration_sec = c.durations;
    QAData qa;
    qa.transects_qa(meas);
    // A count of 0 stands for no message, with the status staying "good".
    if (c.missing == 0) {
      EXPECT_EQ("good", qa.transects.status);
      EXPECT_TRUE(qa.transects.messages.empty());
    } else {
      EXPECT_EQ("caution", qa.transects.status);
      expect_messages(
          {caution("Transects: t2.PD0 is missing " + std::to_string(c.missing) + " ensembles;",
                   qa_module::kTransects)},
          qa.transects.messages);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// System tests

using CorrTable = Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>;

// Correlations of lag 0 at 100 and 10 elsewhere, with `hot` correlations of beam 1 raised to 60
// from lag 7 upwards (each above half of lag 0; lag 7's also above a quarter).
CorrTable corr_table(int hot) {
  // 8 lags (rows) by 4 beams (columns), every correlation set to 10 before lag 0 and the hot lags
  // are raised.
  CorrTable c = CorrTable::Constant(8, 4, 10);
  c.row(0).setConstant(100);
  // Writes rows 7, 6, … downward in beam 1 only. For example, hot = 1 raises lag 7 alone, which is
  // enough for the interference caution.
  for (int k = 0; k < hot; ++k)
    c(7 - k, 0) = 60;
  return c;
}

struct SysTest {
  std::optional<int> n_failed;  // no value: a test without text
  // Correlation table written into the PT3 high-wide hard-limit result; no value leaves the PT3
  // result empty.
  std::optional<CorrTable> pt3;
};

TEST(QASystemTest, FailedTestsAndInterference) {
  using qa_module::kSystemTest;
  struct Case {
    const char* name;
    std::vector<SysTest> tests;
    const char* status;
    std::vector<QAMessage> messages;
  };
  const QAMessage some_failed = caution(
      "System Test: One or more system test sets have at least one test that failed;", kSystemTest);
  const QAMessage all_failed =
      warning("SYSTEM TEST: All system test sets have at least one test that failed;", kSystemTest);
  // Expected ahead of the failure messages when both occur, as the last case shows.
  const QAMessage emi = caution(
      "System Test: One or more PT3 tests in the system test indicate potential EMI;", kSystemTest);
  // Lag 7 of beam 1 above a quarter but not half of lag 0: one exceedance, no failure.
  CorrTable one_exceedance = corr_table(0);
  // 30 is above 25 (a quarter of 100) but not above 50 (half of 100).
  one_exceedance(7, 0) = 30;
  // Every case runs through one loop that turns its SysTest list into system-test entries of the
  // measurement.
  const std::vector<Case> cases = {
      {"none", {}, "warning", {warning("SYSTEM TEST: No system test;", kSystemTest)}},
      {"passed", {{0, std::nullopt}}, "good", {}},
      {"without text", {{std::nullopt, std::nullopt}}, "good", {}},
      {"one of two failed", {{0, std::nullopt}, {2, std::nullopt}}, "caution", {some_failed}},
      {"every one failed", {{1, std::nullopt}, {2, std::nullopt}}, "warning", {all_failed}},
      {"interference", {{0, corr_table(1)}, {0, std::nullopt}}, "caution", {emi}},
      {"one exceedance is no interference", {{0, one_exceedance}}, "good", {}},
      {"empty correlation table", {{0, CorrTable()}}, "good", {}},
      {"interference and every one failed", {{1, corr_table(3)}}, "warning", {emi, all_failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas;
    for (const SysTest& t : c.tests) {
      PreMeasurement p;
      // With a failure count, the first field is set to 4 and the second to the count; a test
      // without text leaves both empty.
      p.result.sysTest =
          SysTestCounts{t.n_failed ? std::optional<int>(4) : std::nullopt, t.n_failed};
      if (t.pt3) {
        // Creates a default PT3 result and fills in only the correlation table this check reads.
        p.result.pt3.emplace();
        p.result.pt3->hard_limit.high_wide.corr_table = *t.pt3;
      }
      meas.system_tst.push_back(p);
    }
    QAData qa;
    qa.system_tst_qa(meas);
    EXPECT_EQ(c.status, qa.system_tst.status);
    expect_messages(c.messages, qa.system_tst.messages);
  }
}

// ---------------------------------------------------------------------------------------------
// Compass, pitch and roll

// Transects 0 and 2 checked, 1 not; internal compass turning, pitch and roll small.
Measurement compass_measurement(const std::string& maker) {
  // Three transects, only the middle one unchecked, all sharing one maker. The heading turns from
  // 10 to 40 deg so the compass counts as working, and each transect has the same magnetic
  // variation of 5.
  Measurement meas;
  for (int i = 0; i < 3; ++i) {
    TransectData t;
    t.checked = i != 1;
    t.adcp.manufacturer = maker;
    t.boat_vel.selected = "bt_vel";
    HeadingData h;
    h.data = arr({10, 20, 30, 40});
    h.mag_var_deg = 5;
    t.sensors.heading_deg.internal = h;
    t.sensors.heading_deg.selected = "internal";
    SensorData pitch;
    // Mean pitch is 2 deg, and its sample standard deviation is sqrt(2/3), about 0.82 deg. Both
    // are below the 4 and 5 deg limits, so pitch raises nothing by default.
    pitch.data = arr({1, 2, 3, 2});
    SensorData roll;
    // Mean roll is 0 and its spread is small, so roll raises nothing by default.
    roll.data = arr({0, 1, -1, 0});
    t.sensors.pitch_deg.internal = pitch;
    t.sensors.pitch_deg.selected = "internal";
    t.sensors.roll_deg.internal = roll;
    t.sensors.roll_deg.selected = "internal";
    meas.transects.push_back(t);
  }
  return meas;
}

PreMeasurement compass_test(std::optional<double> error) {
  PreMeasurement p;
  // Wraps an optional error in degrees; nullopt stands for a calibration or evaluation that
  // recorded no number.
  p.result.compass = CompassResult{error};
  return p;
}

// Adds a moving-bed loop test; in the compass cases a loop, like GPS data, makes the compass
// checks apply.
void add_loop(Measurement& meas) {
  MovingBedTests loop;
  loop.type = "Loop";
  meas.mb_tests.push_back(loop);
}

TEST(QACompass, CalibrationAndEvaluation) {
  using qa_module::kCompass;
  struct Case {
    const char* name;
    const char* maker;
    std::function<void(Measurement&)> setup;
    // status1 is the calibration and evaluation part of the compass result. It is expected to be
    // "default" only when the compass is not needed and no test was made.
    const char* status;
    const char* status1;
    std::vector<QAMessage> messages;
  };
  // GPS data on transect 0 alone is enough to make the compass needed; the lambdas below capture
  // this by reference.
  const auto gga = [](Measurement& m) { m.transects[0].boat_vel.gga_vel.emplace(); };
  const std::vector<Case> cases = {
      // Neither loop nor GPS: the compass does not matter.
      {"not needed, none made", "TRDI", [](Measurement&) {}, "good", "default", {}},
      {"not needed, one made",
       "TRDI",
       [](Measurement& m) { m.compass_eval.push_back(compass_test(5.0)); },
       "good",
       "good",
       {}},
      {"loop without calibration or evaluation",
       "TRDI",
       add_loop,
       "warning",
       "warning",
       {warning("COMPASS: No compass calibration or evaluation;", kCompass)}},
      {"loop with an evaluation only",
       "TRDI",
       [](Measurement& m) {
         add_loop(m);
         m.compass_eval.push_back(compass_test(0.5));
       },
       "caution",
       "caution",
       {caution("Compass: No compass calibration;", kCompass)}},
      {"GPS with a calibration only",
       "TRDI",
       [&](Measurement& m) {
         gga(m);
         m.compass_cal.push_back(compass_test(0.5));
       },
       "caution",
       "caution",
       {caution("Compass: No compass evaluation;", kCompass)}},
      {"last evaluation above 1 deg",
       "TRDI",
       [](Measurement& m) {
         add_loop(m);
         m.compass_cal.push_back(compass_test(std::nullopt));
         m.compass_eval.push_back(compass_test(0.4));
         m.compass_eval.push_back(compass_test(1.3));
       },
       "caution",
       "caution",
       {caution("Compass: Evaluation result > 1 deg;", kCompass)}},
      {"last evaluation within 1 deg",
       "TRDI",
       [](Measurement& m) {
         add_loop(m);
         m.compass_cal.push_back(compass_test(std::nullopt));
         m.compass_eval.push_back(compass_test(3.0));
         m.compass_eval.push_back(compass_test(1.0));
       },
       "good",
       "good",
       {}},
      {"evaluation without a number",
       "TRDI",
       [](Measurement& m) {
         add_loop(m);
         m.compass_cal.push_back(compass_test(std::nullopt));
         m.compass_eval.push_back(compass_test(std::nullopt));
       },
       "good",
       "good",
       {}},
      {"SonTek GPS without calibration",
       "SonTek",
       gga,
       "warning",
       "warning",
       {warning("COMPASS: No compass calibration;", kCompass)}},
      {"SonTek calibration above 0.2 deg",
       "SonTek",
       [&](Measurement& m) {
         gga(m);
         m.compass_cal.push_back(compass_test(0.3));
       },
       "caution",
       "caution",
       {caution("Compass: Calibration result > 0.2 deg;", kCompass)}},
      {"SonTek calibration without a number",
       "SonTek",
       [&](Measurement& m) {
         gga(m);
         m.compass_cal.push_back(compass_test(std::nullopt));
       },
       "good",
       "good",
       {}},
      {"SonTek evaluation does not count",
       "SonTek",
       [&](Measurement& m) {
         add_loop(m);
         m.compass_eval.push_back(compass_test(0.1));
       },
       "warning",
       "warning",
       {warning("COMPASS: No compass calibration;", kCompass)}},
      // Nortek files come through the same program and keep calibrations the same way.
      {"Nortek GPS without calibration",
       "Nortek",
       gga,
       "warning",
       "warning",
       {warning("COMPASS: No compass calibration;", kCompass)}},
  };
  // The setup runs after the shared measurement is built, so it can override any default transect
  // data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas = compass_measurement(c.maker);
    c.setup(meas);
    QAData qa;
    qa.compass_qa(meas);
    EXPECT_EQ(c.status, qa.compass.status);
    EXPECT_EQ(c.status1, qa.compass.status1);
    // Pitch and roll stay at their small defaults here, so status2 is expected to be "good" in
    // every case.
    EXPECT_EQ("good", qa.compass.status2);
    expect_messages(c.messages, qa.compass.messages);
  }
}

TEST(QACompass, InactiveWithoutAWorkingInternalCompass) {
  struct Case {
    const char* name;
    std::function<void(Measurement&)> setup;
  };
  const std::vector<Case> cases = {
      {"constant heading",
       [](Measurement& m) {
         // A heading that never changes on transect 0 is expected to leave the compass inactive.
         m.transects[0].sensors.heading_deg.internal->data = arr({90, 90, 90});
       }},
      {"constant heading with gaps",
       [](Measurement& m) {
         // NaN samples are ignored, so 90 with gaps still counts as a constant heading.
         m.transects[0].sensors.heading_deg.internal->data = arr({90, nan, 90, nan});
       }},
      {"zero heading",
       [](Measurement& m) {
         m.transects[0].sensors.heading_deg.internal->data = arr({0, 0, 0});
       }},
      {"no internal compass",
       [](Measurement& m) { m.transects[0].sensors.heading_deg.internal.reset(); }},
      {"nothing checked",
       [](Measurement& m) {
         // With no checked transect, there is nothing to assess.
         for (TransectData& t : m.transects)
           t.checked = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas = compass_measurement("TRDI");
    add_loop(meas);  // no calibration: would be a warning if the compass were assessed
    // A mean pitch of 20 deg would give a pitch warning if assessed. The empty warning list below
    // shows that inactive skips pitch and roll too.
    meas.transects[0].sensors.pitch_deg.internal->data = arr({20, 20});
    c.setup(meas);
    QAData qa;
    qa.compass_qa(meas);
    EXPECT_EQ("inactive", qa.compass.status);
    EXPECT_TRUE(qa.compass.messages.empty());
    EXPECT_TRUE(qa.compass.pitch_mean_warning_idx.empty());
  }
}

TEST(QACompass, MagneticVariationPitchAndRoll) {
  using qa_module::kCompass;
  struct Case {
    const char* name;
    const char* maker;
    std::function<void(Measurement&)> setup;
    const char* status;
    std::vector<QAMessage> messages;
    // Extra assertions on the index lists and counters, run once the status and messages have
    // matched.
    std::function<void(const CompassQA&)> check;
  };
  // Transect 2 is the second checked one; transect 1 is never looked at.
  const auto set_pitch = [](Index i, ArrayXd data) {
    return [=](Measurement& m) {
      m.transects[static_cast<std::size_t>(i)].sensors.pitch_deg.internal->data = data;
    };
  };
  const std::vector<Case> cases = {
      {"all fine",
       "TRDI",
       [](Measurement&) {},
       "good",
       {},
       [](const CompassQA& q) { EXPECT_EQ(0, q.magvar); }},
      {"variations differ",
       "TRDI",
       [](Measurement& m) { m.transects[2].sensors.heading_deg.internal->mag_var_deg = 5.5; },
       "caution",
       {caution("Compass: Magnetic variation is not consistent among transects;", kCompass)},
       [](const CompassQA& q) { EXPECT_EQ(1, q.magvar); }},
      {"zero variation with GPS",
       "TRDI",
       [](Measurement& m) {
         m.transects[0].boat_vel.vtg_vel.emplace();
         m.compass_cal.push_back(compass_test(0.1));
         m.compass_eval.push_back(compass_test(0.1));
         m.transects[1].sensors.heading_deg.internal->mag_var_deg = 0;
         m.transects[2].sensors.heading_deg.internal->mag_var_deg = 0;
       },
       "warning",
       {caution("Compass: Magnetic variation is not consistent among transects;", kCompass),
        warning("COMPASS: Magnetic variation is 0 and GPS data are present;", kCompass)},
       [](const CompassQA& q) {
         // magvar_idx lists only transect 2, because transect 1 is unchecked.
         EXPECT_EQ(2, q.magvar);
         EXPECT_EQ(std::vector<Index>{2}, q.magvar_idx);
       }},
      {"zero variation without GPS",
       "TRDI",
       [](Measurement& m) {
         // The variation is 0 everywhere but there is no GPS data, so the variations are
         // consistent and no message appears.
         for (TransectData& t : m.transects)
           t.sensors.heading_deg.internal->mag_var_deg = 0;
       },
       "good",
       {},
       [](const CompassQA&) {}},
      // A transect above 8 deg makes the warning; the one above 4 is then not listed.
      {"mean pitch above 8",
       "TRDI",
       [&](Measurement& m) {
         set_pitch(0, arr({5, 5}))(m);
         // Transect 1 is unchecked, so its mean of 20 deg is ignored. Transect 2's mean of -9
         // counts by its size.
         set_pitch(1, arr({20, 20}))(m);
         set_pitch(2, arr({-9, -9}))(m);
       },
       "warning",
       {warning("PITCH: One or more transects have a mean pitch > 8 deg;", kCompass)},
       [](const CompassQA& q) {
         EXPECT_EQ(std::vector<Index>{2}, q.pitch_mean_warning_idx);
         EXPECT_TRUE(q.pitch_mean_caution_idx.empty());
       }},
      {"mean pitch above 4",
       "TRDI",
       set_pitch(2, arr({4.5, 4.5, nan})),
       "caution",
       {caution("Pitch: One or more transects have a mean pitch > 4 deg;", kCompass)},
       [](const CompassQA& q) {
         EXPECT_EQ(std::vector<Index>{2}, q.pitch_mean_caution_idx);
         EXPECT_TRUE(q.pitch_mean_warning_idx.empty());
       }},
      {"mean roll above 8 and pitch above 4",
       "TRDI",
       [&](Measurement& m) {
         // A mean pitch of -5 on transect 0 gives the pitch caution, and a mean roll of 8.5 gives
         // the roll warning. The expected messages list the caution first.
         set_pitch(0, arr({-5, -5}))(m);
         m.transects[0].sensors.roll_deg.internal->data = arr({8.5, 8.5});
       },
       "warning",
       {caution("Pitch: One or more transects have a mean pitch > 4 deg;", kCompass),
        warning("ROLL: One or more transects have a mean roll > 8 deg;", kCompass)},
       [](const CompassQA& q) {
         EXPECT_EQ(std::vector<Index>{0}, q.roll_mean_warning_idx);
         EXPECT_EQ(std::vector<Index>{0}, q.pitch_mean_caution_idx);
       }},
      // Level on average; sample standard deviation of -6 and 6: 8.5 deg; of -6, 0 and 6: 6 deg.
      {"unsteady pitch and roll",
       "TRDI",
       [&](Measurement& m) {
         // The NaN is dropped, so the pitch standard deviation uses just -6 and 6.
         set_pitch(2, arr({-6, 6, nan}))(m);
         m.transects[0].sensors.roll_deg.internal->data = arr({-6, 0, 6});
       },
       "caution",
       {caution("Pitch: One or more transects have a pitch std dev > 5 deg;", kCompass),
        caution("Roll: One or more transects have a roll std dev > 5 deg;", kCompass)},
       [](const CompassQA& q) {
         EXPECT_EQ(std::vector<Index>{2}, q.pitch_std_caution_idx);
         EXPECT_EQ(std::vector<Index>{0}, q.roll_std_caution_idx);
         EXPECT_TRUE(q.pitch_mean_caution_idx.empty());
       }},
      {"selected source read",
       "TRDI",
       [](Measurement& m) {
         // External pitch of 10 deg, selected on transect 2; the warning shows that the check
         // reads the selected source, not the internal default.
         SensorData ext;
         ext.data = arr({10, 10});
         m.transects[2].sensors.pitch_deg.external = ext;
         m.transects[2].sensors.pitch_deg.selected = "external";
       },
       "warning",
       {warning("PITCH: One or more transects have a mean pitch > 8 deg;", kCompass)},
       [](const CompassQA&) {}},
      {"SonTek beyond the calibration limits",
       "SonTek",
       [](Measurement& m) {
         HeadingData& h = *m.transects[2].sensors.heading_deg.internal;
         // The expected caution shows that transect 2's pitch data, which reaches 3, is outside
         // the limits 2.5 and -2.5.
         h.pitch_limit = arr({2.5, -2.5});  // pitch reaches 3
         h.roll_limit = arr({2, -0.5});     // roll reaches -1
         // The largest value, 2.5, exceeds 2 and so lists transect 2 in mag_error_idx.
         h.mag_error = arr({0.5, 2.5});
       },
       "caution",
       {caution("Compass: One or more transects have pitch exceeding calibration limits;",
                kCompass),
        caution("Compass: One or more transects have roll exceeding calibration limits;", kCompass),
        caution("Compass: One or more transects have a change in mag field exceeding 2%;",
                kCompass)},
       [](const CompassQA& q) { EXPECT_EQ(std::vector<Index>{2}, q.mag_error_idx); }},
      {"SonTek within the calibration limits",
       "SonTek",
       [](Measurement& m) {
         HeadingData& h = *m.transects[0].sensors.heading_deg.internal;
         // Pitch samples from 1 to 3 sit within 3 and 1, and roll samples from -1 to 1 within 1
         // and -1. A mag_error of exactly 2 does not exceed 2.
         h.pitch_limit = arr({3, 1});
         h.roll_limit = arr({1, -1});
         h.mag_error = arr({2, 0});
       },
       "good",
       {},
       [](const CompassQA& q) { EXPECT_TRUE(q.mag_error_idx.empty()); }},
      {"TRDI has no calibration limits",
       "TRDI",
       [](Measurement& m) {
         // The same out-of-range limits as in the SonTek case raise nothing for TRDI.
         HeadingData& h = *m.transects[2].sensors.heading_deg.internal;
         h.pitch_limit = arr({2.5, -2.5});
         h.mag_error = arr({0.5, 2.5});
       },
       "good",
       {},
       [](const CompassQA& q) { EXPECT_TRUE(q.mag_error_idx.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas = compass_measurement(c.maker);
    c.setup(meas);
    QAData qa;
    qa.compass_qa(meas);
    EXPECT_EQ(c.status, qa.compass.status);
    // In these cases status2 is expected to equal the overall status, because each case changes
    // only magnetic variation, pitch or roll.
    EXPECT_EQ(c.status, qa.compass.status2);
    expect_messages(c.messages, qa.compass.messages);
    c.check(qa.compass);
  }
}

// ---------------------------------------------------------------------------------------------
// Temperature

TEST(QATemperature, RangeAndIndependentReading) {
  using qa_module::kTemperature;
  struct Case {
    const char* name;
    std::vector<ArrayXd> temperatures;  // per transect; the last one unchecked
    bool has_user;
    double user;
    double adcp;
    const char* status;
    std::vector<QAMessage> messages;
  };
  const QAMessage no_reading =
      caution("Temperature: No independent temperature reading;", kTemperature);
  const std::vector<Case> cases = {
      {"steady, agreeing",
       {arr({10.0, 10.5}), arr({10.2}), arr({30})},
       true,
       10.3,
       nan,
       "good",
       {}},
      {"range exactly 2",
       {arr({10.0, 11.0}), arr({12.0}), arr({30})},
       false,
       nan,
       nan,
       "caution",
       {caution("Temperature: Temperature range is 2.0 degrees C which is greater than 1 degree;",
                kTemperature)}},
      {"range above 2",
       {arr({10.0, 11.0}), arr({12.5, nan}), arr({30})},
       false,
       nan,
       nan,
       "warning",
       {warning("TEMPERATURE: Temperature range is 2.5 degrees C which is greater than 2 degrees;",
                kTemperature)}},
      {"no independent reading",
       {arr({10.0}), arr({10.0}), arr({30})},
       true,
       nan,
       10.0,
       "caution",
       {no_reading}},
      {"reading warmer than the instrument",
       {arr({10.0}), arr({10.0}), arr({30})},
       true,
       15.0,
       12.5,
       "warning",
       {warning("TEMPERATURE: The difference between ADCP and reference is > 2:  2.5 C;",
                kTemperature)}},
      // The difference counts whichever side the reference is on.
      {"reading colder than the instrument",
       {arr({10.0}), arr({10.0}), arr({30})},
       true,
       10.0,
       12.5,
       "warning",
       {warning("TEMPERATURE: The difference between ADCP and reference is > 2:  2.5 C;",
                kTemperature)}},
      // Without the instrument's reading entered, the mean of its data: 12.5.
      {"reading against the data",
       {arr({12.0, 13.0}), arr({12.5}), arr({30})},
       true,
       10.0,
       nan,
       "warning",
       {warning("TEMPERATURE: The difference between ADCP and reference is > 2:  2.5 C;",
                kTemperature)}},
      {"difference just below 2",
       {arr({12.0}), arr({12.0}), arr({30})},
       true,
       10.25,
       nan,
       "good",
       {}},
      {"range caution and no reading",
       {arr({10.0, 11.5}), arr({10.0}), arr({30})},
       true,
       nan,
       nan,
       "caution",
       {caution("Temperature: Temperature range is 1.5 degrees C which is greater than 1 degree;",
                kTemperature),
        no_reading}},
      // No temperature at all: nothing to assess, and no "nan" printed.
      {"no temperature data", {arr({nan}), arr({nan}), arr({30})}, true, 10.0, nan, "inactive", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas;
    // Every transect except the last is checked, so the 30 in the final array never reaches the
    // range.
    for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
      TransectData t;
      t.checked = i + 1 < c.temperatures.size();
      SensorData s;
      s.data = c.temperatures[i];
      t.sensors.temperature_deg_c.internal = s;
      t.sensors.temperature_deg_c.selected = "internal";
      meas.transects.push_back(t);
    }
    meas.ext_temp_chk.has_user = c.has_user;
    meas.ext_temp_chk.user = c.user;
    meas.ext_temp_chk.adcp = c.adcp;
    QAData qa;
    qa.temperature_qa(meas);
    EXPECT_EQ(c.status, qa.temperature.status);
    expect_messages(c.messages, qa.temperature.messages);
  }
}

TEST(QATemperature, SelectedSourceOnly) {
  // The internal data spans 10 deg, which would give a range warning if it were read. The selected
  // user source has a single value of 10, which is within 0.5 of the reading of 10.5.
  Measurement meas;
  TransectData t;
  t.checked = true;
  SensorData internal, user;
  internal.data = arr({5.0, 15.0});
  user.data = arr({10.0});
  t.sensors.temperature_deg_c.internal = internal;
  t.sensors.temperature_deg_c.user = user;
  t.sensors.temperature_deg_c.selected = "user";
  meas.transects.push_back(t);
  meas.ext_temp_chk.user = 10.5;
  QAData qa;
  qa.temperature_qa(meas);
  EXPECT_EQ("good", qa.temperature.status);
  EXPECT_TRUE(qa.temperature.messages.empty());
}

// ---------------------------------------------------------------------------------------------
// Moving-bed tests

struct MbTest {
  // The test kind, either "Loop" or "Stationary".
  const char* type;
  // Quality label such as Good, Warnings, Errors or Manual; a Good test alongside one with
  // Warnings suppresses the warnings message.
  const char* quality;
  // Whether the user accepted the test; rejected tests are left out of the duplicate and
  // consistency checks.
  bool user_valid;
  bool selected;
  const char* moving_bed;
  // File name of the test's transect, used to find duplicate files among accepted tests.
  const char* file;
};

TEST(QAMovingBed, TestsAcceptedSelectedAndConsistent) {
  using qa_module::kMovingBed;
  struct Case {
    const char* name;
    std::vector<MbTest> tests;
    bool gps;  // every checked transect has GPS data
    const char* status;
    // Numeric result the check also stores: 1 with good, 2 with caution and 3 with warning in
    // these cases.
    int code;
    std::vector<QAMessage> messages;
  };
  const QAMessage present = caution(
      "Moving-Bed Test: A moving-bed is present, use GPS or moving-bed correction;", kMovingBed);
  const QAMessage few_stationary =
      caution("Moving-Bed Test: Less than 3 stationary tests available for moving-bed correction;",
              kMovingBed);
  const QAMessage inconsistent = caution(
      "Moving-Bed Test: Results of valid loops are not consistent, review moving-bed tests;",
      kMovingBed);
  const QAMessage critical =
      warning("MOVING-BED TEST: The moving-bed test(s) have critical errors and will not be used;",
              kMovingBed);
  const std::vector<Case> cases = {
      {"none",
       {},
       false,
       "warning",
       3,
       {warning("MOVING-BED TEST: No moving bed test;", kMovingBed)}},
      {"none accepted",
       {{"Loop", "Good", false, true, "No", "a"}},
       false,
       "warning",
       3,
       {warning("MOVING-BED TEST: No valid moving-bed test based on user input;", kMovingBed)}},
      {"duplicate files",
       {{"Loop", "Good", true, true, "No", "a"}, {"Loop", "Good", true, false, "No", "a"}},
       false,
       "warning",
       3,
       {warning("MOVING-BED TEST: Duplicate moving-bed test files marked valid;", kMovingBed)}},
      {"duplicate of a rejected test",
       {{"Loop", "Good", true, true, "No", "a"}, {"Loop", "Good", false, false, "No", "a"}},
       false,
       "good",
       1,
       {}},
      {"one good loop without moving bed",
       {{"Loop", "Good", true, true, "No", "a"}},
       false,
       "good",
       1,
       {}},
      {"good loop with moving bed",
       {{"Loop", "Good", true, true, "Yes", "a"}},
       false,
       "caution",
       2,
       {present}},
      {"one stationary test with moving bed",
       {{"Stationary", "Good", true, true, "Yes", "a"}},
       false,
       "caution",
       2,
       {present, few_stationary}},
      {"stationary with GPS throughout",
       {{"Stationary", "Good", true, true, "Yes", "a"}},
       true,
       "caution",
       2,
       {present}},
      {"three stationary tests",
       {{"Stationary", "Good", true, true, "Yes", "a"},
        {"Stationary", "Good", true, true, "Yes", "b"},
        {"Stationary", "Warnings", true, true, "Yes", "c"}},
       false,
       "caution",
       2,
       {present}},
      {"warnings",
       {{"Loop", "Warnings", true, true, "No", "a"}},
       false,
       "caution",
       2,
       {caution("Moving-Bed Test: The moving-bed test(s) has warnings, please review tests to "
                "determine validity;",
                kMovingBed)}},
      {"good before warnings",
       {{"Stationary", "Warnings", true, true, "No", "a"},
        {"Stationary", "Good", true, true, "No", "b"}},
       false,
       "good",
       1,
       {}},
      {"forced by the user",
       {{"Stationary", "Manual", true, true, "Yes", "a"}},
       false,
       "warning",
       3,
       {warning("MOVING-BED TEST: The user has manually forced the use of some tests;",
                kMovingBed)}},
      {"errors", {{"Loop", "Errors", true, true, "Yes", "a"}}, false, "warning", 3, {critical}},
      {"accepted but none selected",
       {{"Loop", "Good", true, false, "No", "a"}},
       false,
       "warning",
       3,
       {critical}},
      {"loops disagree",
       {{"Loop", "Good", true, true, "No", "a"}, {"Loop", "Warnings", true, false, "Yes", "b"}},
       false,
       "caution",
       2,
       {inconsistent}},
      {"a loop with errors does not count",
       {{"Loop", "Good", true, true, "No", "a"}, {"Loop", "Errors", true, false, "Yes", "b"}},
       false,
       "good",
       1,
       {}},
      {"a rejected loop does not count",
       {{"Loop", "Good", true, true, "No", "a"}, {"Loop", "Good", false, false, "Yes", "b"}},
       false,
       "good",
       1,
       {}},
      {"disagreement keeps a warning",
       {{"Loop", "Manual", true, true, "No", "a"}, {"Loop", "Good", true, false, "Yes", "b"}},
       false,
       "warning",
       3,
       {warning("MOVING-BED TEST: The user has manually forced the use of some tests;", kMovingBed),
        inconsistent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement meas;
    // Three transects, of which 0 and 2 are checked and 1 is not. Transect 0 always has GPS, so
    // c.gps decides whether every checked transect has it.
    meas.transects.resize(3);
    meas.transects[0].checked = true;
    meas.transects[2].checked = true;
    meas.transects[0].gps.emplace();
    if (c.gps)
      meas.transects[2].gps.emplace();
    for (const MbTest& t : c.tests) {
      MovingBedTests mb;
      mb.type = t.type;
      mb.test_quality = t.quality;
      mb.user_valid = t.user_valid;
      mb.selected = t.selected;
      mb.moving_bed = t.moving_bed;
      mb.transect.file_name = t.file;
      meas.mb_tests.push_back(mb);
    }
    QAData qa;
    qa.moving_bed_qa(meas);
    EXPECT_EQ(c.status, qa.movingbed.status);
    EXPECT_EQ(c.code, qa.movingbed.code);
    expect_messages(c.messages, qa.movingbed.messages);
  }
}

// ---------------------------------------------------------------------------------------------
// Site information

TEST(QAUser, StationNameAndNumber) {
  using qa_module::kUser;
  struct Case {
    const char* name;
    const char* number;
    const char* status;
    bool sta_name;
    bool sta_number;
    std::vector<QAMessage> messages;
  };
  const std::vector<Case> cases = {
      {"Big River at Mill", "01234500", "good", false, false, {}},
      {"",
       "01234500",
       "caution",
       true,
       false,
       {caution("Site Info: Station name not entered;", kUser)}},
      {" \t ",
       "",
       "caution",
       true,
       true,
       {caution("Site Info: Station name not entered;", kUser),
        caution("Site Info: Station number not entered;", kUser)}},
      {"Big River",
       " ",
       "caution",
       false,
       true,
       {caution("Site Info: Station number not entered;", kUser)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "' number '" + c.number + "'");
    Measurement meas;
    meas.station_name = c.name;
    meas.station_number = c.number;
    QAData qa;
    qa.user_qa(meas);
    EXPECT_EQ(c.status, qa.user.status);
    EXPECT_EQ(c.sta_name, qa.user.sta_name);
    EXPECT_EQ(c.sta_number, qa.user.sta_number);
    expect_messages(c.messages, qa.user.messages);
  }
}

// ---------------------------------------------------------------------------------------------
// A check rerun alone starts from a clean area.

TEST(QAData, ChecksRerunOnAnotherMeasurementStartAfresh) {
  // Everything wrong: no transect, no test, tilted, warm, no site.
  Measurement bad = compass_measurement("TRDI");
  add_loop(bad);
  bad.transects[0].sensors.pitch_deg.internal->data = arr({20, 20});
  bad.transects[0].sensors.roll_deg.internal->data = arr({-20, 20});
  SensorData temp;
  temp.data = arr({5, 15});
  bad.transects[0].sensors.temperature_deg_c.internal = temp;
  bad.transects[0].sensors.temperature_deg_c.selected = "internal";
  // One default QComp per transect, matching the three transects by index.
  bad.discharge.resize(3);

  // Everything right.
  Measurement good = compass_measurement("TRDI");
  good.station_name = "Big River";
  good.station_number = "1";
  good.ext_temp_chk.user = 10;
  good.ext_temp_chk.adcp = 10;
  good.transects[0].start_edge = "Left";
  good.transects[2].start_edge = "Right";
  // Checked transects 0 and 2 add up to 800 s, which is not below 720, and the two start edges
  // make them reciprocal.
  for (TransectData& t : good.transects)
    t.date_time.transect_duration_sec = 400;
  good.discharge.resize(3);
  // Equal totals leave no spread between transects and no sign mismatch.
  for (QComp& q : good.discharge)
    q.total = 100;
  PreMeasurement sys;
  // A failure count of 0 with the first field at 4 means the system test passed.
  sys.result.sysTest = SysTestCounts{4, 0};
  good.system_tst.push_back(sys);
  // An accepted loop of good quality with no moving bed, which is expected to give code 1.
  MovingBedTests loop;
  loop.type = "Loop";
  loop.test_quality = "Good";
  loop.selected = true;
  loop.moving_bed = "No";
  good.mb_tests.push_back(loop);
  // Both results are within the 1 deg evaluation limit, so the compass, needed because of the
  // loop, raises nothing.
  good.compass_cal.push_back(compass_test(0.1));
  good.compass_eval.push_back(compass_test(0.1));

  QAData qa;
  // Runs every check on the same QAData, so results left by one run of a check must be replaced by
  // the next run.
  const auto run_all = [&qa](const Measurement& m) {
    qa.transects_qa(m);
    qa.system_tst_qa(m);
    qa.compass_qa(m);
    qa.temperature_qa(m);
    qa.moving_bed_qa(m);
    qa.user_qa(m);
  };
  run_all(bad);
  // The bad run first fills the pitch index list and sets the moving-bed code to 3. The assertions
  // after the good run then show those values were cleared rather than kept.
  EXPECT_FALSE(qa.compass.pitch_mean_warning_idx.empty());
  EXPECT_EQ(3, qa.movingbed.code);
  run_all(good);
  for (const char* key :
       {"transects", "system_tst", "compass", "temperature", "movingbed", "user"}) {
    SCOPED_TRACE(key);
    // area() looks up a result area by its name and returns a pointer, through which both the
    // status and the messages are checked.
    EXPECT_EQ("good", qa.area(key)->status);
    EXPECT_TRUE(qa.area(key)->messages.empty());
  }
  EXPECT_EQ("good", qa.compass.status2);
  EXPECT_TRUE(qa.compass.pitch_mean_warning_idx.empty());
  EXPECT_TRUE(qa.compass.roll_std_caution_idx.empty());
  EXPECT_EQ(1, qa.movingbed.code);
  // The bad run's lack of duration must not carry over: the duration counter returns to 0.
  EXPECT_EQ(0, qa.transects.duration);
  EXPECT_FALSE(qa.user.sta_name);
}

}  // namespace
}  // namespace dulo
