// The security fields of one header: the sixteen fields of the 2.1 layout, or the
// whole 2.0 block as one text (DataV20), each held at its field's width.
#pragma once

#include "nitf/FixedText.h"

namespace Kestrimond::Nitf {

class SecurityMetadata {
public:
  SecurityMetadata();
#define KX_NITF_SECURITY_FIELD(Name) \
  const char* get##Name() const { return m_##Name.get(); } \
  KX_STATUS set##Name(const char* v) { return m_##Name.set(v); }
  KX_NITF_SECURITY_FIELD(DataV20)
  KX_NITF_SECURITY_FIELD(SCLAS)
  KX_NITF_SECURITY_FIELD(SCLSY)
  KX_NITF_SECURITY_FIELD(SCODE)
  KX_NITF_SECURITY_FIELD(SCTLH)
  KX_NITF_SECURITY_FIELD(SREL)
  KX_NITF_SECURITY_FIELD(SDCTP)
  KX_NITF_SECURITY_FIELD(SDCDT)
  KX_NITF_SECURITY_FIELD(SDCXM)
  KX_NITF_SECURITY_FIELD(SDG)
  KX_NITF_SECURITY_FIELD(SDGDT)
  KX_NITF_SECURITY_FIELD(SCLTX)
  KX_NITF_SECURITY_FIELD(SCATP)
  KX_NITF_SECURITY_FIELD(SCAUT)
  KX_NITF_SECURITY_FIELD(SCRSN)
  KX_NITF_SECURITY_FIELD(SSRDT)
  KX_NITF_SECURITY_FIELD(SCTLN)
#undef KX_NITF_SECURITY_FIELD

private:
  FixedText m_DataV20, m_SCLAS, m_SCLSY, m_SCODE, m_SCTLH, m_SREL, m_SDCTP, m_SDCDT, m_SDCXM, m_SDG, m_SDGDT,
      m_SCLTX, m_SCATP, m_SCAUT, m_SCRSN, m_SSRDT, m_SCTLN;
};

}  // namespace Kestrimond::Nitf
