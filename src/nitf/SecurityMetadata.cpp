/*
 * Gives each security text its width and its starting value before a header is read, with widths
 * that have to agree with the ones SecurityBlock reads.
 */
#include "nitf/SecurityMetadata.h"

#include "nitf/FieldReader.h"

namespace Kestrimond::Nitf {

SecurityMetadata::SecurityMetadata()
    : m_DataV20(167, nullptr, 207),
      m_SCLAS(1, "U"),
      m_SCLSY(2, FieldReader::pad2),
      m_SCODE(11, FieldReader::pad11),
      m_SCTLH(2, FieldReader::pad2),
      m_SREL(20, FieldReader::pad20),
      m_SDCTP(2, FieldReader::pad2),
      m_SDCDT(8, FieldReader::pad8),
      m_SDCXM(4, FieldReader::pad4),
      m_SDG(1, FieldReader::pad1),
      m_SDGDT(8, FieldReader::pad8),
      m_SCLTX(43, FieldReader::pad43),
      m_SCATP(1, FieldReader::pad1),
      m_SCAUT(40, FieldReader::pad40),
      m_SCRSN(1, FieldReader::pad1),
      m_SSRDT(8, FieldReader::pad8),
      m_SCTLN(15, FieldReader::pad15) {
  // The 2.0 text has no default to start from, unlike the others, so it is emptied explicitly.
  m_DataV20.setEmpty();
}

}  // namespace Kestrimond::Nitf
