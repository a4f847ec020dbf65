#include "zg3/zg3_rowCopy.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#define ZG3_ROW_COPY_X86 1
#endif

#include "zg3/zg3_cpu.h"

namespace Kestrimond {

namespace {

template <typename T>
void copyClampedScalar(const int32_t* in, T* out, uint32_t n, int32_t lo, int32_t hi) {
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<T>(std::min(std::max(in[i], lo), hi));
  }
}

// The vector builds clamp after narrowing with saturation, which gives the same sample
// as clamping first only while both bounds lie in the output type's range (the clamped
// value then needs no wrapping). Other bounds come from corrupt or unusual headers and
// take the scalar loop.
template <typename T>
bool boundsFit(int32_t lo, int32_t hi) {
  constexpr int32_t tMin = std::numeric_limits<T>::min(), tMax = std::numeric_limits<T>::max();
  return lo >= tMin && lo <= tMax && hi >= tMin && hi <= tMax;
}

#if defined(ZG3_ROW_COPY_X86)

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight 32-bit samples to eight 16-bit ones saturated to int16, clamped to [lo, hi]
// (16-bit bounds, lo then hi as in the scalar definition).
inline __m128i narrowClamp16(const int32_t* p, __m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(load4(p), load4(p + 4)), lo), hi);
}

template <typename T>
void copyClamped8SSE2(const int32_t* in, T* out, uint32_t n, int32_t lo, int32_t hi) {
  const __m128i vlo = _mm_set1_epi16(int16_t(lo)), vhi = _mm_set1_epi16(int16_t(hi));
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = narrowClamp16(in + i, vlo, vhi), b = narrowClamp16(in + i + 8, vlo, vhi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     std::is_signed_v<T> ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

void copyClampedS16SSE2(const int32_t* in, int16_t* out, uint32_t n, int32_t lo, int32_t hi) {
  const __m128i vlo = _mm_set1_epi16(int16_t(lo)), vhi = _mm_set1_epi16(int16_t(hi));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), narrowClamp16(in + i, vlo, vhi));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

// The 32-bit lanes of a below lo (or above hi) replaced by it: the baseline has no
// 32-bit minimum or maximum.
inline __m128i max32(__m128i a, __m128i lo) {
  const __m128i below = _mm_cmpgt_epi32(lo, a);
  return _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, a));
}
inline __m128i min32(__m128i a, __m128i hi) {
  const __m128i above = _mm_cmpgt_epi32(a, hi);
  return _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, a));
}

void copyClampedU16SSE2(const int32_t* in, uint16_t* out, uint32_t n, int32_t lo, int32_t hi) {
  const __m128i vlo = _mm_set1_epi32(lo), vhi = _mm_set1_epi32(hi);
  // Clamped values lie in [0, 65535]: moved down by 32768 they pack exactly into int16,
  // and flipping the top bit moves them back.
  const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(int16_t(0x8000));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_sub_epi32(min32(max32(load4(in + i), vlo), vhi), bias);
    const __m128i b = _mm_sub_epi32(min32(max32(load4(in + i + 4), vlo), vhi), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi32(a, b), flip));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

// AVX2 packs work within each 128-bit half; the permutes put the samples back in order.

__attribute__((target("avx2"))) inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen 32-bit samples to sixteen 16-bit ones, saturated and clamped, in pairs of four
// out of order: p[0..3], p[8..11], p[4..7], p[12..15].
__attribute__((target("avx2"))) inline __m256i narrowClamp16x16(const int32_t* p, __m256i lo, __m256i hi) {
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(load8(p), load8(p + 8)), lo), hi);
}

template <typename T>
__attribute__((target("avx2"))) void copyClamped8AVX2(const int32_t* in, T* out, uint32_t n, int32_t lo, int32_t hi) {
  const __m256i vlo = _mm256_set1_epi16(int16_t(lo)), vhi = _mm256_set1_epi16(int16_t(hi));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = narrowClamp16x16(in + i, vlo, vhi), b = narrowClamp16x16(in + i + 16, vlo, vhi);
    const __m256i packed = std::is_signed_v<T> ? _mm256_packs_epi16(a, b) : _mm256_packus_epi16(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(packed, order));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

__attribute__((target("avx2"))) void copyClampedS16AVX2(const int32_t* in, int16_t* out, uint32_t n, int32_t lo,
                                                        int32_t hi) {
  const __m256i vlo = _mm256_set1_epi16(int16_t(lo)), vhi = _mm256_set1_epi16(int16_t(hi));
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(narrowClamp16x16(in + i, vlo, vhi), 0xD8));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

__attribute__((target("avx2"))) void copyClampedU16AVX2(const int32_t* in, uint16_t* out, uint32_t n, int32_t lo,
                                                        int32_t hi) {
  const __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_min_epi32(_mm256_max_epi32(load8(in + i), vlo), vhi);
    const __m256i b = _mm256_min_epi32(_mm256_max_epi32(load8(in + i + 8), vlo), vhi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
  }
  copyClampedScalar(in + i, out + i, n - i, lo, hi);
}

template <typename T>
using ClampedCopy = void (*)(const int32_t*, T*, uint32_t, int32_t, int32_t);

template <typename T>
void copyClampedBy(ClampedCopy<T> avx2, ClampedCopy<T> sse2, const int32_t* in, T* out, uint32_t n, int32_t lo,
                   int32_t hi) {
  if (boundsFit<T>(lo, hi)) {
    (zg3CpuUseAVX2() ? avx2 : sse2)(in, out, n, lo, hi);
  } else {
    copyClampedScalar(in, out, n, lo, hi);
  }
}

#endif  // ZG3_ROW_COPY_X86

void widen16Scalar(const int16_t* in, int32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

int32_t narrow16Scalar(const int32_t* in, int16_t* out, size_t n) {
  int32_t outside = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = in[i];
    out[i] = static_cast<int16_t>(v);
    outside |= v ^ static_cast<int16_t>(v);
  }
  return outside;
}

#if defined(ZG3_ROW_COPY_X86)

void widen16SSE2(const int16_t* in, int32_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
  }
  widen16Scalar(in + i, out + i, n - i);
}

// Each lane's low 16 bits sign-extended: the lane itself where it fits 16 bits. Packing
// those never saturates, so it keeps the low 16 bits of every value.
inline __m128i low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

int32_t narrow16SSE2(const int32_t* in, int16_t* out, size_t n) {
  __m128i outside = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = load4(in + i), b = load4(in + i + 4);
    const __m128i la = low16(a), lb = low16(b);
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_xor_si128(a, la), _mm_xor_si128(b, lb)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(la, lb));
  }
  return (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xFFFF) |
         narrow16Scalar(in + i, out + i, n - i);
}

// The AVX2 builds finish their tails in the same build: a call from them into code built
// for SSE2 would leave the upper halves of the vector registers dirty for it (no
// vzeroupper is placed before such a call), and the legacy SSE code everywhere after ran
// several per cent slower.
__attribute__((target("avx2"))) void widen16AVX2(const int16_t* in, int32_t* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), b);
  }
  widen16Scalar(in + i, out + i, n - i);
}

__attribute__((target("avx2"))) int32_t narrow16AVX2(const int32_t* in, int16_t* out, size_t n) {
  __m256i outside = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = load8(in + i), b = load8(in + i + 8);
    const __m256i la = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
    const __m256i lb = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
    outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_xor_si256(a, la), _mm256_xor_si256(b, lb)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(la, lb), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return (_mm256_testz_si256(outside, outside) == 0) | narrow16Scalar(in + i, out + i, n - i);
}

#endif  // ZG3_ROW_COPY_X86

}  // namespace

// Without SSE2 every build is the scalar loop.
#if defined(ZG3_ROW_COPY_X86)
#define ZG3_COPY_CLAMPED(T, avx2, sse2) copyClampedBy<T>(avx2, sse2, in, out, n, lo, hi)
#else
#define ZG3_COPY_CLAMPED(T, avx2, sse2) copyClampedScalar(in, out, n, lo, hi)
#endif

void zg3CopyClampedU8(const int32_t* in, uint8_t* out, uint32_t n, int32_t lo, int32_t hi) {
  ZG3_COPY_CLAMPED(uint8_t, copyClamped8AVX2, copyClamped8SSE2);
}

void zg3CopyClampedS8(const int32_t* in, int8_t* out, uint32_t n, int32_t lo, int32_t hi) {
  ZG3_COPY_CLAMPED(int8_t, copyClamped8AVX2, copyClamped8SSE2);
}

void zg3CopyClampedU16(const int32_t* in, uint16_t* out, uint32_t n, int32_t lo, int32_t hi) {
  ZG3_COPY_CLAMPED(uint16_t, copyClampedU16AVX2, copyClampedU16SSE2);
}

void zg3CopyClampedS16(const int32_t* in, int16_t* out, uint32_t n, int32_t lo, int32_t hi) {
  ZG3_COPY_CLAMPED(int16_t, copyClampedS16AVX2, copyClampedS16SSE2);
}

#undef ZG3_COPY_CLAMPED

void zg3Widen16(const int16_t* in, int32_t* out, size_t n) {
#if defined(ZG3_ROW_COPY_X86)
  (zg3CpuUseAVX2() ? widen16AVX2 : widen16SSE2)(in, out, n);
#else
  widen16Scalar(in, out, n);
#endif
}

int32_t zg3Narrow16(const int32_t* in, int16_t* out, size_t n) {
#if defined(ZG3_ROW_COPY_X86)
  return (zg3CpuUseAVX2() ? narrow16AVX2 : narrow16SSE2)(in, out, n);
#else
  return narrow16Scalar(in, out, n);
#endif
}

}  // namespace Kestrimond
