// Resolution levels and magnifications (level n has magnification 2^-n; negative
// levels enlarge) and the projection of sizes and positions between levels. All
// integer results are defined for every input: shifts past the width and products
// that do not fit wrap instead of being undefined (check willProjectionOverflow first).
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXMath {
public:
  KXMath() = delete;

  // |a - b| <= tolerance.
  static bool fequiv(double a, double b, double tolerance);
  // fequiv(a, b, |percent * a / 100|).
  static bool fequivPerc(double a, double b, double percent);
  // Whether the closed intervals [aMin, aMax] and [bMin, bMax] overlap.
  static bool intersects(double aMin, double aMax, double bMin, double bMax);

  // 2^-level.
  static double levelToMag(int32_t level);
  static double levelToMagD(double level);
  // -log2(mag).
  static double magToLevelD(double mag);
  // floor(magToLevelD(mag) + 0.5): 0.5 -> 1, 0.3 -> 2, 0.75 -> 0, 3 -> -2. Magnifications
  // of 0 or below (no level) saturate to the int32 range; NaN gives 0.
  static int32_t magToLevel(double mag);

  // Extent of `size` pixels at `level`: rounded up for level > 0 (5 at level 1 is 3),
  // multiplied by 2^-level for level <= 0; a negative size gives the negated result
  // for its magnitude.
  static int32_t projectImageDimension(int32_t size, int32_t level);
  // Position divided by 2^level rounded toward minus infinity for level > 0 (-5 at
  // level 1 is -3); multiplied by 2^-level for level <= 0.
  static int32_t projectImagePoint(int32_t position, int32_t level);
  // For level < 0: whether |value| >= 2^(31 + level), i.e. whether enlarging by
  // 2^-level would leave the signed 32-bit range. Always false for level >= 0.
  static bool willProjectionOverflow(int32_t value, int32_t level);

  // n is 2^k for some k in 0..31 (0 is not).
  static bool isPowerOfTwo(uint32_t n);
  // The frexp mantissa of x is exactly 0.5 (false for 0, negatives, inf and NaN).
  static bool isPowerOfTwo(double x);
};

}  // namespace Kestrimond
