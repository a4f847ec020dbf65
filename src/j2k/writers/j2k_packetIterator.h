// The packets of one tile in codestream order, and the precinct and code-block geometry
// a packet header describes. Everything is derived from the SIZ values and the tile's
// coding styles; counts are checked against a caller's limit before anything is sized
// by them, so a hostile header cannot make the iterator allocate or loop without bound.
#pragma once

#include <cstdint>
#include <vector>

#include "j2k/j2k_markerReader.h"
#include "support/kx_status.h"

namespace Kestrimond {

// One progression of a POC segment (or the whole tile's when there is none): layers
// [0, layerEnd), resolutions [resStart, resEnd), components [compStart, compEnd).
struct J2KProgression {
  uint32_t resStart = 0, resEnd = 0;
  uint32_t compStart = 0, compEnd = 0;
  uint32_t layerEnd = 0;
  uint8_t order = 0;  // 0 LRCP ... 4 CPRL
};

// The coding parameters in force for one tile: the main header's, overridden by the
// tile's own COD, COC and POC segments.
struct J2KTileCoding {
  uint8_t scod = 0;  // SOP (bit 1) and EPH (bit 2) of the COD in force
  uint32_t layers = 0;
  uint8_t order = 0;
  std::vector<J2KCodingStyle> styles;  // per component
  std::vector<J2KProgression> progressions;  // empty: one over everything in `order`
};

// Parses the body of a POC segment into progressions (CEpoc 0 stands for 256 with
// one-byte component indices).
KX_STATUS j2kParsePOC(const std::vector<uint8_t>& body, uint32_t numComponents, std::vector<J2KProgression>& out);

struct J2KPacketId {
  uint32_t layer = 0;
  uint32_t resolution = 0;
  uint32_t component = 0;
  uint32_t precinct = 0;
};

// One subband of a precinct: its code-block grid, first block (cbx0, cby0) and count.
struct J2KPrecinctBand {
  uint32_t blocksWide = 0, blocksHigh = 0;
};

// Geometry of one tile-component resolution.
struct J2KResolutionGeometry {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // resolution coordinates
  uint32_t ppx = 15, ppy = 15;             // precinct exponents
  uint32_t precinctsWide = 0, precinctsHigh = 0;
  uint64_t numPrecincts() const { return uint64_t(precinctsWide) * precinctsHigh; }
};

class J2KTileGeometry {
public:
  // Geometry of tile `tile` under the coding; 50905 when its values are out of range.
  KX_STATUS init(const J2KCodestreamInfo& info, uint32_t tile, const J2KTileCoding& coding);

  uint32_t numComponents() const { return uint32_t(m_components.size()); }
  uint32_t numResolutions(uint32_t c) const { return uint32_t(m_components[c].resolutions.size()); }
  const J2KResolutionGeometry& resolution(uint32_t c, uint32_t r) const { return m_components[c].resolutions[r]; }
  // The subbands of precinct p of resolution r of component c (one for r = 0, three
  // otherwise), as code-block grids.
  void precinctBands(uint32_t c, uint32_t r, uint32_t p, std::vector<J2KPrecinctBand>& bands) const;
  // Total packets of the tile (layers x precincts).
  uint64_t numPackets() const { return m_numPackets; }

  // The packets in codestream order; 50905 when there are more than `limit` of them
  // (each packet takes at least one byte of the tile's data).
  KX_STATUS listPackets(uint64_t limit, std::vector<J2KPacketId>& packets) const;

private:
  struct Component {
    uint32_t xr = 1, yr = 1;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // tile-component coordinates
    uint32_t levels = 0;
    uint32_t xcb = 6, ycb = 6;
    std::vector<J2KResolutionGeometry> resolutions;
  };
  int64_t m_tx0 = 0, m_ty0 = 0, m_tx1 = 0, m_ty1 = 0;
  uint32_t m_layers = 0;
  uint8_t m_order = 0;
  std::vector<J2KProgression> m_progressions;
  std::vector<Component> m_components;
  uint64_t m_numPackets = 0;
};

}  // namespace Kestrimond
