// Plane keys and plane records: the sort key, comparisons, and buffer ownership
// through set, copies and hand-overs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zg3/zg3_planeKey.h"

using namespace Kestrimond;

// Checks the plane key as a packed 64-bit number, as a sortable value and as an end marker, then
// the plane record that holds a buffer. The record tests follow one flag, which says whether the
// record must free its bytes, through set, deleteBuffer, copying and clear. Buffers here come both
// from new and from the stack, so a wrong decision about ownership shows as a leak, a double free
// or a free of stack memory.
TEST(ZG3PlaneKey, IndexPacksFieldsAndRoundTrips) {
  const ZG3PlaneDesc key(2, 5, 1, 3);
  const uint64_t index = key.to_index();
  EXPECT_EQ(index >> 56, 2u);
  EXPECT_EQ((index >> 24) & 0xFFFFFFFFu, 5u);
  EXPECT_EQ((index >> 8) & 0xFFFFu, 1u);
  EXPECT_EQ(index & 0xFFu, 3u);
  EXPECT_EQ(ZG3PlaneDesc(index), key);
  // Values near the top of the three wide fields would spill into a neighbour if a shift or mask
  // were too narrow.
  const ZG3PlaneDesc extreme(0xFE, 0xFFFFFFFE, 0xFFFE, 31);
  EXPECT_EQ(ZG3PlaneDesc(extreme.to_index()), extreme);
}

TEST(ZG3PlaneKey, CompareOrdersBySubbandFirst) {
  // Every later field of a is larger than that of b, yet a sorts first because its subband is
  // smaller.
  const ZG3PlaneDesc a(1, 0xFFFFFFF0, 0xFFF0, 31), b(2, 0, 0, 0);
  EXPECT_EQ(ZG3PlaneDesc::compare(&a, &b), -1);
  EXPECT_EQ(ZG3PlaneDesc::compare(&b, &a), 1);
  EXPECT_EQ(ZG3PlaneDesc::compare(&a, &a), 0);
  ZG3PlaneDesc keys[] = {b, a, ZG3PlaneDesc(1, 0, 2, 0), ZG3PlaneDesc(1, 0, 1, 9)};
  std::qsort(keys, 4, sizeof(ZG3PlaneDesc), ZG3PlaneDesc::compare);
  EXPECT_EQ(keys[0], ZG3PlaneDesc(1, 0, 1, 9));
  EXPECT_EQ(keys[1], ZG3PlaneDesc(1, 0, 2, 0));
  // Subblock 0xFFFFFFF0 must sort after subblock 0; compared as a signed number it would be -16
  // and come first.
  EXPECT_EQ(keys[2], a);
  EXPECT_EQ(keys[3], b);
  EXPECT_STREQ(ZG3PlaneDesc(4, 17, 2, 30).tostring(), "<4.17.2.30>");
}

TEST(ZG3PlaneKey, AnyInvalidFieldIsTheEnd) {
  ZG3PlaneDesc key(1, 2, 3, 4);
  EXPECT_FALSE(key.isAtEnd());
  for (int field = 0; field < 4; ++field) {
    // Starting from a fresh copy of the valid key leaves one invalid field at a time, so each must
    // mark the end by itself.
    ZG3PlaneDesc k = key;
    if (field == 0) k.subblock = ZG3PlaneDesc::m_invalid_subblock;
    if (field == 1) k.component = ZG3PlaneDesc::m_invalid_component;
    if (field == 2) k.subband = ZG3PlaneDesc::m_invalid_subband;
    if (field == 3) k.plane = ZG3PlaneDesc::m_invalid_plane;
    EXPECT_TRUE(k.isAtEnd()) << field;
  }
}

TEST(ZG3PlaneRecord, SetDecidesPresenceAndOwnership) {
  ZG3PlaneData plane;
  // Length 0 with ownership frees the buffer at once (the sanitizer would report a
  // leak otherwise) and leaves the plane absent but set.
  plane.set(new uint8_t[4], true, 0, 9, false);
  EXPECT_FALSE(plane.isPresent());
  EXPECT_EQ(plane.data, nullptr);
  EXPECT_EQ(plane.flags & ZG3PlaneData::FLAG_SET, ZG3PlaneData::FLAG_SET);
  EXPECT_EQ(plane.value, 9);

  uint8_t borrowed[3] = {1, 2, 3};
  // The record is used again without a clear, so set must also replace the ownership flag left by
  // the call before.
  plane.set(borrowed, false, 3, 1, true);
  EXPECT_TRUE(plane.isPresent());
  EXPECT_TRUE(plane.isRaw());
  EXPECT_EQ(plane.flags & ZG3PlaneData::FLAG_OWNS, 0);
  plane.deleteBuffer();  // not owned: only forgotten
  EXPECT_EQ(plane.data, nullptr);
  EXPECT_EQ(borrowed[2], 3);
}

TEST(ZG3PlaneRecord, CopiesOwnTheirBytes) {
  ZG3PlaneData source;
  source.set(new uint8_t[3]{7, 8, 9}, true, 3, 0x4040, true);
  // set has no argument for the key id, so it is assigned separately and the copy has to carry it
  // over.
  source.keyId = 12;

  ZG3PlaneData deep;
  ASSERT_EQ(deep.performDeepCopy(source), 0u);
  // Both records own their bytes, so sharing one buffer would free it twice.
  ASSERT_NE(deep.data, source.data);
  EXPECT_EQ(std::memcmp(deep.data, source.data, 3), 0);
  EXPECT_EQ(deep.flags, source.flags | ZG3PlaneData::FLAG_OWNS);
  EXPECT_EQ(deep.keyId, 12u);
  EXPECT_EQ(deep.value, 0x4040);

  ZG3PlaneData taker;
  const uint8_t* bytes = source.data;
  ASSERT_EQ(taker.performCopyAndTakeOwnership(source), 0u);
  // The same pointer shows that the bytes moved without a copy. The source must lose both pointer
  // and flag, so that one record is left to free them.
  EXPECT_EQ(taker.data, bytes);
  EXPECT_EQ(source.flags & ZG3PlaneData::FLAG_OWNS, 0);
  EXPECT_EQ(source.data, nullptr);

  // A source that does not own its bytes is copied, not taken.
  uint8_t borrowed[2] = {5, 6};
  ZG3PlaneData lender;
  lender.set(borrowed, false, 2, 0, false);
  // The taker still owns the three bytes taken above, so this call also covers replacing a buffer
  // that is already held.
  ASSERT_EQ(taker.performCopyAndTakeOwnership(lender), 0u);
  EXPECT_NE(taker.data, borrowed);
  EXPECT_EQ(taker.data[1], 6);
  EXPECT_EQ(lender.data, borrowed);

  // Clearing keeps no buffer and no presence.
  taker.clear();
  EXPECT_FALSE(taker.isPresent());
  EXPECT_EQ(taker.data, nullptr);
}
