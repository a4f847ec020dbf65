/*
 * Reads plane records a whole subblock at a time through a client that initialize opens, so
 * initialize comes first. A subblock fills one array with 32 records per band, and both ways of
 * reading index it as band * 32 + plane. The walk takes its subblocks from an iterator in the
 * image's planeset order and passes each record to the visitor. The single fetch keeps the last
 * subblock's array, so asking for another plane of the same subblock costs only a copy.
 */
#include "zg3/zg3_planeInfoTool.h"

#include <new>

#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

ZG3PlaneInfoTool::ZG3PlaneInfoTool() = default;

ZG3PlaneInfoTool::~ZG3PlaneInfoTool() {
  if (client) client->closeStream();
  // The records free their buffers as the array goes.
  cache.reset();
  client.reset();
}

KX_STATUS ZG3PlaneInfoTool::initialize(ZG3FileSimplePlaneSource& planeSource) {
  source = &planeSource;
  client = planeSource.createFilePlaneStoreClient();
  if (!client) return KX_STS_ZorbelOutOfMemory;
  return client->openStream();
}

const ZG3ImageInfo* ZG3PlaneInfoTool::getImageInfo() const { return source ? source->getImageInfo() : nullptr; }

// Dereferences the client unchecked, so callers test it first.
uint32_t ZG3PlaneInfoTool::numBands() const { return client->getComponentSet().getNumComponents(); }

KX_STATUS ZG3PlaneInfoTool::visitPlanes(PlaneVisitor& visitor, bool unlock) {
  if (!client || !getImageInfo()) return KX_STS_ZorbelBadContext;
  const uint32_t bands = numBands();
  // One array serves the whole walk and is refilled for each subblock, so a visitor must not hold
  // on to the record reference after its call returns.
  std::unique_ptr<ZG3PlaneData[]> records(new (std::nothrow) ZG3PlaneData[size_t(bands) * 32]);
  if (!records) return KX_STS_ZorbelOutOfMemory;

  const ZG3ImageInfo& info = *getImageInfo();
  // Only the pipe and subband orders have iterators; any other order is refused as the
  // iterator would refuse the image.
  if (info.planesetOrder != ZG3_ORDER_PIPE && info.planesetOrder != ZG3_ORDER_SBCP) return KX_STS_ZorbelBadArgument;
  std::unique_ptr<ZG3SubblockIter> it = ZG3SubblockIter::create(info.planesetOrder);
  // The order has been checked above, so null here can only mean a failed allocation.
  if (!it) return KX_STS_ZorbelOutOfMemory;
  if (!it->init(info)) return KX_STS_ZorbelBadArgument;
  for (it->begin(); !it->atEnd(); *it += 1) {
    const uint8_t subband = it->key().subband;
    const uint32_t subblock = it->key().subblock;
    KX_STATUS status = client->getSubblockData(subband, subblock, records.get(), unlock);
    if (status != KX_STS_Success) return status;
    for (uint32_t band = 0; band < bands; ++band) {
      for (uint32_t plane = 0; plane < 32; ++plane) {
        status = visitor.invoke(ZG3PlaneDesc(subband, subblock, uint16_t(band), uint8_t(plane)),
                                records[band * 32 + plane]);
        if (status != KX_STS_Success) return status;
      }
    }
  }
  return KX_STS_Success;
}

KX_STATUS ZG3PlaneInfoTool::getPlaneData(const ZG3PlaneDesc& desc, ZG3PlaneData& out, bool unlock) {
  if (!client) return KX_STS_ZorbelBadContext;
  const uint32_t bands = numBands();
  // The records of the cache are indexed by the descriptor: refuse what lies outside.
  if (desc.component >= bands || desc.plane >= 32) return KX_STS_ZorbelBadArgument;
  // A new array holds no records yet, so it is filled whatever the remembered key says.
  const bool fresh = !cache;
  if (fresh) {
    cache.reset(new (std::nothrow) ZG3PlaneData[size_t(bands) * 32]);
    if (!cache) return KX_STS_ZorbelOutOfMemory;
  }
  if (fresh || desc.subband != cacheSubband || desc.subblock != cacheSubblock) {
    cacheSubband = desc.subband;
    cacheSubblock = desc.subblock;
    const KX_STATUS status = client->getSubblockData(desc.subband, desc.subblock, cache.get(), unlock);
    if (status != KX_STS_Success) {
      // A failed fill holds no subblock; the next call fetches again.
      cacheSubband = ZG3PlaneDesc::m_invalid_subband;
      cacheSubblock = ZG3PlaneDesc::m_invalid_subblock;
      return status;
    }
  }
  // The caller may reuse a record from an earlier call, so its buffer and its set and present
  // flags go before the copy.
  out.deleteBuffer();
  out.flags &= uint8_t(~(ZG3PlaneData::FLAG_SET | ZG3PlaneData::FLAG_PRESENT));
  // Band 2, plane 5 is record 2 * 32 + 5 = 69. Any copy failure is reported as out of memory.
  return out.performDeepCopy(cache[size_t(desc.component) * 32 + desc.plane]) == KX_STS_Success
             ? KX_STS_Success
             : KX_STS_ZorbelOutOfMemory;
}

}  // namespace Kestrimond
