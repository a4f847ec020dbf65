// An image segment (file part type "IM"): its subheader, whether and how its pixels can
// be decoded, its mask table and the table of block offsets. Block offsets are 64-bit
// and checked against the data part before a reader ever uses them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nitf/ImageSegmentMetadata.h"
#include "nitf/Segment.h"

namespace Kestrimond {
class KXIGeoCoord;
class KXIOSubStream;
class KXIPixel;
}  // namespace Kestrimond

namespace Kestrimond::Nitf {

enum ImageFormat : int32_t {
  FormatNone = 0,
  FormatRaw = 1,
  FormatBilevel = 2,
  FormatJpeg = 3,
  FormatVQ = 4,
  FormatLosslessJpeg = 5,
  FormatDownsampledJpeg = 6,
  FormatJpeg2000 = 7,
};

enum ImageLayout : int32_t {
  LayoutNone = 0,
  LayoutBlock = 1,
  LayoutPixel = 2,
  LayoutRow = 3,
  LayoutSequential = 4,
};

class ImageSegment : public Segment {
public:
  // Table entry of a block that is not stored (masked out).
  static constexpr uint64_t NotStored = ~uint64_t{0};

  ImageSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
               int64_t headerLength, int64_t dataOffset, int64_t dataLength);
  ~ImageSegment() override;
  KX_STATUS initialize() override;

  int32_t getWidth() const { return m_NCOLS; }
  int32_t getHeight() const { return m_NROWS; }
  int32_t getNBANDS() const { return m_NBANDS; }
  int32_t getNBPP() const { return m_NBPP; }
  int32_t getABPP() const { return m_ABPP; }
  int32_t getBlocksPerRow() const { return m_NBPR; }
  int32_t getBlocksPerCol() const { return m_NBPC; }
  int32_t getBlockWidth() const { return m_NPPBH; }
  int32_t getBlockHeight() const { return m_NPPBV; }
  int32_t getILOCr() const { return m_ILOCr; }
  int32_t getILOCc() const { return m_ILOCc; }
  ImageFormat getFormat() const { return m_format; }
  ImageLayout getLayout() const { return m_layout; }
  const KXIPixel* getPixelProps() const { return m_pixel.get(); }
  // The pad output pixel code as stored (big-endian), or null.
  const uint8_t* getPadValue() const { return m_pad.empty() ? nullptr : m_pad.data(); }
  uint32_t getPadValueLength() const { return uint32_t(m_pad.size()); }
  // The pad code as one sample of `size` bytes in host order: the stored big-endian
  // number, zero-extended when shorter. False without a pad code.
  bool getPadSample(uint32_t size, uint8_t* sample) const;
  const ImageSegmentMetadata* getImageMetadata() const { return m_metadata.get(); }
  const char* getIID1() const { return m_metadata ? m_metadata->getIID1() : nullptr; }
  const char* getIC() const { return m_IC; }
  const char* getIMODE() const { return m_IMODE; }
  const char* getIREP() const { return m_IREP; }
  const char* getPVTYPE() const { return m_PVTYPE; }
  const char* getICORDS() const { return m_ICORDS; }
  const char* getIGEOLO() const { return m_IGEOLO; }
  const char* getCOMRAT() const { return m_COMRAT; }
  KX_STATUS isSupported() const { return m_supported; }
  bool isMasked() const { return m_masked; }
  bool isBlocked() const { return m_NBPR >= 2 || m_NBPC > 1; }
  // Blocked, or one block whose size is not the image's (padded): such segments are
  // decoded block by block.
  bool usesBlockReader() const;
  bool hasGeoInfo() const { return m_ICORDS[0] != ' '; }
  uint32_t getIMDATOFF() const { return m_IMDATOFF; }

  // Offset of block `index` from the start of the block data; NotStored for an
  // absent block or an index outside the table.
  uint64_t getBlockOffset(uint64_t index) const;
  // The first recorded offset after `index` up to the end of the block data; 0 when none.
  uint64_t getNextBlockOffset(uint64_t index) const;
  uint64_t getNumBlockEntries() const;
  // Bytes of the segment's block data (after the mask table).
  int64_t getBlockDataLength() const { return m_dataLength - int64_t(m_IMDATOFF); }

  KX_STATUS setGeoCoord(KXIGeoCoord& geo) const;
  // A new window (the caller's) onto a duplicate of the file stream over the block data,
  // open and at its start.
  KX_STATUS createDataStream(KXIOSubStream*& stream) const;

protected:
  KX_STATUS readHeader() override;
  KX_STATUS readData() override { return KX_STS_Success; }
  KX_STATUS addMetadataLocal(KXIMetadataDatabase& db) const override;

private:
  KX_STATUS determineImageFormat();
  KX_STATUS determinePixelFormat();
  KX_STATUS checkGeometry() const;
  KX_STATUS readMaskTable();
  KX_STATUS buildComputedTable();

  std::unique_ptr<ImageSegmentMetadata> m_metadata;
  int32_t m_NROWS = 0, m_NCOLS = 0;
  char m_PVTYPE[4] = {}, m_IREP[9] = {}, m_ICAT[9] = {};
  int32_t m_ABPP = 0;
  char m_PJUST[2] = {}, m_ICORDS[2] = {' ', 0};
  char m_IGEOLO[61] = {};
  char m_IC[3] = {}, m_COMRAT[5] = {' ', ' ', ' ', ' ', 0};
  int32_t m_NBANDS = 0;
  struct Band {
    std::string IREPBAND, ISUBCAT;
    int NLUTS = 0, NELUT = 0;
    std::vector<std::vector<uint8_t>> luts;
  };
  std::vector<Band> m_bands;
  bool m_hasLUTs = false;
  char m_IMODE[2] = {};
  int32_t m_NBPR = 0, m_NBPC = 0, m_NPPBH = 0, m_NPPBV = 0, m_NBPP = 0, m_IDLVL = 0, m_IALVL = 0;
  int32_t m_ILOCr = 0, m_ILOCc = 0;
  char m_IMAG[5] = {};

  bool m_masked = false;
  ImageFormat m_format = FormatNone;
  ImageLayout m_layout = LayoutNone;
  std::unique_ptr<KXIPixel> m_pixel;
  KX_STATUS m_supported = 2;
  double m_corners[8] = {};
  int32_t m_zone = 0;
  uint32_t m_IMDATOFF = 0;
  uint16_t m_BMRLNTH = 0, m_TMRLNTH = 0, m_TPXCDLNTH = 0;
  std::vector<uint8_t> m_pad;
  // Entries per block plus the length of the block data; empty without a table.
  std::vector<uint64_t> m_offsets;
};

}  // namespace Kestrimond::Nitf
