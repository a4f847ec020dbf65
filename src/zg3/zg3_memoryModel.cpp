#include "zg3/zg3_memoryModel.h"

#include <cstring>

namespace Kestrimond {

int64_t zg3FullTableEstimate(uint16_t bands, uint8_t bitplanes, uint64_t subblocks, uint64_t planeRecords) {
  const double perRecord = bands ? static_cast<double>(planeRecords) * 3.4 / bands : 0.0;
  const double e = perRecord + static_cast<double>(bands) * bitplanes * static_cast<double>(subblocks) * 8.0;
  const double limit = 9.0e18;  // below INT64_MAX with room for the constant
  return (e < limit ? static_cast<int64_t>(e) : static_cast<int64_t>(limit)) + 11814;
}

ZG3MemoryModel zg3ChooseMemoryModel(ZG3MemoryModel start, const char* setting, int64_t estimate, uint32_t order,
                                    uint32_t style, uint8_t majorVersion) {
  ZG3MemoryModel model = start;
  if (setting) {
    // The first letters of each word suffice: six of "partial", four of "full",
    // seven of "default"; case matters.
    if (std::strncmp(setting, "partial", 6) == 0) {
      model = ZG3_MEMORY_PARTIAL;
    } else if (std::strncmp(setting, "full", 4) == 0) {
      model = ZG3_MEMORY_FULL;
    } else if (std::strncmp(setting, "default", 7) == 0) {
      model = ZG3_MEMORY_DEFAULT;
    }
  }
  if (model == ZG3_MEMORY_DEFAULT) {
    if (static_cast<uint64_t>(estimate) <= 0x0FFFFFFFu) return ZG3_MEMORY_FULL;
    model = ZG3_MEMORY_PARTIAL;
  }
  if (model == ZG3_MEMORY_PARTIAL && !(order == 1 && style == 2 && majorVersion == 0)) model = ZG3_MEMORY_FULL;
  return model;
}

}  // namespace Kestrimond
