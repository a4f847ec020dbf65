/*
 * Finds the length of each packet in a tile by decoding its header alone, so packets can be moved
 * without decoding their code-blocks. J2KTileData joins the tile's scattered parts into one run of
 * bytes, which the parser reads bit by bit and copyTo copies by range. What a header means depends
 * on the earlier packets of the same precinct, so the parser keeps tag trees and block states per
 * precinct. The packets of a precinct must therefore be measured once each, in layer order.
 */
#include "j2k/writers/j2k_packetHeaderParser.h"

#include <algorithm>
#include <climits>

#include "j2k/j2k_support.h"

namespace Kestrimond {

namespace {

constexpr uint32_t WindowSize = 1 << 16;
// Zero bit-planes beyond this cannot occur: sample depths stop at 38 bits plus guard bits.
constexpr int32_t MaxZeroPlanes = 74;
constexpr uint32_t MaxLblock = 32;

// Rounds down: 5 gives 2, and both 0 and 1 give 0.
uint32_t floorLog2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// Parts abut in the order they are added: lengths 100 and 50 start at tile positions 0 and 100 and
// make a size of 150.
void J2KTileData::addPart(int64_t sourceOffset, uint64_t length) {
  m_parts.push_back({m_size, sourceOffset, length});
  m_size += length;
}

// Loads the window from pos onwards, running across part boundaries where needed. The caller must
// ensure pos is below the tile size, as the unsigned subtraction would otherwise wrap.
bool J2KTileData::fill(uint64_t pos) {
  m_window.clear();
  m_windowStart = pos;
  uint64_t want = std::min<uint64_t>(WindowSize, m_size - pos);
  for (const Part& part : m_parts) {
    if (want == 0)
      break;
    uint64_t end = part.start + part.length;
    if (pos >= end)
      continue;
    uint64_t inPart = pos - part.start;
    uint32_t n = uint32_t(std::min<uint64_t>(want, part.length - inPart));
    size_t at = m_window.size();
    m_window.resize(at + n);
    if (m_stream.seek(part.source + int64_t(inPart), KX_IO_SEEK_START) != 0 || m_stream.read(m_window.data() + at, n) != n)
      return false;
    // After the first part read, pos stands exactly at the start of the next one.
    pos += n;
    want -= n;
  }
  return true;
}

bool J2KTileData::byteAt(uint64_t pos, uint8_t& value) {
  if (pos >= m_size)
    return false;
  if (pos < m_windowStart || pos >= m_windowStart + m_window.size()) {
    if (!fill(pos)) {
      // A failed read leaves the window sized for bytes that never arrived; clearing it stops a
      // later call from serving them.
      m_window.clear();
      return false;
    }
  }
  value = m_window[size_t(pos - m_windowStart)];
  return true;
}

KX_STATUS J2KTileData::copyTo(uint64_t pos, uint64_t length, KXIOStreamInf& out) {
  // The second test catches a 64-bit sum that wrapped round.
  if (pos + length > m_size || pos + length < pos)
    return j2kMalformed("packet data beyond its tile");
  std::vector<uint8_t> buffer;
  while (length > 0) {
    // Which part holds pos.
    const Part* part = nullptr;
    for (const Part& p : m_parts)
      if (pos >= p.start && pos < p.start + p.length) {
        part = &p;
        break;
      }
    if (part == nullptr)
      return j2kMalformed("packet data beyond its tile");
    uint64_t inPart = pos - part->start;
    // Each step stops at the end of the current part or after 1 MiB, so a packet spanning two
    // parts takes at least two steps.
    uint32_t n = uint32_t(std::min<uint64_t>({length, part->length - inPart, uint64_t(1) << 20}));
    buffer.resize(n);
    if (m_stream.seek(part->source + int64_t(inPart), KX_IO_SEEK_START) != 0 || m_stream.read(buffer.data(), n) != n)
      return j2kMalformed("cannot read the source's packet data");
    if (out.write(buffer.data(), n) != n)
      return j2kMalformed("cannot write the packet data");
    pos += n;
    length -= n;
  }
  return KX_STS_Success;
}

// Packet-header bits: after a 0xFF byte only seven bits of the next byte count.
class J2KPacketHeaderParser::BitReader {
public:
  BitReader(J2KTileData& data, uint64_t pos) : m_data(data), m_start(pos), m_pos(pos) {}
  bool bit(uint32_t& b) {
    if (m_ct == 0 && !byteIn())
      return false;
    --m_ct;
    b = (m_buf >> m_ct) & 1;
    return true;
  }
  bool bits(uint32_t n, uint64_t& v) {
    v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t b;
      if (!bit(b))
        return false;
      v = (v << 1) | b;
    }
    return true;
  }
  // Unused bits of the current byte are padding. If that byte is 0xFF, the stuffed byte after it
  // still belongs to the header and has to be consumed too, or the header would come out one byte
  // short.
  bool align() {
    if ((m_buf & 0xff) == 0xff && !byteIn())
      return false;
    m_ct = 0;
    return true;
  }
  uint64_t bytes() const { return m_pos - m_start; }

private:
  bool byteIn() {
    // The previous byte moves to the upper half, where 0xFF shows that the next byte carries only
    // seven bits.
    m_buf = (m_buf << 8) & 0xffff;
    m_ct = m_buf == 0xff00 ? 7 : 8;
    uint8_t b;
    if (!m_data.byteAt(m_pos, b))
      return false;
    ++m_pos;
    m_buf |= b;
    return true;
  }
  J2KTileData& m_data;
  uint64_t m_start, m_pos;
  uint32_t m_buf = 0;
  uint32_t m_ct = 0;
};

// Levels halve, rounding up, until one node is left: 5x3, 3x2, 2x1, 1x1 make 15 + 6 + 2 + 1 = 24
// nodes. The leaves come first in raster order, so a block's index is also its leaf index.
void J2KPacketHeaderParser::TagTree::build(uint32_t w, uint32_t h) {
  nodes.clear();
  std::vector<std::pair<uint32_t, uint32_t>> levels;
  uint32_t lw = w, lh = h;
  for (;;) {
    levels.push_back({lw, lh});
    if (lw * lh <= 1)
      break;
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
  size_t total = 0;
  for (auto& l : levels) total += size_t(l.first) * l.second;
  // INT32_MAX marks a value not decoded yet, 0 is the lower bound known so far, and the parent of
  // -1 stays only on the root.
  nodes.assign(total, Node{INT32_MAX, 0, -1});
  size_t levelStart = 0;
  for (size_t k = 0; k + 1 < levels.size(); ++k) {
    size_t nextStart = levelStart + size_t(levels[k].first) * levels[k].second;
    uint32_t pw = levels[k + 1].first;
    // In the 5x3 tree, leaf (4,2) at index 14 gets the parent (2,1) at 15 + 1 * 3 + 2 = 20.
    for (uint32_t y = 0; y < levels[k].second; ++y)
      for (uint32_t x = 0; x < levels[k].first; ++x)
        nodes[levelStart + size_t(y) * levels[k].first + x].parent = int32_t(nextStart + size_t(y / 2) * pw + x / 2);
    levelStart = nextStart;
  }
}

// Tells whether the leaf's value is below the threshold, reading no more bits than that question
// needs. It climbs to the root noting the path, then decodes back down to the leaf. What was
// learnt stays in the nodes, so a later call with a higher threshold continues from there.
KX_STATUS J2KPacketHeaderParser::decodeTag(BitReader& bits, TagTree& tree, uint32_t leaf, int32_t threshold,
                                           bool& below) {
  int32_t path[64];
  int depth = 0;
  int32_t node = int32_t(leaf);
  while (tree.nodes[size_t(node)].parent >= 0 && depth < 64) {
    path[depth++] = node;
    node = tree.nodes[size_t(node)].parent;
  }
  int32_t low = 0;
  for (;;) {
    TagTree::Node& n = tree.nodes[size_t(node)];
    // A node's value is never below its parent's, so the bound found above carries down.
    if (low > n.low)
      n.low = low;
    else
      low = n.low;
    // A 0 bit raises the bound and a 1 bit fixes the value. For a lone node of value 2, threshold
    // 1 reads one 0 and answers no; threshold 3 later reads 0 and 1 and answers yes.
    while (low < threshold && low < n.value) {
      uint32_t b;
      if (!bits.bit(b))
        return j2kMalformed("packet header cut off");
      if (b)
        n.value = low;
      else
        ++low;
    }
    n.low = low;
    if (depth == 0)
      break;
    node = path[--depth];
  }
  below = tree.nodes[size_t(node)].value < threshold;
  return KX_STS_Success;
}

// The block limit grows by one block per bit of tile data, which bounds the memory that a tile's
// geometry can demand.
J2KPacketHeaderParser::J2KPacketHeaderParser(const J2KTileGeometry& geometry, const J2KTileCoding& coding,
                                             uint64_t dataSize)
    : m_geometry(geometry), m_coding(coding), m_blockLimit(BaseBlockLimit + 8 * dataSize) {}

KX_STATUS J2KPacketHeaderParser::precinct(const J2KPacketId& packet, Precinct*& out) {
  // A unique key per precinct of the tile.
  uint64_t key = (uint64_t(packet.component) << 40) ^ (uint64_t(packet.resolution) << 34) ^ packet.precinct;
  // The state made on the first visit is handed back for later layers, which carry on from it.
  auto found = m_precincts.find(key);
  if (found != m_precincts.end()) {
    out = &found->second;
    return KX_STS_Success;
  }
  m_geometry.precinctBands(packet.component, packet.resolution, packet.precinct, m_scratch);
  uint64_t blocks = 0;
  for (const J2KPrecinctBand& b : m_scratch) blocks += uint64_t(b.blocksWide) * b.blocksHigh;
  // Checked before anything is allocated. The subtraction cannot wrap, since the running count
  // never passes the limit.
  if (blocks > m_blockLimit - m_blocks)
    return j2kMalformedf("more code-blocks than a tile of this size can code (precinct %u of resolution %u)",
                         packet.precinct, packet.resolution);
  m_blocks += blocks;
  Precinct& p = m_precincts[key];
  p.bands.resize(m_scratch.size());
  for (size_t i = 0; i < m_scratch.size(); ++i) {
    Band& band = p.bands[i];
    band.w = m_scratch[i].blocksWide;
    band.h = m_scratch[i].blocksHigh;
    // An empty band keeps no blocks, so the loop in measure passes over it.
    if (band.w == 0 || band.h == 0)
      continue;
    band.inclusion.build(band.w, band.h);
    band.zeroPlanes.build(band.w, band.h);
    band.blocks.assign(size_t(band.w) * band.h, Block());
  }
  out = &p;
  return KX_STS_Success;
}

// The length covers an SOP marker if present, the header, an EPH marker if present, and the body.
// The body is not read, only added up from the coded segment lengths.
KX_STATUS J2KPacketHeaderParser::measure(const J2KPacketId& packet, J2KTileData& data, uint64_t offset,
                                         uint64_t& length) {
  uint64_t pos = offset;
  uint8_t b0 = 0, b1 = 0;
  bool sop = (m_coding.scod & 2) != 0, eph = (m_coding.scod & 4) != 0;
  // The coding style only permits the marker, so its absence is no error.
  if (sop && data.byteAt(pos, b0) && data.byteAt(pos + 1, b1) && b0 == 0xFF && b1 == 0x91) {
    if (pos + 6 > data.size())
      return j2kMalformed("SOP marker cut off");
    pos += 6;
  }
  Precinct* prc = nullptr;
  KX_STATUS status = precinct(packet, prc);
  if (status != KX_STS_Success)
    return status;
  uint8_t cbStyle = m_coding.styles[packet.component].cbStyle;
  BitReader bits(data, pos);
  uint64_t body = 0;
  uint32_t present;
  if (!bits.bit(present))
    return j2kMalformed("packet header cut off");
  // A 0 bit means an empty packet: no block is visited, but the header still has to be aligned.
  if (present) {
    for (Band& band : prc->bands) {
      for (uint32_t i = 0; i < uint32_t(band.blocks.size()); ++i) {
        Block& block = band.blocks[i];
        bool included;
        if (!block.included) {
          // The inclusion tree holds the layer in which a block first appears, so for layer 2 the
          // question is whether the value is below 3. Once included, a block spends a single bit
          // per packet.
          if ((status = decodeTag(bits, band.inclusion, i, int32_t(packet.layer) + 1, included)) != KX_STS_Success)
            return status;
        } else {
          uint32_t b;
          if (!bits.bit(b))
            return j2kMalformed("packet header cut off");
          included = b != 0;
        }
        if (!included)
          continue;
        bool first = !block.included;
        if (first) {
          bool below = false;
          // The threshold rises until the value is known: three zero planes end the loop at
          // threshold 4. The count itself is not kept, but its bits must be consumed to reach the
          // next field.
          for (int32_t planes = 0; !below; ++planes) {
            if (planes > MaxZeroPlanes)
              return j2kMalformed("impossible number of zero bit-planes in a packet header");
            if ((status = decodeTag(bits, band.zeroPlanes, i, planes, below)) != KX_STS_Success)
              return status;
          }
          block.included = true;
          block.lblock = 3;
        }
        // Number of coding passes.
        uint64_t v;
        uint32_t passes;
        // A prefix code: 0 is one pass, 10 two, 11 plus two bits three to five, then five more
        // bits for 6 to 36 and seven more for 37 to 164. So 1101 means four passes.
        if (!bits.bits(1, v))
          return j2kMalformed("packet header cut off");
        if (v == 0) {
          passes = 1;
        } else {
          if (!bits.bits(1, v))
            return j2kMalformed("packet header cut off");
          if (v == 0) {
            passes = 2;
          } else {
            if (!bits.bits(2, v))
              return j2kMalformed("packet header cut off");
            if (v != 3) {
              passes = 3 + uint32_t(v);
            } else {
              if (!bits.bits(5, v))
                return j2kMalformed("packet header cut off");
              if (v != 31) {
                passes = 6 + uint32_t(v);
              } else {
                if (!bits.bits(7, v))
                  return j2kMalformed("packet header cut off");
                passes = 37 + uint32_t(v);
              }
            }
          }
        }
        // Lblock increments.
        for (;;) {
          // Each 1 bit widens the block's length fields by one, for this packet and for later
          // ones.
          uint32_t b;
          if (!bits.bit(b))
            return j2kMalformed("packet header cut off");
          if (!b)
            break;
          if (++block.lblock > MaxLblock)
            return j2kMalformed("runaway Lblock in a packet header");
        }
        // Codeword segments: one per pass with termination on every pass; with the
        // arithmetic-coder bypass ten passes, then alternately two raw and one coded.
        auto segmentCapacity = [&](bool firstSegment, uint8_t previous) -> uint8_t {
          if (cbStyle & 0x04)
            return 1;
          if (cbStyle & 0x01)
            return firstSegment ? 10 : (previous == 1 || previous == 10) ? 2 : 1;
          return 109;
        };
        // A segment can stay open across packets, so a new one is begun only at the first
        // inclusion or when the last one is full.
        if (first) {
          block.segMax = segmentCapacity(true, 0);
          block.segPasses = 0;
        } else if (block.segPasses == block.segMax) {
          block.segMax = segmentCapacity(false, block.segMax);
          block.segPasses = 0;
        }
        uint32_t left = passes;
        for (;;) {
          uint32_t n = std::min<uint32_t>(uint32_t(block.segMax - block.segPasses), left);
          // The width of a length field depends on the passes it covers: Lblock 3 with five passes
          // gives 3 + 2 = 5 bits.
          if (!bits.bits(block.lblock + floorLog2(n), v))
            return j2kMalformed("packet header cut off");
          body += v;
          block.segPasses = uint8_t(block.segPasses + n);
          left -= n;
          if (left == 0)
            break;
          // With bypass, 14 passes on a new block split into segments of 10, 2, 1 and 1, so four
          // lengths are read.
          block.segMax = segmentCapacity(false, block.segMax);
          block.segPasses = 0;
        }
      }
    }
  }
  if (!bits.align())
    return j2kMalformed("packet header cut off");
  pos += bits.bytes();
  // Like SOP, this marker is skipped when found and not demanded.
  if (eph && data.byteAt(pos, b0) && data.byteAt(pos + 1, b1) && b0 == 0xFF && b1 == 0x92)
    pos += 2;
  if (pos + body > data.size())
    return j2kMalformedf("packet of %llu bytes at offset %llu runs past its tile's %llu bytes",
                         (unsigned long long)(pos - offset + body), (unsigned long long)offset,
                         (unsigned long long)data.size());
  length = pos - offset + body;
  return KX_STS_Success;
}

}  // namespace Kestrimond
