// Test-side image geometry for the plane tests: an image description with its
// subband table built.
#pragma once

#include <gtest/gtest.h>

#include "zg3/zg3_imageInfo.h"

namespace kxt {

inline void makePlaneTestImage(Kestrimond::ZG3ImageInfo& info, int32_t width, uint32_t height, uint8_t levels,
                               uint16_t subblockSize, uint16_t bands) {
  info.width = width;
  info.height = height;
  info.numLevels = levels;
  info.subblockSize = subblockSize;
  info.numBands = bands;
  info.numBitplanes = 32;
  ASSERT_EQ(info.setup_subbands(), 0u);
}

}  // namespace kxt
