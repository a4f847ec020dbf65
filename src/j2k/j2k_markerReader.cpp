/*
 * Parses the headers of a JPEG 2000 codestream into a J2KCodestreamInfo and indexes its tile-parts
 * without decoding packet data. J2KMarkerReader::read sets up a Cursor over the codestream's
 * window; readMainHeader collects segments up to the first SOT, and checkMainHeader weighs the
 * announced sizes against the bytes present. Only then does readTileParts go on with the same
 * cursor, hopping from one tile-part to the next by stated length. SIZ has to come first, because
 * COC and QCC are checked and stored by its component count.
 */
#include "j2k/j2k_markerReader.h"

#include <algorithm>
#include <new>

#include "j2k/j2k_support.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// The divisor must not be 0; parseSiz refuses zero tile sizes and sub-sampling factors for that
// reason. The 64-bit arguments leave room for the added b - 1 when the values come from 32-bit
// fields.
inline uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
// Divides by 2^n rounding up: 5 with n = 1 gives 3. Shifting a 64-bit value by 64 or more is
// undefined in C++, hence the separate case.
inline uint64_t ceilShift(uint64_t a, unsigned n) { return n >= 64 ? (a ? 1 : 0) : (a + (uint64_t(1) << n) - 1) >> n; }
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Bounded sequential reads over [start, end) of a stream.
class Cursor {
public:
  // Positions are absolute stream offsets, so the offsets recorded in the info are not relative to
  // the codestream's start.
  Cursor(KXIOStreamInf& stream, int64_t start, int64_t end) : m_stream(stream), m_pos(start), m_end(end) {}

  int64_t position() const { return m_pos; }
  int64_t left() const { return m_end - m_pos; }
  bool seek(int64_t position) {
    if (position < 0 || position > m_end)
      return false;
    m_pos = position;
    return true;
  }
  bool read(uint8_t* buffer, uint32_t count) {
    // A read that does not fit is refused whole, and the position stays where it was.
    if (int64_t(count) > left())
      return false;
    if (count == 0)
      return true;
    // Seeks before every read, so nothing depends on where the stream was left and a copied cursor
    // can be used beside the original.
    if (m_stream.seek(m_pos, KX_IO_SEEK_START) != KX_STS_Success || m_stream.read(buffer, count) != count)
      return false;
    m_pos += count;
    return true;
  }
  bool readMarker(uint16_t& marker) {
    uint8_t b[2];
    if (!read(b, 2))
      return false;
    marker = be16(b);
    return true;
  }

private:
  KXIOStreamInf& m_stream;
  int64_t m_pos;
  int64_t m_end;
};

// These markers stand alone. Reading a length after one would take the next marker or packet data
// for it.
bool hasNoSegment(uint16_t marker) {
  return marker == J2K_MARKER_SOC || marker == J2K_MARKER_SOD || marker == J2K_MARKER_EOC ||
         marker == J2K_MARKER_EPH || (marker >= 0xFF30 && marker <= 0xFF3F);
}

KX_STATUS parseSiz(const std::vector<uint8_t>& s, J2KCodestreamInfo& info) {
  // The body starts after the length field: 34 bytes of sizes and offsets, 2 for the component
  // count, then 3 per component.
  if (s.size() < 36)
    return j2kMalformed("SIZ segment too short");
  const uint8_t* p = s.data();
  info.rsiz = be16(p);
  info.xsiz = be32(p + 2);
  info.ysiz = be32(p + 6);
  info.xosiz = be32(p + 10);
  info.yosiz = be32(p + 14);
  info.xtsiz = be32(p + 18);
  info.ytsiz = be32(p + 22);
  info.xtosiz = be32(p + 26);
  info.ytosiz = be32(p + 30);
  uint16_t csiz = be16(p + 34);
  if (csiz == 0 || csiz > 16384)
    return j2kMalformedf("SIZ announces %u components", unsigned(csiz));
  // Three components need 36 + 9 = 45 bytes. The message adds the 2 length bytes to show the value
  // as the file states it, 47.
  if (s.size() != 36 + 3 * size_t(csiz))
    return j2kMalformedf("SIZ segment of %zu bytes for %u components", s.size() + 2, unsigned(csiz));
  if (info.xsiz <= info.xosiz || info.ysiz <= info.yosiz)
    return j2kMalformedf("SIZ image area empty or inverted (%u..%u x %u..%u)", info.xosiz, info.xsiz, info.yosiz,
                         info.ysiz);
  if (info.xtsiz == 0 || info.ytsiz == 0)
    return j2kMalformed("SIZ tile size 0");
  // The first tile has to overlap the image. With the tile origin at 0, a width of 100 and an
  // image starting at 100, the first tile would be empty and is refused. The sums are 64-bit
  // because two 32-bit fields could wrap.
  if (info.xtosiz > info.xosiz || info.ytosiz > info.yosiz ||
      uint64_t(info.xtosiz) + info.xtsiz <= info.xosiz || uint64_t(info.ytosiz) + info.ytsiz <= info.yosiz)
    return j2kMalformed("SIZ tile origin beyond the image");
  info.components.resize(csiz);
  for (unsigned c = 0; c < csiz; ++c) {
    const uint8_t* q = p + 36 + 3 * c;
    J2KComponentSize& comp = info.components[c];
    // The low 7 bits hold the depth minus one and the top bit the sign: 0x87 means 8 bits, signed.
    if ((q[0] & 0x7f) > 37)
      return j2kMalformedf("SIZ component %u of depth %u", c, unsigned(q[0] & 0x7f) + 1);
    comp.depth = uint8_t((q[0] & 0x7f) + 1);
    comp.isSigned = (q[0] & 0x80) != 0;
    comp.xr = q[1];
    comp.yr = q[2];
    // Both factors are divisors in the tile and component arithmetic.
    if (comp.xr == 0 || comp.yr == 0)
      return j2kMalformedf("SIZ component %u sub-sampled by 0", c);
  }
  return KX_STS_Success;
}

// The coding parameters shared by COD and COC, from SPcod (levels onwards).
KX_STATUS parseStyleParameters(const uint8_t* p, size_t size, bool explicitPrecincts, J2KCodingStyle& style,
                               const char* name) {
  // Works on the bytes after the style byte. The caller keeps order, layers and mct, which are not
  // touched here.
  if (size < 5)
    return j2kMalformedf("%s segment too short", name);
  style.levels = p[0];
  // The sizes are stored as exponents less 2: a byte of 4 gives 6, so 64 samples.
  style.xcb = uint8_t(p[1] + 2);
  style.ycb = uint8_t(p[2] + 2);
  style.cbStyle = p[3];
  style.transform = p[4];
  if (style.levels > 32)
    return j2kMalformedf("%s with %u decomposition levels", name, unsigned(style.levels));
  // Tests the raw bytes, because the sums above are narrowed to 8 bits: 255 + 2 would pass as 1. A
  // raw sum of 8 means exponents adding up to 12, or 4096 samples per code-block.
  if (p[1] > 8 || p[2] > 8 || p[1] + p[2] > 8)
    return j2kMalformedf("%s code-block size 2^%u x 2^%u", name, unsigned(style.xcb), unsigned(style.ycb));
  if (style.transform > 1)
    return j2kMalformedf("%s wavelet transform %u", name, unsigned(style.transform));
  size_t resolutions = size_t(style.levels) + 1;
  // 0xff puts 15 in both halves, the largest precinct (32768 x 32768), which applies when no sizes
  // are given.
  style.precincts.assign(resolutions, 0xff);
  if (explicitPrecincts) {
    // One byte for each resolution, lowest first: 5 levels have 6 resolutions, so the size must be
    // 11.
    if (size != 5 + resolutions)
      return j2kMalformedf("%s segment of %zu bytes for %zu precinct sizes", name, size + 2, resolutions);
    for (size_t r = 0; r < resolutions; ++r) {
      style.precincts[r] = p[5 + r];
      // Above the lowest resolution a precinct is divided among sub-bands of half its size, so
      // exponent 0 would leave less than one sample.
      if (r > 0 && ((p[5 + r] & 0x0f) == 0 || (p[5 + r] >> 4) == 0))
        return j2kMalformedf("%s precinct size 1 at resolution %zu", name, r);
    }
  } else if (size != 5) {
    return j2kMalformedf("%s segment of %zu bytes", name, size + 2);
  }
  return KX_STS_Success;
}

KX_STATUS parseCod(const std::vector<uint8_t>& s, J2KCodingStyle& cod) {
  if (s.size() < 5)
    return j2kMalformed("COD segment too short");
  cod.scod = s[0];
  cod.order = s[1];
  cod.layers = be16(&s[2]);
  cod.mct = s[4];
  // The five progression orders are numbered 0 to 4.
  if (cod.order > 4)
    return j2kMalformedf("COD progression order %u", unsigned(cod.order));
  if (cod.layers == 0)
    return j2kMalformed("COD with 0 quality layers");
  return parseStyleParameters(s.data() + 5, s.size() - 5, cod.explicitPrecincts(), cod, "COD");
}

// Lower bound of the packets the main header implies, stopping once it passes limit.
uint64_t countPackets(const J2KCodestreamInfo& info, uint64_t limit) {
  // Adds up precincts times layers for each resolution of each tile-component. One 256 x 256 tile
  // with one component, 5 levels, largest precincts and one layer gives 6 packets, one per
  // resolution. The component styles must already be filled in.
  uint64_t packets = 0;
  uint32_t tilesX = info.getNumTilesX(), tilesY = info.getNumTilesY();
  for (uint32_t q = 0; q < tilesY; ++q) {
    // Tiles at the border are clipped to the image area, so only the part holding samples is
    // counted.
    uint64_t ty0 = std::max<uint64_t>(info.ytosiz + uint64_t(q) * info.ytsiz, info.yosiz);
    uint64_t ty1 = std::min<uint64_t>(info.ytosiz + uint64_t(q + 1) * info.ytsiz, info.ysiz);
    for (uint32_t p = 0; p < tilesX; ++p) {
      uint64_t tx0 = std::max<uint64_t>(info.xtosiz + uint64_t(p) * info.xtsiz, info.xosiz);
      uint64_t tx1 = std::min<uint64_t>(info.xtosiz + uint64_t(p + 1) * info.xtsiz, info.xsiz);
      for (int c = 0; c < info.getNumComponents(); ++c) {
        const J2KComponentSize& comp = info.components[size_t(c)];
        const J2KCodingStyle& style = info.componentStyles[size_t(c)];
        uint64_t cx0 = ceilDiv(tx0, comp.xr), cx1 = ceilDiv(tx1, comp.xr);
        uint64_t cy0 = ceilDiv(ty0, comp.yr), cy1 = ceilDiv(ty1, comp.yr);
        // An empty tile-component has no packets; a non-empty one has at least one per
        // layer at full resolution, so the walk below ends after at most `limit` of those.
        if (cx1 <= cx0 || cy1 <= cy0)
          continue;
        for (unsigned r = 0; r <= style.levels; ++r) {
          // The number of halvings between the full size and resolution r; 0 at the highest.
          unsigned n = style.levels - r;
          uint64_t rx0 = ceilShift(cx0, n), rx1 = ceilShift(cx1, n);
          uint64_t ry0 = ceilShift(cy0, n), ry1 = ceilShift(cy1, n);
          // A resolution can be empty although the component is not: columns 1 to 2 halved once
          // become 1 to 1.
          if (rx1 <= rx0 || ry1 <= ry0)
            continue;
          unsigned ppx = style.precincts[r] & 0x0f, ppy = style.precincts[r] >> 4;
          // Counts the grid cells touched, from the floor of the start to the ceiling of the end.
          // Columns 100 to 300 with exponent 7 give 3 - 0 = 3 precincts.
          uint64_t px = ceilShift(rx1, ppx) - (rx0 >> ppx);
          uint64_t py = ceilShift(ry1, ppy) - (ry0 >> ppy);
          // Two factors near 2^32 and a 16-bit layer count do not fit 64 bits together.
          unsigned __int128 add = (unsigned __int128)px * py * info.cod.layers;
          // packets never exceeds limit, so the difference cannot wrap, and a product that passes
          // this test fits the narrowing below.
          if (add > limit - packets)
            return limit + 1;
          packets += uint64_t(add);
        }
      }
    }
  }
  return packets;
}

// The component a COC or QCC segment names (1 byte, 2 beyond 256 components); the
// index bytes are reported so the caller can skip them.
KX_STATUS componentOf(const std::vector<uint8_t>& body, const J2KCodestreamInfo& info, const char* name,
                      unsigned& component, size_t& indexBytes) {
  indexBytes = info.components.size() < 257 ? 1 : 2;
  // Asks for one byte beyond the index, which lets parseCOC read its style byte without another
  // check.
  if (body.size() < indexBytes + 1)
    return j2kMalformedf("%s segment too short", name);
  component = indexBytes == 1 ? body[0] : be16(body.data());
  if (component >= info.components.size())
    return j2kMalformedf("%s for component %u of %zu", name, component, info.components.size());
  return KX_STS_Success;
}

KX_STATUS checkMainHeader(J2KCodestreamInfo& info) {
  int cods = info.countMarker(J2K_MARKER_COD), qcds = info.countMarker(J2K_MARKER_QCD);
  if (cods != 1)
    return j2kMalformedf("main header holds %d COD segments", cods);
  if (qcds != 1)
    return j2kMalformedf("main header holds %d QCD segments", qcds);
  // The tile and tile-component limits come before countPackets because its loops run over exactly
  // those; the other order would let a short header with huge sizes cause very long loops.
  uint64_t tiles = info.getNumTiles();
  uint64_t bytes = uint64_t(info.length);
  if (tiles > 65535)
    return j2kMalformedf("%llu tiles", (unsigned long long)tiles);
  // Every tile needs a tile-part: SOT and SOD are 14 bytes.
  if (tiles > bytes / 14)
    return j2kMalformedf("%llu tiles in a codestream of %llu bytes", (unsigned long long)tiles,
                         (unsigned long long)bytes);
  if (tiles * uint64_t(info.getNumComponents()) > J2KMarkerReader::MaxTileComponents)
    return j2kMalformedf("%llu tile-components", (unsigned long long)(tiles * uint64_t(info.getNumComponents())));
  // Every packet of a complete codestream takes at least one byte.
  uint64_t packets = countPackets(info, bytes);
  if (packets > bytes)
    return j2kMalformedf("more packets than the %llu bytes of the codestream can hold", (unsigned long long)bytes);
  return KX_STS_Success;
}

// Reads one segment's body (after its length field) into body.
KX_STATUS readSegment(Cursor& cursor, uint16_t marker, int64_t offset, uint32_t& length, std::vector<uint8_t>& body) {
  uint8_t b[2];
  if (!cursor.read(b, 2))
    return j2kMalformedf("marker %04X at offset %lld: length cut off", unsigned(marker), (long long)offset);
  length = be16(b);
  // The length counts its own 2 bytes but not the marker, so 2 is an empty segment and anything
  // less is impossible.
  if (length < 2)
    return j2kMalformedf("marker %04X at offset %lld: length %u", unsigned(marker), (long long)offset, unsigned(length));
  if (int64_t(length - 2) > cursor.left())
    return j2kMalformedf("marker %04X at offset %lld: segment of %u bytes runs past the data", unsigned(marker),
                         (long long)offset, unsigned(length));
  body.resize(length - 2);
  if (!cursor.read(body.data(), length - 2))
    return j2kMalformedf("marker %04X at offset %lld: cannot read the segment", unsigned(marker), (long long)offset);
  return KX_STS_Success;
}

KX_STATUS readMainHeader(Cursor& cursor, J2KCodestreamInfo& info) {
  uint16_t marker;
  int64_t offset = cursor.position();
  if (!cursor.readMarker(marker) || marker != J2K_MARKER_SOC)
    return j2kMalformed("codestream does not start with SOC");
  info.mainMarkers.push_back({marker, offset, 0});
  std::vector<uint8_t> body;
  bool sawSiz = false;
  for (;;) {
    offset = cursor.position();
    if (!cursor.readMarker(marker))
      return j2kMalformed("codestream ends in its main header");
    if (marker == J2K_MARKER_SOT) {
      // Steps back onto the SOT marker, where readTileParts expects to start.
      cursor.seek(offset);
      break;
    }
    if (marker < 0xFF00)
      return j2kMalformedf("no marker at offset %lld of the main header", (long long)offset);
    if (!sawSiz && marker != J2K_MARKER_SIZ)
      return j2kMalformed("SIZ does not follow SOC");
    // Both count as markers without a segment, so they have to be refused before the next test
    // would record them and go on.
    if (marker == J2K_MARKER_EOC || marker == J2K_MARKER_SOD)
      return j2kMalformed("codestream ends in its main header");
    if (hasNoSegment(marker)) {
      info.mainMarkers.push_back({marker, offset, 0});
      continue;
    }
    uint32_t length = 0;
    KX_STATUS status = readSegment(cursor, marker, offset, length, body);
    if (status != KX_STS_Success)
      return status;
    // Recorded before parsing and for every type, so segments that are not interpreted below can
    // still be found by marker and offset.
    info.mainMarkers.push_back({marker, offset, length});
    switch (marker) {
    case J2K_MARKER_SIZ:
      if (sawSiz)
        return j2kMalformed("second SIZ segment");
      sawSiz = true;
      if ((status = parseSiz(body, info)) != KX_STS_Success)
        return status;
      // From here on a checked component number is a valid index into these lists. As a second SIZ
      // is refused, their size stays fixed.
      info.qcc.resize(info.components.size());
      info.hasCoc.assign(info.components.size(), false);
      break;
    case J2K_MARKER_COD:
      if ((status = parseCod(body, info.cod)) != KX_STS_Success)
        return status;
      break;
    case J2K_MARKER_COC: {
      unsigned component;
      J2KCodingStyle style;
      if ((status = J2KMarkerReader::parseCOC(body, info, component, style)) != KX_STS_Success)
        return status;
      if (info.componentStyles.size() != info.components.size())
        info.componentStyles.assign(info.components.size(), J2KCodingStyle());
      // Only stored for now: a COC may come before the COD that supplies its remaining values.
      info.componentStyles[component] = style;
      info.hasCoc[component] = true;
      break;
    }
    case J2K_MARKER_QCD:
      if (body.empty())
        return j2kMalformed("QCD segment empty");
      // Kept as raw bytes; the quantisation values are not decoded or checked here.
      info.qcd = body;
      break;
    case J2K_MARKER_QCC: {
      unsigned component;
      size_t indexBytes;
      if ((status = componentOf(body, info, "QCC", component, indexBytes)) != KX_STS_Success)
        return status;
      // With the component index removed, the bytes have the same layout as those of the QCD.
      info.qcc[component].assign(body.begin() + long(indexBytes), body.end());
      break;
    }
    case J2K_MARKER_COM:
      // Registration value 1 marks text. Other comments are kept only as marker entries.
      if (body.size() >= 2 && be16(body.data()) == 1)
        info.comments.emplace_back(reinterpret_cast<const char*>(body.data() + 2), body.size() - 2);
      break;
    default:
      break;
    }
  }
  // Reached when SOT directly follows SOC, since the loop ends before its own SIZ test.
  if (!sawSiz)
    return j2kMalformed("codestream without SIZ");
  // COC segments override the COD per component; the others follow the COD.
  if (info.componentStyles.size() != info.components.size())
    info.componentStyles.assign(info.components.size(), J2KCodingStyle());
  for (size_t c = 0; c < info.components.size(); ++c) {
    if (!info.hasCoc[c]) {
      info.componentStyles[c] = info.cod;
    } else {
      J2KCodingStyle& style = info.componentStyles[c];
      // Progression order, layers and component transform exist only in the COD and hold for all
      // components.
      style.order = info.cod.order;
      style.layers = info.cod.layers;
      style.mct = info.cod.mct;
    }
  }
  return checkMainHeader(info);
}

// Takes back the status frame a failure pushed (when it is on top); success.
KX_STATUS dropStatus(KX_STATUS pushed) {
  KX_STATUS top = 0;
  if (KXUtilStatusData::popBegin(top) == KX_STS_Success && top == pushed)
    KXUtilStatusData::popEnd();
  return KX_STS_Success;
}

// keepCut: a codestream cut inside its tile-parts keeps those whose header lies in the
// data, the last one clipped to the data's end and flagged; the walk then succeeds.
KX_STATUS readTileParts(Cursor& cursor, int64_t end, J2KCodestreamInfo& info, bool keepCut) {
  // The last tile-part may run "to EOC": the data's end, less a final EOC.
  int64_t eoc = end;
  {
    // A copy has its own position, so looking at the last two bytes does not move the real cursor
    // off the first SOT.
    Cursor probe = cursor;
    uint16_t last;
    if (probe.seek(end - 2) && probe.readMarker(last) && last == J2K_MARKER_EOC)
      eoc = end - 2;
  }
  uint64_t numTiles = info.getNumTiles();
  std::vector<uint8_t> body;
  for (;;) {
    int64_t offset = cursor.position();
    if (cursor.left() == 0)
      return KX_STS_Success;  // no EOC: the codestream is truncated at a tile-part's end
    uint16_t marker;
    if (!cursor.readMarker(marker)) {
      // A lone last byte, or a marker that cannot be read, is taken for the cut itself when cut
      // codestreams are kept.
      if (keepCut)
        return KX_STS_Success;
      return j2kMalformedf("stray byte at offset %lld", (long long)offset);
    }
    if (marker == J2K_MARKER_EOC) {
      info.hasEOC = true;
      info.eocOffset = offset;
      return KX_STS_Success;
    }
    if (marker != J2K_MARKER_SOT)
      return j2kMalformedf("marker %04X at offset %lld where SOT or EOC should be", unsigned(marker), (long long)offset);
    uint32_t length = 0;
    // The segment is 10 bytes with its length field. Testing this first avoids pushing an error
    // that would have to be taken back.
    if (keepCut && cursor.left() < 10)
      return KX_STS_Success;  // SOT segment cut off
    KX_STATUS status = readSegment(cursor, marker, offset, length, body);
    if (status != KX_STS_Success)
      return status;
    // The fixed length also guarantees the 8 body bytes indexed below.
    if (length != 10)
      return j2kMalformedf("SOT at offset %lld of length %u", (long long)offset, unsigned(length));
    J2KTilePart part;
    part.offset = offset;
    part.tile = be16(&body[0]);
    uint32_t psot = be32(&body[2]);
    part.partIndex = body[6];
    part.numParts = body[7];
    if (part.tile >= numTiles)
      return j2kMalformedf("tile-part at offset %lld for tile %u of %llu", (long long)offset, unsigned(part.tile),
                           (unsigned long long)numTiles);
    if (psot == 0) {
      part.lengthToEnd = true;
      // In a codestream at offset 0 with 1000 bytes and a final EOC, such a tile-part at 600 gets
      // 998 - 600 = 398 bytes.
      part.length = eoc - offset;
    } else {
      part.length = psot;
    }
    // Only a plausible length is clipped; one below 14 remains an error. With the data ending at
    // 1000, a part at 900 that states 300 bytes becomes 100 bytes long and is flagged.
    if (keepCut && part.length >= 14 && offset + part.length > end) {
      part.length = end - offset;
      part.truncated = true;
    }
    // 14 bytes are the SOT segment with its marker (12) and SOD (2).
    if (part.length < 14 || offset + part.length > end) {
      if (part.truncated)
        return KX_STS_Success;  // no room for a header
      return j2kMalformedf("tile-part at offset %lld of length %lld does not fit the codestream", (long long)offset,
                           (long long)part.length);
    }
    part.markers.push_back({marker, offset, length});
    int64_t partEnd = offset + part.length;
    // A clipped part keeps its header only when the header lies whole inside the data;
    // a cut there (or damage) ends the index quietly.
    const auto fault = [&](KX_STATUS s) { return part.truncated ? dropStatus(s) : s; };
    for (;;) {
      int64_t at = cursor.position();
      // The cursor is bounded by the codestream only, so the tile-part's own end has to be tested
      // separately, here and after each segment.
      if (at + 2 > partEnd)
        return fault(j2kMalformedf("tile-part at offset %lld has no SOD", (long long)offset));
      if (!cursor.readMarker(marker))
        return fault(j2kMalformedf("tile-part at offset %lld cut off", (long long)offset));
      if (marker == J2K_MARKER_SOD) {
        part.markers.push_back({marker, at, 0});
        break;
      }
      // In a tile-part header only SOD may stand without a segment; it was handled above.
      if (marker < 0xFF00 || hasNoSegment(marker))
        return fault(
            j2kMalformedf("marker %04X at offset %lld in a tile-part header", unsigned(marker), (long long)at));
      if ((status = readSegment(cursor, marker, at, length, body)) != KX_STS_Success)
        return fault(status);
      if (cursor.position() > partEnd)
        return fault(
            j2kMalformedf("marker %04X at offset %lld runs past its tile-part", unsigned(marker), (long long)at));
      part.markers.push_back({marker, at, length});
    }
    // The first byte after SOD. It may equal partEnd when the tile-part holds no packet data.
    part.dataOffset = cursor.position();
    // Noted before part is moved into the list.
    const bool last = part.truncated;
    info.tileParts.push_back(std::move(part));
    if (last)
      return KX_STS_Success;
    // Skips the packet data. partEnd was checked against the end of the data, so the seek stays in
    // range.
    cursor.seek(partEnd);
  }
}

}  // namespace

uint32_t J2KCodestreamInfo::getNumTilesX() const {
  // Info that was never filled gives 0 tiles instead of a division by zero. Tiles are counted from
  // the tile origin, not the image's: a right edge of 1000, origin 0 and width 256 give 4.
  if (xtsiz == 0 || xsiz <= xtosiz)
    return 0;
  return uint32_t(ceilDiv(uint64_t(xsiz) - xtosiz, xtsiz));
}

uint32_t J2KCodestreamInfo::getNumTilesY() const {
  if (ytsiz == 0 || ysiz <= ytosiz)
    return 0;
  return uint32_t(ceilDiv(uint64_t(ysiz) - ytosiz, ytsiz));
}

void J2KCodestreamInfo::getComponentDims(int component, int64_t& width, int64_t& height) const {
  const J2KComponentSize& c = components[size_t(component)];
  // Each edge is rounded up by itself. With columns 1 to 4 and a factor of 2 the width is 2 - 1 =
  // 1, whereas rounding 3 / 2 up would give 2. The component index is not checked.
  width = int64_t(ceilDiv(xsiz, c.xr) - ceilDiv(xosiz, c.xr));
  height = int64_t(ceilDiv(ysiz, c.yr) - ceilDiv(yosiz, c.yr));
}

// The smallest count over the COD and the component styles, so no component has fewer levels than
// the result.
int J2KCodestreamInfo::getMinLevels() const {
  int levels = cod.levels;
  for (const J2KCodingStyle& style : componentStyles)
    levels = std::min<int>(levels, style.levels);
  return levels;
}

bool J2KCodestreamInfo::hasMarker(uint16_t marker) const { return countMarker(marker) > 0; }

// Looks at the main header only; markers in tile-part headers are kept with their tile-part.
int J2KCodestreamInfo::countMarker(uint16_t marker) const {
  int count = 0;
  for (const J2KMarkerSegment& m : mainMarkers)
    count += m.marker == marker;
  return count;
}

// Gives callers outside this unit the parser that the main header uses; body starts after the
// length field.
KX_STATUS J2KMarkerReader::parseCOD(const std::vector<uint8_t>& body, J2KCodingStyle& cod) {
  return parseCod(body, cod);
}

KX_STATUS J2KMarkerReader::parseCOC(const std::vector<uint8_t>& body, const J2KCodestreamInfo& info,
                                    unsigned& component, J2KCodingStyle& style) {
  size_t indexBytes;
  KX_STATUS status = componentOf(body, info, "COC", component, indexBytes);
  if (status != KX_STS_Success)
    return status;
  uint8_t scoc = body[indexBytes];
  if ((status = parseStyleParameters(body.data() + indexBytes + 1, body.size() - indexBytes - 1, (scoc & 1) != 0,
                                     style, "COC")) != KX_STS_Success)
    return status;
  // Order, layers and mct keep the values style came with, as a COC does not carry them;
  // readMainHeader copies them from the COD.
  style.scod = scoc;
  return KX_STS_Success;
}

KX_STATUS J2KMarkerReader::read(KXIOStreamInf& stream, int64_t start, int64_t length, bool indexTileParts,
                                J2KCodestreamInfo& info, bool keepCutTilePart) {
  // Starts from empty info. After a failure it may hold what was parsed up to that point, so the
  // status has to be checked before use.
  info = J2KCodestreamInfo();
  try {
    // A negative length means up to the end of the stream. If start lies beyond that end the
    // result is still negative and is refused below.
    if (length < 0) {
      if (stream.seek(0, KX_IO_SEEK_END) != KX_STS_Success)
        return KX_STS_J2KErrorReadingFile;
      length = stream.tell() - start;
    }
    if (start < 0 || length < 0)
      return j2kMalformed("codestream outside the data");
    info.offset = start;
    // Has to be set before the main header is read, because checkMainHeader compares tiles and
    // packets with it.
    info.length = length;
    Cursor cursor(stream, start, start + length);
    KX_STATUS status = readMainHeader(cursor, info);
    // Without indexing, the tile-part list stays empty and no EOC is looked for.
    if (status != KX_STS_Success || !indexTileParts)
      return status;
    return readTileParts(cursor, start + length, info, keepCutTilePart);
  } catch (const std::bad_alloc&) {
    // The lists grow with the file's contents, so running out of memory is reported as a status
    // and does not leave as an exception.
    return KX_STS_OutOfMemory;
  }
}

}  // namespace Kestrimond
