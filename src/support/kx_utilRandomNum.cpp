/*
 * Steps one 31-bit state from a seed and hands out that state modulo a maximum.
 */
#include "support/kx_utilRandomNum.h"

#include <ctime>

namespace Kestrimond {
namespace {

constexpr int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr int32_t kMultiplier = 16807;
// Schrage's decomposition of the modulus, kModulus = kMultiplier * kQuotient + kRemainder,
// keeps every intermediate product inside 32 bits.
constexpr int32_t kQuotient = 127773;
constexpr int32_t kRemainder = 2836;

}  // namespace

KXUtilRandomNum::KXUtilRandomNum(int32_t maximum) {
  setMax(maximum);
  setSeed(getTime());
}

int32_t KXUtilRandomNum::setMax(long maximum) {
  m_max = maximum >= 1 && maximum <= kModulus ? static_cast<int32_t>(maximum) : kModulus;
  return m_max;
}

void KXUtilRandomNum::setSeed(long seed) {
  const long state = seed % kModulus;
  // A state of 0 would reproduce itself on each step, so the sequence starts from 1 instead.
  m_state = state <= 0 ? 1 : static_cast<int32_t>(state);
  getNext();
  getNext();
}

int32_t KXUtilRandomNum::getNext() {
  const int32_t hi = m_state / kQuotient;
  const int32_t lo = m_state % kQuotient;
  // State 127773 gives hi 1 and lo 0, so t is -2836; adding the modulus yields 2147480811, which
  // equals 16807 * 127773.
  const int32_t t = kMultiplier * lo - kRemainder * hi;
  m_state = t > 0 ? t : t + kModulus;
  return m_state % m_max;
}

long KXUtilRandomNum::getTime() { return static_cast<long>(std::time(nullptr)); }

}  // namespace Kestrimond
