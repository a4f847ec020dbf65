// Walks the stored planes of one image, or fetches single plane records, through a
// plane-store client of its own; the plane source outlives the tool.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_status.h"
#include "zg3/zg3_planeKey.h"

namespace Kestrimond {

class ZG3FileSimplePlaneSource;
class ZG3FilePlaneStoreClient;
class ZG3ImageInfo;

class ZG3PlaneInfoTool {
public:
  // Called for every plane of the walk; a non-zero status stops it.
  class PlaneVisitor {
  public:
    virtual ~PlaneVisitor() = default;
    virtual KX_STATUS invoke(const ZG3PlaneDesc& desc, const ZG3PlaneData& data) = 0;
  };

  ZG3PlaneInfoTool();
  virtual ~ZG3PlaneInfoTool();
  ZG3PlaneInfoTool(const ZG3PlaneInfoTool&) = delete;
  ZG3PlaneInfoTool& operator=(const ZG3PlaneInfoTool&) = delete;

  // Makes the client and opens its stream.
  KX_STATUS initialize(ZG3FileSimplePlaneSource& source);
  const ZG3ImageInfo* getImageInfo() const;

  // Every subblock in planeset order, within it every band and bit-plane 0..31, present
  // or not; unlock deciphers the planes of a locked image.
  KX_STATUS visitPlanes(PlaneVisitor& visitor, bool unlock);
  // A deep copy of one plane record; the planes of the last subblock asked for are kept.
  KX_STATUS getPlaneData(const ZG3PlaneDesc& desc, ZG3PlaneData& out, bool unlock);

private:
  uint32_t numBands() const;

  ZG3FileSimplePlaneSource* source = nullptr;
  std::unique_ptr<ZG3FilePlaneStoreClient> client;
  std::unique_ptr<ZG3PlaneData[]> cache;
  uint8_t cacheSubband = ZG3PlaneDesc::m_invalid_subband;
  uint32_t cacheSubblock = ZG3PlaneDesc::m_invalid_subblock;
};

}  // namespace Kestrimond
