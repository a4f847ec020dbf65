// The file header's identification fields, each held at its field's width.
#pragma once

#include "nitf/FixedText.h"

namespace Kestrimond::Nitf {

class FileMetadata {
public:
  FileMetadata();
  const char* getOSTAID() const { return m_OSTAID.get(); }
  const char* getFDT() const { return m_FDT.get(); }
  const char* getFTITLE() const { return m_FTITLE.get(); }
  // 27 characters (a 24-character name is kept with three blanks added by the parser).
  const char* getONAME() const { return m_ONAME.get(); }
  const char* getOPHONE() const { return m_OPHONE.get(); }
  KX_STATUS setOSTAID(const char* v) { return m_OSTAID.set(v); }
  KX_STATUS setFDT(const char* v) { return m_FDT.set(v); }
  KX_STATUS setFTITLE(const char* v) { return m_FTITLE.set(v); }
  KX_STATUS setONAME(const char* v) { return m_ONAME.set(v); }
  KX_STATUS setOPHONE(const char* v) { return m_OPHONE.set(v); }

private:
  FixedText m_OSTAID, m_FDT, m_FTITLE, m_ONAME, m_OPHONE;
};

}  // namespace Kestrimond::Nitf
