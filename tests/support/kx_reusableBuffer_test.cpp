#include "support/kx_reusableBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kestrimond;

namespace {

TEST(ReusableBuffer, GrowsKeepingContentAndNeverShrinks) {
  KXReusableBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);

  ASSERT_TRUE(buffer.safeResize(8));
  EXPECT_TRUE(buffer.didRealloc());
  std::memcpy(buffer.data(), "abcdefgh", 8);

  struct Step {
    uint32_t size;
    bool realloc;
    uint32_t capacity;
  };
  const Step steps[] = {
      {4, false, 8}, {8, false, 8}, {0, false, 8}, {16, true, 16}, {12, false, 16},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(buffer.safeResize(s.size)) << s.size;
    EXPECT_EQ(buffer.size(), s.size);
    EXPECT_EQ(buffer.didRealloc(), s.realloc) << s.size;
    EXPECT_EQ(buffer.capacity(), s.capacity) << s.size;
    EXPECT_EQ(std::memcmp(buffer.data(), "abcdefgh", 8), 0) << "content lost at " << s.size;
  }
}

TEST(ReusableBuffer, EmptyBufferReportsNoData) {
  KXReusableBuffer buffer(0);
  EXPECT_FALSE(buffer.safeResize(0));
  EXPECT_FALSE(buffer.didRealloc());
  buffer.memset(1);  // no data: nothing to fill, no crash
}

TEST(ReusableBuffer, MemsetFillsTheSizeNotTheCapacity) {
  KXReusableBuffer buffer(6);
  ASSERT_NE(buffer.data(), nullptr);
  buffer.memset(0x11);
  ASSERT_TRUE(buffer.safeResize(3));
  buffer.memset(0x22);
  const uint8_t expected[6] = {0x22, 0x22, 0x22, 0x11, 0x11, 0x11};
  EXPECT_EQ(std::memcmp(buffer.data(), expected, 6), 0);
}

}  // namespace
