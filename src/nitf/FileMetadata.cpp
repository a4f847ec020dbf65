/*
 * Gives each identification field its accepted width and a starting value that stays until a
 * fitting text replaces it.
 */
#include "nitf/FileMetadata.h"

#include "nitf/FieldReader.h"

namespace Kestrimond::Nitf {

FileMetadata::FileMetadata()
    : m_OSTAID(10, "Kestrimond"),
      m_FDT(14, "20040930121020"),
      m_FTITLE(80, FieldReader::pad80),
      m_ONAME(27, FieldReader::pad27, 24),
      m_OPHONE(18, FieldReader::pad18) {}

}  // namespace Kestrimond::Nitf
