// Base of the NITF file header and of every segment kind: where the subheader and the
// data lie, the field reader over the subheader, the security block, the TRE areas and
// the metadata tag prefix ("NITF::" + file part type + number + "::").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nitf/FieldReader.h"
#include "nitf/MetadataHelper.h"
#include "nitf/TREData.h"

namespace Kestrimond {
class KXIOStreamInf;
class KXIMetadataDatabase;
class NITFReaderManager;
}  // namespace Kestrimond

namespace Kestrimond::Nitf {

class SecurityBlock;
class SecurityMetadata;

// 0 until the file header's version is known.
enum Version : int32_t {
  VersionUnknown = 0,
  Version11 = 1,
  Version20 = 2,
  Version21 = 3,
};

class Segment {
public:
  // The subheader is never wider than this window before the file header names its length.
  static constexpr int64_t HeaderWindow = 40960;

  Segment(NITFReaderManager& manager, KXIOStreamInf& stream, int64_t headerOffset, int64_t headerLength,
          int64_t dataOffset, int64_t dataLength, const char* filePartType, int segmentNumber,
          bool hasUserDefinedArea, bool hasExtendedArea);
  virtual ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  virtual KX_STATUS initialize();
  // Security records, TRE records (both areas, then their overflow segments), then the
  // kind's own fields.
  virtual KX_STATUS addMetadata(KXIMetadataDatabase& db) const;

  int getNumTREs() const { return int(m_tres.size()); }
  const TREData* getTRE(int i) const { return i >= 0 && i < getNumTREs() ? m_tres[size_t(i)].get() : nullptr; }
  int getSegmentNumber() const { return m_segmentNumber; }
  const char* getSegmentID() const { return m_segmentID; }
  const SecurityBlock* getSecurityBlock() const { return m_securityBlock.get(); }
  const SecurityMetadata* getSecurityMetadata() const;
  int64_t getHeaderOffset() const { return m_headerOffset; }
  int64_t getHeaderLength() const { return m_headerLength; }
  int64_t getDataOffset() const { return m_dataOffset; }
  int64_t getDataLength() const { return m_dataLength; }
  const char* getMetadataTagPrefix() const { return m_prefix.c_str(); }
  // Overflow data extension segment of the first and second TRE area (0 = none).
  int getOverflowSegment(int area) const { return m_area[area].overflow; }

protected:
  virtual KX_STATUS readHeader() = 0;
  virtual KX_STATUS readData() = 0;
  virtual KX_STATUS addMetadataLocal(KXIMetadataDatabase& db) const = 0;

  KX_STATUS readExtFields();
  void addTREChunk(const uint8_t* bytes, int64_t length);
  void addTRE(const char* tag, const uint8_t* data, int length);
  virtual KX_STATUS processTREs() { return KX_STS_Success; }
  // Reloads the field reader with the whole data part and hands it out (delete[]).
  KX_STATUS readWholeData(uint8_t*& data, uint32_t& length);
  // Reads the security block at the cursor; it becomes the segment's.
  void readSecurityBlock(Version version);

  std::unique_ptr<MetadataHelper> m_helper;
  std::unique_ptr<FieldReader> m_reader;
  KXIOStreamInf& m_stream;
  int64_t m_headerOffset;
  int64_t m_headerLength;
  int64_t m_dataOffset;
  int64_t m_dataLength;
  NITFReaderManager& m_manager;
  Version m_version = VersionUnknown;
  std::unique_ptr<SecurityBlock> m_securityBlock;
  int m_segmentNumber;
  const char* m_segmentID = nullptr;
  // Every TRE of both areas; a segment may carry any number of them.
  std::vector<std::unique_ptr<TREData>> m_tres;
  char m_filePartType[3];
  bool m_hasArea[2];
  struct Area {
    int64_t offset = 0;
    int64_t length = 0;
    int overflow = 0;
  } m_area[2];
  std::string m_prefix;
};

}  // namespace Kestrimond::Nitf
