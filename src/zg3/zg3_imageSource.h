// One image of a ZG3/ZG4 container: its header packet, its own copy of the image
// information and its georeference data, with the image's real and virtual (cropped or
// scaled) dimensions. The container outlives the source; packets stay the database's.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_georef.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3Container;
class ZG3FileSimpleContainer;
class ZG3HeaderPacket;
class KXIPixel;

class ZG3ImageSource {
public:
  ZG3ImageSource(ZG3Container& container, uint32_t imageNumber);
  virtual ~ZG3ImageSource();
  ZG3ImageSource(const ZG3ImageSource&) = delete;
  ZG3ImageSource& operator=(const ZG3ImageSource&) = delete;

  // Once only (a second call gives 2010); the container's stream must be open.
  virtual KX_STATUS initialize();
  // The rectangle (virtual full-resolution coordinates) at a virtual level, relative to
  // the origin of the image at that level.
  virtual KX_STATUS projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const;
  virtual KX_STATUS getDimsAtLevel(int level, int32_t& width, int32_t& height) const;

  // Null until initialised.
  const ZG3ImageInfo* getImageInfo() const { return imageInfo.get(); }
  ZG3HeaderPacket* getHeaderPacket() const { return headerPacket; }
  ZG3Container& getContainer() const { return *container; }
  const ZG3GeorefData* getGeoData() const { return geoData.get(); }
  ZG3Version getSourceVersion() const;
  uint32_t getImageNumber() const { return imageNumber; }
  bool isInitialized() const { return initialized; }

  double getGeoXUL() const { return geoData ? geoData->xUL : 0.0; }
  double getGeoYUL() const { return geoData ? geoData->yUL : 0.0; }
  double getGeoXLR() const { return geoData ? geoData->xLR : 0.0; }
  double getGeoYLR() const { return geoData ? geoData->yLR : 0.0; }
  double getGeoXResolution() const { return geoData ? geoData->xRes : 0.0; }
  double getGeoYResolution() const { return geoData ? geoData->yRes : 0.0; }
  bool hasGeoData() const { return geoData && geoData->hasGeoData(); }
  const KXIPixel* getBackgroundPixel() const { return geoData ? geoData->getBackgroundPixel() : nullptr; }
  const KXIPixel* getNoDataPixel() const { return geoData ? geoData->getNoDataPixel() : nullptr; }

  // Stored dimensions.
  int32_t getOriginalWidth() const;
  int32_t getOriginalHeight() const;
  uint32_t getOriginalNumLevels() const;
  // Virtual dimensions: the crop rectangle and the levels left after the level shift.
  bool isCropped() const;
  bool isScaled() const;
  int32_t getVirtualWidth() const;
  int32_t getVirtualHeight() const;
  uint32_t getVirtualNumLevels() const;
  // The virtual values when cropped, the stored ones otherwise.
  int32_t getWidth() const;
  int32_t getHeight() const;
  uint32_t getNumLevels() const;
  uint32_t getNumBands() const;
  uint32_t getNumBytesPerSample() const;
  // Width x height x bands x bytes per sample, cut to 32 bits.
  uint32_t getNominalFileSize() const;

protected:
  ZG3Container* container;
  bool initialized = false;
  uint32_t imageNumber;
  std::unique_ptr<ZG3ImageInfo> imageInfo;
  ZG3HeaderPacket* headerPacket = nullptr;
  std::unique_ptr<ZG3GeorefData> geoData;
};

// The image source of a file container: opens the container's stream around its
// packet searches.
class ZG3FileSimpleImageSource : public ZG3ImageSource {
public:
  ZG3FileSimpleImageSource(ZG3FileSimpleContainer& container, uint32_t imageNumber);

  KX_STATUS initialize() override;
  ZG3FileSimpleContainer& getFileContainer() const { return *fileContainer; }

private:
  ZG3FileSimpleContainer* fileContainer;
};

}  // namespace Kestrimond
