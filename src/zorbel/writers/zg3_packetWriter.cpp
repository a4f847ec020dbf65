// Framing of ZG3/ZG4 packets on an output stream.
#include "zorbel/writers/zg3_packetWriter.h"

#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"
#include "zorbel/zg3_securityPacket.h"

namespace Kestrimond {

// Hands back two positions that writeEndPacket needs: where the length field stands and where the
// body begins. They are meaningful only on success.
KX_STATUS ZG3PacketWriter::writeBeginPacket(KXIOStreamWriter<true>& writer, const ZG3PacketType& type,
                                            long long& lengthPos, long long& bodyStart) {
  int64_t position = 0;
  const KX_STATUS status = type.writeHeader(writer, position);
  if (status != KX_STS_Success) return status;
  lengthPos = position;
  bodyStart = writer.getStream().tell();
  // A negative position means the stream cannot tell where it is, and the length could not be
  // worked out later.
  return bodyStart < 0 ? KX_STS_ZorbelWriteError : KX_STS_Success;
}

// The length covers the body alone: a body from 120 to 170 gives 50, whatever the header took. The
// stream must stand at the end of the body when this is called, because that position is taken as
// its end.
KX_STATUS ZG3PacketWriter::writeEndPacket(KXIOStreamWriter<true>& writer, const ZG3PacketType& type,
                                          long long lengthPos, long long bodyStart) {
  const int64_t end = writer.getStream().tell();
  if (end < 0) return KX_STS_ZorbelWriteError;
  return type.rewriteHeader(writer, lengthPos, end - bodyStart);
}

// An error in the body returns at once and leaves the placeholder length in the header, so output
// after a failure is not a complete packet.
KX_STATUS ZG3PacketWriter::writePacket(KXIOStreamWriter<true>& writer, ZG3Packet& packet) {
  const ZG3PacketType& type = packet.getPacketType();
  long long lengthPos = 0, bodyStart = 0;
  KX_STATUS status = writeBeginPacket(writer, type, lengthPos, bodyStart);
  if (status != KX_STS_Success) return status;
  status = packet.write(writer);
  if (status != KX_STS_Success) return status;
  return writeEndPacket(writer, type, lengthPos, bodyStart);
}

ZG3FilePacketWriter::ZG3FilePacketWriter(KXIOStreamInf& stream, const ZG3Version& version, bool writeVersion)
    : writer(stream), version(version), writeVersion(writeVersion) {}

// Without writeVersion nothing reaches the stream and the first packet starts at its current
// position.
KX_STATUS ZG3FilePacketWriter::writeBegin() {
  return writeVersion ? version.write(writer.getStream()) : KX_STS_Success;
}

KX_STATUS ZG3FilePacketWriter::writeUnknownPacket(ZG3UnknownPacket& packet) { return writePacket(writer, packet); }
KX_STATUS ZG3FilePacketWriter::writeHeaderPacket(ZG3HeaderPacket& packet) { return writePacket(writer, packet); }
KX_STATUS ZG3FilePacketWriter::writeSecurityPacket(ZG3SecurityPacket& packet) {
  return writePacket(writer, packet);
}
KX_STATUS ZG3FilePacketWriter::writeMetadataPacket(ZG3MetadataPacket& packet) {
  return writePacket(writer, packet);
}
KX_STATUS ZG3FilePacketWriter::writePlanesetPacket(ZG3PlanesetPacket& packet) {
  return writePacket(writer, packet);
}
KX_STATUS ZG3FilePacketWriter::writeZG2Packet(ZG3ZG2Packet& packet) { return writePacket(writer, packet); }
KX_STATUS ZG3FilePacketWriter::writeContentsPacket(ZG3ContentsPacket& packet) {
  return writePacket(writer, packet);
}

ZG3PlaneWriter* ZG3FilePacketWriter::createPlaneWriter(uint32_t order, uint32_t style, bool hasValues,
                                                       unsigned char keyIdWidth, KXLock* lock) {
  // Interleaved (0) and data-first (2) bodies have writers; the raster-block style and
  // any other style are read only.
  if (style != 0 && style != 2) return nullptr;
  // The plane writer shares this writer's output stream, so its bytes land inside the open packet.
  // tempStream is read now; setting it later does not reach a plane writer already made.
  return ZG3FilePlaneWriter::create(order, style, writer.getStream(), tempStream, hasValues, keyIdWidth, lock)
      .release();
}

}  // namespace Kestrimond
