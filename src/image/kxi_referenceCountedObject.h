// Intrusive reference count shared by pipeline objects. The count is 1 when
// construction ends; the release that brings it to 0 deletes the object.
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXIReferenceCountedObject {
public:
  KXIReferenceCountedObject() : m_refCount(1) {}
  KXIReferenceCountedObject(const KXIReferenceCountedObject&) = delete;
  KXIReferenceCountedObject& operator=(const KXIReferenceCountedObject&) = delete;
  virtual ~KXIReferenceCountedObject();

  // Const so that holders of const pointers can share ownership.
  virtual void retain() const;
  virtual void release() const;

  // The current count; only meaningful while no other thread changes it.
  int32_t getRefCount() const;

private:
  mutable int32_t m_refCount;
};

}  // namespace Kestrimond
