// Walks the stored planes of one image of a Zorbel file held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeKey.h"

namespace kxt {

// Calls visit for every plane record that has data or a value, as stored (enciphered
// planes stay so), in subband and subblock order; the image's description comes first
// through info when it is set. Failures are reported as test failures.
void zg3ForEachStoredPlane(const std::vector<uint8_t>& file, uint32_t image,
                           const std::function<void(const Kestrimond::ZG3PlaneDesc&,
                                                    const Kestrimond::ZG3PlaneData&)>& visit,
                           const std::function<void(const Kestrimond::ZG3ImageInfo&)>& info = nullptr);

}  // namespace kxt
