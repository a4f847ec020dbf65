#include "image/kxi_reusableBSQBuffer.h"

#include <gtest/gtest.h>

#include "image/kxi_sceneBuffer.h"

using namespace Kestrimond;

namespace {

TEST(KXIReusableBSQBufferTest, GrowsOnceAndReusesItsPlanes) {
  KXIPixel rgb16(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT16);
  KXIReusableBSQBuffer buffer(rgb16);
  ASSERT_TRUE(buffer.safeResize(100));
  EXPECT_TRUE(buffer.didRealloc());
  void* first[3];
  for (int b = 0; b < 3; ++b) {
    ASSERT_NE(buffer.getBandData(b), nullptr);
    first[b] = buffer.getBandData(b);
  }
  buffer.memset(0xAB);
  // All 200 bytes of every plane are usable (ASan checks the bounds).
  for (int b = 0; b < 3; ++b) EXPECT_EQ(static_cast<unsigned char*>(buffer.getBandData(b))[199], 0xAB);

  ASSERT_TRUE(buffer.safeResize(100));
  EXPECT_FALSE(buffer.didRealloc());
  ASSERT_TRUE(buffer.safeResize(50));
  EXPECT_FALSE(buffer.didRealloc());
  for (int b = 0; b < 3; ++b) EXPECT_EQ(buffer.getBandData(b), first[b]);

  // The planes serve as a scene buffer's planes.
  KXISceneBuffer strip(rgb16, 10, 5, buffer.getData(), 0);
  EXPECT_EQ(strip.getBandData(2), first[2]);
}

TEST(KXIReusableBSQBufferTest, SizesBeyondFourGigabytesPerBandFail) {
  KXIPixel doubles(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_FLOAT64);
  KXIReusableBSQBuffer buffer(doubles);
  // 2^30 samples of 8 bytes: 8 GB, which a 32-bit byte count would wrap to 0.
  EXPECT_FALSE(buffer.safeResize(1u << 30));
}

TEST(KXIReusableBSQBufferTest, PixelWithoutBands) {
  KXIReusableBSQBuffer buffer{KXIPixel()};
  EXPECT_TRUE(buffer.safeResize(10));
  EXPECT_FALSE(buffer.didRealloc());
}

}  // namespace
