/*
 * Ties one image number of a container to its header packet and answers size, level and projection
 * queries from a private copy of that packet's image information. Initialization goes in order:
 * header, copy, then georeference data, whose reader needs the copy's colour space. Until the copy
 * exists, sizes and counts are 0 and the projections give KX_STS_ZorbelBadContext. The file
 * variant runs the same steps between opening and closing the stream.
 */
#include "zg3/zg3_imageSource.h"

#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

ZG3ImageSource::ZG3ImageSource(ZG3Container& container, uint32_t imageNumber)
    : container(&container), imageNumber(imageNumber) {}

ZG3ImageSource::~ZG3ImageSource() = default;

KX_STATUS ZG3ImageSource::initialize() {
  if (initialized) return KX_STS_ZorbelBadContext;
  // Set before any work, so a failed attempt counts too and trying again takes a new source.
  initialized = true;

  const ZG3PacketType pattern(ZG3_PACKET_HEADER, ZG3PacketType::ANY_SUBTYPE, ZG3PacketType::ANY_SUBSUBTYPE,
                              imageNumber, ZG3PacketType::ANY_MAJOR_VERSION, ZG3PacketType::ANY_MINOR_VERSION);
  ZG3Packet* packet = nullptr;
  KX_STATUS status = container->db_findSinglePacket(pattern, packet);
  if (status != KX_STS_Success) return status;
  if (!packet) return KX_STS_ZorbelBadContext;
  headerPacket = static_cast<ZG3HeaderPacket*>(packet);
  // A loaded header packet always carries its image information; one without it is
  // not a header this source can stand for.
  if (!headerPacket->getImageInfo()) return KX_STS_ZorbelBadContext;

  // The copy constructor reports failure by throwing; callers of this method expect a status
  // instead.
  try {
    imageInfo.reset(new ZG3ImageInfo(*headerPacket->getImageInfo()));
  } catch (const KXUtilException&) {
    return KX_STS_ZorbelOutOfMemory;
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  geoData.reset(new (std::nothrow) ZG3GeorefData());
  if (!geoData) return KX_STS_ZorbelOutOfMemory;

  ZG3ImageDesc desc;
  status = container->getImageDesc(imageNumber, desc);
  if (status != KX_STS_Success) return KX_STS_ZorbelBadArgument;

  const ZG3MetadataReader* reader = container->getMetadataReader();
  if (!reader) return KX_STS_ZorbelBadContext;
  bool found = false;
  return reader->extractGeorefData(desc.getNumber(), found, *geoData, ZG3ColorSpace(imageInfo->colorSpace));
}

ZG3Version ZG3ImageSource::getSourceVersion() const { return container->getSourceVersion(); }

KX_STATUS ZG3ImageSource::getDimsAtLevel(int level, int32_t& width, int32_t& height) const {
  // Cleared first, so a failure leaves 0 by 0 and not the caller's old values.
  width = height = 0;
  if (!imageInfo) return KX_STS_ZorbelBadContext;
  ZG3Rect support;
  const KX_STATUS status = imageInfo->getSupportAtScale(level, true, true, support);
  if (status != KX_STS_Success) return status;
  // Corners are inclusive: x0 = 10 and x1 = 19 make a width of 10.
  width = support.x1 - support.x0 + 1;
  height = support.y1 - support.y0 + 1;
  return KX_STS_Success;
}

KX_STATUS ZG3ImageSource::projectToScale(const ZG3Rect& rect, int level, ZG3Rect& out) const {
  if (!imageInfo) return KX_STS_ZorbelBadContext;
  KX_STATUS status = imageInfo->projectSupportToScale(level, rect, true, out);
  if (status != KX_STS_Success) return status;
  ZG3Rect support;
  status = imageInfo->getSupportAtScale(level, true, true, support);
  if (status != KX_STS_Success) return status;
  // Both rectangles are in coordinates of the level, so taking off the support's corner moves the
  // image's origin to 0, 0. With a support starting at x = 25, a projected 30..40 becomes 5..15.
  out.x0 -= support.x0;
  out.x1 -= support.x0;
  out.y0 -= support.y0;
  out.y1 -= support.y0;
  return KX_STS_Success;
}

int32_t ZG3ImageSource::getOriginalWidth() const { return imageInfo ? imageInfo->width : 0; }
int32_t ZG3ImageSource::getOriginalHeight() const { return imageInfo ? int32_t(imageInfo->height) : 0; }
uint32_t ZG3ImageSource::getOriginalNumLevels() const { return imageInfo ? imageInfo->numLevels : 0; }

bool ZG3ImageSource::isCropped() const {
  if (!imageInfo) return false;
  const ZG3Rect& r = imageInfo->cropRect;
  // The crop corners are inclusive, so an uncropped 100 by 50 image has the rectangle 0, 0, 99,
  // 49.
  return !(r.x0 == 0 && r.y0 == 0 && r.x1 == imageInfo->width - 1 && r.y1 == int32_t(imageInfo->height) - 1);
}

bool ZG3ImageSource::isScaled() const { return imageInfo && imageInfo->levelShift != 0; }

int32_t ZG3ImageSource::getVirtualWidth() const {
  return imageInfo ? imageInfo->cropRect.x1 - imageInfo->cropRect.x0 + 1 : 0;
}

int32_t ZG3ImageSource::getVirtualHeight() const {
  return imageInfo ? imageInfo->cropRect.y1 - imageInfo->cropRect.y0 + 1 : 0;
}

uint32_t ZG3ImageSource::getVirtualNumLevels() const {
  // Worked modulo 256, which lets a negative shift add levels: 5 levels with shift 2 leave 3, and
  // with shift -1 give 5 - 255, cut to 6.
  return imageInfo ? uint8_t(imageInfo->numLevels - uint8_t(imageInfo->levelShift)) : 0;
}

// Only the crop decides here: an image that is scaled but not cropped still reports its stored
// values.
int32_t ZG3ImageSource::getWidth() const { return isCropped() ? getVirtualWidth() : getOriginalWidth(); }
int32_t ZG3ImageSource::getHeight() const { return isCropped() ? getVirtualHeight() : getOriginalHeight(); }
uint32_t ZG3ImageSource::getNumLevels() const {
  return isCropped() ? getVirtualNumLevels() : getOriginalNumLevels();
}
uint32_t ZG3ImageSource::getNumBands() const { return imageInfo ? imageInfo->numBands : 0; }
uint32_t ZG3ImageSource::getNumBytesPerSample() const { return imageInfo ? imageInfo->getDomainBytes() : 0; }

uint32_t ZG3ImageSource::getNominalFileSize() const {
  // Multiplied in 64 bits so that only the final cut loses bits.
  const uint64_t size = uint64_t(uint32_t(getWidth())) * uint32_t(getHeight()) * getNumBands() *
                        getNumBytesPerSample();
  // 40000 by 40000 with 3 bands of 1 byte is 4800000000, which comes back as 505032704.
  return uint32_t(size);
}

ZG3FileSimpleImageSource::ZG3FileSimpleImageSource(ZG3FileSimpleContainer& container, uint32_t imageNumber)
    : ZG3ImageSource(container, imageNumber), fileContainer(&container) {}

KX_STATUS ZG3FileSimpleImageSource::initialize() {
  // A failed open returns before the base class marks the source initialized, so the call can be
  // repeated.
  KX_STATUS status = fileContainer->openStream();
  if (status != KX_STS_Success) return status;
  status = ZG3ImageSource::initialize();
  // Closed even when initialization failed; that earlier status then wins over an error from
  // closing.
  const KX_STATUS closed = fileContainer->closeStream();
  return status != KX_STS_Success ? status : closed;
}

}  // namespace Kestrimond
