/*
 * Checks the marker reader on codestreams held in memory, from two sources: a real encoder, whose
 * settings are the expected values, and a builder that writes headers by hand so that single
 * fields can be made impossible. The encoded streams are also cut at every length, with and
 * without the tile-part index, to pin down which cuts are refused and which tile-parts survive.
 * The remaining tests cover a tile-part of stated length zero and a codestream that lies inside a
 * larger stream. Refusals are compared by status code, and for the hand-made headers by the start
 * of the message too.
 */
#include <chrono>

#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kxt_j2kBytes.h"

using namespace Kestrimond;
using kxt::Bytes;

namespace {

class MarkerReader : public kxt::J2KStatusTest {};

struct EncodeCase {
  const char* name;
  kxt::J2KEncodeOptions options;
};

// Encodes with known options and reads the result back, so the expected values come from the
// options and not from a second parser.
TEST_F(MarkerReader, AgreesWithTheEncoderSettings) {
  EncodeCase cases[] = {
      {"one tile 5/3", {}},
      {"tiles 9/7 RPCL", {.width = 100, .height = 70, .components = 3, .tileWidth = 32, .tileHeight = 32,
                          .resolutions = 4, .layers = 3, .order = 2, .irreversible = true, .mct = true}},
      {"12-bit signed CPRL", {.depth = 12, .isSigned = true, .resolutions = 2, .order = 4, .codeblockWidth = 32,
                              .codeblockHeight = 16}},
      {"16-bit precincts PCRL", {.width = 80, .height = 80, .depth = 16, .resolutions = 3, .order = 3,
                                 .precincts = {64, 64, 32, 32}}},
      {"origin and tiles", {.width = 50, .height = 40, .tileWidth = 16, .tileHeight = 16, .originX = 5, .originY = 3}},
      {"PLT TLM SOP EPH", {.width = 64, .height = 64, .tileWidth = 32, .tileHeight = 32, .layers = 2, .plt = true,
                           .tlm = true, .sop = true, .eph = true}},
  };
  for (const EncodeCase& c : cases) {
    const kxt::J2KEncodeOptions& o = c.options;
    Bytes codestream = kxt::encodeJ2K(o);
    auto stream = kxt::memStream(codestream);
    J2KCodestreamInfo info;
    ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u) << c.name << ": " << getLastStatusString(50905);
    // SIZ stores the far edge of the image and not its width: origin 5 and width 50 give 55.
    EXPECT_EQ(info.xsiz, o.originX + o.width) << c.name;
    EXPECT_EQ(info.ysiz, o.originY + o.height) << c.name;
    EXPECT_EQ(info.xosiz, o.originX) << c.name;
    ASSERT_EQ(info.getNumComponents(), o.components) << c.name;
    EXPECT_EQ(info.components[0].depth, o.depth) << c.name;
    EXPECT_EQ(info.components[0].isSigned, o.isSigned) << c.name;
    EXPECT_EQ(info.cod.levels, o.resolutions - 1) << c.name;
    EXPECT_EQ(info.getMinLevels(), o.resolutions - 1) << c.name;
    EXPECT_EQ(info.cod.layers, o.layers) << c.name;
    EXPECT_EQ(info.cod.order, o.order) << c.name;
    // The reader's xcb and ycb are exponents: a width of 64 reads as 6.
    EXPECT_EQ(1 << info.cod.xcb, o.codeblockWidth) << c.name;
    EXPECT_EQ(1 << info.cod.ycb, o.codeblockHeight) << c.name;
    EXPECT_EQ(info.cod.transform, o.irreversible ? 0 : 1) << c.name;
    EXPECT_EQ(info.cod.mct, o.mct ? 1 : 0) << c.name;
    EXPECT_EQ(info.cod.explicitPrecincts(), !o.precincts.empty()) << c.name;
    // The reader numbers resolutions from the smallest, the options from the largest. With 3
    // resolutions and {64, 64, 32, 32}, resolution 2 has 64 by 64 and resolution 1 is 32 wide.
    if (!o.precincts.empty()) {
      // Given highest resolution first; smaller resolutions repeat the last size halved.
      int top = o.resolutions - 1;
      EXPECT_EQ(info.cod.precinctWidth(top), o.precincts[0]) << c.name;
      EXPECT_EQ(info.cod.precinctHeight(top), o.precincts[1]) << c.name;
      EXPECT_EQ(info.cod.precinctWidth(top - 1), o.precincts[2]) << c.name;
    }
    uint64_t tiles = info.getNumTiles();
    if (o.tileWidth) {
      EXPECT_EQ(info.xtsiz, o.tileWidth) << c.name;
      // The tile grid starts at 0, so the origin counts towards the number of tiles. For 50 by 40
      // at origin 5,3 with tiles of 16: (50 + 5 + 15) / 16 = 4 across, (40 + 3 + 15) / 16 = 3
      // down, 12 in all. This holds while the origin lies inside the first tile.
      EXPECT_EQ(tiles, uint64_t((o.width + o.originX + o.tileWidth - 1) / o.tileWidth) *
                           ((o.height + o.originY + o.tileHeight - 1) / o.tileHeight))
          << c.name;
    }
    // The encoder writes one tile-part for each tile in these cases.
    EXPECT_EQ(info.tileParts.size(), tiles) << c.name;
    EXPECT_TRUE(info.hasEOC) << c.name;
    EXPECT_EQ(info.eocOffset, int64_t(codestream.size() - 2)) << c.name;
    // The tile-parts must join without gap or overlap, each from its SOT to the next, and the last
    // must end exactly where EOC starts.
    int64_t next = info.tileParts.empty() ? 0 : info.tileParts[0].offset;
    for (const J2KTilePart& part : info.tileParts) {
      EXPECT_EQ(part.offset, next) << c.name;
      EXPECT_EQ(part.markers.front().marker, J2K_MARKER_SOT) << c.name;
      EXPECT_EQ(part.markers.back().marker, J2K_MARKER_SOD) << c.name;
      next = part.offset + part.length;
    }
    EXPECT_EQ(next, info.eocOffset) << c.name;
    EXPECT_EQ(info.hasMarker(J2K_MARKER_TLM), o.tlm) << c.name;
    if (o.plt) {
      bool plt = false;
      for (const J2KMarkerSegment& m : info.tileParts[0].markers)
        plt |= m.marker == J2K_MARKER_PLT;
      EXPECT_TRUE(plt) << c.name;
    }
    // The pixel count leaves out the origin, unlike xsiz and ysiz.
    EXPECT_EQ(J2KUtils::get_bpp_dims(info), int64_t(o.width) * o.height) << c.name;
  }
}

// A codestream whose main header is made by hand: SIZ fields as given, a COD, a QCD,
// then one tile-part of `payload` bytes and EOC.
struct SizFields {
  uint32_t xsiz = 64, ysiz = 64, xosiz = 0, yosiz = 0, xtsiz = 64, ytsiz = 64, xtosiz = 0, ytosiz = 0;
  uint16_t csiz = 1;
  uint8_t ssiz = 7, xr = 1, yr = 1;
  uint8_t levels = 2, layers = 1, xcb = 4, ycb = 4;
  size_t payload = 64;
  Bytes extraMain = {};
};

// Segment lengths count their own two bytes but not the marker. SIZ has 38 fixed bytes and 3 for
// each component, so 41 for one; even 16384 components give 49190, which fits 16 bits.
Bytes handMade(const SizFields& f) {
  using kxt::be16;
  using kxt::be32;
  using kxt::concat;
  Bytes comps;
  for (unsigned c = 0; c < f.csiz; ++c)
    comps.insert(comps.end(), {f.ssiz, f.xr, f.yr});
  Bytes siz = concat({be16(0xFF51), be16(uint16_t(38 + comps.size())), be16(0), be32(f.xsiz), be32(f.ysiz),
                      be32(f.xosiz), be32(f.yosiz), be32(f.xtsiz), be32(f.ytsiz), be32(f.xtosiz), be32(f.ytosiz),
                      be16(f.csiz), comps});
  Bytes cod = concat({be16(0xFF52), be16(12), {0, 0}, be16(f.layers), {0, f.levels, f.xcb, f.ycb, 0, 1}});
  Bytes qcd = concat({be16(0xFF5C), be16(4), {0x40, 0x48}});
  // The tile-part length counts from the SOT marker: 12 bytes of SOT segment, 2 of SOD and the
  // payload, 78 by default.
  Bytes sot = concat({be16(0xFF90), be16(10), be16(0), be32(uint32_t(14 + f.payload)), {0, 1}, be16(0xFF93)});
  // The extra segments stand after SIZ and COD and before the first SOT, so they are read as part
  // of the main header with the component count known.
  return concat({be16(0xFF4F), siz, cod, qcd, f.extraMain, sot, Bytes(f.payload, 0), be16(0xFFD9)});
}

TEST_F(MarkerReader, HeaderChecksRefuseWhatNoBytesCanBackUp) {
  // Some expected numbers, traced: 254 * 254 tiles of one pixel are 64516. 70000 / 256 rounds up
  // to 274 columns, times 70000 rows is 19180000. 32 * 32 tiles of 16384 components are 16777216
  // tile-components. Tiles starting at 40 and 50 wide end at 90, before an image that starts at
  // 100.
  struct Case {
    const char* name;
    SizFields fields;
    const char* text;  // empty: accepted
  } cases[] = {
      {"plain", {}, ""},
      {"zero width", {.xsiz = 0}, "SIZ image area empty or inverted"},
      {"inverted height", {.ysiz = 10, .yosiz = 20}, "SIZ image area empty or inverted"},
      {"XRsiz 0", {.xr = 0}, "SIZ component 0 sub-sampled by 0"},
      {"YRsiz 0", {.yr = 0}, "SIZ component 0 sub-sampled by 0"},
      {"no component", {.csiz = 0}, "SIZ announces 0 components"},
      {"depth 39", {.ssiz = 38}, "SIZ component 0 of depth 39"},
      {"depth 38", {.ssiz = 37, .payload = 64}, ""},
      {"tile size 0", {.xtsiz = 0}, "SIZ tile size 0"},
      {"tile origin beyond the image", {.xosiz = 10, .xtsiz = 64, .xtosiz = 20}, "SIZ tile origin beyond the image"},
      {"tiles end before the image starts", {.xsiz = 200, .xosiz = 100, .xtsiz = 50, .xtosiz = 40},
       "SIZ tile origin beyond the image"},
      {"one million squared in 1 KB", {.xsiz = 1000000, .ysiz = 1000000, .xtsiz = 1000000, .ytsiz = 1000000,
                                       .levels = 5, .payload = 1000},
       "more packets than the"},
      {"64516 tiles in 1 KB", {.xsiz = 254, .ysiz = 254, .xtsiz = 1, .ytsiz = 1, .csiz = 3, .payload = 1000},
       "64516 tiles in a codestream of"},
      {"more tiles than a tile index holds", {.xsiz = 70000, .ysiz = 70000, .xtsiz = 256, .ytsiz = 1},
       "19180000 tiles"},
      {"many layers", {.levels = 5, .layers = 255, .payload = 100}, "more packets than the"},
      {"tile-components over the cap", {.xsiz = 256, .ysiz = 256, .xtsiz = 8, .ytsiz = 8, .csiz = 16384,
                                        .payload = 1 << 16},
       "16777216 tile-components"},
      {"a million sparse tile-components of 33 resolutions",
       {.xsiz = 256, .ysiz = 255, .xtsiz = 1, .ytsiz = 1, .csiz = 16, .xr = 255, .yr = 255, .levels = 32,
        .payload = 1 << 20},
       ""},
      {"code-block area too large", {.xcb = 6, .ycb = 4}, "COD code-block size"},
      {"33 levels", {.levels = 33}, "COD with 33 decomposition levels"},
      {"no layers", {.layers = 0}, "COD with 0 quality layers"},
      {"COC for a missing component", {.extraMain = kxt::concat({kxt::be16(0xFF53), kxt::be16(9), {3, 0, 2, 4, 4, 0, 1}})},
       "COC for component 3 of 1"},
      {"segment running past the data", {.extraMain = kxt::concat({kxt::be16(0xFF64), kxt::be16(0xFFF0)})},
       "marker FF64 at offset"},
      {"segment length 1", {.extraMain = kxt::concat({kxt::be16(0xFF64), kxt::be16(1)})}, "marker FF64 at offset"},
  };
  // Counts are weighed against the bytes present: 6 resolutions with 255 layers need 1530 packets,
  // far more than a payload of 100 can hold. The sparse case has 256 * 255 * 16 = 1044480
  // tile-components and must pass, so the cap may not be lowered beneath that.
  for (const Case& c : cases) {
    Bytes codestream = handMade(c.fields);
    auto stream = kxt::memStream(codestream);
    J2KCodestreamInfo info;
    auto start = std::chrono::steady_clock::now();
    KX_STATUS status = J2KMarkerReader::read(*stream, 0, -1, true, info);
    auto took = std::chrono::steady_clock::now() - start;
    // Bounds the work as well as the verdict: a header of a few bytes can announce millions of
    // tiles, and looping over them before refusing would show here.
    EXPECT_LT(took, std::chrono::seconds(1)) << c.name;
    if (*c.text == 0) {
      EXPECT_EQ(status, 0u) << c.name << ": " << (status ? getLastStatusString(int32_t(status)) : "");
      continue;
    }
    ASSERT_EQ(status, 50905u) << c.name;
    std::string text = getLastStatusString(50905);
    // Only the start of the message is compared, which lets a case stop before the figures that
    // depend on the codestream's size.
    EXPECT_EQ(text.rfind(std::string("JP2: internal error (") + c.text, 0), 0u) << c.name << ": " << text;
  }
}

// Cuts one codestream at each possible length and reads it with and without the tile-part index.
TEST_F(MarkerReader, EveryTruncationGivesAStatus) {
  Bytes codestream = kxt::encodeJ2K({.width = 40, .height = 40, .components = 3, .tileWidth = 16, .tileHeight = 16,
                                     .layers = 2, .plt = true, .tlm = true});
  auto whole = kxt::memStream(codestream);
  J2KCodestreamInfo info;
  ASSERT_EQ(J2KMarkerReader::read(*whole, 0, -1, true, info), 0u);
  // Taken before the loop, because the reads there overwrite info. It is where the first SOT
  // starts, so up to this cut no tile-part has begun.
  size_t mainEnd = size_t(info.tileParts[0].offset);
  for (size_t cut = 0; cut < codestream.size(); ++cut) {
    auto stream = kxt::memStream(Bytes(codestream.begin(), codestream.begin() + long(cut)));
    KX_STATUS status = J2KMarkerReader::read(*stream, 0, -1, true, info);
    if (cut <= mainEnd)
      EXPECT_EQ(status, 50905u) << cut;
    else
      EXPECT_TRUE(status == 0 || status == 50905u) << cut;
    // Without the index, a complete main header is enough.
    status = J2KMarkerReader::read(*stream, 0, -1, false, info);
    // The 40 by 40 image has 3 * 3 = 9 tiles, and each tile-part needs at least 14 bytes for its
    // SOT segment and SOD. Below that sum the outcome is left open, since the main-header checks
    // still compare the announced content with the bytes there.
    if (cut > mainEnd + 14 * 9) {
      EXPECT_EQ(status, 0u) << cut;
    }
    KXUtilStatusData::clear();
  }
}

// The last argument of read() asks for an index that ends quietly at the cut. The uncut
// codestream's index gives the expected value for each cut.
TEST_F(MarkerReader, CutIndexKeepsTheTilePartsWhoseHeaderIsThere) {
  Bytes codestream = kxt::encodeJ2K({.width = 40, .height = 40, .components = 3, .tileWidth = 16, .tileHeight = 16,
                                     .layers = 2, .plt = true, .tlm = true});
  auto whole = kxt::memStream(codestream);
  J2KCodestreamInfo full;
  ASSERT_EQ(J2KMarkerReader::read(*whole, 0, -1, true, full), 0u);
  const size_t mainEnd = size_t(full.tileParts[0].offset);
  for (size_t cut = mainEnd; cut <= codestream.size(); ++cut) {
    SCOPED_TRACE(cut);
    KXUtilStatusData::clear();
    auto stream = kxt::memStream(Bytes(codestream.begin(), codestream.begin() + long(cut)));
    J2KCodestreamInfo info;
    // The main-header checks hold as before (the packets must fit the bytes).
    if (J2KMarkerReader::read(*stream, 0, -1, false, info) != 0) {
      // The tolerance covers the tile-parts only: a main header refused without the index is
      // refused with it too.
      EXPECT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info, true), 50905u);
      continue;
    }
    KXUtilStatusData::clear();
    ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info, true), 0u);
    // Nothing left on the status stack by the quiet end of the walk.
    KX_STATUS top = 0;
    // A non-zero result means there was nothing to pop.
    EXPECT_NE(KXUtilStatusData::popBegin(top), 0u) << top;
    // A tile-part counts once its header is complete up to the end of SOD, even when none of its
    // data bytes is there.
    size_t expected = 0;
    while (expected < full.tileParts.size() && full.tileParts[expected].dataOffset <= int64_t(cut)) ++expected;
    ASSERT_EQ(info.tileParts.size(), expected);
    for (size_t i = 0; i < expected; ++i) {
      const J2KTilePart& want = full.tileParts[i];
      const J2KTilePart& got = info.tileParts[i];
      // A cut exactly at the end of a tile-part leaves it whole. Otherwise its length shrinks to
      // what is there: a part at 200 of length 90, cut at 250, is reported as 50 and truncated.
      const bool cutHere = want.offset + want.length > int64_t(cut);
      EXPECT_EQ(got.truncated, cutHere) << i;
      EXPECT_EQ(got.length, cutHere ? int64_t(cut) - want.offset : want.length) << i;
      EXPECT_EQ(got.tile, want.tile);
      EXPECT_EQ(got.dataOffset, want.dataOffset);
      EXPECT_EQ(got.markers.size(), want.markers.size());
    }
    EXPECT_EQ(info.hasEOC, cut == codestream.size());
    // The default index still refuses a cut inside a tile-part.
    const bool insidePart = expected != 0 && info.tileParts.back().truncated;
    // The second condition is a cut within the next part's header: past the start of its SOT but
    // before its data, so that part is not in the index. A cut exactly between two parts is not
    // judged.
    if (insidePart || (expected < full.tileParts.size() && int64_t(cut) > full.tileParts[expected].offset))
      EXPECT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 50905u);
  }
  KXUtilStatusData::clear();
}

// A stated length of zero means the tile-part runs up to EOC, or to the end of the data when there
// is none. Each codestream is read first with its real length, then with zero in its place, and
// both reads must give the same length.
TEST_F(MarkerReader, TilePartOfLengthZeroRunsToEOC) {
  struct Case {
    const char* name;
    bool withEOC;
  } cases[] = {{"with EOC", true}, {"without EOC", false}};
  for (const Case& c : cases) {
    Bytes codestream = handMade({});
    if (!c.withEOC)
      codestream.erase(codestream.end() - 2, codestream.end());
    auto whole = kxt::memStream(codestream);
    J2KCodestreamInfo info;
    ASSERT_EQ(J2KMarkerReader::read(*whole, 0, -1, true, info), 0u) << c.name;
    ASSERT_EQ(info.tileParts.size(), 1u) << c.name;
    // Offset 6 into the segment skips the marker, the segment length and the tile index, two bytes
    // each. Both values are saved here because the second read overwrites info.
    int64_t sot = info.tileParts[0].offset;
    int64_t stated = info.tileParts[0].length;
    // Psot stands 4 bytes after the SOT marker and its length.
    for (int i = 0; i < 4; ++i)
      codestream[size_t(sot + 6 + i)] = 0;
    auto zero = kxt::memStream(codestream);
    ASSERT_EQ(J2KMarkerReader::read(*zero, 0, -1, true, info), 0u) << c.name;
    ASSERT_EQ(info.tileParts.size(), 1u) << c.name;
    EXPECT_TRUE(info.tileParts[0].lengthToEnd) << c.name;
    EXPECT_EQ(info.tileParts[0].length, stated) << c.name;
    EXPECT_EQ(info.hasEOC, c.withEOC) << c.name;
  }
}

// Offsets in the result count from the start of the stream and not of the window, so the first
// marker is at 100. The given length keeps the reader out of the filler bytes that follow EOC.
TEST_F(MarkerReader, ReadsAWindowOfALargerStream) {
  Bytes codestream = kxt::encodeJ2K({.width = 20, .height = 20});
  Bytes file = kxt::concat({Bytes(100, 0xAA), codestream, Bytes(50, 0xBB)});
  auto stream = kxt::memStream(file);
  J2KCodestreamInfo info;
  ASSERT_EQ(J2KMarkerReader::read(*stream, 100, int64_t(codestream.size()), true, info), 0u);
  EXPECT_EQ(info.mainMarkers[0].offset, 100);
  EXPECT_EQ(info.eocOffset, int64_t(100 + codestream.size() - 2));
  EXPECT_EQ(info.xsiz, 20u);
}

}  // namespace
