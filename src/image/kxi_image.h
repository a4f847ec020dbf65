// The abstract description of an image: size, pixel layout, special pixels, dynamic
// range, geo-referencing, metadata and magnification range. Every stage is one.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_referenceCountedObject.h"
#include "image/kxi_status.h"

namespace Kestrimond {

class KXIPixel;
class KXIPixelLookupTable;
class KXIGeoCoord;
class KXIMetadataDatabase;
class KXIScene;

// Modification bits: what a read of a scene does to the image's data. The same bits
// are stored, as keywords, in the image's modification metadata.
enum : uint32_t {
  KXI_MODIFICATION_LOSSLESS = 0,
  KXI_MODIFICATION_UNKNOWN = 0x1,
  KXI_MODIFICATION_COMPRESSED = 0x2,
  KXI_MODIFICATION_CROPPED = 0x4,
  KXI_MODIFICATION_EMBEDDED = 0x8,
  KXI_MODIFICATION_SCALED = 0x10,
  KXI_MODIFICATION_MASKED = 0x20,
  KXI_MODIFICATION_INTERPRETED_ALPHA = 0x40,
  KXI_MODIFICATION_REORDERED_BANDS = 0x80,
  KXI_MODIFICATION_TRANSFORMED_COLORSPACE = 0x100,
  KXI_MODIFICATION_CHANGED_DATATYPE = 0x200,
  KXI_MODIFICATION_ALTERED_COLOR = 0x400,
  KXI_MODIFICATION_MOSAICKED = 0x800,
  KXI_MODIFICATION_REPROJECTED = 0x1000,
  KXI_MODIFICATION_WATERMARKED = 0x2000,
  KXI_MODIFICATION_OVERLAID = 0x4000,
  KXI_MODIFICATION_COMPRESSED_PER_BAND = 0x8000,
  KXI_MODIFICATION_QUANTIZED = 0x10000,
};

// Anchor pixels of getGeoPoint.
enum KXIPosition : int32_t {
  KXI_POSITION_UPPER_LEFT = 1,
  KXI_POSITION_UPPER_CENTER = 2,
  KXI_POSITION_UPPER_RIGHT = 3,
  KXI_POSITION_LOWER_LEFT = 4,
  KXI_POSITION_LOWER_CENTER = 5,
  KXI_POSITION_LOWER_RIGHT = 6,
  KXI_POSITION_CENTER_LEFT = 7,
  KXI_POSITION_CENTER = 8,
  KXI_POSITION_CENTER_RIGHT = 9,
};

class KXIImage : public KXIReferenceCountedObject {
public:
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  virtual KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const = 0;
  // An empty pixel (no bands) until the image is initialised.
  virtual const KXIPixel& getPixelProps() const = 0;
  virtual const KXIPixel* getBackgroundPixel() const = 0;
  virtual const KXIPixel* getNoDataPixel() const = 0;
  virtual const KXIPixelLookupTable* getPixelLookupTable() const = 0;
  virtual const KXIPixel& getMinDynamicRange() const = 0;
  virtual const KXIPixel& getMaxDynamicRange() const = 0;
  virtual const KXIGeoCoord& getGeoCoord() const = 0;
  virtual bool isGeoCoordImplicit() const = 0;
  virtual const KXIMetadataDatabase& getMetadata() const = 0;
  virtual double getMinMagnification() const = 0;
  virtual double getMaxMagnification() const = 0;
  virtual bool isSelective() const = 0;
  virtual uint32_t getModifications(const KXIScene& scene) const = 0;

  uint16_t getNumBands() const;
  KXIColorSpace getColorSpace() const;
  KXIDataType getDataType() const;
  uint64_t getNominalImageSizeWithAlpha() const;
  uint64_t getNominalImageSizeWithoutAlpha() const;
  bool isNaturalDynamicRange() const;
  // A new pixel the caller deletes: the background pixel, or the darkest opaque pixel
  // of the layout (brightest for subtractive colour spaces); null when out of memory.
  KXIPixel* createBackgroundPixel() const;
  KX_STATUS getGeoPoint(KXIPosition position, double& x, double& y) const;
};

}  // namespace Kestrimond
