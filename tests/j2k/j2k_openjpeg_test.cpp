// The OpenJPEG adapter against OpenJPEG's own decode of the same codestream: every
// codestream of a table, decoded whole, reduced, cropped and band-selected in strips.
#include "j2k/j2k_openjpeg.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <string>

#include "j2k/J2KCodestream.h"
#include "j2k/j2k_markerReader.h"
#include "kxt_j2kFixtures.h"
#include "support/kxt_j2kBytes.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

// One decode and its check against the reference planes (OpenJPEG's decode at the level,
// all components, before cropping).
struct Request {
  // Indexes into the codestream's components, in output order. An entry may repeat or run
  // backwards, because output plane k is checked against the reference plane of components[k].
  std::vector<uint16_t> components;
  unsigned level;
  // A w of 0 takes the reference's full width and height, so h is ignored then; x and y are still
  // added, and such requests leave them at 0.
  uint32_t x, y, w, h;  // relative to the reduced image's upper-left corner; w 0: all
  uint32_t stripRows;
  // With -1, an 8-bit 255 goes to 7 bits: 127 above the midpoint halves and rounds to 64, is
  // clamped to 63, and comes out as 127.
  int precisionDelta;                           // precision = depth + delta
  uint64_t windowBudget = uint64_t(256) << 20;  // small: a window per tile row (or a few rows)
};

// Decodes one request strip by strip into packed planes, then compares each sample with the
// reference passed through j2kExpectedSample. The asserts return from this helper only, so after a
// failure the caller still goes on to its next request.
void checkRequest(const J2KEncodeSpec& spec, const std::vector<uint8_t>& code, const std::vector<ZG3Grid>& reference,
                  const Request& r) {
  // The decoder takes absolute coordinates on the reduced grid, while a Request is relative to the
  // image. The origin is divided by 2^level rounding up: an origin of 13 becomes 7 at level 1 and
  // 4 at level 2. Rounding down would shift the region by a sample.
  const int64_t ox = (int64_t(spec.originX) + (int64_t(1) << r.level) - 1) >> r.level;
  const int64_t oy = (int64_t(spec.originY) + (int64_t(1) << r.level) - 1) >> r.level;
  const uint32_t w = r.w ? r.w : reference[0].width, h = r.w ? r.h : reference[0].height;
  MemoryWindow window(code);
  J2KStripeDecoder decoder(window, nullptr);
  J2KDecodeRequest q;
  q.components = r.components;
  q.discardLevels = r.level;
  q.x0 = ox + r.x;
  q.y0 = oy + r.y;
  q.x1 = q.x0 + w;
  q.y1 = q.y0 + h;
  q.colourTransform = spec.colourTransform;
  q.windowBudget = r.windowBudget;
  ASSERT_TRUE(decoder.start(q)) << decoder.error() << " " << q.x0 << "," << q.y0 << "," << q.x1 << "," << q.y1
                                << " ref " << reference[0].width << "x" << reference[0].height;
  const unsigned precision = unsigned(int(spec.precision) + r.precisionDelta);
  // The stored depth picks the pull overload, not the requested precision. The 8-bit overload
  // takes no sign flags and gives level-shifted unsigned samples, so a signed -128 is expected as
  // 0; this is why the expectation below passes false for signed output.
  const bool eight = spec.precision <= 8;
  const size_t n = r.components.size();
  std::vector<std::vector<int16_t>> out16(n, std::vector<int16_t>(size_t(w) * h));
  std::vector<std::vector<uint8_t>> out8(n, std::vector<uint8_t>(size_t(w) * h));
  std::vector<uint8_t> precisions(n, uint8_t(precision));
  // A plain bool array, because std::vector<bool> packs its elements and has no bool pointer to
  // hand to pull.
  std::unique_ptr<bool[]> signs(new bool[n]);
  for (size_t k = 0; k < n; ++k) signs[k] = spec.isSigned;
  // Each pull carries on at the row where the previous one stopped, so the output pointers advance
  // by the same number of rows. The last strip is cut to what remains: 45 rows in strips of 16
  // come as 16, 16 and 13.
  for (uint32_t row = 0; row < h; row += r.stripRows) {
    const uint32_t rows = std::min(r.stripRows, h - row);
    std::vector<uint8_t*> p8;
    std::vector<int16_t*> p16;
    for (size_t k = 0; k < n; ++k) {
      p8.push_back(out8[k].data() + size_t(row) * w);
      p16.push_back(out16[k].data() + size_t(row) * w);
    }
    const bool ok = eight ? decoder.pull(p8.data(), precisions.data(), rows, w)
                          : decoder.pull(p16.data(), precisions.data(), signs.get(), rows, w);
    ASSERT_TRUE(ok) << decoder.error();
  }
  for (size_t k = 0; k < n; ++k) {
    const ZG3Grid& ref = reference[r.components[k]];
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The reference covers the whole reduced image starting at 0, so only the request's own
        // offset is added here, not ox and oy.
        const int32_t want = j2kExpectedSample(ref.at(r.x + x, r.y + y), spec.precision, spec.isSigned, precision,
                                               eight ? false : spec.isSigned);
        // Unsigned samples of more than 8 bits travel in int16_t buffers. Going through uint16_t
        // first keeps 65535 from being read as -1.
        const int32_t got = eight ? int32_t(out8[k][size_t(y) * w + x])
                                  : (spec.isSigned ? int32_t(out16[k][size_t(y) * w + x])
                                                   : int32_t(uint16_t(out16[k][size_t(y) * w + x])));
        ASSERT_EQ(got, want) << "component " << r.components[k] << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace

// Each table entry is encoded once and decoded at up to three levels. Entries with fewer levels
// stop at their own count, so the one with none runs at level 0 only.
TEST(J2KStripeDecoder, DecodesEqualOpenJPEGOverCodestreamTable) {
  for (const CodestreamCase& c : j2kCodestreamTable()) {
    SCOPED_TRACE(c.name);
    const std::vector<ZG3Grid> source = j2kPatternPlanes(c.spec, 7);
    const std::vector<uint8_t> code = j2kEncode(c.spec, source);
    std::vector<uint16_t> all;
    for (uint16_t k = 0; k < c.spec.components; ++k) all.push_back(k);
    for (unsigned level = 0; level <= std::min<unsigned>(c.spec.levels, 2); ++level) {
      SCOPED_TRACE(level);
      const std::vector<ZG3Grid> reference = j2kReferenceDecode(code, level);
      // A reversible codestream at full size must give back its source exactly, which ties the
      // reference decode itself to known samples. The irreversible wavelet loses precision, and a
      // reduced image has no source plane to compare with.
      if (level == 0 && !c.spec.irreversible) {
        ASSERT_EQ(reference, source);
      }
      const uint32_t rw = reference[0].width, rh = reference[0].height;
      const std::vector<uint16_t> reversed(all.rbegin(), all.rend());
      const std::vector<uint16_t> last{uint16_t(c.spec.components - 1)};
      // In order: the whole image; a crop that leaves two columns and two rows at the far edges,
      // components reversed; the last component alone down to the bottom row; component 0 twice,
      // row by row, with one bit less; a middle band widened to 8 or 16 bits, so 12-bit samples
      // gain 4; and all but the first row under a budget of 1. The subtractions need a reduced
      // image larger than 3 x 4.
      const Request requests[] = {
          {all, level, 0, 0, 0, 0, 16, 0},
          {reversed, level, 1, 2, rw - 3, rh - 4, 5, 0},
          {last, level, rw / 3, rh / 2, rw / 2, rh - rh / 2, 64, 0},
          {{0, 0}, level, 0, 0, 0, 0, 1, -1},
          {all, level, 0, rh / 4, rw, rh / 3 + 1, 3,
           c.spec.precision <= 8 ? 8 - c.spec.precision : 16 - c.spec.precision},
          {reversed, level, 0, 1, rw, rh - 1, 6, 0, 1},
      };
      for (const Request& r : requests) checkRequest(c.spec, code, reference, r);
    }
  }
}

// The irreversible wavelet and colour transform are the lossy path, where a different split of the
// work could show in rounding. Each thread count gets a new decoder and must match the same
// reference.
TEST(J2KStripeDecoder, ThreadCountLeavesSamplesUnchanged) {
  auto spec = j2kSpec(96, 80, 3, 8, false);
  spec.colourTransform = true;
  spec.irreversible = true;
  const std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 3));
  const std::vector<ZG3Grid> reference = j2kReferenceDecode(code);
  for (int threads : {1, 2, 8}) {
    MemoryWindow window(code);
    J2KStripeDecoder decoder(window, nullptr);
    J2KDecodeRequest q;
    q.components = {0, 1, 2};
    q.x1 = 96;
    q.y1 = 80;
    q.colourTransform = true;
    q.threads = threads;
    ASSERT_TRUE(decoder.start(q));
    // One buffer holds the three planes one after the other, 96 * 80 = 7680 samples each, so
    // component c starts at c * 7680. The reference is clamped before the comparison because a
    // lossy decode can overshoot 0..255.
    std::vector<uint8_t> planes(3 * 96 * 80);
    uint8_t* p[3] = {planes.data(), planes.data() + 96 * 80, planes.data() + 2 * 96 * 80};
    const uint8_t prec[3] = {8, 8, 8};
    ASSERT_TRUE(decoder.pull(p, prec, 80, 96));
    for (int c = 0; c < 3; ++c) {
      for (size_t i = 0; i < 96 * 80; ++i)
        ASSERT_EQ(planes[c * 96 * 80 + i], uint8_t(std::clamp(reference[c].values[i], 0, 255))) << threads;
    }
  }
}

// Without a tile size set here, the rows cannot be split at tile borders, so a small budget has to
// be met by windows inside the one tile. The coding is reversible, so the result is compared with
// the source itself.
TEST(J2KStripeDecoder, SingleTileWindowsEqualOneCallDecode) {
  auto spec = j2kSpec(90, 77, 3, 8, false);
  spec.colourTransform = true;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 11);
  const std::vector<uint8_t> code = j2kEncode(spec, source);
  // A budget of a few rows forces many windows on one codec.
  for (uint64_t budget : {uint64_t(90 * 3 * 4 * 5), uint64_t(1)}) {
    MemoryWindow window(code);
    J2KStripeDecoder decoder(window, nullptr);
    J2KDecodeRequest q;
    // Two of three components, out of order. Undoing the colour transform needs all three coded
    // components, even though component 1 is not asked for.
    q.components = {2, 0};
    q.x0 = 3;
    q.x1 = 90;
    q.y1 = 77;
    q.colourTransform = true;
    q.windowBudget = budget;
    ASSERT_TRUE(decoder.start(q));
    std::vector<uint8_t> a(87 * 77), b(87 * 77);
    uint8_t* p[2] = {a.data(), b.data()};
    const uint8_t prec[2] = {8, 8};
    // The 77 rows come as eight strips of 9 and one of 5. The first budget amounts to five rows of
    // 90 samples in 3 components at 4 bytes, so the strips do not follow its row count.
    for (uint32_t row = 0; row < 77; row += 9) {
      uint8_t* q2[2] = {p[0] + row * 87, p[1] + row * 87};
      ASSERT_TRUE(decoder.pull(q2, prec, std::min<uint32_t>(9, 77 - row), 87)) << decoder.error();
    }
    // Plane a holds component 2 and plane b component 0, following the request's order. The crop
    // starts at column 3 to match x0, and the bytes are widened to compare with the grid's values.
    EXPECT_EQ(crop(source[2], 3, 0, 87, 77).values, std::vector<int32_t>(a.begin(), a.end()));
    EXPECT_EQ(crop(source[0], 3, 0, 87, 77).values, std::vector<int32_t>(b.begin(), b.end()));
  }
}

TEST(J2KStripeDecoder, MaskedTilesComeOutAsFillValues) {
  auto spec = j2kSpec(64, 48, 1, 8, false);
  spec.tileWidth = 16;
  spec.tileHeight = 16;  // 4 x 3 tiles
  spec.levels = 2;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 5);
  const std::vector<uint8_t> code = j2kEncode(spec, source);
  // Tiles count row by row, four to a row. The partial list hits one tile in each of the three
  // tile rows, at columns 1, 2 and 3, so each row mixes masked and decoded tiles. The request
  // keeps a raw pointer to the list, which therefore has to outlive the decoder.
  const std::vector<uint32_t> none, all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, some{1, 6, 11};
  for (const auto* list : {&none, &all, &some}) {
    for (unsigned level : {0u, 1u}) {
      for (uint64_t budget : {uint64_t(1) << 20, uint64_t(1)}) {
        MemoryWindow window(code);
        J2KStripeDecoder decoder(window, nullptr);
        J2KDecodeRequest q;
        q.components = {0};
        q.discardLevels = level;
        q.x1 = 64 >> level;
        q.y1 = 48 >> level;
        q.maskedTiles = list->data();
        q.numMaskedTiles = uint32_t(list->size());
        q.windowBudget = budget;
        ASSERT_TRUE(decoder.start(q));
        // Tile size shrinks with the level like the image, so the grid stays 4 x 3. At level 1 a
        // tile is 8 samples wide, and sample (17, 9) lies in tile 1 * 4 + 2 = 6.
        const uint32_t w = 64 >> level, h = 48 >> level, t = 16 >> level;
        std::vector<uint8_t> out(w * h);
        uint8_t* p[1] = {out.data()};
        const uint8_t prec[1] = {8};
        ASSERT_TRUE(decoder.pull(p, prec, h, w)) << decoder.error();
        const std::vector<ZG3Grid> reference = j2kReferenceDecode(code, level);
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            const uint32_t tile = (y / t) * 4 + x / t;
            const bool masked = std::find(list->begin(), list->end(), tile) != list->end();
            ASSERT_EQ(out[y * w + x], masked ? 127 : reference[0].at(x, y)) << x << "," << y << " level " << level;
          }
        }
      }
    }
  }
}

TEST(J2KStripeDecoder, RefusesWhatItCannotDecode) {
  auto spec = j2kSpec(32, 32, 1, 8, false);
  const std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 1));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    J2KDecodeRequest request;
  };
  // Each refused request differs from this one in a single field by the smallest step, x1 of 33
  // for a width of 32 or component 1 where only 0 exists, so the refusal can be put down to that
  // field.
  J2KDecodeRequest good;
  good.components = {0};
  good.x1 = good.y1 = 32;
  J2KDecodeRequest outside = good;
  outside.x1 = 33;
  J2KDecodeRequest badComponent = good;
  badComponent.components = {1};
  const Case cases[] = {
      {"not a codestream", std::vector<uint8_t>(100, 0x42), good},
      {"empty", {}, good},
      {"region outside", code, outside},
      {"no such component", code, badComponent},
  };
  for (const Case& c : cases) {
    MemoryWindow window(c.bytes);
    J2KStripeDecoder decoder(window, nullptr);
    EXPECT_FALSE(decoder.start(c.request)) << c.name;
    EXPECT_FALSE(decoder.error().empty()) << c.name;
  }
}

TEST(J2KConvertRow, ShiftsRoundsAndClamps) {
  struct Case {
    int32_t v;
    unsigned depth;
    bool isSigned;
    unsigned precision;
    bool outSigned;
    int32_t want;
  };
  // Rounding to fewer bits happens about the midpoint: 12-bit 2055 is 7 above 2048, 7/16 + 0.5
  // floors to 0 and gives 128, while 2056 reaches exactly 1 and gives 129. At the top, 4095 would
  // round to 256 and is clamped to 255.
  const Case cases[] = {
      {255, 8, false, 8, false, 255},      {300, 8, false, 8, false, 255},   {-5, 8, false, 8, false, 0},
      {-128, 8, true, 8, false, 0},        {127, 8, true, 8, false, 255},    {4095, 12, false, 16, false, 65520},
      {4095, 12, false, 8, false, 255},    {2055, 12, false, 8, false, 128}, {2056, 12, false, 8, false, 129},
      {-2048, 12, true, 16, true, -32768}, {100, 8, false, 4, false, 6},     {255, 8, false, 4, false, 15},
      {65535, 16, false, 16, true, 32767},
  };
  for (const Case& c : cases) {
    // The uint8_t overload has no signed output, so only cases that fit it run there; they then go
    // through the int16_t overload as well and must agree.
    if (c.precision <= 8 && !c.outSigned) {
      uint8_t out = 0;
      j2kConvertRow(&c.v, &out, 1, c.depth, c.isSigned, c.precision);
      EXPECT_EQ(out, c.want) << c.v << " " << c.depth << "->" << c.precision;
    }
    int16_t out16 = 0;
    j2kConvertRow(&c.v, &out16, 1, c.depth, c.isSigned, c.precision, c.outSigned);
    EXPECT_EQ(c.outSigned ? int32_t(out16) : int32_t(uint16_t(out16)), c.want) << c.v << " " << c.depth;
    // The same hand-written values check the helper that the decode tests rely on for their
    // expectations.
    EXPECT_EQ(j2kExpectedSample(c.v, c.depth, c.isSigned, c.precision, c.outSigned), c.want);
  }
}

TEST(J2KStripeDecoder, CutCodestreamDecodesWhatItHolds) {
  const auto [source, code, ends] = j2kFourTiles();
  ASSERT_EQ(ends.size(), 4u);
  // The first cut falls halfway between the ends of tiles 2 and 3, the second 20 bytes after the
  // end of tile 1. The tile ends still come from the whole codestream, so some of them lie beyond
  // the data.
  for (size_t cut : {size_t(ends[2] + (ends[3] - ends[2]) / 2), size_t(ends[1] + 20)}) {
    for (uint64_t budget : {uint64_t(1) << 20, uint64_t(1)}) {
      SCOPED_TRACE(cut);
      SCOPED_TRACE(budget);
      MemoryWindow window(std::vector<uint8_t>(code.begin(), code.begin() + long(cut)));
      J2KStripeDecoder decoder(window, nullptr);
      J2KDecodeRequest q;
      q.components = {0};
      q.x1 = q.y1 = 64;
      q.tileEnds = ends.data();
      q.numTileEnds = ends.size();
      q.windowBudget = budget;
      ASSERT_TRUE(decoder.start(q));
      std::vector<uint8_t> out(64 * 64);
      uint8_t* p[1] = {out.data()};
      const uint8_t prec[1] = {8};
      ASSERT_TRUE(decoder.pull(p, prec, 64, 64)) << decoder.error();
      // Every tile before the cut is whole.
      for (uint32_t tile = 0; tile < 4; ++tile) {
        // A tile whose end lies past the cut may lack data, so its samples are not checked; the
        // decode only has to succeed.
        if (ends[tile] > int64_t(cut)) continue;
        for (uint32_t y = 0; y < 32; ++y) {
          for (uint32_t x = 0; x < 32; ++x) {
            const uint32_t sx = (tile % 2) * 32 + x, sy = (tile / 2) * 32 + y;
            ASSERT_EQ(out[sy * 64 + sx], source[0].at(sx, sy)) << "tile " << tile;
          }
        }
      }
    }
  }
}

// The codestream's own index of a cut codestream drives windows of tile rows: each
// window sees the bytes up to its tiles' end, the cut tile clipped to the data, and a
// window of tiles past the cut comes out as one decode of everything gives it.
TEST(J2KStripeDecoder, CutCodestreamDecodesInWindowsFromItsOwnIndex) {
  const auto [source, code, ends] = j2kFourTiles();
  ASSERT_EQ(ends.size(), 4u);
  // The codestream serves both as the decoder's bytes and as the source of its tile ends. The
  // lambda returns nothing because the fatal asserts inside it need a void function.
  const auto decode = [](J2KCodestream& codestream, uint64_t budget, std::vector<uint8_t>& out) {
    J2KStripeDecoder decoder(codestream, nullptr);
    J2KDecodeRequest q;
    q.components = {0};
    q.x1 = q.y1 = 64;
    q.tileEnds = codestream.getTileEnds().data();
    q.numTileEnds = codestream.getTileEnds().size();
    q.windowBudget = budget;
    ASSERT_TRUE(decoder.start(q)) << decoder.error();
    // The non-zero fill keeps a sample that pull never wrote from passing as a decoded 0.
    out.assign(64 * 64, 0xAA);
    uint8_t* p[1] = {out.data()};
    const uint8_t prec[1] = {8};
    ASSERT_TRUE(decoder.pull(p, prec, 64, 64)) << decoder.error();
  };
  for (size_t cut : {size_t(ends[0] + 20), size_t(ends[0] + (ends[1] - ends[0]) / 2),
                     size_t(ends[2] + (ends[3] - ends[2]) / 2), size_t(ends[3] - 30), size_t(ends[1] + 20)}) {
    SCOPED_TRACE(cut);
    auto stream = kxt::memStream(std::vector<uint8_t>(code.begin(), code.begin() + long(cut)));
    std::unique_ptr<J2KCodestream> codestream;
    ASSERT_EQ(J2KCodestream::create(*stream, 0, -1, codestream), 0u);
    // The index keeps one entry per tile even when the cut removes the data of later tiles.
    ASSERT_EQ(codestream->getTileEnds().size(), 4u);
    std::vector<uint8_t> windows, whole;
    decode(*codestream, 1, windows);  // a window per tile row
    decode(*codestream, uint64_t(256) << 20, whole);
    for (uint32_t tile = 0; tile < 4; ++tile) {
      for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
          const uint32_t sx = (tile % 2) * 32 + x, sy = (tile / 2) * 32 + y;
          // Tiles that end before the cut must equal the source. The others have no known right
          // answer, so the windowed decode is only held to the one made under the large budget.
          if (ends[tile] <= int64_t(cut))
            ASSERT_EQ(windows[sy * 64 + sx], source[0].at(sx, sy)) << "tile " << tile;
          ASSERT_EQ(windows[sy * 64 + sx], whole[sy * 64 + sx]) << "tile " << tile << " at " << sx << "," << sy;
        }
      }
    }
  }
}
