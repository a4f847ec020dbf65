/*
 * Parses the header of a data extension segment, loads its data on request and can pass the data
 * area to TREReader as metadata.
 */
#include "nitf/DataSegment.h"

#include "nitf/NitfStatus.h"
#include "nitf/SegmentFields.h"
#include "nitf/TREReader.h"

namespace Kestrimond::Nitf {

DataSegment::DataSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                         int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "DE", number, false, false) {}

KX_STATUS DataSegment::readHeader() {
  FieldReader& r = *m_reader;
  m_DESID = readText(r, 25);
  m_segmentID = m_DESID.c_str();
  m_DESVER = readText(r, 2);
  readSecurityBlock(m_version);
  // The identifier is compared at its full 25 characters, padding included. Only these three are
  // followed by DESOFLW and DESITEM; for others the next bytes are already DESSHL.
  if (m_DESID == "TRE_OVERFLOW             " || m_DESID == "Registered Extensions    " ||
      m_DESID == "Controlled Extensions    ") {
    m_DESOFLW = readText(r, 6);
    r.readI3(m_DESITEM);
  }
  r.readI4(m_DESSHL);
  // Tested here because readBytes would take a negative length as zero.
  if (m_DESSHL < 0) return KX_STS_NITFInvalidFile;
  uint8_t* bytes = nullptr;
  r.readBytes(bytes, m_DESSHL);
  m_DESSHF.reset(bytes);
  return KX_STS_Success;
}

KX_STATUS DataSegment::readData() {
  uint8_t* data = nullptr;
  KX_STATUS status = readWholeData(data, m_length);
  // Ownership is taken before the status is returned, so a buffer from a failed read is still
  // freed.
  m_data.reset(data);
  return status;
}

KX_STATUS DataSegment::addMetadataLocal(KXIMetadataDatabase& db) const {
  return addMetadataLocal(db, m_prefix.c_str());
}

KX_STATUS DataSegment::addMetadataLocal(KXIMetadataDatabase& db, const char* prefix) const {
  return TREReader(m_stream, m_dataOffset, m_dataLength).read(db, prefix);
}

}  // namespace Kestrimond::Nitf
