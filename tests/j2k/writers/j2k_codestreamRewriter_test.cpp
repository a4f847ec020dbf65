/*
 * Rewrites encoded codestreams under several tile-part, PLT and TLM layouts and checks that packet
 * bytes and decoded samples stay the same. Two views are compared: decode() gets samples from
 * OpenJPEG, while packetBytes() cuts out the packets by the lengths the rewriter measured.
 * sources() and kLayouts are crossed for the main test. The later tests edit encoded bytes, mostly
 * at offsets found by landmarks(), and expect a fallback to header parsing, a status with a
 * reason, or just an orderly return. A rewriter's open() must give 0 before its tiles() or write()
 * is used.
 */
#include "j2k/writers/j2k_codestreamRewriter.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "j2k/j2k_testing.h"
#include "j2k/writers/JPCWriterParams.h"
#include "support/kxt_j2kBytes.h"

using namespace Kestrimond;

namespace {

using kxt::Bytes;

// Read position over borrowed bytes for the OpenJPEG callbacks. skipIn and seekIn do not clamp
// pos, so it may lie past the end; readIn then reports the end of the stream.
struct Reader {
  const Bytes* data;
  size_t pos = 0;
};

OPJ_SIZE_T readIn(void* buffer, OPJ_SIZE_T n, void* user) {
  Reader* r = static_cast<Reader*>(user);
  // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream. The test must come before the
  // subtraction below, which would wrap if pos were past the end.
  if (r->pos >= r->data->size())
    return OPJ_SIZE_T(-1);
  // A request may be met in part: with 10 bytes left and n = 100, 10 are copied and 10 is
  // returned.
  n = std::min(n, r->data->size() - r->pos);
  std::memcpy(buffer, r->data->data() + r->pos, n);
  r->pos += n;
  return n;
}
OPJ_OFF_T skipIn(OPJ_OFF_T n, void* user) {
  Reader* r = static_cast<Reader*>(user);
  r->pos += size_t(n);
  return n;
}
OPJ_BOOL seekIn(OPJ_OFF_T n, void* user) {
  static_cast<Reader*>(user)->pos = size_t(n);
  return OPJ_TRUE;
}
void quiet(const char*, void*) {}

// Every component's samples as OpenJPEG decodes the codestream; empty on failure.
std::vector<std::vector<int32_t>> decode(const Bytes& codestream) {
  std::vector<std::vector<int32_t>> planes;
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_info_handler(codec, quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_setup_decoder(codec, &parameters);
  opj_codec_set_threads(codec, 1);
  Reader reader{&codestream};
  opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
  opj_stream_set_user_data(stream, &reader, nullptr);
  // OpenJPEG cannot learn the size through the callbacks, so it has to be told here.
  opj_stream_set_user_data_length(stream, codestream.size());
  opj_stream_set_read_function(stream, readIn);
  opj_stream_set_skip_function(stream, skipIn);
  opj_stream_set_seek_function(stream, seekIn);
  opj_image_t* image = nullptr;
  // Samples are copied only when all three calls succeed, so a codestream that fails at the very
  // end also counts as undecodable.
  if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
      planes.emplace_back(image->comps[c].data, image->comps[c].data + size_t(image->comps[c].w) * image->comps[c].h);
  }
  // The header may have created the image before decoding failed, so it is freed on its own check.
  if (image)
    opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return planes;
}

// Opens source and writes it in the given layout. The result is empty on failure, so callers look
// at status first.
Bytes rewrite(const Bytes& source, const J2KRewriteLayout& layout, KX_STATUS& status) {
  auto in = kxt::memStream(source);
  J2KCodestreamRewriter rewriter;
  status = rewriter.open(*in, 0, -1);
  if (status != 0)
    return {};
  auto out = kxt::memStream({});
  status = rewriter.write(*out, layout);
  return status == 0 ? kxt::streamBytes(*out) : Bytes();
}

// The packets of every tile, as bytes, measured by parsing their headers.
std::vector<std::vector<Bytes>> packetBytes(const Bytes& codestream) {
  auto in = kxt::memStream(codestream);
  J2KCodestreamRewriter rewriter;
  // The last argument makes open() parse the packet headers even where PLT segments give the
  // lengths.
  EXPECT_EQ(rewriter.open(*in, 0, -1, true), 0u);
  std::vector<std::vector<Bytes>> tiles;
  for (const auto& tile : rewriter.tiles()) {
    tiles.emplace_back();
    // Packets lie back to back in a tile's data, so the offset is a running sum: lengths 10 and 7
    // are read from [0, 10) and [10, 17).
    uint64_t offset = 0;
    for (uint64_t length : tile.lengths) {
      auto out = kxt::memStream({});
      EXPECT_EQ(tile.data->copyTo(offset, length, *out), 0u);
      tiles.back().push_back(kxt::streamBytes(*out));
      offset += length;
    }
  }
  return tiles;
}

struct Source {
  const char* name;
  kxt::J2KEncodeOptions options;
};

std::vector<Source> sources() {
  std::vector<Source> list;
  // The common size and PLT are set before change runs, so a case can override them, as the one
  // without PLT does.
  auto add = [&](const char* name, auto change) {
    kxt::J2KEncodeOptions o;
    o.width = 80;
    o.height = 60;
    o.plt = true;
    change(o);
    list.push_back({name, o});
  };
  add("plain", [](auto&) {});
  // An 80 by 60 image in 32 by 32 tiles gives 3 x 2 = 6 tiles, those at the right and bottom edges
  // being smaller.
  add("tiles, 5 layers, RLCP", [](auto& o) { o.tileWidth = o.tileHeight = 32; o.layers = 5; o.order = 1; });
  add("precincts RPCL, 3 comps, mct", [](auto& o) {
    o.components = 3; o.mct = true; o.order = 2; o.layers = 5; o.resolutions = 4;
    o.precincts = {32, 32, 16, 16, 16, 8}; o.codeblockWidth = o.codeblockHeight = 8; });
  add("PCRL 4 comps 16-bit", [](auto& o) {
    o.components = 4; o.order = 3; o.depth = 16; o.precincts = {32, 16, 16, 16}; o.codeblockWidth = 16;
    o.codeblockHeight = 4; o.layers = 3; });
  add("CPRL signed 12-bit 9/7, tile-parts R", [](auto& o) {
    o.order = 4; o.depth = 12; o.isSigned = true; o.irreversible = true; o.tileWidth = o.tileHeight = 32;
    o.tilePartFlag = 'R'; o.precincts = {64, 32, 32, 32}; o.layers = 5; });
  add("RPCL image and tiles off the origin", [](auto& o) {
    o.order = 2; o.tileWidth = 48; o.tileHeight = 40; o.originX = 5; o.originY = 3; o.precincts = {64, 32, 32, 32};
    o.layers = 2; o.depth = 8; o.isSigned = true; });
  add("20 layers SOP EPH, no PLT", [](auto& o) { o.layers = 20; o.sop = true; o.eph = true; o.plt = false; o.tlm = true; });
  // Terminating every coding pass gives a block several segments in one packet, so the header
  // carries several lengths that the parser must add up.
  add("bypass + termall + segsym", [](auto& o) { o.codeblockStyle = 1 | 4 | 32; o.layers = 5; o.depth = 16; });
  add("bypass alone, 20 layers", [](auto& o) { o.codeblockStyle = 1; o.layers = 20; o.codeblockWidth = 16; o.codeblockHeight = 16; });
  add("reset, vertical, predictable", [](auto& o) { o.codeblockStyle = 2 | 8 | 16; o.layers = 3; o.order = 2; });
  add("POC changes the order", [](auto& o) {
    o.components = 3; o.layers = 5; o.resolutions = 4; o.precincts = {32, 32, 16, 16};
    // The last number is the progression order, here 4 for CPRL; LayoutsKeepPacketsAndSamples
    // reads it from index 5.
    o.progressions = {{0, 0, 5, 4, 3, 4}}; });
  // OpenJPEG writes only the first progression's packets: the tile ends early.
  add("POC of two progressions, tile cut short", [](auto& o) {
    o.components = 3; o.layers = 5; o.resolutions = 4;
    o.progressions = {{0, 0, 2, 2, 3, 0}, {0, 0, 5, 4, 3, 4}}; });
  add("tile-parts L, tiles, TLM", [](auto& o) {
    o.tileWidth = 40; o.tileHeight = 32; o.layers = 5; o.tilePartFlag = 'L'; o.tlm = true; });
  add("tile-parts C, 3 comps", [](auto& o) { o.components = 3; o.tilePartFlag = 'C'; o.order = 4; });
  return list;
}

struct Layout {
  const char* name;
  J2KRewriteLayout layout;
};

// The values are the indices to cut tile-parts at, whether to write PLT, whether to split it, and
// the TLM setting, where 0 means no TLM segment.
const Layout kLayouts[] = {
    {"one part, no PLT", {J2K_TILEPART_NONE, false, false, 0}},
    {"R, PLT, TLM 1", {J2K_TILEPART_R, true, false, 1}},
    {"L, PLT split, TLM 255", {J2K_TILEPART_L, true, true, 255}},
    {"C, PLT", {J2K_TILEPART_C, true, false, 0}},
    {"RL, PLT split", {J2KTilePartFlags(J2K_TILEPART_R | J2K_TILEPART_L), true, true, 1}},
};

class Rewriter : public kxt::J2KStatusTest {};

}  // namespace

TEST_F(Rewriter, ParserMatchesOpenJpegPacketLengths) {
  for (const Source& source : sources()) {
    SCOPED_TRACE(source.name);
    kxt::J2KEncodeOptions o = source.options;
    // Also switched on for the source that turns PLT off, since the first rewriter is expected to
    // measure every tile by it.
    o.plt = true;
    Bytes codestream = kxt::encodeJ2K(o);
    auto in = kxt::memStream(codestream);
    J2KCodestreamRewriter byPlt, parsed;
    ASSERT_EQ(byPlt.open(*in, 0, -1), 0u) << lastText(50905);
    ASSERT_EQ(parsed.open(*in, 0, -1, true), 0u) << lastText(50905);
    ASSERT_EQ(byPlt.tiles().size(), parsed.tiles().size());
    for (size_t t = 0; t < byPlt.tiles().size(); ++t) {
      EXPECT_TRUE(byPlt.tiles()[t].measuredByPLT);
      EXPECT_FALSE(parsed.tiles()[t].measuredByPLT);
      // The encoder's own PLT lengths serve as the independent answer for the lengths found by
      // parsing.
      EXPECT_EQ(byPlt.tiles()[t].lengths, parsed.tiles()[t].lengths) << "tile " << t;
    }
  }
}

TEST_F(Rewriter, LayoutsKeepPacketsAndSamples) {
  for (const Source& source : sources()) {
    Bytes codestream = kxt::encodeJ2K(source.options);
    auto expected = decode(codestream);
    // Without this check, two failed decodes would both be empty and compare as equal.
    ASSERT_FALSE(expected.empty()) << source.name;
    auto packets = packetBytes(codestream);
    for (const Layout& layout : kLayouts) {
      // Other pairs would cut a tile-part at nearly every packet.
      int order = source.options.progressions.empty() ? source.options.order : source.options.progressions[0][5];
      // J2KProgressionOrder counts from one above the encoder's order number, so RPCL, 2 in the
      // options, is passed as 3.
      if (!JPCWriterParams::validProgressionOrderAndTilePartFlags(J2KProgressionOrder(order + 1),
                                                                  layout.layout.tileParts))
        continue;
      SCOPED_TRACE(std::string(source.name) + " / " + layout.name);
      KX_STATUS status;
      Bytes out = rewrite(codestream, layout.layout, status);
      ASSERT_EQ(status, 0u) << lastText(50905);
      EXPECT_EQ(decode(out), expected);
      // Equal samples alone could also come from recoded data. Equal packet bytes show that the
      // packets were carried over unchanged and in the same order.
      EXPECT_EQ(packetBytes(out), packets);

      auto stream = kxt::memStream(out);
      J2KCodestreamInfo info;
      ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
      EXPECT_EQ(info.countMarker(J2K_MARKER_TLM) > 0, layout.layout.tlm > 0);
      // PLT segments sit in tile-part headers, so every tile-part is searched, not the main
      // header.
      bool anyPlt = false;
      for (const J2KTilePart& part : info.tileParts)
        for (const J2KMarkerSegment& m : part.markers) anyPlt |= m.marker == J2K_MARKER_PLT;
      EXPECT_EQ(anyPlt, layout.layout.plt);
      // Without cuts every tile is one tile-part.
      if (layout.layout.tileParts == J2K_TILEPART_NONE)
        EXPECT_EQ(info.tileParts.size(), info.getNumTiles());
      J2KCodestreamRewriter again;
      ASSERT_EQ(again.open(*stream, 0, -1), 0u);
      for (const auto& tile : again.tiles()) {
        // This open() does not force parsing, so a true value also shows that the newly written
        // PLT lengths agree with the packet data.
        EXPECT_EQ(tile.measuredByPLT, layout.layout.plt);
        // Tile-parts fall exactly where the asked-for indices change.
        size_t expectedParts = 1;
        // Counts one cut per step, even if several indices change at once. With R and L set, the
        // packets (r0, l0), (r0, l1), (r1, l0) give 1 + 1 + 1 = 3 tile-parts.
        for (size_t i = 1; i < tile.packets.size(); ++i) {
          const J2KPacketId &a = tile.packets[i - 1], &b = tile.packets[i];
          auto f = layout.layout.tileParts;
          if (((f & J2K_TILEPART_R) && a.resolution != b.resolution) || ((f & J2K_TILEPART_L) && a.layer != b.layer) ||
              ((f & J2K_TILEPART_C) && a.component != b.component))
            ++expectedParts;
        }
        size_t parts = 0;
        // The comparison adds 0 or 1, so this counts the tile-parts that belong to the tile
        // wherever they lie in the codestream.
        for (const J2KTilePart& part : info.tileParts) parts += part.tile == tile.index;
        EXPECT_EQ(parts, expectedParts);
      }
    }
  }
}

namespace {

// Offset of the first packet byte of the first tile-part, and of its PLT segment.
struct Landmarks {
  size_t data = 0;
  // Stays 0 when there is no PLT segment. Offset 0 holds the start-of-codestream marker, so it
  // cannot be a real position.
  size_t plt = 0;
};

Landmarks landmarks(const Bytes& codestream) {
  auto stream = kxt::memStream(codestream);
  J2KCodestreamInfo info;
  EXPECT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
  Landmarks l;
  // at() throws if there is no tile-part, which makes the plain indexing below valid.
  l.data = size_t(info.tileParts.at(0).dataOffset);
  for (const J2KMarkerSegment& m : info.tileParts[0].markers)
    if (m.marker == J2K_MARKER_PLT)
      l.plt = size_t(m.offset);
  return l;
}

}  // namespace

TEST_F(Rewriter, DisagreeingPLTFallsBackToTheHeaders) {
  kxt::J2KEncodeOptions o;
  o.layers = 5;
  o.plt = true;
  Bytes codestream = kxt::encodeJ2K(o);
  Landmarks at = landmarks(codestream);
  ASSERT_NE(at.plt, 0u);
  Bytes wrong = codestream;
  // First Iplt value one larger (its last byte, continuation bit clear): the sum no
  // longer matches the data.
  size_t i = at.plt + 5;
  while (wrong[i] & 0x80) ++i;
  // The walk starts 5 bytes into the segment, past marker (2), length (2) and index (1). Each byte
  // of a packet length carries 7 bits, and a set top bit says that another follows.
  wrong[i] = uint8_t(wrong[i] + 1);
  auto in = kxt::memStream(wrong);
  J2KCodestreamRewriter rewriter;
  // A PLT that disagrees with the data is not an error: open() succeeds and the lengths come from
  // the packet headers.
  ASSERT_EQ(rewriter.open(*in, 0, -1), 0u) << lastText(50905);
  EXPECT_FALSE(rewriter.tiles()[0].measuredByPLT);
  KX_STATUS status;
  Bytes out = rewrite(wrong, {J2K_TILEPART_NONE, true, false, 1}, status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(decode(out), decode(codestream));
  // The reference is the unedited codestream, so the wrong length must not have reached the
  // rewritten one.
  EXPECT_EQ(packetBytes(out), packetBytes(codestream));
}

TEST_F(Rewriter, RefusalsGiveStatusesWithTheirReason) {
  kxt::J2KEncodeOptions many;
  many.layers = 20;
  many.order = 2;  // RPCL: a layer cut after every packet
  many.resolutions = 4;
  many.width = many.height = 128;
  many.precincts = {32, 32};
  Bytes manyParts = kxt::encodeJ2K(many);

  kxt::J2KEncodeOptions tiles;
  tiles.width = tiles.height = 64;
  tiles.tileWidth = tiles.tileHeight = 16;
  tiles.resolutions = 2;
  tiles.layers = 5;
  Bytes manyTiles = kxt::encodeJ2K(tiles);  // 16 tiles, 5 tile-parts each with L

  Bytes plain = kxt::encodeJ2K(kxt::J2KEncodeOptions());
  Landmarks at = landmarks(plain);
  // A PPT segment inserted into the first tile-part header (SOT length grows).
  Bytes ppt = plain;
  {
    // The two-byte SOD marker stands right before the packet data, so inserting there puts the
    // segment last in the tile-part header.
    size_t sod = at.data - 2;
    // Marker 0xFF61, then length 4, which counts itself (2), the index (1) and one data byte (1).
    // With the marker that makes 6 bytes, the amount added to the tile-part length below.
    Bytes segment = {0xFF, 0x61, 0x00, 0x04, 0x00, 0x00};
    ppt.insert(ppt.begin() + long(sod), segment.begin(), segment.end());
    size_t sot = sod;
    while (!(ppt[sot] == 0xFF && ppt[sot + 1] == 0x90)) --sot;
    // The tile-part length is a big-endian 32-bit number 6 bytes into SOT, after marker, segment
    // length and tile number of 2 bytes each.
    uint32_t psot = (uint32_t(ppt[sot + 6]) << 24) | (uint32_t(ppt[sot + 7]) << 16) | (uint32_t(ppt[sot + 8]) << 8) |
                    ppt[sot + 9];
    // A length of 0 means that the tile-part runs to the end of the codestream, so it needs no
    // change.
    if (psot != 0) {
      psot += 6;
      for (int k = 0; k < 4; ++k) ppt[sot + 6 + k] = uint8_t(psot >> (24 - 8 * k));
    }
  }
  struct Case {
    const char* name;
    const Bytes* source;
    J2KRewriteLayout layout;
    const char* text;
  } cases[] = {
      {"more than 255 tile-parts", &manyParts, {J2K_TILEPART_L, false, false, 0}, "more than 255 tile-parts"},
      {"PPT refused", &ppt, {}, "PPT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KX_STATUS status;
    Bytes out = rewrite(*c.source, c.layout, status);
    EXPECT_EQ(status, KX_STS_J2KCodecError);
    std::string text = lastText(50905);
    // Both cases give the same status, so the text is what shows that the intended check refused
    // them.
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_TRUE(out.empty());
  }
  // One TLM segment lists every tile-part with its true length.
  KX_STATUS status;
  Bytes out = rewrite(manyTiles, {J2K_TILEPART_L, false, false, 1}, status);
  ASSERT_EQ(status, 0u);
  auto stream = kxt::memStream(out);
  J2KCodestreamInfo info;
  ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
  ASSERT_EQ(info.countMarker(J2K_MARKER_TLM), 1);
  ASSERT_EQ(info.tileParts.size(), 16u * 5u);
  for (const J2KMarkerSegment& m : info.mainMarkers)
    if (m.marker == J2K_MARKER_TLM) {
      // The length counts itself (2), the index (1) and the size byte (1), then 80 entries of 5
      // bytes: 4 + 400 = 404.
      ASSERT_EQ(m.length, 4u + 80u * 5u);
      // Entries start after the 2-byte marker and those 4 bytes. Each one holds a one-byte tile
      // number and a four-byte length, in the order of the tile-parts.
      const uint8_t* e = out.data() + m.offset + 6;
      for (size_t i = 0; i < 80; ++i, e += 5) {
        EXPECT_EQ(e[0], info.tileParts[i].tile);
        uint32_t length = (uint32_t(e[1]) << 24) | (uint32_t(e[2]) << 16) | (uint32_t(e[3]) << 8) | e[4];
        EXPECT_EQ(length, info.tileParts[i].length);
      }
    }
}

TEST_F(Rewriter, DamagedPacketHeadersGiveStatuses) {
  kxt::J2KEncodeOptions o;
  o.layers = 5;
  o.width = o.height = 64;
  o.codeblockWidth = o.codeblockHeight = 8;
  Bytes codestream = kxt::encodeJ2K(o);
  Landmarks at = landmarks(codestream);
  // Forces header parsing, so the damaged packet bytes are really read, and checks the reason as
  // well as the status.
  auto expectStatus = [&](const Bytes& bytes, const char* text) {
    auto in = kxt::memStream(bytes);
    J2KCodestreamRewriter rewriter;
    EXPECT_EQ(rewriter.open(*in, 0, -1, true), KX_STS_J2KCodecError);
    std::string message = lastText(50905);
    EXPECT_NE(message.find(text), std::string::npos) << message;
  };
  // Present, the first block included with no zero bit-planes and one pass, then only
  // ones (0xFF 0x7F keeps the bit-stuffing legal): Lblock grows without end.
  Bytes lblock = codestream;
  // In binary 1111 1011. The single zero is the code for one coding pass, and the ones after it
  // already raise Lblock.
  lblock[at.data] = 0xFB;
  // Odd offsets get 0xFF and even ones 0x7F. After 0xFF the next byte's top bit must be 0, so a
  // pair carries 15 ones and the 40 bytes carry 300.
  for (size_t k = at.data + 1; k < at.data + 41; ++k) lblock[k] = (k - at.data) % 2 ? 0xFF : 0x7F;
  expectStatus(lblock, "runaway Lblock");
  // Present and included, then zeros: the zero bit-plane tree never decides.
  Bytes planes = codestream;
  planes[at.data] = 0xE0;
  std::fill(planes.begin() + long(at.data) + 1, planes.begin() + long(at.data) + 41, 0x00);
  expectStatus(planes, "zero bit-planes");
  // The packet headers cut: the data ends inside a header.
  Bytes cut = codestream;
  // Keeps three bytes of packet data; the two bytes appended next are the end-of-codestream
  // marker.
  cut.resize(at.data + 3);
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  {
    size_t sot = at.data - 2;
    while (!(cut[sot] == 0xFF && cut[sot + 1] == 0x90)) --sot;
    // The tile-part length runs from the SOT marker to the end of the packet data, so it counts
    // the three bytes kept but not the end marker.
    uint32_t psot = uint32_t(at.data + 3 - sot);
    for (int k = 0; k < 4; ++k) cut[sot + 6 + k] = uint8_t(psot >> (24 - 8 * k));
  }
  expectStatus(cut, "");
}

TEST_F(Rewriter, MutatedCodestreamsNeverCrash) {
  kxt::J2KEncodeOptions o;
  o.layers = 5;
  o.components = 3;
  o.plt = true;
  o.sop = true;
  o.eph = true;
  o.precincts = {32, 32, 16, 16};
  o.codeblockStyle = 1;
  Bytes codestream = kxt::encodeJ2K(o);
  // A fixed seed gives the same mutations on every run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, as the generator needs. Its lowest bits repeat after
    // short periods, so the result drops the low 8.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = codestream;
    int flips = 1 + int(next() % 8);
    for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = uint8_t(next());
    // Every seventh round, starting with round 0, also cuts the bytes to a random shorter length,
    // which may be 0.
    if (round % 7 == 0)
      bytes.resize(next() % bytes.size());
    auto in = kxt::memStream(bytes);
    J2KCodestreamRewriter rewriter;
    // Even rounds force header parsing and odd rounds let PLT be used, so both ways of measuring
    // meet damaged input.
    KX_STATUS status = rewriter.open(*in, 0, -1, round % 2 == 0);
    if (status == 0) {
      auto out = kxt::memStream({});
      // The status is ignored because both a refusal and a success are acceptable here. The random
      // values cover all combinations of the three low tile-part bits and TLM settings from 0 to
      // 2.
      rewriter.write(*out, {J2KTilePartFlags(next() % 8), true, (next() & 1) != 0, uint8_t(next() % 3)});
    }
    // Status data is torn down and set up again, so that each round starts without what the one
    // before it reported.
    Kestrimond::KXUtilStatusData::terminate();
    Kestrimond::KXUtilStatusData::initialize();
  }
}
