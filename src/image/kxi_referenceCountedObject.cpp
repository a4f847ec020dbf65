#include "image/kxi_referenceCountedObject.h"

#include <atomic>

#include "support/kx_utilSync.h"

namespace Kestrimond {

KXIReferenceCountedObject::~KXIReferenceCountedObject() = default;

// The count is touched only through locked read-modify-write operations, so retain
// and release may run on the decoder's worker threads.
void KXIReferenceCountedObject::retain() const { KXUtilSync::atomicIncrementAndReturn(m_refCount); }

void KXIReferenceCountedObject::release() const {
  if (KXUtilSync::atomicDecrementAndReturn(m_refCount) <= 0) {
    delete this;
  }
}

int32_t KXIReferenceCountedObject::getRefCount() const {
  return std::atomic_ref<int32_t>(m_refCount).load(std::memory_order_acquire);
}

}  // namespace Kestrimond
