/*
 * Adds a GML box describing the image's georeferencing to the file the base writer produces. Each
 * added stage first has its coordinates and size stashed here, then goes on to the base class. At
 * write time the box comes from the caller's override stream if one is set, otherwise, when GML is
 * enabled, from GDAL using the stashed values. It is queued as a metadata box before the base
 * write runs, so stages and override must be set before write().
 */
#include "j2k/writers/GMLJP2WriterManager.h"

#include <cpl_conv.h>
#include <gdaljp2metadata.h>
#include <ogr_spatialref.h>

#include <new>

#include "image/kxi_imageStage.h"
#include "j2k/JPCReader.h"
#include "j2k/JPXBoxSupport.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"

namespace Kestrimond {

GMLJP2WriterManager::~GMLJP2WriterManager() = default;

// Only the pointer is kept, and write() uses it later, so the stream must live until then.
KX_STATUS GMLJP2WriterManager::overrideGMLJP2Boxes(KXIOStreamInf* stream) {
  if (stream == nullptr)
    return 3;
  m_override = stream;
  return 0;
}

KX_STATUS GMLJP2WriterManager::stashCoverageInfo(const KXIImageStage& stage) {
  // Clearing first means the latest stage decides: one with implicit coordinates drops what an
  // earlier stage left, and makeGMLBox() then reports KX_STS_GMLNoCoverages.
  m_geo.reset();
  m_coverageWidth = m_coverageHeight = 0;
  if (stage.isGeoCoordImplicit())
    return 0;
  m_geo.reset(new (std::nothrow) KXIGeoCoord(stage.getGeoCoord()));
  if (!m_geo)
    return 8;
  m_coverageWidth = stage.getWidth();
  m_coverageHeight = stage.getHeight();
  return 0;
}

KX_STATUS GMLJP2WriterManager::addImageStage(KXIImageStage* stage) {
  if (stage == nullptr)
    return 7;
  KX_STATUS status = stashCoverageInfo(*stage);
  return status != 0 ? status : JPXWriterManager::addImageStage(stage);
}

KX_STATUS GMLJP2WriterManager::addImageStage(JPCReader* base, JPCReader* alpha) {
  if (base == nullptr)
    return 7;
  // Only the base reader supplies the georeferencing; alpha is passed on without a null check
  // here.
  KX_STATUS status = stashCoverageInfo(*base);
  return status != 0 ? status : JPXWriterManager::addImageStage(base, alpha);
}

KX_STATUS GMLJP2WriterManager::addImageStage(JPCReader* reader) {
  if (reader == nullptr)
    return 7;
  KX_STATUS status = stashCoverageInfo(*reader);
  return status != 0 ? status : JPXWriterManager::addImageStage(reader);
}

KX_STATUS GMLJP2WriterManager::makeGMLBox() {
  if (!m_geo)
    return KX_STS_GMLNoCoverages;
  std::unique_ptr<GDALJP2Box> box;
  {
    // The inner scope drops the lock before the stream work below, on the early returns too. The
    // box is declared outside it because it is still needed afterwards.
    KXIGeoLockGuard guard;  // the geo lock and the "C" numeric locale
    GDALJP2Metadata metadata;
    // GDAL's transform starts at the corner of the upper-left pixel, ours at its centre.
    double transform[6] = {
        m_geo->getX() - 0.5 * m_geo->getXRes() - 0.5 * m_geo->getXRot(), m_geo->getXRes(), m_geo->getXRot(),
        m_geo->getY() - 0.5 * m_geo->getYRot() - 0.5 * m_geo->getYRes(), m_geo->getYRot(), m_geo->getYRes()};
    // Half a pixel moves centre to corner: with no rotation, X 100 at XRes 2 becomes 99, and Y 200
    // at YRes -2 becomes 201.
    metadata.SetGeoTransform(transform);
    const char* wkt = m_geo->getWKT();
    if (wkt != nullptr && *wkt != '\0') {
      int code = -1;
      // The EPSG code only acts as a gate: a projection without one is refused, while the
      // reference given to GDAL is built from the full WKT. An empty WKT skips this and the box is
      // made without a reference.
      if (KXIGeoMetadataUtils::getEPSGForWKT(wkt, code) != 0 || code < 0)
        return KX_STS_GMLCustomProjection;
      OGRSpatialReference srs;
      if (srs.importFromWkt(wkt) != OGRERR_NONE)
        return KX_STS_GMLCustomProjection;
      metadata.SetSpatialRef(&srs);
    }
    CPLSetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", "YES");
    box.reset(metadata.CreateGMLJP2(int(m_coverageWidth), int(m_coverageHeight)));
  }
  if (!box)
    return KX_STS_GMLNoCoverage;
  m_gmlStream.reset(KXIOStreamUtils::openTempStream());
  if (!m_gmlStream)
    return 8;
  // The box length counts its own 8-byte header, stored big-endian before the type: 100 data bytes
  // give 108, or 00 00 00 6C.
  uint64_t length = uint64_t(box->GetDataLength()) + 8;
  uint8_t header[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0, 0, 0,
                       0};
  const char* type = box->GetType();
  for (int i = 0; i < 4 && type[i] != '\0'; ++i) header[4 + i] = uint8_t(type[i]);
  // The rewind comes last so the box is later read from its header on. A failure returns the
  // stream's own error, or 8 when it has none.
  if (m_gmlStream->write(header, 8) != 8 ||
      m_gmlStream->write(box->GetWritableData(), uint32_t(box->GetDataLength())) != box->GetDataLength() ||
      m_gmlStream->seek(0, KX_IO_SEEK_START) != 0)
    return m_gmlStream->getLastError() ? m_gmlStream->getLastError() : 8;
  JPXBoxRaw* raw = new (std::nothrow) JPXBoxRaw();
  if (raw == nullptr)
    return 8;
  // The stream is a member, not a local, so it is still there when the base write runs after this
  // method returns.
  raw->setData(m_gmlStream.get(), false);
  return addMetaBox(raw);
}

KX_STATUS GMLJP2WriterManager::write() {
  KX_STATUS status = 0;
  // An override wins over generated GML, and then no stashed coordinates are needed. With neither,
  // the base writer runs unchanged.
  if (m_override != nullptr) {
    JPXBoxRaw* raw = new (std::nothrow) JPXBoxRaw();
    if (raw == nullptr)
      return 8;
    raw->setData(m_override, false);
    status = addMetaBox(raw);
    m_replacesGML = true;
  } else if (m_gml) {
    status = makeGMLBox();
    m_replacesGML = true;
  }
  if (status != 0)
    return status;
  return JPXWriterManager::write();
}

}  // namespace Kestrimond
