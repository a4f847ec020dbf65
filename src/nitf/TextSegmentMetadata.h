// The identification fields of a text segment, each held at its field's width.
#pragma once

#include "nitf/FixedText.h"

namespace Kestrimond::Nitf {

class TextSegmentMetadata {
public:
  TextSegmentMetadata();
  const char* getTEXTID() const { return m_TEXTID.get(); }
  const char* getTXTDT() const { return m_TXTDT.get(); }
  const char* getTXTITL() const { return m_TXTITL.get(); }
  KX_STATUS setTEXTID(const char* v) { return m_TEXTID.set(v); }
  KX_STATUS setTXTDT(const char* v) { return m_TXTDT.set(v); }
  KX_STATUS setTXTITL(const char* v) { return m_TXTITL.set(v); }

private:
  FixedText m_TEXTID, m_TXTDT, m_TXTITL;
};

}  // namespace Kestrimond::Nitf
