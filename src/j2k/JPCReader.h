// The image reader of one codestream of a JPEG 2000 source: properties from the main
// header and the file's colour description, decoding parameters (quality layers, output
// precision, byte limit, persistence), and decoding of any scene at any resolution
// level, strip by strip, through the OpenJPEG adapter. Made only by the reader manager,
// which it retains: the manager owns the byte source the reader borrows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_geoImageReader.h"
#include "image/kxi_rc.h"
#include "j2k/j2k_support.h"

namespace Kestrimond {

class J2KCodestream;
class Jpeg2000CompressedSource;
class Jpeg2000ReaderManager;
class Jpeg2000ReaderSource;
class KXFileSpec;
class KXIMetadataDatabase;

class JPCReader : public KXIGeoImageReader {
public:
  static JPCReader* create();
  ~JPCReader() override;

  // rate: bits per pixel of the decode's byte limit (<= 0: none).
  KX_STATUS initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, uint32_t index, bool persistent,
                       float rate, const KXIMetadataDatabase& metadata);

  uint16_t getParameter_Layers() const { return m_layers; }
  uint16_t getParameter_MinLayers() const { return 1; }
  uint16_t getParameter_MaxLayers() const { return m_numLayers; }
  uint16_t getParameter_DefaultLayers() const { return m_numLayers; }
  KX_STATUS setParameter_Layers(uint16_t layers);

  uint8_t getParameter_Precision() const { return m_precision; }
  uint8_t getParameter_MinPrecision() const { return 1; }
  uint8_t getParameter_MaxPrecision() const { return m_maxPrecision; }
  uint8_t getParameter_DefaultPrecision() const { return m_defaultPrecision; }
  KX_STATUS setParameter_Precision(uint8_t precision);

  uint8_t getLevels() const { return m_levels; }
  void getParameter_TileSize(uint32_t& width, uint32_t& height) const;
  // Explicit precincts, one per resolution level, lowest first; count 0 without.
  void getParameter_Precincts(const int*& widths, const int*& heights, uint32_t& count) const;
  uint32_t getParameter_NumPrecincts() const { return uint32_t(m_precinctWidths.size()); }
  KX_STATUS getParameter_NthPrecinct(uint32_t& width, uint32_t& height, uint32_t index) const;
  J2KProgressionOrder getParameter_ProgressionOrder() const { return m_order; }
  void getParameter_CodeblockSize(uint32_t& width, uint32_t& height) const;
  bool getParameter_Wavelet97() const { return m_wavelet97; }
  bool getParameter_UsingYCbCr() const { return m_usingYCbCr; }
  bool getParameter_signed(uint16_t component) const;

  J2KCodestream* getUnderlyingCodestream() const { return m_codestream; }
  Jpeg2000CompressedSource* getCompressedSource() const;
  Jpeg2000ReaderSource* getReaderSource() const { return m_source; }
  uint32_t getCodestreamIndex() const { return m_index; }

  // A Jp2Profile file of this codestream's coding choices (current layer count; no
  // name, description, PLT, TLM or tile-part settings). The profile writer's status.
  KX_STATUS writeProfile(const KXFileSpec& file) const;

  // Ascending tile numbers whose samples come out as fill values; the list must live
  // while the reader decodes. Always 0.
  KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count);

  // The codestream component each band delivers: colours first, then alpha.
  const std::vector<uint16_t>& getBandComponents() const { return m_bandComponent; }

  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene&) const override { return 0; }
  const char* getSourceName() const override;

protected:
  JPCReader();

  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS decodeEnd() override;

private:
  KX_STATUS initCodestream(uint32_t index, bool persistent, float rate);
  KX_STATUS initImage(const KXIMetadataDatabase& metadata);
  KX_STATUS chooseColorSpace(KXIColorSpace& colorSpace);
  KX_STATUS decodeFailure();
  KX_STATUS beginDecode(const KXIPixel& pixel, const KXIScene& scene);
  KX_STATUS pullStrip(KXISceneBuffer& buffer, const KXIScene& stripScene);

  RC<Jpeg2000ReaderManager> m_manager;
  Jpeg2000ReaderSource* m_source = nullptr;
  J2KCodestream* m_codestream = nullptr;
  uint32_t m_index = 0;
  bool m_persistent = true;
  int m_numDecodes = 0;

  int64_t m_originX = 0, m_originY = 0;
  uint32_t m_tileWidth = 0, m_tileHeight = 0;
  uint8_t m_levels = 0;
  uint16_t m_numLayers = 1;
  J2KProgressionOrder m_order = J2K_ORDER_LRCP;
  uint32_t m_codeblockWidth = 0, m_codeblockHeight = 0;
  bool m_wavelet97 = false;
  bool m_usingYCbCr = false;
  std::vector<int> m_precinctWidths, m_precinctHeights;

  uint16_t m_layers = 1;
  uint8_t m_precision = 8, m_defaultPrecision = 8, m_maxPrecision = 8;
  std::vector<uint8_t> m_componentPrecision;
  std::vector<bool> m_componentSigned;
  std::vector<uint16_t> m_bandComponent;

  // The decode in progress: the adapter and the bridge to the manager's sinks.
  struct Decode;
  std::unique_ptr<Decode> m_decode;
  std::vector<uint16_t> m_decodeComponents;
  std::vector<uint8_t> m_decodePrecisions;
};

}  // namespace Kestrimond
