// Small helpers of the library's list templates: the assertion hook (compiled to
// nothing) and a linear search with the contract of the C library's lfind.
#pragma once

#include <cstddef>

namespace Kestrimond {

inline void KXList_assert(bool) {}

// The first of *count elements of `size` bytes at `base` for which compare(key,
// element) returns 0; null when there is none.
void* kxi_lfind(const void* key, const void* base, const size_t* count, size_t size,
                int (*compare)(const void*, const void*));

}  // namespace Kestrimond
