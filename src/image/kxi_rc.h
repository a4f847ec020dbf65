// RC<T>: holds one reference to a reference-counted object and releases it when
// cleared, reassigned or destroyed. Assignment retains the new object before
// releasing the old one, so assigning the held object again is safe.
#pragma once

#include <utility>

#include "image/kxi_referenceCountedObject.h"

namespace Kestrimond {

template <class T>
class RC {
public:
  RC() : m_ptr(nullptr) {}
  // Takes a new reference of its own (the caller keeps its reference).
  RC(T* object) : m_ptr(object) {
    if (m_ptr) m_ptr->retain();
  }
  RC(const RC& other) : RC(other.m_ptr) {}
  RC(RC&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ~RC() { clear(); }

  RC& operator=(T* object) {
    if (object) object->retain();
    T* old = m_ptr;
    m_ptr = object;
    if (old) old->release();
    return *this;
  }
  RC& operator=(const RC& other) { return *this = other.m_ptr; }
  RC& operator=(RC&& other) noexcept {
    if (this != &other) {
      T* old = m_ptr;
      m_ptr = std::exchange(other.m_ptr, nullptr);
      if (old) old->release();
    }
    return *this;
  }

  void clear() {
    T* old = m_ptr;
    m_ptr = nullptr;
    if (old) old->release();
  }

  T* get() const { return m_ptr; }
  operator T*() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }

private:
  T* m_ptr;
};

}  // namespace Kestrimond
