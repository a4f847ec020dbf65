/*
 * Plans a codestream in open() and writes it in write(). open() orders the tile-parts of each tile
 * and lets planTile() list the tile's packets with their lengths; write() cuts these lists into
 * new tile-parts, builds every header in memory and then copies the packet bytes. The new Psot,
 * PLT and TLM values all derive from the measured lengths. The source stream is kept by pointer
 * and read again in write(), so it has to stay alive and unchanged until then.
 */
#include "j2k/writers/j2k_codestreamRewriter.h"

#include <algorithm>
#include <map>
#include <new>

namespace Kestrimond {

namespace {

// Big-endian, as codestream fields are; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Takes 64 bits but stores the low 32, so write() checks a tile-part's length against UINT32_MAX
// before it gets here.
void put32(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Iplt: seven bits per byte, most significant group first, the top bit set on every
// byte but the last.
void putIplt(std::vector<uint8_t>& out, uint64_t v) {
  // Ten groups of seven bits are enough for 64 bits. Example: 300 is 2 * 128 + 44, so the groups
  // are 44 and 2, and the bytes put out are 82 2C (hex).
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7f);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

// Has to agree with putIplt(), as it decides whether a value still fits a PLT segment: 0 takes one
// byte, 127 one, 128 two.
size_t ipltSize(uint64_t v) {
  size_t n = 1;
  while (v >>= 7) ++n;
  return n;
}

KX_STATUS writeAll(KXIOStreamInf& out, const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return KX_STS_Success;
  // A short write counts as a failure.
  if (out.write(bytes.data(), uint32_t(bytes.size())) != bytes.size())
    return j2kMalformed("cannot write the codestream");
  return KX_STS_Success;
}

}  // namespace

KX_STATUS J2KCodestreamRewriter::readBody(const J2KMarkerSegment& segment, std::vector<uint8_t>& body) {
  // The segment length counts its own two bytes, so a smaller value is impossible and would wrap
  // the subtraction below.
  if (segment.length < 2)
    return j2kMalformedf("marker %04X with segment length %u", unsigned(segment.marker), unsigned(segment.length));
  body.resize(segment.length - 2);
  // Skips the two marker bytes and the two length bytes. Each call seeks for itself, so segments
  // can be read in any order.
  if (m_stream->seek(segment.offset + 4, KX_IO_SEEK_START) != 0 ||
      (!body.empty() && m_stream->read(body.data(), uint32_t(body.size())) != body.size()))
    return j2kMalformedf("cannot read marker %04X at offset %lld", unsigned(segment.marker),
                         (long long)segment.offset);
  return KX_STS_Success;
}

// Drops the plan of an earlier open() first. The tiles keep reading from this stream, and the plan
// is complete only when the status is success.
KX_STATUS J2KCodestreamRewriter::open(KXIOStreamInf& stream, int64_t start, int64_t length, bool ignorePLT) {
  try {
    m_stream = &stream;
    m_tiles.clear();
    m_mainProgressions.clear();
    m_layerBytes.clear();
    m_layers = 0;
    KX_STATUS status = J2KMarkerReader::read(stream, start, length, true, m_info);
    if (status != KX_STS_Success)
      return status;
    std::vector<uint8_t> body;
    for (const J2KMarkerSegment& m : m_info.mainMarkers) {
      if (m.marker == J2K_MARKER_PPM)
        return j2kMalformed("packed packet headers (PPM) cannot be rewritten");
      // These progressions are the default of every tile; planTile() replaces them when the tile
      // has a POC of its own.
      if (m.marker == J2K_MARKER_POC) {
        if ((status = readBody(m, body)) != KX_STS_Success ||
            (status = j2kParsePOC(body, uint32_t(m_info.components.size()), m_mainProgressions)) != KX_STS_Success)
          return status;
      }
    }
    // The tile-parts of each tile in codestream order.
    std::map<uint32_t, std::vector<const J2KTilePart*>> byTile;
    // The source may interleave the tile-parts of different tiles. The map gathers them and is
    // walked by ascending tile index, which becomes the order of the tiles in the output.
    for (const J2KTilePart& part : m_info.tileParts) byTile[part.tile].push_back(&part);
    for (auto& [index, parts] : byTile) {
      std::sort(parts.begin(), parts.end(),
                [](const J2KTilePart* a, const J2KTilePart* b) { return a->partIndex < b->partIndex; });
      // After sorting, the part numbers must run 0, 1, 2 without gap or duplicate: 0, 1, 1 fails
      // at position 2.
      for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i]->partIndex != i)
          return j2kMalformedf("tile %u has tile-part %u where %zu should be", index, unsigned(parts[i]->partIndex), i);
      Tile tile;
      tile.index = index;
      if ((status = planTile(tile, parts, ignorePLT)) != KX_STS_Success)
        return status;
      m_tiles.push_back(std::move(tile));
    }
    for (const Tile& tile : m_tiles)
      for (size_t i = 0; i < tile.packets.size(); ++i) {
        uint32_t layer = tile.packets[i].layer;
        // A tile's own COD may give more layers than the main header, so the table grows with the
        // layers actually met.
        if (layer >= m_layerBytes.size())
          m_layerBytes.resize(layer + 1, 0);
        m_layerBytes[layer] += tile.lengths[i];
      }
    // Layers declared in the main header but without packets still count: 5 declared and packets
    // in layers 0 to 2 give five entries, the last two 0.
    m_layers = std::max<uint32_t>(uint32_t(m_layerBytes.size()), m_info.cod.layers);
    m_layerBytes.resize(m_layers, 0);
    return KX_STS_Success;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

// Starts from the main header's coding parameters, overrides them with the tile's own segments,
// lists the packets in progression order and finds each length, from PLT if it fits the data, else
// by parsing packet headers. On success packets and lengths have the same size.
KX_STATUS J2KCodestreamRewriter::planTile(Tile& tile, const std::vector<const J2KTilePart*>& parts, bool ignorePLT) {
  J2KTileCoding coding;
  coding.scod = m_info.cod.scod;
  coding.layers = m_info.cod.layers;
  coding.order = m_info.cod.order;
  coding.styles = m_info.componentStyles;
  coding.progressions = m_mainProgressions;
  std::vector<J2KProgression> tileProgressions;
  std::vector<bool> tileCoc(m_info.components.size(), false);
  std::vector<uint64_t> pltLengths;
  // Joins the bodies of the tile's parts into one run of bytes, so packet offsets below count from
  // the start of the tile and ignore the old tile-part borders.
  tile.data = std::make_unique<J2KTileData>(*m_stream);
  std::vector<uint8_t> body;
  KX_STATUS status;
  // COD of the tile applies to components without a COC of the tile, whatever the main
  // header said; so COC segments are applied after every COD.
  std::vector<J2KCodingStyle> cocStyles(m_info.components.size());
  for (const J2KTilePart* part : parts) {
    for (const J2KMarkerSegment& m : part->markers) {
      // In this switch "continue" leaves a segment out of the copied tile header, while "break"
      // reaches the push_back below and keeps it. SOT and SOD are left out because write() makes
      // its own.
      switch (m.marker) {
        case J2K_MARKER_SOT:
        case J2K_MARKER_SOD:
          continue;
        case J2K_MARKER_PPT:
          return j2kMalformedf("packed packet headers (PPT) in tile %u cannot be rewritten", tile.index);
        case J2K_MARKER_PLT: {
          if ((status = readBody(m, body)) != KX_STS_Success)
            return status;
          uint64_t v = 0;
          int groups = 0;
          // Byte 0 is the segment's index Zplt, so the lengths start at 1. Example: 82 2C (hex)
          // gives 2, then 2 * 128 + 44 = 300, and the clear top bit ends the value.
          for (size_t i = 1; i < body.size(); ++i) {
            v = (v << 7) | (body[i] & 0x7f);
            // Nine groups make 63 bits; a tenth could overflow v.
            if (++groups > 9)
              return j2kMalformedf("PLT value of more than 63 bits in tile %u", tile.index);
            if ((body[i] & 0x80) == 0) {
              pltLengths.push_back(v);
              v = 0;
              groups = 0;
            }
          }
          continue;  // written anew
        }
        case J2K_MARKER_COD: {
          J2KCodingStyle cod;
          if ((status = readBody(m, body)) != KX_STS_Success ||
              (status = J2KMarkerReader::parseCOD(body, cod)) != KX_STS_Success)
            return status;
          coding.scod = cod.scod;
          coding.layers = cod.layers;
          coding.order = cod.order;
          // Overwrites the styles of all components, including those a main-header COC had set.
          for (size_t c = 0; c < coding.styles.size(); ++c) coding.styles[c] = cod;
          break;
        }
        case J2K_MARKER_COC: {
          J2KCodingStyle style;
          unsigned component;
          if ((status = readBody(m, body)) != KX_STS_Success ||
              (status = J2KMarkerReader::parseCOC(body, m_info, component, style)) != KX_STS_Success)
            return status;
          // Held back until all parts are read, so that a COD met later cannot overwrite it.
          cocStyles[component] = style;
          tileCoc[component] = true;
          break;
        }
        case J2K_MARKER_POC:
          if ((status = readBody(m, body)) != KX_STS_Success ||
              (status = j2kParsePOC(body, uint32_t(m_info.components.size()), tileProgressions)) != KX_STS_Success)
            return status;
          break;
        default:
          break;
      }
      // Segments from later tile-parts are collected here too; write() puts them all into the
      // tile's first new tile-part.
      tile.header.push_back(m);
    }
    // The part's length counts from its SOT, so its header has to come off: a part at 1000 of
    // length 500 with data at 1030 adds 470 bytes.
    int64_t end = part->offset + part->length;
    tile.data->addPart(part->dataOffset, uint64_t(end - part->dataOffset));
  }
  for (size_t c = 0; c < tileCoc.size(); ++c)
    if (tileCoc[c])
      coding.styles[c] = cocStyles[c];
  // The tile's progressions replace those of the main header as a whole; the two lists are not
  // merged.
  if (!tileProgressions.empty())
    coding.progressions = tileProgressions;

  J2KTileGeometry geometry;
  // Needs the final coding: the packet list depends on the styles, layers and progressions settled
  // above.
  if ((status = geometry.init(m_info, tile.index, coding)) != KX_STS_Success)
    return status;
  uint64_t size = tile.data->size();
  if ((status = geometry.listPackets(size, tile.packets)) != KX_STS_Success)
    return status;

  // A tile may end before its last packets (a cut codestream, or an encoder that wrote
  // fewer): the packets measured are the leading ones of the iterator's list.
  uint64_t pltSum = 0;
  for (uint64_t v : pltLengths) pltSum += v;
  // PLT is used only when its lengths add up to exactly the tile's bytes and do not outnumber the
  // packets. Lengths 100 and 200 fit a body of 300; with a body of 310 the headers are parsed
  // instead.
  if (!ignorePLT && !pltLengths.empty() && pltLengths.size() <= tile.packets.size() && pltSum == size) {
    tile.lengths = pltLengths;
    tile.packets.resize(pltLengths.size());
    tile.measuredByPLT = true;
    return KX_STS_Success;
  }
  // Packet headers build on earlier packets of the same precinct, so one parser has to measure the
  // whole tile in order from the first packet.
  J2KPacketHeaderParser parser(geometry, coding, size);
  tile.lengths.clear();
  uint64_t offset = 0;
  // Ends when the tile's bytes are used up, not when the packet list is. Bytes left after the last
  // listed packet mean that list and data disagree.
  for (size_t i = 0; offset < size; ++i) {
    if (i == tile.packets.size())
      return j2kMalformedf("tile %u holds %llu bytes after its %zu packets", tile.index,
                           (unsigned long long)(size - offset), tile.packets.size());
    uint64_t length = 0;
    if ((status = parser.measure(tile.packets[i], *tile.data, offset, length)) != KX_STS_Success)
      return status;
    tile.lengths.push_back(length);
    offset += length;
  }
  // Drops the listed packets for which the tile holds no data, keeping packets and lengths
  // parallel.
  tile.packets.resize(tile.lengths.size());
  return KX_STS_Success;
}

// Works in three passes: cut the packets into tile-parts, build all headers, then output. Errors
// of the first two passes are returned before a byte is written; a failure in the third leaves
// what was already written in the stream. The length is set only on success, with or without an
// output.
KX_STATUS J2KCodestreamRewriter::write(KXIOStreamInf* out, const J2KRewriteLayout& layout, uint64_t* length) {
  try {
    struct PartPlan {
      // Points into m_tiles, which write() does not change.
      const Tile* tile;
      // A half-open range [first, end) of the tile's packets.
      size_t first, end;  // packets
      uint8_t index;
      std::vector<uint8_t> header;  // SOT ... SOD
      uint64_t bodyLength;
    };
    std::vector<PartPlan> plans;
    std::vector<uint8_t> body;
    KX_STATUS status;
    for (const Tile& tile : m_tiles) {
      size_t firstPlan = plans.size();
      size_t start = 0;
      // Runs one step past the last packet to close the final run. Resolutions 0, 0, 1 with the R
      // flag give [0, 2) and [2, 3). A tile without packets still gets one empty tile-part, which
      // carries its header.
      for (size_t i = 0; i <= tile.packets.size(); ++i) {
        bool cut = i == tile.packets.size();
        if (!cut && i > start) {
          const J2KPacketId& a = tile.packets[i - 1];
          const J2KPacketId& b = tile.packets[i];
          cut = ((layout.tileParts & J2K_TILEPART_R) && a.resolution != b.resolution) ||
                ((layout.tileParts & J2K_TILEPART_L) && a.layer != b.layer) ||
                ((layout.tileParts & J2K_TILEPART_C) && a.component != b.component);
        }
        if (!cut)
          continue;
        // The number of tile-parts is a single byte in SOT, so 255 is the most a tile can have.
        if (plans.size() - firstPlan >= 255)
          return j2kMalformedf("tile %u would need more than 255 tile-parts", tile.index);
        plans.push_back({&tile, start, i, uint8_t(plans.size() - firstPlan), {}, 0});
        start = i;
        if (i == tile.packets.size())
          break;
      }
    }
    // Each SOT states how many parts its tile has, so all cuts must be known before the first
    // header is built.
    std::map<const Tile*, size_t> partsOfTile;
    for (const PartPlan& plan : plans) ++partsOfTile[plan.tile];
    // Tile-part headers and lengths.
    for (PartPlan& plan : plans) {
      std::vector<uint8_t> header;
      // Copied segments go into the first tile-part only; later ones carry at most PLT.
      if (plan.index == 0)
        for (const J2KMarkerSegment& m : plan.tile->header) {
          if ((status = readBody(m, body)) != KX_STS_Success)
            return status;
          put16(header, m.marker);
          put16(header, m.length);
          header.insert(header.end(), body.begin(), body.end());
        }
      plan.bodyLength = 0;
      for (size_t i = plan.first; i < plan.end; ++i) plan.bodyLength += plan.tile->lengths[i];
      if (layout.plt && plan.end > plan.first) {
        std::vector<std::vector<uint8_t>> segments(1);
        for (size_t i = plan.first; i < plan.end; ++i) {
          uint64_t v = plan.tile->lengths[i];
          // Compares with the previous packet of the same tile-part, so the first packet never
          // forces a split.
          bool layerChange = layout.pltLayerSplit && i > plan.first &&
                             plan.tile->packets[i].layer != plan.tile->packets[i - 1].layer;
          // A length is never divided between two segments: one that no longer fits whole opens
          // the next.
          if (segments.back().size() + ipltSize(v) > MaxPLTPayload || (layerChange && !segments.back().empty()))
            segments.emplace_back();
          putIplt(segments.back(), v);
        }
        // The segment index z is written as one byte, hence the limit.
        if (segments.size() > MaxPLTSegments)
          return j2kMalformedf("tile %u needs %zu PLT segments in one tile-part", plan.tile->index, segments.size());
        for (size_t z = 0; z < segments.size(); ++z) {
          put16(header, J2K_MARKER_PLT);
          // The 3 covers the length field itself and the index byte; with the largest payload this
          // is 65535, the most 16 bits hold.
          put16(header, uint32_t(segments[z].size() + 3));
          header.push_back(uint8_t(z));
          header.insert(header.end(), segments[z].begin(), segments[z].end());
        }
      }
      // 12 bytes are the SOT segment with its marker and 2 the SOD marker. No further segments and
      // a body of 100 bytes give 114.
      uint64_t psot = 12 + header.size() + 2 + plan.bodyLength;
      if (psot > UINT32_MAX)
        return j2kMalformedf("a tile-part of tile %u would exceed 4 GiB", plan.tile->index);
      std::vector<uint8_t>& h = plan.header;
      put16(h, J2K_MARKER_SOT);
      // SOT's own length, which leaves out the two marker bytes.
      put16(h, 10);
      put16(h, plan.tile->index);
      put32(h, psot);
      h.push_back(plan.index);
      h.push_back(uint8_t(partsOfTile[plan.tile]));
      h.insert(h.end(), header.begin(), header.end());
      put16(h, J2K_MARKER_SOD);
    }
    // Main header without the source's TLM and PLM, then the new TLM segments.
    std::vector<uint8_t> main;
    for (const J2KMarkerSegment& m : m_info.mainMarkers) {
      // Both describe the source's tile-parts and packets by length and would be wrong for the new
      // layout.
      if (m.marker == J2K_MARKER_TLM || m.marker == J2K_MARKER_PLM)
        continue;
      put16(main, m.marker);
      // SOC is a bare marker without length or body.
      if (m.marker == J2K_MARKER_SOC)
        continue;
      if ((status = readBody(m, body)) != KX_STS_Success)
        return status;
      put16(main, m.length);
      main.insert(main.end(), body.begin(), body.end());
    }
    if (layout.tlm > 0 && !plans.empty()) {
      // Bytes per tile index: one is enough for up to 256 tiles, whose indices end at 255.
      uint32_t st = m_info.getNumTiles() <= 256 ? 1 : 2;
      // 4 bytes go to the length, the index and the format byte. With one-byte tile indices an
      // entry takes 5 bytes and 65531 / 5 = 13106 fit; with two-byte indices 65531 / 6 = 10921.
      size_t perSegment = (65535 - 4) / (st + 4);
      // Rounds up: 13107 tile-parts with one-byte indices need two segments.
      size_t segments = (plans.size() + perSegment - 1) / perSegment;
      if (segments > layout.tlm)
        return j2kMalformedf("%zu tile-parts do not fit %u TLM segments", plans.size(), unsigned(layout.tlm));
      for (size_t z = 0; z < segments; ++z) {
        size_t first = z * perSegment, end = std::min(plans.size(), first + perSegment);
        put16(main, J2K_MARKER_TLM);
        put16(main, uint32_t(4 + (end - first) * (st + 4)));
        main.push_back(uint8_t(z));
        main.push_back(uint8_t((st << 4) | 0x40));  // SP = 1: 32-bit lengths
        for (size_t i = first; i < end; ++i) {
          if (st == 1)
            main.push_back(uint8_t(plans[i].tile->index));
          else
            put16(main, plans[i].tile->index);
          // The same number as the tile-part's Psot, because the plan's header already includes
          // SOT and SOD.
          put32(main, plans[i].header.size() + plans[i].bodyLength);
        }
      }
    }
    if (out == nullptr) {
      // The 2 is the closing EOC marker.
      uint64_t total = main.size() + 2;
      for (const PartPlan& plan : plans) total += plan.header.size() + plan.bodyLength;
      if (length != nullptr)
        *length = total;
      return KX_STS_Success;
    }
    if ((status = writeAll(*out, main)) != KX_STS_Success)
      return status;
    uint64_t offset = 0;
    for (const PartPlan& plan : plans) {
      if ((status = writeAll(*out, plan.header)) != KX_STS_Success)
        return status;
      // A tile's plans follow each other, so the offset runs on through its joined data and
      // restarts with the next tile. Parts of 300 and 200 bytes are copied from 0 and 300.
      if (plan.index == 0)
        offset = 0;
      if ((status = plan.tile->data->copyTo(offset, plan.bodyLength, *out)) != KX_STS_Success)
        return status;
      offset += plan.bodyLength;
    }
    std::vector<uint8_t> eoc;
    put16(eoc, J2K_MARKER_EOC);
    if ((status = writeAll(*out, eoc)) != KX_STS_Success)
      return status;
    if (length != nullptr) {
      uint64_t total = main.size() + 2;
      for (const PartPlan& plan : plans) total += plan.header.size() + plan.bodyLength;
      *length = total;
    }
    return KX_STS_Success;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

}  // namespace Kestrimond
