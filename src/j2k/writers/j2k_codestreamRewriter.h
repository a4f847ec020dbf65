// Writes a codestream anew around the unchanged packets of another: the main- and
// tile-header marker segments are copied, every packet byte for byte, and SOT, TLM and
// PLT are written for the tile-part layout asked. Packets are found by the packet
// iterator and measured by the source's PLT when it agrees with the data, else by the
// packet-header parser. Packed packet headers (PPM, PPT) are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/j2k_packetHeaderParser.h"
#include "j2k/writers/j2k_packetIterator.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

struct J2KRewriteLayout {
  J2KTilePartFlags tileParts = J2K_TILEPART_NONE;  // new tile-part at R, L, C changes
  bool plt = false;
  bool pltLayerSplit = false;  // a new PLT segment where the layer changes
  uint8_t tlm = 0;             // most TLM segments; 0: none
};

class J2KCodestreamRewriter {
public:
  // A tile-part holds at most this many PLT segments (Zplt is 8 bits).
  static constexpr uint32_t MaxPLTSegments = 256;
  // Largest Iplt payload of one PLT segment (Lplt is 16 bits, 3 of them its header).
  static constexpr uint32_t MaxPLTPayload = 65532;

  struct Tile {
    uint32_t index = 0;
    std::vector<J2KMarkerSegment> header;  // segments copied into the first tile-part
    std::unique_ptr<J2KTileData> data;
    std::vector<J2KPacketId> packets;
    std::vector<uint64_t> lengths;
    bool measuredByPLT = false;
  };

  // Reads the codestream in [start, start + length) of the stream (length < 0: to its
  // end) and measures every packet. With ignorePLT the packet headers are always parsed.
  // 50905 with a text for anything that cannot be rewritten; 8 when memory runs out.
  KX_STATUS open(KXIOStreamInf& stream, int64_t start, int64_t length, bool ignorePLT = false);

  const J2KCodestreamInfo& info() const { return m_info; }
  const std::vector<Tile>& tiles() const { return m_tiles; }
  uint32_t numLayers() const { return m_layers; }
  // Bytes of the packets of each layer over all tiles.
  const std::vector<uint64_t>& layerBytes() const { return m_layerBytes; }

  // Writes the new codestream at the output's position.
  KX_STATUS write(KXIOStreamInf& out, const J2KRewriteLayout& layout) { return write(&out, layout, nullptr); }
  // Without an output only the length the codestream would have is computed.
  KX_STATUS write(KXIOStreamInf* out, const J2KRewriteLayout& layout, uint64_t* length);

private:
  KX_STATUS readBody(const J2KMarkerSegment& segment, std::vector<uint8_t>& body);
  KX_STATUS planTile(Tile& tile, const std::vector<const J2KTilePart*>& parts, bool ignorePLT);

  KXIOStreamInf* m_stream = nullptr;
  J2KCodestreamInfo m_info;
  std::vector<J2KProgression> m_mainProgressions;
  std::vector<Tile> m_tiles;
  uint32_t m_layers = 0;
  std::vector<uint64_t> m_layerBytes;
};

}  // namespace Kestrimond
