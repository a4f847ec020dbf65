// Re-subblocking: serves the subblocks of a smaller subblock size from decoded rows of
// the source subblocks. One row cache per subband moves only downwards, so every source
// subblock is decoded once although several target rows draw on it. The planes served
// are coded for the target geometry and enciphered again with the image's lock, so that
// they stand where stored planes would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeStore.h"

namespace Kestrimond {

class ZG3SubblockRowCache {
public:
  // Capacity width x rows coefficients per band; nothing is allocated before the first
  // decode.
  ZG3SubblockRowCache(uint8_t subband, unsigned width, unsigned rows, const ZG3ImageInfo& source,
                      ZG3PlaneStoreClient& client);

  // Decodes one source subblock row (rect spans it, across the cache's columns) into
  // the cache, below what it holds or, when rect does not continue it, from scratch.
  // 2009 for a rectangle that does not fit; statuses of the client and the decoder.
  KX_STATUS loadCache(const ZG3Rect& rect);
  // Moves the rows from row on to the top; 2009 for a row outside the cache.
  KX_STATUS shiftUp(int row);
  KX_STATUS clear();
  // Codes the target subblock rect (in the cache) into numBands x 32 records.
  KX_STATUS encodeSubblock(const ZG3Rect& rect, const ZG3ImageInfo& target, unsigned subblock, ZG3PlaneData* planes);
  // Copies rect (wholly in the cache) into coefs[band], rows stride apart.
  KX_STATUS loadCoef(const ZG3Rect& rect, int32_t** coefs, unsigned stride);

  const ZG3Rect& getRect() const { return rect; }
  bool isEmpty() const { return rect.y0 > rect.y1; }
  // Source subblocks decoded so far.
  uint64_t getDecodedSubblocks() const { return decoded; }
  unsigned getCapacityRows() const { return capacityRows; }

private:
  bool allocate();

  uint8_t subband;
  const ZG3ImageInfo& source;
  ZG3PlaneStoreClient& client;
  unsigned capacityWidth;
  unsigned capacityRows;
  std::vector<std::vector<int32_t>> bands;
  ZG3Rect rect{0, 1, -1, 0};
  uint64_t decoded = 0;
};

class ZG3ResubblockPlaneStoreClient : public ZG3PlaneStoreClient {
public:
  // Throws KXUtilException(8) as the base does.
  ZG3ResubblockPlaneStoreClient(ZG3PlaneStoreClient& source, const ZG3ImageInfo& target);
  ~ZG3ResubblockPlaneStoreClient() override;

  // 0; 2012 when a cache cannot be made; statuses of the first rows' decode.
  KX_STATUS init();

  bool hasSubblock(uint8_t subband, uint32_t subblock) override;
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override;
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override;
  // Target subblocks of a subband must be asked for in row order.
  KX_STATUS getSubblockDataInternal(uint8_t subband, uint32_t subblock, ZG3PlaneData* planes) override;

  const ZG3SubblockRowCache* getCache(uint8_t subband) const {
    return subband < caches.size() ? caches[subband].get() : nullptr;
  }

private:
  // The source subblock rows and columns that a target rectangle covers.
  template <class Visit>
  void forSourceRows(uint8_t subband, const ZG3Rect& r, Visit visit);
  ZG3Rect rangeRect(uint8_t subband, uint32_t first, uint32_t last) const;

  ZG3PlaneStoreClient& sourceClient;
  const ZG3ImageInfo& target;
  std::vector<std::unique_ptr<ZG3SubblockRowCache>> caches;
};

}  // namespace Kestrimond
