// Shared holder of the lock code: one object, one atomic count; the last holder deletes
// the object (array delete when IsArray).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "support/kx_utilException.h"

namespace Kestrimond {

template <typename T, bool IsArray = false>
class KXUtilSmartPointer {
public:
  KXUtilSmartPointer() = default;
  // Adopts p with a count of 1. Throws KXUtilException 8 when the count cannot be made
  // (p is deleted then, so that it never leaks).
  explicit KXUtilSmartPointer(T* p) { adopt(p); }
  KXUtilSmartPointer(const KXUtilSmartPointer& o) : m_p(o.m_p), m_count(o.m_count) {
    if (m_count) m_count->fetch_add(1);
  }
  KXUtilSmartPointer(KXUtilSmartPointer&& o) noexcept : m_p(o.m_p), m_count(o.m_count) {
    o.m_p = nullptr;
    o.m_count = nullptr;
  }
  ~KXUtilSmartPointer() { release(); }

  KXUtilSmartPointer& operator=(const KXUtilSmartPointer& o) {
    if (this != &o) {
      KXUtilSmartPointer copy(o);
      swap(copy);
    }
    return *this;
  }
  KXUtilSmartPointer& operator=(KXUtilSmartPointer&& o) noexcept {
    KXUtilSmartPointer moved(std::move(o));
    swap(moved);
    return *this;
  }
  // Releases the held object first, then adopts p.
  KXUtilSmartPointer& operator=(T* p) {
    release();
    adopt(p);
    return *this;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  uint32_t useCount() const { return m_count ? m_count->load() : 0; }

  void release() {
    if (m_count && m_count->fetch_sub(1) == 1) {
      destroy(m_p);
      delete m_count;
    }
    m_p = nullptr;
    m_count = nullptr;
  }

private:
  void swap(KXUtilSmartPointer& o) noexcept {
    std::swap(m_p, o.m_p);
    std::swap(m_count, o.m_count);
  }
  void adopt(T* p) {
    if (!p) return;
    m_count = new (std::nothrow) std::atomic<uint32_t>(1);
    if (!m_count) {
      destroy(p);
      throw KXUtilException(8);
    }
    m_p = p;
  }
  static void destroy(T* p) {
    if constexpr (IsArray)
      delete[] p;
    else
      delete p;
  }

  T* m_p = nullptr;
  std::atomic<uint32_t>* m_count = nullptr;
};

}  // namespace Kestrimond
