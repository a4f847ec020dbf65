// Bodies of the ZG3/ZG4 packets: header (image information), metadata, contents (with
// the index of all headers), planeset, embedded ZG2 file and unknown packets. Every
// count and length read from a body is checked against the body before it sizes an
// allocation.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_packetDB.h"

namespace Kestrimond {

// A forward declaration is enough because the planeset packet only stores and returns a pointer to
// the writer; code that calls the writer needs its full definition.
class ZG3PlaneWriter;

class ZG3HeaderPacket : public ZG3Packet {
public:
  // Each flag is one distinct bit, so flags combine with | and are tested with &. A header that is
  // only shifted holds 0x2 | 0x20000 = 0x20002. Up to bit 18, bits 0, 6 and 8 to 14 have no name
  // here.
  static const uint64_t FLAG_ALWAYS = 0x2;
  static const uint64_t FLAG_OPTIMIZABLE = 0x4;
  static const uint64_t FLAG_LOCKED = 0x8;
  static const uint64_t FLAG_KEYID_2 = 0x10;
  static const uint64_t FLAG_KEYID_1 = 0x20;
  static const uint64_t FLAG_IGNORED = 0x80;
  static const uint64_t FLAG_CROPPED = 0x8000;
  static const uint64_t FLAG_MSE_SECURE = 0x10000;
  static const uint64_t FLAG_SHIFTED = 0x20000;
  static const uint64_t FLAG_QUANTIZATION = 0x40000;

  explicit ZG3HeaderPacket(const ZG3PacketType& type) : ZG3Packet(type) {}
  ~ZG3HeaderPacket() override;

  // Headers have no fixed default version as the other known packets do: the type depends on the
  // image. Being static, this can be called first to get the type the constructor needs.
  static ZG3PacketType getPacketVersion(uint32_t imageNumber, const ZG3ImageInfo& info);

  // Null on a newly constructed packet. The call does not transfer ownership, so the caller must
  // not delete the result.
  ZG3ImageInfo* getImageInfo() const { return imageInfo; }
  void setImageInfo(ZG3ImageInfo* info, bool owns);
  void setupBitFlags();
  uint64_t getFlags() const { return flags; }
  int8_t getShift() const { return shift; }
  void setShift(int8_t value);
  // Tests the flag bit and not the shift value, so code that changes one must keep the other in
  // step.
  bool isShifted() const { return (flags & FLAG_SHIFTED) != 0; }
  bool isMSESecure() const { return (flags & FLAG_MSE_SECURE) != 0; }
  void setIsMSESecure(bool secure);

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  void releaseImageInfo();

  ZG3ImageInfo* imageInfo = nullptr;
  // Has to change together with imageInfo, since the plain pointer cannot show whether this packet
  // must free it.
  bool ownsImageInfo = false;
  int8_t shift = 0;
  uint64_t flags = FLAG_ALWAYS;
};

class ZG3MetadataPacket : public ZG3Packet {
public:
  explicit ZG3MetadataPacket(const ZG3PacketType& type) : ZG3Packet(type) {}

  static uint32_t getDefaultSubType() { return 0; }
  static uint32_t getDefaultSubSubType() { return 0; }
  static uint8_t getDefaultMajorVersion() { return 0; }
  static uint8_t getDefaultMinorVersion() { return 0; }

  // Takes ownership of bytes allocated with new[].
  void setMetadata(uint8_t* bytes, uint32_t length);
  // Borrowed pointer, null on a new packet; it becomes invalid when the buffer is replaced or the
  // packet is destroyed.
  const uint8_t* getMetadata() const { return metadata.get(); }
  uint32_t getMetadataLength() const { return metadataLength; }
  void setDiskOffset(int64_t offset, int64_t length);
  bool getDiskOffset(int64_t& offset, int64_t& length) const;

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  // Released with delete[], which is why setMetadata requires memory from new[]; a buffer from
  // malloc would be undefined behaviour.
  std::unique_ptr<uint8_t[]> metadata;
  // Narrower than the 64-bit length that read() receives: a body above 4294967295 bytes cannot be
  // represented here.
  uint32_t metadataLength = 0;
  bool hasDiskOffset = false;
  int64_t diskOffset = -1;
  int64_t diskLength = -1;
};

// Carries the overview image number and, in version 1, a copy of every packet header
// of the file. It registers its index stream with the database it is bound to, so that
// the database's writes fill it; the registration is withdrawn when the packet goes.
class ZG3ContentsPacket : public ZG3Packet {
public:
  ZG3ContentsPacket(const ZG3PacketType& type, DB* db);
  ~ZG3ContentsPacket() override;

  static uint32_t getDefaultSubType() { return 0; }
  static uint32_t getDefaultSubSubType() { return 0; }
  // Version 1 is the one that carries the header copies, so a packet made with the defaults has
  // the index.
  static uint8_t getDefaultMajorVersion() { return 1; }
  static uint8_t getDefaultMinorVersion() { return 0; }

  uint32_t getOverviewImageNumber() const { return overviewImageNumber; }
  void setOverviewImageNumber(uint32_t number) { overviewImageNumber = number; }
  // The packet keeps ownership, so the pointer must not be used after the packet or its stream is
  // gone.
  KXIOStreamInf* getIndexStream() const { return indexStream.get(); }

  DBObject* createCopy() const override;
  DBObject* createCopyFor(DB& db) const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  // A memberwise copy is impossible because the unique_ptr to the index stream cannot be copied; a
  // copy needs a stream of its own and a database to belong to.
  DBObject* copyBoundTo(DB* target) const;
  KX_STATUS registerNewIndexStream();
  void withdrawIndexStream();

  // Starts at the largest 32-bit value, so a packet whose number was not set differs from one
  // naming image 0.
  uint32_t overviewImageNumber = 0xFFFFFFFF;
  // Still alive while the destructor body runs, since members are destroyed after it. The
  // registration has to be withdrawn by then, or the database would keep a dangling pointer.
  std::unique_ptr<KXIOStreamInf> indexStream;
  DB* db;
  // The raw db pointer cannot show whether its database still exists; lock() on this handle
  // returns null once the last shared owner has gone.
  std::weak_ptr<DB*> dbHandle;
  int64_t reservedSize = 0;
};

class ZG3PlanesetPacket : public ZG3Packet {
public:
  explicit ZG3PlanesetPacket(const ZG3PacketType& type) : ZG3Packet(type) {}

  static uint32_t getDefaultSubType() { return 0; }
  static uint32_t getDefaultSubSubType() { return 0; }
  static uint8_t getDefaultMajorVersion() { return 0; }
  static uint8_t getDefaultMinorVersion() { return 1; }

  uint32_t getOrder() const { return order; }
  void setOrder(uint32_t value) { order = value; }
  uint32_t getStyle() const { return style; }
  void setStyle(uint32_t value) { style = value; }
  uint64_t getNumPlaneRecords() const { return numPlaneRecords; }
  void setNumPlaneRecords(uint64_t value) { numPlaneRecords = value; }
  int64_t getDataPosition() const { return dataPosition; }
  // The first byte after the body as read; plane readers never read beyond it.
  int64_t getDataEnd() const { return dataEnd; }
  ZG3PlaneWriter* getPlaneWriter() const { return planeWriter; }
  // Stores the plain pointer without freeing the previous one, and destroying the packet does not
  // free it either. The caller must keep the writer alive while it is in use.
  void setPlaneWriter(ZG3PlaneWriter* writer) { planeWriter = writer; }

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

  // Drives the plane writer over the planes; the rewriters override it.
  virtual KX_STATUS writePlanes(int64_t position);

protected:
  // Protected, so the rewriters that derive from this class can change these fields directly,
  // without the setters.
  uint32_t order = 0;
  uint32_t style = 5;
  uint64_t numPlaneRecords = 0;
  // Both positions start at 0, an empty range. The end is exclusive: with 100 and 250 there are
  // 150 bytes, the last at 249.
  int64_t dataPosition = 0;
  int64_t dataEnd = 0;
  ZG3PlaneWriter* planeWriter = nullptr;
};

// Keeps two offsets and no bytes of the embedded file, so the object's size does not depend on how
// large that file is.
class ZG3ZG2Packet : public ZG3Packet {
public:
  explicit ZG3ZG2Packet(const ZG3PacketType& type) : ZG3Packet(type) {}

  static uint32_t getDefaultSubType() { return 0; }
  static uint32_t getDefaultSubSubType() { return 0; }
  static uint8_t getDefaultMajorVersion() { return 0; }
  static uint8_t getDefaultMinorVersion() { return 0; }

  int64_t getStartOffset() const { return startOffset; }
  void setStartOffset(int64_t value) { startOffset = value; }
  int64_t getEndOffset() const { return endOffset; }
  void setEndOffset(int64_t value) { endOffset = value; }

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  int64_t startOffset = 0;
  int64_t endOffset = 0;
};

class ZG3UnknownPacket : public ZG3Packet {
public:
  explicit ZG3UnknownPacket(const ZG3PacketType& type) : ZG3Packet(type) {}

  void setRawData(uint8_t* bytes, uint32_t size);
  const uint8_t* getRawData() const { return rawData.get(); }
  uint32_t getRawDataSize() const { return rawDataSize; }

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  // Freed with delete[], so the buffer must come from new[]. The pointer carries no length, so
  // rawDataSize has to change with it.
  std::unique_ptr<uint8_t[]> rawData;
  uint32_t rawDataSize = 0;
};

}  // namespace Kestrimond
