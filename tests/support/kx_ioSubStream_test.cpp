#include "support/kx_ioSubStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

// A parent of 30 bytes holding 0, 1, ..., 29.
std::unique_ptr<KXIODynamicMemStream> makeParent() {
  auto parent = std::make_unique<KXIODynamicMemStream>();
  parent->initialize(32, 2.0f);
  parent->open();
  for (uint8_t i = 0; i < 30; ++i)
    parent->write(&i, 1);
  return parent;
}

TEST(SubStream, SeeksStayInsideTheWindow) {
  struct Case {
    int64_t offset;
    KXIOSeekDir origin;
    KX_STATUS expected;
    int64_t parentPosition;  // after the seek (the window starts with the parent at 12)
  } cases[] = {
      {0, KX_IO_SEEK_END, KX_STS_Success, 20},
      {1, KX_IO_SEEK_END, KX_STS_StreamInvalidArguments, 12},
      {-10, KX_IO_SEEK_END, KX_STS_Success, 10},
      {-11, KX_IO_SEEK_END, KX_STS_StreamInvalidArguments, 12},
      {5, KX_IO_SEEK_START, KX_STS_Success, 15},
      {-1, KX_IO_SEEK_START, KX_STS_StreamInvalidArguments, 12},
      {3, KX_IO_SEEK_CURRENT, KX_STS_Success, 15},
      {-3, KX_IO_SEEK_CURRENT, KX_STS_StreamInvalidArguments, 12},
      {INT64_MAX, KX_IO_SEEK_END, KX_STS_StreamInvalidArguments, 12},
      {0, static_cast<KXIOSeekDir>(0), KX_STS_Failure, 12},
  };
  for (const Case& c : cases) {
    auto parent = makeParent();
    KXIOSubStream window;
    ASSERT_EQ(window.initialize(parent.get(), 10, 20, false), KX_STS_Success);
    ASSERT_EQ(window.open(), KX_STS_Success);
    ASSERT_EQ(window.seek(2, KX_IO_SEEK_START), KX_STS_Success);
    EXPECT_EQ(window.seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
    EXPECT_EQ(parent->tell(), c.parentPosition) << c.offset << " from " << c.origin;
    window.initialize(nullptr, 0, 0, false);
  }
}

TEST(SubStream, ReadStopsAtTheWindowEnd) {
  auto parent = makeParent();
  KXIOSubStream window;
  ASSERT_EQ(window.initialize(parent.get(), 10, 20, false), KX_STS_Success);
  ASSERT_EQ(window.open(), KX_STS_Success);
  ASSERT_EQ(window.seek(5, KX_IO_SEEK_START), KX_STS_Success);
  EXPECT_EQ(window.tell(), 5);
  uint8_t buffer[15] = {};
  EXPECT_EQ(window.read(buffer, 15), 5u);
  EXPECT_TRUE(window.isEOF());
  EXPECT_EQ(buffer[0], 15);
  EXPECT_EQ(buffer[4], 19);
  EXPECT_EQ(window.read(buffer, 1), 0u);
  EXPECT_TRUE(window.isEOF());
  window.seek(0, KX_IO_SEEK_START);
  EXPECT_FALSE(window.isEOF());
  EXPECT_EQ(window.read(buffer, 10), 10u);
  EXPECT_FALSE(window.isEOF());
  window.initialize(nullptr, 0, 0, false);
}

TEST(SubStream, WindowPastTheParentsEndReadsWhatThereIs) {
  auto parent = makeParent();
  KXIOSubStream window;
  ASSERT_EQ(window.initialize(parent.get(), 25, 40, false), KX_STS_Success);
  ASSERT_EQ(window.open(), KX_STS_Success);
  uint8_t buffer[10];
  EXPECT_EQ(window.read(buffer, 10), 5u);
  EXPECT_TRUE(window.isEOF());
  EXPECT_EQ(buffer[0], 25);
  window.initialize(nullptr, 0, 0, false);
}

TEST(SubStream, WriteIsClippedAtTheWindowEnd) {
  auto parent = makeParent();
  KXIOSubStream window;
  ASSERT_EQ(window.initialize(parent.get(), 10, 20, false), KX_STS_Success);
  ASSERT_EQ(window.open(), KX_STS_Success);
  window.seek(8, KX_IO_SEEK_START);
  std::vector<uint8_t> data(5, 0xEE);
  EXPECT_EQ(window.write(data.data(), 5), 2u);
  EXPECT_EQ(parent->data()[19], 0xEE);
  EXPECT_EQ(parent->data()[20], 20);
  EXPECT_EQ(window.write(data.data(), 1), 0u);
  window.initialize(nullptr, 0, 0, false);
}

TEST(SubStream, WindowsShareTheParentPositionButNeverReadOutside) {
  auto parent = makeParent();
  KXIOSubStream low, high;
  ASSERT_EQ(low.initialize(parent.get(), 0, 10, false), KX_STS_Success);
  ASSERT_EQ(high.initialize(parent.get(), 10, 20, false), KX_STS_Success);
  ASSERT_EQ(high.open(), KX_STS_Success);
  ASSERT_EQ(low.open(), KX_STS_Success);  // moves the parent to 0
  EXPECT_LT(high.tell(), 0);
  uint8_t buffer[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  // The parent sits before the high window: none of the low window's bytes may leak.
  EXPECT_EQ(high.read(buffer, 4), 0u);
  EXPECT_EQ(buffer[0], 0xCC);
  EXPECT_EQ(high.write(buffer, 4), 0u);
  EXPECT_EQ(parent->data()[0], 0);
  high.seek(0, KX_IO_SEEK_START);
  EXPECT_EQ(low.tell(), 10);
  low.initialize(nullptr, 0, 0, false);
  high.initialize(nullptr, 0, 0, false);
}

TEST(SubStream, OpenOpensTheParentAndCloseClosesIt) {
  auto parent = makeParent();
  parent->close();
  KXIOSubStream window;
  ASSERT_EQ(window.initialize(parent.get(), 4, 8, false), KX_STS_Success);
  EXPECT_FALSE(window.isOpen());
  ASSERT_EQ(window.open(), KX_STS_Success);
  EXPECT_TRUE(parent->isOpen());
  EXPECT_EQ(parent->tell(), 4);
  EXPECT_EQ(window.close(), KX_STS_Success);
  EXPECT_FALSE(parent->isOpen());
  window.initialize(nullptr, 0, 0, false);
}

TEST(SubStream, ReversedBoundsAreRefusedAndOwnershipIsNotTaken) {
  auto parent = makeParent();
  KXIOSubStream window;
  EXPECT_EQ(window.initialize(parent.get(), 20, 10, true), KX_STS_Failure);
  window.initialize(nullptr, 0, 0, false);
  // parent still ours: unique_ptr frees it (ASan would report a double free otherwise).
}

TEST(SubStream, OwnedParentIsDeletedWithTheWindow) {
  auto* window = new KXIOSubStream();
  ASSERT_EQ(window->initialize(makeParent().release(), 0, 5, true), KX_STS_Success);
  std::unique_ptr<KXIOStreamInf> copy(window->duplicate());
  ASSERT_TRUE(copy);
  EXPECT_STREQ(copy->getID(), "kx_substream:");
  static_cast<KXIOSubStream*>(copy.get())->initialize(nullptr, 0, 0, false);
  delete window;  // LeakSanitizer checks that the parent went with it
}

}  // namespace
