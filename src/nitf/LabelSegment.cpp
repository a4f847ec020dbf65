/*
 * Parses a label's subheader, then loads its text in one piece. Each read starts where the last
 * ended, so the order and widths in readHeader are the record layout.
 */
#include "nitf/LabelSegment.h"

#include <cstring>

#include "nitf/NitfStatus.h"
#include "nitf/SegmentFields.h"

namespace Kestrimond::Nitf {

LabelSegment::LabelSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                           int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "LA", number, false, true) {}

KX_STATUS LabelSegment::readHeader() {
  FieldReader& r = *m_reader;
  m_LID = readText(r, 10);
  m_segmentID = m_LID.c_str();
  readSecurityBlock(m_version);
  if (!r.verifyString("0")) return r.remaining() < 1 ? KX_STS_NITFInvalidFile : KX_STS_NITFEncrypted;
  m_LFS = readText(r, 1);
  m_LCW = readText(r, 2);
  m_LCH = readText(r, 2);
  m_LDLVL = readText(r, 3);
  m_LALVL = readText(r, 3);
  m_LLOC = readText(r, 10);
  for (uint8_t* colour : {m_LTC, m_LBC}) {
    uint8_t* bytes = nullptr;
    r.readBytes(bytes, 3);
    std::unique_ptr<uint8_t[]> owner(bytes);
    // After an overrun nothing is copied and the colour keeps its zeros.
    std::memcpy(colour, bytes, r.isOverrun() ? 0 : 3);
  }
  return KX_STS_Success;
}

KX_STATUS LabelSegment::readData() {
  uint8_t* data = nullptr;
  KX_STATUS status = readWholeData(data, m_length);
  // Taken over before the status is returned, so a buffer handed out by a failed read is freed
  // too.
  m_data.reset(data);
  return status;
}

}  // namespace Kestrimond::Nitf
