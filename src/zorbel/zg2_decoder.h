// Decodes one scene of a ZG2 image strip by strip: builds each strip's subband tree,
// fills it from the file (reusing the rows shared with the previous strip and resuming
// records cut by the strip boundary), synthesises it and converts the YIQ(K) planes
// into the buffer's samples. Strips must be decoded in order.
#pragma once

#include <cstdint>
#include <memory>

#include "support/kx_status.h"
#include "zorbel/zg2_rect.h"
#include "zorbel/zg2_subband.h"

namespace Kestrimond {

class KXIInterruptDelegate;
class KXISceneBuffer;
class ZG2DBInfo;

class ZG2Decoder {
public:
  // db is the reader's database pointer (not owned; read at each call).
  ZG2Decoder(ZG2DBInfo*& db, KXIInterruptDelegate* interrupt);
  virtual ~ZG2Decoder();
  ZG2Decoder(const ZG2Decoder&) = delete;
  ZG2Decoder& operator=(const ZG2Decoder&) = delete;

  KX_STATUS initialize();
  // rect in subband coordinates at the scale; 3 for a strip height of 0.
  KX_STATUS begin(const ZG2Rect& rect, int8_t scale, uint32_t stripHeight);
  // The next strip into the buffer's window (at least the strip's size).
  KX_STATUS decodeStrip(KXISceneBuffer& buffer);
  KX_STATUS end();

  // planes: Y, I, Q (and K) of width x height samples. 50001 for a data type other than
  // 8- or 16-bit unsigned or 32-bit float, 8118 for four bands into floats.
  KX_STATUS extractFromYIQFloats(KXISceneBuffer& buffer, int32_t width, int32_t height, const float* const* planes);

  uint32_t getNumStrips() const { return m_stripCount; }
  uint32_t getStripNumber() const { return m_stripNumber; }
  const ZG2Rect& getClippedRect() const { return m_clipped; }
  ZG2Rect getStripRect(uint32_t k) const;

private:
  void dropTrees();
  KX_STATUS decodeStripInner(KXISceneBuffer& buffer, const ZG2Rect& r);

  uint32_t m_stripNumber = 0;
  uint32_t m_stripCount = 0;
  uint32_t m_stripHeight = 0;
  KXIInterruptDelegate* m_interrupt;
  ZG2InterruptCheck m_interruptCheck;
  int8_t m_scale = 0;
  ZG2Rect m_rect;
  HDRestartList m_restarts;
  std::unique_ptr<ZG2Subband> m_current, m_next, m_overlap;
  ZG2Rect m_clipped;
  ZG2DBInfo*& m_db;
};

}  // namespace Kestrimond
