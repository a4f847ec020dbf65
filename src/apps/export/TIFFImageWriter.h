// Writer of one uncompressed, strip-organised TIFF or BigTIFF image through libtiff
// over the geo file writer's stream; GeoTIFFImageWriter adds the GeoTIFF keys of the
// scene and the no-data tag. libtiff's errors are recorded on the writer's own handle
// (never process-wide) and become statuses after each call.
#pragma once

#include <cstdint>
#include <string>

#include "j2k/writers/kxi_geoFileImageWriter.h"
#include "support/kx_reusableBuffer.h"

typedef struct tiff TIFF;

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_TIFFCannotWrite = 50401;         // "Cannot write to file %F"
inline constexpr KX_STATUS KX_STS_WriterUnsupportedColorspace = 50402;
inline constexpr KX_STATUS KX_STS_WriterUnsupportedDatatype = 50403;
inline constexpr KX_STATUS KX_STS_WriterMemoryAllocation = 50404;
inline constexpr KX_STATUS KX_STS_TIFFFieldInfoNotSet = 50410;
inline constexpr KX_STATUS KX_STS_TIFFWriteLibraryError = 50411;   // "TIFF: library error - %s"
inline constexpr KX_STATUS KX_STS_TIFFUnsupportedOutput = 50413;
inline constexpr KX_STATUS KX_STS_TIFFWriteDataFailed = 50414;
inline constexpr KX_STATUS KX_STS_TIFFMetadataError = 50416;
inline constexpr KX_STATUS KX_STS_TIFFTooLarge = 50417;

class TIFFImageWriter : public KXIGeoFileImageWriter {
public:
  explicit TIFFImageWriter(bool writeGeoTIFF);
  ~TIFFImageWriter() override;

  KX_STATUS initialize(KXIImageStage* source);
  void setWriteResolution(bool write) { m_writeResolution = write; }
  void setAllowWritingBigTIFF(bool allow) { m_allowBigTIFF = allow; }
  void setForceWritingBigTIFF(bool force) { m_forceBigTIFF = force; }

  KX_STATUS writeBegin(const KXIScene& scene) override;
  KX_STATUS writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) override;
  KX_STATUS writeEnd() override;
  KX_STATUS deleteOutput() override;

  // True when a scene of that many pixel bytes needs BigTIFF: bytes + 1 000 000 > 2^32.
  static bool needsBigTIFF(uint64_t pixelBytes);

  // What libtiff reported on this writer's handle since the last check.
  struct LibtiffErrors {
    bool pending = false;
    std::string message;
  };

private:
  KX_STATUS setTags(const KXIScene& scene);
  KX_STATUS setGeoTIFFTags(const KXIScene& scene);
  // The recorded libtiff error pushed as 50411, or fallback when none was recorded.
  KX_STATUS takeError(KX_STATUS fallback);
  void closeTIFF();

  TIFF* m_tiff = nullptr;
  bool m_writeResolution = true;
  bool m_allowBigTIFF = false;
  bool m_writeGeoTIFF;
  bool m_forceBigTIFF = false;
  uint32_t m_nextRow = 0;
  uint16_t m_compression = 1;
  KXReusableBuffer m_stripBuffer;
  LibtiffErrors m_errors;
};

class GeoTIFFImageWriter : public TIFFImageWriter {
public:
  GeoTIFFImageWriter();
};

}  // namespace Kestrimond
