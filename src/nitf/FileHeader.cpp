/*
 * Parses the file-level header field by field and turns its length lists into segment objects.
 * readHeader starts with parseVersion, whose result picks the layout that readHeader_v2x follows;
 * that method fills the text fields, the header length and a list of length pairs for each kind.
 * createSegments walks those lists from the end of the header, so it needs a successful parse
 * first. Fields are taken from one reader that keeps its position, so they must be read in file
 * order.
 */
#include "nitf/FileHeader.h"

#include <cstring>
#include <memory>
#include <new>

#include "nitf/DataSegment.h"
#include "nitf/GraphicSegment.h"
#include "nitf/ImageSegment.h"
#include "nitf/LabelSegment.h"
#include "nitf/NitfStatus.h"
#include "nitf/ReservedSegment.h"
#include "nitf/SegmentFields.h"
#include "nitf/TextSegment.h"
#include "support/kx_utilException.h"

namespace Kestrimond::Nitf {

namespace {

// Widths of the subheader and data lengths in the file header's list of each kind.
struct KindLayout {
  int headerWidth;
  int dataWidth;
  bool streamingTested;
};
// Indexed by SegmentKind, so the rows must stay in that order. An image entry takes 6 + 10 = 16
// bytes of its list, a text entry 4 + 5 = 9.
constexpr KindLayout kLayouts[KindCount] = {
    {6, 10, true}, {4, 6, true}, {4, 3, true}, {4, 5, true}, {4, 9, true}, {4, 7, false},
};

// Builds the largest number of the given width and compares: width 4 gives 9, 99, 999, 9999. The
// 10-digit case exceeds 32 bits, hence the 64-bit type.
bool allNines(int64_t value, int width) {
  int64_t nines = 0;
  for (int i = 0; i < width; ++i) nines = nines * 10 + 9;
  return value == nines;
}


}  // namespace

// The header length is passed as 0 because it is known only once HL has been parsed;
// createSegments stores it later. The data range spans the whole file.
FileHeader::FileHeader(NITFReaderManager& manager, KXIOStreamInf& stream, int64_t fileSize)
    : Segment(manager, stream, 0, 0, 0, fileSize, "FH", 0, true, true), m_fileSize(fileSize) {}

KX_STATUS FileHeader::initialize() { return Segment::initialize(); }

KX_STATUS FileHeader::readHeader() { return parseVersion(); }

KX_STATUS FileHeader::parseVersion() {
  std::snprintf(m_FHDR, sizeof m_FHDR, "%s", readText(*m_reader, 4).c_str());
  std::snprintf(m_FVER, sizeof m_FVER, "%s", readText(*m_reader, 5).c_str());
  if (FieldReader::streq(m_FHDR, "NITF")) {
    if (FieldReader::streq(m_FVER, "02.10"))
      m_fileVersion = Version21;
    else if (FieldReader::streq(m_FVER, "02.00"))
      m_fileVersion = Version20;
    else if (FieldReader::streq(m_FVER, "01.10"))
      m_fileVersion = Version11;
    else
      return KX_STS_NITFInvalidFile;
  } else if (FieldReader::streq(m_FHDR, "NSIF") && FieldReader::streq(m_FVER, "01.00")) {
    // NSIF 01.00 is read with the 02.10 layout, so later code sees one version for both.
    m_fileVersion = Version21;
  } else {
    return KX_STS_NITFInvalidFile;
  }
  // 01.10 is recognised but gets its own status instead of being parsed, so readHeader_v2x meets
  // only Version20 and Version21.
  if (m_fileVersion == Version11) return KX_STS_NITFVersion11;
  return readHeader_v2x();
}

KX_STATUS FileHeader::readHeader_v2x() {
  FieldReader& r = *m_reader;
  r.readI2(m_CLEVEL);
  std::snprintf(m_STYPE, sizeof m_STYPE, "%s", readText(r, 4).c_str());
  m_fileMetadata.setOSTAID(readText(r, 10).c_str());
  m_fileMetadata.setFDT(readText(r, 14).c_str());
  std::snprintf(m_FTITLE, sizeof m_FTITLE, "%s", readText(r, 80).c_str());
  m_fileMetadata.setFTITLE(m_FTITLE);
  m_segmentID = m_FTITLE;

  readSecurityBlock(m_fileVersion);
  r.readI5(m_FSCOP);
  r.readI5(m_FSCPYS);
  // A missing flag byte means a truncated header; one that is present but not 0 means encrypted
  // content.
  if (!r.verifyString("0")) return r.isOverrun() || r.remaining() < 1 ? KX_STS_NITFInvalidFile : KX_STS_NITFEncrypted;
  // Both branches consume 27 bytes, 3 + 24 or 27, so the fields after them line up in either
  // version.
  if (m_fileVersion == Version21) {
    uint8_t* bytes = nullptr;
    r.readBytes(bytes, 3);
    std::unique_ptr<uint8_t[]> owner(bytes);
    std::memcpy(m_FBKGC, bytes, 3);
    m_fileMetadata.setONAME((readText(r, 24) + "   ").c_str());
  } else {
    m_fileMetadata.setONAME(readText(r, 27).c_str());
  }
  m_fileMetadata.setOPHONE(readText(r, 18).c_str());

  r.readI64(m_FL, 12);
  // Twelve nines pass without comparison; any other length must equal the real file size.
  if (m_FL != 999999999999LL && m_FL != m_fileSize) return KX_STS_NITFInvalidFile;
  r.readI64(m_HL, 6);

  for (int kind = 0; kind < KindCount; ++kind) {
    int count = 0;
    r.readI3(count);
    if (count < 0 || r.isOverrun()) return KX_STS_NITFInvalidFile;
    m_lengths[kind].resize(size_t(count));
    for (Lengths& lengths : m_lengths[kind]) {
      const KindLayout& layout = kLayouts[kind];
      r.readI64(lengths.header, layout.headerWidth);
      if (layout.streamingTested && allNines(lengths.header, layout.headerWidth)) return KX_STS_NITFStreaming;
      r.readI64(lengths.data, layout.dataWidth);
      if (layout.streamingTested && allNines(lengths.data, layout.dataWidth)) return KX_STS_NITFStreaming;
      if (lengths.header < 0 || lengths.data < 0) return KX_STS_NITFInvalidFile;
    }
  }
  // The loop looks for an overrun only after reading a count, so one within the last list is
  // caught here.
  if (r.isOverrun()) return KX_STS_NITFInvalidFile;

  // The header must hold what was read so far and lie inside the file. Its TRE areas
  // follow: the region becomes exactly the header, however long it is.
  const uint32_t cursor = r.getCursor();
  if (m_HL < int64_t(cursor) || m_HL > m_fileSize) return KX_STS_NITFInvalidFile;
  if (m_HL != r.getLength()) {
    KX_STATUS status = r.initialize(0, m_HL);
    if (status != KX_STS_Success) return status;
    // Reading starts again at byte 0, so the parsed part is skipped. With a cursor of 388 and an
    // HL of 404, 16 bytes remain.
    r.skipBytes(cursor);
  }
  return KX_STS_Success;
}

KX_STATUS FileHeader::createSegments(std::array<std::vector<std::unique_ptr<Segment>>, KindCount>& segments) {
  m_headerLength = m_HL;
  // Running file offset. With an HL of 404 and a first image of 439 header and 1000 data bytes,
  // that image starts at 404, its data at 843, and the next segment at 1843.
  int64_t position = m_HL;
  for (int kind = 0; kind < KindCount; ++kind) {
    const auto& list = m_lengths[kind];
    try {
      segments[kind].clear();
      segments[kind].resize(list.size());
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    for (size_t j = 0; j < list.size(); ++j) {
      const int number = int(j + 1);
      const int64_t header = list[j].header, data = list[j].data;
      Segment* segment = nullptr;
      switch (kind) {
        case KindImage:
          segment = new (std::nothrow) ImageSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
        case KindGraphic:
          segment = new (std::nothrow) GraphicSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
        case KindLabel:
          segment = new (std::nothrow) LabelSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
        case KindText:
          segment = new (std::nothrow) TextSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
        case KindData:
          segment = new (std::nothrow) DataSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
        default:
          segment = new (std::nothrow) ReservedSegment(m_manager, m_stream, number, position, header, position + header, data);
          break;
      }
      if (segment == nullptr) return KX_STS_OutOfMemory;
      // The slot takes ownership before initialize runs, so a segment that fails is still held by
      // the caller's array.
      segments[kind][j].reset(segment);
      KX_STATUS status = segment->initialize();
      if (status != KX_STS_Success) return status;
      position += header + data;
    }
  }
  return KX_STS_Success;
}

KX_STATUS FileHeader::addMetadataLocal(KXIMetadataDatabase& db) const {
  const MetadataHelper& h = *m_helper;
  // Each later step runs only while the status is success, so the first failure ends the export
  // and is returned.
  KX_STATUS status = h.addString(db, "FHDR", m_FHDR);
  if (status == KX_STS_Success) status = h.addString(db, "FVER", m_FVER);
  if (status == KX_STS_Success) status = h.addString(db, "STYPE", m_STYPE);
  if (status == KX_STS_Success) status = h.addString(db, "OSTAID", m_fileMetadata.getOSTAID());
  if (status == KX_STS_Success) status = h.addString(db, "FDT", m_fileMetadata.getFDT());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "FTITLE", m_fileMetadata.getFTITLE());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "ONAME", m_fileMetadata.getONAME());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "OPHONE", m_fileMetadata.getOPHONE());
  static const char* const counts[KindCount] = {"NUMI", "NUMS", "NUML", "NUMT", "NUMDES", "NUMRES"};
  for (int kind = 0; kind < KindCount && status == KX_STS_Success; ++kind)
    status = h.addS32(db, counts[kind], getCount(SegmentKind(kind)));
  return status;
}

}  // namespace Kestrimond::Nitf
