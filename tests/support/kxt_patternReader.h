// A synthetic reader: any size, band count, data type and colour space, optional
// geo-referencing and magnification range, with a pixel pattern that tests can compute
// independently (patternValue). It decodes any magnification by nearest-neighbour
// sampling of the full-resolution pattern, and can be told to fail at a given step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_geoImageReader.h"
#include "image/kxi_rc.h"
#include "support/kxt_callLog.h"

namespace kxt {

struct PatternSpec {
  uint32_t width = 64;
  uint32_t height = 48;
  uint16_t bands = 3;
  KXIDataType dataType = KXI_DATATYPE_UINT8;
  // KXI_COLORSPACE_INVALID picks gray for 1 band, RGB for 3, RGBA for 4, else
  // multispectral.
  KXIColorSpace colorSpace = KXI_COLORSPACE_INVALID;
  double minMag = 1.0;
  double maxMag = 1.0;
  bool supportsBandSelection = true;
  bool arbitraryMagnification = false;
  // Absent: the pixel-space default (implicit).
  std::optional<Kestrimond::KXIGeoCoord> geoCoord;
  // 0 keeps the reader default (16).
  uint32_t stripHeight = 0;
  std::string name = "pattern";
  // Failure injection: the status to return from decodeBegin, from the decodeStrip of
  // the given index (counted from 0 within one read), or from decodeEnd.
  Kestrimond::KX_STATUS failBegin = 0;
  int failStripIndex = -1;
  Kestrimond::KX_STATUS failStripStatus = 1;
  Kestrimond::KX_STATUS failEnd = 0;
};

// The value of band `band` at full-resolution pixel (col, row), in the band's type.
double patternValue(KXIDataType type, uint32_t col, uint32_t row, uint16_t band);

class PatternReader : public Kestrimond::KXIGeoImageReader {
public:
  // New reader with one reference (the caller's); null when it cannot be made.
  static PatternReader* create(const PatternSpec& spec, CallLog* log = nullptr);

  const char* getSourceName() const override { return m_spec.name.c_str(); }
  bool getPipelineInfo(Kestrimond::KXIPipelineInfo question) const override;

  const PatternSpec& spec() const { return m_spec; }
  int decodeBeginCount() const { return m_begins; }
  int decodeEndCount() const { return m_ends; }
  // The pixel of the last decodeBegin (to check what a band-selecting caller passed).
  const Kestrimond::KXIPixel& lastBeginPixel() const { return *m_lastPixel; }

  // Make the reader load its properties from metadata records (as format readers do).
  Kestrimond::KX_STATUS loadFromMetadata(const Kestrimond::KXIMetadataDatabase& records,
                                         bool readPixelProps, bool readGeoCoord);

protected:
  Kestrimond::KX_STATUS decodeBegin(const Kestrimond::KXIPixel& pixel, const Kestrimond::KXIScene& scene) override;
  Kestrimond::KX_STATUS decodeStrip(Kestrimond::KXISceneBuffer& buffer, const Kestrimond::KXIScene& stripScene) override;
  Kestrimond::KX_STATUS decodeEnd() override;

private:
  PatternReader(const PatternSpec& spec, CallLog* log);
  Kestrimond::KX_STATUS initialize();

  PatternSpec m_spec;
  CallLog* m_log;
  int m_begins = 0;
  int m_ends = 0;
  int m_stripIndex = 0;
  std::unique_ptr<Kestrimond::KXIPixel> m_lastPixel;
};

// A new pattern reader held by the returned holder alone (empty when it cannot be made).
Kestrimond::RC<PatternReader> makePatternReader(const PatternSpec& spec, CallLog* log = nullptr);

}  // namespace kxt
