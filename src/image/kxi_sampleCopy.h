// Copies of samples between interleaved and packed layouts: count samples of size bytes,
// dstStride and srcStride bytes apart. The common sizes compile to single moves, which
// is what keeps pixel interleaving out of the profile of a strip writer or reader.
#pragma once

#include <cstddef>
#include <cstring>

namespace Kestrimond {

template <size_t N>
inline void kxiCopySamplesN(unsigned char* dst, size_t dstStride, const unsigned char* src, size_t srcStride,
                            size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * dstStride, src + i * srcStride, N);
}

inline void kxiCopySamples(unsigned char* dst, size_t dstStride, const unsigned char* src, size_t srcStride,
                           size_t count, size_t size) {
  switch (size) {
    case 1: kxiCopySamplesN<1>(dst, dstStride, src, srcStride, count); break;
    case 2: kxiCopySamplesN<2>(dst, dstStride, src, srcStride, count); break;
    case 4: kxiCopySamplesN<4>(dst, dstStride, src, srcStride, count); break;
    case 8: kxiCopySamplesN<8>(dst, dstStride, src, srcStride, count); break;
    default:
      for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * dstStride, src + i * srcStride, size);
  }
}

}  // namespace Kestrimond
