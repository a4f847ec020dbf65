/*
 * Gives format readers their common behaviour on top of the stage protocol. Properties come either
 * from another image or from metadata records, and both routes end by removing the records that
 * the properties replace. Reads go through readBegin, readStrip and readEnd, which call the base
 * stage and attach the source name to a failure. If the decoder cannot select bands, readBegin
 * opens it for all native bands, and readStrip decodes into a temporary buffer and copies out the
 * requested ones.
 */
#include "image/kxi_imageReader.h"

#include <memory>

#include "image/kxi_geoCoord.h"
#include "image/kxi_navigator.h"
#include "image/kxi_pixel.h"
#include "image/kxi_lut.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

KXIImageReader::KXIImageReader(bool supportsBandSelection)
    : m_supportsBandSelection(supportsBandSelection) {}

KXIImageReader::~KXIImageReader() = default;

KX_STATUS KXIImageReader::withSourceContext(KX_STATUS status) const {
  if (status != KX_STS_Success) KXUtilStatusData::pushContext(status, getSourceName());
  return status;
}

// The first setter that fails stops the chain and its status is returned; properties set before it
// are not rolled back.
KX_STATUS KXIImageReader::init(const KXIImage* source) {
  if (source == nullptr) return createMetadata(nullptr);
  KX_STATUS status = setDimensions(source->getWidth(), source->getHeight());
  if (status == KX_STS_Success) status = setPixelProps(source->getPixelProps());
  if (status == KX_STS_Success) status = setBackgroundPixel(source->getBackgroundPixel());
  if (status == KX_STS_Success) status = setNoDataPixel(source->getNoDataPixel());
  if (status == KX_STS_Success) status = setPixelLookupTable(source->getPixelLookupTable());
  if (status == KX_STS_Success)
    status = setDynamicRange(source->getMinDynamicRange(), source->getMaxDynamicRange());
  // An implicit geo-reference is built anew from this reader, whose dimensions are already set by
  // now, rather than copied as if the source had stated it.
  if (status == KX_STS_Success)
    status = source->isGeoCoordImplicit() ? setDefaultGeoCoord(*this)
                                          : setGeoCoord(source->getGeoCoord());
  if (status == KX_STS_Success)
    status = setMagnification(source->getMinMagnification(), source->getMaxMagnification());
  if (status == KX_STS_Success) status = createMetadata(&source->getMetadata());
  if (status == KX_STS_Success) status = KXIMetadataEditor(*getOwnMetadata()).removeClassicalMetadata();
  return status;
}

// With readPixelProps, pixel is filled from the records; without it, the caller's pixel supplies
// the layout for the range, the special pixels and the table.
KX_STATUS KXIImageReader::loadMetadataIntoObjects(const KXIMetadataDatabase& db, KXIPixel& pixel,
                                                  bool readPixelProps, bool readGeoCoord) {
  try {
    const KXIMetadataAcc acc(db);
    KX_STATUS status = KX_STS_Success;
    if (readPixelProps) {
      status = acc.getPixelProps(pixel);
      if (status != KX_STS_Success) return status;
    }
    KXIPixel min(pixel);
    KXIPixel max(pixel);
    // A failed range lookup is not an error: min and max start again from pixel, which drops
    // anything the lookup left in them, and then span the whole sample range.
    if (acc.getDynamicRange(min, max) != KX_STS_Success) {
      min = pixel;
      max = pixel;
      min.setSampleValuesToMin();
      max.setSampleValuesToMax();
    }
    if (readPixelProps) {
      status = setPixelProps(pixel);
      if (status != KX_STS_Success) return status;
    }
    status = setDynamicRange(min, max);
    if (status != KX_STS_Success) return status;

    KXIPixel special(pixel);
    status = setBackgroundPixel(acc.getBackgroundPixel(special) == KX_STS_Success ? &special : nullptr);
    if (status != KX_STS_Success) return status;
    // Back to the plain layout, so that no background values are carried into the no-data lookup.
    special = pixel;
    status = setNoDataPixel(acc.getNoDataPixel(special) == KX_STS_Success ? &special : nullptr);
    if (status != KX_STS_Success) return status;

    KXIPixelLookupTable* table = nullptr;
    status = acc.getPixelLookupTable(pixel, table);
    if (status != KX_STS_Success) return status;
    // Owned before the setter runs, so the table is deleted on every return below, whether or not
    // the setter succeeds.
    std::unique_ptr<KXIPixelLookupTable> tableOwner(table);
    status = setPixelLookupTable(table);
    if (status != KX_STS_Success) return status;

    if (readGeoCoord) {
      KXIGeoCoord geo;
      bool found = false;
      status = geo.readMetadata(db, found);
      if (status != KX_STS_Success) return status;
      status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
      if (status != KX_STS_Success) return status;
    }
    // Removal comes last because db may be this reader's own database, whose records the lookups
    // above still need.
    KXIMetadataDatabase* own = getOwnMetadata();
    if (own == nullptr) return KX_STS_Success;
    return KXIMetadataEditor(*own).removeClassicalMetadata();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// readStrip repeats the band test on its own buffer, so the pixel given here and the layout of the
// strip buffers have to agree.
KX_STATUS KXIImageReader::readBegin(const KXIPixel& pixel, const KXIScene& scene) {
  if (!m_supportsBandSelection && isBandSelected(pixel)) {
    // The decoder gets the native pixel; the selection must still name real bands,
    // or the copy in readStrip would read bands that do not exist.
    KX_STATUS status = KXIPixel::checkCompatible(pixel, getPixelProps());
    if (status == KX_STS_Success) status = KXIImageStage::readBegin(getPixelProps(), scene);
    return withSourceContext(status);
  }
  return withSourceContext(KXIImageStage::readBegin(pixel, scene));
}

KX_STATUS KXIImageReader::readStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  if (m_supportsBandSelection || !isBandSelected(buffer.getPixelProps()))
    return withSourceContext(KXIImageStage::readStrip(buffer, stripScene));

  const KXIPixel& native = getPixelProps();
  KX_STATUS status = KXIPixel::checkCompatible(buffer.getPixelProps(), native);
  if (status != KX_STS_Success) return withSourceContext(status);
  try {
    KXISceneBuffer all(native, buffer.getNumCols(), buffer.getNumRows(), nullptr, 0);
    status = KXIImageStage::readStrip(all, stripScene);
    if (status == KX_STS_Success) {
      // The index in the buffer and the index in the native data differ: for a buffer that selects
      // native bands 2 and 0, band 0 is filled from native band 2 and band 1 from native band 0.
      for (uint16_t band = 0; band < buffer.getNumBands(); ++band)
        buffer.importDataBand(band, all, buffer.getSourceBandIndex(band));
    }
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  }
  return withSourceContext(status);
}

KX_STATUS KXIImageReader::readEnd() { return withSourceContext(KXIImageStage::readEnd()); }

// Both limits are inclusive. Outside them width and height are not written, so the status must be
// checked before they are used.
KX_STATUS KXIImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (mag < getMinMagnification() || mag > getMaxMagnification()) {
    KXUtilStatusData::pushBegin(KX_STS_MagnificationOutOfRange);
    KXUtilStatusData::pushEnd();
    return KX_STS_MagnificationOutOfRange;
  }
  return KXIUtils::getDimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// Cropping is judged by size alone, not by position. At a magnification outside the range
// getDimsAtMag fails, and neither the scaled nor the cropped bit is set.
uint32_t KXIImageReader::getModifications(const KXIScene& scene) const {
  uint32_t bits = KXI_MODIFICATION_LOSSLESS;
  const double mag = scene.getMag();
  if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification())
    bits |= KXI_MODIFICATION_SCALED;
  uint32_t width = 0, height = 0;
  if (getDimsAtMag(mag, width, height) == KX_STS_Success &&
      (int64_t(scene.getNumCols()) < int64_t(width) || int64_t(scene.getNumRows()) < int64_t(height)))
    bits |= KXI_MODIFICATION_CROPPED;
  return bits;
}

// Multiplied in 64 bits and divided last: 2048 columns by 1024 rows at 3 bytes per pixel give
// 6144, while 10 by 10 pixels give 0.
int64_t KXIImageReader::getEncodingCost(const KXIScene& scene) const {
  return int64_t(scene.getNumCols()) * int64_t(scene.getNumRows()) *
         int64_t(getPixelProps().getNumBytes()) / 1024;
}

// readerScene receives the navigator's scene even when the result is false, so only the result
// tells whether there is anything to read.
bool KXIImageReader::getReaderScene(const KXIScene& scene, KXIScene& readerScene) const {
  KXINavigator navigator(*this, scene);
  const bool any = navigator.clipToImage();
  readerScene = navigator.getScene();
  return any;
}

}  // namespace Kestrimond
