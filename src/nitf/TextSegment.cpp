/*
 * Reads a text segment's subheader and text and adds both to a metadata database. initialize
 * creates the metadata object before it hands over to Segment::initialize, because readHeader
 * writes its fields through that object. readData keeps the text bytes, which addMetadataLocal
 * later stores beside the header fields.
 */
#include "nitf/TextSegment.h"

#include <new>

#include "nitf/NitfStatus.h"
#include "nitf/SegmentFields.h"

namespace Kestrimond::Nitf {

TextSegment::TextSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                         int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "TE", number, false, true) {}

KX_STATUS TextSegment::initialize() {
  m_metadata.reset(new (std::nothrow) TextSegmentMetadata());
  if (!m_metadata) return KX_STS_OutOfMemory;
  return Segment::initialize();
}

KX_STATUS TextSegment::readHeader() {
  FieldReader& r = *m_reader;
  // The same widths in every version: a 2.0 identifier of 10 characters shows as
  // TEXTID (7) and TXTALVL (3).
  m_metadata->setTEXTID(readText(r, 7).c_str());
  m_segmentID = m_metadata->getTEXTID();
  m_TXTALVL = readText(r, 3);
  m_metadata->setTXTDT(readText(r, 14).c_str());
  m_metadata->setTXTITL(readText(r, 80).c_str());
  readSecurityBlock(m_version);
  // The byte after the security block must be 0. With no byte left the header was cut short, which
  // makes the file invalid; another value is reported as encrypted.
  if (!r.verifyString("0")) return r.remaining() < 1 ? KX_STS_NITFInvalidFile : KX_STS_NITFEncrypted;
  m_TXTFMT = readText(r, 3);
  return KX_STS_Success;
}

KX_STATUS TextSegment::readData() {
  uint8_t* data = nullptr;
  KX_STATUS status = readWholeData(data, m_length);
  // Takes ownership before the status is looked at, so a buffer handed back with an error is freed
  // too.
  m_data.reset(data);
  return status;
}

KX_STATUS TextSegment::addMetadataLocal(KXIMetadataDatabase& db) const {
  const MetadataHelper& h = *m_helper;
  KX_STATUS status = h.addString(db, "TEXTID", m_metadata->getTEXTID());
  if (status == KX_STS_Success) status = h.addString(db, "TXTALVL", m_TXTALVL.c_str());
  if (status == KX_STS_Success) status = h.addString(db, "TXTDT", m_metadata->getTXTDT());
  if (status == KX_STS_Success) status = h.addString(db, "TXTITL", m_metadata->getTXTITL());
  if (status == KX_STS_Success) status = h.addBytes(db, "DATA", m_data.get(), m_length);
  return status;
}

}  // namespace Kestrimond::Nitf
