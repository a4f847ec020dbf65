// Fixtures of the decoding-engine tests: a plane-store client that serves a synthesised
// image's planes from memory (with switches for absent subblocks and injected failures),
// and a helper that decodes a rectangle at an output level through the engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_decodeBase.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_pipelinedWaveletDecoder.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"

namespace kxt {

class ZG3MemoryClient : public Kestrimond::ZG3PlaneStoreClient {
public:
  ZG3MemoryClient(Kestrimond::ZG3PlaneStore& store, ZG3SynthPlanes& planes)
      : Kestrimond::ZG3PlaneStoreClient(store, nullptr), m_planes(planes) {}

  // Subblocks listed here are not stored.
  std::set<std::pair<uint8_t, uint32_t>> absent;
  // The fetch of this subblock fails with failStatus.
  std::pair<int, uint32_t> failAt{-1, 0};
  Kestrimond::KX_STATUS failStatus = Kestrimond::KX_STS_ZorbelReadError;
  std::atomic<int> fetches{0};

  bool hasSubblock(uint8_t subband, uint32_t subblock) override { return !absent.count({subband, subblock}); }
  bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override {
    for (uint32_t i = first; i <= last; ++i) {
      if (hasSubblock(subband, i)) return true;
    }
    return false;
  }
  uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) override {
    uint32_t n = 0;
    for (uint32_t i = first; i <= last; ++i) n += hasSubblock(subband, i) ? 1 : 0;
    return n;
  }
  Kestrimond::KX_STATUS getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                                Kestrimond::ZG3PlaneData* planes) override {
    ++fetches;
    if (failAt.first == int(subband) && failAt.second == subblock) return failStatus;
    const auto& src = m_planes.at(subband, subblock);
    size_t slot = 0;
    for (uint16_t b = 0; b < getImageInfo().numBands; ++b) {
      if (!getComponentSet().isSet(b)) continue;
      for (uint8_t p = 0; p < 32; ++p, ++slot) {
        if (Kestrimond::KX_STATUS s = planes[slot].performDeepCopy(src[32 * b + p])) return s;
      }
    }
    return 0;
  }

private:
  ZG3SynthPlanes& m_planes;
};

// A synthesised image with its planes and an in-memory client over them.
struct ZG3EngineFixture {
  explicit ZG3EngineFixture(const ZG3SynthImageSpec& spec, uint32_t seed = 7)
      : image(zg3SynthesizeImage(spec, zg3PatternBands(spec, seed))),
        info(image.makeImageInfo(0)),
        planes(zg3EncodePlanes(image, *info)),
        store(*info),
        client(store, planes) {}
  // Over an image made (and perhaps altered) by the test.
  explicit ZG3EngineFixture(ZG3SynthImage made)
      : image(std::move(made)),
        info(image.makeImageInfo(0)),
        planes(zg3EncodePlanes(image, *info)),
        store(*info),
        client(store, planes) {}

  ZG3SynthImage image;
  std::unique_ptr<Kestrimond::ZG3ImageInfo> info;
  ZG3SynthPlanes planes;
  Kestrimond::ZG3PlaneStore store;
  ZG3MemoryClient client;
};

// Counts its calls and reports `status` from call number `after` on.
class ZG3CountingInterrupt : public Kestrimond::KXIInterruptDelegate {
public:
  explicit ZG3CountingInterrupt(int after, Kestrimond::KX_STATUS status = 1) : m_after(after), m_status(status) {}
  Kestrimond::KX_STATUS getInterruptStatus() override { return ++calls >= m_after ? m_status : 0; }
  std::atomic<int> calls{0};

private:
  int m_after;
  Kestrimond::KX_STATUS m_status;
};

// The size of the image at output level G (negative: magnified).
inline void zg3OutputSize(const Kestrimond::ZG3ImageInfo& info, int G, uint32_t& w, uint32_t& h) {
  int64_t ww = info.width, hh = info.height;
  for (int g = 0; g < G; ++g) {
    ww = (ww + 1) / 2;
    hh = (hh + 1) / 2;
  }
  for (int g = 0; g > G; --g) {
    ww *= 2;
    hh *= 2;
  }
  w = uint32_t(ww);
  h = uint32_t(hh);
}

// Decodes rect at output level G through DecodeBase and PipelinedWaveletDecoder into
// int32 grids (one per selected band), strips of stripHeight rows.
inline Kestrimond::KX_STATUS zg3EngineDecode(const Kestrimond::ZG3ImageInfo& info,
                                             Kestrimond::ZG3PlaneStoreClient& client, int G,
                                             const Kestrimond::ZG3Rect& rect, int threads, uint32_t stripHeight,
                                             std::vector<ZG3Grid>& out,
                                             Kestrimond::KXIInterruptDelegate* interrupt = nullptr) {
  using namespace Kestrimond;
  uint32_t w = 0, h = 0;
  zg3OutputSize(info, G, w, h);
  DecodeBase base(info, client, interrupt, threads);
  const uint16_t bands = base.getNumBands();
  auto decoder = PipelinedWaveletDecoder::create(rect, uint8_t(int(info.numLevels) - G), h, w, bands, int8_t(G), base);
  if (!decoder) return KX_STS_ZorbelBadArgument;
  KX_STATUS status = decoder->begin(stripHeight, INT32_MIN, INT32_MAX);
  if (status) return status;
  const uint32_t cols = uint32_t(rect.x1 - rect.x0 + 1), rows = uint32_t(rect.y1 - rect.y0 + 1);
  // The buffer's bands name the selected bands as their sources.
  const KXIPixel all(KXI_COLORSPACE_MULTISPECTRAL, info.numBands, KXI_DATATYPE_SINT32);
  std::vector<unsigned short> selected;
  for (uint16_t b = 0; b < info.numBands; ++b)
    if (base.getComponentSet().isSet(b)) selected.push_back(b);
  const KXIPixel pixel(all, selected.data(), uint16_t(selected.size()));
  out.assign(bands, ZG3Grid(cols, rows));
  for (uint32_t y = 0; y < rows; y += stripHeight) {
    const uint32_t n = std::min(stripHeight, rows - y);
    std::vector<void*> planes;
    for (auto& g : out) planes.push_back(g.values.data() + size_t(y) * cols);
    KXISceneBuffer buffer(pixel, cols, n, planes.data(), cols);
    status = decoder->decodeStrip(ZG3Rect(rect.x0, rect.y0 + int32_t(y), rect.x1, rect.y0 + int32_t(y + n - 1)), buffer);
    if (status) return status;
  }
  return decoder->end();
}

inline ZG3Grid zg3Crop(const ZG3Grid& g, const Kestrimond::ZG3Rect& r) {
  ZG3Grid c(uint32_t(r.x1 - r.x0 + 1), uint32_t(r.y1 - r.y0 + 1));
  for (int32_t y = r.y0; y <= r.y1; ++y)
    for (int32_t x = r.x0; x <= r.x1; ++x) c.at(uint32_t(x - r.x0), uint32_t(y - r.y0)) = g.at(uint32_t(x), uint32_t(y));
  return c;
}

}  // namespace kxt
