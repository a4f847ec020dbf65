// Least-squares solver for small dense over-determined systems A·x ≈ b by singular
// value decomposition; directions whose singular value is negligible are dropped, so a
// rank-deficient system yields its minimum-norm solution.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_SVDTooManyIterations = 50114,
};

class KXIDenseLinearSystemSolver {
public:
  KXIDenseLinearSystemSolver() = default;
  virtual ~KXIDenseLinearSystemSolver();
  KXIDenseLinearSystemSolver(const KXIDenseLinearSystemSolver&) = delete;
  KXIDenseLinearSystemSolver& operator=(const KXIDenseLinearSystemSolver&) = delete;

  // Starts a new system; expectedEquations 0xFFFFFFFF stands for as many as unknowns.
  KX_STATUS initialize(uint32_t numUnknowns, uint32_t expectedEquations);
  // Copies numUnknowns coefficients; 8 when memory runs out (earlier rows stay usable).
  KX_STATUS appendEquation(const double* coefficients, double rhs);
  // Least-squares solution into x[numUnknowns]. Overwrites the stored rows: one solve
  // per initialize.
  KX_STATUS solve(double* x);

  uint32_t getNumUnknowns() const { return m_numUnknowns; }
  uint32_t getNumEquations() const { return m_numEquations; }
  uint32_t getCapacity() const { return m_capacity; }

  static double* vec_alloc(uint32_t n);
  static void vec_dealloc(double* v);
  static double** mat_alloc(uint32_t rows, uint32_t cols);
  static void mat_dealloc(double** m, uint32_t rows, uint32_t cols);

  // a[m][n] becomes U; w[n] the singular values (unsorted, non-negative); v[n][n].
  static KX_STATUS svdcmp(double** a, uint32_t m, uint32_t n, double* w, double** v);
  // x = V · diag(1/w) · Uᵀ · b, with 1/0 taken as 0.
  static KX_STATUS svbksb(double** u, const double* w, double** v, uint32_t m, uint32_t n,
                          const double* b, double* x);

private:
  void freeSystem();
  bool grow(uint64_t needed);

  uint32_t m_numUnknowns = 0;
  uint32_t m_numEquations = 0;
  uint32_t m_capacity = 0;
  double** m_rows = nullptr;
  double* m_rhs = nullptr;
};

}  // namespace Kestrimond
