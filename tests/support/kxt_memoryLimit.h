// Caps what the calling process may still map, for tests (run in a death-test child)
// that must show that hostile sizes drive no large allocation: an allocation that
// would pass unnoticed in a test process fails under the cap.
#pragma once

#include <cstdint>

namespace kxt {

// Limits the address space to what is mapped now plus extraBytes (the sanitizers'
// shadow mappings included). False when the limit cannot be set.
bool limitAddressSpace(uint64_t extraBytes);

}  // namespace kxt
