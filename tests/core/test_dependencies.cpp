// Each third-party library Dulo builds on, exercised once through the same link targets the
// core uses, so that a missing or broken package shows here first.
#include <GeographicLib/UTMUPS.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/tools/minima.hpp>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <Eigen/Dense>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#include <matio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// A single equation x0 + x1 + x2 = 3 has infinitely many solutions; the complete orthogonal
// decomposition returns the minimum-norm one, so every component is 1.
TEST(Dependencies, EigenSolvesMinimumNorm) {
  Eigen::MatrixXd a(1, 3);
  a << 1, 1, 1;
  Eigen::VectorXd b(1);
  b << 3;
  const Eigen::VectorXd x = a.completeOrthogonalDecomposition().solve(b);
  EXPECT_NEAR(1.0, x(0), 1e-12);
  EXPECT_NEAR(1.0, x(2), 1e-12);
}

TEST(Dependencies, BoostMathQuantileAndMinimiser) {
  boost::math::students_t t(10);
  // Two-sided 95 % critical value of Student's t with 10 degrees of freedom.
  EXPECT_NEAR(2.228138851986274, boost::math::quantile(t, 0.975), 1e-12);
  // The last argument asks for 40 bits of precision; the parabola's minimum at 0.3 lies inside the
  // bracket [0, 1].
  const auto [xmin, fmin] = boost::math::tools::brent_find_minima(
      [](double x) { return (x - 0.3) * (x - 0.3); }, 0.0, 1.0, 40);
  EXPECT_NEAR(0.3, xmin, 1e-8);
  EXPECT_NEAR(0.0, fmin, 1e-12);
}

TEST(Dependencies, GeographicLibUtm) {
  int zone = 0;
  bool northp = false;
  double x = 0, y = 0;
  // The Tanana River at Nenana, Alaska.
  GeographicLib::UTMUPS::Forward(64.56, -149.09, zone, northp, x, y);
  EXPECT_EQ(6, zone);
  EXPECT_TRUE(northp);
  EXPECT_NEAR(7162000.0, y, 5000.0);
}

TEST(Dependencies, QhullDelaunay) {
  // Four corners of a square plus its centre: cocircular corners need the Qt/Qz options.
  coordT pts[] = {0, 0, 1, 0, 0, 1, 1, 1, 0.5, 0.5};
  qhT qh_qh;
  qhT* qh = &qh_qh;
  QHULL_LIB_CHECK
  qh_zero(qh, stderr);
  // "d" builds a Delaunay triangulation, and Qt makes the output triangular.
  char flags[] = "qhull d Qt Qbb Qc Qz Q12";
  const int exitcode = qh_new_qhull(qh, 2, 5, pts, False, flags, nullptr, stderr);
  ASSERT_EQ(0, exitcode);
  int triangles = 0;
  facetT* facet;
  // FORALLfacets walks the facets through the variables named `qh` and `facet`; upper Delaunay
  // facets are not part of the triangulation and are skipped.
  FORALLfacets {
    if (!facet->upperdelaunay)
      ++triangles;
  }
  // The centre point splits the square into four triangles.
  EXPECT_EQ(4, triangles);
  // qh_freeqhull leaves qhull's short-term memory in place, so qh_memfreeshort is needed to
  // release it.
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
}

TEST(Dependencies, PugixmlAndJson) {
  pugi::xml_document doc;
  ASSERT_TRUE(
      doc.load_string("<WinRiver><Project Name=\"x\"><Site_Information/></Project></WinRiver>"));
  EXPECT_STREQ("x", doc.child("WinRiver").child("Project").attribute("Name").value());
  const auto j = nlohmann::json::parse(R"({"q": [1.5, null]})");
  EXPECT_DOUBLE_EQ(1.5, j["q"][0].get<double>());
  EXPECT_TRUE(j["q"][1].is_null());
}

TEST(Dependencies, MatioWritesAndReadsCompressedLevel5) {
  const auto path = std::filesystem::temp_directory_path() / "dulo_dependency_check.mat";
  {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(nullptr, mat);
    double values[] = {1.5, 2.5, 3.5};
    size_t dims[2] = {1, 3};
    matvar_t* var = Mat_VarCreate("q", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values, 0);
    ASSERT_EQ(0, Mat_VarWrite(mat, var, MAT_COMPRESSION_ZLIB));
    Mat_VarFree(var);
    Mat_Close(mat);
  }
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(nullptr, mat);
  matvar_t* var = Mat_VarRead(mat, "q");
  ASSERT_NE(nullptr, var);
  // dims[1] is the column count of the 1 x 3 row vector that was written.
  EXPECT_EQ(3u, var->dims[1]);
  EXPECT_EQ(2.5, static_cast<const double*>(var->data)[1]);
  Mat_VarFree(var);
  Mat_Close(mat);
  std::filesystem::remove(path);
}

}  // namespace
