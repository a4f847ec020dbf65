/*
 * Serves an image's bit planes in a different subblock size by decoding the source subblocks to
 * coefficients and coding them again on the target grid. The client keeps one row cache per
 * subband, and init() must build these before planes are asked for. A request for a target
 * subblock moves that cache down to the rows it needs, pulls in whole source subblock rows, and
 * encodes the target rectangle from the cached coefficients. Presence and count queries skip the
 * caches and go to the source client with the target range mapped to source indices. Target rows
 * have to be requested from top to bottom.
 */
#include "zorbel/writers/zg3_resubblock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

namespace Kestrimond {

ZG3SubblockRowCache::ZG3SubblockRowCache(uint8_t subband, unsigned width, unsigned rows, const ZG3ImageInfo& source,
                                         ZG3PlaneStoreClient& client)
    : subband(subband), source(source), client(client), capacityWidth(width), capacityRows(rows) {}

// Buffers are made only once a source subblock with data turns up. Until then empty bands stand
// for coefficients that are all zero, which encodeSubblock() and loadCoef() both handle.
bool ZG3SubblockRowCache::allocate() {
  if (!bands.empty()) return true;
  try {
    bands.assign(source.numBands, std::vector<int32_t>(size_t(capacityWidth) * capacityRows, 0));
    return true;
  } catch (const std::bad_alloc&) {
    bands.clear();
    return false;
  }
}

// Gives the buffers back as well as the rows, so a following stretch without source data again
// needs no memory.
KX_STATUS ZG3SubblockRowCache::clear() {
  bands.clear();
  bands.shrink_to_fit();
  rect = ZG3Rect(0, 1, -1, 0);
  return KX_STS_Success;
}

// Drops the rows above the given one and moves the rest to the top of the buffers, making room for
// loadCache() to append. The row may be at most one past the last cached row, which drops
// everything.
KX_STATUS ZG3SubblockRowCache::shiftUp(int row) {
  if (isEmpty() || row < rect.y0 || row > rect.y1 + 1) return KX_STS_ZorbelBadArgument;
  const size_t drop = size_t(row - rect.y0);
  for (std::vector<int32_t>& band : bands) {
    const size_t keep = size_t(capacityRows) - drop;
    std::memmove(band.data(), band.data() + drop * capacityWidth, keep * capacityWidth * sizeof(int32_t));
    // The freed rows must be zero, because loadCache() writes nothing for absent subblocks when it
    // appends.
    std::fill(band.begin() + ptrdiff_t(keep * capacityWidth), band.end(), 0);
  }
  rect.y0 = row;
  if (rect.y1 < rect.y0) rect = ZG3Rect(rect.x0, row, rect.x1, row - 1);
  return KX_STS_Success;
}

// Appends the rows if they directly follow the cached ones, otherwise starts over with them. Only
// the source subblock row holding r.y0 is decoded, so a call must not span more than one.
KX_STATUS ZG3SubblockRowCache::loadCache(const ZG3Rect& r) {
  if (r.y1 < r.y0 || r.x1 < r.x0) return KX_STS_ZorbelBadArgument;
  ZG3Rect next = rect;
  const bool continues = !isEmpty() && r.y0 == rect.y1 + 1;
  if (!continues) {
    next = r;
    // Restarting: what was cached goes.
    for (std::vector<int32_t>& band : bands) std::fill(band.begin(), band.end(), 0);
  } else {
    // Appended rows must have the same horizontal extent, since one rectangle describes the whole
    // cache.
    if (r.x0 != rect.x0 || r.x1 != rect.x1) return KX_STS_ZorbelBadArgument;
    next.y1 = r.y1;
  }
  if (unsigned(next.x1 - next.x0 + 1) > capacityWidth || unsigned(next.y1 - next.y0 + 1) > capacityRows)
    return KX_STS_ZorbelBadArgument;
  // The rectangle grows before the presence check below, so rows without any source subblock still
  // count as cached, as zeros.
  rect = next;

  const uint32_t b = source.subblockSize;
  const ZG3ImageInfo::SubbandInfo& sb = source.getSubbands()[subband];
  const uint32_t row = uint32_t(r.y0) / b;
  const uint32_t c0 = uint32_t(r.x0) / b, c1 = uint32_t(r.x1) / b;
  const uint32_t first = row * sb.numSubblockCols + c0, last = row * sb.numSubblockCols + c1;
  if (!client.hasSubblocksInRange(subband, first, last)) return KX_STS_Success;
  if (!allocate()) return KX_STS_ZorbelOutOfMemory;
  std::unique_ptr<ZG3PlaneData[]> planes(new (std::nothrow) ZG3PlaneData[size_t(source.numBands) * 32]);
  if (!planes) return KX_STS_ZorbelOutOfMemory;
  std::vector<int32_t*> pointers(source.numBands);
  // New rows go below those already held: with rect.y0 = 0, r.y0 = 32 and a capacity width of 100,
  // they start at element 3200.
  const size_t rowOffset = size_t(r.y0 - rect.y0) * capacityWidth;
  for (uint16_t band = 0; band < source.numBands; ++band) pointers[band] = bands[band].data() + rowOffset;
  for (uint32_t k = first; k <= last; ++k) {
    if (!client.hasSubblock(subband, k)) continue;
    if (KX_STATUS status = client.getSubblockData(subband, k, planes.get(), true)) return status;
    try {
      SubblockDecode decoder(SubblockImageInfo(source, subband, k, source.numBands));
      // Position of the subblock within the cached row, e.g. the third column of 32-wide subblocks
      // with rect.x0 = 0 begins at 64.
      const unsigned column = (k - row * sb.numSubblockCols) * b - unsigned(rect.x0);
      if (KX_STATUS status = decoder.decode(planes.get(), pointers.data(), column, capacityWidth, false)) return status;
    } catch (const KXUtilException& e) {
      return e.getStatus();
    }
    ++decoded;
  }
  return KX_STS_Success;
}

// Codes one target subblock straight out of the cache, passing its offset from the cache's corner
// and the buffer width as stride. Expects room for 32 planes per source band.
KX_STATUS ZG3SubblockRowCache::encodeSubblock(const ZG3Rect& r, const ZG3ImageInfo& target, unsigned subblock,
                                              ZG3PlaneData* planes) {
  // No buffers means that only zeros were cached, so every plane is cleared and the encoder is not
  // run.
  if (bands.empty()) {
    for (size_t i = 0; i < size_t(source.numBands) * 32; ++i) planes[i].clear();
    return KX_STS_Success;
  }
  if (r.x0 < rect.x0 || r.y0 < rect.y0 || r.x1 > rect.x1 || r.y1 > rect.y1) return KX_STS_ZorbelBadArgument;
  std::vector<int32_t*> pointers(source.numBands);
  for (uint16_t band = 0; band < source.numBands; ++band) pointers[band] = bands[band].data();
  try {
    SubblockImageInfo geometry(target, subband, subblock, source.numBands);
    SubblockEncode encoder(geometry, pointers.data(), planes, int(capacityWidth), r.x0 - rect.x0, r.y0 - rect.y0);
    MSE_LUT lut;
    lut.setWeight(MSE_LUT::band_weight(subband));
    return encoder.encode(lut, false);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS ZG3SubblockRowCache::loadCoef(const ZG3Rect& r, int32_t** coefs, unsigned stride) {
  if (isEmpty() || r.x0 < rect.x0 || r.y0 < rect.y0 || r.x1 > rect.x1 || r.y1 > rect.y1)
    return KX_STS_ZorbelBadArgument;
  const size_t w = size_t(r.x1 - r.x0 + 1);
  for (uint16_t band = 0; band < source.numBands; ++band) {
    for (int y = r.y0; y <= r.y1; ++y) {
      int32_t* out = coefs[band] + size_t(y - r.y0) * stride;
      if (bands.empty()) {
        std::fill(out, out + w, 0);
      } else {
        const int32_t* in = bands[band].data() + size_t(y - rect.y0) * capacityWidth + size_t(r.x0 - rect.x0);
        std::copy(in, in + w, out);
      }
    }
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- client

ZG3ResubblockPlaneStoreClient::ZG3ResubblockPlaneStoreClient(ZG3PlaneStoreClient& source, const ZG3ImageInfo& target)
    : ZG3PlaneStoreClient(source.getPlaneStore(), source.getLock()), sourceClient(source), target(target) {}

ZG3ResubblockPlaneStoreClient::~ZG3ResubblockPlaneStoreClient() = default;

// Sizes a cache for each subband and loads its first source subblock row. Subbands without area
// get a cache too, so that caches stays indexed by subband.
KX_STATUS ZG3ResubblockPlaneStoreClient::init() {
  const ZG3ImageInfo& source = sourceClient.getImageInfo();
  const uint32_t a = target.subblockSize, b = source.subblockSize;
  if (a == 0 || b == 0 || !source.getSubbands()) return KX_STS_ZorbelBadArgument;
  caches.clear();
  for (uint8_t s = 0; s < source.numSubbands; ++s) {
    const ZG3ImageInfo::SubbandInfo& sb = source.getSubbands()[s];
    const uint32_t W = sb.width, H = sb.height;
    // The largest overhang of a target row across a source row boundary.
    uint32_t e = 0;
    // At a source boundary k * b, the target row crossing it began (k * b) % a rows earlier, and
    // those must stay cached while b more are appended. With a = 128 and b = 32 the largest
    // remainder is 96, giving 128 rows; with a = 32 and b = 64 it is 0, giving 64.
    for (uint64_t k = 1; k * b < H; ++k) e = std::max<uint32_t>(e, uint32_t((k * b) % a));
    const unsigned rows = unsigned(std::min<uint64_t>(H, uint64_t(b) + e));
    std::unique_ptr<ZG3SubblockRowCache> cache(
        new (std::nothrow) ZG3SubblockRowCache(s, W ? W : 1, rows ? rows : 1, source, sourceClient));
    if (!cache) return KX_STS_ZorbelOutOfMemory;
    if (W > 0 && H > 0) {
      const ZG3Rect first(0, 0, int(W) - 1, int(std::min(b, H)) - 1);
      if (KX_STATUS status = cache->loadCache(first)) return status;
    }
    try {
      caches.push_back(std::move(cache));
    } catch (const std::bad_alloc&) {
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  return KX_STS_Success;
}

template <class Visit>
void ZG3ResubblockPlaneStoreClient::forSourceRows(uint8_t subband, const ZG3Rect& r, Visit visit) {
  const ZG3ImageInfo& source = sourceClient.getImageInfo();
  const uint32_t b = source.subblockSize;
  const ZG3ImageInfo::SubbandInfo& sb = source.getSubbands()[subband];
  const uint32_t c0 = uint32_t(r.x0) / b, c1 = uint32_t(r.x1) / b;
  // Subblock indices run row by row, so a rectangle is one index range per source row. With 4
  // columns and b = 32, x from 64 to 127 in row 1 gives 6 to 7. The visitor returns false to stop
  // early.
  for (uint32_t row = uint32_t(r.y0) / b; row <= uint32_t(r.y1) / b; ++row) {
    if (!visit(row * sb.numSubblockCols + c0, row * sb.numSubblockCols + c1)) return;
  }
}

ZG3Rect ZG3ResubblockPlaneStoreClient::rangeRect(uint8_t subband, uint32_t first, uint32_t last) const {
  ZG3Rect a, z;
  target.getSubblockSupport(subband, first, a);
  target.getSubblockSupport(subband, last, z);
  // A range over several target rows covers their whole width.
  if (a.y0 != z.y0) return ZG3Rect(0, a.y0, int(target.getSubbands()[subband].width) - 1, z.y1);
  return ZG3Rect(a.x0, a.y0, z.x1, z.y1);
}

bool ZG3ResubblockPlaneStoreClient::hasSubblock(uint8_t subband, uint32_t subblock) {
  return hasSubblocksInRange(subband, subblock, subblock);
}

// Tells whether any source subblock overlapping the range is stored. The planes coded from it may
// still turn out empty for a given target subblock.
bool ZG3ResubblockPlaneStoreClient::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) {
  bool found = false;
  forSourceRows(subband, rangeRect(subband, first, last), [&](uint32_t f, uint32_t l) {
    found = sourceClient.hasSubblocksInRange(subband, f, l);
    return !found;
  });
  return found;
}

// Counts source subblocks, not target ones: four 32-sized targets inside one stored 64-sized
// source subblock count as 1.
uint32_t ZG3ResubblockPlaneStoreClient::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) {
  uint32_t count = 0;
  forSourceRows(subband, rangeRect(subband, first, last), [&](uint32_t f, uint32_t l) {
    count += sourceClient.countSubblocksInRange(subband, f, l);
    return true;
  });
  return count;
}

KX_STATUS ZG3ResubblockPlaneStoreClient::getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                                                 ZG3PlaneData* planes) {
  if (subband >= caches.size()) return KX_STS_ZorbelBadArgument;
  ZG3SubblockRowCache& cache = *caches[subband];
  const ZG3ImageInfo& source = sourceClient.getImageInfo();
  const uint32_t b = source.subblockSize;
  const int height = int(source.getSubbands()[subband].height);
  const int width = int(source.getSubbands()[subband].width);
  ZG3Rect r;
  target.getSubblockSupport(subband, subblock, r);
  const ZG3Rect& c = cache.getRect();
  // Comparing rows is enough, as the loads here and in init() span the full subband width.
  const bool contained = !cache.isEmpty() && r.y0 >= c.y0 && r.y1 <= c.y1;
  if (!contained) {
    // With nothing cached that the target needs, loading restarts at the source boundary at or
    // above r.y0, e.g. 64 for r.y0 = 96 and b = 64.
    if (cache.isEmpty() || c.y1 < r.y0) {
      if (KX_STATUS status = cache.clear()) return status;
      const int start = int(uint32_t(r.y0) / b * b);
      const ZG3Rect load(0, start, width - 1, std::min(start + int(b), height) - 1);
      if (KX_STATUS status = cache.loadCache(load)) return status;
    } else {
      // The cache still overlaps the target or lies below it. In the latter case shiftUp() refuses
      // the row, so going back above the cached rows fails with KX_STS_ZorbelBadArgument.
      if (KX_STATUS status = cache.shiftUp(r.y0)) return status;
    }
    // Whole source subblock rows until the target rows are in.
    while (cache.getRect().y1 < r.y1 && cache.getRect().y1 + 1 < height) {
      // Earlier loads ended on a source boundary or at the subband's bottom, so this start is a
      // multiple of b, as loadCache() needs.
      const int start = cache.getRect().y1 + 1;
      const ZG3Rect load(0, start, width - 1, std::min(start + int(b), height) - 1);
      if (KX_STATUS status = cache.loadCache(load)) return status;
    }
  }
  if (KX_STATUS status = cache.encodeSubblock(r, target, subblock, planes)) return status;
  // Planes stand where stored ones would: enciphered for a locked image.
  if (source.locked) {
    for (uint16_t band = 0; band < source.numBands; ++band) {
      for (uint8_t p = 0; p < 32; ++p) {
        ZG3PlaneData& plane = planes[size_t(band) * 32 + p];
        if (!plane.isPresent()) continue;
        // The descriptor carries the target's subblock index, matching the place under which the
        // caller receives the plane.
        if (KX_STATUS status = KXLock::MyLock(getLock(), ZG3PlaneDesc(subband, subblock, band, p), plane))
          return status;
      }
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
