// Writers of a ZG3/ZG4 file packet by packet: each packet is framed by its header with a
// placeholder length that is patched once the body is on the stream. The output stream
// must be seekable.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class KXLock;
class ZG3Packet;
class ZG3PacketType;
class ZG3UnknownPacket;
class ZG3HeaderPacket;
class ZG3SecurityPacket;
class ZG3MetadataPacket;
class ZG3PlanesetPacket;
class ZG3ZG2Packet;
class ZG3ContentsPacket;
class ZG3PlaneWriter;

class ZG3PacketWriter {
public:
  virtual ~ZG3PacketWriter() = default;

  virtual KX_STATUS writeBegin() = 0;
  virtual KX_STATUS writeEnd() = 0;
  virtual KX_STATUS writeUnknownPacket(ZG3UnknownPacket& packet) = 0;
  virtual KX_STATUS writeHeaderPacket(ZG3HeaderPacket& packet) = 0;
  virtual KX_STATUS writeSecurityPacket(ZG3SecurityPacket& packet) = 0;
  virtual KX_STATUS writeMetadataPacket(ZG3MetadataPacket& packet) = 0;
  virtual KX_STATUS writePlanesetPacket(ZG3PlanesetPacket& packet) = 0;
  virtual KX_STATUS writeZG2Packet(ZG3ZG2Packet& packet) = 0;
  virtual KX_STATUS writeContentsPacket(ZG3ContentsPacket& packet) = 0;
  // A new plane writer for a planeset body, owned by the caller; null for a style
  // without a writer or when it cannot be made.
  virtual ZG3PlaneWriter* createPlaneWriter(uint32_t order, uint32_t style, bool hasValues,
                                            unsigned char keyIdWidth, KXLock* lock) = 0;

  // Header with placeholder length, the packet's body, then the real length.
  static KX_STATUS writePacket(KXIOStreamWriter<true>& writer, ZG3Packet& packet);
  static KX_STATUS writeBeginPacket(KXIOStreamWriter<true>& writer, const ZG3PacketType& type,
                                    long long& lengthPos, long long& bodyStart);
  static KX_STATUS writeEndPacket(KXIOStreamWriter<true>& writer, const ZG3PacketType& type, long long lengthPos,
                                  long long bodyStart);
};

// Writes packets to one output stream (not owned).
class ZG3FilePacketWriter : public ZG3PacketWriter {
public:
  ZG3FilePacketWriter(KXIOStreamInf& stream, const ZG3Version& version, bool writeVersion);

  void setTempStream(KXIOStreamInf* stream) { tempStream = stream; }

  KX_STATUS writeBegin() override;
  KX_STATUS writeEnd() override { return KX_STS_Success; }
  KX_STATUS writeUnknownPacket(ZG3UnknownPacket& packet) override;
  KX_STATUS writeHeaderPacket(ZG3HeaderPacket& packet) override;
  KX_STATUS writeSecurityPacket(ZG3SecurityPacket& packet) override;
  KX_STATUS writeMetadataPacket(ZG3MetadataPacket& packet) override;
  KX_STATUS writePlanesetPacket(ZG3PlanesetPacket& packet) override;
  KX_STATUS writeZG2Packet(ZG3ZG2Packet& packet) override;
  KX_STATUS writeContentsPacket(ZG3ContentsPacket& packet) override;
  ZG3PlaneWriter* createPlaneWriter(uint32_t order, uint32_t style, bool hasValues, unsigned char keyIdWidth,
                                    KXLock* lock) override;

private:
  KXIOStreamWriter<true> writer;
  ZG3Version version;
  bool writeVersion;
  KXIOStreamInf* tempStream = nullptr;
};

}  // namespace Kestrimond
