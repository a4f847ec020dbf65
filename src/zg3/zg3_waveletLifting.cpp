#include "zg3/zg3_waveletLifting.h"

#include "zg3/zg3_cpu.h"

namespace Kestrimond {

namespace {

// The loops below are written free of dependencies from one sample to the next so that
// the compiler vectorises them. The vertical steps are compiled twice, for the SSE2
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

// Every odd sample from its even neighbours, then every even sample inside the row from
// its new odd neighbours.
inline void liftPairs(int32_t* buf, uint32_t pairs) {
  for (uint32_t k = 0; k < pairs; ++k) {
    int32_t* p = buf + 2 * k;
    p[1] = zg3WrapSub(p[1], zg3R4(zg3WrapAdd(p[0], p[2])));
  }
  for (uint32_t k = 1; k < pairs; ++k) {
    int32_t* p = buf + 2 * k;
    p[0] = zg3WrapAdd(p[0], zg3R2(zg3WrapAdd(p[-1], p[1])));
  }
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
  liftPairs(buf, pairs);  // its AVX2 version measured slower (stride-2 loads)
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
