/*
 * Decodes a segment by handing it to one inner reader for raw, JPEG or JPEG 2000 data. Each
 * initialize sets up the base first, then creates the inner reader over the base's data stream and
 * stores it in m_inner. From then on the decode calls are forwarded, and without an inner reader
 * they return KX_STS_BadCallingContext.
 */
#include "nitf/SimpleReader.h"

#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "j2k/J2KImageReader.h"
#include "nitf/JpegBlockReader.h"
#include "readers/JpegImageReader.h"
#include "readers/kxi_rawImageReader.h"
#include "support/kx_ioStreamInf.h"

namespace Kestrimond::Nitf {

SimpleReader::~SimpleReader() {
  // The inner reader reads the data stream, which the base deletes after this.
  m_inner.clear();
}

void SimpleReader::openDataStream() {
  // Already open as a rule; a failure shows in the inner reader's reads.
  if (m_openStream && m_dataStream) m_dataStream->open();
}

KX_STATUS SimpleReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // Before initialize has created an inner reader, the base class answers from its own dimensions.
  if (!m_inner) return ImageReader::getDimsAtMag(mag, width, height);
  return m_inner->getDimsAtMag(mag, width, height);
}

KX_STATUS SimpleReader::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  if (!m_inner) return KX_STS_BadCallingContext;
  openDataStream();
  return m_inner->readBegin(pixel, scene);
}

KX_STATUS SimpleReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (!m_inner) return KX_STS_BadCallingContext;
  // Repeated for each strip, so a strip does not depend on the stream still being open from
  // decodeBegin.
  openDataStream();
  return m_inner->readStrip(buffer, scene);
}

KX_STATUS SimpleReader::decodeEnd() { return m_inner ? m_inner->readEnd() : KX_STS_BadCallingContext; }

RawSimpleReader* RawSimpleReader::create() { return new (std::nothrow) RawSimpleReader(); }

KX_STATUS RawSimpleReader::initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager,
                                      const ImageSegment* segment, bool useWorldFile) {
  KX_STATUS status = init(dataStream, manager, segment, useWorldFile);
  if (status != KX_STS_Success) return status;
  m_inner.clear();
  KXIRawImageReader* raw = KXIRawImageReader::create();
  if (raw == nullptr) return KX_STS_OutOfMemory;
  // m_inner takes its own reference before the creator's is released. In the reverse order the
  // count could reach zero and destroy the reader while it is still being set up.
  m_inner = raw;
  raw->release();
  // The base deletes the data stream, so the inner reader must not own it as well.
  raw->setStreamOwnership(false);
  KXILayout layout = KXI_LAYOUT_BIP;
  // With one band the three interleavings are the same bytes, so the default serves. In a single
  // block, layouts B and S both store whole bands one after another. For 3 bands of 100 x 50
  // bytes, band 1 starts at byte 5000 in BSQ, 100 in BIL and 1 in BIP.
  if (segment->getNBANDS() > 1) {
    switch (segment->getLayout()) {
      case LayoutBlock:
      case LayoutSequential: layout = KXI_LAYOUT_BSQ; break;
      case LayoutRow: layout = KXI_LAYOUT_BIL; break;
      default: layout = KXI_LAYOUT_BIP; break;
    }
  }
  raw->setLayout(layout);
  raw->setByteOrder(KXI_ENDIAN_BIG);
  return raw->initialize(m_dataStream.get(), getPixelProps(), getWidth(), getHeight(), false);
}

JpegSimpleReader* JpegSimpleReader::create() { return new (std::nothrow) JpegSimpleReader(); }

KX_STATUS JpegSimpleReader::initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager,
                                       const ImageSegment* segment, bool useWorldFile) {
  KX_STATUS status = init(dataStream, manager, segment, useWorldFile);
  if (status != KX_STS_Success) return status;
  m_inner.clear();
  JpegImageReader* jpeg = JpegImageReader::create();
  if (jpeg == nullptr) return KX_STS_OutOfMemory;
  m_inner = jpeg;
  jpeg->release();
  jpeg->enableNITFOverrideYCC();
  status = jpeg->initialize(m_dataStream.get(), false);
  // The JPEG data carries its own description of the image, while this reader reports the
  // segment's, so the two are compared and a failed check fails initialize.
  if (status == KX_STS_Success) status = checkJpegMatchesSegment(*jpeg, getPixelProps(), getWidth(), getHeight());
  return status;
}

Jp2SimpleReader* Jp2SimpleReader::create() { return new (std::nothrow) Jp2SimpleReader(); }

// Has to be called before initialize, which passes the list on; the array must stay alive until
// then. Without a call, a null list with count 0 is passed.
KX_STATUS Jp2SimpleReader::setTileMaskList(const uint32_t* tiles, uint32_t count) {
  m_tiles = tiles;
  m_numTiles = count;
  return KX_STS_Success;
}

KX_STATUS Jp2SimpleReader::initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager,
                                      const ImageSegment* segment, bool useWorldFile) {
  KX_STATUS status = init(dataStream, manager, segment, useWorldFile);
  if (status != KX_STS_Success) return status;
  m_inner.clear();
  J2KImageReader* j2k = J2KImageReader::create();
  if (j2k == nullptr) return KX_STS_OutOfMemory;
  m_inner = j2k;
  j2k->release();
  status = j2k->setTileMaskList(m_tiles, m_numTiles);
  if (status == KX_STS_Success) status = j2k->initialize(m_dataStream.get(), true, -1.0f, false);
  // The range comes from the inner reader, so it can be taken over only after that reader has been
  // initialized.
  if (status == KX_STS_Success) status = setMagnification(j2k->getMinMagnification(), j2k->getMaxMagnification());
  if (status != KX_STS_Success) return status;
  // Geo-referencing in the codestream's own boxes overrides the subheader's corners; the
  // pixel space every codestream has by default does not.
  const KXIGeoCoord& inner = j2k->getGeoCoord();
  // For a codestream 512 rows high the default is origin (0, 511), resolution (1, -1) and no
  // rotation. A difference in any of the six numbers counts as real geo-referencing.
  const KXIGeoCoord pixelSpace(0.0, double(j2k->getHeight()) - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
  if (inner.getX() != pixelSpace.getX() || inner.getY() != pixelSpace.getY() ||
      inner.getXRes() != pixelSpace.getXRes() || inner.getYRes() != pixelSpace.getYRes() ||
      inner.getXRot() != 0.0 || inner.getYRot() != 0.0) {
    status = setGeoCoord(inner);
    if (status != KX_STS_Success) return status;
  }
  return addUnderlyingMetadata(*j2k);
}

}  // namespace Kestrimond::Nitf
