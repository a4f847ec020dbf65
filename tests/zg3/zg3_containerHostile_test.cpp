// Hostile and damaged files: every input gives a status, never a crash, a hang or an
// allocation sized by an unchecked length.
#include <gtest/gtest.h>

#include "zg3/zg3_container.h"
#include "zg3/zg3_containerFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Opens the bytes as a container and loads every packet; returns the first failure.
KX_STATUS openAndLoadAll(const std::vector<uint8_t>& bytes, size_t* entries = nullptr) {
  // Declared before the container, which works on it by reference, so that it is destroyed after
  // it.
  auto stream = kxt::memStream(bytes);
  ZG3FileSimpleContainer container(*stream, true);
  KX_STATUS status = container.initialize();
  if (status != 0) return status;
  // Set once initialize succeeds and before any body is loaded, so a body that fails later still
  // leaves the count. If initialize fails, the caller's value stays as it was.
  if (entries) *entries = container.db_getDatabase()->getNumObjects();
  return container.db_getDatabase()->loadAllObjects();
}

// Reads the packet list only and doesn't ask for the bodies, unlike openAndLoadAll. The entry
// count is stored even when the load fails.
KX_STATUS loadDB(const std::vector<uint8_t>& bytes, size_t* entries = nullptr) {
  auto stream = kxt::memStream(bytes);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  const KX_STATUS status = db.loadImage(reader);
  if (entries) *entries = db.getNumObjects();
  return status;
}

// Returns the absolute offset just past each packet, found by stepping from header to header after
// the 8-byte ident. It follows the lengths as written and stops at the first unreadable header, so
// it suits files the tests built correctly.
std::vector<size_t> packetEnds(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> ends;
  auto stream = kxt::memStream(bytes);
  stream->seek(8, KX_IO_SEEK_START);
  while (size_t(stream->tell()) < bytes.size()) {
    KXIOStreamReader<true> reader(*stream);
    ZG3PacketType type;
    int64_t length = 0;
    if (type.readHeader(reader, length) != 0) break;
    stream->seek(length, KX_IO_SEEK_CURRENT);
    ends.push_back(size_t(stream->tell()));
  }
  return ends;
}

}  // namespace

TEST(ZG3ContainerHostile, TruncationAtEveryByteGivesAStatus) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile(true);
  // The whole file has to load first, otherwise the failures of its shortened copies would prove
  // nothing.
  ASSERT_EQ(0u, openAndLoadAll(file));
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const std::vector<uint8_t> part(file.begin(), file.begin() + cut);
    const KX_STATUS status = openAndLoadAll(part);
    // The bare ident is an empty container; past it, the index lists packets beyond
    // the cut, so no other shortened file opens.
    if (cut == 8)
      EXPECT_EQ(0u, status);
    else
      EXPECT_NE(0u, status) << cut;
  }
}

TEST(ZG3ContainerHostile, WalkedFileCutAtPacketBoundariesKeepsWholePackets) {
  const std::vector<uint8_t> indexed = kxt::makeTwoImageFile(true);
  const std::vector<size_t> ends = packetEnds(indexed);
  // Drop the contents packet: the rest is walked header by header.
  std::vector<uint8_t> file(indexed.begin(), indexed.begin() + 8);
  // ends[0] is the end of the first packet, so this relies on the sort in makeTwoImageFile placing
  // the contents packet first. Seven of the eight packets added there remain.
  file.insert(file.end(), indexed.begin() + ends[0], indexed.end());
  const std::vector<size_t> walkedEnds = packetEnds(file);
  for (size_t i = 0; i < walkedEnds.size(); ++i) {
    size_t entries = 0;
    const std::vector<uint8_t> part(file.begin(), file.begin() + walkedEnds[i]);
    EXPECT_EQ(0u, openAndLoadAll(part, &entries)) << i;
    // Without an index nothing names the packets cut away, so a prefix of i + 1 whole packets is a
    // complete file.
    EXPECT_EQ(i + 1, entries) << i;
    // One byte into the next packet: its header is short.
    if (walkedEnds[i] + 1 < file.size()) {
      const std::vector<uint8_t> intoNext(file.begin(), file.begin() + walkedEnds[i] + 1);
      EXPECT_EQ(KX_STS_ZorbelReadError, loadDB(intoNext)) << i;
    }
  }
}

// The second packet carries 6 bytes, so 7 is the smallest length that is too long. Lengths are
// read into an int64_t, where 2^63 turns negative and 2^63 - 1 would overflow once an offset is
// added. Only 2^64 - 1 has a meaning of its own.
TEST(ZG3ContainerHostile, DataLengthsBeyondTheFileAreFormatErrors) {
  struct Case {
    const char* name;
    uint64_t length;
    KX_STATUS status;
    size_t entries;
  } cases[] = {
      {"2^63", uint64_t(1) << 63, KX_STS_ZorbelFormatError, 1},
      {"2^63 - 1", (uint64_t(1) << 63) - 1, KX_STS_ZorbelFormatError, 1},
      {"2^64 - 2", ~uint64_t(1), KX_STS_ZorbelFormatError, 1},
      {"unpatched placeholder", 0xFFFFFFFFull, KX_STS_ZorbelFormatError, 1},
      {"one byte too many", 7, KX_STS_ZorbelFormatError, 1},
      {"2^64 - 1 runs to the end", ~uint64_t(0), 0, 2},
      {"exact", 6, 0, 2},
  };
  for (const Case& c : cases) {
    kxt::ZG3Bytes file;
    file.ident(3, 4, 0, 'a');
    file.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8('x'));
    file.header(0, 0, 0, 0, 0, 0, c.length).text("abcdef");
    size_t entries = 0;
    EXPECT_EQ(c.status, loadDB(file.data, &entries)) << c.name;
    // The count is compared only for files that load.
    if (c.status == 0) EXPECT_EQ(c.entries, entries) << c.name;
    EXPECT_EQ(c.status, openAndLoadAll(file.data)) << c.name;
  }
}

// An index entry must give a real length: 2^64 - 1, which a walked packet may use to run to the
// end of the file, is refused here.
TEST(ZG3ContainerHostile, HostileIndexes) {
  struct Case {
    const char* name;
    uint64_t contentsLength;  // 0: the real length
    uint64_t listedLength;
    KX_STATUS status;
  } cases[] = {
      {"listed length 2^63", 0, uint64_t(1) << 63, KX_STS_ZorbelFormatError},
      {"listed length 2^64 - 1", 0, ~uint64_t(0), KX_STS_ZorbelFormatError},
      {"listed length past the end", 0, 1000, KX_STS_ZorbelFormatError},
      {"contents shorter than its first field", 3, 5, KX_STS_ZorbelFormatError},
      {"contents length 2^63", uint64_t(1) << 63, 5, KX_STS_ZorbelFormatError},
      {"consistent", 0, 5, 0},
  };
  for (const Case& c : cases) {
    kxt::ZG3Bytes index;
    // The contents packet lists itself. Its length of 27 is 4 bytes for the first field, 12 for
    // this header and 11 for the one below.
    index.header(6, 0, 0, 0, 1, 0, 4 + 12 + 11);
    index.header(2, 1, 0, 0, 0, 0, c.listedLength);
    kxt::ZG3Bytes file;
    file.ident(3, 4, 0, 'a');
    // A stored 0 selects the real length, 4 + 23 = 27, which agrees with the entry the index holds
    // for itself.
    file.header(6, 0, 0, 0, 1, 0, c.contentsLength ? c.contentsLength : 4 + index.size());
    file.u32(0).append(index);
    file.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8('x'));
    EXPECT_EQ(c.status, loadDB(file.data)) << c.name;
  }
}

TEST(ZG3ContainerHostile, SecondIndexPointingBackwardsEndsTheLoad) {
  // A first contents packet lists itself; a second one lists a packet whose data would
  // lie before it, which would send the walk back to read the second index again.
  kxt::ZG3Bytes firstIndex;
  // 16 bytes are the 4-byte first field plus this one 12-byte header, so the first index is
  // consistent and the failure must come from the second.
  firstIndex.header(6, 0, 0, 0, 1, 0, 4 + 12);
  kxt::ZG3Bytes secondIndex;
  secondIndex.header(2, 1, 0, 0, 0, 0, 0);
  kxt::ZG3Bytes file;
  file.ident(3, 4, 0, 'a');
  file.packet(6, 0, 0, 0, 1, 0, kxt::ZG3Bytes().u32(0).append(firstIndex));
  file.packet(6, 0, 0, 0, 1, 0, kxt::ZG3Bytes().u32(0).append(secondIndex));
  EXPECT_EQ(KX_STS_ZorbelFormatError, loadDB(file.data));
}

// The packets are framed correctly and the oddity sits in the body or the version. The expected
// status therefore shows which check answers.
TEST(ZG3ContainerHostile, HostileBodiesFailWhenLoaded) {
  struct Case {
    const char* name;
    kxt::ZG3Bytes packet;
    KX_STATUS status;
  };
  std::vector<Case> cases;
  // The count claims 2^32 - 1 bytes while a single one follows.
  cases.push_back({"metadata count 2^32 - 1", kxt::ZG3Bytes().packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(0xFFFFFFFFu).u8(1)),
                   KX_STS_ZorbelFormatError});
  // 2^31 is one more than an int32_t width can hold.
  cases.push_back({"header 2^31 wide", kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 0, kxt::zg3HeaderBody(0x80000000u, 8, 0, 1, 64)),
                   KX_STS_CorruptFile});
  cases.push_back({"header with 65536 subblock columns",
                   kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 0, kxt::zg3HeaderBody(0x7FFFFFFF, 64, 1, 1, 1)),
                   KX_STS_CorruptFile});
  // 65535 squared is 4294836225, which just fits in 32 unsigned bits; times four bands it no
  // longer does.
  cases.push_back({"header subblock of 65535 squared",
                   kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 0, kxt::zg3HeaderBody(100000, 100000, 1, 4, 65535)),
                   KX_STS_CorruptFile});
  // Seven halvings already take 100 below one pixel. Too many levels have a status of their own,
  // not the general one for a corrupt file.
  cases.push_back({"header with 20 levels for 100 pixels",
                   kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 0, kxt::zg3HeaderBody(100, 100, 20, 1, 64)),
                   KX_STS_BadNumberOfLevels});
  kxt::ZG3Bytes cropBody = kxt::zg3HeaderBody(100, 100, 2, 1, 64, 0x8002);
  // The image is 100 x 100, so 0x7FFFFFFF lies far outside it, and adding anything positive to it
  // would overflow a signed 32-bit value.
  cropBody.u32(0).u32(0).u32(0x7FFFFFFF).u32(10).u8(0);
  cases.push_back({"crop outside the image", kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 0, cropBody), KX_STS_CorruptFile});
  kxt::ZG3Bytes quantBody = kxt::zg3HeaderBody(100, 100, 2, 60000, 64, 0x40002, 13);
  cases.push_back({"quantization for 60000 bands cut short", kxt::ZG3Bytes().packet(1, 0, 0, 0, 0, 1, quantBody),
                   KX_STS_ZorbelReadError});
  // The body is the same 10-byte start that EmptyPlaneWriter writes, so only the version can be
  // the reason for the failure.
  cases.push_back({"planeset version 0.2", kxt::ZG3Bytes().packet(4, 0, 0, 0, 0, 2, kxt::ZG3Bytes().u8(5).u8(0).u64(0)),
                   KX_STS_ZorbelBadVersion});
  cases.push_back({"security packet of unknown kind",
                   kxt::ZG3Bytes().packet(5, 0, 0, 0, 0, 0, kxt::ZG3Bytes().u8(1).u8(1).u8(77)), KX_STS_ZorbelFormatError});
  // Loads with status 0: an unusual flag byte in a georeference record doesn't stop the container
  // from opening.
  cases.push_back({"georeference flag 0x80", kxt::ZG3Bytes().packet(2, 3, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8(0x80)), 0});
  for (Case& c : cases) {
    kxt::ZG3Bytes file;
    file.ident(3, 4, 0, 'a').append(c.packet);
    EXPECT_EQ(c.status, openAndLoadAll(file.data)) << c.name;
  }
}

// Fewer than 8 bytes is a read error, while a complete ident with wrong contents is a bad version.
// In the last case the ident is good and the packet's first byte is refused, although the header
// is also short.
TEST(ZG3ContainerHostile, FilesThatAreNotZG3) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    KX_STATUS status;
  } cases[] = {
      {"empty", {}, KX_STS_ZorbelReadError},
      {"short ident", {'z', 'o', 'r', 'b', 3}, KX_STS_ZorbelReadError},
      {"other magic", {'z', 'o', 'r', 'c', 3, 4, 0, 'a'}, KX_STS_ZorbelBadVersion},
      {"unknown version", {'z', 'o', 'r', 'b', 3, 0, 26, 'p'}, KX_STS_ZorbelBadVersion},
      {"header byte with reserved bits", {'z', 'o', 'r', 'b', 3, 4, 0, 'a', 0x31, 0x00, 0x00}, KX_STS_ZorbelBadVersion},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, openAndLoadAll(c.bytes)) << c.name;
}
