/*
 * Collects the equations of a linear system row by row and solves them in the least-squares sense.
 * initialize empties the object and reserves room, appendEquation copies rows into m_rows and
 * m_rhs, and solve factors those rows in place with svdcmp, zeroes the weak singular values and
 * lets svbksb form x. Because the factorisation overwrites m_rows, a further solve needs
 * initialize and fresh equations first. Allocation is non-throwing throughout, so running out of
 * memory comes back as a status.
 */
#include "image/kxi_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Kestrimond {

namespace {

// Capacity rule: the smallest multiple of 32 above the wanted count, kept in 64 bits
// so a huge request fails the allocation instead of wrapping to a small capacity.
uint64_t capacityAbove(uint64_t count) { return (count / 32 + 1) * 32; }

// sqrt(a² + b²) without overflow or destructive underflow.
double hypotenuse(double a, double b) {
  const double absA = std::fabs(a);
  const double absB = std::fabs(b);
  // Dividing by the larger magnitude keeps r at most 1, so its square cannot overflow. For 3 and
  // 4, r is 0.75 and the result 4 · sqrt(1.5625) = 5.
  if (absA > absB) {
    const double r = absB / absA;
    return absA * std::sqrt(1.0 + r * r);
  }
  // Reached with absB zero only if absA is zero too; returning here avoids 0/0.
  if (absB == 0.0) return 0.0;
  const double r = absA / absB;
  return absB * std::sqrt(1.0 + r * r);
}

// A sign of zero counts as positive, so the result has full magnitude even when the pivot is 0.
double withSignOf(double magnitude, double sign) {
  return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Converged when adding the value to the bidiagonal's norm changes nothing.
bool negligible(double value, double norm) { return std::fabs(value) + norm == norm; }

}  // namespace

KXIDenseLinearSystemSolver::~KXIDenseLinearSystemSolver() { freeSystem(); }

// Returns to the empty state but keeps m_numUnknowns. Rows are owned up to m_numEquations; the
// slots above that are null.
void KXIDenseLinearSystemSolver::freeSystem() {
  if (m_rows != nullptr) {
    for (uint32_t i = 0; i < m_numEquations; ++i) vec_dealloc(m_rows[i]);
    delete[] m_rows;
    m_rows = nullptr;
  }
  vec_dealloc(m_rhs);
  m_rhs = nullptr;
  m_numEquations = 0;
  m_capacity = 0;
}

// Moves the system into larger arrays. The old ones are released only after both allocations
// succeed, so a failure leaves the stored equations intact. Row pointers are handed over, not the
// coefficients behind them.
bool KXIDenseLinearSystemSolver::grow(uint64_t capacity) {
  // m_capacity has 32 bits; a larger value would be cut off when stored.
  if (capacity > 0xFFFFFFFFull) return false;
  double** rows = new (std::nothrow) double*[capacity];
  double* rhs = new (std::nothrow) double[capacity];
  if (rows == nullptr || rhs == nullptr) {
    delete[] rows;
    delete[] rhs;
    return false;
  }
  std::fill(rows, rows + capacity, nullptr);
  std::fill(rhs, rhs + capacity, 0.0);
  if (m_numEquations > 0) {
    std::copy(m_rows, m_rows + m_numEquations, rows);
    std::copy(m_rhs, m_rhs + m_numEquations, rhs);
  }
  delete[] m_rows;
  delete[] m_rhs;
  m_rows = rows;
  m_rhs = rhs;
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

KX_STATUS KXIDenseLinearSystemSolver::initialize(uint32_t numUnknowns, uint32_t expectedEquations) {
  freeSystem();
  m_numUnknowns = numUnknowns;
  const uint64_t expected = expectedEquations == 0xFFFFFFFFu ? numUnknowns : expectedEquations;
  // The rule goes strictly above the wanted count: 31 expected equations reserve 32 slots, 32
  // reserve 64.
  if (!grow(capacityAbove(expected))) return KX_STS_OutOfMemory;
  return KX_STS_Success;
}

KX_STATUS KXIDenseLinearSystemSolver::appendEquation(const double* coefficients, double rhs) {
  if (m_numEquations >= m_capacity && !grow(capacityAbove(uint64_t(m_numEquations) + 1)))
    return KX_STS_OutOfMemory;
  double* row = vec_alloc(m_numUnknowns);
  // With no unknowns a null row is the normal result of vec_alloc, not a failure.
  if (row == nullptr && m_numUnknowns > 0) return KX_STS_OutOfMemory;
  if (m_numUnknowns > 0) std::memcpy(row, coefficients, sizeof(double) * m_numUnknowns);
  m_rows[m_numEquations] = row;
  m_rhs[m_numEquations] = rhs;
  // Counted last, so an early return above leaves the system as it was.
  ++m_numEquations;
  return KX_STS_Success;
}

// Works for fewer equations than unknowns as well; with none at all, every singular value is 0 and
// x becomes all zeros. x is left unwritten when there are no unknowns or a step fails.
KX_STATUS KXIDenseLinearSystemSolver::solve(double* x) {
  const uint32_t n = m_numUnknowns;
  const uint32_t m = m_numEquations;
  if (n == 0) return KX_STS_Success;
  double* w = vec_alloc(n);
  double** v = mat_alloc(n, n);
  if (w == nullptr || v == nullptr) {
    vec_dealloc(w);
    mat_dealloc(v, n, n);
    return KX_STS_OutOfMemory;
  }
  KX_STATUS status = svdcmp(m_rows, m, n, w, v);
  if (status == KX_STS_Success) {
    double wmax = 0.0;
    for (uint32_t j = 0; j < n; ++j) wmax = std::max(wmax, std::fabs(w[j]));
    // Directions this much weaker than the strongest carry only rounding noise;
    // dropping them turns a rank-deficient system into its minimum-norm solution.
    for (uint32_t j = 0; j < n; ++j)
      if (wmax == 0.0 || std::fabs(w[j]) / wmax < 1e-5) w[j] = 0.0;
    // svbksb skips singular values that are exactly 0, which is how the cut above takes effect.
    // With a largest value of 100, 0.0005 is dropped and 0.01 is kept.
    status = svbksb(m_rows, w, v, m, n, m_rhs, x);
  }
  vec_dealloc(w);
  mat_dealloc(v, n, n);
  return status;
}

// Elements start at zero, which svbksb relies on. Null also stands for n == 0, so callers must
// look at n before treating it as out of memory.
double* KXIDenseLinearSystemSolver::vec_alloc(uint32_t n) {
  if (n == 0) return nullptr;
  return new (std::nothrow) double[n]();
}

void KXIDenseLinearSystemSolver::vec_dealloc(double* v) { delete[] v; }

double** KXIDenseLinearSystemSolver::mat_alloc(uint32_t rows, uint32_t cols) {
  if (rows == 0) return nullptr;
  double** m = new (std::nothrow) double*[rows]();
  if (m == nullptr) return nullptr;
  for (uint32_t i = 0; i < rows; ++i) {
    m[i] = vec_alloc(cols);
    if (m[i] == nullptr && cols > 0) {
      // Only the i rows allocated so far are released, together with the pointer array.
      mat_dealloc(m, i, cols);
      return nullptr;
    }
  }
  return m;
}

void KXIDenseLinearSystemSolver::mat_dealloc(double** m, uint32_t rows, uint32_t) {
  if (m == nullptr) return;
  for (uint32_t i = 0; i < rows; ++i) vec_dealloc(m[i]);
  delete[] m;
}

// Factors a into U · diag(w) · Vᵀ in four stages: reduction to bidiagonal form, building V,
// building U over a, then iteration until the super-diagonal vanishes. The order matters, since a
// holds the Householder vectors that the two building stages read. On a failure status after the
// work has begun, a, w and v hold intermediate values.
KX_STATUS KXIDenseLinearSystemSolver::svdcmp(double** a, uint32_t m32, uint32_t n32, double* w,
                                             double** v) {
  const int m = static_cast<int>(m32);
  const int n = static_cast<int>(n32);
  if (n == 0) return KX_STS_Success;
  double* rv1 = vec_alloc(n32);
  if (rv1 == nullptr) return KX_STS_OutOfMemory;

  double g = 0.0, scale = 0.0, anorm = 0.0;
  int l = 0;
  // Householder reduction to bidiagonal form: w holds the diagonal, rv1 the
  // super-diagonal (rv1[0] is always 0, which ends the splitting search below).
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // The super-diagonal element comes from the row step of the previous pass, so it is stored one
    // pass late, before g and scale are reset.
    rv1[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i < m) {
      for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
      if (scale != 0.0) {
        for (int k = i; k < m; ++k) {
          a[k][i] /= scale;
          s += a[k][i] * a[k][i];
        }
        const double f = a[i][i];
        // Taking the sign opposite to f makes f - g add magnitudes, so nothing cancels and h stays
        // non-zero. A column (3, 4) has scale 7 and g = -5/7, giving w[i] = -5; negative values
        // are made positive at the end.
        g = -withSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][i] = f - g;
        for (int j = l; j < n; ++j) {
          double sum = 0.0;
          for (int k = i; k < m; ++k) sum += a[k][i] * a[k][j];
          const double factor = sum / h;
          for (int k = i; k < m; ++k) a[k][j] += factor * a[k][i];
        }
        for (int k = i; k < m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0) {
        for (int k = l; k < n; ++k) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -withSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        // rv1 serves as scratch space here; the entries from l on are overwritten with their real
        // values in later passes.
        for (int k = l; k < n; ++k) rv1[k] = a[i][k] / h;
        for (int j = l; j < m; ++j) {
          double sum = 0.0;
          for (int k = l; k < n; ++k) sum += a[j][k] * a[i][k];
          for (int k = l; k < n; ++k) a[j][k] += sum * rv1[k];
        }
        for (int k = l; k < n; ++k) a[i][k] *= scale;
      }
    }
    // The largest sum of a diagonal and its super-diagonal element is the yardstick for every
    // negligible test below.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }

  // Accumulation of the right-hand transformations into V.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      // For rows at or beyond m, g is 0, which also keeps a[i] from being read past its last row.
      if (g != 0.0) {
        // Two divisions rather than one product keep possible underflow harmless.
        for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j < n; ++j) {
          double sum = 0.0;
          for (int k = l; k < n; ++k) sum += a[i][k] * v[k][j];
          for (int k = l; k < n; ++k) v[k][j] += sum * v[k][i];
        }
      }
      for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = rv1[i];
    l = i;
  }

  // Accumulation of the left-hand transformations in place: a becomes U.
  for (int i = std::min(m, n) - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    // This part of the row held the right-hand Householder vector. V is already built from it, so
    // it can be cleared for U.
    for (int j = l; j < n; ++j) a[i][j] = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j < n; ++j) {
        double sum = 0.0;
        for (int k = l; k < m; ++k) sum += a[k][i] * a[k][j];
        const double f = (sum / a[i][i]) * g;
        for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
      }
      for (int j = i; j < m; ++j) a[j][i] *= g;
    } else {
      for (int j = i; j < m; ++j) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }

  // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
  for (int k = n - 1; k >= 0; --k) {
    // Each k settles one singular value, from the last to the first. The thirtieth pass only tests
    // for convergence, so at most 29 sweeps are made.
    for (int its = 1; its <= 30; ++its) {
      bool cancel = true;
      int nm = 0;
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        // This test must come before the one on w[nm]: at l = 0, nm is -1, and the zero in rv1[0]
        // leaves the loop first.
        if (negligible(rv1[l], anorm)) {
          cancel = false;
          break;
        }
        if (negligible(w[nm], anorm)) break;
      }
      if (cancel) {
        // w[nm] is negligible: cancel rv1[l] by rotations from the left.
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (negligible(f, anorm)) break;
          g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 0; j < m; ++j) {
            const double y = a[j][nm];
            const double z = a[j][i];
            a[j][nm] = y * c + z * s;
            a[j][i] = z * c - y * s;
          }
        }
      }
      double z = w[k];
      // The block has shrunk to one element, so w[k] is final. Flipping its sign together with
      // column k of V leaves the product unchanged.
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (its == 30) {
        vec_dealloc(rv1);
        return KX_STS_SVDTooManyIterations;
      }
      // Shift from the bottom 2x2 minor.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // One sweep down the block. Each right rotation, recorded in V, creates an element below the
      // diagonal, and the left rotation that follows, recorded in U, removes it and pushes the
      // disturbance one column on.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; ++jj) {
          x = v[jj][j];
          z = v[jj][i];
          v[jj][j] = x * c + z * s;
          v[jj][i] = z * c - x * s;
        }
        z = hypotenuse(f, h);
        w[j] = z;
        // When z is 0 any rotation will do, so c and s keep their values from the right rotation.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < m; ++jj) {
          y = a[jj][j];
          z = a[jj][i];
          a[jj][j] = y * c + z * s;
          a[jj][i] = z * c - y * s;
        }
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  vec_dealloc(rv1);
  return KX_STS_Success;
}

// Applies the factors from right to left: t = diag(1/w) · Uᵀ · b first, then x = V · t. Entries of
// t skipped for a zero w stay 0 from vec_alloc.
KX_STATUS KXIDenseLinearSystemSolver::svbksb(double** u, const double* w, double** v, uint32_t m,
                                             uint32_t n, const double* b, double* x) {
  if (n == 0) return KX_STS_Success;
  double* t = vec_alloc(n);
  if (t == nullptr) return KX_STS_OutOfMemory;
  for (uint32_t j = 0; j < n; ++j) {
    if (w[j] == 0.0) continue;
    double sum = 0.0;
    for (uint32_t i = 0; i < m; ++i) sum += u[i][j] * b[i];
    t[j] = sum / w[j];
  }
  for (uint32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (uint32_t k = 0; k < n; ++k) sum += v[j][k] * t[k];
    x[j] = sum;
  }
  vec_dealloc(t);
  return KX_STS_Success;
}

}  // namespace Kestrimond
