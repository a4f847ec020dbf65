// Reader of JPEG images of 8-bit or 12-bit samples from a file or any stream. The 8-bit
// libjpeg is tried first and the 12-bit one takes over when it cannot read the image.
// The stream is open only while the decoder fills its input buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geoImageReader.h"
#include "readers/JpegImageReaderBuild.h"

namespace Kestrimond {

class KXFileSpec;
class KXIOStreamInf;

enum : KX_STATUS {
  KX_STS_JPEGUnknownColorspace = 7251,
  KX_STS_JPEGInternalError = 7252,
};

class JpegImageReader : public KXIGeoImageReader {
public:
  static JpegImageReader* create();
  ~JpegImageReader() override;

  // NITF blocks: three YCbCr components numbered 0, 1, 2 are delivered unconverted.
  // Call before initialize.
  void enableNITFOverrideYCC() { m_nitfOverrideYCC = true; }
  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);
  // The stream stays the caller's unless takeOwnership.
  KX_STATUS initialize(KXIOStreamInf* stream, bool takeOwnership);

  const char* getSourceName() const override;
  // Whether the 8-bit libjpeg reads the image (else the 12-bit one).
  bool usesEightBitBuild() const { return m_eightBit; }

protected:
  JpegImageReader() : KXIGeoImageReader(false) {}

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS commonSetup();

  KXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int64_t m_dataLength = 0;
  std::unique_ptr<JpegBuildDecoder> m_decoder;
  bool m_eightBit = true;
  bool m_nitfOverrideYCC = false;
};

}  // namespace Kestrimond
