#include "zg3/zg3_locator.h"

#include <algorithm>

namespace Kestrimond {

uint32_t ZG3SubblockLocator::subbandLevel(uint32_t subband, uint32_t levels, bool& highAcross, bool& highDown) {
  const uint32_t i = subband == 0 ? 1 : (subband + 3) / 4;
  const uint32_t position = subband % 4;
  highAcross = subband != 0 && (position == 2 || position == 0);
  highDown = subband != 0 && (position == 3 || position == 0);
  return levels + 1 - i;
}

void ZG3SubblockLocator::relevantCoefs1(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t& first,
                                        int64_t& last) {
  if (level <= 0) {
    first = lo;
    last = hi;
    return;
  }
  level = std::min(level, 62);  // no image has more levels; keeps the shifts defined
  const int64_t h = high ? 1 : 0;
  first = std::max<int64_t>((lo >> level) - h, 0);
  if (hi == 0) {
    last = 0;
    return;
  }
  const int64_t shifted = high ? (int64_t(1) << (level - 1)) : 0;
  last = std::min<int64_t>(((hi - 1) >> level) + 1, ((length - shifted) - 1) >> level);
}

}  // namespace Kestrimond
