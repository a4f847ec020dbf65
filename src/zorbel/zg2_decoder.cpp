/*
 * Splits a scene rectangle at one scale into horizontal strips and turns each into samples in the
 * caller's buffer. begin clips the rectangle, counts the strips and calls the database's
 * beginDecodeX; decodeStrip handles the strip numbered m_stripNumber and moves on; end drops the
 * trees and calls endDecodeX. Between strips the object carries m_next (the tree prepared for the
 * following strip), m_overlap (what that tree shares with the current one) and m_restarts, so each
 * strip depends on the one before it.
 */
#include "zorbel/zg2_decoder.h"

#include <algorithm>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_utilException.h"
#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

// Runs fn, turning exceptions into statuses the way every decoder entry does.
template <typename Fn>
KX_STATUS guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_ZG2MemAlloc;
  } catch (...) {
    return KX_STS_ZG2UnknownException;
  }
}

// YIQ to RGB, in single precision.
constexpr float kRI = 0.9452160596847534f, kRQ = 0.6327160596847534f;
constexpr float kGI = -0.28935185074806213f, kGQ = -0.6018518805503845f;
constexpr float kBI = -1.0995370149612427f, kBQ = 1.7129629850387573f;
// Largest finite float. In float output only infinity is lowered to it; the integer outputs pass
// 255 or 65535 as their limit instead.
constexpr float kFloatMax = 3.4028234663852886e38f;

// NaN (from a synthesis that overflowed) saturates to 0 like negative values.
template <typename T>
T saturate(float v, float max) {
  if (!(v >= 0.0f)) return T(0);
  // Clamped before the cast, because converting a float outside T's range to an integer is
  // undefined behaviour.
  if (v >= max) return T(max);
  return T(v);
}

// The planes are packed, width samples to a row, while the buffer's rows lie getTotalNumCols
// apart, so input and output offsets are computed separately, in size_t to keep the products out
// of 32 bits.
template <typename T>
void writeGrayOrRGB(KXISceneBuffer& buffer, int32_t width, int32_t height, const float* const* planes, int bands,
                    float max) {
  const size_t stride = buffer.getTotalNumCols();
  for (int32_t y = 0; y < height; ++y) {
    const size_t in = size_t(y) * size_t(width);
    if (bands == 1) {
      T* out = static_cast<T*>(buffer.getBandData(0)) + size_t(y) * stride;
      for (int32_t x = 0; x < width; ++x) out[x] = saturate<T>(planes[0][in + x] + 0.5f, max);
      continue;
    }
    T* r = static_cast<T*>(buffer.getBandData(0)) + size_t(y) * stride;
    T* g = static_cast<T*>(buffer.getBandData(1)) + size_t(y) * stride;
    T* b = static_cast<T*>(buffer.getBandData(2)) + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const float Y = planes[0][in + x], I = planes[1][in + x], Q = planes[2][in + x];
      // With I = Q = 0 all three channels equal Y, so greys stay neutral. The added 0.5 makes the
      // truncating integer cast round to nearest: Y = 99.7 becomes 100.2 and is stored as 100.
      r[x] = saturate<T>(I * kRI + Y + Q * kRQ + 0.5f, max);
      g[x] = saturate<T>(I * kGI + Y + Q * kGQ + 0.5f, max);
      b[x] = saturate<T>(Y + I * kBI + Q * kBQ + 0.5f, max);
    }
  }
}

// Converts to RGB, then to inks that may reach twice the maximum M, and moves the part common to
// all three into black. The K plane tells how much of that common part stays in the coloured inks.
// With M = 255, R = G = B = 155 and K = 50, each ink starts at 200, black takes 200 - 50 = 150 and
// each colour keeps 50.
template <typename T>
void writeCMYK(KXISceneBuffer& buffer, int32_t width, int32_t height, const float* const* planes, float M) {
  const size_t stride = buffer.getTotalNumCols();
  const float twoM = 2.0f * M;
  T* out[4];
  for (int y = 0; y < height; ++y) {
    for (unsigned short b = 0; b < 4; ++b) out[b] = static_cast<T*>(buffer.getBandData(b)) + size_t(y) * stride;
    const size_t in = size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      const float Y = planes[0][in + x], I = planes[1][in + x], Q = planes[2][in + x], K = planes[3][in + x];
      const float R = I * kRI + Y + Q * kRQ;
      const float G = I * kGI + Y + Q * kGQ;
      const float B = Y + I * kBI + Q * kBQ;
      const float c = std::clamp(2.0f * (M - R), 0.0f, twoM);
      const float m = std::clamp(2.0f * (M - G), 0.0f, twoM);
      const float yy = std::clamp(2.0f * (M - B), 0.0f, twoM);
      const float least = std::min({c, m, yy});
      // A negative K would make k larger than the smallest ink and push that ink below zero.
      const float k0 = std::max(K, 0.0f);
      const float k = least > k0 ? least - k0 : 0.0f;
      out[0][x] = saturate<T>(c + 0.5f - k, M);
      out[1][x] = saturate<T>(m + 0.5f - k, M);
      out[2][x] = saturate<T>(yy + 0.5f - k, M);
      out[3][x] = saturate<T>(k + 0.5f, M);
    }
  }
}

}  // namespace

// m_db is bound to the caller's pointer variable, which must outlive the decoder. The callback
// captures this, so it holds only for this object at its present address.
ZG2Decoder::ZG2Decoder(ZG2DBInfo*& db, KXIInterruptDelegate* interrupt) : m_interrupt(interrupt), m_db(db) {
  if (m_interrupt)
    m_interruptCheck = [this]() -> uint32_t { return m_interrupt->getInterruptStatus(); };
}

ZG2Decoder::~ZG2Decoder() = default;

KX_STATUS ZG2Decoder::initialize() {
  dropTrees();
  return 0;
}

void ZG2Decoder::dropTrees() {
  m_current.reset();
  m_next.reset();
  m_overlap.reset();
}

KX_STATUS ZG2Decoder::begin(const ZG2Rect& rect, int8_t scale, uint32_t stripHeight) {
  return guarded([&]() -> KX_STATUS {
    if (!m_db) return KX_STS_BadFunctionParameter;
    if (m_current || m_next || m_overlap) {
      // An earlier decode was not ended.
      dropTrees();
      m_restarts.clear();
      // Pairs with the beginDecodeX of the earlier decode, before a new one is called below.
      m_db->endDecodeX();
    }
    // Tested after the cleanup: a call rejected here has still ended the earlier decode, but has
    // not called beginDecodeX.
    if (stripHeight == 0) return KX_STS_BadFunctionParameter;
    m_rect = rect;
    m_scale = scale;
    m_stripHeight = stripHeight;
    if (const KX_STATUS s = m_db->beginDecodeX()) return s;
    m_stripNumber = 0;
    // Last valid coordinate at the scale. Positive scales halve rounding up: 1000 at scale 3 gives
    // (999 >> 3) + 1 = 125 samples, so 124. Negative scales double: scale -1 gives 1999. The caps
    // keep the shifts defined, and a side of 2^30 shifted by 32 still fits in 64 bits.
    auto lastIndex = [&](int64_t size) {
      return (scale < 0 ? (size << std::min(-int64_t(scale), int64_t(32))) : ((size - 1) >> std::min<int64_t>(scale, 62)) + 1) - 1;
    };
    const int64_t a = lastIndex(m_db->getWidth());
    const int64_t b = lastIndex(m_db->getHeight());
    ZG2Rect c(std::max(0, rect.x0), std::max(0, rect.y0), int32_t(std::min<int64_t>(rect.x1, a)),
              int32_t(std::min<int64_t>(rect.y1, b)));
    m_clipped = c.empty() ? ZG2Rect() : c;
    // Rounds up so that a partial last strip counts: 130 rows in strips of 64 give (64 + 129) / 64
    // = 3.
    m_stripCount = uint32_t((int64_t(stripHeight) + m_clipped.height() - 1) / stripHeight);
    return 0;
  });
}

// Both ends are inclusive. With strips of 64 over rows 10 to 139, strip 0 is 10 to 73, strip 1 is
// 74 to 137 and strip 2 is cut to 138 to 139. An index past the end gives an empty rectangle,
// which decodeStrip and decodeStripInner use as the end test.
ZG2Rect ZG2Decoder::getStripRect(uint32_t k) const {
  if (m_clipped.empty() || k >= m_stripCount) return ZG2Rect();
  const int64_t y0 = int64_t(m_clipped.y0) + int64_t(k) * m_stripHeight;
  const int64_t y1 = std::min<int64_t>(y0 + m_stripHeight - 1, m_clipped.y1);
  return ZG2Rect(m_clipped.x0, int32_t(y0), m_clipped.x1, int32_t(y1));
}

KX_STATUS ZG2Decoder::decodeStripInner(KXISceneBuffer& buffer, const ZG2Rect& r) {
  ZG2DBInfo& db = *m_db;
  const ZG2InterruptCheck* interrupt = m_interrupt ? &m_interruptCheck : nullptr;
  m_current.reset();
  if (m_next) {
    m_current = std::move(m_next);
    if (m_overlap) {
      // Only the part of this strip that the previous one did not cover is read from the file; it
      // is copied in first, then the saved overlap fills the rest. A null difference means nothing
      // new has to be read.
      std::unique_ptr<ZG2Subband> d = ZG2Subband::difference(m_current.get(), m_overlap.get(), nullptr);
      if (d) {
        d->input_data(db, m_scale, m_restarts, interrupt);
        m_current->copy(d.get());
      }
      m_current->copy(m_overlap.get());
      m_overlap.reset();
    } else {
      m_current->input_data(db, m_scale, m_restarts, interrupt);
    }
  } else {
    m_current = ZG2Subband::subband_init(db, r, m_scale);
    m_current->input_data(db, m_scale, m_restarts, interrupt);
  }
  const ZG2Rect nextRect = getStripRect(m_stripNumber + 1);
  if (!nextRect.empty()) m_next = ZG2Subband::subband_init(db, nextRect, m_scale);
  // Taken after m_current is filled and before it is synthesised, because the next strip needs the
  // input data and not the result. After the last strip m_next is null, having been moved from
  // above.
  m_overlap = ZG2Subband::intersect(m_current.get(), m_next.get(), nullptr);
  m_current->synthesize(interrupt);
  std::vector<const float*> planes(size_t(m_current->getNumBands()));
  for (int32_t b = 0; b < m_current->getNumBands(); ++b) planes[size_t(b)] = m_current->getPlane(b);
  return extractFromYIQFloats(buffer, int32_t(r.width()), int32_t(r.height()), planes.data());
}

KX_STATUS ZG2Decoder::decodeStrip(KXISceneBuffer& buffer) {
  if (!m_db) return KX_STS_BadFunctionParameter;
  const ZG2Rect r = getStripRect(m_stripNumber);
  if (!r.empty()) {
    if (const KX_STATUS s = m_db->openStream()) return s;
    // guarded keeps an exception from skipping closeStream below. If both fail, the decode's
    // status is the one returned.
    const KX_STATUS s = guarded([&] { return decodeStripInner(buffer, r); });
    const KX_STATUS c = m_db->closeStream();
    if (s) return s;
    if (c) return c;
  }
  // Strips past the end also get here: they write nothing, count as done and return 0.
  ++m_stripNumber;
  return 0;
}

KX_STATUS ZG2Decoder::end() {
  return guarded([&]() -> KX_STATUS {
    dropTrees();
    // The entries belong to the strips of this decode and must not be resumed by one over another
    // rectangle.
    m_restarts.clear();
    return m_db ? m_db->endDecodeX() : 0;
  });
}

KX_STATUS ZG2Decoder::extractFromYIQFloats(KXISceneBuffer& buffer, int32_t width, int32_t height,
                                           const float* const* planes) {
  const int bands = m_db ? int(m_db->getNumBands()) : 0;
  const KXIDataType type = buffer.getPixelProps().getDataType();
  // Without a database the band count is 0, so the call returns 0 and leaves the buffer untouched.
  if (bands != 1 && bands != 3 && bands != 4) return 0;
  if (type != KXI_DATATYPE_UINT8 && type != KXI_DATATYPE_UINT16 && type != KXI_DATATYPE_FLOAT32)
    return KX_STS_UnsupportedDatatype;
  if (bands == 4 && type == KXI_DATATYPE_FLOAT32) return KX_STS_ZG2BadColorConversion;
  // The window must hold the strip: never write outside the caller's planes.
  if (width < 0 || height < 0 || buffer.getNumBands() < bands || buffer.getNumCols() < uint32_t(width) ||
      buffer.getNumRows() < uint32_t(height))
    return KX_STS_BadFunctionParameter;
  for (int b = 0; b < bands; ++b)
    if (!planes[b]) return KX_STS_ZG2DecoderInternal;
  if (bands == 4) {
    if (type == KXI_DATATYPE_UINT8)
      writeCMYK<uint8_t>(buffer, width, height, planes, 255.0f);
    else
      writeCMYK<uint16_t>(buffer, width, height, planes, 65535.0f);
    return 0;
  }
  switch (type) {
    case KXI_DATATYPE_UINT8:
      writeGrayOrRGB<uint8_t>(buffer, width, height, planes, bands, 255.0f);
      break;
    case KXI_DATATYPE_UINT16:
      writeGrayOrRGB<uint16_t>(buffer, width, height, planes, bands, 65535.0f);
      break;
    // Only 32-bit float can reach this case, since other types were refused above.
    default:
      writeGrayOrRGB<float>(buffer, width, height, planes, bands, kFloatMax);
      break;
  }
  return 0;
}

}  // namespace Kestrimond
