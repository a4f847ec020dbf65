#include "zg3/zg3_subblockCoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_contextTables.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_locator.h"
#include "zg3/zg3_mqDecoder.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

const uint32_t kSignBit = 0x80000000u;
const uint32_t kMagnitude = 0x7FFFFFFFu;

// A coefficient became significant: tell its neighbours. Raw planes leave the
// diagonal neighbours alone; their bits only ever feed arithmetic-coding contexts.
inline void markSignificant(uint32_t* s, size_t w4, bool positive, bool diagonal) {
  s[-1] |= ZG3_ST_R | (positive ? ZG3_ST_R_POS : 0u);
  s[1] |= ZG3_ST_L | (positive ? ZG3_ST_L_POS : 0u);
  s[-static_cast<ptrdiff_t>(w4)] |= ZG3_ST_D | (positive ? ZG3_ST_D_POS : 0u);
  s[w4] |= ZG3_ST_U | (positive ? ZG3_ST_U_POS : 0u);
  if (diagonal) {
    s[-static_cast<ptrdiff_t>(w4) - 1] |= ZG3_ST_LR;
    s[-static_cast<ptrdiff_t>(w4) + 1] |= ZG3_ST_LL;
    s[w4 - 1] |= ZG3_ST_UR;
    s[w4 + 1] |= ZG3_ST_UL;
  }
}

struct MQSource {
  static constexpr bool kDiagonal = true;
  ZG3MQDecoder decoder;
  ZG3MQContextSet* contexts;
  uint32_t get(uint8_t context) { return decoder.decode((*contexts)[context]); }
};

// Reads decisions bit by bit; past the plane's stored bytes it yields 0, never reading
// outside them.
struct RawSource {
  static constexpr bool kDiagonal = false;
  const uint8_t* data;
  uint64_t bits;
  uint64_t position = 0;
  uint32_t get(uint8_t) {
    if (position >= bits) return 0;
    const uint32_t bit = (data[position >> 3] >> (7 - (position & 7))) & 1u;
    ++position;
    return bit;
  }
};

template <class Source>
void decodePlane(Source& source, const ZG3SubblockGeometry& g, uint32_t* out, ptrdiff_t stride, uint32_t* state,
                 uint32_t bit, const uint8_t* significance) {
  const size_t w4 = static_cast<size_t>(g.width) + 4;
  const uint8_t* refine = ZG3ContextTables::mag_refine_cntxt.data();
  const uint8_t* signContext = ZG3ContextTables::sign_cntxt.data();
  const uint8_t* estimate = ZG3ContextTables::est_sign.data();
  for (int32_t y = g.y0; y <= g.y1; ++y) {
    uint32_t* row = out + y * stride;
    uint32_t* s = state + (static_cast<size_t>(y) + 2) * w4 + 2;
    for (int32_t x = g.x0; x <= g.x1; ++x) {
      uint32_t& w = s[x];
      if (w & ZG3_ST_SIG) {
        const uint8_t cx = (w & ZG3_ST_REFINED) ? ZG3_CX_REFINE_LATER : refine[w & 0xFF];
        w |= ZG3_ST_REFINED;
        if (source.get(cx)) row[x] |= bit;
      } else if (source.get(significance[w & 0xFF])) {
        row[x] |= bit;
        const unsigned si = (w >> 4) & 0xFF;
        const bool negative = (source.get(signContext[si]) ^ estimate[si]) != 0;
        if (negative) row[x] |= kSignBit;
        w |= ZG3_ST_SIG;
        markSignificant(&w, w4, !negative, Source::kDiagonal);
      }
    }
  }
}

// Seven magnitude bits ending at bit `top` (bits below bit 0 read as zero).
inline uint32_t sevenBits(uint32_t magnitude, int top) {
  return top >= 6 ? (magnitude >> (top - 6)) & 0x7F : (magnitude << (6 - top)) & 0x7F;
}

}  // namespace

namespace {

// The window of one direction: the subband coefficients that the crop needs, moved
// to the subblock and clipped to it.
void windowOf(int level, bool high, int64_t length, int64_t lo, int64_t hi, int64_t start, int64_t size, int32_t& first,
              int32_t& last) {
  int64_t f, l;
  ZG3SubblockLocator::relevantCoefs1(level, high, length, lo, hi, f, l);
  f -= start;
  l -= start;
  if (l < 0 || f > size - 1 || f > l) {
    first = 1;
    last = 0;
    return;
  }
  first = static_cast<int32_t>(f < 0 ? 0 : f);
  last = static_cast<int32_t>(l > size - 1 ? size - 1 : l);
}

}  // namespace

KX_STATUS zg3SubblockGeometryOf(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, ZG3SubblockGeometry& g) {
  const int32_t dims[2] = {info.width, static_cast<int32_t>(info.height)};
  int32_t projected[2];
  if (KX_STATUS status = ZG3Projectors::projectImageDims(dims, info.levelShift, projected)) return status;
  uint16_t row, col, width, height;
  info.getSubblockInfo(subband, subblock, row, col, width, height);
  g.subband = subband;
  g.subblock = subblock;
  g.width = width;
  g.height = height;
  const uint32_t k = subband == 0 ? 1 : subband;
  // Subbands finer than the level shift count as level 0: the shifts stay defined.
  int level = static_cast<int>(info.numLevels) - static_cast<int>((k - 1) / 4) - info.levelShift;
  if (level < 0) level = 0;
  const bool highAcross = k % 2 == 0;
  const bool highDown = ((k - 1) / 2) % 2 == 1;
  const int64_t s = info.subblockSize;
  const ZG3Rect& crop = info.cropRect;
  windowOf(level, highAcross, projected[0], crop.x0, crop.x1, col * s, width, g.x0, g.x1);
  windowOf(level, highDown, projected[1], crop.y0, crop.y1, row * s, height, g.y0, g.y1);
  if (g.windowEmpty()) {
    g.x0 = g.y0 = 1;
    g.x1 = g.y1 = 0;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::init(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, uint16_t bands) {
  ZG3SubblockGeometry g;
  if (KX_STATUS status = zg3SubblockGeometryOf(info, subband, subblock, g)) return status;
  return setGeometry(g, bands);
}

KX_STATUS ZG3SubblockScratch::reserve(const ZG3SubblockGeometry& g, bool forEncoding) {
  try {
    if (state.size() < g.stateWords()) state.resize(g.stateWords());
    if (forEncoding) {
      const size_t window = static_cast<size_t>(g.windowWidth()) * g.windowHeight();
      if (magnitudes.size() < window) magnitudes.resize(window);
      if (decisions.size() < 2 * window) {
        decisions.resize(2 * window);
        contexts.resize(2 * window);
      }
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS zg3DecodeSubblockBand(const ZG3SubblockGeometry& g, const ZG3PlaneData* planes, int32_t* outSigned,
                                ptrdiff_t stride, uint32_t* state, bool addMidpoint) {
  // Signed and unsigned views of one array may alias; the coding works on magnitudes
  // with the sign in bit 31 and converts at the end.
  uint32_t* out = reinterpret_cast<uint32_t*>(outSigned);
  for (uint32_t y = 0; y < g.height; ++y) std::memset(out + y * stride, 0, sizeof(uint32_t) * g.width);

  int first = 0;
  while (first < 32 && !planes[first].isPresent()) ++first;
  if (first == 32 || g.windowEmpty()) return KX_STS_Success;
  // Plane 0 carries 2^31, which the magnitude of a 32-bit coefficient cannot hold.
  if (first == 0) return KX_STS_CorruptFile;

  std::memset(state, 0, sizeof(uint32_t) * g.stateWords());
  ZG3MQContextSet contexts;
  contexts.reset();
  const uint8_t* significance = ZG3ContextTables::getSignificanceContext(g.subband);
  int p = first;
  for (; p < 32 && planes[p].isPresent(); ++p) {
    const ZG3PlaneData& plane = planes[p];
    const uint32_t bit = 1u << (31 - p);
    const uint8_t* bytes = plane.data;
    const uint32_t length = bytes ? plane.length : 0;
    if (plane.isRaw()) {
      RawSource source{bytes, static_cast<uint64_t>(length) * 8};
      decodePlane(source, g, out, stride, state, bit, significance);
    } else {
      MQSource source;
      source.decoder.start(bytes, length);
      source.contexts = &contexts;
      decodePlane(source, g, out, stride, state, bit, significance);
    }
  }

  // Midpoint of what the missing planes could have held, rounded down and up on
  // alternate positions so that the reconstruction has no bias.
  const uint32_t half = (addMidpoint && p < 32) ? 1u << (31 - p) : 0;
  for (int32_t y = g.y0; y <= g.y1; ++y) {
    uint32_t* row = out + y * stride;
    for (int32_t x = g.x0; x <= g.x1; ++x) {
      uint32_t v = row[x];
      uint32_t magnitude = v & kMagnitude;
      if (magnitude == 0) continue;
      if (half) magnitude += half - (((static_cast<uint32_t>(y) * g.width + static_cast<uint32_t>(x)) & 1) ? 0 : 1);
      row[x] = (v & kSignBit) ? 0u - magnitude : magnitude;
    }
  }
  return KX_STS_Success;
}

KX_STATUS zg3PackRawPlane(const uint8_t* begin, const uint8_t* end, uint16_t value, ZG3PlaneData& plane) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n == 0) {
    plane.set(nullptr, false, 0, value, true);
    return KX_STS_Success;
  }
  const size_t bytes = (n + 7) / 8;
  uint8_t* buffer = new (std::nothrow) uint8_t[bytes];
  if (!buffer) return KX_STS_ZorbelOutOfMemory;
  std::memset(buffer, 0, bytes);
  for (size_t i = 0; i < n; ++i) {
    if (begin[i]) buffer[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  }
  plane.set(buffer, true, static_cast<uint32_t>(bytes), value, true);
  return KX_STS_Success;
}

KX_STATUS zg3EncodeSubblockBand(const ZG3SubblockGeometry& g, const int32_t* coefs, ptrdiff_t stride,
                                const float* table, ZG3SubblockScratch& scratch, KXMQEncoder& contexts,
                                ZG3PlaneData* planes) {
  for (int p = 0; p < 32; ++p) planes[p].clear();
  if (g.windowEmpty()) return KX_STS_Success;
  KX_STATUS status = scratch.reserve(g, true);
  if (status) return status;
  const uint32_t ww = g.windowWidth();
  const uint32_t wh = g.windowHeight();

  // Magnitudes with the sign in bit 31, in a scratch copy: the caller's array stays.
  uint32_t* mags = scratch.magnitudes.data();
  uint32_t all = 0;
  for (uint32_t y = 0; y < wh; ++y) {
    const int32_t* row = coefs + (g.y0 + static_cast<int32_t>(y)) * stride + g.x0;
    for (uint32_t x = 0; x < ww; ++x) {
      const int32_t v = row[x];
      const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      if (magnitude & kSignBit) return KX_STS_ZorbelIntegerOverflow;
      all |= magnitude;
      mags[y * ww + x] = magnitude | (v < 0 ? kSignBit : 0);
    }
  }
  if (all == 0) return KX_STS_Success;
  int top = 30;
  while (!(all & (1u << top))) --top;

  uint32_t* state = scratch.state.data();
  std::memset(state, 0, sizeof(uint32_t) * g.stateWords());
  contexts.reset();
  const size_t w4 = static_cast<size_t>(g.width) + 4;
  const uint8_t* significance = ZG3ContextTables::getSignificanceContext(g.subband);
  const uint8_t* refine = ZG3ContextTables::mag_refine_cntxt.data();
  const uint8_t* signContext = ZG3ContextTables::sign_cntxt.data();
  const uint8_t* estimate = ZG3ContextTables::est_sign.data();
  uint8_t* decisions = scratch.decisions.data();
  uint8_t* cxs = scratch.contexts.data();
  // A partial window stands for the whole subblock in the distortion estimate.
  const float areaScale = static_cast<float>(static_cast<double>(g.width) * g.height / (static_cast<double>(ww) * wh));
  bool raw = false;

  for (int p = 31 - top; p < 32; ++p) {
    const int b = 31 - p;
    const uint32_t bit = 1u << b;
    uint32_t n = 0;
    float sum = 0.0f;
    for (uint32_t y = 0; y < wh; ++y) {
      uint32_t* s = state + (static_cast<size_t>(g.y0) + y + 2) * w4 + 2 + g.x0;
      const uint32_t* m = mags + y * ww;
      for (uint32_t x = 0; x < ww; ++x) {
        uint32_t& w = s[x];
        const uint32_t magnitude = m[x] & kMagnitude;
        const uint8_t d = (magnitude & bit) ? 1 : 0;
        if (w & ZG3_ST_SIG) {
          cxs[n] = (w & ZG3_ST_REFINED) ? ZG3_CX_REFINE_LATER : refine[w & 0xFF];
          decisions[n++] = d;
          w |= ZG3_ST_REFINED;
          sum += b == 0 ? 0.25f : table[129 + sevenBits(magnitude, b)];
        } else {
          cxs[n] = significance[w & 0xFF];
          decisions[n++] = d;
          if (d) {
            const unsigned si = (w >> 4) & 0xFF;
            const bool negative = (m[x] & kSignBit) != 0;
            cxs[n] = signContext[si];
            decisions[n++] = static_cast<uint8_t>(negative ^ (estimate[si] != 0));
            w |= ZG3_ST_SIG;
            markSignificant(&w, w4, !negative, !raw);
            sum += b == 0 ? 1.0f : table[1 + sevenBits(magnitude, b - 1)];
          }
        }
      }
    }
    if (ww * wh != static_cast<uint32_t>(g.width) * g.height) sum *= areaScale;
    const float distortion = static_cast<float>(std::ldexp(1.0, 2 * b)) * sum * table[0];
    uint32_t bits;
    std::memcpy(&bits, &distortion, sizeof bits);
    const uint16_t value = static_cast<uint16_t>(bits >> 16);

    const uint32_t rawBytes = (n + 7) / 8;
    if (!raw) {
      KXBacData word;
      try {
        KXMQEncoderState coder;
        contexts.beginCodeword(coder, word);
        mqEncodeWithSpeedup(coder, n, decisions, cxs);
        mqEndEncoding(coder);
      } catch (const KXUtilException&) {
        return KX_STS_ZorbelOutOfMemory;
      }
      if (word.getLength() <= rawBytes) {
        const uint32_t length = word.getLength();
        planes[p].set(word.release(), true, length, value, false);
        continue;
      }
      // Cheaper stored as it is, and so is every later plane of the band.
      raw = true;
    }
    status = zg3PackRawPlane(decisions, decisions + n, value, planes[p]);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::allocatePlanes(uint16_t bands) {
  if (m_planes && bands == m_bands) {
    setInvalid();
    return KX_STS_Success;
  }
  m_planes.reset();
  m_bands = 0;
  if (bands) {
    m_planes.reset(new (std::nothrow) ZG3PlaneData[static_cast<size_t>(bands) * 32]);
    if (!m_planes) return KX_STS_ZorbelOutOfMemory;
  }
  m_bands = bands;
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::setGeometry(const ZG3SubblockGeometry& g, uint16_t bands) {
  if (!g.windowEmpty() && (g.x0 < 0 || g.y0 < 0 || g.x1 >= g.width || g.y1 >= g.height)) {
    return KX_STS_ZorbelBadArgument;
  }
  m_geometry = g;
  if (g.windowEmpty()) {
    m_geometry.x0 = m_geometry.y0 = 1;
    m_geometry.x1 = m_geometry.y1 = 0;
  }
  return allocatePlanes(bands);
}

KX_STATUS ZG3SubblockData::decode(int32_t* const* coefficients, ptrdiff_t stride, size_t offset, bool addMidpoint) {
  KX_STATUS status = m_scratch.reserve(m_geometry, false);
  if (status) return status;
  for (uint16_t b = 0; b < m_bands; ++b) {
    status = zg3DecodeSubblockBand(m_geometry, m_planes.get() + static_cast<size_t>(b) * 32, coefficients[b] + offset,
                                   stride, m_scratch.state.data(), addMidpoint);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::encode(const int32_t* const* coefficients, ptrdiff_t stride, size_t offset,
                                  const float* distortionTable, bool skip) {
  setInvalid();
  if (skip) return KX_STS_Success;
  if (stride == -1) stride = m_geometry.width;
  KXMQEncoder contexts;
  for (uint16_t b = 0; b < m_bands; ++b) {
    const KX_STATUS status =
        zg3EncodeSubblockBand(m_geometry, coefficients[b] + offset, stride, distortionTable, m_scratch, contexts,
                              m_planes.get() + static_cast<size_t>(b) * 32);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3SubblockData::bypassEncodePlane(const uint8_t* begin, const uint8_t* end, uint16_t value, uint16_t band,
                                             uint8_t p) {
  if (band >= m_bands || p >= 32) return KX_STS_ZorbelBadArgument;
  return zg3PackRawPlane(begin, end, value, plane(band, p));
}

KX_STATUS ZG3SubblockData::copy(const ZG3SubblockData& source, bool deep) {
  if (&source == this) return KX_STS_Success;
  KX_STATUS status = setGeometry(source.m_geometry, source.m_bands);
  if (status || !deep) return status;
  for (size_t i = 0; i < static_cast<size_t>(m_bands) * 32; ++i) {
    status = m_planes[i].performDeepCopy(source.m_planes[i]);
    if (status) return status;
  }
  return KX_STS_Success;
}

void ZG3SubblockData::setInvalid() {
  for (size_t i = 0; i < static_cast<size_t>(m_bands) * 32; ++i) m_planes[i].clear();
}

}  // namespace Kestrimond
