// Packet headers, the packet factory, matching and the order of rewritten files.
#include <gtest/gtest.h>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Writes one header into an empty stream and returns its bytes. The offset that writeHeader
// reports for the length field goes to lengthPos when the caller wants it; it starts at -1 so that
// an offset left unset cannot pass for 0.
std::vector<uint8_t> writtenHeader(const ZG3PacketType& type, int64_t* lengthPos = nullptr) {
  auto stream = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*stream);
  int64_t position = -1;
  EXPECT_EQ(0u, type.writeHeader(writer, position));
  if (lengthPos) *lengthPos = position;
  return kxt::streamBytes(*stream);
}

}  // namespace

// The second byte packs the field widths. In 0x47 the top bits 01 give a one-byte subtype, the
// next two bits 00 leave out the sub-subtype, bit 2 adds a four-byte image number and the low bits
// 11 an eight-byte length. Zero fields take no space. A nonzero version sets 0x40 in the first
// byte, as in 0x46 for type 6, and puts two version bytes just before the length.
TEST(ZG3PacketType, WrittenHeadersUseSmallestWidths) {
  struct Case {
    const char* name;
    ZG3PacketType type;
    std::vector<uint8_t> prefix;  // everything before the 8 length bytes
  } cases[] = {
      {"georeference metadata of image 1", ZG3PacketType(2, 3, 0, 1, 0, 0), {0x02, 0x47, 0x03, 0, 0, 0, 1}},
      {"contents version 1.0", ZG3PacketType(6, 0, 0, 0, 1, 0), {0x46, 0x03, 0x01, 0x00}},
      {"header of image 0", ZG3PacketType(1, 0, 0, 0, 0, 0), {0x01, 0x03}},
      {"wide subtypes", ZG3PacketType(2, 300, 70000, 0, 0, 0), {0x02, 0xB3, 0x01, 0x2C, 0x00, 0x01, 0x11, 0x70}},
      {"planeset of image 1", ZG3PacketType(4, 0, 0, 1, 0, 1), {0x44, 0x07, 0, 0, 0, 1, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    int64_t lengthPos = 0;
    const std::vector<uint8_t> bytes = writtenHeader(c.type, &lengthPos);
    std::vector<uint8_t> expected = c.prefix;
    // A fresh header carries the placeholder 0xFFFFFFFF in its big-endian length field, since the
    // body's size is not known until rewriteHeader fills it in.
    for (uint8_t b : {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) expected.push_back(b);
    EXPECT_EQ(expected, bytes) << c.name;
    EXPECT_EQ(int64_t(c.prefix.size()), lengthPos) << c.name;
    EXPECT_EQ(expected.size(), c.type.computeHeaderLength()) << c.name;
  }
}

// Checks the packing and unpacking of widths, then the patching of a length after the header is
// written. 0xB3 is 10 11 00 11: two bytes for 300, four for 70000, no image number and eight for
// the length.
TEST(ZG3PacketType, PackageByteAndRewrittenLength) {
  uint32_t widths[5];
  EXPECT_EQ(0xB3, ZG3PacketType(2, 300, 70000, 0, 0, 0).computePackageByte(0, widths));
  EXPECT_EQ(2u, widths[0]);
  EXPECT_EQ(4u, widths[1]);
  EXPECT_EQ(8u, widths[4]);
  ZG3PacketType::parsePackageByte(0x4C, widths);
  EXPECT_EQ(1u, widths[0]);
  EXPECT_EQ(0u, widths[1]);
  EXPECT_EQ(4u, widths[2]);
  EXPECT_EQ(4u, widths[3]);
  EXPECT_EQ(1u, widths[4]);

  auto stream = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*stream);
  const ZG3PacketType type(2, 3, 0, 1, 0, 0);
  int64_t lengthPos = 0;
  ASSERT_EQ(0u, type.writeHeader(writer, lengthPos));
  // Seven bytes precede the length, so the header ends at 7 + 8 = 15. The rewrite has to seek back
  // to lengthPos and then return to the end, or the next write would land on top of the header.
  ASSERT_EQ(0u, type.rewriteHeader(writer, lengthPos, 0x0102030405LL));
  EXPECT_EQ(15, stream->tell());  // back at the end
  const std::vector<uint8_t> bytes = kxt::streamBytes(*stream);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}), std::vector<uint8_t>(bytes.begin() + 7, bytes.end()));
}

TEST(ZG3PacketType, ReadHeaderVariants) {
  struct Case {
    const char* name;
    kxt::ZG3Bytes bytes;
    KX_STATUS status;
    int32_t typeId;
    uint32_t subType, subSubType, image;
    uint8_t major, minor;
    int64_t length;
  };
  std::vector<Case> cases;
  cases.push_back({"writer's form", kxt::ZG3Bytes().header(2, 3, 0, 1, 0, 0, 22), 0, 2, 3, 0, 1, 0, 0, 22});
  cases.push_back({"one-byte length", kxt::ZG3Bytes().u8(0x01).u8(0x00).u8(9), 0, 1, 0, 0, 0, 0, 0, 9});
  // 0x4D is 01 00 11 01: a one-byte subtype, two four-byte fields and a two-byte length. The first
  // four-byte field (5) is the extra one and the second (7) is the image number; mixing them up
  // would give image 5.
  cases.push_back({"extra field read past", kxt::ZG3Bytes().u8(0x02).u8(0x4D).u8(1).u32(5).u32(7).u16(300), 0, 2,
                   1, 0, 7, 0, 0, 300});
  // Eight bytes of 0xFF come back as the signed value -1, the same value the packet bodies take as
  // "up to the end of the stream".
  cases.push_back({"all-ones length", kxt::ZG3Bytes().u8(0x07).u8(0x03).u64(~0ull), 0, 7, 0, 0, 0, 0, 0, -1});
  // The bad version is reported only after the whole header is parsed: type 2 and length 4 are
  // filled in and the stream stands behind the header, as the checks below require for this case
  // too.
  cases.push_back({"reserved bit 7", kxt::ZG3Bytes().u8(0x82).u8(0x03).u64(4), KX_STS_ZorbelBadVersion, 2, 0, 0,
                   0, 0, 0, 4});
  for (Case& c : cases) {
    c.bytes.u8(0xEE);  // the byte after the header must not be consumed
    auto stream = kxt::memStream(c.bytes.data);
    KXIOStreamReader<true> reader(*stream);
    ZG3PacketType type;
    int64_t length = 0;
    EXPECT_EQ(c.status, type.readHeader(reader, length)) << c.name;
    EXPECT_EQ(c.typeId, type.typeId) << c.name;
    EXPECT_EQ(c.subType, type.subType) << c.name;
    EXPECT_EQ(c.subSubType, type.subSubType) << c.name;
    EXPECT_EQ(c.image, type.imageNumber) << c.name;
    EXPECT_EQ(c.major, type.majorVersion) << c.name;
    EXPECT_EQ(c.minor, type.minorVersion) << c.name;
    EXPECT_EQ(c.length, length) << c.name;
    EXPECT_TRUE(type.fromStream);
    // The sentinel byte was added to c.bytes, hence size() - 1.
    EXPECT_EQ(int64_t(c.bytes.size() - 1), type.headerLength) << c.name;
    EXPECT_EQ(type.headerLength, stream->tell()) << c.name;
  }
}

// With the extra field the header read is 2 + 1 + 4 + 4 + 8 = 19 bytes. The copy keeps that
// headerLength, because it describes the stream the header came from, but drops the field itself.
// Writing the copy therefore turns 0x4F into 0x47 and gives 15 bytes, so headerLength must not be
// used as the size of a header yet to be written.
TEST(ZG3PacketType, ExtraFieldIsNotCarriedIntoCopies) {
  auto stream = kxt::memStream(kxt::ZG3Bytes().u8(0x02).u8(0x4F).u8(1).u32(5).u32(7).u64(0).data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketType type;
  int64_t length = 0;
  ASSERT_EQ(0u, type.readHeader(reader, length));
  EXPECT_EQ(5u, type.extraField);
  std::unique_ptr<ZG3PacketType> copy(static_cast<ZG3PacketType*>(type.createCopy()));
  EXPECT_EQ(0u, copy->extraField);
  EXPECT_TRUE(copy->fromStream);
  EXPECT_EQ(type.headerLength, copy->headerLength);
  const std::vector<uint8_t> written = writtenHeader(*copy);
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x47, 0x01, 0, 0, 0, 7}), std::vector<uint8_t>(written.begin(), written.begin() + 7));
}

TEST(ZG3PacketType, ShortHeaderIsAReadError) {
  const std::vector<uint8_t> full = kxt::ZG3Bytes().header(2, 3, 0, 1, 0, 0, 22).data;
  // Stops one byte short of the full header, so each of its fields gets cut at least once,
  // including the empty stream at cut 0.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    auto stream = kxt::memStream(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    KXIOStreamReader<true> reader(*stream);
    ZG3PacketType type;
    int64_t length = 0;
    EXPECT_EQ(KX_STS_ZorbelReadError, type.readHeader(reader, length)) << cut;
  }
}

// The pattern stands on the left of each comparison. A type id of -1 matches any type, and the
// ANY_ constants do the same for their own fields, while a concrete image number such as 2 still
// has to agree.
TEST(ZG3PacketType, PatternsMatchWithWildcards) {
  const ZG3PacketType anyHeader(1, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                                ZG3PacketType::ANY_IMAGE_NUMBER, 0, 0);
  const ZG3PacketType header2(1, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE, 2, 0, 0);
  const ZG3PacketType anything(-1, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                               ZG3PacketType::ANY_IMAGE_NUMBER, 0, 0);
  EXPECT_TRUE(anyHeader == ZG3PacketType(1, 0, 0, 0, 0, 0));
  EXPECT_TRUE(anyHeader == ZG3PacketType(1, 0, 0, 7, 0, 1));  // versions never compared
  EXPECT_FALSE(anyHeader == ZG3PacketType(2, 0, 0, 0, 0, 0));
  EXPECT_TRUE(header2 == ZG3PacketType(1, 0, 0, 2, 0, 0));
  EXPECT_FALSE(header2 == ZG3PacketType(1, 0, 0, 1, 0, 0));
  EXPECT_TRUE(anything == ZG3PacketType(6, 0, 0, 0, 1, 0));
}

TEST(ZG3PacketDB, FactoryMakesThePacketOfEachTypeId) {
  ZG3PacketDB db;
  for (int32_t id = 0; id < 16; ++id) {
    std::unique_ptr<ZG3Packet> packet(db.createPacket(ZG3PacketType(id, 0, 0, 0, 0, 0)));
    // The factory knows ids 0 to 2 and 4 to 7. For 3 and for 8 and above it returns null, so
    // callers must check the result before using it.
    const bool expected = id <= 7 && id != 3;
    EXPECT_EQ(expected, packet != nullptr) << id;
    if (packet) EXPECT_EQ(id, packet->getPacketTypeEnum()) << id;
  }
  // A type id of 6 is not enough here: version 1.0 counts as contents and version 0.0 does not.
  EXPECT_TRUE(db.isContents(ZG3PacketType(6, 0, 0, 0, 1, 0)));
  EXPECT_FALSE(db.isContents(ZG3PacketType(6, 0, 0, 0, 0, 0)));
}

// The packets go in out of order and must come out with contents first, then image 0's header and
// metadata, then image 1's header, and the planeset last even though it belongs to image 0.
// Subtype 3 comes before subtype 1, so the metadata is not in numeric order.
TEST(ZG3PacketDB, SortForCompositeOrdersARewrittenFile) {
  ZG3PacketDB db;
  const ZG3PacketType order[] = {
      ZG3PacketType(6, 0, 0, 0, 1, 0), ZG3PacketType(4, 0, 0, 0, 0, 1), ZG3PacketType(1, 0, 0, 1, 0, 0),
      ZG3PacketType(2, 1, 0, 0, 0, 0), ZG3PacketType(2, 3, 0, 0, 0, 0), ZG3PacketType(1, 0, 0, 0, 0, 0),
  };
  auto stream = kxt::emptyMemStream();
  KXIOStreamReader<true> reader(*stream);
  for (const ZG3PacketType& type : order) ASSERT_NE(nullptr, db.addProxyByStream(type, reader, 0, 0));
  ASSERT_EQ(0u, db.sortForIndexedComposite());
  // Each row holds type id, subtype and image number.
  const int expected[][3] = {{6, 0, 0}, {1, 0, 0}, {2, 3, 0}, {2, 1, 0}, {1, 0, 1}, {4, 0, 0}};
  int i = 0;
  for (const DBObjectProxy* proxy : db.getProxies()) {
    const auto& type = static_cast<const ZG3PacketType&>(proxy->getType());
    EXPECT_EQ(expected[i][0], type.typeId) << i;
    EXPECT_EQ(uint32_t(expected[i][1]), type.subType) << i;
    EXPECT_EQ(uint32_t(expected[i][2]), type.imageNumber) << i;
    ++i;
  }
}

TEST(ZG3PacketDB, SinglePacketSearchFindsNothingWhenTwoMatch) {
  kxt::ZG3Bytes file;
  file.ident(3, 4, 0, 'a');
  file.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8('a'));
  file.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8('b'));
  file.packet(2, 3, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).u8(0));
  auto stream = kxt::memStream(file.data);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  ASSERT_EQ(3u, db.getNumObjects());
  // Starts as a non-null value so that the null expected below can only have been stored by the
  // search.
  ZG3Packet* packet = reinterpret_cast<ZG3Packet*>(1);
  // Two matches are not an error: the status is 0 and the pointer is null. A caller that looks
  // only at the status would go on to use a null packet.
  EXPECT_EQ(0u, db.findSinglePacket(ZG3PacketType(2, 1, 0, 0, 0, 0), packet));
  EXPECT_EQ(nullptr, packet);
  ASSERT_EQ(0u, db.findSinglePacket(ZG3PacketType(2, 3, 0, 0, 0, 0), packet));
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(1u, static_cast<ZG3MetadataPacket*>(packet)->getMetadataLength());

  ZG3List<ZG3Packet*> both;
  ASSERT_EQ(0u, db.findMultiplePackets(ZG3PacketType(2, 1, 0, 0, 0, 0), both));
  ASSERT_EQ(2u, both.size());
  // Matches come back in file order, so the packet holding 'a' is at the front.
  EXPECT_EQ('a', static_cast<ZG3MetadataPacket*>(both.front())->getMetadata()[0]);
}
