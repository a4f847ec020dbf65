// Per-band planes kept alive across the strips of one write: each band's buffer only
// grows, so strips of the same size reuse their memory without allocation.
#pragma once

#include <cstdint>

#include "image/kxi_pixel.h"

namespace Kestrimond {

class KXReusableBuffer;

class KXIReusableBSQBuffer {
public:
  // Throws KXUtilException(8) when an allocation fails.
  explicit KXIReusableBSQBuffer(const KXIPixel& pixel);
  ~KXIReusableBSQBuffer();
  KXIReusableBSQBuffer(const KXIReusableBSQBuffer&) = delete;
  KXIReusableBSQBuffer& operator=(const KXIReusableBSQBuffer&) = delete;

  // Makes room for numSamples samples in every band; true when every band has it.
  // A size beyond 4 GB per band fails instead of wrapping around.
  bool safeResize(unsigned numSamples);
  void memset(unsigned char value);
  // Usable as the planes of a KXISceneBuffer.
  void** getData() const { return m_data; }
  void* getBandData(int band) const { return m_data[band]; }
  // Whether the last safeResize reallocated any band.
  bool didRealloc() const { return m_didRealloc; }

private:
  KXReusableBuffer* m_buffers;
  KXIPixel* m_pixel;
  unsigned short m_numBands;
  void** m_data;
  bool m_didRealloc;
};

}  // namespace Kestrimond
