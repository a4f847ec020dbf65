// The inverse 5/3 lifting steps of the ZG3/ZG4 wavelet, as plain functions over spans of
// 32-bit two's-complement coefficients. Sums wrap modulo 2^32 (they are formed in unsigned
// arithmetic), so corrupt coefficients give wrong samples, never undefined behaviour.
#pragma once

#include <cstdint>

namespace Kestrimond {

// s / 4 and s / 2 rounded to the nearest integer, ties to even; both 0 for s = 0.
inline int32_t zg3R4(int32_t s) { return (s >> 2) + ((s >> 1) & (s | (s >> 2)) & 1); }
inline int32_t zg3R2(int32_t s) { return (s >> 1) + (s & (s >> 1) & 1); }

inline int32_t zg3WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t zg3WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// Vertical update: even[i] = low[i] - R4(highPrev[i] + highCur[i]) for n samples.
void zg3LiftUpdateRow(int32_t* even, const int32_t* low, const int32_t* highPrev, const int32_t* highCur,
                      uint32_t n);
// Vertical predict: odd[i] = high[i] + R2(evenPrev[i] + evenNext[i]) for n samples.
void zg3LiftPredictRow(int32_t* odd, const int32_t* high, const int32_t* evenPrev, const int32_t* evenNext,
                       uint32_t n);

// Horizontal step in place on an interleaved row buffer of length len whose odd indices hold
// low-pass and even indices high-pass coefficients (index 0 is the odd position just left of
// the first low sample). leftExt (0 or 1) and rightExt (0, 1 or 2) give how many indices at
// each end are symmetric extensions, filled here before lifting. Indices 1 .. len - 2 come
// out as samples; index 0 is support only.
void zg3LiftRow(int32_t* buf, uint32_t len, uint32_t leftExt, uint32_t rightExt);

// The positions d .. e of one level's signal (length n >= 2) that the output columns
// x0 .. x1 depend on: d is odd (or -1 at the left edge, an extension), and the last
// rightExt positions up to e lie beyond the signal and are extensions.
struct ZG3LiftSupport {
  int32_t d;
  bool leftBoundary;
  int32_t e;
  uint32_t rightExt;
  uint32_t length() const { return uint32_t(e - d + 1); }
  // The columns the next coarser level must deliver for this support, in its positions.
  int32_t coarserX0() const { return (d + 1) / 2; }
  int32_t coarserX1() const { return (e - int32_t(rightExt)) / 2; }
};
ZG3LiftSupport zg3GetLiftSupport(int32_t x0, int32_t x1, int32_t n);

}  // namespace Kestrimond
