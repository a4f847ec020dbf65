// Packet headers, the packet factory and the packet database of a ZG3/ZG4 file.
#include "zg3/zg3_packetDB.h"

#include <new>
#include <tuple>

#include "support/kx_utilException.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zorbel/zg3_securityPacket.h"

namespace Kestrimond {

namespace {

// Encodes and decodes packet headers, builds packet objects from them, and loads, searches, sorts
// and writes the packets of one database. Loading reads the file version and hands the stream to
// the base database; createObjectType supplies a blank header, readHeader fills it and
// createObject turns it into a packet. On writing, writeHeader leaves a placeholder length whose
// position rewriteHeader later patches. The field order and widths of readHeader, writeHeader and
// computeHeaderLength must stay in step, because the contents packet reserves its index space from
// the computed lengths.
uint32_t widthOf(uint32_t value) {
  // A zero field takes no bytes and reads back as zero. There is no three-byte width: 300 takes 2
  // bytes, 70000 takes 4.
  if (value == 0) return 0;
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  return 4;
}

// Packs a width into two bits; 4 bytes becomes code 3. widthFromCode is the inverse and must
// change together with it.
uint32_t widthCode(uint32_t width) {
  switch (width) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    default: return 3;
  }
}

uint32_t widthFromCode(uint32_t code) {
  static const uint32_t widths[4] = {0, 1, 2, 4};
  // The mask lets callers pass a shifted byte without clearing the higher bits first.
  return widths[code & 3];
}

// All ones on either side is a wildcard. Equality built on this is not transitive: 1 matches the
// wildcard and the wildcard matches 2, yet 1 does not match 2.
bool matches(uint32_t a, uint32_t b) { return a == b || a == 0xFFFFFFFF || b == 0xFFFFFFFF; }

}  // namespace

ZG3PacketType::ZG3PacketType(int32_t typeId, uint32_t subType, uint32_t subSubType, uint32_t imageNumber,
                             uint8_t majorVersion, uint8_t minorVersion)
    : typeId(typeId),
      majorVersion(majorVersion),
      minorVersion(minorVersion),
      subType(subType),
      subSubType(subSubType),
      imageNumber(imageNumber) {}

// Returns null when memory runs out, so callers must test the result.
DBObjectType* ZG3PacketType::createCopy() const {
  // The extra field of a file is read past but never carried into copies.
  auto* copy = new (std::nothrow) ZG3PacketType(typeId, subType, subSubType, imageNumber, majorVersion, minorVersion);
  // The position and length of the header mean something only for a header read from a stream, so
  // they are carried over only then.
  if (copy && fromStream) {
    copy->fromStream = true;
    copy->headerPosition = headerPosition;
    copy->headerLength = headerLength;
  }
  return copy;
}

bool ZG3PacketType::operator==(const DBObjectType& other) const {
  // A type of another class compares unequal instead of failing.
  const auto* packetType = dynamic_cast<const ZG3PacketType*>(&other);
  return packetType && *this == *packetType;
}

bool ZG3PacketType::operator==(const ZG3PacketType& other) const {
  // The cast turns a type id of -1 into all ones, so ZG3_PACKET_ANY works as a wildcard too. The
  // version takes no part in the comparison.
  return matches(uint32_t(typeId), uint32_t(other.typeId)) && matches(subType, other.subType) &&
         matches(subSubType, other.subSubType) && matches(imageNumber, other.imageNumber);
}

bool ZG3PacketType::operator<(const ZG3PacketType& other) const {
  // The greater tuple counts as the smaller one, which gives a descending order: type 6 comes
  // before type 1. Values are compared literally here, with no wildcards, so this order is not
  // consistent with operator== for patterns.
  return std::make_tuple(typeId, subType, subSubType, imageNumber, extraField) >
         std::make_tuple(other.typeId, other.subType, other.subSubType, other.imageNumber, other.extraField);
}

// Must equal the number of bytes writeHeader puts out, since ZG3ContentsPacket::write compares its
// collected index with the sum of these. For subtype 3, image 1 and version 0.1 it gives 2 + 1 + 4
// + 2 + 8 = 17.
uint32_t ZG3PacketType::computeHeaderLength() const {
  return 2 + widthOf(subType) + widthOf(subSubType) + (imageNumber ? 4 : 0) + (extraField ? 4 : 0) +
         ((majorVersion || minorVersion) ? 2 : 0) + 8;
}

uint8_t ZG3PacketType::computePackageByte(int64_t, uint32_t widths[5]) const {
  widths[0] = widthOf(subType);
  widths[1] = widthOf(subSubType);
  widths[2] = widthOf(imageNumber);
  widths[3] = widthOf(extraField);
  widths[4] = 8;
  // From the top: two bits of subtype width, two of subsubtype width, one for the extra field, one
  // for the image number, and two for the length, where code 3 means 8 bytes. Subtype 3 with image
  // 1 gives 0x40 | 0x04 | 0x03 = 0x47.
  return uint8_t((widthCode(widths[0]) << 6) | (widthCode(widths[1]) << 4) | ((extraField ? 1u : 0u) << 3) |
                 ((imageNumber ? 1u : 0u) << 2) | 3u);
}

void ZG3PacketType::parsePackageByte(uint8_t byte, uint32_t widths[5]) {
  static const uint32_t lengthWidths[4] = {1, 2, 4, 8};
  // Undoing 0x47: the subtype takes 1 byte, the subsubtype none, the image number 4, the extra
  // field none and the length 8.
  widths[0] = widthFromCode(byte >> 6);
  widths[1] = widthFromCode(byte >> 4);
  widths[2] = (byte & 0x04) ? 4 : 0;
  widths[3] = (byte & 0x08) ? 4 : 0;
  widths[4] = lengthWidths[byte & 3];
}

KX_STATUS ZG3PacketType::readHeader(KXIOStreamReader<true>& reader, int64_t& dataLength) {
  KXIOStreamInf& stream = reader.getStream();
  // Set before the first read, so it stays set even when the header turns out to be cut short.
  fromStream = true;
  headerPosition = stream.tell();
  if (headerPosition < 0) return KX_STS_ZorbelReadError;

  uint8_t first = 0, package = 0;
  if (!zg3Read(reader, first) || !zg3Read(reader, package)) return KX_STS_ZorbelReadError;
  // Only the low four bits hold the type; the upper bits are flags, tested further down.
  typeId = first & 0x0F;
  uint32_t widths[5];
  parsePackageByte(package, widths);

  uint64_t value = 0;
  if (!zg3ReadWidth(reader, widths[0], value)) return KX_STS_ZorbelReadError;
  subType = uint32_t(value);
  if (!zg3ReadWidth(reader, widths[1], value)) return KX_STS_ZorbelReadError;
  subSubType = uint32_t(value);
  // The extra field comes before the image number in the stream, although its index in widths is
  // higher.
  if (!zg3ReadWidth(reader, widths[3], value)) return KX_STS_ZorbelReadError;
  extraField = uint32_t(value);
  if (!zg3ReadWidth(reader, widths[2], value)) return KX_STS_ZorbelReadError;
  imageNumber = uint32_t(value);
  // Without the 0x40 flag no version bytes follow and the version is 0.0.
  majorVersion = minorVersion = 0;
  if ((first & 0x40) && (!zg3Read(reader, majorVersion) || !zg3Read(reader, minorVersion)))
    return KX_STS_ZorbelReadError;
  if (!zg3ReadWidth(reader, widths[4], value)) return KX_STS_ZorbelReadError;
  dataLength = int64_t(value);  // all ones reads as -1: to the end of the stream

  const int64_t end = stream.tell();
  if (end < 0) return KX_STS_ZorbelReadError;
  headerLength = end - headerPosition;
  // Bits 4, 5 and 7 of the first byte must be clear. They are tested last, so on
  // KX_STS_ZorbelBadVersion the fields and the header length are already filled in.
  return (first & 0xB0) ? KX_STS_ZorbelBadVersion : KX_STS_Success;
}

KX_STATUS ZG3PacketType::writeHeader(KXIOStreamWriter<true>& writer, int64_t& position) const {
  const bool hasVersion = majorVersion || minorVersion;
  uint32_t widths[5];
  const uint8_t package = computePackageByte(0, widths);
  if (!zg3Write(writer, uint8_t((typeId & 0x0F) | (hasVersion ? 0x40 : 0))) || !zg3Write(writer, package) ||
      !zg3WriteWidth(writer, widths[0], subType) || !zg3WriteWidth(writer, widths[1], subSubType) ||
      (extraField && !zg3Write(writer, extraField)) || (imageNumber && !zg3Write(writer, imageNumber)) ||
      (hasVersion && (!zg3Write(writer, majorVersion) || !zg3Write(writer, minorVersion))))
    return KX_STS_ZorbelWriteError;
  // Hands back where the length field starts, which is the position rewriteHeader needs once the
  // length of the body is known.
  position = writer.getStream().tell();
  if (position < 0) return KX_STS_ZorbelWriteError;
  // Holds the place of the length. Left unpatched it would read back as 4294967295, not as -1,
  // because the upper half is zero.
  if (!zg3Write(writer, uint64_t(0x00000000FFFFFFFFull))) return KX_STS_ZorbelWriteError;
  return KX_STS_Success;
}

// Overwrites the 8 length bytes at a position obtained from writeHeader, then returns to where the
// stream stood so that writing can go on from there. If the write fails, the stream is not moved
// back.
KX_STATUS ZG3PacketType::rewriteHeader(KXIOStreamWriter<true>& writer, int64_t position, int64_t length) const {
  KXIOStreamInf& stream = writer.getStream();
  const int64_t current = stream.tell();
  if (current < 0) return KX_STS_ZorbelIOError;
  KX_STATUS status = stream.seek(position, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  if (!zg3Write(writer, uint64_t(length))) return KX_STS_ZorbelWriteError;
  return stream.seek(current, KX_IO_SEEK_START);
}

// ---------------------------------------------------------------- packet database

ZG3PacketType* ZG3PacketDB::createPacketType(int32_t typeId, uint32_t subType, uint32_t subSubType,
                                             uint32_t imageNumber, uint8_t majorVersion, uint8_t minorVersion) {
  return new (std::nothrow) ZG3PacketType(typeId, subType, subSubType, imageNumber, majorVersion, minorVersion);
}

DBObjectType* ZG3PacketDB::createObjectType() {
  // The values are only a start: a successful readHeader replaces the type, subtype, subsubtype,
  // image number and version.
  return new (std::nothrow) ZG3PacketType(0, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                                          ZG3PacketType::ANY_IMAGE_NUMBER, ZG3PacketType::ANY_MAJOR_VERSION,
                                          ZG3PacketType::ANY_MINOR_VERSION);
}

DBObject* ZG3PacketDB::createObject(const DBObjectType& type) {
  const auto* packetType = dynamic_cast<const ZG3PacketType*>(&type);
  return packetType ? createPacket(*packetType) : nullptr;
}

// Ids without a case, such as 3 or 8 to 15, give null, and so does an exception from a
// constructor. A null result therefore does not tell an unsupported type from a lack of memory.
ZG3Packet* ZG3PacketDB::createPacket(const ZG3PacketType& type) {
  try {
    switch (type.typeId) {
      case ZG3_PACKET_UNKNOWN: return new ZG3UnknownPacket(type);
      case ZG3_PACKET_HEADER: return new ZG3HeaderPacket(type);
      case ZG3_PACKET_METADATA: return new ZG3MetadataPacket(type);
      case ZG3_PACKET_PLANESET: return new ZG3PlanesetPacket(type);
      case ZG3_PACKET_SECURITY: return new ZG3SecurityPacket(type);
      // Gets the database because its constructor registers an index stream there; merely creating
      // this packet changes the state of the database.
      case ZG3_PACKET_CONTENTS: return new ZG3ContentsPacket(type, this);
      case ZG3_PACKET_ZG2: return new ZG3ZG2Packet(type);
      default: return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

bool ZG3PacketDB::isContents(const DBObjectType& type) {
  const auto* packetType = dynamic_cast<const ZG3PacketType*>(&type);
  // The major version counts as well: a contents packet with another major version is not reported
  // as contents.
  return packetType && packetType->typeId == ZG3_PACKET_CONTENTS &&
         packetType->majorVersion == ZG3ContentsPacket::getDefaultMajorVersion();
}

KX_STATUS ZG3PacketDB::loadImage(KXIOStreamReader<true>& reader) {
  // The version record stands before the first packet header, so it has to be consumed before the
  // headers are read.
  const KX_STATUS status = version.read(reader.getStream());
  if (status != KX_STS_Success) return status;
  return addProxiesByStream(reader, -1);
}

KX_STATUS ZG3PacketDB::write(KXIOStreamWriter<true>& writer) {
  const KX_STATUS status = version.write(writer.getStream());
  if (status != KX_STS_Success) return status;
  return DB::write(writer);
}

KX_STATUS ZG3PacketDB::copyDatabase(const ZG3PacketDB& other) {
  const KX_STATUS status = addProxiesByDB(other);
  // The version is taken over only after the proxies have been added, so a failed copy leaves the
  // old one in place.
  if (status == KX_STS_Success) version = other.version;
  return status;
}

KX_STATUS ZG3PacketDB::findSinglePacket(const ZG3PacketType& pattern, ZG3Packet*& out, const DBMatchFunction& match) {
  out = nullptr;
  DBObjectProxy* proxy = nullptr;
  KX_STATUS status = findProxy(pattern, proxy, match);
  // Finding nothing is no error: the result can be success with a null packet, so callers must
  // check both.
  if (status != KX_STS_Success || !proxy) return status;
  DBObject* object = nullptr;
  status = proxy->loadObject(object);
  if (status == KX_STS_Success) out = dynamic_cast<ZG3Packet*>(object);
  return status;
}

KX_STATUS ZG3PacketDB::findMultiplePackets(const ZG3PacketType& pattern, ZG3List<ZG3Packet*>& out,
                                           const DBMatchFunction& match) {
  try {
    ZG3List<DBObjectProxy*> found;
    findAllProxies(pattern, found, match);
    for (DBObjectProxy* proxy : found) {
      DBObject* object = nullptr;
      const KX_STATUS status = proxy->loadObject(object);
      // The first packet that fails to load ends the search. Packets appended before it stay in
      // the list, which is not cleared on entry either.
      if (status != KX_STS_Success) return status;
      if (auto* packet = dynamic_cast<ZG3Packet*>(object)) out.append(packet);
    }
  } catch (const std::bad_alloc&) {
    // Lack of memory in the lists leaves as an exception, while load errors come back as a status;
    // callers have to handle both.
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  return KX_STS_Success;
}

KX_STATUS ZG3PacketDB::sortForIndexedComposite() {
  // A stable sort, because SortForComposite treats some packets as equal, such as two metadata
  // packets of one image with the same subtype, and these keep their present order.
  proxies.stableSort(SortForComposite);
  return KX_STS_Success;
}

bool SortForComposite(const DBObjectProxy* pa, const DBObjectProxy* pb) {
  // The casts are unchecked and rely on the proxies of this database holding ZG3PacketType
  // headers.
  const auto& a = static_cast<const ZG3PacketType&>(pa->getType());
  const auto& b = static_cast<const ZG3PacketType&>(pb->getType());
  // With images 0 and 1 the order comes out as contents, header 0, metadata 0 with subtype 3
  // first, header 1, metadata 1, planeset 0, planeset 1. Whatever is changed here must remain a
  // strict weak order, as the sort depends on it.
  if (a.typeId == b.typeId) {
    if (a.typeId == ZG3_PACKET_METADATA && a.imageNumber == b.imageNumber && a.subType != b.subType)
      return a.subType == 3;
    return a.imageNumber < b.imageNumber;
  }
  if (a.typeId == ZG3_PACKET_CONTENTS) return true;
  if (b.typeId == ZG3_PACKET_CONTENTS) return false;
  if (a.imageNumber == b.imageNumber) {
    if (a.typeId == ZG3_PACKET_HEADER) return true;
    if (b.typeId == ZG3_PACKET_HEADER) return false;
    if (a.typeId == ZG3_PACKET_METADATA) return true;
    if (b.typeId == ZG3_PACKET_METADATA) return false;
  }
  // Reached for two different types, neither of them contents. It has to come before the image
  // comparison, or planeset 0 would land ahead of header 1.
  if (a.typeId == ZG3_PACKET_PLANESET) return false;
  if (b.typeId == ZG3_PACKET_PLANESET) return true;
  return a.imageNumber < b.imageNumber;
}

}  // namespace Kestrimond
