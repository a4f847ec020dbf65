// Entry point of the NITF reader: opens a NITF 2.0, NITF 2.1 or NSIF 1.0 file, reads the
// file header and every segment, and creates one image stage per image segment.
// Image segments are numbered from 1, except in the inherited createImageStage.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "image/kxi_imageStageManager.h"
#include "nitf/FileHeader.h"

namespace Kestrimond {

class KXIOStreamInf;

// The segment kinds are declared with the file header.
namespace Nitf {
class ImageReader;
class SecurityMetadata;
}  // namespace Nitf

class NITFReaderManager : public KXIImageStageManager {
public:
  static NITFReaderManager* create();

  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);
  // The stream stays the caller's.
  KX_STATUS initialize(KXIOStreamInf* stream);

  // The reader of image segment `image` (1-based) with one reference, the caller's.
  KX_STATUS createReader(Nitf::ImageReader*& reader, uint32_t image);
  using KXIImageStageManager::createImageStage;
  KX_STATUS createImageStage(uint32_t index, KXIImageStage*& stage) override;
  // Copies every "NITF::IM" record of every image into the stage's metadata.
  KX_STATUS fixMetadata(KXIImageStage& stage);
  // Kept (not copied) for the JPEG 2000 readers created afterwards.
  KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count);
  void setCompat_2500B_N2(bool on) { m_compat2500BN2 = on; }
  bool getCompat_2500B_N2() const { return m_compat2500BN2; }

  const KXFileSpec* getFileSpec() const { return m_fileSpec.get(); }
  int64_t getFileSize() const { return m_fileSize; }
  const Nitf::FileHeader* getFileHeader() const { return m_fileHeader.get(); }
  const char* getVersionString() const { return m_versionString; }
  const Nitf::SecurityMetadata* getSecurityMetadata() const;
  const Nitf::FileMetadata* getFileMetadata() const;

  uint32_t getNumImageSegments() const { return count(Nitf::KindImage); }
  uint32_t getNumGraphicSegments() const { return count(Nitf::KindGraphic); }
  uint32_t getNumLabelSegments() const { return count(Nitf::KindLabel); }
  uint32_t getNumTextSegments() const { return count(Nitf::KindText); }
  uint32_t getNumDataSegments() const { return count(Nitf::KindData); }
  uint32_t getNumResSegments() const { return count(Nitf::KindReserved); }
  // Segment n (1-based) of its kind; null outside 1 .. count or where creation stopped.
  const Nitf::ImageSegment* getImageSegment(uint32_t n) const;
  const Nitf::GraphicSegment* getGraphicSegment(uint32_t n) const;
  const Nitf::LabelSegment* getLabelSegment(uint32_t n) const;
  const Nitf::TextSegment* getTextSegment(uint32_t n) const;
  const Nitf::DataSegment* getDataSegment(uint32_t n) const;
  const Nitf::ReservedSegment* getResSegment(uint32_t n) const;
  const char* getImageSegmentIID1(uint32_t n) const;

protected:
  NITFReaderManager();
  ~NITFReaderManager() override;

private:
  uint32_t count(Nitf::SegmentKind kind) const { return uint32_t(m_segments[kind].size()); }
  const Nitf::Segment* segment(Nitf::SegmentKind kind, uint32_t n) const;
  // The JPEG 2000 reader of a segment; takes over the data stream.
  KX_STATUS createJp2Reader(Nitf::ImageReader*& reader, std::unique_ptr<KXIOStreamInf>& data,
                            const Nitf::ImageSegment* segment, bool useWorldFile);

  std::unique_ptr<KXFileSpec> m_fileSpec;
  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int64_t m_fileSize = 0;
  bool m_useWorldFile = false;
  std::unique_ptr<Nitf::FileHeader> m_fileHeader;
  std::array<std::vector<std::unique_ptr<Nitf::Segment>>, Nitf::KindCount> m_segments;
  char m_versionString[26] = {};
  bool m_compat2500BN2 = false;
  const uint32_t* m_tileMask = nullptr;
  uint32_t m_tileMaskCount = 0;
};

}  // namespace Kestrimond
