// The kit's ordered list: elements appended at the end and walked from the first.
// A list of pointers owns only its nodes; whoever fills it decides who frees them.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>

namespace Kestrimond {

template <class T>
class ZG3List {
public:
  using Storage = std::list<T>;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  void append(const T& value) { m_items.push_back(value); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  void clear() { m_items.clear(); }

  iterator begin() { return m_items.begin(); }
  iterator end() { return m_items.end(); }
  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }

  T& front() { return m_items.front(); }
  const T& front() const { return m_items.front(); }
  void popFront() { m_items.pop_front(); }
  iterator erase(iterator it) { return m_items.erase(it); }

  // Unlinks the first element equal to value; false when there is none.
  bool removeFirst(const T& value) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
      if (*it == value) {
        m_items.erase(it);
        return true;
      }
    }
    return false;
  }

  bool contains(const T& value) const {
    for (const T& item : m_items)
      if (item == value) return true;
    return false;
  }

  // Stable sort by a "goes before" predicate.
  template <class Less>
  void stableSort(Less less) { m_items.sort(less); }

private:
  Storage m_items;
};

template <class T>
using ZG3ListIterator = typename ZG3List<T>::iterator;
template <class T>
using ZG3ListConstIterator = typename ZG3List<T>::const_iterator;

}  // namespace Kestrimond
