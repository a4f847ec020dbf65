// Which subbands and coefficients a region of the image needs: the level arithmetic
// shared by the subblock coder's coefficient window and the rectangle locator used by
// scene locks and rewriters.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_status.h"

namespace Kestrimond {

class ZG3ImageInfo;
class ZG3PlaneDesc;

class ZG3SubblockLocator {
public:
  // The subband's level counted from the finest (levels + 1 - its level from the
  // coarsest) and whether it is high-pass across and down.
  static uint32_t subbandLevel(uint32_t subband, uint32_t levels, bool& highAcross, bool& highDown);
  // The coefficients of one direction of a subband `level` halvings below a signal
  // of `length` samples that the samples lo..hi need; high for the high-pass half.
  static void relevantCoefs1(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t& first,
                             int64_t& last);
};

}  // namespace Kestrimond
