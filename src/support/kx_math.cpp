#include "support/kx_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Kestrimond {
namespace {

// value * 2^-level for level <= 0, truncated to 32 bits (the wrap of an enlargement
// that does not fit; callers check willProjectionOverflow first).
uint32_t enlarge(int64_t value, int32_t level) {
  const int64_t shift = -static_cast<int64_t>(level);
  if (shift >= 32)
    return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(value) << shift);
}

}  // namespace

bool KXMath::fequiv(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool KXMath::fequivPerc(double a, double b, double percent) {
  return fequiv(a, b, std::fabs(percent * a / 100.0));
}

bool KXMath::intersects(double aMin, double aMax, double bMin, double bMax) {
  return !(aMin > bMax) && !(aMax < bMin);
}

double KXMath::levelToMag(int32_t level) {
  // -INT32_MIN does not exist; the magnification is infinite long before that anyway.
  const int32_t exponent = level == std::numeric_limits<int32_t>::min()
                               ? std::numeric_limits<int32_t>::max()
                               : -level;
  return std::ldexp(1.0, exponent);
}

double KXMath::levelToMagD(double level) { return std::pow(2.0, -level); }

double KXMath::magToLevelD(double mag) { return -std::log(mag) / std::log(2.0); }

int32_t KXMath::magToLevel(double mag) {
  const double level = std::floor(magToLevelD(mag) + 0.5);
  if (std::isnan(level))
    return 0;
  // Converting an out-of-range double to int is undefined; saturate instead.
  if (level >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (level <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(level);
}

int32_t KXMath::projectImageDimension(int32_t size, int32_t level) {
  const int64_t magnitude = std::llabs(static_cast<int64_t>(size));
  uint32_t projected;
  if (level > 0) {
    // Division rounded up; a shift of 40 already leaves 0 of any 32-bit magnitude.
    const int32_t shift = std::min(level, 40);
    projected = magnitude == 0 ? 0 : static_cast<uint32_t>(((magnitude - 1) >> shift) + 1);
  } else {
    projected = enlarge(magnitude, level);
  }
  return static_cast<int32_t>(size < 0 ? 0u - projected : projected);
}

int32_t KXMath::projectImagePoint(int32_t position, int32_t level) {
  if (level > 0)
    return position >> std::min(level, 31);  // arithmetic shift: rounds toward -inf
  // Negating, shifting and negating back is the same as shifting the two's complement.
  return static_cast<int32_t>(enlarge(position, level));
}

bool KXMath::willProjectionOverflow(int32_t value, int32_t level) {
  if (level >= 0)
    return false;
  const int64_t magnitude = std::llabs(static_cast<int64_t>(value));
  if (level <= -31)
    return magnitude >= 1;  // 2^(31 + level) is 1 or a fraction
  return magnitude >= (int64_t{1} << (31 + level));
}

bool KXMath::isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool KXMath::isPowerOfTwo(double x) {
  int exponent = 0;
  return std::frexp(x, &exponent) == 0.5;
}

}  // namespace Kestrimond
