#include "zg3/zg3_waveletLifting.h"

#include <cstring>

#include "zg3/zg3_cpu.h"

namespace Kestrimond {

namespace {

// The vertical loops below are written free of dependencies from one sample to the next
// so that the compiler vectorises them. The vertical steps are compiled twice, for the SSE2
// baseline and for AVX2, and the AVX2 version is chosen at run time where the processor
// has it.
__attribute__((always_inline)) inline void updateRow(int32_t* even, const int32_t* low, const int32_t* highPrev,
                                                     const int32_t* highCur, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    even[i] = zg3WrapSub(low[i], zg3R4(zg3WrapAdd(highPrev[i], highCur[i])));
  }
}

__attribute__((always_inline)) inline void predictRow(int32_t* odd, const int32_t* high, const int32_t* evenPrev,
                                                      const int32_t* evenNext, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    odd[i] = zg3WrapAdd(high[i], zg3R2(zg3WrapAdd(evenPrev[i], evenNext[i])));
  }
}

// The horizontal steps on interleaved samples, a vector of V 32-bit lanes at a time (V/2
// pairs). A lane pair's even sample sits in its low half: the sum of a sample and the
// one two places on, shifted up by 32 bits within the 64-bit pair, lands on the odd
// sample between them with zero on the even one, whose rounding then adds nothing; the
// steps need no blend and store whole vectors. Odd samples change only in the first
// step and even ones only in the second, so no vector reads a sample the one before it
// changed. Written with the compiler's vector types (R4 and R2 lane by lane): the SSE2 and
// AVX2 builds are the same source compiled for each.
typedef int32_t Lanes4 __attribute__((vector_size(16), aligned(4)));
typedef int64_t Pairs2 __attribute__((vector_size(16), aligned(4)));
typedef int32_t Lanes8 __attribute__((vector_size(32), aligned(4)));
typedef int64_t Pairs4 __attribute__((vector_size(32), aligned(4)));

template <class Vec, class Pairs>
__attribute__((always_inline)) inline void liftPairsWith(int32_t* buf, uint32_t pairs) {
  constexpr uint32_t kPairs = sizeof(Vec) / sizeof(int64_t);
  // Sums and differences wrap: taken on unsigned lanes.
  typedef uint32_t UVec __attribute__((vector_size(sizeof(Vec)), aligned(4)));
  // Odd samples: p[1] -= R4(p[0] + p[2]). A vector at pair k reads samples 2k .. 2k + V + 1
  // (the last odd one unused), all below 2 pairs + 1.
  uint32_t k = 0;
  for (; k + kPairs + 1 <= pairs; k += kPairs) {
    int32_t* p = buf + 2 * k;
    UVec v, next;
    std::memcpy(&v, p, sizeof v);
    std::memcpy(&next, p + 2, sizeof next);
    const Vec s = Vec(Pairs(v + next) << 32);
    const UVec r4 = UVec((s >> 2) + ((s >> 1) & (s | (s >> 2)) & 1));
    v -= r4;
    std::memcpy(p, &v, sizeof v);
  }
  for (; k < pairs; ++k) {
    int32_t* p = buf + 2 * k;
    p[1] = zg3WrapSub(p[1], zg3R4(zg3WrapAdd(p[0], p[2])));
  }
  // Even samples inside the row: p[0] += R2(p[-1] + p[1]), k >= 1. A vector at pair k
  // reads samples 2k - 1 .. 2k + V, the sums kept on the even lanes only. Its first sample
  // is the last the vector before stored: it is read before that store, as a load that
  // took part of a store would wait for it to reach memory.
  const UVec evenLanes = UVec(Pairs{} + 0xFFFFFFFFll);
  k = 1;
  if (k + kPairs <= pairs) {
    UVec before;
    std::memcpy(&before, buf + 2 * k - 1, sizeof before);
    for (;;) {
      int32_t* p = buf + 2 * k;
      UVec v, after, nextBefore;
      std::memcpy(&v, p, sizeof v);
      std::memcpy(&after, p + 1, sizeof after);
      const bool more = k + 2 * kPairs <= pairs;
      if (more) std::memcpy(&nextBefore, p + 2 * kPairs - 1, sizeof nextBefore);
      const Vec s = Vec((before + after) & evenLanes);
      v += UVec((s >> 1) + (s & (s >> 1) & 1));
      std::memcpy(p, &v, sizeof v);
      k += kPairs;
      if (!more) break;
      before = nextBefore;
    }
  }
  for (; k < pairs; ++k) {
    int32_t* p = buf + 2 * k;
    p[0] = zg3WrapAdd(p[0], zg3R2(zg3WrapAdd(p[-1], p[1])));
  }
}

void liftPairsSSE2(int32_t* buf, uint32_t pairs) { liftPairsWith<Lanes4, Pairs2>(buf, pairs); }

__attribute__((target("avx2"))) void liftPairsAVX2(int32_t* buf, uint32_t pairs) {
  liftPairsWith<Lanes8, Pairs4>(buf, pairs);
}

__attribute__((target("avx2"))) void updateRowAVX2(int32_t* even, const int32_t* low, const int32_t* highPrev,
                                                   const int32_t* highCur, uint32_t n) {
  updateRow(even, low, highPrev, highCur, n);
}

__attribute__((target("avx2"))) void predictRowAVX2(int32_t* odd, const int32_t* high, const int32_t* evenPrev,
                                                    const int32_t* evenNext, uint32_t n) {
  predictRow(odd, high, evenPrev, evenNext, n);
}

}  // namespace

void zg3LiftUpdateRow(int32_t* even, const int32_t* low, const int32_t* highPrev, const int32_t* highCur,
                      uint32_t n) {
  (zg3CpuUseAVX2() ? updateRowAVX2 : updateRow)(even, low, highPrev, highCur, n);
}

void zg3LiftPredictRow(int32_t* odd, const int32_t* high, const int32_t* evenPrev, const int32_t* evenNext,
                       uint32_t n) {
  (zg3CpuUseAVX2() ? predictRowAVX2 : predictRow)(odd, high, evenPrev, evenNext, n);
}

void zg3LiftRow(int32_t* buf, uint32_t len, uint32_t leftExt, uint32_t rightExt) {
  if (len < 3) {
    return;  // no low sample has both neighbours
  }
  // Whole-sample symmetric extension: mirror about the first and the last real sample.
  for (uint32_t k = 0; k < leftExt; ++k) {
    buf[k] = buf[2 * leftExt - k];
  }
  const uint32_t m = len - rightExt;
  for (uint32_t l = 0; l < rightExt; ++l) {
    buf[m + l] = buf[m - 2 - l];
  }
  const uint32_t pairs = (len - 1) / 2;  // odd samples 1, 3, ..., below len - 1
  (zg3CpuUseAVX2() ? liftPairsAVX2 : liftPairsSSE2)(buf, pairs);
}

ZG3LiftSupport zg3GetLiftSupport(int32_t x0, int32_t x1, int32_t n) {
  ZG3LiftSupport s{};
  if (x0 >= 2) {
    s.d = (x0 & ~int32_t(1)) - 1;
    s.leftBoundary = false;
  } else {
    s.d = -1;
    s.leftBoundary = true;
  }
  s.e = (x1 % 2 == 0) ? x1 + 1 : x1 + 2;
  s.rightExt = 0;
  if (s.e >= n) {
    s.rightExt = (n % 2 == 1) ? 1 : 2;
    s.e = (n % 2 == 1) ? n : n + 1;
  }
  return s;
}

}  // namespace Kestrimond
