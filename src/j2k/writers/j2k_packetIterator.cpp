/*
 * Derives a JPEG 2000 tile's resolutions, precincts and code-block grids from the image header and
 * coding styles, and lists the tile's packets in progression order. J2KTileGeometry::init must
 * succeed first: it fills the per-component geometry and the packet total that precinctBands and
 * listPackets read without changing. Progressions parsed by j2kParsePOC can be handed to init in
 * J2KTileCoding; with none, listPackets runs a single progression over the whole tile. Coordinates
 * are signed 64-bit and intervals are half-open, so equal ends mean empty.
 */
#include "j2k/writers/j2k_packetIterator.h"

#include <algorithm>

#include "j2k/j2k_support.h"

namespace Kestrimond {

namespace {

int64_t floorShift(int64_t a, uint32_t n) { return a >> n; }  // arithmetic shift floors
// Negating twice turns the flooring shift into a ceiling: for a = 5 and n = 1, -5 >> 1 is -3, so
// the result is 3. Negative a works too, which precinctBands needs when it subtracts a band offset
// from a coordinate of 0.
int64_t ceilShift(int64_t a, uint32_t n) { return -((-a) >> n); }
// b must be positive. Division truncates toward zero, so only a non-negative a needs b - 1 added:
// 5 over 2 gives 3, and -5 over 2 gives -2.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Steps of the position loops are at most 2^40: beyond that every tile has one position.
constexpr uint32_t MaxStepExponent = 40;

uint64_t step(uint32_t sampling, uint32_t exponent) {
  return uint64_t(sampling) << std::min(exponent, MaxStepExponent);
}

}  // namespace

// Appends to out without clearing it. When an entry is rejected, the ones before it stay in out.
KX_STATUS j2kParsePOC(const std::vector<uint8_t>& body, uint32_t numComponents, std::vector<J2KProgression>& out) {
  size_t indexBytes = numComponents < 257 ? 1 : 2;
  // An entry takes 7 bytes with one-byte component indices and 9 with two-byte ones, so a 14-byte
  // body holds two of the short kind. The whole-multiple check below lets the loop read full
  // entries without testing the end again.
  size_t entry = 5 + 2 * indexBytes;
  if (body.empty() || body.size() % entry != 0)
    return j2kMalformedf("POC segment of %zu bytes", body.size() + 2);
  for (size_t at = 0; at < body.size(); at += entry) {
    const uint8_t* p = body.data() + at;
    J2KProgression prog;
    prog.resStart = p[0];
    prog.compStart = indexBytes == 1 ? p[1] : uint32_t((p[1] << 8) | p[2]);
    p += 1 + indexBytes;
    prog.layerEnd = uint32_t((p[0] << 8) | p[1]);
    prog.resEnd = p[2];
    prog.compEnd = indexBytes == 1 ? p[3] : uint32_t((p[3] << 8) | p[4]);
    if (indexBytes == 1 && prog.compEnd == 0)
      prog.compEnd = 256;
    prog.order = p[3 + indexBytes];
    if (prog.order > 4)
      return j2kMalformedf("POC progression order %u", unsigned(prog.order));
    out.push_back(prog);
  }
  return KX_STS_Success;
}

// After a failure the geometry is only partly filled and must not be used. A repeated call starts
// afresh, since the components and the packet count are reset.
KX_STATUS J2KTileGeometry::init(const J2KCodestreamInfo& info, uint32_t tile, const J2KTileCoding& coding) {
  uint32_t tilesX = info.getNumTilesX();
  if (tilesX == 0 || coding.styles.size() != info.components.size())
    return j2kMalformed("tile geometry without tiles or components");
  // Tiles are numbered row by row and clipped to the image area. With tile offset 0, tile width
  // 1024 and xsiz 1500, tile 1 spans 1024 to 1500.
  uint32_t p = tile % tilesX, q = tile / tilesX;
  m_tx0 = std::max<int64_t>(int64_t(info.xtosiz) + int64_t(p) * info.xtsiz, info.xosiz);
  m_ty0 = std::max<int64_t>(int64_t(info.ytosiz) + int64_t(q) * info.ytsiz, info.yosiz);
  m_tx1 = std::min<int64_t>(int64_t(info.xtosiz) + int64_t(p + 1) * info.xtsiz, info.xsiz);
  m_ty1 = std::min<int64_t>(int64_t(info.ytosiz) + int64_t(q + 1) * info.ytsiz, info.ysiz);
  m_layers = coding.layers;
  m_order = coding.order;
  m_progressions = coding.progressions;
  m_components.assign(info.components.size(), Component());
  m_numPackets = 0;
  for (size_t c = 0; c < info.components.size(); ++c) {
    Component& comp = m_components[c];
    const J2KCodingStyle& style = coding.styles[c];
    comp.xr = info.components[c].xr;
    comp.yr = info.components[c].yr;
    // Rounding both ends up keeps exactly the samples whose grid position, a multiple of xr, lies
    // in the tile: 1024 to 1500 with xr 2 becomes 512 to 750. Neighbouring tiles thus share no
    // sample.
    comp.x0 = ceilDiv(m_tx0, comp.xr);
    comp.y0 = ceilDiv(m_ty0, comp.yr);
    comp.x1 = ceilDiv(m_tx1, comp.xr);
    comp.y1 = ceilDiv(m_ty1, comp.yr);
    comp.levels = style.levels;
    comp.xcb = style.xcb;
    comp.ycb = style.ycb;
    if (style.precincts.size() != size_t(style.levels) + 1)
      return j2kMalformed("coding style without a precinct size per resolution");
    comp.resolutions.resize(size_t(style.levels) + 1);
    for (uint32_t r = 0; r <= style.levels; ++r) {
      J2KResolutionGeometry& res = comp.resolutions[r];
      // The number of halvings between this resolution and full size: 0 at r == levels, which has
      // the component's own coordinates.
      uint32_t levelno = style.levels - r;
      res.x0 = ceilShift(comp.x0, levelno);
      res.y0 = ceilShift(comp.y0, levelno);
      res.x1 = ceilShift(comp.x1, levelno);
      res.y1 = ceilShift(comp.y1, levelno);
      // One byte holds both exponents, width in the low four bits and height in the high four:
      // 0x98 means precincts 256 wide and 512 high.
      res.ppx = style.precincts[r] & 0x0f;
      res.ppy = style.precincts[r] >> 4;
      // Precincts are anchored at coordinate 0, not at the resolution's corner, so partly covered
      // ones count: x from 200 to 600 with ppx 8 gives 3 - 0 = 3. The empty case needs its own
      // test because 200 to 200 would otherwise count 1.
      res.precinctsWide = res.x0 == res.x1 ? 0 : uint32_t(ceilShift(res.x1, res.ppx) - floorShift(res.x0, res.ppx));
      res.precinctsHigh = res.y0 == res.y1 ? 0 : uint32_t(ceilShift(res.y1, res.ppy) - floorShift(res.y0, res.ppy));
      m_numPackets += res.numPrecincts() * m_layers;
      if (m_numPackets > (uint64_t(1) << 40))
        return j2kMalformedf("tile %u has too many packets", tile);
    }
  }
  return KX_STS_Success;
}

// p must be below the resolution's numPrecincts(), which also keeps precinctsWide nonzero for the
// division. A band without blocks is still appended, so a band's place in the list does not depend
// on the others being empty.
void J2KTileGeometry::precinctBands(uint32_t c, uint32_t r, uint32_t p, std::vector<J2KPrecinctBand>& bands) const {
  const Component& comp = m_components[c];
  const J2KResolutionGeometry& res = comp.resolutions[r];
  bands.clear();
  uint32_t levelno = comp.levels - r;
  uint32_t px = p % res.precinctsWide, py = p / res.precinctsWide;
  int64_t tlx = floorShift(res.x0, res.ppx) << res.ppx;
  int64_t tly = floorShift(res.y0, res.ppy) << res.ppy;
  uint32_t cbgw = r == 0 ? res.ppx : res.ppx - 1;
  uint32_t cbgh = r == 0 ? res.ppy : res.ppy - 1;
  int64_t cbgx = r == 0 ? tlx : ceilShift(tlx, 1);
  int64_t cbgy = r == 0 ? tly : ceilShift(tly, 1);
  // A code-block cannot extend past its precinct: with cbgw 5 and xcb 6, blocks are 32 wide
  // instead of 64.
  uint32_t cbw = std::min(comp.xcb, cbgw), cbh = std::min(comp.ycb, cbgh);
  int firstBand = r == 0 ? 0 : 1, lastBand = r == 0 ? 0 : 3;
  for (int b = firstBand; b <= lastBand; ++b) {
    int64_t bx0, by0, bx1, by1;
    if (r == 0) {
      bx0 = ceilShift(comp.x0, levelno);
      by0 = ceilShift(comp.y0, levelno);
      bx1 = ceilShift(comp.x1, levelno);
      by1 = ceilShift(comp.y1, levelno);
    } else {
      // Bit 0 of b selects the horizontal high-pass half and bit 1 the vertical one, so bands 1 to
      // 3 are HL, LH and HH. The offset makes the halves add up: for x from 0 to 5 at levelno 0,
      // the high-pass side gets 2 samples, leaving 3 for the low-pass side.
      int64_t xob = b & 1, yob = b >> 1;
      bx0 = ceilShift(comp.x0 - (xob << levelno), levelno + 1);
      by0 = ceilShift(comp.y0 - (yob << levelno), levelno + 1);
      bx1 = ceilShift(comp.x1 - (xob << levelno), levelno + 1);
      by1 = ceilShift(comp.y1 - (yob << levelno), levelno + 1);
    }
    J2KPrecinctBand band;
    if (bx0 < bx1 && by0 < by1) {
      // The precinct's cell is clipped to the band. The result can be empty even when the band is
      // not, and the block counts then stay 0.
      int64_t x0 = std::max(cbgx + (int64_t(px) << cbgw), bx0);
      int64_t x1 = std::min(cbgx + (int64_t(px + 1) << cbgw), bx1);
      int64_t y0 = std::max(cbgy + (int64_t(py) << cbgh), by0);
      int64_t y1 = std::min(cbgy + (int64_t(py + 1) << cbgh), by1);
      if (x0 < x1 && y0 < y1) {
        // Blocks are aligned to multiples of their size, so those cut at either edge count: x from
        // 60 to 130 with cbw 6 gives 3 - 0 = 3.
        band.blocksWide = uint32_t(ceilShift(x1, cbw) - floorShift(x0, cbw));
        band.blocksHigh = uint32_t(ceilShift(y1, cbh) - floorShift(y0, cbh));
      }
    }
    bands.push_back(band);
  }
}

// Runs each progression in turn and passes its packets to emit. The list can come out shorter than
// numPackets() when the progressions leave some packets uncovered.
KX_STATUS J2KTileGeometry::listPackets(uint64_t limit, std::vector<J2KPacketId>& packets) const {
  packets.clear();
  if (m_numPackets > limit)
    return j2kMalformedf("%llu packets in a tile of %llu bytes", (unsigned long long)m_numPackets,
                         (unsigned long long)limit);
  uint32_t numComps = uint32_t(m_components.size());
  uint32_t maxRes = 0;
  // First packet index of each component-resolution; a packet's index is
  // (base + precinct) x layers + layer.
  std::vector<std::vector<uint64_t>> base(numComps);
  uint64_t next = 0;
  for (uint32_t c = 0; c < numComps; ++c) {
    maxRes = std::max(maxRes, uint32_t(m_components[c].resolutions.size()));
    for (const J2KResolutionGeometry& res : m_components[c].resolutions) {
      base[c].push_back(next);
      next += res.numPrecincts();
    }
  }
  std::vector<uint8_t> done(size_t(m_numPackets), 0);
  packets.reserve(size_t(m_numPackets));

  // Progressions may overlap; the first to reach a packet fixes its place and later ones skip it.
  // With 2 layers, base 3, precinct 1 and layer 1, the index is (3 + 1) x 2 + 1 = 9.
  auto emit = [&](uint32_t l, uint32_t r, uint32_t c, uint64_t k) {
    uint64_t index = (base[c][r] + k) * m_layers + l;
    if (done[size_t(index)])
      return;
    done[size_t(index)] = 1;
    packets.push_back({l, r, c, uint32_t(k)});
  };

  std::vector<J2KProgression> progressions = m_progressions;
  if (progressions.empty())
    progressions.push_back({0, maxRes, 0, numComps, m_layers, m_order});
  for (J2KProgression prog : progressions) {
    // A progression may name ends beyond the tile, such as component end 256 in a three-component
    // image. Clamping keeps the indexing of m_components and done in range.
    prog.resEnd = std::min(prog.resEnd, maxRes);
    prog.compEnd = std::min(prog.compEnd, numComps);
    prog.layerEnd = std::min(prog.layerEnd, m_layers);
    if (prog.resStart >= prog.resEnd || prog.compStart >= prog.compEnd || prog.layerEnd == 0)
      continue;
    auto hasRes = [&](uint32_t c, uint32_t r) { return r < m_components[c].resolutions.size(); };

    // The precinct of (c, r) that starts at reference-grid position (x, y), or -1.
    auto precinctAt = [&](uint32_t c, uint32_t r, int64_t x, int64_t y) -> int64_t {
      const Component& comp = m_components[c];
      const J2KResolutionGeometry& res = comp.resolutions[r];
      if (res.numPrecincts() == 0)
        return -1;
      uint32_t levelno = comp.levels - r;
      uint32_t rpx = res.ppx + levelno, rpy = res.ppy + levelno;
      int64_t trx0 = ceilDiv(m_tx0, int64_t(step(comp.xr, levelno)));
      int64_t try0 = ceilDiv(m_ty0, int64_t(step(comp.yr, levelno)));
      // A precinct starts where the position is a multiple of its size on the reference grid. One
      // cut by the tile's edge is taken at the tile's first row or column instead. With xr 1, ppx
      // 8, levelno 1 and a tile starting at 100, the size is 512; trx0 is 50, and 50 << 1 = 100 is
      // not a multiple, so x = 100 hits.
      bool yHit = (y % int64_t(step(comp.yr, rpy)) == 0) ||
                  (y == m_ty0 && ((try0 << levelno) % int64_t(step(1, rpy))) != 0);
      bool xHit = (x % int64_t(step(comp.xr, rpx)) == 0) ||
                  (x == m_tx0 && ((trx0 << levelno) % int64_t(step(1, rpx))) != 0);
      if (!yHit || !xHit)
        return -1;
      // The position is brought to resolution coordinates and counted from the first precinct: in
      // the same example x = 512 becomes 256, which is column 1.
      int64_t prci = floorShift(ceilDiv(x, int64_t(step(comp.xr, levelno))), res.ppx) - floorShift(res.x0, res.ppx);
      int64_t prcj = floorShift(ceilDiv(y, int64_t(step(comp.yr, levelno))), res.ppy) - floorShift(res.y0, res.ppy);
      if (prci < 0 || prcj < 0 || prci >= res.precinctsWide || prcj >= res.precinctsHigh)
        return -1;
      return prci + prcj * int64_t(res.precinctsWide);
    };
    // Smallest position steps over the progression's components and resolutions.
    uint64_t dx = UINT64_MAX, dy = UINT64_MAX;
    for (uint32_t c = prog.compStart; c < prog.compEnd; ++c)
      for (uint32_t r = prog.resStart; r < prog.resEnd && hasRes(c, r); ++r) {
        const Component& comp = m_components[c];
        uint32_t levelno = comp.levels - r;
        dx = std::min(dx, step(comp.xr, comp.resolutions[r].ppx + levelno));
        dy = std::min(dy, step(comp.yr, comp.resolutions[r].ppy + levelno));
      }
    // No step was found because none of the progression's components has resolution resStart, so
    // there is nothing to list.
    if (dx == UINT64_MAX)
      continue;
    // Visits the positions of the tile in raster order; the visits are bounded by the
    // precincts of the finest grid, which the packet limit bounds.
    auto positions = [&](auto&& body) {
      // The first step can be short: from 100 with a step of 512 the visits go 100, 512, 1024. The
      // tile's own edge is thus a position, and later ones fall on multiples of the step.
      for (int64_t y = m_ty0; y < m_ty1; y += int64_t(dy) - (y % int64_t(dy)))
        for (int64_t x = m_tx0; x < m_tx1; x += int64_t(dx) - (x % int64_t(dx)))
          body(x, y);
    };
    switch (prog.order) {
      case 0:  // LRCP
        for (uint32_t l = 0; l < prog.layerEnd; ++l)
          for (uint32_t r = prog.resStart; r < prog.resEnd; ++r)
            for (uint32_t c = prog.compStart; c < prog.compEnd; ++c)
              if (hasRes(c, r))
                for (uint64_t k = 0; k < m_components[c].resolutions[r].numPrecincts(); ++k) emit(l, r, c, k);
        break;
      case 1:  // RLCP
        for (uint32_t r = prog.resStart; r < prog.resEnd; ++r)
          for (uint32_t l = 0; l < prog.layerEnd; ++l)
            for (uint32_t c = prog.compStart; c < prog.compEnd; ++c)
              if (hasRes(c, r))
                for (uint64_t k = 0; k < m_components[c].resolutions[r].numPrecincts(); ++k) emit(l, r, c, k);
        break;
      case 2:  // RPCL
        for (uint32_t r = prog.resStart; r < prog.resEnd; ++r)
          positions([&](int64_t x, int64_t y) {
            for (uint32_t c = prog.compStart; c < prog.compEnd; ++c) {
              // A later component may have more resolutions, so one that lacks r is passed over
              // without ending the loop.
              if (!hasRes(c, r))
                continue;
              int64_t k = precinctAt(c, r, x, y);
              if (k >= 0)
                for (uint32_t l = 0; l < prog.layerEnd; ++l) emit(l, r, c, uint64_t(k));
            }
          });
        break;
      case 3:  // PCRL
        positions([&](int64_t x, int64_t y) {
          for (uint32_t c = prog.compStart; c < prog.compEnd; ++c)
            for (uint32_t r = prog.resStart; r < prog.resEnd && hasRes(c, r); ++r) {
              int64_t k = precinctAt(c, r, x, y);
              if (k >= 0)
                for (uint32_t l = 0; l < prog.layerEnd; ++l) emit(l, r, c, uint64_t(k));
            }
        });
        break;
      default:  // CPRL
        // With the component outermost, the positions restart at the tile's top left for each one.
        for (uint32_t c = prog.compStart; c < prog.compEnd; ++c)
          positions([&](int64_t x, int64_t y) {
            // Resolutions are contiguous from 0, so the loop can end at the first one the
            // component lacks.
            for (uint32_t r = prog.resStart; r < prog.resEnd && hasRes(c, r); ++r) {
              int64_t k = precinctAt(c, r, x, y);
              if (k >= 0)
                for (uint32_t l = 0; l < prog.layerEnd; ++l) emit(l, r, c, uint64_t(k));
            }
          });
        break;
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
