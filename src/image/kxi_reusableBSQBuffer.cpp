/*
 * Keeps one growable buffer per band beside a list of the raw plane pointers. A resize takes the
 * sample sizes from a private copy of the pixel and refreshes the pointer of a band it resizes, so
 * callers size the planes first and fetch the pointers afterwards.
 */
#include "image/kxi_reusableBSQBuffer.h"

#include <new>

#include "support/kx_reusableBuffer.h"
#include "support/kx_status.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

KXIReusableBSQBuffer::KXIReusableBSQBuffer(const KXIPixel& pixel)
    : m_buffers(nullptr), m_pixel(nullptr), m_numBands(pixel.getNumBands()), m_data(nullptr), m_didRealloc(false) {
  m_pixel = new (std::nothrow) KXIPixel(pixel);
  m_buffers = new (std::nothrow) KXReusableBuffer[m_numBands > 0 ? m_numBands : 1];
  m_data = new (std::nothrow) void*[m_numBands > 0 ? m_numBands : 1]();
  if (!m_pixel || !m_buffers || !m_data) {
    // The destructor does not run when a constructor throws, so the parts that were allocated are
    // freed here; deleting a null pointer does nothing.
    delete m_pixel;
    delete[] m_buffers;
    delete[] m_data;
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

KXIReusableBSQBuffer::~KXIReusableBSQBuffer() {
  delete m_pixel;
  delete[] m_buffers;
  delete[] m_data;
}

bool KXIReusableBSQBuffer::safeResize(unsigned numSamples) {
  m_didRealloc = false;
  bool ok = true;
  for (unsigned short b = 0; b < m_numBands; ++b) {
    const uint64_t bytes = uint64_t{numSamples} * m_pixel->getSample(b).getNumBytes();
    // Tested in 64 bits before the narrowing cast: 2^30 samples of 4 bytes make 2^32 bytes, which
    // would become 0. The remaining bands are still resized.
    if (bytes > UINT32_MAX) {
      ok = false;
      continue;
    }
    const void* before = m_buffers[b].data();
    if (!m_buffers[b].safeResize(static_cast<uint32_t>(bytes))) ok = false;
    m_data[b] = m_buffers[b].data();
    if (m_buffers[b].didRealloc() || m_data[b] != before) m_didRealloc = true;
  }
  return ok;
}

void KXIReusableBSQBuffer::memset(unsigned char value) {
  for (unsigned short b = 0; b < m_numBands; ++b) m_buffers[b].memset(value);
}

}  // namespace Kestrimond
