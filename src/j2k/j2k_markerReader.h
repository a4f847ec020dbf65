// The one reader of codestream markers: the main header (SIZ, COD/COC, QCD/QCC, RGN,
// POC, TLM, PLM, PPM, CRG, COM and any other segment, kept as found) and an index of
// the tile-parts with the markers of their headers. Every segment length is checked
// against the bytes that remain, and the image, tile and coding parameters are checked
// for the sizes that would make a decoder allocate beyond what the bytes can describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

enum : uint16_t {
  J2K_MARKER_SOC = 0xFF4F,
  J2K_MARKER_SIZ = 0xFF51,
  J2K_MARKER_COD = 0xFF52,
  J2K_MARKER_COC = 0xFF53,
  J2K_MARKER_TLM = 0xFF55,
  J2K_MARKER_PLM = 0xFF57,
  J2K_MARKER_PLT = 0xFF58,
  J2K_MARKER_QCD = 0xFF5C,
  J2K_MARKER_QCC = 0xFF5D,
  J2K_MARKER_RGN = 0xFF5E,
  J2K_MARKER_POC = 0xFF5F,
  J2K_MARKER_PPM = 0xFF60,
  J2K_MARKER_PPT = 0xFF61,
  J2K_MARKER_CRG = 0xFF63,
  J2K_MARKER_COM = 0xFF64,
  J2K_MARKER_SOT = 0xFF90,
  J2K_MARKER_SOP = 0xFF91,
  J2K_MARKER_EPH = 0xFF92,
  J2K_MARKER_SOD = 0xFF93,
  J2K_MARKER_EOC = 0xFFD9,
};

// One marker (segment) as found: offset of its FF byte; length is the segment's length
// field (0 for SOC, SOD and EOC, which have none).
struct J2KMarkerSegment {
  uint16_t marker = 0;
  int64_t offset = 0;
  uint32_t length = 0;
};

struct J2KComponentSize {
  uint8_t depth = 0;  // 1 to 38
  bool isSigned = false;
  uint8_t xr = 1, yr = 1;  // sub-sampling
};

// A coding style (COD, or COC for one component; COC leaves the progression, layers
// and colour transform of the COD).
struct J2KCodingStyle {
  uint8_t scod = 0;          // bit 0: explicit precincts; 1: SOP; 2: EPH
  uint8_t order = 0;         // progression order field, 0 LRCP ... 4 CPRL
  uint16_t layers = 0;
  uint8_t mct = 0;           // multiple component transform
  uint8_t levels = 0;        // decomposition levels
  uint8_t xcb = 0, ycb = 0;  // code-block size exponents, stored value + 2
  uint8_t cbStyle = 0;
  uint8_t transform = 0;     // 0: 9/7 irreversible, 1: 5/3 reversible
  // Per resolution, lowest first: PPx in bits 0-3, PPy in bits 4-7 (15 each when the
  // precincts are not explicit).
  std::vector<uint8_t> precincts;
  bool explicitPrecincts() const { return (scod & 1) != 0; }
  int32_t precinctWidth(int resolution) const { return int32_t(1) << (precincts[size_t(resolution)] & 0x0f); }
  int32_t precinctHeight(int resolution) const { return int32_t(1) << (precincts[size_t(resolution)] >> 4); }
};

struct J2KTilePart {
  uint16_t tile = 0;
  uint8_t partIndex = 0;  // TPsot
  uint8_t numParts = 0;   // TNsot; 0 when unknown
  int64_t offset = 0;     // of the SOT marker
  int64_t length = 0;     // Psot, or up to EOC (the end of the data) when Psot is 0
  bool lengthToEnd = false;
  bool truncated = false;  // cut by the data's end: length clipped to it
  int64_t dataOffset = 0;  // first byte after SOD
  std::vector<J2KMarkerSegment> markers;  // SOT, the header's segments, SOD
};

struct J2KCodestreamInfo {
  int64_t offset = 0;  // of SOC in the stream
  int64_t length = 0;  // bytes of the codestream
  uint16_t rsiz = 0;
  uint32_t xsiz = 0, ysiz = 0, xosiz = 0, yosiz = 0;
  uint32_t xtsiz = 0, ytsiz = 0, xtosiz = 0, ytosiz = 0;
  std::vector<J2KComponentSize> components;
  J2KCodingStyle cod;
  // Per component: the COC of the main header when there is one, else a copy of cod.
  std::vector<J2KCodingStyle> componentStyles;
  std::vector<bool> hasCoc;
  std::vector<uint8_t> qcd;              // Sqcd and SPqcd as found
  std::vector<std::vector<uint8_t>> qcc;  // per component, empty without QCC
  std::vector<J2KMarkerSegment> mainMarkers;  // SOC to the last segment before SOT
  std::vector<std::string> comments;     // COM segments of registration 1 (text)
  std::vector<J2KTilePart> tileParts;    // in codestream order
  bool hasEOC = false;
  int64_t eocOffset = -1;

  int getNumComponents() const { return int(components.size()); }
  uint32_t getNumTilesX() const;
  uint32_t getNumTilesY() const;
  uint64_t getNumTiles() const { return uint64_t(getNumTilesX()) * getNumTilesY(); }
  // Size of a component on the reference grid after its sub-sampling.
  void getComponentDims(int component, int64_t& width, int64_t& height) const;
  // The smallest number of decomposition levels over the components.
  int getMinLevels() const;
  bool hasMarker(uint16_t marker) const;
  // How many main-header segments of that marker.
  int countMarker(uint16_t marker) const;
};

class J2KMarkerReader {
public:
  // Tile-components a decoder is asked to hold at most.
  static constexpr uint64_t MaxTileComponents = uint64_t(1) << 20;

  // Reads the codestream in [start, start + length) of the stream (length < 0: to the
  // stream's end). With indexTileParts the tile-parts are walked to EOC too. 50905 with
  // a text for malformed data; 8 when memory runs out. A tile-part cut by the data's end
  // is malformed, unless keepCutTilePart: then the index keeps the tile-parts whose
  // header lies in the data, the last one clipped to the data's end (truncated), and
  // succeeds.
  static KX_STATUS read(KXIOStreamInf& stream, int64_t start, int64_t length, bool indexTileParts,
                        J2KCodestreamInfo& info, bool keepCutTilePart = false);

  // A COD segment's body (the bytes after its length field), as the main header reads it;
  // also for the COD of a tile-part header.
  static KX_STATUS parseCOD(const std::vector<uint8_t>& body, J2KCodingStyle& cod);
  // A COC segment's body for the components of info: the component it names and its
  // style (scod holds Scoc).
  static KX_STATUS parseCOC(const std::vector<uint8_t>& body, const J2KCodestreamInfo& info, unsigned& component,
                            J2KCodingStyle& style);
};

}  // namespace Kestrimond
