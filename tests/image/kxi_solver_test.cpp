/*
 * Tests a dense linear solver that is fed one equation at a time and then asked for the
 * least-squares solution, or the one of minimum norm when the equations leave freedom. The order
 * of calls is initialize with the number of unknowns and an expected equation count, then
 * appendEquation for each row, then solve into an array with one slot per unknown. Besides fixed
 * systems, the tests cover the optimality condition on random data, the growth of the storage, and
 * the reuse of one solver for a second system.
 */
#include "image/kxi_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Kestrimond;

namespace {

// One system in plain vectors: rows[i] holds the coefficients of equation i and must have as many
// entries as there are unknowns, and rhs[i] is its right-hand side.
struct SystemCase {
  const char* name;
  uint32_t unknowns;
  std::vector<std::vector<double>> rows;
  std::vector<double> rhs;
  std::vector<double> expected;
};

std::vector<double> solveSystem(const SystemCase& c) {
  KXIDenseLinearSystemSolver solver;
  // EXPECT is used here because the ASSERT macros return without a value and so cannot be used in
  // a function that returns a vector.
  EXPECT_EQ(solver.initialize(c.unknowns, 8), KX_STS_Success);
  for (size_t i = 0; i < c.rows.size(); ++i)
    EXPECT_EQ(solver.appendEquation(c.rows[i].data(), c.rhs[i]), KX_STS_Success);
  // The -999 filler makes an entry that solve leaves unwritten show up as a wrong result.
  std::vector<double> x(c.unknowns, -999.0);
  EXPECT_EQ(solver.solve(x.data()), KX_STS_Success);
  return x;
}

}  // namespace

TEST(DenseLinearSystemSolver, SolvesLeastSquaresAndMinimumNormSystems) {
  // For the repeated equation x + y = 2 both (2, 0) and (1, 1) are exact, and the smaller norm
  // selects (1, 1). The same rule gives 0 to an unknown that appears in no equation, and (0, 0) to
  // the all-zero system even though 0 = 1 cannot be met.
  const SystemCase cases[] = {
      {"consistent over-determined", 2, {{1, 0}, {0, 1}, {1, 1}}, {1, 2, 3}, {1, 2}},
      // Identical equations: one singular value is zero and must be discarded.
      {"rank deficient gives minimum norm", 2, {{1, 1}, {1, 1}}, {2, 2}, {1, 1}},
      {"rank deficient with three unknowns", 3, {{1, 1, 0}, {2, 2, 0}}, {2, 4}, {1, 1, 0}},
      // Line fit through (0,0), (1,1), (2,3): slope 1.5, intercept -1/6.
      {"inconsistent line fit", 2, {{0, 1}, {1, 1}, {2, 1}}, {0, 1, 3}, {1.5, -1.0 / 6.0}},
      {"square system", 3, {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, {3, 5, 5}, {1, 1, 1}},
      {"all-zero system", 2, {{0, 0}, {0, 0}}, {1, 1}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = solveSystem(c);
    for (uint32_t j = 0; j < c.unknowns; ++j) EXPECT_NEAR(x[j], c.expected[j], 1e-9) << j;
  }
}

TEST(DenseLinearSystemSolver, RecoversAffineTransformFromFourCorners) {
  // The geo-referencing use: eight equations in the six affine parameters.
  const double xRes = 0.5, yRot = 0.01, xRot = -0.02, yRes = -0.5, x0 = 500000.0, y0 = 4e6;
  const double corners[4][2] = {{0, 0}, {999, 0}, {999, 799}, {0, 799}};
  KXIDenseLinearSystemSolver solver;
  ASSERT_EQ(solver.initialize(6, 8), KX_STS_Success);
  // Each corner gives two equations, one for x in the first three unknowns and one for y in the
  // last three. Corner (999, 0) yields gx = 500000 + 499.5 = 500499.5 and gy = 4000000 + 9.99 =
  // 4000009.99.
  for (const auto& p : corners) {
    const double gx = x0 + p[0] * xRes + p[1] * xRot;
    const double gy = y0 + p[0] * yRot + p[1] * yRes;
    const double rowX[6] = {p[0], p[1], 1, 0, 0, 0};
    const double rowY[6] = {0, 0, 0, p[0], p[1], 1};
    ASSERT_EQ(solver.appendEquation(rowX, gx), KX_STS_Success);
    ASSERT_EQ(solver.appendEquation(rowY, gy), KX_STS_Success);
  }
  double x[6];
  ASSERT_EQ(solver.solve(x), KX_STS_Success);
  const double expected[6] = {xRes, xRot, x0, yRot, yRes, y0};
  // The tolerance scales with the parameter, since the unknowns differ by many orders of
  // magnitude: about 1.5e-6 for 0.5, but about 4 for 4e6.
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], expected[j], 1e-6 * (1 + std::fabs(expected[j])));
}

TEST(DenseLinearSystemSolver, LeastSquaresResidualIsOrthogonalToColumns) {
  // Independent check of optimality: Aᵀ(Ax − b) = 0 for the least-squares solution.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-10.0, 10.0);
  const uint32_t m = 40, n = 5;
  std::vector<std::vector<double>> a(m, std::vector<double>(n));
  std::vector<double> b(m);
  KXIDenseLinearSystemSolver solver;
  // The all-ones count stands for as many equations as unknowns, here 5, so the 40 appended rows
  // go well beyond what was announced.
  ASSERT_EQ(solver.initialize(n, 0xFFFFFFFFu), KX_STS_Success);
  for (uint32_t i = 0; i < m; ++i) {
    for (auto& v : a[i]) v = dist(rng);
    b[i] = dist(rng);
    ASSERT_EQ(solver.appendEquation(a[i].data(), b[i]), KX_STS_Success);
  }
  std::vector<double> x(n);
  ASSERT_EQ(solver.solve(x.data()), KX_STS_Success);
  for (uint32_t j = 0; j < n; ++j) {
    double dot = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
      double r = -b[i];
      for (uint32_t k = 0; k < n; ++k) r += a[i][k] * x[k];
      dot += a[i][j] * r;
    }
    EXPECT_NEAR(dot, 0.0, 1e-8) << j;
  }
}

TEST(DenseLinearSystemSolver, CapacityGrowsInSteps) {
  const struct {
    uint32_t unknowns, expected, appended, capacity;
  } cases[] = {
      {6, 8, 0, 32},
      {6, 0xFFFFFFFFu, 0, 32},  // as many equations as unknowns
      {6, 32, 0, 64},           // strictly greater than the expected count
      {6, 8, 32, 32},
      {6, 8, 33, 64},
      {40, 0xFFFFFFFFu, 0, 64},
  };
  for (const auto& c : cases) {
    KXIDenseLinearSystemSolver solver;
    ASSERT_EQ(solver.initialize(c.unknowns, c.expected), KX_STS_Success);
    std::vector<double> row(c.unknowns, 1.0);
    // The rows are identical and their right-hand sides conflict, which does not matter because
    // this system is never solved. The 33rd row is the first that no longer fits a capacity of 32.
    for (uint32_t i = 0; i < c.appended; ++i)
      ASSERT_EQ(solver.appendEquation(row.data(), double(i)), KX_STS_Success);
    EXPECT_EQ(solver.getCapacity(), c.capacity) << c.expected << " " << c.appended;
    EXPECT_EQ(solver.getNumEquations(), c.appended);
  }
}

TEST(DenseLinearSystemSolver, InitializeStartsANewSystem) {
  KXIDenseLinearSystemSolver solver;
  ASSERT_EQ(solver.initialize(2, 8), KX_STS_Success);
  const double junk[2] = {5, 7};
  ASSERT_EQ(solver.appendEquation(junk, 100), KX_STS_Success);
  // The second initialize also changes the number of unknowns. If the junk equation survived, 2x =
  // 6 would no longer give exactly 3.
  ASSERT_EQ(solver.initialize(1, 8), KX_STS_Success);
  EXPECT_EQ(solver.getNumEquations(), 0u);
  const double one[1] = {2};
  ASSERT_EQ(solver.appendEquation(one, 6), KX_STS_Success);
  double x[1];
  ASSERT_EQ(solver.solve(x), KX_STS_Success);
  EXPECT_NEAR(x[0], 3.0, 1e-12);
}

TEST(DenseLinearSystemSolver, MatrixHelpersZeroFill) {
  double** m = KXIDenseLinearSystemSolver::mat_alloc(3, 4);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m[i][j], 0.0);
  // The dimensions passed here are the same rows and columns that were given to mat_alloc.
  KXIDenseLinearSystemSolver::mat_dealloc(m, 3, 4);
}
