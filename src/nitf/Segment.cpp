/*
 * Parses what all segment kinds have in common and calls the derived class for the rest.
 * initialize sets the field reader on the subheader, then runs readHeader, readExtFields, readData
 * and processTREs in that order, stopping at the first failure. The TREs of both areas are copied
 * into m_tres, while their stream offsets are kept so that addMetadata can read the areas again.
 */
#include "nitf/Segment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "nitf/DataSegment.h"
#include "nitf/FileHeader.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "nitf/SecurityBlock.h"
#include "nitf/TREReader.h"
#include "support/kx_utilException.h"

namespace Kestrimond::Nitf {

Segment::Segment(NITFReaderManager& manager, KXIOStreamInf& stream, int64_t headerOffset, int64_t headerLength,
                 int64_t dataOffset, int64_t dataLength, const char* filePartType, int segmentNumber,
                 bool hasUserDefinedArea, bool hasExtendedArea)
    : m_stream(stream),
      m_headerOffset(headerOffset),
      m_headerLength(headerLength),
      m_dataOffset(dataOffset),
      m_dataLength(dataLength),
      m_manager(manager),
      m_segmentNumber(segmentNumber),
      m_hasArea{hasUserDefinedArea, hasExtendedArea} {
  std::snprintf(m_filePartType, sizeof m_filePartType, "%s", filePartType);
}

// Defined here, where SecurityBlock is a complete type, as the unique_ptr member needs for
// deleting it.
Segment::~Segment() = default;

const SecurityMetadata* Segment::getSecurityMetadata() const {
  return m_securityBlock ? &m_securityBlock->getMetadata() : nullptr;
}

KX_STATUS Segment::initialize() {
  try {
    const FileHeader* header = m_manager.getFileHeader();
    if (header != nullptr) m_version = header->getVersion();

    int64_t length = m_headerLength;
    // A header length of 0 means it is not known yet, so the reader gets a window instead: 10000
    // bytes of data give 10000, and 100000 give 40960.
    if (length == 0) length = std::min<int64_t>(m_dataLength, HeaderWindow);
    m_reader.reset(new (std::nothrow) FieldReader(&m_stream));
    if (!m_reader) return KX_STS_OutOfMemory;
    KX_STATUS status = m_reader->initialize(m_headerOffset, length);
    if (status != KX_STS_Success) return status;

    // The file header is exempt from this check; any other segment has to begin with its own file
    // part type.
    if (!FieldReader::streq(m_filePartType, "FH") && !m_reader->verifyString(m_filePartType))
      return KX_STS_NITFInvalidFile;

    char prefix[64];
    // Segment 2 of type "RE" gets "NITF::RE002::". This has to precede readHeader, because
    // readSecurityBlock passes the prefix on.
    std::snprintf(prefix, sizeof prefix, "NITF::%s%03d::", m_filePartType, m_segmentNumber);
    m_prefix = prefix;

    status = readHeader();
    if (status == KX_STS_Success) status = readExtFields();
    // Every field must lie inside the subheader: one that ran past it means the
    // lengths of the file do not describe this header.
    if (status == KX_STS_Success && m_reader->isOverrun()) status = KX_STS_NITFInvalidFile;
    if (status != KX_STS_Success) return status;

    m_helper.reset(new (std::nothrow) MetadataHelper(m_prefix.c_str(), false));
    if (!m_helper) return KX_STS_OutOfMemory;
    // readData may move the reader onto the data part through readWholeData, so the subheader must
    // be fully read and checked for overrun before this call.
    status = readData();
    if (status != KX_STS_Success) return status;
    return processTREs();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

void Segment::readSecurityBlock(Version version) {
  // Plain new throws when memory runs out; initialize catches that and returns a status.
  m_securityBlock.reset(new SecurityBlock(*m_reader, version, m_prefix.c_str()));
}

KX_STATUS Segment::readExtFields() {
  for (int a = 0; a < 2; ++a) {
    if (!m_hasArea[a]) continue;
    int areaLength = 0;
    m_reader->readI5(areaLength);
    if (areaLength == 0) continue;
    // The overflow field alone takes three characters.
    if (areaLength < 3) return KX_STS_NITFInvalidFile;
    m_reader->readI3(m_area[a].overflow);
    if (m_area[a].overflow < 0) m_area[a].overflow = 0;
    // The area length counts the three overflow characters: a field of 103 leaves 100 bytes of
    // TREs, and one of 3 leaves none.
    m_area[a].length = areaLength - 3;
    m_area[a].offset = m_reader->tell();
    uint8_t* bytes = nullptr;
    m_reader->readBytes(bytes, m_area[a].length);
    std::unique_ptr<uint8_t[]> owner(bytes);
    // Checked before splitting, so that bytes from beyond the subheader are not taken for TREs.
    if (m_reader->isOverrun()) return KX_STS_NITFInvalidFile;
    addTREChunk(bytes, m_area[a].length);
  }
  return KX_STS_Success;
}

// The callback always succeeds, and split simply stops at a malformed record, so the TREs before
// it are kept and no error is reported.
void Segment::addTREChunk(const uint8_t* bytes, int64_t length) {
  KX_STATUS status = KX_STS_Success;
  TREData::split(
      bytes, length,
      [this](const char* tag, const uint8_t* data, int n) {
        addTRE(tag, data, n);
        return KX_STS_Success;
      },
      status);
}

void Segment::addTRE(const char* tag, const uint8_t* data, int length) {
  m_tres.push_back(std::make_unique<TREData>(tag, length, data));
}

// The reader leaves the subheader here, so its cursor no longer serves header fields afterwards.
KX_STATUS Segment::readWholeData(uint8_t*& data, uint32_t& length) {
  data = nullptr;
  length = 0;
  KX_STATUS status = m_reader->initialize(m_dataOffset, m_dataLength);
  if (status != KX_STS_Success) return status;
  m_reader->readBytes(data, m_dataLength);
  length = uint32_t(m_dataLength);
  return KX_STS_Success;
}

KX_STATUS Segment::addMetadata(KXIMetadataDatabase& db) const {
  KX_STATUS status = m_securityBlock ? m_securityBlock->addMetadata(db) : KX_STS_Success;
  for (int a = 0; a < 2 && status == KX_STS_Success; ++a)
    if (m_area[a].length != 0) status = TREReader(m_stream, m_area[a].offset, m_area[a].length).read(db, m_prefix.c_str());
  for (int a = 0; a < 2 && status == KX_STS_Success; ++a) {
    // Overflow numbers count from 1 and 0 means none. With 2 data segments, 3 is skipped without
    // an error.
    const int n = m_area[a].overflow;
    // An overflow number naming no data extension segment of the file has nothing to add.
    if (n < 1 || uint32_t(n) > m_manager.getNumDataSegments()) continue;
    const DataSegment* overflow = m_manager.getDataSegment(uint32_t(n));
    if (overflow != nullptr) status = overflow->addMetadataLocal(db, m_prefix.c_str());
  }
  if (status == KX_STS_Success) status = addMetadataLocal(db);
  return status;
}

}  // namespace Kestrimond::Nitf
