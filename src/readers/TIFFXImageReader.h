// Reader of TIFF and BigTIFF images through libtiff, driven over the system's own file
// stream, with properties (layout, no-data, range, geo-referencing) from its own scan of
// the first directory. The stream is open only while the directory is scanned and while
// a strip is decoded; every size derived from the file is checked before allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

#include "image/kxi_geoImageReader.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class IFD;
class KXIOStreamInf;

enum : KX_STATUS {
  KX_STS_TIFFUnsupportedColorspace = 7339,
  KX_STS_TIFFUnsupportedPlanarConfig = 7340,
  KX_STS_TIFFUnsupportedBitsPerSample = 7341,
  KX_STS_TIFFInternalError = 7346,
  KX_STS_TIFFLibraryError = 7349,
};

class TIFFXImageReader : public KXIGeoImageReader {
public:
  static TIFFXImageReader* create();
  ~TIFFXImageReader() override;

  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);
  const char* getSourceName() const override { return m_spec.utf8(); }

  // Kinds: 1 GeoTIFF keys ignored, 2 keys used and no world file, 3 keys used.
  int32_t getKind() const { return m_kind; }

protected:
  explicit TIFFXImageReader(int32_t kind);

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override;

public:
  // What libtiff reported on this reader's handle since the last check.
  struct LibtiffErrors {
    bool pending = false;
    std::string message;
  };

private:
  KX_STATUS takeLibtiffError(const char* fallback);
  KX_STATUS open(IFD& ifd);
  KX_STATUS readPixelProps(const IFD& ifd);
  KX_STATUS readLayout(const IFD& ifd);
  KX_STATUS readDynamicRange(const IFD& ifd);
  KX_STATUS readTIFFMetadata(const IFD& ifd);
  KX_STATUS readGeoTIFF(const IFD& ifd, bool& used);
  KX_STATUS readWorldFile(bool& found);

  // Decodes block index into m_block (unpacked), rows rows of it.
  KX_STATUS loadBlock(uint32_t index, uint32_t rows, uint32_t valuesPerPixel);
  KX_STATUS fillStrip(KXISceneBuffer& buffer, const KXIScene& scene);
  KX_STATUS invertWhiteIsZero(KXISceneBuffer& buffer, const KXIScene& scene);

  int32_t m_kind;
  KXFileSpec m_spec;
  bool m_useWorldFile = false;
  TIFF* m_tiff = nullptr;
  KXIOStreamInf* m_stream = nullptr;
  uint32_t m_compression = 0;
  bool m_tiled = false;
  bool m_interleaved = true;
  uint16_t m_samplesPerPixel = 0;
  uint16_t m_bitsPerSample = 0;
  uint16_t m_photometric = 0;
  bool m_colourPalette = false;  // indices expanded through the lookup table
  bool m_palette = false;        // any palette (indices unpack as numbers, not levels)
  uint32_t m_blockWidth = 0;
  uint32_t m_blockHeight = 0;
  int32_t m_blocksAcross = 0;
  int32_t m_blocksDown = 0;
  std::unique_ptr<uint8_t[]> m_block;
  std::unique_ptr<uint8_t[]> m_packed;
  uint64_t m_blockBufferSize = 0;
  uint64_t m_packedSize = 0;
  LibtiffErrors m_errors;
};

// GeoTIFF keys ignored.
class TIFFImageReader : public TIFFXImageReader {
public:
  static TIFFImageReader* create();

protected:
  TIFFImageReader() : TIFFXImageReader(1) {}
};

// GeoTIFF keys used; never a world file.
class GeoTIFFImageReader : public TIFFXImageReader {
public:
  static GeoTIFFImageReader* create();
  KX_STATUS initialize(const KXFileSpec& spec) { return TIFFXImageReader::initialize(spec, false); }

protected:
  GeoTIFFImageReader() : TIFFXImageReader(2) {}
};

// Expands rows of 1-, 4- or 12-bit samples to 8- or 16-bit ones: count values from src
// into dst. 1-bit values become 255 and 0 (levels), or 1 and 0 when asIndices. 7346
// for any other depth.
KX_STATUS unpackBlock(const uint8_t* src, uint8_t* dst, uint64_t count, uint16_t bits, bool asIndices = false);

}  // namespace Kestrimond
