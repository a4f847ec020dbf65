// The NITF file header: version, identification, the lengths of every segment, and the
// creation of the segments, which lie back to back after it in the order of its lists.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "nitf/FileMetadata.h"
#include "nitf/Segment.h"

namespace Kestrimond::Nitf {

class ImageSegment;
class GraphicSegment;
class LabelSegment;
class TextSegment;
class DataSegment;
class ReservedSegment;

// The six segment kinds in the order of the file header's lists.
enum SegmentKind : int { KindImage = 0, KindGraphic, KindLabel, KindText, KindData, KindReserved, KindCount };

class FileHeader : public Segment {
public:
  FileHeader(NITFReaderManager& manager, KXIOStreamInf& stream, int64_t fileSize);
  KX_STATUS initialize() override;

  // Creates and initialises the segments of every kind into segments[kind]; a failure
  // stops at once, keeping what was created (the remaining slots stay null).
  KX_STATUS createSegments(std::array<std::vector<std::unique_ptr<Segment>>, KindCount>& segments);

  Version getVersion() const { return m_fileVersion; }
  const uint8_t* getFBKGC() const { return m_FBKGC; }
  const FileMetadata& getFileMetadata() const { return m_fileMetadata; }
  int getCount(SegmentKind kind) const { return int(m_lengths[kind].size()); }
  int64_t getHL() const { return m_HL; }
  int getCLEVEL() const { return m_CLEVEL; }

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override { return KX_STS_Success; }
  KX_STATUS addMetadataLocal(KXIMetadataDatabase& db) const override;

private:
  KX_STATUS parseVersion();
  KX_STATUS readHeader_v2x();

  int64_t m_fileSize;
  Version m_fileVersion = VersionUnknown;
  char m_FHDR[5] = {};
  char m_FVER[6] = {};
  int m_CLEVEL = 0;
  char m_STYPE[5] = {};
  int m_FSCOP = 0;
  int m_FSCPYS = 0;
  uint8_t m_FBKGC[3] = {0, 0, 0};
  int64_t m_FL = 0;
  int64_t m_HL = 0;
  struct Lengths {
    int64_t header;
    int64_t data;
  };
  std::array<std::vector<Lengths>, KindCount> m_lengths;
  char m_FTITLE[81] = {};
  FileMetadata m_fileMetadata;
};

}  // namespace Kestrimond::Nitf
