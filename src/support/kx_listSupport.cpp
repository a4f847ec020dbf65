/*
 * Scans an untyped array front to back, stepping size bytes at a time, until the caller's compare
 * function reports a match.
 */
#include "support/kx_listSupport.h"

namespace Kestrimond {

void* kxi_lfind(const void* key, const void* base, const size_t* count, size_t size,
                int (*compare)(const void*, const void*)) {
  const char* element = static_cast<const char*>(base);
  for (size_t i = 0; i < *count; ++i, element += size)
    if (compare(key, element) == 0)
      return const_cast<char*>(element);
  return nullptr;
}

}  // namespace Kestrimond
