// The length code that stands before (or, in the data-first layouts, describes) every
// present plane and every run of absent planes of a planeset. Minor version 1: up to
// 8 bytes, 54 value bits; minor version 0: up to 4 bytes, the last one carrying 8
// value bits, 27 bits in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

struct ZG3LengthCode {
  bool present = false;  // a plane follows (value = its bytes); else a run of value absent planes
  bool raw = false;
  uint64_t value = 0;
  uint32_t codeBytes = 0;
};

// The longest code of either minor version.
inline constexpr uint32_t ZG3_MAX_LENGTH_CODE_BYTES = 8;
// Runs that one minor-1 code can hold.
inline constexpr uint64_t ZG3_MAX_RUN_PER_CODE = (uint64_t(1) << 54) - 1;

// Parses one code from the available bytes. 0; 2001 for a run of 0; 2010 for a
// minor-1 code longer than 8 bytes; 2005 when the bytes end inside the code.
KX_STATUS zg3ParseLengthCode(const uint8_t* bytes, size_t available, bool minor1, ZG3LengthCode& code);

// Bytes of the shortest minor-1 code for value: 1 below 2^5, then one more for every 7
// value bits (8 below 2^54); 9 for longer values, which take a second code.
uint32_t zg3LengthCodeBytes(uint64_t value);

// Writes the shortest minor-1 code for value (below 2^54) into out; returns its size.
uint32_t zg3FormatLengthCode(bool present, bool raw, uint64_t value, uint8_t out[ZG3_MAX_LENGTH_CODE_BYTES]);

}  // namespace Kestrimond
