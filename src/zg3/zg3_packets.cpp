// Packet bodies of ZG3/ZG4 files.
#include "zg3/zg3_packets.h"

#include <cstring>
#include <limits>
#include <new>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_planeWriter.h"

namespace Kestrimond {

namespace {

// Reads, writes, copies and compares the bodies of the packets, whose headers have been handled
// before. Header and metadata bodies are held in memory, while planeset and embedded ZG2 packets
// record only where their data lies in the file. The contents packet owns a temporary index stream
// that it registers with its database; its write runs twice, first reserving space and then
// filling it from the headers collected there. Lengths taken from a file are checked against the
// stream or the body before they size a buffer.
constexpr uint64_t kKnownHeaderFlags = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x8000 | 0x10000 | 0x20000 | 0x40000;

// Inverse of the key id part of setupBitFlags: one flag alone means 1 or 2 bytes, both together
// mean 4, and an image that is not locked has none.
uint8_t keyIdBytesFromFlags(uint64_t flags) {
  if (!(flags & ZG3HeaderPacket::FLAG_LOCKED)) return 0;
  const bool two = flags & ZG3HeaderPacket::FLAG_KEYID_2;
  const bool one = flags & ZG3HeaderPacket::FLAG_KEYID_1;
  if (one && two) return 4;
  if (one) return 1;
  if (two) return 2;
  return 0;
}

bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  // Empty buffers are equal even when one pointer is null; the null tests keep memcmp from being
  // given a null pointer.
  return length == 0 || (a && b && std::memcmp(a, b, length) == 0);
}

uint8_t* copyBytes(const uint8_t* bytes, uint32_t length) {
  // At least one byte is allocated, so a null result means lack of memory and not an empty body.
  // With length 0 the source is not touched and may be null.
  auto* copy = new (std::nothrow) uint8_t[length ? length : 1];
  if (copy && length) std::memcpy(copy, bytes, length);
  return copy;
}

// Reads `count` body bytes into a new buffer after checking that the stream holds them,
// so that a length from the file never sizes an allocation by itself.
KX_STATUS readBodyBytes(KXIOStreamReader<true>& reader, uint64_t count, std::unique_ptr<uint8_t[]>& out) {
  KXIOStreamInf& stream = reader.getStream();
  const int64_t remaining = zg3RemainingBytes(stream);
  // The sign is tested first, because a negative remainder cast to unsigned would let any count
  // through.
  if (remaining < 0 || count > uint64_t(remaining)) return KX_STS_ZorbelReadError;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count ? count : 1]);
  if (!bytes) return KX_STS_ZorbelOutOfMemory;
  // The read takes a 32-bit size, so callers must pass counts that fit; the metadata count has 32
  // bits and the unknown packet checks its own.
  if (count && stream.read(bytes.get(), uint32_t(count)) != count) return KX_STS_ZorbelReadError;
  // Set only after a complete read, so a failure leaves the buffer of the caller as it was.
  out = std::move(bytes);
  return KX_STS_Success;
}

}  // namespace

// ---------------------------------------------------------------- header packet

ZG3HeaderPacket::~ZG3HeaderPacket() { releaseImageInfo(); }

void ZG3HeaderPacket::releaseImageInfo() {
  // Deletes only what the packet owns. The reset that follows makes a second call harmless, for
  // instance from the destructor.
  if (ownsImageInfo) delete imageInfo;
  imageInfo = nullptr;
  ownsImageInfo = false;
}

ZG3PacketType ZG3HeaderPacket::getPacketVersion(uint32_t imageNumber, const ZG3ImageInfo& info) {
  // Quantization data raises the minor version to 1. This also changes the meaning of the data
  // type byte, which read and write choose by version.
  return ZG3PacketType(ZG3_PACKET_HEADER, 0, 0, imageNumber, 0, info.getQuantizationInfo() ? 1 : 0);
}

void ZG3HeaderPacket::setImageInfo(ZG3ImageInfo* info, bool owns) {
  // Passing the pointer already held changes only the ownership; releasing it first would leave
  // the packet with a deleted object.
  if (info != imageInfo) releaseImageInfo();
  imageInfo = info;
  ownsImageInfo = owns;
  setupBitFlags();
}

void ZG3HeaderPacket::setupBitFlags() {
  if (!imageInfo) return;
  // Flags derived from the image info are cleared first, so that a property switched off since the
  // last call does not linger. Flags with another source, such as the shift and MSE flags, are
  // kept.
  flags &= ~(FLAG_OPTIMIZABLE | FLAG_LOCKED | FLAG_KEYID_1 | FLAG_KEYID_2 | FLAG_CROPPED | FLAG_QUANTIZATION);
  if (imageInfo->optimizable) flags |= FLAG_OPTIMIZABLE;
  if (imageInfo->locked) {
    flags |= FLAG_LOCKED;
    if (imageInfo->keyIdBytes == 1) flags |= FLAG_KEYID_1;
    if (imageInfo->keyIdBytes == 2) flags |= FLAG_KEYID_2;
    // Four bytes have no flag of their own and are marked by setting both.
    if (imageInfo->keyIdBytes == 4) flags |= FLAG_KEYID_1 | FLAG_KEYID_2;
  }
  if (imageInfo->cropped) flags |= FLAG_CROPPED;
  if (imageInfo->getQuantizationInfo()) flags |= FLAG_QUANTIZATION;
}

void ZG3HeaderPacket::setShift(int8_t value) {
  // Keeps value and flag in step. A nonzero shift can be held in memory, but write answers
  // KX_STS_ZorbelNotReached for it and read refuses the flag.
  shift = value;
  if (value)
    flags |= FLAG_SHIFTED;
  else
    flags &= ~FLAG_SHIFTED;
}

void ZG3HeaderPacket::setIsMSESecure(bool secure) {
  if (secure)
    flags |= FLAG_MSE_SECURE;
  else
    flags &= ~FLAG_MSE_SECURE;
}

DBObject* ZG3HeaderPacket::createCopy() const {
  try {
    std::unique_ptr<ZG3HeaderPacket> copy(new ZG3HeaderPacket(getPacketType()));
    // The copy gets an image info of its own, even if this packet only borrows one.
    if (imageInfo) copy->setImageInfo(new ZG3ImageInfo(*imageInfo), true);
    copy->shift = shift;
    // Must follow setImageInfo, which recomputes flags; assigned earlier, they could differ from
    // those of the source and the copy would not compare equal.
    copy->flags = flags;
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

bool ZG3HeaderPacket::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_HEADER) return false;
  const auto& o = static_cast<const ZG3HeaderPacket&>(other);
  if (shift != o.shift || flags != o.flags) return false;
  // With at least one pointer null, the packets are equal only if both are.
  if (!imageInfo || !o.imageInfo) return imageInfo == o.imageInfo;
  return *imageInfo == *o.imageInfo;
}

KX_STATUS ZG3HeaderPacket::read(KXIOStreamReader<true>& reader, int64_t) {
  if (!zg3Read(reader, flags)) return KX_STS_ZorbelReadError;
  // An unknown flag may announce fields that this code cannot skip, so the body is refused before
  // the present image info is replaced.
  if (flags & ~kKnownHeaderFlags) return KX_STS_ZorbelBadVersion;

  auto* info = new (std::nothrow) ZG3ImageInfo();
  // The old info is released only once the new one exists, so lack of memory here does not lose
  // it.
  if (!info) return KX_STS_ZorbelOutOfMemory;
  releaseImageInfo();
  imageInfo = info;
  ownsImageInfo = true;
  // The image number is not part of the body; it comes from the packet header.
  info->imageNumber = getPacketType().imageNumber;

  uint32_t width = 0, height = 0, auxWord = 0;
  uint8_t numLevels = 0, numBitplanes = 0, dataTypeByte = 0, colorSpace = 0, codingColorSpace = 0;
  uint8_t colorTransform = 0, aux1 = 0, aux2 = 0;
  uint16_t numBands = 0, subblockSize = 0;
  int32_t rangeMin = 0, rangeMax = 0;
  // The order and sizes of these fields are the file format; write must put them out in the same
  // sequence.
  if (!zg3Read(reader, width) || !zg3Read(reader, height) || !zg3Read(reader, numLevels) ||
      !zg3Read(reader, numBands) || !zg3Read(reader, numBitplanes) || !zg3Read(reader, subblockSize) ||
      !zg3Read(reader, dataTypeByte) || !zg3Read(reader, rangeMin) || !zg3Read(reader, rangeMax) ||
      !zg3Read(reader, colorSpace) || !zg3Read(reader, codingColorSpace) || !zg3Read(reader, colorTransform) ||
      !zg3Read(reader, auxWord) || !zg3Read(reader, aux1) || !zg3Read(reader, aux2))
    return KX_STS_ZorbelReadError;

  // A width of 2^31 or more turns negative in the signed field, which the geometry
  // check refuses with the other impossible sizes before any table is made.
  info->width = int32_t(width);
  info->height = height;
  info->numLevels = numLevels;
  info->numBands = numBands;
  info->numBitplanes = numBitplanes;
  info->subblockSize = subblockSize;
  const bool oldVersion = getVersionMajor() == 0 && getVersionMinor() == 0;
  // In version 0.0 the byte holds the bits of precision, from which the type is derived; later
  // versions store the type itself.
  info->dataType = oldVersion ? ZG3Type::getDataTypeFromBitsPrecision(dataTypeByte) : ZG3DataType(dataTypeByte);
  info->rangeMin = rangeMin;
  info->rangeMax = rangeMax;
  info->colorSpace = colorSpace;
  info->codingColorSpace = codingColorSpace;
  info->colorTransform = colorTransform;
  info->auxWord = auxWord;
  info->aux1 = aux1;
  info->aux2 = aux2;
  info->aux3 = 0;
  info->aux4 = 0;

  // The geometry has to pass before setup_subbands works with the sizes from the file.
  KX_STATUS status = info->checkGeometry();
  if (status != KX_STS_Success) return status;
  status = info->setup_subbands();
  if (status != KX_STS_Success) return status;

  if (flags & FLAG_CROPPED) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int8_t levelShift = 0;
    if (!zg3Read(reader, x0) || !zg3Read(reader, y0) || !zg3Read(reader, x1) || !zg3Read(reader, y1) ||
        !zg3Read(reader, levelShift))
      return KX_STS_ZorbelReadError;
    info->cropRect.x0 = x0;
    info->cropRect.y0 = y0;
    info->cropRect.x1 = x1;
    info->cropRect.y1 = y1;
    info->levelShift = levelShift;
    status = info->checkCrop();
    if (status != KX_STS_Success) return status;
    // A rectangle over the whole image without a level shift does not count as a crop. For 512 by
    // 256 that is 0, 0, 511, 255, as the right and lower edges are inclusive. Writing such a
    // packet drops the flag and the rectangle.
    info->cropped = levelShift != 0 || x0 != 0 || y0 != 0 || x1 != info->width - 1 || y1 != int32_t(height) - 1;
  }

  info->locked = (flags & FLAG_LOCKED) != 0;
  info->keyIdBytes = keyIdBytesFromFlags(flags);
  info->optimizable = (flags & FLAG_OPTIMIZABLE) != 0;
  // No value is read for a shift, so a body with this flag cannot be followed any further.
  if (flags & FLAG_SHIFTED) return KX_STS_ZorbelBadVersion;
  shift = 0;

  if (flags & FLAG_QUANTIZATION) {
    // The bands are read into a temporary table first, so a stream that ends early leaves no
    // half-filled table in the image info.
    std::unique_ptr<ZG3ImageInfo::QuantizationInfo[]> quantization(
        new (std::nothrow) ZG3ImageInfo::QuantizationInfo[numBands]);
    if (!quantization) return KX_STS_ZorbelOutOfMemory;
    for (uint32_t band = 0; band < numBands; ++band) {
      if (!zg3Read(reader, quantization[band].step) || !zg3Read(reader, quantization[band].minimum))
        return KX_STS_ZorbelReadError;
    }
    status = info->setQuantizationInfo(quantization.get(), false);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3HeaderPacket::write(KXIOStreamWriter<true>& writer) {
  if (!imageInfo) return KX_STS_ZorbelBadContext;
  // The image info can have changed since it was set, and the flags decide which optional parts
  // follow, so they are brought up to date before the first byte goes out.
  setupBitFlags();
  const ZG3ImageInfo& info = *imageInfo;
  const bool oldVersion = getVersionMajor() == 0 && getVersionMinor() == 0;
  const uint8_t dataTypeByte = uint8_t(oldVersion ? info.getDomainBitsOfPrecision() : uint32_t(info.dataType));
  if (!zg3Write(writer, flags) || !zg3Write(writer, uint32_t(info.width)) || !zg3Write(writer, info.height) ||
      !zg3Write(writer, info.numLevels) || !zg3Write(writer, info.numBands) ||
      !zg3Write(writer, info.numBitplanes) || !zg3Write(writer, info.subblockSize) ||
      !zg3Write(writer, dataTypeByte) || !zg3Write(writer, info.rangeMin) || !zg3Write(writer, info.rangeMax) ||
      !zg3Write(writer, uint8_t(info.colorSpace)) || !zg3Write(writer, uint8_t(info.codingColorSpace)) ||
      !zg3Write(writer, uint8_t(info.colorTransform)) || !zg3Write(writer, info.auxWord) ||
      !zg3Write(writer, uint8_t(info.aux1)) || !zg3Write(writer, uint8_t(info.aux2)))
    return KX_STS_ZorbelWriteError;
  if (flags & FLAG_CROPPED) {
    if (!zg3Write(writer, int32_t(info.cropRect.x0)) || !zg3Write(writer, int32_t(info.cropRect.y0)) ||
        !zg3Write(writer, int32_t(info.cropRect.x1)) || !zg3Write(writer, int32_t(info.cropRect.y1)) ||
        !zg3Write(writer, info.levelShift))
      return KX_STS_ZorbelWriteError;
  }
  // By now the fixed fields and any crop are already in the stream; after this status the output
  // is incomplete.
  if (flags & FLAG_SHIFTED) return KX_STS_ZorbelNotReached;
  if (flags & FLAG_QUANTIZATION) {
    const ZG3ImageInfo::QuantizationInfo* q = info.getQuantizationInfo();
    for (uint32_t band = 0; band < info.numBands; ++band)
      if (!zg3Write(writer, q[band].step) || !zg3Write(writer, q[band].minimum)) return KX_STS_ZorbelWriteError;
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- metadata packet

void ZG3MetadataPacket::setMetadata(uint8_t* bytes, uint32_t length) {
  // Takes ownership of the buffer, which must come from new[] and hold at least length bytes.
  metadata.reset(bytes);
  metadataLength = length;
}

// The offset is that of the body, where the count stands, so the metadata bytes begin 4 bytes
// later. The length is kept as the header gave it and can be negative.
void ZG3MetadataPacket::setDiskOffset(int64_t offset, int64_t length) {
  hasDiskOffset = true;
  diskOffset = offset;
  diskLength = length;
}

bool ZG3MetadataPacket::getDiskOffset(int64_t& offset, int64_t& length) const {
  // The outputs are left untouched when no offset is known.
  if (!hasDiskOffset) return false;
  offset = diskOffset;
  length = diskLength;
  return true;
}

DBObject* ZG3MetadataPacket::createCopy() const {
  try {
    std::unique_ptr<ZG3MetadataPacket> copy(new ZG3MetadataPacket(getPacketType()));
    // Null here means lack of memory, even for empty metadata. The disk offset is not copied,
    // since the copy was not read from that place.
    uint8_t* bytes = copyBytes(metadata.get(), metadataLength);
    if (!bytes) return nullptr;
    copy->setMetadata(bytes, metadataLength);
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

KX_STATUS ZG3MetadataPacket::read(KXIOStreamReader<true>& reader, int64_t length) {
  KXIOStreamInf& stream = reader.getStream();
  const int64_t position = stream.tell();
  if (position >= 0) setDiskOffset(position, length);
  // The sum in the check below is made in 64 bits: in 32 bits a count of 0xFFFFFFFF plus 4 would
  // wrap to 3 and pass.
  uint32_t count = 0;
  if (!zg3Read(reader, count)) return KX_STS_ZorbelReadError;
  // The count must fit in the body it opens.
  if (length >= 0 && uint64_t(count) + 4 > uint64_t(length)) return KX_STS_ZorbelFormatError;
  std::unique_ptr<uint8_t[]> bytes;
  const KX_STATUS status = readBodyBytes(reader, count, bytes);
  if (status != KX_STS_Success) return status;
  // The old metadata is replaced only after the new bytes have been read completely.
  metadata = std::move(bytes);
  metadataLength = count;
  return KX_STS_Success;
}

KX_STATUS ZG3MetadataPacket::write(KXIOStreamWriter<true>& writer) {
  // The count goes first, so 10 bytes of metadata make a body of 14.
  if (!zg3Write(writer, metadataLength)) return KX_STS_ZorbelWriteError;
  if (metadataLength && writer.getStream().write(metadata.get(), metadataLength) != metadataLength)
    return KX_STS_ZorbelWriteError;
  return KX_STS_Success;
}

bool ZG3MetadataPacket::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_METADATA) return false;
  const auto& o = static_cast<const ZG3MetadataPacket&>(other);
  // Bodies are binary (georeference records hold zero bytes): compare every byte.
  return metadataLength == o.metadataLength && sameBytes(metadata.get(), o.metadata.get(), metadataLength);
}

// ---------------------------------------------------------------- contents packet

ZG3ContentsPacket::ZG3ContentsPacket(const ZG3PacketType& type, DB* db) : ZG3Packet(type), db(db) {
  // The status is dropped because a constructor cannot return one; if no stream could be opened, a
  // version 1 read or write reports it later.
  registerNewIndexStream();
}

ZG3ContentsPacket::~ZG3ContentsPacket() { withdrawIndexStream(); }

KX_STATUS ZG3ContentsPacket::registerNewIndexStream() {
  // Must come before the reset, which destroys the old stream while the database may still point
  // to it.
  withdrawIndexStream();
  indexStream.reset(KXIOStreamUtils::openTempStream());
  if (!indexStream) return KX_STS_ZorbelOutOfMemory;
  if (db) {
    // The handle does not keep the database alive; it lets the packet find out later whether the
    // raw pointer may still be used.
    dbHandle = db->getHandle();
    db->setIndexStream(indexStream.get());
  }
  return KX_STS_Success;
}

void ZG3ContentsPacket::withdrawIndexStream() {
  // Only while the database exists, and only when it still holds this packet's stream
  // (a later copy may have replaced the registration).
  if (db && !dbHandle.expired() && indexStream && db->getRegisteredIndexStream() == indexStream.get())
    db->setIndexStream(nullptr);
}

// If the database is gone the copy is bound to none, and outside major version 0 its write answers
// KX_STS_ZorbelBadContext.
DBObject* ZG3ContentsPacket::createCopy() const { return copyBoundTo(db && !dbHandle.expired() ? db : nullptr); }

// A copy entering another database collects that database's headers: bound to the
// source, it would reserve the source's index and never receive the copy's headers.
DBObject* ZG3ContentsPacket::createCopyFor(DB& target) const { return copyBoundTo(&target); }

DBObject* ZG3ContentsPacket::copyBoundTo(DB* target) const {
  try {
    // The constructor registers the new index stream with the target, replacing the registration
    // there. The collected index is not copied; the copy starts with an empty one.
    std::unique_ptr<ZG3ContentsPacket> copy(new ZG3ContentsPacket(getPacketType(), target));
    copy->overviewImageNumber = overviewImageNumber;
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

bool ZG3ContentsPacket::operator==(const ZG3Packet& other) const {
  return other.getPacketTypeEnum() == ZG3_PACKET_CONTENTS &&
         overviewImageNumber == static_cast<const ZG3ContentsPacket&>(other).overviewImageNumber;
}

KX_STATUS ZG3ContentsPacket::read(KXIOStreamReader<true>& reader, int64_t length) {
  if (!zg3Read(reader, overviewImageNumber)) return KX_STS_ZorbelReadError;
  switch (getVersionMajor()) {
    case 0:
      // In major version 0 the body is the overview image number and nothing else.
      return length == 4 ? KX_STS_Success : KX_STS_ZorbelReadError;
    case 1:
      // Also refuses a negative length, so here the body cannot run to the end of the stream. The
      // 4 bytes are the image number just read.
      if (length < 4) return KX_STS_ZorbelFormatError;
      if (!indexStream) return KX_STS_ZorbelOutOfMemory;
      return KXIOStreamUtils::copyStream(*indexStream, reader.getStream(), uint64_t(length - 4));
    default:
      return KX_STS_ZorbelBadVersion;
  }
}

KX_STATUS ZG3ContentsPacket::write(KXIOStreamWriter<true>& writer) {
  if (getVersionMajor() == 0)
    return zg3Write(writer, overviewImageNumber) ? KX_STS_Success : KX_STS_ZorbelWriteError;
  // The list of headers comes from the database, so it must still exist for an indexed body.
  if (!db || dbHandle.expired()) return KX_STS_ZorbelBadContext;

  KXIOStreamInf& stream = writer.getStream();
  if (!indexStream) return KX_STS_ZorbelOutOfMemory;
  // A reserved size of zero marks the first pass. The return value at its end asks for a second
  // call, made after the other packets have been written and with the stream back at the start of
  // this body.
  if (reservedSize == 0) {
    // The index is collected from the start of the stream (the database is writing
    // into it already), so that a second write lists only the headers it writes.
    if (indexStream->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelIOError;
    // Four bytes for the image number plus the headers of all packets, this one included. With two
    // headers of 15 and 17 bytes the body takes 36.
    reservedSize = 4;
    for (const DBObjectProxy* proxy : db->getProxies())
      reservedSize += static_cast<const ZG3PacketType&>(proxy->getType()).computeHeaderLength();
    // Moves ahead 35 of the 36 bytes and writes one, so the stream really reaches the end of the
    // reserved space.
    if (stream.seek(reservedSize - 1, KX_IO_SEEK_CURRENT) != KX_STS_Success) return KX_STS_ZorbelIOError;
    const uint8_t zero = 0;
    if (stream.write(&zero, 1) != 1) return KX_STS_ZorbelWriteError;
    return KX_STS_ZorbelDBObjectNeedsRewrite;
  }

  if (!zg3Write(writer, overviewImageNumber)) return KX_STS_ZorbelWriteError;
  // What is left is the index alone, 32 bytes in the example, and the collected headers must have
  // exactly that size. Fewer would leave a gap, more would run into the next packet.
  reservedSize -= 4;
  const int64_t collected = indexStream->tell();
  if (collected != reservedSize || indexStream->seek(0, KX_IO_SEEK_START) != KX_STS_Success) {
    // Back to zero, so that the next call starts again with a first pass.
    reservedSize = 0;
    return KX_STS_ZorbelWriteError;
  }
  const KX_STATUS status = KXIOStreamUtils::copyStream(stream, *indexStream, uint64_t(reservedSize));
  // Puts the index stream back behind its last header, where it stood before the copy.
  indexStream->seek(collected, KX_IO_SEEK_START);
  reservedSize = 0;
  return status == KX_STS_Success ? KX_STS_Success : KX_STS_ZorbelWriteError;
}

// ---------------------------------------------------------------- planeset packet

DBObject* ZG3PlanesetPacket::createCopy() const {
  // Takes over only the descriptive fields; the place of the planes in the file and the plane
  // writer are not copied.
  auto* copy = new (std::nothrow) ZG3PlanesetPacket(getPacketType());
  if (copy) {
    copy->order = order;
    copy->style = style;
    copy->numPlaneRecords = numPlaneRecords;
  }
  return copy;
}

bool ZG3PlanesetPacket::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_PLANESET) return false;
  const auto& o = static_cast<const ZG3PlanesetPacket&>(other);
  // Compares the descriptive fields alone; the plane data is not looked at.
  return order == o.order && style == o.style && numPlaneRecords == o.numPlaneRecords;
}

KX_STATUS ZG3PlanesetPacket::read(KXIOStreamReader<true>& reader, int64_t length) {
  // Accepts versions 0.0 and 0.1.
  if (getVersionMajor() != 0 || getVersionMinor() > 1) return KX_STS_ZorbelBadVersion;
  const int64_t start = reader.getStream().tell();
  if (start < 0) return KX_STS_ZorbelReadError;
  if (length < 0) {
    // A length of all ones runs to the end of the file.
    const int64_t remaining = zg3RemainingBytes(reader.getStream());
    if (remaining < 0) return KX_STS_ZorbelReadError;
    dataEnd = start + remaining;
  } else {
    // The fixed fields must lie inside the body, not in the packet after it.
    if (length < 10) return KX_STS_ZorbelReadError;
    // One past the last byte: a body of 50 bytes starting at 100 ends at 150.
    dataEnd = start + length;
  }
  uint8_t orderByte = 0, styleByte = 0;
  if (!zg3Read(reader, orderByte) || !zg3Read(reader, styleByte) || !zg3Read(reader, numPlaneRecords))
    return KX_STS_ZorbelReadError;
  order = orderByte;
  style = styleByte;
  // The planes are not loaded. They begin right after the fixed fields and reach up to dataEnd.
  dataPosition = reader.getStream().tell();
  return dataPosition < 0 ? KX_STS_ZorbelReadError : KX_STS_Success;
}

KX_STATUS ZG3PlanesetPacket::writePlanes(int64_t) { return KX_STS_ZorbelNotReached; }

KX_STATUS ZG3PlanesetPacket::write(KXIOStreamWriter<true>& writer) {
  // A planeset can be written only through a plane writer, which must be set beforehand.
  if (!planeWriter) return KX_STS_ZorbelNotReached;
  KX_STATUS status = planeWriter->writeBegin();
  if (status != KX_STS_Success) return status;
  // Asked for after writeBegin, so writePlanes gets the place where the stream stands at that
  // moment.
  const int64_t position = writer.getStream().tell();
  if (position < 0) return KX_STS_ZorbelWriteError;
  status = writePlanes(position);
  if (status != KX_STS_Success) return status;
  // Runs only when all the planes were written; an earlier error returns without it.
  return planeWriter->writeEnd();
}

// ---------------------------------------------------------------- embedded ZG2 packet

DBObject* ZG3ZG2Packet::createCopy() const {
  auto* copy = new (std::nothrow) ZG3ZG2Packet(getPacketType());
  if (copy) {
    // The copy refers to the same range of the source file; no image data is duplicated.
    copy->startOffset = startOffset;
    copy->endOffset = endOffset;
  }
  return copy;
}

bool ZG3ZG2Packet::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_ZG2) return false;
  const auto& o = static_cast<const ZG3ZG2Packet&>(other);
  // Two packets are equal when their ranges are, whatever files they come from.
  return startOffset == o.startOffset && endOffset == o.endOffset;
}

KX_STATUS ZG3ZG2Packet::read(KXIOStreamReader<true>& reader, int64_t length) {
  KXIOStreamInf& stream = reader.getStream();
  // Only the range of the embedded image is noted. Nothing is read, and the stream stays at the
  // start of the body.
  startOffset = stream.tell();
  if (startOffset < 0) return KX_STS_ZorbelReadError;
  if (length < 0) {
    // A length of all ones runs to the end of the file.
    const int64_t remaining = zg3RemainingBytes(stream);
    if (remaining < 0) return KX_STS_ZorbelReadError;
    endOffset = startOffset + remaining;
  } else {
    // Taken from the header without comparing it to the size of the stream, unlike the open-ended
    // case above.
    endOffset = startOffset + length;
  }
  return KX_STS_Success;
}

// Embedded images can be read but not written by this packet.
KX_STATUS ZG3ZG2Packet::write(KXIOStreamWriter<true>&) { return KX_STS_ZorbelNotReached; }

// ---------------------------------------------------------------- unknown packet

void ZG3UnknownPacket::setRawData(uint8_t* bytes, uint32_t size) {
  // Takes ownership of the buffer, which must come from new[].
  rawData.reset(bytes);
  rawDataSize = size;
}

DBObject* ZG3UnknownPacket::createCopy() const {
  try {
    std::unique_ptr<ZG3UnknownPacket> copy(new ZG3UnknownPacket(getPacketType()));
    uint8_t* bytes = copyBytes(rawData.get(), rawDataSize);
    // An empty body still yields a buffer, so null can only mean that memory ran out.
    if (!bytes) return nullptr;
    copy->setRawData(bytes, rawDataSize);
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

bool ZG3UnknownPacket::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_UNKNOWN) return false;
  const auto& o = static_cast<const ZG3UnknownPacket&>(other);
  return rawDataSize == o.rawDataSize && sameBytes(rawData.get(), o.rawData.get(), rawDataSize);
}

KX_STATUS ZG3UnknownPacket::read(KXIOStreamReader<true>& reader, int64_t length) {
  KXIOStreamInf& stream = reader.getStream();
  // The length is bounded by what the stream holds, never cut to 32 bits.
  const int64_t remaining = zg3RemainingBytes(stream);
  if (remaining < 0) return KX_STS_ZorbelReadError;
  // A negative length stands for everything left: with 100 bytes remaining, -1 gives a count of
  // 100.
  const uint64_t count = length < 0 ? uint64_t(remaining) : uint64_t(length);
  if (count > uint64_t(remaining)) return KX_STS_ZorbelReadError;
  // Kept in memory with a 32-bit size: a larger body cannot be held.
  if (count > std::numeric_limits<uint32_t>::max()) return KX_STS_ZorbelOutOfMemory;
  std::unique_ptr<uint8_t[]> bytes;
  const KX_STATUS status = readBodyBytes(reader, count, bytes);
  if (status != KX_STS_Success) return status;
  // Body and size change together and only after a full read, so a failed read keeps the old pair.
  rawData = std::move(bytes);
  rawDataSize = uint32_t(count);
  return KX_STS_Success;
}

KX_STATUS ZG3UnknownPacket::write(KXIOStreamWriter<true>& writer) {
  // The bytes go out as they came in, with no count in front as metadata has; their number is
  // known only from the length in the packet header.
  if (rawDataSize && writer.getStream().write(rawData.get(), rawDataSize) != rawDataSize)
    return KX_STS_ZorbelWriteError;
  return KX_STS_Success;
}

}  // namespace Kestrimond
