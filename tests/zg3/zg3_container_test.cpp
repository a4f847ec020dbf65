// Opening ZG3/ZG4 files as containers: the rewritten two-image layout, image lists,
// overview image, embedded ZG2 windows and the metadata reader.
#include <gtest/gtest.h>

#include "zg3/zg3_container.h"
#include "zg3/zg3_containerFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Offsets of each packet header in a file: walks the bytes the way the format says.
std::vector<size_t> headerOffsets(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> offsets;
  // The first header follows the eight identification bytes at the front of the file.
  size_t pos = 8;
  while (pos < bytes.size()) {
    offsets.push_back(pos);
    auto stream = kxt::memStream(bytes);
    stream->seek(int64_t(pos), KX_IO_SEEK_START);
    KXIOStreamReader<true> reader(*stream);
    ZG3PacketType type;
    int64_t length = 0;
    // The offset is recorded before this read, so unreadable bytes after the last packet show up
    // as one offset too many.
    if (type.readHeader(reader, length) != 0) break;
    // readHeader leaves the stream on the packet's first data byte, so adding the data length
    // gives the next header: a 12-byte header at 8 with 42 data bytes leads to 62.
    pos = size_t(stream->tell()) + size_t(length);
  }
  return offsets;
}

// The range is not checked here: offset + count must lie within bytes.
std::vector<uint8_t> at(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
}

}  // namespace

TEST(ZG3Container, TwoImageFileHasTheRewrittenLayout) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ((std::vector<uint8_t>{'z', 'o', 'r', 'b', 3, 4, 0, 0x61}), at(file, 0, 8));
  const std::vector<size_t> offsets = headerOffsets(file);
  const std::vector<std::vector<uint8_t>> prefixes = {
      {0x46, 0x03, 0x01, 0x00},                     // contents
      {0x01, 0x03},                                 // header of image 0
      {0x02, 0x43, 0x03},                           // its georeference record
      {0x01, 0x07, 0x00, 0x00, 0x00, 0x01},         // header of image 1
      {0x44, 0x03, 0x00, 0x01},                     // planeset of image 0
      {0x44, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},  // planeset of image 1
  };
  // This has to be an ASSERT: the loop below indexes offsets by the position in prefixes, so a
  // shorter list must end the test first.
  ASSERT_EQ(prefixes.size(), offsets.size());
  for (size_t i = 0; i < prefixes.size(); ++i) EXPECT_EQ(prefixes[i], at(file, offsets[i], prefixes[i].size())) << i;
  EXPECT_EQ(offsets[0], 8u);
}

TEST(ZG3Container, OpensTwoImageFile) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile();
  auto stream = kxt::memStream(file);
  // The container is handed a closed stream: initialize has to open it for reading and, as checked
  // below, close it again.
  stream->close();
  ZG3FileSimpleContainer container(*stream, false);
  ASSERT_EQ(0u, container.initialize());
  EXPECT_FALSE(stream->isOpen());
  EXPECT_EQ(KX_STS_ZorbelBadContext, container.initialize());

  ASSERT_NE(nullptr, container.getImageList());
  EXPECT_EQ(2u, container.getImageList()->size());
  EXPECT_TRUE(container.isMosaic());
  EXPECT_FALSE(container.hasZG2Data());
  EXPECT_TRUE(container.hasOverviewImage());
  EXPECT_EQ(1, container.getOverviewImageNumber());
  EXPECT_EQ(ZG3Version::getZG4Version(), container.getSourceVersion());
  EXPECT_STREQ(stream->getID(), container.getSourceName());

  // The number 9 occurs in no image of the file, so a descriptor that still holds it was not
  // written to.
  ZG3ImageDesc desc(9, ZG3_IMAGE_TYPE_NONE);
  ASSERT_EQ(0u, container.getImageDesc(1, desc));
  EXPECT_EQ(ZG3_IMAGE_TYPE_ZG4, desc.getType());
  ZG3ImageDesc untouched(9, ZG3_IMAGE_TYPE_NONE);
  EXPECT_EQ(KX_STS_ZorbelBadArgument, container.getImageDesc(5, untouched));
  EXPECT_EQ(9u, untouched.getNumber());

  ZG3Packet* packet = nullptr;
  // The packet stays with the database, so it is not freed here. The cast below relies on type 1
  // being the image header packet.
  ASSERT_EQ(0u, container.db_findSinglePacket(ZG3PacketType(1, 0, 0, 1, 0, 0), packet));
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(60, static_cast<ZG3HeaderPacket*>(packet)->getImageInfo()->width);

  const ZG3MetadataReader& reader = *container.getMetadataReader();
  EXPECT_EQ(1u, reader.getList().size());
  ZG3GeorefData georef;
  bool found = false;
  ASSERT_EQ(0u, reader.extractGeorefData(0, found, georef, ZG3_COLORSPACE_GRAY));
  EXPECT_TRUE(found);
  EXPECT_EQ(50.0, georef.xLR);
  ZG3GeorefData untouchedGeoref;
  untouchedGeoref.setZNumber(4);
  // A missing record is no error: the status stays 0, found turns false and the caller's
  // georeference keeps its contents, here the Z number 4 set beforehand.
  ASSERT_EQ(0u, reader.extractGeorefData(1, found, untouchedGeoref, ZG3_COLORSPACE_GRAY));
  EXPECT_FALSE(found);
  EXPECT_EQ(4u, untouchedGeoref.getZNumber());

  double xUL = 0, yUL = 0, xLR = 0, yLR = 0, xRes = 0, yRes = 0;
  EXPECT_EQ(1u, reader.getGeoBounds(xUL, yUL, xLR, yLR, xRes, yRes));  // image 1 has no record

  int64_t offset = 0, length = 0;
  ASSERT_EQ(0u, reader.getFileOffset(ZG3MetadataDesc(3, 0, 0), offset, length));
  // The record's data is a four-byte count followed by the georeference bytes, hence the 4 added
  // to their size. The offset points at the count, not at the bytes after it.
  EXPECT_EQ(int64_t(kxt::georefBytes(0, 100, 50, 0, 1.0).size()) + 4, length);
  EXPECT_EQ(0x00, file[size_t(offset)]);  // the count's high byte
  EXPECT_EQ(1u, reader.getFileOffset(ZG3MetadataDesc(1, 0, 0), offset, length));
}

TEST(ZG3Container, IndexedAndWalkedLoadsAgree) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile(true);
  // The same file without its contents packet must list the same packets.
  const std::vector<size_t> offsets = headerOffsets(file);
  // Keeps the eight identification bytes and goes on at the second header, which cuts out exactly
  // the contents packet. Without it the loader has no index and must walk from header to header.
  std::vector<uint8_t> walked(file.begin(), file.begin() + 8);
  walked.insert(walked.end(), file.begin() + offsets[1], file.end());

  auto listOf = [](const std::vector<uint8_t>& bytes) {
    auto stream = kxt::memStream(bytes);
    KXIOStreamReader<true> reader(*stream);
    ZG3PacketDB db;
    EXPECT_EQ(0u, db.loadImage(reader));
    std::vector<std::vector<uint32_t>> out;
    for (const DBObjectProxy* proxy : db.getProxies()) {
      const auto& type = static_cast<const ZG3PacketType&>(proxy->getType());
      const auto* imp = static_cast<const DBObjectProxyImpStream*>(proxy->imp);
      // The contents packet (type 6) is left out because only one of the files has it. Offsets are
      // not compared either, since removing that packet moves the later ones forward. The
      // static_cast of imp above holds because nothing is loaded yet and the entries are still
      // stream-backed.
      if (type.typeId != 6) out.push_back({uint32_t(type.typeId), type.subType, type.imageNumber, uint32_t(imp->length)});
    }
    return out;
  };
  const auto indexed = listOf(file);
  // Pins the count so that two empty lists cannot pass as equal. The argument true adds two
  // packets to the five that the plain two-image file has besides its contents.
  EXPECT_EQ(7u, indexed.size());
  EXPECT_EQ(listOf(walked), indexed);
}

TEST(ZG3Container, GeoBoundsUnionOfAllImages) {
  using namespace kxt;
  auto out = emptyMemStream();
  {
    // The database ends with this block, so the container below can only learn about the images
    // from the written bytes.
    ZG3PacketDB db;
    for (uint32_t image : {0u, 1u}) {
      ZG3ImageInfo* info = makeImageInfo(image, 100, 100);
      auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(image, *info));
      header->setImageInfo(info, true);
      db.addProxyByObject(header);
    }
    db.addProxyByObject(makeMetadataPacket(3, 0, georefBytes(0, 100, 50, 0, 1.0)));
    db.addProxyByObject(makeMetadataPacket(3, 1, georefBytes(40, 80, 120, -20, 0.5)));
    KXIOStreamWriter<true> writer(*out);
    ASSERT_EQ(0u, db.write(writer));
  }
  // Writing leaves the position at the end, so the stream is rewound before it is read as a file.
  out->seek(0, KX_IO_SEEK_START);
  ZG3FileSimpleContainer container(*out, true);
  ASSERT_EQ(0u, container.initialize());
  EXPECT_FALSE(container.hasOverviewImage());
  double xUL = 0, yUL = 0, xLR = 0, yLR = 0, xRes = 0, yRes = 0;
  // The boxes run from (0, 100) to (50, 0) and from (40, 80) to (120, -20). The union takes the
  // smaller left and lower edges, 0 and -20, the larger upper and right edges, 100 and 120, and
  // the finer resolution, 0.5 rather than 1.0.
  ASSERT_EQ(0u, container.getMetadataReader()->getGeoBounds(xUL, yUL, xLR, yLR, xRes, yRes));
  EXPECT_EQ(0.0, xUL);
  EXPECT_EQ(100.0, yUL);
  EXPECT_EQ(120.0, xLR);
  EXPECT_EQ(-20.0, yLR);
  EXPECT_EQ(0.5, xRes);
  EXPECT_EQ(0.5, yRes);
}

TEST(ZG3Container, FirstEntryDecidesTheImageTypeAndZG2Window) {
  kxt::ZG3Bytes file;
  file.ident(3, 0, 26, 'u');
  file.packet(7, 0, 0, 0, 0, 0, kxt::ZG3Bytes().text("ZG2 bytes"));
  file.packet(1, 0, 0, 0, 0, 0, kxt::zg3HeaderBody(100, 80, 2, 1, 64));
  // Image number 3 leaves a gap after 0: the list then has two entries, and getImageDesc(3) must
  // look up by number, not by position. The header of image 0 above adds no entry of its own, as
  // the ZG2 packet came first.
  file.packet(1, 0, 0, 3, 0, 0, kxt::zg3HeaderBody(100, 80, 2, 1, 64));
  auto stream = kxt::memStream(file.data);
  ZG3FileSimpleContainer container(*stream, true);
  ASSERT_EQ(0u, container.initialize());
  ASSERT_EQ(2u, container.getImageList()->size());
  EXPECT_EQ(ZG3_IMAGE_TYPE_ZG2, container.getImageList()->front().getType());
  EXPECT_TRUE(container.hasZG2Data());
  EXPECT_FALSE(container.hasOverviewImage());
  ZG3ImageDesc desc;
  ASSERT_EQ(0u, container.getImageDesc(3, desc));
  EXPECT_EQ(ZG3_IMAGE_TYPE_ZG3, desc.getType());

  KXIOStreamInf* window = nullptr;
  ASSERT_EQ(0u, container.createZG2DataStream(0, window));
  // The caller owns the window stream. It yields the packet's data alone, without the packet
  // header.
  std::unique_ptr<KXIOStreamInf> owned(window);
  EXPECT_EQ((std::vector<uint8_t>{'Z', 'G', '2', ' ', 'b', 'y', 't', 'e', 's'}), kxt::streamBytes(*window));
  KXIOStreamInf* none = nullptr;
  // Image 3 has a header but no ZG2 packet, so the call fails and leaves the pointer null.
  EXPECT_EQ(KX_STS_ZorbelBadArgument, container.createZG2DataStream(3, none));
  EXPECT_EQ(nullptr, none);
}

TEST(ZG3Container, CopiedDatabaseKeepsVersionAndEntries) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile(true);
  auto stream = kxt::memStream(file);
  ZG3FileSimpleContainer container(*stream, true);
  ASSERT_EQ(0u, container.initialize());
  ZG3PacketDB* copy = nullptr;
  ASSERT_EQ(0u, container.db_copyDatabase(copy));
  // The copy belongs to the caller. Being declared last, it is destroyed before the container and
  // the stream.
  std::unique_ptr<ZG3PacketDB> owned(copy);
  EXPECT_EQ(container.db_getDatabase()->getNumObjects(), copy->getNumObjects());
  EXPECT_EQ(container.getSourceVersion(), copy->getVersion());
}

TEST(ZG3Container, LoadedPacketsRewriteTheFileByteForByte) {
  const std::vector<uint8_t> file = kxt::makeTwoImageFile(true);
  auto stream = kxt::memStream(file);
  KXIOStreamReader<true> reader(*stream);
  ZG3PacketDB db;
  ASSERT_EQ(0u, db.loadImage(reader));
  // Every packet but the planesets (whose planes stay in the file) is held in memory
  // and written from its fields; the contents packet rebuilds its index.
  for (DBObjectProxy* proxy : db.getProxies()) {
    if (static_cast<const ZG3PacketType&>(proxy->getType()).typeId == ZG3_PACKET_PLANESET) continue;
    DBObject* object = nullptr;
    // The proxy keeps the loaded packet, so object is not freed here; the write below then takes
    // the packet's fields instead of copying bytes from the input.
    ASSERT_EQ(0u, proxy->loadObject(object));
  }
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  // The input stream must still be alive at this point, because the planesets are copied out of it
  // during the write.
  ASSERT_EQ(0u, db.write(writer));
  EXPECT_EQ(file, kxt::streamBytes(*out));
}
