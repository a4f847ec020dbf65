// Choice of the plane-offset table kind for an image: the setting from the
// environment, the estimate of what a full table costs, and the one layout in which
// the partial table can find subblocks by scanning.
#pragma once

#include <cstdint>


namespace Kestrimond {

// 2: the whole plane-offset table in memory; 3: one position per subblock row, the
// rest found by scanning; 4: chosen from the size estimate.
enum ZG3MemoryModel : uint32_t { ZG3_MEMORY_FULL = 2, ZG3_MEMORY_PARTIAL = 3, ZG3_MEMORY_DEFAULT = 4 };

// Bytes a full table is expected to take: bands B, bit-planes N, subblocks S and
// plane records P of the planeset. Computed in double precision, so that no product
// overflows, and kept within 0..INT64_MAX.
int64_t zg3FullTableEstimate(uint16_t bands, uint8_t bitplanes, uint64_t subblocks, uint64_t planeRecords);

// The model for a plane store: setting is the value of KX_ZG3_MEMORY_MODEL (null when
// unset), which may override the starting model; the default model becomes full
// below 256 MiB of estimate, else partial; partial is kept only for a data-first
// planeset of pipe order and major version 0.
ZG3MemoryModel zg3ChooseMemoryModel(ZG3MemoryModel start, const char* setting, int64_t estimate, uint32_t order,
                                    uint32_t style, uint8_t majorVersion);

}  // namespace Kestrimond
