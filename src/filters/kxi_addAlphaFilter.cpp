#include "filters/kxi_addAlphaFilter.h"

#include <new>

#include "image/kxi_sample.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

KXIPixel KXIAddAlphaFilter::addAlphaSampleOrReturn(const KXIPixel& pixel) {
  if (pixel.hasAlphaBand()) return pixel;
  const unsigned short n = pixel.getNumBands();
  const KXIDataType type = pixel.getDataType();
  KXISample* samples = new (std::nothrow) KXISample[size_t(n) + 1];
  if (samples == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  for (unsigned short i = 0; i < n; ++i) samples[i] = pixel.getSample(i);
  samples[n] = KXISample(n, KXI_COLOR_ALPHA, type, nullptr);
  try {
    KXIPixel result(KXIColorSpace(pixel.getColorSpace() | KXI_COLORSPACE_ALPHA_BIT), static_cast<unsigned short>(n + 1),
                    type, samples);
    delete[] samples;
    return result;
  } catch (...) {
    delete[] samples;
    throw;
  }
}

}  // namespace Kestrimond
