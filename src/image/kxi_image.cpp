/*
 * Derives further facts about an image from its virtual getters: raw byte sizes, a default
 * background pixel and the map position of anchor pixels. Nothing is cached, so each answer
 * follows what the concrete stage reports at that moment.
 */
#include "image/kxi_image.h"

#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

uint16_t KXIImage::getNumBands() const { return getPixelProps().getNumBands(); }

KXIColorSpace KXIImage::getColorSpace() const { return getPixelProps().getColorSpace(); }

KXIDataType KXIImage::getDataType() const { return getPixelProps().getDataType(); }

uint64_t KXIImage::getNominalImageSizeWithAlpha() const {
  // Widening the first factor makes the whole product 64-bit: 70,000 by 70,000 pixels already
  // exceed 32 bits.
  return uint64_t(getWidth()) * getHeight() * getPixelProps().getNumBytes();
}

uint64_t KXIImage::getNominalImageSizeWithoutAlpha() const {
  return uint64_t(getWidth()) * getHeight() * getPixelProps().getNumBytesWithoutAlpha();
}

bool KXIImage::isNaturalDynamicRange() const {
  return getMinDynamicRange().areSampleValuesMin() && getMaxDynamicRange().areSampleValuesMax();
}

KXIPixel* KXIImage::createBackgroundPixel() const {
  try {
    if (const KXIPixel* background = getBackgroundPixel())
      return new (std::nothrow) KXIPixel(*background);
    KXIPixel* pixel = new (std::nothrow) KXIPixel(getPixelProps());
    if (pixel == nullptr) return nullptr;
    const KXIColorSpace base = pixel->getColorSpaceWithoutAlpha();
    // Subtractive spaces are empty (white paper) at their maximum.
    if (base == KXI_COLORSPACE_CMY || base == KXI_COLORSPACE_CMYK)
      pixel->setSampleValuesToMax();
    else
      pixel->setSampleValuesToMin();
    // A colour space that differs from its alpha-free form has alpha as its last band. Filling
    // with minimum values set that band to its lowest too, so it is raised to the maximum to make
    // the pixel opaque.
    if (pixel->getColorSpace() != base && pixel->getNumBands() > 0) {
      const uint16_t alpha = pixel->getNumBands() - 1;
      KXISample opaque(pixel->getSample(alpha));
      opaque.setValueToMax();
      pixel->setSampleValueAddr(alpha, opaque.getValueAddr());
    }
    return pixel;
  } catch (const KXUtilException&) {
    return nullptr;
  }
}

KX_STATUS KXIImage::getGeoPoint(KXIPosition position, double& x, double& y) const {
  // Anchors are pixel indexes, so a width of 101 puts the right edge at 100 and the centre at 50,
  // while a width of 100 centres at 49.5, between two pixels.
  const double w = double(getWidth()) - 1.0;
  const double h = double(getHeight()) - 1.0;
  double col = 0.0, row = 0.0;
  switch (position) {
    case KXI_POSITION_UPPER_CENTER: col = w / 2; break;
    case KXI_POSITION_UPPER_RIGHT: col = w; break;
    case KXI_POSITION_LOWER_LEFT: row = h; break;
    case KXI_POSITION_LOWER_CENTER: col = w / 2; row = h; break;
    case KXI_POSITION_LOWER_RIGHT: col = w; row = h; break;
    case KXI_POSITION_CENTER_LEFT: row = h / 2; break;
    case KXI_POSITION_CENTER: col = w / 2; row = h / 2; break;
    case KXI_POSITION_CENTER_RIGHT: col = w; row = h / 2; break;
    // The upper-left position and any unlisted value keep column and row 0.
    default: break;
  }
  return getGeoCoord().pixelToGeo(col, row, 1.0, x, y);
}

}  // namespace Kestrimond
