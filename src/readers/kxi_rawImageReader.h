// Reader of uncompressed samples laid out BIP, BIL or BSQ between a header and a
// trailer of known sizes. Every file offset and row length is formed in 64 bits, and a
// short read is always a failure, never a strip of stale samples.
#pragma once

#include <cstdint>

#include "image/kxi_dataType.h"
#include "image/kxi_geoImageReader.h"

namespace Kestrimond {

class KXFileSpec;
class KXIOStreamInf;

enum KXILayout : uint32_t {
  KXI_LAYOUT_BIP = 1,
  KXI_LAYOUT_BSQ = 2,
  KXI_LAYOUT_BIL = 3,
};

class KXIRawImageReader : public KXIGeoImageReader {
public:
  static KXIRawImageReader* create();

  void setStreamOwnership(bool owns) { m_ownsStream = owns; }
  void setRowBytes(uint32_t rowBytes) { m_rowBytes = rowBytes; }
  void setLayout(KXILayout layout) { m_layout = layout; }
  void setSkipBytes(int64_t header, int64_t trailer) {
    m_headerBytes = header;
    m_trailerBytes = trailer;
  }
  void setByteOrder(KXIEndian order) { m_byteOrder = order; }

  KX_STATUS initialize(KXIOStreamInf* stream, const KXIPixel& pixel, unsigned width, unsigned height,
                       bool useWorldFile);
  KX_STATUS initialize(const KXFileSpec& spec, const KXIPixel& pixel, unsigned width, unsigned height,
                       bool useWorldFile);
  KX_STATUS initialize(const char* path, const KXIPixel& pixel, unsigned width, unsigned height,
                       bool useWorldFile);

  const char* getSourceName() const override;

  int64_t getDataLength() const { return m_dataLength; }
  uint32_t getRowBytes() const { return m_rowBytes; }
  KXILayout getLayout() const { return m_layout; }

protected:
  KXIRawImageReader();
  ~KXIRawImageReader() override;

  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override { return KX_STS_Success; }

private:
  struct Window;
  KX_STATUS readBIP(KXISceneBuffer& buffer, const Window& w);
  KX_STATUS readBIL(KXISceneBuffer& buffer, const Window& w);
  KX_STATUS readBSQ(KXISceneBuffer& buffer, const Window& w);
  KX_STATUS readExact(uint8_t* data, uint64_t count);
  KX_STATUS seekTo(uint64_t offset);
  KX_STATUS skip(int64_t count);

  KXFileSpec* m_fileSpec = nullptr;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int64_t m_dataLength = 0;
  uint32_t m_rowBytes = 0;
  KXILayout m_layout = KXI_LAYOUT_BIP;
  int64_t m_headerBytes = 0;
  int64_t m_trailerBytes = 0;
  KXIEndian m_byteOrder = KXI_ENDIAN_HOST;
  // Where the data began when the stream was handed over; offsets count from here.
  int64_t m_origin = 0;
};

}  // namespace Kestrimond
