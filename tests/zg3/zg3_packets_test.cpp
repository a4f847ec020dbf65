// Packet bodies: header (image information), metadata, contents, planeset, ZG2 and
// unknown packets, read from hand-built bytes and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_planeWriter.h"

using namespace Kestrimond;

namespace {

using kxt::readPacketBody;

// Writes a packet's body without its header and checks the status. Tests that expect a failure
// ignore the returned bytes.
std::vector<uint8_t> writeBody(ZG3Packet& packet, KX_STATUS expected = 0) {
  auto stream = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*stream);
  EXPECT_EQ(expected, packet.write(writer));
  return kxt::streamBytes(*stream);
}

// The two header versions differ in how the data type byte is read, so tests choose between them
// according to the body they build.
const ZG3PacketType kHeader00(1, 0, 0, 0, 0, 0);
const ZG3PacketType kHeader01(1, 0, 0, 0, 0, 1);

}  // namespace

// Each row changes one or two fields of a valid 100 by 80 body with 2 levels, and the status tells
// the kinds of refusal apart: impossible sizes and counts are corrupt, too many levels has a
// status of its own, and flags the reader does not accept are a bad version.
TEST(ZG3HeaderPacket, FixedFieldsRuleTable) {
  struct Case {
    const char* name;
    kxt::ZG3Bytes body;
    KX_STATUS status;
  };
  std::vector<Case> cases = {
      {"plain", kxt::zg3HeaderBody(100, 80, 2, 1, 64), 0},
      {"width 0", kxt::zg3HeaderBody(0, 80, 2, 1, 64), KX_STS_CorruptFile},
      {"height 0", kxt::zg3HeaderBody(100, 0, 2, 1, 64), KX_STS_CorruptFile},
      {"width 2^31", kxt::zg3HeaderBody(0x80000000u, 80, 2, 1, 64), KX_STS_CorruptFile},
      {"width 2^32 - 1", kxt::zg3HeaderBody(0xFFFFFFFFu, 80, 2, 1, 64), KX_STS_CorruptFile},
      {"width 2^31, subblocks of 65535", kxt::zg3HeaderBody(0x80000000u, 80, 2, 1, 65535), KX_STS_CorruptFile},
      {"16 bit-planes", kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x2, 8, 16), KX_STS_CorruptFile},
      {"no bands", kxt::zg3HeaderBody(100, 80, 2, 0, 64), KX_STS_CorruptFile},
      {"no subblock size", kxt::zg3HeaderBody(100, 80, 2, 1, 0), KX_STS_CorruptFile},
      {"63 levels", kxt::zg3HeaderBody(100, 80, 63, 1, 64), KX_STS_BadNumberOfLevels},
      {"flag 0x40", kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x42), KX_STS_ZorbelBadVersion},
      {"shifted", kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x20002), KX_STS_ZorbelBadVersion},
  };
  for (Case& c : cases) {
    // A new packet for each row keeps fields read from one body from affecting the next.
    ZG3HeaderPacket packet(kHeader00);
    EXPECT_EQ(c.status, readPacketBody(packet, c.body)) << c.name;
  }
  // Every cut short of the fixed fields is a read error.
  const kxt::ZG3Bytes full = kxt::zg3HeaderBody(100, 80, 2, 1, 64);
  // The full size is left out because it is the valid case, tested above as "plain".
  for (size_t cut = 0; cut < full.size(); ++cut) {
    ZG3HeaderPacket packet(kHeader00);
    kxt::ZG3Bytes shortBody;
    shortBody.data.assign(full.data.begin(), full.data.begin() + cut);
    EXPECT_EQ(KX_STS_ZorbelReadError, readPacketBody(packet, shortBody)) << cut;
  }
}

// In version 0.0 the byte is a bit count, so 16 gives UINT16. In version 0.1 it is a type code,
// and 13 gives FLOAT32.
TEST(ZG3HeaderPacket, DataTypeByteDependsOnVersion) {
  ZG3HeaderPacket old(kHeader00);
  ASSERT_EQ(0u, readPacketBody(old, kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x2, 16)));
  EXPECT_EQ(ZG3_DATATYPE_UINT16, old.getImageInfo()->dataType);

  // Flag 0x40000 announces a step and a minimum for each band after the fixed fields. Two bands
  // need four floats: 0.5 and -10 for band 0, 0.25 and 3 for band 1.
  kxt::ZG3Bytes body = kxt::zg3HeaderBody(100, 80, 2, 2, 64, 0x40002, 13);
  body.f32(0.5f).f32(-10.0f).f32(0.25f).f32(3.0f);
  ZG3HeaderPacket quantized(kHeader01);
  ASSERT_EQ(0u, readPacketBody(quantized, body));
  const ZG3ImageInfo& info = *quantized.getImageInfo();
  EXPECT_EQ(ZG3_DATATYPE_FLOAT32, info.dataType);
  ASSERT_NE(nullptr, info.getQuantizationInfo());
  EXPECT_EQ(0.5f, info.getQuantizationInfo()[0].step);
  EXPECT_EQ(-10.0f, info.getQuantizationInfo()[0].minimum);
  EXPECT_EQ(3.0f, info.getQuantizationInfo()[1].minimum);
  // The body has no maximum, so it is left as NaN. NaN never equals itself, which is why this uses
  // isnan and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(info.getQuantizationInfo()[1].maximum));
  EXPECT_EQ(body.data, writeBody(quantized));

  // The quantization floats are there or the read fails.
  body.data.resize(body.size() - 1);
  // One missing byte spoils the last float. The read must fail and not leave band 1 with a partly
  // read minimum.
  ZG3HeaderPacket cut(kHeader01);
  EXPECT_EQ(KX_STS_ZorbelReadError, readPacketBody(cut, body));
}

// Flag 0x8 means locked, and the two bits of 0x30 give the key id width: both set mean 4 bytes,
// 0x20 alone 1, 0x10 alone 2 and neither 0. Without 0x8 the width bits are ignored, so 0x2 | 0x30
// gives a width of 0.
TEST(ZG3HeaderPacket, LockFlagsGiveKeyIdWidths) {
  struct Case {
    uint64_t flags;
    bool locked;
    uint8_t keyIdBytes;
  } cases[] = {{0x2 | 0x8 | 0x30, true, 4}, {0x2 | 0x8, true, 0}, {0x2 | 0x8 | 0x20, true, 1},
               {0x2 | 0x8 | 0x10, true, 2}, {0x2 | 0x30, false, 0}};
  for (const Case& c : cases) {
    ZG3HeaderPacket packet(kHeader00);
    ASSERT_EQ(0u, readPacketBody(packet, kxt::zg3HeaderBody(100, 80, 2, 1, 64, c.flags))) << c.flags;
    EXPECT_EQ(c.locked, packet.getImageInfo()->locked) << c.flags;
    EXPECT_EQ(c.keyIdBytes, packet.getImageInfo()->keyIdBytes) << c.flags;
  }
}

// Flag 0x8000 adds four corner coordinates and a level shift. The corners are inclusive, so 0, 0,
// 99, 79 covers all of a 100 by 80 image and is treated as no crop, although the flag is set.
TEST(ZG3HeaderPacket, CropOfWholeImageIsNotCropped) {
  kxt::ZG3Bytes whole = kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x8002);
  whole.u32(0).u32(0).u32(99).u32(79).u8(0);
  ZG3HeaderPacket packet(kHeader00);
  ASSERT_EQ(0u, readPacketBody(packet, whole));
  EXPECT_FALSE(packet.getImageInfo()->cropped);

  kxt::ZG3Bytes part = kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x8002);
  // Columns 10 to 39 and rows 5 to 29 make a 30 by 25 crop. At level shift 1 the image measures 50
  // by 40, so it fits.
  part.u32(10).u32(5).u32(39).u32(29).u8(1);
  ZG3HeaderPacket cropped(kHeader00);
  ASSERT_EQ(0u, readPacketBody(cropped, part));
  EXPECT_TRUE(cropped.getImageInfo()->cropped);
  EXPECT_EQ(1, cropped.getImageInfo()->levelShift);
  EXPECT_EQ(part.data, writeBody(cropped));

  struct Bad {
    int32_t x0, y0, x1, y1;
    // The corners are checked against the image at the given shift. In the last row the image is
    // 50 wide at shift 1, so column 50 is one too far, though it would fit at shift 0. Shift 3
    // exceeds the 2 levels, and a negative shift or corner is refused as well.
    int8_t shift;
  } bad[] = {{0, 0, 100, 79, 0}, {-1, 0, 10, 10, 0}, {0, 0, 10, 10, 3}, {0, 0, 10, 10, -1}, {0, 0, 50, 10, 1}};
  for (const Bad& b : bad) {
    kxt::ZG3Bytes body = kxt::zg3HeaderBody(100, 80, 2, 1, 64, 0x8002);
    // Casting keeps the bit pattern, so -1 is stored as 0xFFFFFFFF, or 0xFF for the shift, and has
    // to be read back as signed to be caught as negative.
    body.u32(uint32_t(b.x0)).u32(uint32_t(b.y0)).u32(uint32_t(b.x1)).u32(uint32_t(b.y1)).u8(uint8_t(b.shift));
    ZG3HeaderPacket refused(kHeader00);
    EXPECT_EQ(KX_STS_CorruptFile, readPacketBody(refused, body)) << b.x0 << " " << b.x1 << " " << int(b.shift);
  }
}

// The flags are worked out from the image information and not set by hand: 0x8 for locked, 0x10
// for a two-byte key id and 0x40000 for the quantization. Reading the written body back must give
// equal image information.
TEST(ZG3HeaderPacket, WrittenFlagsFollowTheImageInformation) {
  auto* info = new ZG3ImageInfo();
  info->width = 100;
  info->height = 80;
  info->numLevels = 2;
  info->numBands = 2;
  info->numBitplanes = 32;
  info->subblockSize = 64;
  info->dataType = ZG3_DATATYPE_FLOAT32;
  info->locked = true;
  info->keyIdBytes = 2;
  ZG3ImageInfo::QuantizationInfo q[2];
  q[0].step = q[1].step = 1.0f;
  q[0].minimum = q[1].minimum = 0.0f;
  // q is an array on the stack, so it must not be released by the image information; false is
  // passed here, while info itself is handed to the packet with true.
  ASSERT_EQ(0u, info->setQuantizationInfo(q, false));
  const ZG3PacketType type = ZG3HeaderPacket::getPacketVersion(4, *info);
  EXPECT_EQ(1, type.minorVersion);
  EXPECT_EQ(4u, type.imageNumber);
  ZG3HeaderPacket packet(type);
  // The test goes on using info after this call, so packet has to stay alive until the last
  // comparison.
  packet.setImageInfo(info, true);
  EXPECT_EQ(uint64_t(0x2 | 0x8 | 0x10 | 0x40000), packet.getFlags());
  const std::vector<uint8_t> bytes = writeBody(packet);

  ZG3HeaderPacket back(type);
  ASSERT_EQ(0u, readPacketBody(back, kxt::ZG3Bytes().bytes(bytes)));
  // Subbands are set up by a call of their own and are not part of reading, so both sides need it
  // before they are compared.
  ASSERT_EQ(0u, back.getImageInfo()->setup_subbands());
  ASSERT_EQ(0u, info->setup_subbands());
  back.getImageInfo()->aux3 = info->aux3;  // memory-only fields
  back.getImageInfo()->aux4 = info->aux4;
  back.getImageInfo()->imageNumber = info->imageNumber;
  EXPECT_TRUE(*back.getImageInfo() == *info);

  // A packet with a level shift set refuses to be written, even though the same packet was written
  // without trouble above.
  packet.setShift(1);
  writeBody(packet, KX_STS_ZorbelNotReached);
}

// The body is a four-byte count followed by that many bytes, and a count of 0 is valid. The third
// byte differs after a zero in the second, so a comparison that stopped at the zero as for C
// strings would wrongly find the bodies equal.
TEST(ZG3MetadataPacket, CountedBytesAndBinaryEquality) {
  ZG3MetadataPacket empty(ZG3PacketType(2, 1, 0, 0, 0, 0));
  ASSERT_EQ(0u, readPacketBody(empty, kxt::ZG3Bytes().u32(0)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), writeBody(empty));

  // Bodies that agree up to a zero byte are different bodies.
  ZG3MetadataPacket a(ZG3PacketType(2, 3, 0, 0, 0, 0));
  ZG3MetadataPacket b(ZG3PacketType(2, 3, 0, 0, 0, 0));
  ASSERT_EQ(0u, readPacketBody(a, kxt::ZG3Bytes().u32(3).u8(1).u8(0).u8(2)));
  ASSERT_EQ(0u, readPacketBody(b, kxt::ZG3Bytes().u32(3).u8(1).u8(0).u8(3)));
  // The cast selects the comparison that takes a ZG3Packet.
  EXPECT_FALSE(a == static_cast<const ZG3Packet&>(b));
  std::unique_ptr<DBObject> copy(a.createCopy());
  EXPECT_TRUE(a == static_cast<const ZG3Packet&>(*copy));
  int64_t offset = 0, length = 0;
  EXPECT_TRUE(a.getDiskOffset(offset, length));
  // Four bytes of count and three of data make 7. The place on disk belongs to the packet that was
  // read; a copy reports none.
  EXPECT_EQ(7, length);
  EXPECT_FALSE(static_cast<ZG3MetadataPacket&>(*copy).getDiskOffset(offset, length));
}

// With a known body length of 5, a count of 0xFFFFFFF0 contradicts the packet itself and is a
// format error. With length -1 only the stream can set the limit, so a count of 100 with one byte
// left is a read error.
TEST(ZG3MetadataPacket, CountLargerThanTheBodyIsRefusedBeforeAllocating) {
  std::vector<kxt::ZG3BodyCase> cases = {
      {"count beyond the body", kxt::ZG3Bytes().u32(0xFFFFFFF0u).u8(1), 5, KX_STS_ZorbelFormatError},
      {"count beyond the stream", kxt::ZG3Bytes().u32(100).u8(1), -1, KX_STS_ZorbelReadError},
      {"count fits", kxt::ZG3Bytes().u32(1).u8(1), 5, 0},
      {"no count", kxt::ZG3Bytes().u8(0).u8(0), 2, KX_STS_ZorbelReadError},
  };
  for (const kxt::ZG3BodyCase& c : cases) {
    ZG3MetadataPacket packet(ZG3PacketType(2, 1, 0, 0, 0, 0));
    EXPECT_EQ(c.status, readPacketBody(packet, c.body, c.length)) << c.name;
  }
}

// Version 0.0 must hold exactly the four-byte overview number, so four further bytes are refused.
// Version 1.0 needs at least those four bytes and keeps whatever follows as the index stream.
// Version 2.0 is not accepted.
TEST(ZG3ContentsPacket, VersionRules) {
  ZG3ContentsPacket v0(ZG3PacketType(6, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(KX_STS_ZorbelReadError, readPacketBody(v0, kxt::ZG3Bytes().u32(3).u32(0)));
  ZG3ContentsPacket v0ok(ZG3PacketType(6, 0, 0, 0, 0, 0), nullptr);
  ASSERT_EQ(0u, readPacketBody(v0ok, kxt::ZG3Bytes().u32(3)));
  EXPECT_EQ(3u, v0ok.getOverviewImageNumber());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 3}), writeBody(v0ok));

  ZG3ContentsPacket v1(ZG3PacketType(6, 0, 0, 0, 1, 0), nullptr);
  EXPECT_EQ(KX_STS_ZorbelFormatError, readPacketBody(v1, kxt::ZG3Bytes().u32(3), 3));
  ZG3ContentsPacket v1ok(ZG3PacketType(6, 0, 0, 0, 1, 0), nullptr);
  ASSERT_EQ(0u, readPacketBody(v1ok, kxt::ZG3Bytes().u32(3).u8(9).u8(8)));
  EXPECT_EQ((std::vector<uint8_t>{9, 8}), kxt::streamBytes(*v1ok.getIndexStream()));

  ZG3ContentsPacket v2(ZG3PacketType(6, 0, 0, 0, 2, 0), nullptr);
  EXPECT_EQ(KX_STS_ZorbelBadVersion, readPacketBody(v2, kxt::ZG3Bytes().u32(3)));
}

TEST(ZG3ContentsPacket, IndexListsEveryHeaderWithFinalLengths) {
  ZG3PacketDB db;
  auto* contents = new ZG3ContentsPacket(ZG3PacketType(6, 0, 0, 0, 1, 0), &db);
  // A nonzero number shows that the overview image is stored in the body by itself, as no packet
  // here belongs to image 7.
  contents->setOverviewImageNumber(7);
  ASSERT_NE(nullptr, db.addProxyByObject(contents));
  const char* texts[] = {"one", "three", "seven"};
  uint32_t image = 0;
  for (const char* text : texts) {
    // Images 0, 1 and 2 keep the types distinct. Image 0 is left out of its header, which is why
    // that header has 11 bytes and the others 2 + 1 + 4 + 8 = 15.
    auto* packet = new ZG3MetadataPacket(ZG3PacketType(2, 1, 0, image++, 0, 0));
    const size_t n = std::strlen(text);
    uint8_t* bytes = new uint8_t[n];
    std::memcpy(bytes, text, n);
    packet->setMetadata(bytes, uint32_t(n));
    ASSERT_NE(nullptr, db.addProxyByObject(packet));
  }
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  ASSERT_EQ(0u, db.write(writer));

  // Contents header 12, three metadata headers 11, 15, 15: 4 + 53 bytes of body.
  kxt::ZG3Bytes index;
  // The index begins with the contents packet's own header, whose length already counts the index:
  // 4 + 53 = 57. The other lengths are the count plus the text, such as 4 + 3 = 7 for "one". All
  // of them are final values, not the placeholder writeHeader puts down.
  index.header(6, 0, 0, 0, 1, 0, 4 + 12 + 11 + 15 + 15);
  index.header(2, 1, 0, 0, 0, 0, 7).header(2, 1, 0, 1, 0, 0, 9).header(2, 1, 0, 2, 0, 0, 9);
  kxt::ZG3Bytes expected;
  expected.ident(3, 4, 0, 'a');
  expected.packet(6, 0, 0, 0, 1, 0, kxt::ZG3Bytes().u32(7).append(index));
  expected.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(3).text("one"));
  expected.packet(2, 1, 0, 1, 0, 0, kxt::ZG3Bytes().u32(5).text("three"));
  expected.packet(2, 1, 0, 2, 0, 0, kxt::ZG3Bytes().u32(5).text("seven"));
  EXPECT_EQ(expected.data, kxt::streamBytes(*out));

  // Written twice, the database gives the same bytes: the index starts afresh.
  auto again = kxt::emptyMemStream();
  KXIOStreamWriter<true> secondWriter(*again);
  ASSERT_EQ(0u, db.write(secondWriter));
  EXPECT_EQ(expected.data, kxt::streamBytes(*again));
}

// A contents packet registers its index stream with the database when it is made and must take it
// back when it is destroyed, or the database would keep a pointer to a stream that is gone.
TEST(ZG3ContentsPacket, RegistrationIsWithdrawnWithThePacket) {
  ZG3PacketDB db;
  {
    ZG3ContentsPacket packet(ZG3PacketType(6, 0, 0, 0, 1, 0), &db);
    EXPECT_EQ(packet.getIndexStream(), db.getRegisteredIndexStream());
  }
  EXPECT_EQ(nullptr, db.getRegisteredIndexStream());
  // A copy that outlives its database does not touch it when it goes.
  std::unique_ptr<DBObject> survivor;
  {
    // Declared before the packet, so it is destroyed after it, and both are gone before the
    // survivor.
    ZG3PacketDB shortLived;
    ZG3ContentsPacket packet(ZG3PacketType(6, 0, 0, 0, 1, 0), &shortLived);
    survivor.reset(packet.createCopy());
    // Copying registers the copy's own stream in place of the original's, which ties the copy to
    // the database as well.
    EXPECT_EQ(static_cast<ZG3ContentsPacket&>(*survivor).getIndexStream(), shortLived.getRegisteredIndexStream());
  }
  // There is nothing to compare here: the test passes if the copy's destructor leaves the
  // destroyed database alone.
  survivor.reset();
}

namespace {

// Writes "OS" at writeBegin and "E" at writeEnd so that the order of calls shows.
class MarkingPlaneWriter : public ZG3PlaneWriter {
public:
  // Keeps only a reference, so the stream must outlive the writer.
  explicit MarkingPlaneWriter(KXIOStreamInf& stream) : ZG3PlaneWriter(5, 0, 0, 1), stream(stream) {}
  KX_STATUS writeBegin() override { return stream.write(reinterpret_cast<const uint8_t*>("OS"), 2) == 2 ? 0 : 2002; }
  KX_STATUS writePlane(const ZG3PlaneDesc&, ZG3PlaneData&) override { return 0; }
  KX_STATUS writeSkippedPlane() override { return 0; }
  KX_STATUS writeSkippedPlanes(unsigned long long) override { return 0; }
  KX_STATUS writeEnd() override { return stream.write(reinterpret_cast<const uint8_t*>("E"), 1) == 1 ? 0 : 2002; }
  KXIOStreamInf& stream;
};

class PlanesPacket : public ZG3PlanesetPacket {
public:
  using ZG3PlanesetPacket::ZG3PlanesetPacket;
  // Records where the packet asks for planes to start and writes nothing, so the output holds only
  // the marks of the plane writer.
  KX_STATUS writePlanes(int64_t position) override {
    positions.push_back(position);
    return 0;
  }
  std::vector<int64_t> positions;
};

}  // namespace

// The fixed fields take 1 + 1 + 8 = 10 bytes, so the plane data starts at 10, and the six letters
// after them bring the end to 16.
TEST(ZG3PlanesetPacket, ReadVersionsAndDataPosition) {
  const kxt::ZG3Bytes body = kxt::ZG3Bytes().u8(5).u8(2).u64(1234).text("planes");
  ZG3PlanesetPacket bad(ZG3PacketType(4, 0, 0, 0, 0, 2));
  EXPECT_EQ(KX_STS_ZorbelBadVersion, readPacketBody(bad, body));
  ZG3PlanesetPacket good(ZG3PacketType(4, 0, 0, 0, 0, 1));
  ASSERT_EQ(0u, readPacketBody(good, body));
  EXPECT_EQ(10, good.getDataPosition());
  EXPECT_EQ(5u, good.getOrder());
  EXPECT_EQ(2u, good.getStyle());
  EXPECT_EQ(1234u, good.getNumPlaneRecords());
  ZG3PlanesetPacket truncated(ZG3PacketType(4, 0, 0, 0, 0, 1));
  EXPECT_EQ(KX_STS_ZorbelReadError, readPacketBody(truncated, kxt::ZG3Bytes().u8(5).u8(2).u32(0)));
  // A body shorter than its fixed fields is refused even when the stream goes on.
  ZG3PlanesetPacket shortBody(ZG3PacketType(4, 0, 0, 0, 0, 1));
  // The stream holds all 16 bytes, but a body length of 9 cuts the record count short by one byte.
  // The given length has to win over what the stream could still supply.
  EXPECT_EQ(KX_STS_ZorbelReadError, readPacketBody(shortBody, body, 9));
  // The body's end bounds the plane readers.
  EXPECT_EQ(int64_t(body.size()), good.getDataEnd());
  ZG3PlanesetPacket toEnd(ZG3PacketType(4, 0, 0, 0, 0, 1));
  // Without a body length the end of the stream serves as the end of the data, here 16 again.
  ASSERT_EQ(0u, readPacketBody(toEnd, body, -1));
  EXPECT_EQ(int64_t(body.size()), toEnd.getDataEnd());
}

// Writing needs both a plane writer and a subclass that overrides writePlanes; lacking either, the
// status is ZorbelNotReached.
TEST(ZG3PlanesetPacket, WriteDrivesThePlaneWriter) {
  ZG3PlanesetPacket base(ZG3PacketType(4, 0, 0, 0, 0, 1));
  writeBody(base, KX_STS_ZorbelNotReached);  // no plane writer

  auto stream = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*stream);
  MarkingPlaneWriter planes(*stream);
  base.setPlaneWriter(&planes);
  EXPECT_EQ(KX_STS_ZorbelNotReached, base.write(writer));  // the base has no planes to drive

  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> outWriter(*out);
  MarkingPlaneWriter outPlanes(*out);
  PlanesPacket packet(ZG3PacketType(4, 0, 0, 0, 0, 1));
  packet.setPlaneWriter(&outPlanes);
  ASSERT_EQ(0u, packet.write(outWriter));
  // writeBegin has put down two bytes by the time writePlanes runs, so it is given position 2, and
  // writeEnd adds its mark last.
  EXPECT_EQ((std::vector<int64_t>{2}), packet.positions);
  EXPECT_EQ((std::vector<uint8_t>{'O', 'S', 'E'}), kxt::streamBytes(*out));
}

TEST(ZG3ZG2Packet, RecordsPlaceAndCannotBeWritten) {
  ZG3ZG2Packet packet(ZG3PacketType(7, 0, 0, 2, 0, 0));
  auto stream = kxt::memStream(std::vector<uint8_t>(50, 0));
  // Starting away from 0 shows that the offsets are positions in the stream and not within the
  // body: 20 + 12 = 32.
  stream->seek(20, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(*stream);
  ASSERT_EQ(0u, packet.read(reader, 12));
  EXPECT_EQ(20, packet.getStartOffset());
  EXPECT_EQ(32, packet.getEndOffset());
  // A length of -1 stretches the packet to the end of the 50-byte stream.
  ASSERT_EQ(0u, packet.read(reader, -1));
  EXPECT_EQ(50, packet.getEndOffset());
  writeBody(packet, KX_STS_ZorbelNotReached);
}

TEST(ZG3UnknownPacket, BytesKeptAndBoundedByTheStream) {
  ZG3UnknownPacket packet(ZG3PacketType(0, 0, 0, 0, 0, 0));
  // The explicit size of 7 is needed because a string built from the literal alone would stop at
  // the zero byte and hold just "abc".
  ASSERT_EQ(0u, readPacketBody(packet, kxt::ZG3Bytes().text(std::string("abc\0def", 7))));
  EXPECT_EQ(7u, packet.getRawDataSize());
  ZG3UnknownPacket other(ZG3PacketType(0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0u, readPacketBody(other, kxt::ZG3Bytes().text(std::string("abc\0xyz", 7))));
  EXPECT_FALSE(packet == static_cast<const ZG3Packet&>(other));
  EXPECT_EQ(packet.getRawDataSize(), writeBody(packet).size());

  // The body has 7 bytes, so 8 is the smallest length that must fail. The huge lengths must fail
  // with the same read error, and a length of 5 is accepted although two bytes remain.
  struct Case {
    int64_t length;
    KX_STATUS status;
  } cases[] = {{8, KX_STS_ZorbelReadError},
               {int64_t(1) << 40, KX_STS_ZorbelReadError},
               {int64_t(0x7FFFFFFFFFFFFFFFLL), KX_STS_ZorbelReadError},
               {5, 0}};
  for (const Case& c : cases) {
    ZG3UnknownPacket bounded(ZG3PacketType(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(c.status, readPacketBody(bounded, kxt::ZG3Bytes().text("abcdefg"), c.length)) << c.length;
  }
}
