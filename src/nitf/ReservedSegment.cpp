/*
 * Reads the header fields of a reserved extension segment in file order, when the base class's
 * initialize calls readHeader.
 */
#include "nitf/ReservedSegment.h"

#include "nitf/SegmentFields.h"

namespace Kestrimond::Nitf {

ReservedSegment::ReservedSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                                 int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "RE", number, false, false) {}

KX_STATUS ReservedSegment::readHeader() {
  FieldReader& r = *m_reader;
  m_RESID = readText(r, 25);
  // Points into m_RESID's own storage, so changing that string later would leave m_segmentID
  // dangling.
  m_segmentID = m_RESID.c_str();
  m_RESVER = readText(r, 2);
  readSecurityBlock(m_version);
  r.readI4(m_RESSHL);
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
