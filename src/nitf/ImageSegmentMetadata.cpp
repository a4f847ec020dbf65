/*
 * Supplies the starting values of an image's identification fields and guards access to its
 * comment slots by index.
 */
#include "nitf/ImageSegmentMetadata.h"

#include "nitf/FieldReader.h"

namespace Kestrimond::Nitf {

// Every field has a text before the header is parsed. The comment list has one initialiser per
// slot, so it must change together with MaxComments.
ImageSegmentMetadata::ImageSegmentMetadata()
    : m_IID1(10, "0000000000"),
      m_IDATIM(14, "20040930121019"),
      m_TGTID(17, FieldReader::pad17),
      m_IID2(80, FieldReader::pad80),
      m_ISORCE(42, FieldReader::pad42),
      m_ICOM{{80, FieldReader::pad80}, {80, FieldReader::pad80}, {80, FieldReader::pad80},
             {80, FieldReader::pad80}, {80, FieldReader::pad80}, {80, FieldReader::pad80},
             {80, FieldReader::pad80}, {80, FieldReader::pad80}, {80, FieldReader::pad80}} {}

// Null for an index outside the slots, even if NICOM is larger.
const char* ImageSegmentMetadata::getICOM(int index) const {
  return index >= 0 && index < MaxComments ? m_ICOM[index].get() : nullptr;
}

KX_STATUS ImageSegmentMetadata::setICOM(int index, const char* v) {
  if (index < 0 || index >= MaxComments) return KX_STS_BadFunctionParameter;
  return m_ICOM[index].set(v);
}

}  // namespace Kestrimond::Nitf
