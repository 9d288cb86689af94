// The start edge names a bank whatever its capitalization: the edges take their ensembles and
// the discharge takes its sign from the same reading of it.
#include "dulo/discharge/QComp.h"

#include "PowerLawTransects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo {
namespace {

using test::PowerLawRiver;

TEST(StartEdge, AnyCapitalizationIsTheSameBank) {
  const PowerLawRiver river;
  const struct {
    const char* bank;
    std::vector<std::string> spellings;
  } banks[] = {{"Right", {"right", "RIGHT", "rIGHT"}}, {"Left", {"left", "LEFT"}}};
  for (const auto& [bank, spellings] : banks) {
    // With the edge velocity of TRDI transects (measured) and of SonTek ones (extrapolated).
    for (const char* edge_method : {"MeasMag", "VectorProf"}) {
      TransectData reference = river.transect(bank);
      reference.edges.vel_method = edge_method;
      reference.adcp.manufacturer = std::string(edge_method) == "MeasMag" ? "TRDI" : "SonTek";
      QComp expected;
      expected.populate_data(reference);
      ASSERT_GT(expected.total, 0.0);
      ASSERT_GT(expected.left, 0.0);
      ASSERT_GT(expected.right, 0.0);
      for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling + " " + edge_method);
        TransectData t = reference;
        t.start_edge = spelling;
        QComp q;
        q.populate_data(t);
        EXPECT_EQ(expected.left_idx, q.left_idx);
        EXPECT_EQ(expected.right_idx, q.right_idx);
        EXPECT_EQ(expected.left, q.left);
        EXPECT_EQ(expected.right, q.right);
        EXPECT_EQ(expected.middle, q.middle);
        EXPECT_EQ(expected.total, q.total);
        const ArrayXXd x = QComp::cross_product(t.w_vel.u_processed_mps, t.w_vel.v_processed_mps,
                                                t.boat_vel.bt_vel->u_processed_mps,
                                                t.boat_vel.bt_vel->v_processed_mps, spelling);
        EXPECT_TRUE((x.isNaN() || x > 0.0).all());
      }
    }
  }
}

}  // namespace
}  // namespace dulo
