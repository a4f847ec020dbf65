// Packet header (type id, subtype, subsubtype, image number, version, data length), the
// base of all packets and the packet database of one ZG3/ZG4 file.
#pragma once

#include <cstdint>

#include "zg3/zg3_db.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

// Declares the packet header, the common base of the packets and the database that holds them. A
// ZG3PacketType serves both as the header stored in the stream and, with all-ones fields, as a
// search pattern. ZG3PacketDB overrides the hooks of DB to create headers and packets of these
// classes, and adds the file version, which is kept apart from the packets. Type ids occupy four
// bits in a stored header, so a new id must not exceed 15.
enum ZG3PacketTypeEnum : int32_t {
  // For patterns only: createPacket has no case for it, and four bits cannot store it.
  ZG3_PACKET_ANY = -1,
  ZG3_PACKET_UNKNOWN = 0,
  ZG3_PACKET_HEADER = 1,
  ZG3_PACKET_METADATA = 2,
  // Has no case in createPacket, which answers null for it.
  ZG3_PACKET_NONE = 3,
  ZG3_PACKET_PLANESET = 4,
  ZG3_PACKET_SECURITY = 5,
  ZG3_PACKET_CONTENTS = 6,
  ZG3_PACKET_ZG2 = 7,
};

// An omitted field is the same as zero: subtype, subsubtype, image number, extra field and version
// take no room in the stream when they are zero.
class ZG3PacketType : public DBObjectType {
public:
  static const uint32_t ANY_SUBTYPE = 0xFFFFFFFF;
  static const uint32_t ANY_SUBSUBTYPE = 0xFFFFFFFF;
  static const uint32_t ANY_IMAGE_NUMBER = 0xFFFFFFFF;
  // Version wildcards have no effect in operator==, which does not look at versions.
  static const uint8_t ANY_MAJOR_VERSION = 0xFF;
  static const uint8_t ANY_MINOR_VERSION = 0xFF;

  ZG3PacketType() = default;
  ZG3PacketType(int32_t typeId, uint32_t subType, uint32_t subSubType, uint32_t imageNumber, uint8_t majorVersion,
                uint8_t minorVersion);
  ZG3PacketType(const ZG3PacketType&) = default;
  ZG3PacketType& operator=(const ZG3PacketType&) = default;
  ~ZG3PacketType() override = default;

  DBObjectType* createCopy() const override;
  // Forwards to the overload below after checking the class of the other object.
  bool operator==(const DBObjectType& other) const override;
  bool operator==(const ZG3PacketType& other) const;
  bool operator<(const ZG3PacketType& other) const;
  // Sets dataLength to the length of the body, or to a negative value when the body runs to the
  // end of the stream.
  KX_STATUS readHeader(KXIOStreamReader<true>& reader, int64_t& dataLength) override;
  KX_STATUS rewriteHeader(KXIOStreamWriter<true>& writer, int64_t position, int64_t length) const override;
  // Sets position to the place of the length field, not to the start of the header.
  KX_STATUS writeHeader(KXIOStreamWriter<true>& writer, int64_t& position) const override;

  uint32_t computeHeaderLength() const;
  // Widths of subtype, subsubtype, image number, extra field and length, and the byte
  // that announces them.
  uint8_t computePackageByte(int64_t length, uint32_t widths[5]) const;
  static void parsePackageByte(uint8_t byte, uint32_t widths[5]);

  int32_t typeId = 0;
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint32_t subType = 0;
  uint32_t subSubType = 0;
  uint32_t imageNumber = 0;
  // Adds 4 bytes to the header when it is not zero.
  uint32_t extraField = 0;
  // Tells whether headerPosition and headerLength come from a stream; headers built in memory
  // leave both at zero.
  bool fromStream = false;
  int64_t headerPosition = 0;
  // Counts the length field too, so the body starts at headerPosition + headerLength.
  int64_t headerLength = 0;
};

class ZG3Packet : public DBObject {
public:
  explicit ZG3Packet(const ZG3PacketType& type) : DBObject(type) {}
  ~ZG3Packet() override = default;

  // The unchecked cast rests on the constructor, which accepts nothing but a ZG3PacketType.
  const ZG3PacketType& getPacketType() const { return static_cast<const ZG3PacketType&>(*type); }
  ZG3PacketTypeEnum getPacketTypeEnum() const { return ZG3PacketTypeEnum(getPacketType().typeId); }
  uint8_t getVersionMajor() const { return getPacketType().majorVersion; }
  uint8_t getVersionMinor() const { return getPacketType().minorVersion; }

  using DBObject::operator==;
  // Implementations compare the packet type first and only then cast the other packet to their own
  // class.
  virtual bool operator==(const ZG3Packet& other) const = 0;
};

class ZG3PacketDB : public DB {
public:
  ZG3PacketDB() = default;
  ~ZG3PacketDB() override = default;

  KX_STATUS initialize() { return DB::initialize(); }

  ZG3PacketType* createPacketType(int32_t typeId, uint32_t subType, uint32_t subSubType, uint32_t imageNumber,
                                  uint8_t majorVersion, uint8_t minorVersion);
  DBObjectType* createObjectType() override;
  DBObject* createObject(const DBObjectType& type) override;
  ZG3Packet* createPacket(const ZG3PacketType& type);
  bool isContents(const DBObjectType& type) override;

  KX_STATUS loadImage(KXIOStreamReader<true>& reader) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  // Writes the packets without the version record, for a stream where write would put that record
  // in front.
  KX_STATUS writeExcludingVersion(KXIOStreamWriter<true>& writer) { return DB::write(writer); }
  KX_STATUS copyDatabase(const ZG3PacketDB& other);

  KX_STATUS findSinglePacket(const ZG3PacketType& pattern, ZG3Packet*& out,
                             const DBMatchFunction& match = sameTypes);
  KX_STATUS findMultiplePackets(const ZG3PacketType& pattern, ZG3List<ZG3Packet*>& out,
                                const DBMatchFunction& match = sameTypes);
  KX_STATUS sortForIndexedComposite();

  const ZG3Version& getVersion() const { return version; }
  void setVersion(const ZG3Version& value) { version = value; }

  // Read by loadImage, written by write and taken over by copyDatabase.
  ZG3Version version;
};

// The order of a rewritten file: contents first, then per image its header and its
// metadata (georeference first), and all planesets last.
bool SortForComposite(const DBObjectProxy* a, const DBObjectProxy* b);

}  // namespace Kestrimond
