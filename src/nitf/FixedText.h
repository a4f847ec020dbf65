// A text field of a metadata holder that only ever holds a text of its field's exact
// width (or of one of two widths), so that what a holder gives back can be written to a
// header again unchanged.
#pragma once

#include <cstring>
#include <string>

#include "nitf/NitfStatus.h"

namespace Kestrimond::Nitf {

class FixedText {
public:
  FixedText(size_t width, const char* initial, size_t otherWidth = 0)
      : m_width(width), m_otherWidth(otherWidth), m_text(initial != nullptr ? initial : "") {}
  // 51223 for a null text or one of another width; the old value stays.
  KX_STATUS set(const char* text) {
    if (text == nullptr) return KX_STS_NITFBadString;
    const size_t n = std::strlen(text);
    if (n != m_width && (m_otherWidth == 0 || n != m_otherWidth)) return KX_STS_NITFBadString;
    m_text.assign(text, n);
    m_empty = false;
    return KX_STS_Success;
  }
  // Null while a field without default has never been set.
  const char* get() const { return m_empty ? nullptr : m_text.c_str(); }
  void setEmpty() { m_empty = true; }

private:
  size_t m_width;
  size_t m_otherWidth;
  std::string m_text;
  bool m_empty = false;
};

}  // namespace Kestrimond::Nitf
