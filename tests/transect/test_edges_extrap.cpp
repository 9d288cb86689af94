/*
 * Tests the edge and extrapolation records: what a fresh EdgeData holds and what populate_data
 * fills in, how Edges::change_property sends a value to one edge or to the shared settings, and
 * that ExtrapData keeps its first populated values as the originals. Each property is set by name
 * with a value that may be a number, text or std::monostate. A wrong name or a wrong kind of value
 * throws std::invalid_argument.
 */
#include "dulo/transect/Edges.h"
#include "dulo/transect/ExtrapData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dulo {
namespace {

TEST(EdgeData, NewAndPopulated) {
  EdgeData fresh;
  EXPECT_TRUE(fresh.type.empty());
  EXPECT_FALSE(fresh.number_ensembles.has_value());

  EdgeData e;
  // Given only a type, populate_data sets the ensemble count to 10 and leaves every optional field
  // empty.
  e.populate_data("Triangular");
  EXPECT_EQ("Triangular", e.type);
  EXPECT_EQ(10, e.number_ensembles);
  EXPECT_FALSE(e.distance_m.has_value());
  EXPECT_FALSE(e.cust_coef.has_value());
  EXPECT_FALSE(e.user_discharge_cms.has_value());

  // The arguments are type, distance, ensemble count, custom coefficient (left empty here) and
  // user discharge.
  e.populate_data("User Q", 4.2, 15, std::nullopt, 1.25);
  EXPECT_EQ(4.2, e.distance_m);
  EXPECT_EQ(15, e.number_ensembles);
  EXPECT_EQ(1.25, e.user_discharge_cms);
}

TEST(Edges, ChangePropertyReachesOnlyTheNamedEdge) {
  Edges edges;
  edges.populate_data("Fixed", "MeasMag");
  edges.left.populate_data("Triangular", 3.0);
  edges.right.populate_data("Rectangular", 5.0);

  edges.change_property("distance_m", 7.5, "right");
  EXPECT_EQ(7.5, edges.right.distance_m);
  EXPECT_EQ(3.0, edges.left.distance_m);

  edges.change_property("type", std::string("Custom"), "left");
  edges.change_property("cust_coef", std::string("0.91"), "left");  // text of a number
  // A double holding a whole number is accepted as the count; 2.5 is refused below.
  edges.change_property("number_ensembles", 20.0, "left");
  EXPECT_EQ("Custom", edges.left.type);
  EXPECT_EQ(0.91, edges.left.cust_coef);
  EXPECT_EQ(20, edges.left.number_ensembles);
  EXPECT_EQ("Rectangular", edges.right.type);

  // With no edge named, the property is one shared by both edges.
  edges.change_property("vel_method", std::string("VectorProf"));
  edges.change_property("rec_edge_method", std::string("Variable"));
  EXPECT_EQ("VectorProf", edges.vel_method);
  EXPECT_EQ("Variable", edges.rec_edge_method);

  edges.change_property("user_discharge_cms", std::monostate{}, "right");  // empties it
  EXPECT_FALSE(edges.right.user_discharge_cms.has_value());

  const Edges before = edges;
  // The refusals are an unknown edge, an unknown property, text that is not a number, a count that
  // is not whole, and a number given for text.
  EXPECT_THROW(edges.change_property("distance_m", 1.0, "middle"), std::invalid_argument);
  EXPECT_THROW(edges.change_property("colour", 1.0), std::invalid_argument);
  EXPECT_THROW(edges.change_property("distance_m", std::string("far"), "left"),
               std::invalid_argument);
  EXPECT_THROW(edges.change_property("number_ensembles", 2.5, "left"), std::invalid_argument);
  EXPECT_THROW(edges.change_property("type", 3.0, "left"), std::invalid_argument);
  EXPECT_EQ(before, edges);  // a refused change leaves the record as it was
}

TEST(ExtrapData, FirstSetValuesSurviveLaterChanges) {
  ExtrapData x;
  EXPECT_TRUE(x.top_method.empty());
  EXPECT_FALSE(x.exponent.has_value());

  x.populate_data("Power", "Power", std::string("0.1667"));  // as the MMT file stores it
  EXPECT_EQ(0.1667, x.exponent);
  EXPECT_EQ(0.1667, x.exponent_orig);
  EXPECT_EQ("Power", x.top_method_orig);

  // set_extrap_data changes only the current fields; the _orig fields keep what populate_data set.
  x.set_extrap_data("Constant", "No Slip", 0.25);
  EXPECT_EQ("Constant", x.top_method);
  EXPECT_EQ("No Slip", x.bot_method);
  EXPECT_EQ(0.25, x.exponent);
  EXPECT_EQ("Power", x.top_method_orig);
  EXPECT_EQ("Power", x.bot_method_orig);
  EXPECT_EQ(0.1667, x.exponent_orig);

  x.set_property("top_method", std::string("3-Point"));
  x.set_property("exponent", std::string("0.2"));
  EXPECT_EQ("3-Point", x.top_method);
  EXPECT_EQ(0.2, x.exponent);
  EXPECT_THROW(x.set_property("slope", 1.0), std::invalid_argument);

  ExtrapData bad;
  // An exponent text that cannot be read as a number throws before any field is set.
  EXPECT_THROW(bad.populate_data("Power", "Power", std::string("one sixth")),
               std::invalid_argument);
  EXPECT_TRUE(bad.top_method.empty());  // nothing set on failure
  ExtrapData numeric;
  numeric.populate_data("Power", "No Slip", 1.0 / 6.0);
  EXPECT_EQ(1.0 / 6.0, numeric.exponent_orig);
}

}  // namespace
}  // namespace dulo
