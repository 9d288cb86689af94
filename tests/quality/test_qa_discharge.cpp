// The checks of how much discharge rests on invalid depths, boat and water velocities, of the
// extrapolation's uncertainty and of the edges, on small hand-made measurements whose discharge
// per ensemble is known, so that every percentage can be counted on one's fingers.

#include "dulo/discharge/QComp.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/quality/QAData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace dulo {

// googletest finds this overload by argument-dependent lookup, so it must sit in namespace dulo
// and not in the anonymous one; it makes a failed comparison of message vectors print each
// message's text, priority and module.
void PrintTo(const QAMessage& m, std::ostream* os) {
  *os << "{\"" << m.text << "\", " << m.priority << ", " << m.module << "}";
}

namespace {

constexpr Index kCells = 4;
constexpr Index kEns = 100;  // in-transect ensembles
constexpr Index kLead = 2;   // ensembles before and after the transect proper
// 104 file ensembles in all: in-transect position k is file ensemble k + 2, so positions 0..99 map
// to file ensembles 2..101.
constexpr Index kAll = kEns + 2 * kLead;

// A TRDI transect whose boat sits still for the first and last 14 ensembles (the edges) and
// crosses at 0.5 m/s in between. The ensembles outside the transect proper have neither depth nor
// water velocity, so any check that forgets to go through in_transect_idx trips on them.
TransectData make_transect() {
  // Marked checked so every QA routine judges it; tests clear the flag to see a transect skipped.
  TransectData t;
  t.adcp.manufacturer = "TRDI";
  t.checked = true;
  t.start_edge = "Left";
  // in_transect_idx lists file ensembles 2..101, the only ones the 100-column discharge arrays
  // below describe.
  for (Index k = 0; k < kEns; ++k)
    t.in_transect_idx.push_back(kLead + k);
  // One second per ensemble makes a boat speed in m/s equal to the metres moved in that ensemble,
  // which the edge-distance checks rely on.
  t.date_time.ens_duration_sec = ArrayXd::Ones(kAll);

  DepthData d;
  d.depth_processed_m = ArrayXd::Constant(kAll, 3.0);
  d.valid_data = ArrayXb::Constant(kAll, true);
  d.depth_source_ens.assign(static_cast<std::size_t>(kAll), "BT");
  d.draft_use_m = 0.3;
  // The two lead and two trailing file ensembles get no depth, a false valid flag and the source
  // "NA".
  for (Index i : {Index{0}, Index{1}, kAll - 2, kAll - 1}) {
    d.depth_processed_m(i) = kNaN;
    d.valid_data(i) = false;
    d.depth_source_ens[static_cast<std::size_t>(i)] = "NA";
  }
  t.depths.bt_depths = d;
  t.depths.selected = "bt_depths";
  t.depths.composite = "Off";

  BoatData b;
  // The raw u_mps and v_mps stay at 0.5 m/s; tests that copy this track into a VTG reference
  // overwrite them to set the average boat speed.
  b.u_mps = ArrayXd::Constant(kAll, 0.5);
  b.v_mps = ArrayXd::Zero(kAll);
  b.u_processed_mps = ArrayXd::Constant(kAll, 0.5);
  // File ensembles 0..13 and 90..103 are still, which holds both 10-ensemble edges, so no edge
  // shows boat movement unless a test adds it.
  b.u_processed_mps.head(14).setZero();
  b.u_processed_mps.tail(14).setZero();
  b.v_processed_mps = ArrayXd::Zero(kAll);
  // Six filter rows, all valid; row 0 acts as the combined row, and the expected messages tie rows
  // 1 to 5 to Original, ErrorVel, VertVel, Other and 3Beams.
  b.valid_data = ArrayXXb::Constant(6, kAll, true);
  b.interpolate = "None";
  t.boat_vel.bt_vel = b;
  t.boat_vel.selected = "bt_vel";

  // Nine planes of 4 cells by 104 ensembles; the tests use plane 0 as All and planes 1, 2, 3, 4, 5
  // and 7 as Original, ErrorVel, VertVel, Other, 3Beams and SNR.
  t.w_vel.valid_data = Array3b(9, kCells, kAll, true);
  // Every cell sits above the side lobe; the edge tests clear whole columns to make an ensemble
  // count as invalid.
  t.w_vel.cells_above_sl = ArrayXXb::Constant(kCells, kAll, true);

  // With 10 ensembles per edge, one invalid edge ensemble is 10 % of that edge.
  for (EdgeData* e : {&t.edges.left, &t.edges.right}) {
    e->type = "Triangular";
    e->distance_m = 5.0;
    e->number_ensembles = 10;
  }
  return t;
}

// Every in-transect ensemble carries 1 m3/s: 0.2 in each of its four cells, 0.1 at the top and
// 0.1 at the bottom; the transect's total is 100 m3/s, so an ensemble is one per cent.
QComp make_discharge() {
  QComp q;
  // 4 cells × 0.2 = 0.8, equal to middle_ens; with 0.1 at the top and 0.1 at the bottom each
  // ensemble carries 1 m3/s.
  q.middle_cells = ArrayXXd::Constant(kCells, kEns, 0.2);
  q.middle_ens = ArrayXd::Constant(kEns, 0.8);
  q.top_ens = ArrayXd::Constant(kEns, 0.1);
  q.bottom_ens = ArrayXd::Constant(kEns, 0.1);
  // Each edge is 3 % of the total, below the 5 % that the edge tests cross with 6 or 7.
  q.left = 3.0;
  q.right = 3.0;
  // The total is 100, not the 106 the parts add up to, so one in-transect ensemble is exactly 1 %
  // of it.
  q.total = 100.0;
  return q;
}

Measurement make_measurement(int transects = 2) {
  // Transect and discharge k are pushed together, so m.discharge[k] always belongs to
  // m.transects[k].
  Measurement m;
  for (int k = 0; k < transects; ++k) {
    m.transects.push_back(make_transect());
    m.discharge.push_back(make_discharge());
  }
  return m;
}

// The all-ensemble index of an in-transect position.
Index ens(Index k) {
  // Position 0 gives file ensemble 2, and position 99 gives file ensemble 101.
  return kLead + k;
}

// A half-open span of in-transect positions; {10, 14} covers four ensembles, which is 4 % of the
// discharge.
struct Range {
  Index first;  // in-transect positions [first, last)
  Index last;
};

// No depth in the given in-transect ranges.
void invalidate_depths(TransectData& t, std::vector<Range> ranges) {
  // Only the bottom-track depths change, because they are the selected ones; the dereference needs
  // bt_depths set, which make_transect does.
  DepthData& d = *t.depths.bt_depths;
  for (const Range& r : ranges)
    for (Index k = r.first; k < r.last; ++k) {
      // Both the flag and the value are cleared, so the ensemble reads as invalid whether a check
      // looks at valid_data or at the depth.
      d.valid_data(ens(k)) = false;
      d.depth_processed_m(ens(k)) = kNaN;
    }
}

// Clears the given filter rows over the ranges; callers pass row 0, alone or with a filter's row,
// so the combined figure moves with the filter's.
void invalidate_boat(BoatData& b, std::vector<Index> rows, std::vector<Range> ranges) {
  for (Index row : rows)
    for (const Range& r : ranges)
      for (Index k = r.first; k < r.last; ++k)
        b.valid_data(row, ens(k)) = false;
}

// Every cell (or only `cell`) invalid in the given planes and ranges.
void invalidate_water(TransectData& t, std::vector<Index> planes, std::vector<Range> ranges,
                      Index cell = -1) {
  // A negative cell, the default, clears all four cells; cell 0 alone makes 0.2 m3/s of each
  // ensemble invalid while the ensemble keeps valid cells.
  for (Index p : planes)
    for (const Range& r : ranges)
      for (Index k = r.first; k < r.last; ++k)
        for (Index c = 0; c < kCells; ++c)
          if (cell < 0 || c == cell)
            t.w_vel.valid_data(p, c, ens(k)) = false;
}

using Setup = std::function<void(Measurement&)>;

// One table row for the tests that check a single status and message list; the setup edits a fresh
// two-transect measurement before the QA call.
struct Case {
  const char* name;
  Setup setup;
  std::string status;
  std::vector<QAMessage> messages;
};

// ---------------------------------------------------------------------------------------------

TEST(QaInvalidDischarge, TotalAndLargestRunOfTheInvalidEnsembles) {
  // Expected invalid-ensemble discharge, largest run and count for one validity mask.
  struct RunCase {
    const char* name;
    std::vector<Range> invalid;
    double total;
    double max_run;
    Index count;
  };
  // A lone run gives a largest run of 0 whatever its length: 10..17 gives total 8 and run 0. Runs
  // of 4 and 2 give 4. Runs of 3 and 5 at the two ends give 5, so runs that touch an end still
  // count.
  const std::vector<RunCase> cases = {
      {"all valid", {}, 0.0, 0.0, 0},
      {"one run is judged by the total alone", {{10, 18}}, 8.0, 0.0, 8},
      {"two runs", {{10, 14}, {50, 52}}, 6.0, 4.0, 6},
      {"runs at both ends", {{0, 3}, {95, 100}}, 8.0, 5.0, 8},
      {"every ensemble", {{0, 100}}, 100.0, 0.0, 100},
  };
  const QComp q = make_discharge();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mask covers in-transect positions, matching the 100 columns of the discharge arrays.
    ArrayXb valid = ArrayXb::Constant(kEns, true);
    for (const Range& r : c.invalid)
      valid.segment(r.first, r.last - r.first).setConstant(false);
    // At 1 m3/s per ensemble and a total of 100, the results read the same as m3/s or as per cent.
    const auto [total, max_run, count] = QAData::invalid_qa(valid, q);
    EXPECT_NEAR(c.total, total, 1e-9);
    EXPECT_NEAR(c.max_run, max_run, 1e-9);
    EXPECT_EQ(c.count, count);
  }
}

TEST(QaInvalidDischarge, MissingPartsCountAsNothingAndTheLargestRunIsByMagnitude) {
  QComp q = make_discharge();
  // Upstream flow in the second run, no top discharge where it could not be computed.
  q.middle_ens.segment(50, 3).setConstant(-2.0);
  q.top_ens(11) = kNaN;
  ArrayXb valid = ArrayXb::Constant(kEns, true);
  valid.segment(10, 2).setConstant(false);
  valid.segment(50, 3).setConstant(false);
  const auto [total, max_run, count] = QAData::invalid_qa(valid, q);
  // Run one: ensemble 10 gives 1, and ensemble 11 gives 0.8 + 0.1 with the NaN top taken as 0, so
  // 1.9. Run two: 3 × (−2 + 0.2) = −5.4. The total keeps the sign: −3.5.
  EXPECT_NEAR(1.9 + 3 * -1.8, total, 1e-12);
  // The largest run is picked by magnitude and reported as 5.4, not −5.4.
  EXPECT_NEAR(5.4, max_run, 1e-12);
  EXPECT_EQ(5, count);
}

// ---------------------------------------------------------------------------------------------

std::string depth_run_caution() {
  // The doubled space before 3% is part of the expected text; warnings spell the prefix DEPTH with
  // priority 1, cautions Depth with priority 2.
  return "Depth: Int. Q for consecutive invalid ensembles exceeds  3%;";
}

TEST(QaDepths, StatusAndMessages) {
  // Builds a setup that sets the drafts of the first and second transects.
  const auto drafts = [](double a, double b) {
    return [a, b](Measurement& m) {
      m.transects[0].depths.bt_depths->draft_use_m = a;
      m.transects[1].depths.bt_depths->draft_use_m = b;
    };
  };
  // Runs above 3 % give a caution and above 5 % a warning; totals above 10 % give a caution and
  // above 25 % a warning; a run warning beside a total caution keeps both messages and the warning
  // status.
  const std::vector<Case> cases = {
      {"clean", [](Measurement&) {}, "good", {}},
      {"a single run of 8 % sets no flag",
       [](Measurement& m) {
         invalidate_depths(m.transects[0], {{10, 18}});
       },
       "good",
       {}},
      {"runs of 4 % and 2 %",
       [](Measurement& m) {
         invalidate_depths(m.transects[0], {{10, 14}, {50, 52}});
       },
       "caution",
       {{depth_run_caution(), 2, 10}}},
      {"runs of 6 % and 1 %",
       [](Measurement& m) {
         invalidate_depths(m.transects[1], {{10, 16}, {50, 51}});
       },
       "warning",
       {{"DEPTH: Int. Q for consecutive invalid ensembles exceeds  5%;", 1, 10}}},
      {"runs of 6 % and 6 %: a milder finding after a warning keeps the warning",
       [](Measurement& m) {
         invalidate_depths(m.transects[0], {{10, 16}, {50, 56}});
       },
       "warning",
       {{"DEPTH: Int. Q for consecutive invalid ensembles exceeds  5%;", 1, 10},
        {"Depth: Int. Q for invalid ensembles in a transect exceeds 10%;", 2, 10}}},
      {"one run of 30 %",
       [](Measurement& m) {
         invalidate_depths(m.transects[0], {{20, 50}});
       },
       "warning",
       {{"DEPTH: Int. Q for invalid ensembles in a transect exceeds 25%;", 1, 10}}},
      {"drafts 0.20 and 0.204 are the same to the centimetre", drafts(0.20, 0.204), "good", {}},
      {"drafts 0.20 and 0.30",
       drafts(0.20, 0.30),
       "caution",
       {{"Depth: Transducer depth is not consistent among transects;", 2, 10}}},
      {"drafts of 4 mm",
       drafts(0.004, 0.004),
       "warning",
       {{"DEPTH: Transducer depth is too shallow, likely 0;", 1, 10}}},
      {"drafts 0.30 and 0",
       drafts(0.30, 0.0),
       "warning",
       {{"Depth: Transducer depth is not consistent among transects;", 2, 10},
        {"DEPTH: Transducer depth is too shallow, likely 0;", 1, 10}}},
      {"a draft of 0 and a run caution",
       [&](Measurement& m) {
         // Reuses the drafts helper, hence the capture by reference.
         drafts(0.0, 0.0)(m);
         invalidate_depths(m.transects[0], {{10, 14}, {50, 52}});
       },
       "warning",
       {{"DEPTH: Transducer depth is too shallow, likely 0;", 1, 10},
        {depth_run_caution(), 2, 10}}},
      {"no valid depth in a transect",
       [](Measurement& m) {
         // One run of 100 % gives no run finding but a total warning, plus the message for a
         // transect without valid depths.
         invalidate_depths(m.transects[1], {{0, kEns}});
       },
       "warning",
       {{"DEPTH: Int. Q for invalid ensembles in a transect exceeds 25%;", 1, 10},
        {"DEPTH: There are no valid depths for one or more transects.", 2, 10}}},
      {"composite depths judge by the source of each ensemble",
       [](Measurement& m) {
         TransectData& t = m.transects[0];
         // With composite on, the expected caution comes from the "IN" ensembles at 10..13 and the
         // "NA" ones at 50..51, runs of 4 and 2. The 20 ensembles with valid_data cleared but a BT
         // or VB source add nothing.
         t.depths.composite = "On";
         DepthData& d = *t.depths.bt_depths;
         for (Index k = 10; k < 14; ++k)
           d.depth_source_ens[static_cast<std::size_t>(ens(k))] = "IN";
         for (Index k = 50; k < 52; ++k)
           d.depth_source_ens[static_cast<std::size_t>(ens(k))] = "NA";
         // The composite filled these from another source.
         d.valid_data.segment(ens(70), 20).setConstant(false);
         d.depth_source_ens[static_cast<std::size_t>(ens(75))] = "VB";
       },
       "caution",
       {{depth_run_caution(), 2, 10}}},
      {"an unchecked transect is not judged",
       [](Measurement& m) {
         // Nothing of this transect may appear: neither its 30 % run nor its zero draft.
         m.transects[1].checked = false;
         invalidate_depths(m.transects[1], {{20, 50}});
         m.transects[1].depths.bt_depths->draft_use_m = 0.0;
       },
       "good",
       {}},
      {"a total of 0 makes any invalid discharge infinite",
       [](Measurement& m) {
         // One invalid ensemble over a total of 0 must cross even the 25 % threshold.
         m.discharge[0].total = 0.0;
         invalidate_depths(m.transects[0], {{10, 11}});
       },
       "warning",
       {{"DEPTH: Int. Q for invalid ensembles in a transect exceeds 25%;", 1, 10}}},
      {"no transects", [](Measurement& m) { m = Measurement(); }, "inactive", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh measurement per case, so no setup leaks into the next case.
    Measurement m = make_measurement();
    c.setup(m);
    QAData qa;
    qa.depths_qa(m);
    EXPECT_EQ(c.status, qa.depths.status);
    EXPECT_EQ(c.messages, qa.depths.messages);
  }
}

TEST(QaDepths, PerTransectDischargesAndFlags) {
  Measurement m = make_measurement(3);
  // Transect 0 has one run of 8 % and no flags; transect 1 has runs of 4 and 2, so only a run
  // caution.
  invalidate_depths(m.transects[0], {{10, 18}});
  invalidate_depths(m.transects[1], {{10, 14}, {50, 52}});
  m.transects[2].checked = false;
  m.transects[0].depths.bt_depths->draft_use_m = 0.5;
  QAData qa;
  qa.depths_qa(m);
  // One row per transect, unchecked ones included; the unchecked row holds NaN.
  ASSERT_EQ(3, qa.depths.q_total.rows());
  EXPECT_NEAR(8.0, qa.depths.q_total(0, 0), 1e-9);
  EXPECT_EQ(0.0, qa.depths.q_max_run(0, 0));
  EXPECT_FALSE(qa.depths.q_total_caution(0, 0) || qa.depths.q_max_run_caution(0, 0));
  EXPECT_NEAR(6.0, qa.depths.q_total(1, 0), 1e-9);
  EXPECT_NEAR(4.0, qa.depths.q_max_run(1, 0), 1e-9);
  EXPECT_TRUE(qa.depths.q_max_run_caution(1, 0));
  EXPECT_FALSE(qa.depths.q_max_run_warning(1, 0));
  EXPECT_TRUE(std::isnan(qa.depths.q_total(2, 0)));
  // Drafts of 0.5 and 0.3 among the checked transects must set draft to 1.
  EXPECT_EQ(1, qa.depths.draft);
}

// ---------------------------------------------------------------------------------------------

struct BoatCase {
  // Status of each navigation reference, and the messages of all three in one list.
  const char* name;
  Setup setup;
  std::string bt, gga, vtg;
  std::vector<QAMessage> messages;  // of bottom track, GGA and VTG in turn
};

void add_reference(Measurement& m, const char* name) {
  for (TransectData& t : m.transects) {
    // Each transect gets its own copy of its bottom track, so the new reference has the same
    // validity and velocities.
    BoatData b = *t.boat_vel.bt_vel;
    (name == std::string("gga_vel") ? t.boat_vel.gga_vel : t.boat_vel.vtg_vel) = b;
  }
}

// The label names the filter row, run picks the consecutive or whole-transect wording, and the
// threshold is pasted as given, e.g. "3.0"; the tables pair upper-case prefixes with priority 1
// and lower-case with 2.
std::string boat_text(const std::string& prefix, const std::string& label, bool run,
                      const std::string& threshold) {
  return prefix + label +
         (run ? "Int. Q for consecutive invalid ensembles exceeds "
              : "Int. Q for invalid ensembles in a transect exceeds ") +
         threshold + "%;";
}

TEST(QaBoat, StatusAndMessagesPerReference) {
  // The expected text runs "than0.24" together exactly as shown.
  const std::string slow =
      "vtg-AvgSpeed: VTG data may not be accurate for average boat speed less than0.24 m/s "
      "(0.8 ft/s);";
  // With u 0.1 and v 0.15 the speed is about 0.18 m/s, under 0.24, while 0.3 m/s passes; the slow
  // case is told once for both transects, and only when VTG is selected.
  const auto slow_vtg = [](double u, double v, bool selected) {
    return [=](Measurement& m) {
      add_reference(m, "vtg_vel");
      for (TransectData& t : m.transects) {
        t.boat_vel.vtg_vel->u_mps.setConstant(u);
        t.boat_vel.vtg_vel->v_mps.setConstant(v);
        if (selected)
          t.boat_vel.selected = "vtg_vel";
      }
    };
  };
  std::vector<QAMessage> empty_gga;
  // All six GGA rows wholly invalid give one 25.0 % warning per row, in row order, then the
  // no-valid-data message, all in module 8.
  for (const char* label : {"All: ", "Original: ", "DGPS: ", "Altitude: ", "Other: ", "HDOP: "})
    empty_gga.push_back({boat_text("GGA-", label, false, "25.0"), 1, 8});
  empty_gga.push_back({"GGA-All: There are no valid data for one or more transects.;", 1, 8});

  // Bottom-track messages carry module 7, GGA and VTG 8; a reference absent from the transects is
  // inactive.
  const std::vector<BoatCase> cases = {
      {"clean bottom track", [](Measurement&) {}, "good", "inactive", "inactive", {}},
      {"GGA invalid in 30 % of a transect",
       [](Measurement& m) {
         add_reference(m, "gga_vel");
         // Only row 0 is cleared, so only the All message appears and the bottom-track status
         // stays good.
         invalidate_boat(*m.transects[0].boat_vel.gga_vel, {0}, {{20, 50}});
       },
       "good",
       "warning",
       "inactive",
       {{"GGA-All: Int. Q for invalid ensembles in a transect exceeds 25.0%;", 1, 8}}},
      {"error velocity runs of 4 % and 2 %",
       [](Measurement& m) {
         // Runs of 4 and 2 in rows 0 and 2 of transect 1 give run cautions with the 3.0 threshold
         // for All and ErrorVel.
         invalidate_boat(*m.transects[1].boat_vel.bt_vel, {0, 2}, {{10, 14}, {50, 52}});
       },
       "caution",
       "inactive",
       "inactive",
       {{boat_text("bt-", "All: ", true, "3.0"), 2, 7},
        {boat_text("bt-", "ErrorVel: ", true, "3.0"), 2, 7}}},
      {"3-beam runs of 6 % and 6 %",
       [](Measurement& m) {
         // Rows 0 and 5 each get a 6 % run warning and a 12 % total caution; both messages are
         // kept, listed row by row.
         invalidate_boat(*m.transects[0].boat_vel.bt_vel, {0, 5}, {{10, 16}, {50, 56}});
       },
       "warning",
       "inactive",
       "inactive",
       {{boat_text("BT-", "All: ", true, "5.0"), 1, 7},
        {boat_text("bt-", "All: ", false, "10.0"), 2, 7},
        {boat_text("BT-", "3Beams: ", true, "5.0"), 1, 7},
        {boat_text("bt-", "3Beams: ", false, "10.0"), 2, 7}}},
      {"vertical velocity and smooth filter runs",
       [](Measurement& m) {
         // Transect 0's runs of 4 and 2 give row 3 a caution; transect 1's runs of 6 and 2 give
         // rows 0 and 4 a warning, and the combined row reports only the warning.
         invalidate_boat(*m.transects[0].boat_vel.bt_vel, {0, 3}, {{10, 14}, {50, 52}});
         invalidate_boat(*m.transects[1].boat_vel.bt_vel, {0, 4}, {{10, 16}, {50, 52}});
       },
       "warning",
       "inactive",
       "inactive",
       {{boat_text("BT-", "All: ", true, "5.0"), 1, 7},
        {boat_text("bt-", "VertVel: ", true, "3.0"), 2, 7},
        {boat_text("BT-", "Other: ", true, "5.0"), 1, 7}}},
      {"no valid bottom track in a transect",
       [](Measurement& m) {
         // One run across the whole transect gives total warnings for rows 0 and 1 and no run
         // finding.
         invalidate_boat(*m.transects[1].boat_vel.bt_vel, {0, 1}, {{0, kEns}});
       },
       "warning",
       "inactive",
       "inactive",
       {{boat_text("BT-", "All: ", false, "25.0"), 1, 7},
        {boat_text("BT-", "Original: ", false, "25.0"), 1, 7},
        {"BT-All: There are no valid data for one or more transects.;", 1, 7}}},
      {"the empty GPS reference of composite tracks",
       [](Measurement& m) {
         add_reference(m, "gga_vel");
         // Every row of every GGA copy is cleared, so GGA alone warns.
         for (TransectData& t : m.transects)
           t.boat_vel.gga_vel->valid_data.setConstant(false);
       },
       "good", "warning", "inactive", empty_gga},
      {"VTG filters",
       [](Measurement& m) {
         add_reference(m, "vtg_vel");
         // Rows 0 and 4 invalid over 30 % give VTG total warnings for All and Other.
         invalidate_boat(*m.transects[0].boat_vel.vtg_vel, {0, 4}, {{20, 50}});
       },
       "good",
       "inactive",
       "warning",
       {{boat_text("VTG-", "All: ", false, "25.0"), 1, 8},
        {boat_text("VTG-", "Other: ", false, "25.0"), 1, 8}}},
      {"VTG navigation of a slow boat, told once",
       slow_vtg(0.1, 0.15, true),
       "good",
       "inactive",
       "caution",
       {{slow, 2, 8}}},
      {"VTG navigation at 0.3 m/s", slow_vtg(0.3, 0.0, true), "good", "inactive", "good", {}},
      {"a slow boat navigating by bottom track",
       slow_vtg(0.1, 0.0, false),
       "good",
       "inactive",
       "good",
       {}},
      {"no checked transect",
       [](Measurement& m) {
         for (TransectData& t : m.transects)
           t.checked = false;
       },
       "inactive",
       "inactive",
       "inactive",
       {}},
  };
  for (const BoatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m = make_measurement();
    c.setup(m);
    QAData qa;
    qa.boat_qa(m);
    EXPECT_EQ(c.bt, qa.bt_vel.status);
    EXPECT_EQ(c.gga, qa.gga_vel.status);
    EXPECT_EQ(c.vtg, qa.vtg_vel.status);
    // Concatenated in the order bottom track, GGA, VTG, matching BoatCase::messages.
    std::vector<QAMessage> messages = qa.bt_vel.messages;
    messages.insert(messages.end(), qa.gga_vel.messages.begin(), qa.gga_vel.messages.end());
    messages.insert(messages.end(), qa.vtg_vel.messages.begin(), qa.vtg_vel.messages.end());
    EXPECT_EQ(c.messages, messages);
  }
}

TEST(QaBoat, FlagsPerTransectAndPlane) {
  Measurement m = make_measurement();
  // Both transects navigate by a VTG track of 0.1 m/s.
  add_reference(m, "vtg_vel");
  for (TransectData& t : m.transects) {
    t.boat_vel.selected = "vtg_vel";
    t.boat_vel.vtg_vel->u_mps.setConstant(0.1);
  }
  invalidate_boat(*m.transects[1].boat_vel.bt_vel, {0, 2}, {{10, 14}, {50, 52}});
  QAData qa;
  qa.boat_qa(m);
  ASSERT_EQ(2, qa.bt_vel.q_total.rows());
  // Six columns, one per filter row; column 2 is the error-velocity row.
  ASSERT_EQ(6, qa.bt_vel.q_total.cols());
  EXPECT_NEAR(6.0, qa.bt_vel.q_total(1, 2), 1e-9);
  EXPECT_NEAR(4.0, qa.bt_vel.q_max_run(1, 2), 1e-9);
  EXPECT_TRUE(qa.bt_vel.q_max_run_caution(1, 2));
  // The untouched transect reads 0 there, not NaN.
  EXPECT_EQ(0.0, qa.bt_vel.q_total(0, 2));
  // The slow VTG boat is marked in the first transect that navigates by VTG, in column 2.
  EXPECT_TRUE(qa.vtg_vel.q_total_caution(0, 2));
  EXPECT_FALSE(qa.vtg_vel.q_total_caution(1, 2));
  // No GGA reference exists, so its figures are NaN.
  EXPECT_TRUE(std::isnan(qa.gga_vel.q_total(0, 0)));
}

// ---------------------------------------------------------------------------------------------

std::string water_text(const std::string& prefix, const std::string& label, bool run,
                       const std::string& threshold) {
  // Thresholds come padded to width 3, e.g. " 25" or "  5"; the total wording names cells because
  // single cells count.
  return prefix + label +
         (run ? "Int. Q for consecutive invalid ensembles exceeds "
              : "Int. Q for invalid cells and ensembles in a transect exceeds ") +
         threshold + "%;";
}

TEST(QaWater, StatusAndMessages) {
  // Only the maker changes; SNR plane 7 is judged only for SonTek here.
  const auto sontek = [](Measurement& m) {
    for (TransectData& t : m.transects)
      t.adcp.manufacturer = "SonTek";
  };
  const std::vector<Case> cases = {
      {"clean", [](Measurement&) {}, "good", {}},
      {"SNR filter of a SonTek measurement",
       [&](Measurement& m) {
         sontek(m);
         // 30 % invalid in planes 0 and 7 warns for All and SNR.
         invalidate_water(m.transects[0], {0, 7}, {{10, 40}});
       },
       "warning",
       {{water_text("WT-", "All: ", false, " 25"), 1, 11},
        {water_text("WT-", "SNR:", false, " 25"), 1, 11}}},
      {"a TRDI measurement has no SNR filter",
       [](Measurement& m) {
         // For TRDI plane 7 is ignored, so 30 % invalid there changes nothing.
         invalidate_water(m.transects[0], {7}, {{10, 40}});
       },
       "good",
       {}},
      {"a filter rejecting only what the instrument rejected",
       [](Measurement& m) {
         // Planes 0, 1 and 3 share ensembles 10..39, 30 %: All and Original warn, and the
         // vertical-velocity row, whose own share is 0, still draws a 10 % caution.
         invalidate_water(m.transects[0], {0, 1, 3}, {{10, 40}});
       },
       "warning",
       {{water_text("WT-", "All: ", false, " 25"), 1, 11},
        {water_text("WT-", "Original: ", false, " 25"), 1, 11},
        // Its cells are still counted for the caution.
        {water_text("wt-", "VertVel: ", false, " 10"), 2, 11}}},
      {"invalid cells in 60 valid ensembles",
       [](Measurement& m) {
         // Cell 0 in 60 ensembles at 0.2 each is 12 %, above the 10 % caution but short of 25 %.
         invalidate_water(m.transects[1], {0, 2}, {{20, 80}}, 0);
       },
       "caution",
       {{water_text("wt-", "All: ", false, " 10"), 2, 11},
        {water_text("wt-", "ErrorVel: ", false, " 10"), 2, 11}}},
      {"invalid cells holding exactly 10 %",
       [](Measurement& m) {
         // 50 ensembles give exactly 10 %, which must pass: the threshold has to be exceeded.
         invalidate_water(m.transects[1], {0, 2}, {{20, 70}}, 0);
       },
       "good",
       {}},
      {"invalid cells flowing upstream",
       [](Measurement& m) {
         invalidate_water(m.transects[1], {0, 2}, {{20, 80}}, 0);
         // The same 60 cells at −0.2 make −12 %, which must pass, so the signed sum is what gets
         // compared.
         m.discharge[1].middle_cells.row(0).setConstant(-0.2);
       },
       "good",
       {}},
      {"smooth filter runs of 6 % and 2 %",
       [](Measurement& m) {
         // Runs of 6 and 2 give a 5 % run warning for All and Other.
         invalidate_water(m.transects[0], {0, 4}, {{10, 16}, {50, 52}});
       },
       "warning",
       {{water_text("WT-", "All: ", true, "  5"), 1, 11},
        {water_text("WT-", "Other: ", true, "  5"), 1, 11}}},
      {"beam filter runs of 4 % and 2 %",
       [](Measurement& m) {
         // Runs of 4 and 2 give a 3 % run caution for All and 3Beams.
         invalidate_water(m.transects[0], {0, 5}, {{10, 14}, {50, 52}});
       },
       "caution",
       {{water_text("wt-", "All: ", true, "  3"), 2, 11},
        {water_text("wt-", "3Beams: ", true, "  3"), 2, 11}}},
      {"no valid water velocity in a transect",
       [](Measurement& m) {
         // Plane 0 wholly invalid in transect 1; the no-valid-data message here has no trailing
         // semicolon.
         invalidate_water(m.transects[1], {0}, {{0, kEns}});
       },
       "warning",
       {{water_text("WT-", "All: ", false, " 25"), 1, 11},
        {"WT-All: There are no valid data for one or more transects.", 1, 11}}},
      {"no checked transect",
       [](Measurement& m) {
         for (TransectData& t : m.transects)
           t.checked = false;
       },
       "inactive",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m = make_measurement();
    c.setup(m);
    QAData qa;
    qa.water_qa(m);
    EXPECT_EQ(c.status, qa.w_vel.status);
    EXPECT_EQ(c.messages, qa.w_vel.messages);
  }
}

TEST(QaWater, PlanesFollowTheFirstTransectsInstrument) {
  Measurement m = make_measurement(3);
  // The first transect is unchecked and of another maker, yet the expected eight columns go by it
  // rather than by the TRDI transects after it.
  m.transects[0].checked = false;
  m.transects[0].adcp.manufacturer = "Nortek";
  invalidate_water(m.transects[1], {0, 1, 3}, {{10, 40}});
  QAData qa;
  qa.water_qa(m);
  ASSERT_EQ(8, qa.w_vel.q_total.cols());
  // The unchecked transect's row is NaN.
  EXPECT_TRUE(std::isnan(qa.w_vel.q_total(0, 0)));
  EXPECT_NEAR(30.0, qa.w_vel.q_total(1, 1), 1e-9);
  // The vertical-velocity filter found nothing the instrument had not already rejected.
  EXPECT_EQ(0.0, qa.w_vel.q_total(1, 3));
  EXPECT_FALSE(qa.w_vel.q_total_warning(1, 3));
  EXPECT_TRUE(qa.w_vel.q_total_caution(1, 3));
  EXPECT_EQ(0.0, qa.w_vel.q_total(1, 7));
  // Column 6 is NaN in every row.
  for (Index row = 0; row < 3; ++row)
    EXPECT_TRUE(std::isnan(qa.w_vel.q_total(row, 6))) << row;
}

// ---------------------------------------------------------------------------------------------

TEST(QaExtrapolation, TheAutomaticUncertaintyAboveTwoPercent) {
  // The uncertainty is optional, so the table can also leave m.uncertainty unset.
  struct ExtrapCase {
    const char* name;
    std::optional<double> uncertainty;
    bool checked;
    std::string status;
  };
  // A caution needs a magnitude above 2: 2.0 passes, while 2.5 and −3 do not; NaN and a missing
  // uncertainty both pass.
  const std::vector<ExtrapCase> cases = {
      {"1.5 %", 1.5, true, "good"},
      {"exactly 2 %", 2.0, true, "good"},
      {"2.5 %", 2.5, true, "caution"},
      {"-3 %", -3.0, true, "caution"},
      {"not computed", kNaN, true, "good"},
      {"no uncertainty", std::nullopt, true, "good"},
      {"no checked transect", 5.0, false, "inactive"},
  };
  for (const ExtrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m = make_measurement();
    for (TransectData& t : m.transects)
      t.checked = c.checked;
    // An empty optional leaves m.uncertainty unset.
    if (c.uncertainty) {
      m.uncertainty.emplace();
      m.uncertainty->extrapolation_95 = *c.uncertainty;
    }
    QAData qa;
    qa.extrapolation_qa(m);
    EXPECT_EQ(c.status, qa.extrapolation.status);
    const std::vector<QAMessage> expected =
        c.status == "caution"
            ? std::vector<QAMessage>{{"Extrapolation: The extrapolation uncertainty is more than "
                                      "2 percent;",
                                      2, 12},
                                     {"    Carefully review the extrapolation;", 2, 12}}
            : std::vector<QAMessage>{};
    EXPECT_EQ(expected, qa.extrapolation.messages);
  }
}

TEST(QaExtrapolation, TheHydrographersOverrideIsNotJudged) {
  Measurement m = make_measurement();
  m.uncertainty.emplace();
  m.uncertainty->extrapolation_95 = 1.0;
  // Only extrapolation_95 is judged: 1 % passes although the user value is 6 %.
  m.uncertainty->extrapolation_95_user = 6.0;
  QAData qa;
  qa.extrapolation_qa(m);
  EXPECT_EQ("good", qa.extrapolation.status);
}

// ---------------------------------------------------------------------------------------------

TEST(QaEdgeDistance, BoatMovementDuringTheEdgeEnsembles) {
  // The boat speeds up along x: u = 0.1 i m/s in ensemble i, 1 s each, so that the track point
  // of ensemble i lies at 0.05 i (i + 1) m.
  const auto setup = [](const char* maker) {
    // The same data as make_transect, with speed 0.1 i in file ensemble i.
    TransectData t = make_transect();
    t.adcp.manufacturer = maker;
    for (Index i = 0; i < kAll; ++i)
      t.boat_vel.bt_vel->u_processed_mps(i) = 0.1 * static_cast<double>(i);
    // 5-ensemble edges, so each edge distance spans five track points.
    t.edges.left.number_ensembles = 5;
    t.edges.right.number_ensembles = 5;
    // The first two in-transect ensembles lack water velocity: TRDI edges skip them.
    invalidate_water(t, {0}, {{0, 2}});
    return t;
  };
  // track(i) = 0.1 × (0 + 1 + … + i); e.g. track(4) = 1.0 and track(8) = 3.6.
  const auto track = [](double i) { return 0.05 * i * (i + 1); };
  struct DistanceCase {
    const char* name;
    TransectData transect;
    double right, left, made_good;
  };
  // Selects GGA, which this transect lacks.
  TransectData no_reference = setup("TRDI");
  no_reference.boat_vel.selected = "gga_vel";
  TransectData sontek_no_reference = setup("SonTek");
  sontek_no_reference.boat_vel.selected = "gga_vel";
  TransectData no_edges = setup("TRDI");
  no_edges.edges.left.number_ensembles = 0;
  no_edges.edges.right.number_ensembles = 0;
  TransectData from_right = setup("TRDI");
  from_right.start_edge = "right";
  // Made good is the whole file's track: track(103) = 0.05 × 103 × 104 = 535.6 m.
  const double made_good = track(kAll - 1);
  // TRDI skips file ensembles 2 and 3, so the left edge is 4..8: 3.6 − 1.0 = 2.6 m. The right edge
  // is 97..101: 515.1 − 475.3 = 39.8 m. SonTek takes file ensembles 0..4 and 99..103: 1.0 and 40.6
  // m. Without the reference, TRDI gives NaN and SonTek 0.
  const std::vector<DistanceCase> cases = {
      {"TRDI: the first valid in-transect ensembles", setup("TRDI"), track(101) - track(97),
       track(8) - track(4), made_good},
      {"TRDI from the right bank", from_right, track(8) - track(4), track(101) - track(97),
       made_good},
      {"SonTek: the first and last ensembles of the file", setup("SonTek"), track(103) - track(99),
       track(4) - track(0), made_good},
      {"TRDI without the selected reference", no_reference, kNaN, kNaN, 0.0},
      {"SonTek without the selected reference", sontek_no_reference, 0.0, 0.0, 0.0},
      {"no edge ensembles", no_edges, kNaN, kNaN, made_good},
  };
  // NaN never equals itself, so an expected NaN is checked with isnan.
  const auto expect_same = [](double expected, double actual) {
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
      EXPECT_NEAR(expected, actual, 1e-9);
    }
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Returned in the order right edge, left edge, made good.
    const auto [right, left, dmg] = QAData::edge_distance_moved(c.transect);
    expect_same(c.right, right);
    expect_same(c.left, left);
    expect_same(c.made_good, dmg);
  }
}

// Water velocity missing in ensembles given by their index in the whole file.
void invalidate_file_ensembles(TransectData& t, std::vector<Index> ensembles) {
  // All cells of the combined plane go, addressed by file index, because the edge checks below
  // count edge ensembles from the ends of the file.
  for (Index i : ensembles)
    t.w_vel.valid_data(water_row::kAll).col(i).setConstant(false);
}

TEST(QaEdges, StatusAndMessages) {
  // Sets the left and right edge discharge of both transects; with a total of 100 they read as per
  // cent.
  const auto edge_q = [](double left0, double left1, double right0, double right1) {
    return [=](Measurement& m) {
      m.discharge[0].left = left0;
      m.discharge[1].left = left1;
      m.discharge[0].right = right0;
      m.discharge[1].right = right1;
    };
  };
  const QAMessage invalid_edges{
      "Edges: The percent of invalid ensembles exceeds 25% in one or more transects.", 2, 13};
  // An edge above 5 % gives a priority-1 message, yet the status is only caution; a zero edge or
  // an inconsistent type gives a warning.
  const std::vector<Case> cases = {
      {"clean", [](Measurement&) {}, "good", {}},
      {"left edges of 6 %",
       edge_q(6, 6, 3, 3),
       "caution",
       {{"Edges: Left edge Q is greater than 5%;", 1, 13}}},
      {"a right edge of 7 % in one transect",
       edge_q(3, 3, 7, 1),
       "caution",
       {{"Edges: One or more transects have a right edge Q greater than 5%;", 1, 13}}},
      {"left edges of both signs",
       edge_q(3, -1, 3, 3),
       "caution",
       {{"Edges: Sign of left edge Q is not consistent;", 2, 13}}},
      {"right edges of both signs, mostly upstream", edge_q(3, 3, -3, 1), "good", {}},
      {"a right edge of 0.00004 m3/s",
       edge_q(3, 3, 3, 0.00004),
       "warning",
       {{"EDGES: Right edge has zero Q;", 1, 13}}},
      {"left edges triangular and rectangular",
       [](Measurement& m) { m.transects[1].edges.left.type = "Rectangular"; },
       "warning",
       {{"EDGES: Left edge type is not consistent;", 1, 13}}},
      {"a large left edge of another type",
       [&](Measurement& m) {
         // 6 % left edges plus an inconsistent type: the type sets the warning.
         edge_q(6, 6, 3, 3)(m);
         m.transects[0].edges.left.type = "Custom";
       },
       "warning",
       {{"Edges: Left edge Q is greater than 5%;", 1, 13},
        {"EDGES: Left edge type is not consistent;", 1, 13}}},
      {"three of ten start-edge ensembles without water velocity",
       [](Measurement& m) {
         // 3 of the 10 start-edge file ensembles is 30 %, above 25 %, so a caution; 2 of 10 is 20
         // % and passes.
         invalidate_file_ensembles(m.transects[0], {0, 1, 2});
       },
       "caution",
       {invalid_edges}},
      {"two of ten",
       [](Measurement& m) {
         invalidate_file_ensembles(m.transects[0], {0, 1});
       },
       "good",
       {}},
      {"three of ten end-edge ensembles entirely below the side lobe",
       [](Measurement& m) {
         // File ensembles 103, 99 and 94 lie within the last ten; with no cell above the side lobe
         // they count as invalid.
         for (Index i : {kAll - 1, kAll - 5, kAll - 10})
           m.transects[1].w_vel.cells_above_sl.col(i).setConstant(false);
       },
       "caution",
       {invalid_edges}},
      {"no edge ensembles",
       [](Measurement& m) {
         m.transects[0].edges.left.number_ensembles = 0;
         m.transects[0].edges.right.number_ensembles = 0;
         // With zero edge ensembles, invalid ensembles at the file ends are not judged.
         invalidate_file_ensembles(m.transects[0], {0, 1, 2, kAll - 1, kAll - 2, kAll - 3});
       },
       "good",
       {}},
      {"the boat drifts in a left edge",
       [](Measurement& m) {
         // Transect 1 moves at 0.5 m/s in file ensembles 2..11, inside its left edge, where it
         // otherwise sits still.
         m.transects[1].boat_vel.bt_vel->u_processed_mps.segment(2, 10).setConstant(0.5);
       },
       "caution",
       {{"Edges: Excessive boat movement in left edge ensembles;", 2, 13}}},
      {"the boat drifts more than the right edge's distance",
       [](Measurement& m) {
         for (TransectData& t : m.transects) {
           t.edges.right.distance_m = 0.5;
           // 0.5 m/s in file ensembles 96 and 97 moves the boat 1 m inside the right edge, twice
           // the 0.5 m edge distance.
           t.boat_vel.bt_vel->u_processed_mps.segment(kAll - 8, 2).setConstant(0.5);
         }
       },
       "caution",
       {{"Edges: Excessive boat movement in right edge ensembles;", 2, 13}}},
      {"no checked transect",
       [](Measurement& m) {
         for (TransectData& t : m.transects)
           t.checked = false;
       },
       "inactive",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m = make_measurement();
    c.setup(m);
    QAData qa;
    qa.edges_qa(m);
    EXPECT_EQ(c.status, qa.edges.status);
    EXPECT_EQ(c.messages, qa.edges.messages);
  }
}

TEST(QaEdges, TransectListsAndFlags) {
  Measurement m = make_measurement(3);
  m.transects[0].checked = false;  // lists hold indices of the measurement's transects
  // Transect 0 is unchecked, so its 50 % left edge is not listed.
  m.discharge[0].left = 50.0;
  // 7 % in transect 1 exceeds 5 %, so left_q_idx is {1}.
  m.discharge[1].left = 7.0;
  m.discharge[2].left = 1.0;
  // A zero right edge puts transect 2 in right_zero_idx and drives the warning status.
  m.discharge[2].right = 0.0;
  // A transect started at the right bank, written in lower case: its right edge is the first
  // ten ensembles of the file.
  m.transects[2].start_edge = "right";
  invalidate_file_ensembles(m.transects[2], {0, 1, 2});
  // More edge ensembles than the transect holds take all of them.
  m.transects[1].edges.left.number_ensembles = 500;
  // File ensembles 30..59 are 30 invalid ensembles, over 25 % of the transect.
  invalidate_file_ensembles(m.transects[1],
                            {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                             45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59});
  QAData qa;
  qa.edges_qa(m);
  // The lists hold indices into m.transects, so transect 1 stays 1 even though transect 0 is
  // skipped.
  EXPECT_EQ(std::vector<Index>{1}, qa.edges.left_q_idx);
  EXPECT_EQ(1, qa.edges.left_q);
  EXPECT_TRUE(qa.edges.right_q_idx.empty());
  EXPECT_EQ(std::vector<Index>{1}, qa.edges.invalid_transect_left_idx);
  EXPECT_EQ(std::vector<Index>{2}, qa.edges.invalid_transect_right_idx);
  EXPECT_EQ(std::vector<Index>{2}, qa.edges.right_zero_idx);
  EXPECT_EQ(2, qa.edges.right_zero);
  EXPECT_EQ(0, qa.edges.left_zero);
  // The zero right edge of transect 2 makes the status a warning.
  EXPECT_EQ("warning", qa.edges.status);
}

}  // namespace
}  // namespace dulo
