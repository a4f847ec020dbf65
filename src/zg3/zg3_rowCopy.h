// Row copies of the decoding engine: 32-bit rows clamped into narrower sample types on
// the output side, and coefficient rows to and from the 16-bit cache. Plain functions
// over spans, with an SSE2 baseline and AVX2 builds chosen at run time; every build
// gives the same values as the scalar definition stated with each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrimond {

// out[i] = T(min(max(in[i], lo), hi)) for i < n, T the output's type. With lo above hi
// every sample is hi. Bounds outside T's range convert like any other value (they wrap).
void zg3CopyClampedU8(const int32_t* in, uint8_t* out, uint32_t n, int32_t lo, int32_t hi);
void zg3CopyClampedS8(const int32_t* in, int8_t* out, uint32_t n, int32_t lo, int32_t hi);
void zg3CopyClampedU16(const int32_t* in, uint16_t* out, uint32_t n, int32_t lo, int32_t hi);
void zg3CopyClampedS16(const int32_t* in, int16_t* out, uint32_t n, int32_t lo, int32_t hi);

// The engine's 16-bit coefficient cache. out[i] = in[i] for i < n.
void zg3Widen16(const int16_t* in, int32_t* out, size_t n);
// out[i] = int16_t(in[i]) (the low 16 bits) for i < n; returns 0 where every value fits
// 16 bits, else not 0.
int32_t zg3Narrow16(const int32_t* in, int16_t* out, size_t n);

}  // namespace Kestrimond
