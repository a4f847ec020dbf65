// Measures the packets of one tile by decoding their headers (tag trees, pass counts,
// Lblock, code-block segment lengths, SOP and EPH), for codestreams whose PLT segments
// are missing or disagree with the data. The tile's data is read through a small window
// onto its tile-part bodies; nothing is sized by a value of the data beyond fixed limits.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "j2k/writers/j2k_packetIterator.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

// The bodies of a tile's tile-parts, in order, as one run of bytes.
class J2KTileData {
public:
  explicit J2KTileData(KXIOStreamInf& stream) : m_stream(stream) {}
  void addPart(int64_t sourceOffset, uint64_t length);
  uint64_t size() const { return m_size; }
  // False when pos is at or beyond the end or the stream fails.
  bool byteAt(uint64_t pos, uint8_t& value);
  // Copies [pos, pos + length) to out; 50905 when the bytes cannot be read or written.
  KX_STATUS copyTo(uint64_t pos, uint64_t length, KXIOStreamInf& out);

private:
  bool fill(uint64_t pos);
  struct Part {
    uint64_t start;  // in the run
    int64_t source;
    uint64_t length;
  };
  KXIOStreamInf& m_stream;
  std::vector<Part> m_parts;
  uint64_t m_size = 0;
  std::vector<uint8_t> m_window;
  uint64_t m_windowStart = 0;
};

class J2KPacketHeaderParser {
public:
  // Code-block states a tile may hold at most beyond 8 per byte of its data.
  static constexpr uint64_t BaseBlockLimit = uint64_t(1) << 20;

  J2KPacketHeaderParser(const J2KTileGeometry& geometry, const J2KTileCoding& coding, uint64_t dataSize);

  // The length (SOP, header, EPH and body) of the packet at offset of the data. Packets
  // must be measured in codestream order. 50905 with a text for truncated packets,
  // impossible tag-tree values, runaway Lblock or too many code-blocks.
  KX_STATUS measure(const J2KPacketId& packet, J2KTileData& data, uint64_t offset, uint64_t& length);

private:
  struct TagTree {
    struct Node {
      int32_t value;
      int32_t low;
      int32_t parent;
    };
    std::vector<Node> nodes;
    void build(uint32_t w, uint32_t h);
  };
  struct Block {
    bool included = false;
    uint8_t lblock = 3;
    uint8_t segPasses = 0;  // passes of the last codeword segment
    uint8_t segMax = 0;     // passes that segment can hold
  };
  struct Band {
    uint32_t w = 0, h = 0;
    TagTree inclusion, zeroPlanes;
    std::vector<Block> blocks;
  };
  struct Precinct {
    std::vector<Band> bands;
  };
  class BitReader;

  KX_STATUS precinct(const J2KPacketId& packet, Precinct*& out);
  static KX_STATUS decodeTag(BitReader& bits, TagTree& tree, uint32_t leaf, int32_t threshold, bool& below);

  const J2KTileGeometry& m_geometry;
  const J2KTileCoding& m_coding;
  uint64_t m_blockLimit;
  uint64_t m_blocks = 0;
  std::unordered_map<uint64_t, Precinct> m_precincts;
  std::vector<J2KPrecinctBand> m_scratch;
};

}  // namespace Kestrimond
