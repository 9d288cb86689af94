#include "dulo/discharge/QComp.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/transect/TransectData.h"

#include "TestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace dulo {
namespace {

const double nan = kNaN;
using test::arr;

// A river flowing east with the power law u = a (z/H)^b over a bed at depth H, crossed by a boat
// at speed B from the given bank. Cells of 0.25 m from 0.5 m below the surface down to `bottom`
// carry the mean velocity of their layer, so that the measured part of the discharge is exact.
struct PowerRiver {
  double a = 1.2, b = 1.0 / 6.0, depth = 4.0, boat = 0.8, bottom = 3.5;
  Index cells = 16, ensembles = 5;

  double layer_mean(double z_centre, double size) const {  // z above the bed
    const double hi = z_centre + size / 2, lo = z_centre - size / 2;
    return a * std::pow(depth, -b) * (std::pow(hi, b + 1) - std::pow(lo, b + 1)) / ((b + 1) * size);
  }
  // The true discharge of one ensemble of 1 s: boat speed times the integral of the profile.
  double q_ensemble() const { return boat * a * depth / (b + 1); }

  TransectData transect(const std::string& start_edge) const {
    TransectData t;
    t.start_edge = start_edge;
    t.date_time.ens_duration_sec = ArrayXd::Ones(ensembles);
    for (Index i = 0; i < ensembles; ++i)
      t.in_transect_idx.push_back(i);
    // From the left bank (north, for water flowing east) the boat heads south.
    const double v = start_edge == "Left" ? -boat : boat;
    ArrayXXd bt(4, ensembles);
    bt.row(0).setZero();
    bt.row(1).setConstant(-v);
    bt.row(2).setZero();
    bt.row(3).setZero();
    t.boat_vel.add_boat_object("TRDI", bt, ArrayXd::Constant(ensembles, 1200), "Earth", "BT");
    t.boat_vel.set_nav_reference("BT");
    t.boat_vel.bt_vel->interpolate = "Linear";
    const ArrayXd centres =
        ArrayXd::LinSpaced(cells, 0.625, 0.625 + 0.25 * static_cast<double>(cells - 1));
    t.depths.add_depth_object(
        ArrayXXd::Constant(4, ensembles, depth), "BT", ArrayXd::Constant(ensembles, 1200), 0.0,
        centres.replicate(1, ensembles), ArrayXXd::Constant(cells, ensembles, 0.25));
    t.depths.selected = "bt_depths";
    WaterData& w = t.w_vel;
    w.u_processed_mps = nans(cells, ensembles);
    w.v_processed_mps = nans(cells, ensembles);
    w.cells_above_sl = ArrayXXb::Constant(cells, ensembles, true);
    for (Index k = 0; k < cells; ++k)
      if (centres(k) + 0.125 <= bottom + 1e-12) {
        w.u_processed_mps.row(k).setConstant(layer_mean(depth - centres(k), 0.25));
        w.v_processed_mps.row(k).setZero();
      }
    return t;
  }
};

struct Parts {
  double top = 0, middle = 0, bottom = 0;
};

Parts discharge(const TransectData& t, const char* top, const char* bot, double exponent) {
  const ArrayXXd xprod = QComp::cross_product(t);
  const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
  Parts q;
  q.middle = nansum(QComp::discharge_middle_cells(xprod, t, dt));
  q.top = nansum(QComp::extrapolate_top(xprod, t, dt, top, exponent));
  q.bottom = nansum(QComp::extrapolate_bot(xprod, t, dt, bot, exponent));
  return q;
}

TEST(QComp, ExactPowerLawFromEitherBank) {
  const PowerRiver river;
  for (const char* bank : {"Left", "Right"}) {
    const Parts q = discharge(river.transect(bank), "Power", "Power", river.b);
    const double truth = static_cast<double>(river.ensembles) * river.q_ensemble();
    EXPECT_NEAR(truth, q.top + q.middle + q.bottom, 1e-9 * truth) << bank;
    // The top layer (surface to 0.5 m) and the bottom layer (3.5 m to the bed), exactly.
    const auto layer = [&](double z1, double z2) {  // heights above the bed
      return static_cast<double>(river.ensembles) * river.boat * river.a *
             std::pow(river.depth, -river.b) *
             (std::pow(z2, river.b + 1) - std::pow(z1, river.b + 1)) / (river.b + 1);
    };
    EXPECT_NEAR(layer(3.5, 4.0), q.top, 1e-9 * truth) << bank;
    EXPECT_NEAR(layer(0.0, 0.5), q.bottom, 1e-9 * truth) << bank;
  }
}

TEST(QComp, ConstantThreePointAndNoSlip) {
  PowerRiver river;
  river.ensembles = 1;
  // 3-Point: with 5 valid cells the constant extrapolation, with 6 the line through the top 3.
  for (const auto& [bottom, expect_line] :
       std::vector<std::pair<double, bool>>{{1.75, false}, {2.0, true}}) {
    river.bottom = bottom;
    const TransectData t = river.transect("Left");
    const ArrayXXd xprod = QComp::cross_product(t);
    const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
    ASSERT_EQ(expect_line ? 6 : 5, nancount(xprod));
    const double three = QComp::extrapolate_top(xprod, t, dt, "3-Point", river.b)(0);
    const double constant = QComp::extrapolate_top(xprod, t, dt, "Constant", river.b)(0);
    EXPECT_DOUBLE_EQ(xprod(0, 0) * 0.5, constant);
    if (expect_line) {
      // The line through (0.625, q0), (0.875, q1), (1.125, q2) integrated over 0 .. 0.5.
      const double q0 = xprod(0, 0), q1 = xprod(1, 0), q2 = xprod(2, 0);
      const double slope = (q2 - q0) / 0.5;
      const double mean_d = 0.875, mean_q = (q0 + q1 + q2) / 3;
      const double intercept = mean_q - slope * mean_d;
      EXPECT_NEAR(slope * 0.125 + intercept * 0.5, three, 1e-12);
    } else {
      EXPECT_DOUBLE_EQ(constant, three);
    }
  }
  // No Slip with every valid cell above 0.8 of the depth: the bottom-most one alone fits the
  // law, 0.45 = (0.8 ... ) from its layer.
  river.bottom = 2.0;
  const TransectData t = river.transect("Left");
  const ArrayXXd xprod = QComp::cross_product(t);
  const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
  const double no_slip = QComp::extrapolate_bot(xprod, t, dt, "No Slip", river.b)(0);
  // The bottom-most cell (centre 1.875 m, z = 2.125) holds the exact layer mean, so its fitted
  // coefficient is the river's and the bottom layer (2 m to the bed) comes out exactly.
  const double exact = river.boat * river.a * std::pow(river.depth, -river.b) *
                       std::pow(2.0, river.b + 1) / (river.b + 1);
  EXPECT_NEAR(exact, no_slip, 1e-12);
  EXPECT_EQ(0.0, QComp::extrapolate_bot(xprod, t, dt, "Unknown", river.b)(0));
}

// The power-law coefficient written out cell by cell, (b + 1) sum(q s) / sum((z + s/2)^(b+1) -
// (z - s/2)^(b+1)) over the cells whose integral is a real number, against the extrapolation's
// own on profiles with gaps, uneven cells and cells reaching below the bed.
TEST(QComp, PowerCoefficientOverGapsAndCellsBelowTheBed) {
  std::srand(11);
  const auto uniform = [] { return static_cast<double>(std::rand()) / RAND_MAX; };
  const Index cells = 30, ensembles = 40;
  ArrayXXd q(cells, ensembles), size(cells, ensembles), cell_depth(cells, ensembles);
  ArrayXd depth(ensembles);
  for (Index i = 0; i < ensembles; ++i) {
    depth(i) = 3.0 + 4.0 * uniform();
    // Touching cells of one size, or (every third ensemble) cells of uneven sizes with gaps.
    double top = 0.4;
    for (Index k = 0; k < cells; ++k) {
      size(k, i) = i % 3 == 0 ? 0.1 + 0.2 * uniform() : 0.25;
      cell_depth(k, i) = top + size(k, i) / 2;
      top += size(k, i) + (i % 3 == 0 ? 0.05 * uniform() : 0.0);
      q(k, i) = uniform() < 0.15 || cell_depth(k, i) > depth(i) + 0.2 ? nan : 0.5 + uniform();
    }
  }
  const ArrayXXd z = q.isNaN().select(nan, (-cell_depth).rowwise() + depth.transpose());
  for (const double b : {1.0 / 6.0, 0.37, 1.0}) {
    SCOPED_TRACE(b);
    const ArrayXd bot =
        QComp::discharge_bot("Power", b, ArrayXi::Zero(ensembles), ArrayXd::Ones(ensembles), q,
                             size, cell_depth, depth, ArrayXd::Ones(ensembles), z);
    for (Index i = 0; i < ensembles; ++i) {
      double s1 = 0, s2 = 0;
      for (Index k = 0; k < cells; ++k) {
        if (!std::isnan(q(k, i)))
          s1 += q(k, i) * size(k, i);
        const double t2 =
            std::pow(z(k, i) + size(k, i) / 2, b + 1) - std::pow(z(k, i) - size(k, i) / 2, b + 1);
        if (!std::isnan(t2))
          s2 += t2;
      }
      // bottom = (coef / (b + 1)) * 1^(b + 1) with coef = (b + 1) s1 / s2
      EXPECT_NEAR(s1 / s2, bot(i), 1e-12 * std::abs(s1 / s2)) << i;
    }
  }
}

TEST(QComp, ExpandedDeltaTimeOfTheAcquisitionProgram) {
  PowerRiver river;
  river.ensembles = 6;
  TransectData t = river.transect("Left");
  t.boat_vel.bt_vel->interpolate = "None";  // "WR2"
  t.date_time.ens_duration_sec = arr({1, 2, 1, 1.5, 0.5, 2});
  for (Index i : {2, 3, 4})
    t.w_vel.u_processed_mps.col(i).setConstant(nan);
  const ArrayXXd xprod = QComp::cross_product(t);
  // The first ensemble weighs nothing; the one after three invalid ones carries their time.
  test::expect_arrays_near(arr({nan, 2, nan, nan, nan, 1 + 1.5 + 0.5 + 2}),
                           QComp::ensemble_delta_t(t, xprod));
  t.boat_vel.bt_vel->interpolate = "Linear";
  test::expect_arrays_near(arr({1, 2, 1, 1.5, 0.5, 2}), QComp::ensemble_delta_t(t, xprod));
}

TEST(QComp, RunsAndGroups) {
  ArrayXb b(7);
  b << true, false, false, true, true, true, false;
  const auto [falses, trues] = QComp::compute_run_length(b);
  EXPECT_EQ((std::vector<Index>{2, 1}), falses);
  EXPECT_EQ((std::vector<Index>{1, 3}), trues);
  // Runs of equal distances; the one reaching the end is not reported, NaN never equals.
  const auto groups = QComp::group_consecutives(arr({0, 1, 1, 1, 2, nan, nan, 3, 3}));
  EXPECT_EQ((std::vector<std::vector<Index>>{{1, 2, 3}}), groups);
  EXPECT_TRUE(QComp::group_consecutives(ArrayXd()).empty());
}

// The transect's water validity as its interpolation would leave it: the cells with a velocity.
void mark_valid_cells(TransectData& t) {
  WaterData& w = t.w_vel;
  w.valid_data = Array3b(9, w.u_processed_mps.rows(), w.u_processed_mps.cols(), false);
  for (Index r = 0; r < 9; ++r)
    w.valid_data(r) = !w.u_processed_mps.isNaN();
}

TEST(QComp, EnsemblesWithoutCellsTakeTheirNeighboursUnitDischarge) {
  PowerRiver river;
  river.ensembles = 7;
  TransectData t = river.transect("Left");
  for (Index i : {0, 3, 4})
    t.w_vel.u_processed_mps.col(i).setConstant(nan);
  const ArrayXXd xprod = QComp::cross_product(t);
  const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
  QComp q;
  q.middle_cells = QComp::discharge_middle_cells(xprod, t, dt);
  q.middle_ens = nansum_cols(q.middle_cells);
  q.top_ens = QComp::extrapolate_top(xprod, t, dt, "Power", river.b);
  q.bottom_ens = QComp::extrapolate_bot(xprod, t, dt, "Power", river.b);
  EXPECT_EQ(0.0, q.middle_ens(3));
  q.interpolate_no_cells(t);
  // The river is the same everywhere: each ensemble of the gap gets a whole ensemble's
  // discharge, all of it as middle discharge (its top and bottom stay missing).
  EXPECT_NEAR(river.q_ensemble(), q.middle_ens(3), 1e-9);
  EXPECT_NEAR(river.q_ensemble(), q.middle_ens(4), 1e-9);
  EXPECT_TRUE(std::isnan(q.middle_ens(0)));  // before the first ensemble with discharge
  EXPECT_NEAR(nansum(q.middle_ens), q.middle, 1e-12);
}

TEST(QComp, InterpolatedShareOfTheDischarge) {
  PowerRiver river;
  river.ensembles = 6;
  TransectData t = river.transect("Left");
  for (Index i : {1, 2, 3})
    t.w_vel.u_processed_mps.col(i).setConstant(nan);
  mark_valid_cells(t);
  const ArrayXXd xprod = QComp::cross_product(t);
  for (const char* interpolation : {"None", "Linear"}) {
    t.boat_vel.bt_vel->interpolate = interpolation;
    const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
    const ArrayXXd mid = QComp::discharge_middle_cells(xprod, t, dt);
    const ArrayXd top = QComp::extrapolate_top(xprod, t, dt, "Power", river.b);
    const ArrayXd bot = QComp::extrapolate_bot(xprod, t, dt, "Power", river.b);
    const auto [int_cells, int_ens] = QComp::discharge_interpolated(top, mid, bot, t);
    EXPECT_EQ(0.0, int_cells);  // every cell with a velocity is a measured one
    if (std::string(interpolation) == "None") {
      // Ensemble 4 carries the time of the three before it: 3/4 of its discharge is theirs.
      const double q4 = nansum(mid.col(4)) + top(4) + bot(4);
      EXPECT_NEAR(0.75 * q4, int_ens, 1e-12);
      EXPECT_NEAR(4.0 * river.q_ensemble(), q4, 1e-9);
    } else {
      EXPECT_EQ(0.0, int_ens);  // the invalid ensembles have no discharge of their own
    }
  }
}

TEST(QComp, EdgeEnsemblesAndDischarge) {
  PowerRiver river;
  river.ensembles = 25;
  for (const char* bank : {"Left", "Right"}) {
    SCOPED_TRACE(bank);
    TransectData t = river.transect(bank);
    t.adcp.manufacturer = "TRDI";
    for (Index i : {0, 1, 2})
      t.w_vel.u_processed_mps.col(i).setConstant(nan);
    mark_valid_cells(t);
    t.edges.populate_data("Fixed", "MeasMag");
    t.edges.left.populate_data("Triangular", 6.0, 10);
    t.edges.right.populate_data("Triangular", 6.0, 10);
    // The start edge takes the first ten valid ensembles, the other the last ten.
    const std::vector<Index> start = QComp::edge_ensembles(bank, t);
    const std::vector<Index> end =
        QComp::edge_ensembles(std::string(bank) == "Left" ? "right" : "left", t);
    ASSERT_EQ(10u, start.size());
    EXPECT_EQ(3, start.front());
    EXPECT_EQ(12, start.back());
    EXPECT_EQ(15, end.front());
    EXPECT_EQ(24, end.back());

    // Triangular: 0.3535 x depth x mean measured velocity x distance, positive downstream.
    const auto [q_left, idx_left] = QComp::discharge_edge("left", t);
    double mean = 0.0;
    Index n = 0;
    for (Index k = 0; k < river.cells; ++k)
      if (!std::isnan(t.w_vel.u_processed_mps(k, 5))) {
        mean += t.w_vel.u_processed_mps(k, 5);
        ++n;
      }
    mean /= static_cast<double>(n);
    EXPECT_NEAR(0.3535 * river.depth * mean * 6.0, q_left, 1e-12);
    // Custom 0.5: exactly 0.5 / 0.3535 of the triangular edge.
    t.edges.left.populate_data("Custom", 6.0, 10, 0.5);
    EXPECT_NEAR(q_left * 0.5 / 0.3535, QComp::discharge_edge("left", t).first, 1e-12);
    // Variable rectangular with the distance equal to the depth.
    t.edges.left.populate_data("Rectangular", river.depth, 10);
    t.edges.rec_edge_method = "Variable";
    const double e = std::exp(-4.0);
    EXPECT_NEAR((1 - 0.0875 * (1 - e)) / (1 - 0.35 * e), QComp::edge_coef("left", t), 1e-12);
  }
  // "Profile": the 1/6 law fitted to each edge ensemble gives this river's depth-averaged
  // velocity a / (b + 1) exactly.
  {
    TransectData t = river.transect("Right");
    t.adcp.manufacturer = "TRDI";
    mark_valid_cells(t);
    t.edges.populate_data("Fixed", "Profile");
    t.edges.left.populate_data("Triangular", 6.0, 10);
    const auto [sign, magnitude] = QComp::edge_velocity(QComp::edge_ensembles("left", t), t,
                                                        std::nullopt, std::nullopt, std::nullopt);
    EXPECT_NEAR(river.a / (river.b + 1), magnitude, 1e-12);
    EXPECT_EQ(1.0, sign);
  }
  // "VectorProf": the mean profile of the edge ensembles, extrapolated with the river's own law,
  // gives its depth-averaged velocity normal to the track, signed for the start bank; without
  // valid water nothing. A 20 % side-lobe cutoff (3.2 m) drops the deepest measured cell.
  for (const char* bank : {"Left", "Right"}) {
    SCOPED_TRACE(bank);
    TransectData t = river.transect(bank);
    t.adcp.manufacturer = "SonTek";
    mark_valid_cells(t);
    t.extrap.set_extrap_data("Power", "Power", river.b);
    t.edges.populate_data("Fixed", "VectorProf");
    t.edges.left.populate_data("Triangular", 6.0, 10);
    t.w_vel.sl_cutoff_percent = 20.0;
    const std::vector<Index> idx = QComp::edge_ensembles("left", t);
    const auto [sign, magnitude] =
        QComp::edge_velocity(idx, t, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(std::string(bank) == "Left" ? 1.0 : -1.0, sign);
    EXPECT_NEAR(river.a / (river.b + 1), sign * magnitude, 1e-12);
    // A wrong law moves it; the override is honoured.
    const auto constant = QComp::edge_velocity_sontek(idx, t, "Constant", "No Slip", 0.1667);
    EXPECT_GT(std::abs(std::abs(constant.first) - river.a / (river.b + 1)), 1e-3);
    t.w_vel.u_processed_mps.setConstant(nan);
    mark_valid_cells(t);
    EXPECT_EQ(std::make_pair(0.0, 1.0), QComp::edge_velocity_sontek(idx, t));
  }
  // Another maker's edge ensembles are the first and last ones, valid or not.
  TransectData t = river.transect("Left");
  t.adcp.manufacturer = "SonTek";
  t.edges.left.populate_data("Triangular", 6.0, 10);
  EXPECT_EQ(0, QComp::edge_ensembles("left", t).front());
  // Without a valid water velocity an edge carries nothing.
  t.adcp.manufacturer = "TRDI";
  t.edges.populate_data("Fixed", "MeasMag");
  t.edges.left.populate_data("Triangular", 6.0, 10);
  t.w_vel.u_processed_mps.setConstant(nan);
  mark_valid_cells(t);
  EXPECT_EQ(0.0, QComp::discharge_edge("left", t).first);
}

TEST(QComp, WholeTransectFromEitherBank) {
  PowerRiver river;
  river.ensembles = 20;
  double totals[2] = {0, 0};
  int k = 0;
  for (const char* bank : {"Left", "Right"}) {
    TransectData t = river.transect(bank);
    t.adcp.manufacturer = "TRDI";
    mark_valid_cells(t);
    t.edges.populate_data("Fixed", "MeasMag");
    t.edges.left.populate_data("Triangular", 6.0, 10);
    t.edges.right.populate_data("User Q", std::nullopt, 10, std::nullopt, 2.5);
    t.extrap.populate_data("Power", "Power", river.b);
    QComp q;
    q.populate_data(t);
    const double truth = static_cast<double>(river.ensembles) * river.q_ensemble();
    EXPECT_NEAR(truth, q.top + q.middle + q.bottom, 1e-9 * truth) << bank;
    EXPECT_EQ(2.5, q.right);
    EXPECT_TRUE(q.right_idx.empty());
    EXPECT_GT(q.left, 0.0);
    EXPECT_DOUBLE_EQ(q.left + q.right + q.top + q.middle + q.bottom, q.total_uncorrected);
    EXPECT_EQ(q.total_uncorrected, q.total);
    EXPECT_EQ(0.0, q.int_cells);
    EXPECT_EQ(0.0, q.int_ens);
    // Overriding the extrapolation: a constant top of the topmost cell.
    QComp constant;
    constant.populate_data(t, "Constant", "Power", river.b);
    EXPECT_LT(constant.top, q.top);
    QComp same_exponent;
    same_exponent.populate_data(t, "Power", "Power");
    EXPECT_DOUBLE_EQ(q.top, same_exponent.top);
    // A moving-bed correction scales the measured and extrapolated parts, never the edges; a
    // factor that could not be computed leaves the total uncorrected.
    QComp corrected;
    corrected.correction_factor = 1.1;
    corrected.populate_data(t);
    EXPECT_DOUBLE_EQ(q.total_uncorrected, corrected.total_uncorrected);
    EXPECT_DOUBLE_EQ(q.left + q.right + 1.1 * (q.top + q.middle + q.bottom), corrected.total);
    QComp unknown;
    unknown.correction_factor.reset();
    unknown.populate_data(t);
    EXPECT_EQ(unknown.total_uncorrected, unknown.total);
    totals[k++] = q.total;
  }
  EXPECT_NEAR(totals[0], totals[1], 1e-9 * totals[0]);
}

// The whole transect's top and bottom are the extrapolations' own, also where a valid cell
// reaches below the bed: the bottom leaves it out, and with a whole exponent (b = 1, whose
// powers of a negative height are real) the top keeps it.
TEST(QComp, WholeTransectExtrapolatesLikeItsParts) {
  PowerRiver river;
  TransectData t = river.transect("Left");
  // A valid cell centred 0.125 m below the bed (a depth source reading too shallow).
  t.w_vel.u_processed_mps.row(14).setConstant(0.3);
  t.w_vel.v_processed_mps.row(14).setZero();
  t.adcp.manufacturer = "TRDI";
  mark_valid_cells(t);
  t.edges.populate_data("Fixed", "MeasMag");
  const ArrayXXd xprod = QComp::cross_product(t);
  const ArrayXd dt = QComp::ensemble_delta_t(t, xprod);
  for (const double b : {1.0 / 6.0, 1.0}) {
    SCOPED_TRACE(b);
    t.extrap.populate_data("Power", "Power", b);
    QComp q;
    q.populate_data(t);
    EXPECT_DOUBLE_EQ(nansum(QComp::extrapolate_top(xprod, t, dt, "Power", b)), q.top);
    EXPECT_DOUBLE_EQ(nansum(QComp::extrapolate_bot(xprod, t, dt, "Power", b)), q.bottom);
  }
}

}  // namespace
}  // namespace dulo
