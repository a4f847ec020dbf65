#include "image/kxi_referenceCountedObject.h"

#include <atomic>

namespace Kestrimond {

KXIReferenceCountedObject::~KXIReferenceCountedObject() = default;

// The count is touched only through locked read-modify-write operations, so retain
// and release may run on the decoder's worker threads.
void KXIReferenceCountedObject::retain() const {
  std::atomic_ref<int32_t>(m_refCount).fetch_add(1, std::memory_order_acq_rel);
}

void KXIReferenceCountedObject::release() const {
  const int32_t now = std::atomic_ref<int32_t>(m_refCount).fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now <= 0) {
    delete this;
  }
}

int32_t KXIReferenceCountedObject::getRefCount() const {
  return std::atomic_ref<int32_t>(m_refCount).load(std::memory_order_acquire);
}

}  // namespace Kestrimond
