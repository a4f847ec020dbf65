// Framing packets on an output stream: version record, headers with patched lengths,
// back-to-back packets and plane-writer creation.
#include <gtest/gtest.h>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_packetWriter.h"
#include "zorbel/writers/zg3_planeWriter.h"

using namespace Kestrimond;

namespace {

// The caller owns the returned packet, which the tests below hold in a unique_ptr. The buffer has
// one byte more than the text, but the size passed on is the text's own, so "x" is framed with
// length 1 and the spare byte never reaches the stream.
ZG3MetadataPacket* metadata(uint32_t subType, uint32_t image, const std::string& text) {
  auto* packet = new ZG3MetadataPacket(ZG3PacketType(2, subType, 0, image, 0, 0));
  auto* bytes = new uint8_t[text.size() + 1];
  std::copy(text.begin(), text.end(), bytes);
  packet->setMetadata(bytes, uint32_t(text.size()));
  return packet;
}

// A planeset without planes: the plane writer writes only the body's frame.
class NoPlanesPacket : public ZG3PlanesetPacket {
public:
  using ZG3PlanesetPacket::ZG3PlanesetPacket;
  // Succeeds without producing anything, so a planeset body can be checked for its frame alone.
  KX_STATUS writePlanes(int64_t) override { return 0; }
};

}  // namespace

TEST(ZG3FilePacketWriter, VersionRecordOnlyWhenAsked) {
  for (bool writeVersion : {false, true}) {
    auto out = kxt::emptyMemStream();
    ZG3FilePacketWriter writer(*out, ZG3Version::getAlphaVersion(), writeVersion);
    ASSERT_EQ(0u, writer.writeBegin());
    std::unique_ptr<ZG3MetadataPacket> packet(metadata(1, 0, "x"));
    ASSERT_EQ(0u, writer.writeMetadataPacket(*packet));
    ASSERT_EQ(0u, writer.writeEnd());
    kxt::ZG3Bytes expected;
    // The version record comes before the first packet and is the only difference between the two
    // runs; without the flag the stream begins directly with the packet header.
    if (writeVersion) expected.ident(3, 0, 26, 'u');
    expected.packet(2, 1, 0, 0, 0, 0, kxt::ZG3Bytes().u32(1).text("x"));
    EXPECT_EQ(expected.data, kxt::streamBytes(*out)) << writeVersion;
  }
}

// Three packets of different body sizes follow one another on one stream. Each length has to be
// patched at its own header and the position put back at the end afterwards, or the next packet
// would overwrite the previous one. No writeBegin is called, as no version record is wanted.
TEST(ZG3FilePacketWriter, BackToBackPacketsCarryTheirOwnLengths) {
  auto out = kxt::emptyMemStream();
  ZG3FilePacketWriter writer(*out, ZG3Version(), false);
  // A packet without a body still has its length patched: the result must be 0, not the
  // placeholder.
  ZG3UnknownPacket empty(ZG3PacketType(0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0u, writer.writeUnknownPacket(empty));
  std::unique_ptr<ZG3MetadataPacket> georef(metadata(3, 1, "geo"));
  ASSERT_EQ(0u, writer.writeMetadataPacket(*georef));
  ZG3ContentsPacket contents(ZG3PacketType(6, 0, 0, 0, 0, 0), nullptr);
  contents.setOverviewImageNumber(2);
  ASSERT_EQ(0u, writer.writeContentsPacket(contents));

  kxt::ZG3Bytes expected;
  expected.packet(0, 0, 0, 0, 0, 0, kxt::ZG3Bytes());  // length 0
  expected.packet(2, 3, 0, 1, 0, 0, kxt::ZG3Bytes().u32(3).text("geo"));
  expected.packet(6, 0, 0, 0, 0, 0, kxt::ZG3Bytes().u32(2));
  EXPECT_EQ(expected.data, kxt::streamBytes(*out));
}

// The header goes out first with 0xFFFFFFFF as its length, and the real length is patched in only
// after the body succeeds. When the body fails, its status is returned and the placeholder stays,
// with no body bytes after it.
TEST(ZG3FilePacketWriter, FailingBodyLeavesThePlaceholder) {
  auto out = kxt::emptyMemStream();
  ZG3FilePacketWriter writer(*out, ZG3Version(), false);
  ZG3ZG2Packet zg2(ZG3PacketType(7, 0, 0, 0, 0, 0));
  EXPECT_EQ(KX_STS_ZorbelNotReached, writer.writeZG2Packet(zg2));
  kxt::ZG3Bytes expected;
  expected.header(7, 0, 0, 0, 0, 0, 0xFFFFFFFFull);
  EXPECT_EQ(expected.data, kxt::streamBytes(*out));
}

TEST(ZG3FilePacketWriter, HeaderPacketFramedAndReadBack) {
  auto* info = new ZG3ImageInfo();
  info->imageNumber = 2;
  info->width = 640;
  info->height = 480;
  info->numLevels = 3;
  info->numBands = 3;
  info->numBitplanes = 32;
  info->subblockSize = 64;
  info->dataType = ZG3_DATATYPE_UINT8;
  ZG3HeaderPacket packet(ZG3HeaderPacket::getPacketVersion(2, *info));
  packet.setImageInfo(info, true);
  auto out = kxt::emptyMemStream();
  // The version record is written this time because the stream is read back from its very start.
  ZG3FilePacketWriter writer(*out, ZG3Version(), true);
  ASSERT_EQ(0u, writer.writeBegin());
  ASSERT_EQ(0u, writer.writeHeaderPacket(packet));

  // The writer leaves the stream at its end and the reader uses the same stream, so it has to be
  // rewound first.
  out->seek(0, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(*out);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  ZG3Packet* back = nullptr;
  // The fourth number of the type is the image, so this looks for the header of image 2 set above.
  ASSERT_EQ(0u, db.findSinglePacket(ZG3PacketType(1, 0, 0, 2, 0, 0), back));
  ASSERT_NE(nullptr, back);
  const ZG3ImageInfo& read = *static_cast<ZG3HeaderPacket*>(back)->getImageInfo();
  EXPECT_EQ(640, read.width);
  EXPECT_EQ(3, read.numBands);
  // numSubbands was not assigned above, so 13 has to be derived from the other fields.
  EXPECT_EQ(13, read.numSubbands);
}

TEST(ZG3FilePacketWriter, NoPlaneWriterForStylesWithoutOne) {
  auto out = kxt::emptyMemStream();
  ZG3FilePacketWriter writer(*out, ZG3Version(), false);
  for (uint32_t style : {1u, 3u, 5u}) {
    std::unique_ptr<ZG3PlaneWriter> planes(writer.createPlaneWriter(5, style, false, 0, nullptr));
    EXPECT_EQ(nullptr, planes) << style;
  }
  // Asking for an unsupported style must leave the output untouched as well as return null.
  EXPECT_EQ(0, out->tell());
}

TEST(ZG3FilePacketWriter, PlaneWritersOfBothLayoutsWriteOnTheOutput) {
  // A planeset packet written through the packet writer's own plane writer: the body
  // starts with the order and style bytes the writer was made for.
  for (uint32_t style : {0u, 2u}) {
    auto out = kxt::emptyMemStream();
    ZG3FilePacketWriter writer(*out, ZG3Version(), false);
    std::unique_ptr<ZG3PlaneWriter> planes(writer.createPlaneWriter(1, style, false, 0, nullptr));
    ASSERT_NE(nullptr, planes) << style;
    NoPlanesPacket packet(ZG3PacketType(4, 0, 0, 0, 0, 1));
    packet.setOrder(1);
    packet.setStyle(style);
    // The packet gets a plain pointer while the unique_ptr keeps ownership; planes is declared
    // first and so outlives the packet.
    packet.setPlaneWriter(planes.get());
    ASSERT_EQ(0u, writer.writePlanesetPacket(packet)) << style;
    const auto bytes = kxt::streamBytes(*out);
    // Measured with length 0. The comparison below lines up only if the real length gives a header
    // of the same size.
    const size_t headerSize = kxt::ZG3Bytes().header(4, 0, 0, 0, 0, 1, 0).size();
    ASSERT_GT(bytes.size(), headerSize + 2) << style;
    kxt::ZG3Bytes header;
    header.header(4, 0, 0, 0, 0, 1, bytes.size() - headerSize);
    EXPECT_EQ(header.data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + header.data.size())) << style;
    EXPECT_EQ(1, bytes[header.data.size()]) << style;
    EXPECT_EQ(style, bytes[header.data.size() + 1]) << style;
  }
}
