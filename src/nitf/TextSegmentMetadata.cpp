/*
 * Fixes each field's width, 7, 14 or 80 characters, and its starting text.
 */
#include "nitf/TextSegmentMetadata.h"

#include "nitf/FieldReader.h"

namespace Kestrimond::Nitf {

TextSegmentMetadata::TextSegmentMetadata()
    : m_TEXTID(7, FieldReader::pad7), m_TXTDT(14, "20040930121019"), m_TXTITL(80, FieldReader::pad80) {}

}  // namespace Kestrimond::Nitf
