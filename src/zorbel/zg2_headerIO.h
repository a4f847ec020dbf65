// The sections of a ZG2 file, read and written exactly as stored: the file header with
// its subband offsets and optional sections, the subband header, the block header and
// the band data (Huffman tables, bin width, record table). Counts taken from a file
// are checked against the bytes that remain before anything is allocated.
#pragma once

#include <cstdint>
#include <vector>

#include "support/kx_status.h"
#include "zorbel/zg2_rect.h"

namespace Kestrimond {

class Encryption;
class KXIOStreamInf;

class ZG2FileHeader {
public:
  ZG2FileHeader();
  ZG2FileHeader(uint32_t bands, uint32_t levels, uint32_t width, uint32_t height);

  // The one major version both the generation probe and this reader take as ZG2.
  static bool isZG2MajorVersion(uint8_t major) { return major == 1; }
  // 8105 unless the version is one this reader understands (1.0.x and 1.1.x).
  static KX_STATUS checkVersion(const uint8_t version[3]);

  void setSubbandOffset(uint32_t i, uint32_t offset) { m_offsets[i] = offset; }
  void setMetadataOffset(uint32_t offset) { m_metadataOffset = offset; }
  void setVirtualSupport(const ZG2Rect& rect, int32_t level);

  // 8104 wrong magic, 8105 version, 8101 short read or a level count whose offset table
  // cannot be in the stream.
  KX_STATUS read(KXIOStreamInf& stream);
  KX_STATUS write(KXIOStreamInf& stream) const;

  const uint8_t* getVersion() const { return m_version; }
  uint32_t getNumBands() const { return m_bands; }
  uint32_t getNumLevels() const { return m_levels; }
  uint32_t getWidth() const { return m_width; }
  uint32_t getHeight() const { return m_height; }
  uint32_t getNumSubbandOffsets() const { return uint32_t(m_offsets.size()); }
  uint32_t getSubbandOffset(uint32_t i) const { return m_offsets[i]; }
  uint32_t getMetadataOffset() const { return m_metadataOffset; }
  bool hasVirtualSupport() const { return m_hasVirtualSupport; }
  const ZG2Rect& getVirtualSupport() const { return m_support; }
  int32_t getVirtualLevel() const { return m_virtualLevel; }
  uint32_t getDataStart() const { return m_dataStart; }

private:
  uint8_t m_version[3] = {1, 0, 1};
  uint32_t m_bands = 0, m_levels = 0, m_width = 0, m_height = 0;
  std::vector<uint32_t> m_offsets;
  uint32_t m_metadataOffset = 0;
  bool m_hasVirtualSupport = false;
  ZG2Rect m_support;
  int32_t m_virtualLevel = 0;
  uint32_t m_dataStart = 0;
};

class ZG2SubbandHeader {
public:
  ZG2SubbandHeader() = default;
  ZG2SubbandHeader(uint32_t blockCount, const uint8_t dither[2]);

  KX_STATUS read(KXIOStreamInf& stream);
  KX_STATUS write(KXIOStreamInf& stream) const;

  static int64_t getBlockOffset(uint32_t bands, uint32_t b) { return 8 + int64_t(b) * (4 * int64_t(bands) + 16); }
  // Placeholders for the block-header table; 8101 when fewer bytes were written.
  static KX_STATUS writeFakeBlocks(uint32_t bands, uint32_t n, KXIOStreamInf& stream);

  uint32_t getNumBlocks() const { return m_blockCount; }
  const uint8_t* getDither() const { return m_dither; }

private:
  uint32_t m_blockCount = 0;
  uint8_t m_dither[2] = {0, 0};
};

class ZG2BlockHeader {
public:
  explicit ZG2BlockHeader(uint32_t bands) : m_offsets(bands, 0) {}
  ZG2BlockHeader(uint32_t bands, const ZG2Rect& rect) : m_rect(rect), m_offsets(bands, 0) {}

  void setDataOffset(uint32_t i, uint32_t offset) { m_offsets[i] = offset; }
  KX_STATUS read(KXIOStreamInf& stream);
  KX_STATUS write(KXIOStreamInf& stream) const;

  uint32_t getNumBands() const { return uint32_t(m_offsets.size()); }
  uint32_t getDataOffset(uint32_t i) const { return m_offsets[i]; }
  const ZG2Rect& getRect() const { return m_rect; }

private:
  ZG2Rect m_rect;
  std::vector<uint32_t> m_offsets;
};

class ZG2BandData {
public:
  ZG2BandData() = default;
  // Record count from the block and record sizes; zero offsets, no Huffman tables.
  ZG2BandData(int32_t blockWidth, int32_t blockHeight, int32_t recordWidth, int32_t recordHeight, float binWidth);

  void setRecordOffset(uint32_t i, uint32_t offset) { m_offsets[i] = offset; }
  void setHuffman(const uint8_t counts[16], const uint8_t* symbols);

  // `available`: bytes that may belong to this section from the stream position (the
  // band's end), or -1 for the rest of the stream. 8106 without FF AA; 8101 on a short
  // read, a record size of 0, or a record table that cannot fit.
  KX_STATUS read(KXIOStreamInf& stream, int32_t blockWidth, int32_t blockHeight, const Encryption* cipher,
                 int64_t available = -1);
  KX_STATUS write(KXIOStreamInf& stream, const Encryption* cipher) const;

  const uint8_t* getBits() const { return m_counts; }
  const uint8_t* getHuffval() const { return m_symbols.data(); }
  uint32_t getNumSymbols() const { return uint32_t(m_symbols.size()); }
  float getBinWidth() const { return m_binWidth; }
  int32_t getRecordWidth() const { return m_recordWidth; }
  int32_t getRecordHeight() const { return m_recordHeight; }
  uint32_t getNumRecords() const { return uint32_t(m_offsets.size()); }
  uint32_t getRecordOffset(uint32_t i) const { return m_offsets[i]; }

private:
  int32_t m_recordWidth = 0, m_recordHeight = 0;
  float m_binWidth = 0.0f;
  std::vector<uint32_t> m_offsets;
  uint8_t m_counts[16] = {};
  std::vector<uint8_t> m_symbols;
};

// Bytes from the stream's position to its end; -1 when the stream cannot tell.
int64_t zg2BytesRemaining(KXIOStreamInf& stream);

}  // namespace Kestrimond
