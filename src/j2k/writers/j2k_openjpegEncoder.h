// Encoding raw JPEG 2000 codestreams through OpenJPEG: the one file of the writers that
// knows the library. Every handle is owned here; OpenJPEG's messages are recorded and a
// failed call reports the first error after it returns. Tiles are handed over in raster
// order, planar, component values already in their precision (see j2kPackSamples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

struct J2KEncodeSettings {
  uint32_t width = 0, height = 0;
  uint16_t components = 0;
  uint8_t precision = 8;
  bool isSigned = false;
  uint32_t tileWidth = 0, tileHeight = 0;  // 0: one tile
  uint32_t resolutions = 6;                // levels + 1
  uint32_t codeblockWidth = 64, codeblockHeight = 64;
  // Precinct sizes, highest resolution first (empty: the largest).
  std::vector<uint32_t> precinctWidths, precinctHeights;
  int order = 0;  // 0 LRCP ... 4 CPRL
  bool irreversible = false;
  bool colourTransform = false;
  uint16_t rsiz = 0;  // the codestream's Rsiz (0: none asked)
  // Per layer, the compression ratio its end should reach, strictly falling; 0 in the
  // last entry: lossless. Empty: one lossless layer.
  std::vector<float> layerRatios;
  // OpenJPEG always writes a comment of its own ("Created by OpenJPEG version ..."); the
  // main header's comments are left out of the output when this is false.
  bool comments = true;
};

// At most this many quality layers (OpenJPEG's limit).
inline constexpr uint32_t kJ2KMaxEncodeLayers = 100;

class J2KTileEncoder {
public:
  explicit J2KTileEncoder(KXIOStreamInf& out);
  ~J2KTileEncoder();
  J2KTileEncoder(const J2KTileEncoder&) = delete;
  J2KTileEncoder& operator=(const J2KTileEncoder&) = delete;

  // Writes the main header; false with error() on failure.
  bool start(const J2KEncodeSettings& settings);
  // Tile `index` (raster order): planar component data, (precision + 7) / 8 bytes per
  // sample (4 above 16 bits), native byte order.
  bool writeTile(uint32_t index, const uint8_t* data, size_t bytes);
  bool finish();
  const std::string& error() const;

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

// Bytes per sample handed to writeTile for a precision.
inline unsigned j2kEncodeSampleBytes(unsigned precision) { return precision <= 8 ? 1 : precision <= 16 ? 2 : 4; }

// One row of samples of a source data type (unsigned or signed, `depth` bits) into
// component values of precision P, stored as j2kEncodeSampleBytes(P) bytes each. The
// values are the samples' low P bits: unsigned s AND M; signed ((s + B) AND M) - B, with
// B = 2^(P-1) and M = 2^P - 1, in 64 bits so that P = 32 cannot overflow.
void j2kPackSamples(const void* src, size_t srcStride, unsigned srcBytes, bool srcSigned, size_t count,
                    unsigned precision, bool componentSigned, uint8_t* dst);

// Ratios for OpenJPEG's layers: the caller's ratio per layer (0: none asked); layers
// without one get a ratio spread between their neighbours (see the .cpp).
std::vector<float> j2kSpreadLayerRatios(const std::vector<float>& asked);

}  // namespace Kestrimond
