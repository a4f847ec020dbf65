// The seeded minimal-standard generator (state' = 16807 * state mod 2^31-1): a fixed,
// reproducible sequence for a seed. Predictable by design: never use it for keys,
// salts or anything else that must be secret.
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXUtilRandomNum {
public:
  // setMax(maximum), then seeded with the current time.
  explicit KXUtilRandomNum(int32_t maximum);

  // Stores maximum when it lies in 1 .. 2147483647, else 2147483647; returns it.
  int32_t setMax(long maximum);
  // state = seed mod 2147483647 (1 when that is 0 or negative); the first two values
  // of the sequence are then drawn and discarded.
  void setSeed(long seed);
  // Advances the state one step; returns state mod the maximum.
  int32_t getNext();
  // The current calendar time in seconds.
  static long getTime();

private:
  int32_t m_state = 1;          // 1 .. 2^31 - 2
  int32_t m_max = 2147483647;   // results are taken modulo it
};

}  // namespace Kestrimond
