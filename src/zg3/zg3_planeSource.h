// The planes of one image: its planeset and security packets, the memory model of the
// plane-offset table and the plane store that decoder tools read through clients. Plane
// data is read only through stream clones, one per client; the image source outlives
// the plane source, and the plane source every client made from it.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_memoryModel.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3Container;
class ZG3FileSimpleContainer;
class ZG3ImageSource;
class ZG3FileSimpleImageSource;
class ZG3PlanesetPacket;
class ZG3SecurityPacket;

class ZG3PlaneSource {
public:
  explicit ZG3PlaneSource(ZG3ImageSource& imageSource);
  virtual ~ZG3PlaneSource();
  ZG3PlaneSource(const ZG3PlaneSource&) = delete;
  ZG3PlaneSource& operator=(const ZG3PlaneSource&) = delete;

  // Finds the planeset packet (required) and the security packet (optional) and takes
  // a copy of the image information with the planeset's order and style; the
  // container's stream must be open.
  virtual KX_STATUS initialize();
  // A new client with its own reader and stream, owned by the caller; null when none
  // can be made.
  virtual std::unique_ptr<ZG3PlaneStoreClient> createPlaneStoreClient() = 0;

  // Null until initialised.
  const ZG3ImageInfo* getImageInfo() const { return imageInfo.get(); }
  ZG3ImageSource& getImageSource() const { return *imageSource; }
  ZG3PlanesetPacket* getPlanesetPacket() const { return planesetPacket; }
  ZG3SecurityPacket* getSecurityPacket() const { return securityPacket; }
  ZG3PlaneStore* getPlaneStore() const { return planeStore; }
  ZG3Container& getContainer() const;
  ZG3Version getSourceVersion() const;

protected:
  ZG3ImageSource* imageSource;
  ZG3PlaneStore* planeStore = nullptr;
  ZG3PlanesetPacket* planesetPacket = nullptr;
  ZG3SecurityPacket* securityPacket = nullptr;
  std::unique_ptr<ZG3ImageInfo> imageInfo;
};

class ZG3FileSimplePlaneSource : public ZG3PlaneSource {
public:
  // Adds the stored length of every plane with data to the counter of its band.
  class ComponentSizeCounter;

  ZG3FileSimplePlaneSource(ZG3FileSimpleImageSource& imageSource, ZG3MemoryModel model);
  ~ZG3FileSimplePlaneSource() override;

  // Packets, memory model and plane store; the open-time walk of the planes reads
  // through a clone of the container's stream.
  KX_STATUS initialize() override;
  std::unique_ptr<ZG3PlaneStoreClient> createPlaneStoreClient() override;
  std::unique_ptr<ZG3FilePlaneStoreClient> createFilePlaneStoreClient();

  ZG3FilePlaneStore* getFilePlaneStore() const { return filePlaneStore.get(); }
  ZG3FileSimpleImageSource& getFileSimpleImageSource() const { return *fileImageSource; }
  // The model after initialisation (the starting one before).
  ZG3MemoryModel getMemoryModel() const { return memoryModel; }

  // Bytes a full plane-offset table of the image is expected to take; 2010 when the
  // image has no header or no planeset packet.
  // Per band, the stored bytes of all planes of the image, added to sizes (one zeroed
  // counter per band); walks every plane through a client of its own.
  KX_STATUS getComponentSizes(uint64_t sizes[]);

  static KX_STATUS getMemoryUsageForFullTable(ZG3FileSimpleContainer& container, uint32_t imageNumber,
                                              int64_t& out);
  static int64_t getMemoryUsageForFullTable(const ZG3ImageInfo& info, const ZG3PlanesetPacket& planeset);

private:
  void initializeMemoryModel();
  // The layout of the planeset body for plane readers.
  void planesetLayout(ZG3PlanesetLayout& layout) const;

  ZG3FileSimpleImageSource* fileImageSource;
  ZG3MemoryModel memoryModel;
  std::unique_ptr<ZG3FilePlaneStore> filePlaneStore;
};

}  // namespace Kestrimond
