// Subblock bit-plane coding: encode/decode round trips over coefficient patterns,
// sizes and windows; truncated planes with midpoint reconstruction; the decoder's
// handling of absent, raw, short and corrupt planes; the context tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_contextTables.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_status.h"
#include "zg3/zg3_subblockCoder.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

using namespace Kestrimond;

namespace {

// Failure traces print the pattern as its number, from Zeros = 0 to Smooth = 5.
enum Pattern { Zeros, PlusMinusOne, NearTop, Noise16, Sparse, Smooth };

// Only Smooth uses x and y; the random patterns draw from rng, some of them a varying number of
// times per sample. Adding a draw or reordering calls therefore changes the later values of a
// seeded test.
int32_t sample(Pattern p, std::mt19937& rng, uint32_t x, uint32_t y) {
  switch (p) {
    case Zeros:
      return 0;
    case PlusMinusOne:
      return static_cast<int32_t>(rng() % 3) - 1;
    case NearTop: {
      // The magnitude is at least 2^30, so its top bit is in plane 1. It stays below 2^31, which
      // the encoder would refuse.
      const int32_t m = (1 << 30) + static_cast<int32_t>(rng() % (1u << 30));  // up to 2^31 - 1
      return rng() & 1 ? m : -m;
    }
    case Noise16:
      return static_cast<int32_t>(rng() % 65536) - 32768;
    case Sparse:
      // About one sample in 23 gets a value from -1000 to 1000, the rest are 0, so most
      // neighbourhoods are empty.
      return rng() % 23 == 0 ? static_cast<int32_t>(rng() % 2001) - 1000 : 0;
    case Smooth:
      return static_cast<int32_t>((x * 7 + y * 3) % 50) - 10;
  }
  return 0;
}

struct Band {
  std::vector<int32_t> values;
};

// The bounds are inclusive, so a window with x0 = 1 and x1 = 0 contains nothing.
bool inWindow(const ZG3SubblockGeometry& g, int x, int y) {
  return x >= g.x0 && x <= g.x1 && y >= g.y0 && y <= g.y1;
}

// Expected decode of value v when only planes before P were decoded (P = 32: all).
int32_t truncated(int32_t v, int P, bool midpoint, uint32_t position) {
  // Negating in unsigned arithmetic avoids signed overflow for the most negative value.
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // Plane p holds bit 31 - p, so the planes before P are the bits from 32 - P upwards. P = 7
  // clears the low 25 bits. P must be at least 1, or the shift would be by 32.
  if (P < 32) m &= ~((1u << (32 - P)) - 1);
  // A coefficient with no bit in the decoded planes is not yet significant and has no known sign,
  // so it gets no midpoint.
  if (m == 0) return 0;
  // Adds half of the cut-off range, less one at even positions. With P = 30 the value 13 is cut to
  // 12; the midpoint adds 2 at an odd position, giving 14, and 1 at an even one, giving 13.
  if (midpoint && P < 32) m += (1u << (31 - P)) - ((position & 1) ? 0 : 1);
  return v < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
}

}  // namespace

TEST(ZG3SubblockCoder, RoundTripOverPatternsSizesAndWindows) {
  struct Shape {
    const char* name;
    uint16_t w, h;
    int x0, x1, y0, y1;
  } shapes[] = {
      {"5x5 full", 5, 5, 0, 4, 0, 4},
      {"64x64 full", 64, 64, 0, 63, 0, 63},
      {"partial edge 64x17", 64, 17, 0, 63, 0, 16},
      {"partial edge 13x64", 13, 64, 0, 12, 0, 63},
      {"rows longer than the scan's stretch 300x5", 300, 5, 0, 299, 0, 4},
      {"cropped window", 64, 64, 5, 40, 17, 63},
      {"single coefficient window", 16, 16, 7, 7, 9, 9},
      {"empty window", 32, 32, 1, 0, 1, 0},
  };
  const Pattern patterns[] = {Zeros, PlusMinusOne, NearTop, Noise16, Sparse, Smooth};
  const uint8_t subbands[] = {0, 1, 2, 3, 4, 10};
  std::mt19937 rng(99);
  MSE_LUT lut;
  for (const auto& shape : shapes) {
    for (Pattern pattern : patterns) {
      for (uint8_t subband : subbands) {
        SCOPED_TRACE(testing::Message() << shape.name << " pattern " << pattern << " subband " << int(subband));
        const uint16_t bands = 3;
        // Together with the offset this leaves two rows above the subblock and spare columns on
        // both sides. For 5 x 5 the stride is 8, the offset 17 and the array 57 long.
        const ptrdiff_t stride = shape.w + 3;  // the subblock sits inside a wider array
        const size_t offset = 2 * stride + 1;
        const size_t size = offset + shape.h * stride;
        std::vector<std::vector<int32_t>> in(bands, std::vector<int32_t>(size, 0x5A5A5A5A));
        for (uint16_t b = 0; b < bands; ++b) {
          // Adding b to x shifts the Smooth pattern from band to band, so mixed-up bands would
          // show.
          for (uint32_t y = 0; y < shape.h; ++y)
            for (uint32_t x = 0; x < shape.w; ++x) in[b][offset + y * stride + x] = sample(pattern, rng, x + b, y);
        }
        ZG3SubblockData data;
        const auto g = kxt::zg3Subblock(subband, shape.w, shape.h, shape.x0, shape.x1, shape.y0, shape.y1);
        // The geometry and band count have to be set before the data can encode or hand out
        // planes.
        ASSERT_EQ(data.setGeometry(g, bands), 0u);
        std::vector<const int32_t*> inPtrs;
        for (auto& v : in) inPtrs.push_back(v.data());
        const auto before = in;
        ASSERT_EQ(data.encode(inPtrs.data(), stride, offset, lut.data(), false), 0u);
        EXPECT_EQ(in, before) << "the encoder must leave the coefficients alone";
        // Plane 0 is never written; a raw plane is never followed by a coded one.
        for (uint16_t b = 0; b < bands; ++b) {
          // Plane 0 stands for 2^31, which no accepted magnitude reaches.
          EXPECT_FALSE(data.plane(b, 0).isPresent());
          bool raw = false;
          for (int p = 0; p < 32; ++p) {
            if (!data.plane(b, p).isPresent()) continue;
            if (raw) {
              EXPECT_TRUE(data.plane(b, p).isRaw()) << "plane " << p;
            }
            // Remembers the kind of the last present plane. Once it is raw, the check above
            // demands raw for the next one too, so the property carries down to plane 31.
            raw = data.plane(b, p).isRaw();
          }
        }

        // The filler 0x77 marks positions the decoder must not touch.
        std::vector<std::vector<int32_t>> out(bands, std::vector<int32_t>(size, 0x77));
        std::vector<int32_t*> outPtrs;
        for (auto& v : out) outPtrs.push_back(v.data());
        // Midpoints are requested but must not change anything, because no plane has been removed.
        ASSERT_EQ(data.decode(outPtrs.data(), stride, offset, true), 0u);
        for (uint16_t b = 0; b < bands; ++b) {
          for (size_t i = 0; i < size; ++i) {
            // The test i >= offset comes first because the subtraction is unsigned and would wrap.
            // For 5 x 5, i = 24 is 7 past the offset: column 7 of a stride of 8, so outside. i =
            // 25 is column 0 of row 1.
            const bool inside = i >= offset && (i - offset) % stride < shape.w && (i - offset) / stride < shape.h;
            if (!inside) {
              ASSERT_EQ(out[b][i], 0x77) << "written outside the subblock at " << i;
              continue;
            }
            const int x = static_cast<int>((i - offset) % stride), y = static_cast<int>((i - offset) / stride);
            // Inside the subblock but outside the window the decoder writes 0, whereas the margin
            // around the subblock keeps its filler.
            const int32_t expected = inWindow(g, x, y) ? in[b][i] : 0;
            ASSERT_EQ(out[b][i], expected) << "band " << b << " x " << x << " y " << y;
          }
        }
      }
    }
  }
}

TEST(ZG3SubblockCoder, TruncatedPlanesDecodeToMidpoints) {
  std::mt19937 rng(5);
  const Pattern patterns[] = {PlusMinusOne, Noise16, NearTop, Sparse};
  const ZG3SubblockGeometry g = kxt::zg3Subblock(6, 24, 19, 0, 23, 0, 18);
  MSE_LUT lut;
  for (Pattern pattern : patterns) {
    std::vector<int32_t> in(24 * 19);
    for (size_t i = 0; i < in.size(); ++i) in[i] = sample(pattern, rng, i % 24, i / 24);
    // keep = 1 leaves only plane 0, which the encoder does not write, so the output is zero. keep
    // = 32 removes nothing and must return the exact input.
    for (int keep = 1; keep <= 32; ++keep) {
      for (bool midpoint : {false, true}) {
        SCOPED_TRACE(testing::Message() << "pattern " << pattern << " planes before " << keep << " midpoint "
                                        << midpoint);
        ZG3SubblockData data;
        ASSERT_EQ(data.setGeometry(g, 1), 0u);
        const int32_t* inPtr = in.data();
        // A stride of -1 stands for tightly packed rows: the decode below uses an explicit 24 and
        // finds the values at the same positions. Encoding is repeated for each keep because clear
        // drops the planes for good.
        ASSERT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), 0u);
        for (int p = keep; p < 32; ++p) data.plane(0, p).clear();
        std::vector<int32_t> out(in.size());
        int32_t* outPtr = out.data();
        ASSERT_EQ(data.decode(&outPtr, 24, 0, midpoint), 0u);
        for (size_t i = 0; i < in.size(); ++i)
          ASSERT_EQ(out[i], truncated(in[i], keep, midpoint, static_cast<uint32_t>(i))) << "at " << i;
      }
    }
  }
}

TEST(ZG3SubblockCoder, DecodingStopsAtTheFirstAbsentPlane) {
  // Planes 5, 6 and 8 present, 7 absent: 8 is ignored and the midpoint uses plane 7.
  std::vector<int32_t> in(8 * 8);
  std::mt19937 rng(3);
  // Values run from -2^25 to 2^25 - 1, so their magnitudes start at plane 6 or later.
  for (auto& v : in) v = static_cast<int32_t>(rng() % (1u << 26)) - (1 << 25);
  // The only value with bit 26 set, so plane 5 exists because of it and plane 4 stays absent.
  in[0] = (1 << 27) - 1;  // top plane 5
  const auto g = kxt::zg3Subblock(0, 8, 8, 0, 7, 0, 7);
  ZG3SubblockData data;
  ASSERT_EQ(data.setGeometry(g, 1), 0u);
  MSE_LUT lut;
  const int32_t* inPtr = in.data();
  ASSERT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), 0u);
  ASSERT_TRUE(data.plane(0, 5).isPresent());
  ASSERT_FALSE(data.plane(0, 4).isPresent());
  data.plane(0, 7).clear();
  std::vector<int32_t> out(in.size());
  int32_t* outPtr = out.data();
  ASSERT_EQ(data.decode(&outPtr, 8, 0, true), 0u);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], truncated(in[i], 7, true, static_cast<uint32_t>(i)));
  // Planes 5 and 6 give 2^26 + 2^25, written here as 2^27 - 2^25. The midpoint of the missing 25
  // bits is added on top, for a result of 117440511.
  EXPECT_EQ(out[0], (1 << 27) - (1 << 25) + (1 << 24) - 1);  // 2^24 - 1 at an even position
}

TEST(ZG3SubblockCoder, DecoderEdgeCases) {
  const auto g = kxt::zg3Subblock(1, 6, 4, 0, 5, 0, 3);
  // The filler shows that the zeros expected below were really written.
  std::vector<int32_t> out(24, 123);
  int32_t* outPtr = out.data();

  // A band whose planes are all absent decodes to zeros.
  ZG3SubblockData data;
  ASSERT_EQ(data.setGeometry(g, 1), 0u);
  EXPECT_EQ(data.decode(&outPtr, 6, 0, true), 0u);
  EXPECT_EQ(out, std::vector<int32_t>(24, 0));

  // Plane 0 carries 2^31, more than any magnitude can hold: refused as corrupt.
  uint8_t* bytes = new uint8_t[4]{0xFF, 0xFF, 0xFF, 0xFF};
  // The last argument marks the plane as raw, so the four bytes are read as plain decisions and
  // the first one already claims 2^31.
  data.plane(0, 0).set(bytes, true, 4, 0, true);
  EXPECT_EQ(data.decode(&outPtr, 6, 0, true), KX_STS_CorruptFile);
  // Needed for the next steps: decoding starts at the first present plane and would fail here
  // again.
  data.plane(0, 0).clear();

  // A raw plane shorter than its decisions reads 0 past its byte (the sanitizer
  // watches the one-byte heap block). Decisions 1 0 | 1 0 | 0 | 1 0 | 1 (0): four
  // positive coefficients (0, 1, 3, 4) of the first row become significant.
  bytes = new uint8_t[1]{0xA5};
  data.plane(0, 10).set(bytes, true, 1, 0, true);
  EXPECT_EQ(data.decode(&outPtr, 6, 0, false), 0u);
  std::vector<int32_t> expected(24, 0);
  // Plane 10 is bit 31 - 10 = 21. Midpoints are off, so the values are exactly 2^21.
  for (int i : {0, 1, 3, 4}) expected[i] = 1 << 21;
  EXPECT_EQ(out, expected);

  // An arithmetic-coded plane of one byte goes on with 1-bits, without reading more.
  bytes = new uint8_t[1]{0x3C};
  // Raw plane 10 is still present, so a coded plane follows a raw one, an order the encoder does
  // not produce. Only the status is checked, not the values.
  data.plane(0, 11).set(bytes, true, 1, 0, false);
  EXPECT_EQ(data.decode(&outPtr, 6, 0, false), 0u);
}

TEST(ZG3SubblockCoder, EmptyWindowCodesNothing) {
  // The coefficients are nonzero, so planes would appear if the window were ignored.
  std::vector<int32_t> in(16 * 16, 77);
  const int32_t* inPtr = in.data();
  ZG3SubblockData data;
  ASSERT_EQ(data.setGeometry(kxt::zg3Subblock(3, 16, 16, 1, 0, 0, 15), 1), 0u);
  MSE_LUT lut;
  ASSERT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), 0u);
  for (int p = 0; p < 32; ++p) EXPECT_FALSE(data.plane(0, p).isPresent());
  // A window outside the subblock is refused.
  EXPECT_EQ(data.setGeometry(kxt::zg3Subblock(3, 16, 16, 0, 16, 0, 15), 1), KX_STS_ZorbelBadArgument);
}

TEST(ZG3SubblockCoder, MostNegativeCoefficientIsRefused) {
  std::vector<int32_t> in(4, 0);
  // Its magnitude 2^31 would need plane 0, the plane the decoder refuses. The encoder has to
  // report an overflow instead of writing it.
  in[1] = INT32_MIN;
  const int32_t* inPtr = in.data();
  ZG3SubblockData data;
  ASSERT_EQ(data.setGeometry(kxt::zg3Subblock(0, 2, 2, 0, 1, 0, 1), 1), 0u);
  MSE_LUT lut;
  EXPECT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), KX_STS_ZorbelIntegerOverflow);
}

TEST(ZG3SubblockCoder, RawPlanesWhenCheaperAndNeverLonger) {
  // For every plane: an arithmetic-coded plane is at most as long as its raw form,
  // a raw plane holds exactly ceil(decisions / 8) bytes.
  std::mt19937 rng(11);
  MSE_LUT lut;
  bool sawRaw = false, sawEqual = false;
  for (int trial = 0; trial < 400; ++trial) {
    // Sizes from 1 to 9 keep the planes only a few bytes long, where coded and raw lengths are
    // close and both outcomes turn up.
    const uint16_t w = 1 + rng() % 9, h = 1 + rng() % 9;
    std::vector<int32_t> in(static_cast<size_t>(w) * h);
    // From -256 to 255, so the highest possible bit is 8, which is plane 23.
    for (auto& v : in) v = static_cast<int32_t>(rng() % 512) - 256;
    const auto g = kxt::zg3Subblock(static_cast<uint8_t>(rng() % 9), w, h, 0, w - 1, 0, h - 1);
    ZG3SubblockData data;
    ASSERT_EQ(data.setGeometry(g, 1), 0u);
    const int32_t* inPtr = in.data();
    ASSERT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), 0u);
    // Count each plane's decisions from the magnitudes: one per coefficient, plus a
    // sign for each that becomes significant on it.
    std::vector<bool> significant(in.size(), false);
    for (int p = 0; p < 32; ++p) {
      const uint32_t bit = 1u << (31 - p);
      uint32_t n = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        const uint32_t m = static_cast<uint32_t>(std::abs(in[i]));
        // Planes that were not written have no decisions, so n stays 0 for them.
        if (!data.plane(0, p).isPresent()) continue;
        ++n;
        if (!significant[i] && (m & bit)) {
          significant[i] = true;
          ++n;
        }
      }
      const ZG3PlaneData& plane = data.plane(0, p);
      if (!plane.isPresent()) continue;
      // Rounded up to whole bytes: 9 coefficients with 2 new signs make 11 decisions and take 2
      // bytes.
      const uint32_t rawBytes = (n + 7) / 8;
      if (plane.isRaw()) {
        sawRaw = true;
        EXPECT_EQ(plane.length, rawBytes);
      } else {
        EXPECT_LE(plane.length, rawBytes);
        // A coded plane of the same length as its raw form is still kept as coded.
        sawEqual |= plane.length == rawBytes;
      }
    }
    std::vector<int32_t> out(in.size());
    int32_t* outPtr = out.data();
    ASSERT_EQ(data.decode(&outPtr, w, 0, false), 0u);
    ASSERT_EQ(out, in);
  }
  // Both outcomes must have come up, or the checks in the loop would have tested only one branch.
  EXPECT_TRUE(sawRaw);
  EXPECT_TRUE(sawEqual);
}

TEST(ZG3SubblockCoder, SignificanceTablePerSubband) {
  // The expected table repeats in steps of four: 2 and 6, 3 and 7, and 4 and 8 share one. Subband
  // 0 breaks the pattern with the ll table. The test compares pointers, not contents.
  struct Case {
    unsigned subband;
    const uint8_t* table;
  } cases[] = {
      {0, ZG3ContextTables::ll_sig_cntxt.data()}, {1, ZG3ContextTables::ll_sig_cntxt.data()},
      {2, ZG3ContextTables::hl_sig_cntxt.data()}, {3, ZG3ContextTables::ll_sig_cntxt.data()},
      {4, ZG3ContextTables::hh_sig_cntxt.data()}, {6, ZG3ContextTables::hl_sig_cntxt.data()},
      {7, ZG3ContextTables::ll_sig_cntxt.data()}, {8, ZG3ContextTables::hh_sig_cntxt.data()},
  };
  for (const auto& c : cases) EXPECT_EQ(ZG3ContextTables::getSignificanceContext(c.subband), c.table) << c.subband;
}

TEST(ZG3SubblockCoder, ContextTableEntries) {
  using T = ZG3ContextTables;
  // The context numbers do not overlap: 0 to 8 for significance, 9 to 13 for signs, 14 and 15 for
  // a first refinement. The hl table swaps the roles of horizontal and vertical: two vertical
  // neighbours give 4 in ll but 8 in hl. In est_sign, 1 predicts a negative sign.
  struct Case {
    const char* name;
    const T::Table& table;
    unsigned index;
    uint8_t expected;
  } cases[] = {
      {"ll nothing", T::ll_sig_cntxt, 0, 0},
      {"ll one diagonal", T::ll_sig_cntxt, ZG3_ST_UL, 1},
      {"ll two diagonals", T::ll_sig_cntxt, ZG3_ST_UL | ZG3_ST_LR, 2},
      {"ll one vertical", T::ll_sig_cntxt, ZG3_ST_U, 3},
      {"ll two vertical", T::ll_sig_cntxt, ZG3_ST_U | ZG3_ST_D, 4},
      {"ll one horizontal", T::ll_sig_cntxt, ZG3_ST_L, 5},
      {"ll horizontal and diagonal", T::ll_sig_cntxt, ZG3_ST_L | ZG3_ST_UR, 6},
      {"ll horizontal and vertical", T::ll_sig_cntxt, ZG3_ST_R | ZG3_ST_D, 7},
      {"ll two horizontal", T::ll_sig_cntxt, ZG3_ST_L | ZG3_ST_R, 8},
      {"hl one horizontal", T::hl_sig_cntxt, ZG3_ST_L, 3},
      {"hl two vertical", T::hl_sig_cntxt, ZG3_ST_U | ZG3_ST_D, 8},
      {"hh one horizontal", T::hh_sig_cntxt, ZG3_ST_L, 1},
      {"hh two direct", T::hh_sig_cntxt, ZG3_ST_L | ZG3_ST_U, 2},
      {"hh one diagonal", T::hh_sig_cntxt, ZG3_ST_LL, 3},
      {"hh diagonal and direct", T::hh_sig_cntxt, ZG3_ST_LL | ZG3_ST_U, 4},
      {"hh diagonal and two direct", T::hh_sig_cntxt, ZG3_ST_LL | ZG3_ST_U | ZG3_ST_R, 5},
      {"hh two diagonals", T::hh_sig_cntxt, ZG3_ST_LL | ZG3_ST_UR, 6},
      {"hh two diagonals and direct", T::hh_sig_cntxt, ZG3_ST_LL | ZG3_ST_UR | ZG3_ST_D, 7},
      {"hh three diagonals", T::hh_sig_cntxt, ZG3_ST_LL | ZG3_ST_UR | ZG3_ST_UL, 8},
      {"refine alone", T::mag_refine_cntxt, 0, 14},
      {"refine with neighbour", T::mag_refine_cntxt, ZG3_ST_LR, 15},
      // Sign index: bits 0-3 right, left, upper, lower significant; 4-7 positive.
      {"sign nothing", T::sign_cntxt, 0, 9},
      {"sign right positive", T::sign_cntxt, 0x11, 12},
      {"sign right positive est", T::est_sign, 0x11, 0},
      {"sign left negative", T::sign_cntxt, 0x02, 12},
      {"sign left negative est", T::est_sign, 0x02, 1},
      {"sign both positive", T::sign_cntxt, 0x33 | 0xC0 | 0x0C, 13},
      {"sign up negative", T::sign_cntxt, 0x04, 10},
      {"sign up negative est", T::est_sign, 0x04, 1},
      {"sign right pos, lower neg", T::sign_cntxt, 0x11 | 0x08, 11},
      {"sign right neg, lower pos", T::sign_cntxt, 0x01 | 0x88, 11},
      {"sign right neg, lower pos est", T::est_sign, 0x01 | 0x88, 1},
      {"sign horizontal cancels", T::sign_cntxt, 0x13, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table[c.index], c.expected) << c.name;
}

namespace {

// The decisions and contexts of one band's planes, from a scan written out here
// independently of the coder (diagonal neighbours always marked: they only differ
// after the first raw plane).
struct PlaneDecisions {
  // Parallel arrays: bits[i] is coded in contexts[i], so the two must be appended to together.
  std::vector<uint8_t> bits, contexts;
};

// Goes through the coefficients once per plane, row by row, starting at plane first; the entries
// before it stay empty. A coefficient yields one decision, or two when it becomes significant.
// Values must be above INT32_MIN, since they are negated as signed numbers.
std::vector<PlaneDecisions> scanBand(const std::vector<int32_t>& coefs, uint16_t w, uint16_t h, uint8_t subband,
                                     int first) {
  // A border of two cells on each side lets coefficients at the edge mark their neighbours without
  // bounds checks.
  const size_t w4 = w + 4u;
  // Kept across the planes, because contexts depend on what earlier planes and earlier positions
  // of this one made significant.
  std::vector<uint32_t> st(w4 * (h + 4u), 0);
  const uint8_t* sig = ZG3ContextTables::getSignificanceContext(subband);
  std::vector<PlaneDecisions> planes(32);
  for (int p = first; p < 32; ++p) {
    const uint32_t bit = 1u << (31 - p);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const int32_t v = coefs[y * w + x];
        const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
        uint32_t& s = st[(y + 2) * w4 + x + 2];
        const uint8_t d = (m & bit) != 0;
        if (s & ZG3_ST_SIG) {
          // The first refinement takes its context from the neighbours; later ones use 16 whatever
          // surrounds them.
          planes[p].contexts.push_back((s & ZG3_ST_REFINED) ? 16 : ZG3ContextTables::mag_refine_cntxt[s & 0xFF]);
          planes[p].bits.push_back(d);
          s |= ZG3_ST_REFINED;
          // A significant coefficient has already given its sign and marked its neighbours, so one
          // decision is enough.
          continue;
        }
        planes[p].contexts.push_back(sig[s & 0xFF]);
        planes[p].bits.push_back(d);
        if (!d) continue;
        // Bits 4 to 7 of the state say which direct neighbours are significant and bits 8 to 11
        // which are positive. The shift makes them the 8-bit index of the sign tables.
        const unsigned si = (s >> 4) & 0xFF;
        planes[p].contexts.push_back(ZG3ContextTables::sign_cntxt[si]);
        // The decision says whether the sign differs from the estimate: a negative value where
        // negative was predicted gives 0.
        planes[p].bits.push_back(static_cast<uint8_t>((v < 0) ^ ZG3ContextTables::est_sign[si]));
        s |= ZG3_ST_SIG;
        const bool pos = v > 0;
        uint32_t* c = &s;
        // Neighbours are marked from their own point of view: the cell to the left learns that its
        // right neighbour is significant. Cells still ahead in the scan see this on the same
        // plane, those already passed on the next.
        c[-1] |= ZG3_ST_R | (pos ? ZG3_ST_R_POS : 0);
        c[1] |= ZG3_ST_L | (pos ? ZG3_ST_L_POS : 0);
        // The cast comes before the minus because w4 is unsigned and its negation would wrap to a
        // huge index.
        c[-static_cast<ptrdiff_t>(w4)] |= ZG3_ST_D | (pos ? ZG3_ST_D_POS : 0);
        c[w4] |= ZG3_ST_U | (pos ? ZG3_ST_U_POS : 0);
        c[-static_cast<ptrdiff_t>(w4) - 1] |= ZG3_ST_LR;
        c[-static_cast<ptrdiff_t>(w4) + 1] |= ZG3_ST_LL;
        c[w4 - 1] |= ZG3_ST_UR;
        c[w4 + 1] |= ZG3_ST_UL;
      }
    }
  }
  return planes;
}

}  // namespace

TEST(ZG3SubblockCoder, SwitchesToRawExactlyWhenTheCodeWordIsLonger) {
  // Every arithmetic-coded plane is the MQ code word of the scan's decisions; the
  // first raw plane is the first whose code word is longer than its raw bytes.
  std::mt19937 rng(21);
  MSE_LUT lut;
  int oneLonger = 0, equal = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const uint16_t w = 2 + rng() % 12, h = 2 + rng() % 12;
    const uint8_t subband = static_cast<uint8_t>(rng() % 9);
    std::vector<int32_t> in(static_cast<size_t>(w) * h);
    const uint32_t range = 1u << (4 + rng() % 12);
    for (auto& v : in) v = rng() % 3 ? static_cast<int32_t>(rng() % range) - static_cast<int32_t>(range / 2) : 0;
    // No other magnitude exceeds range / 2, so this value fixes the top plane. With range 16 it is
    // 8, which is bit 3, and first becomes 28.
    in[0] = static_cast<int32_t>(range / 2);  // the top bit is known
    int first = 0;
    while (!((range / 2) & (1u << (31 - first)))) ++first;

    ZG3SubblockData data;
    ASSERT_EQ(data.setGeometry(kxt::zg3Subblock(subband, w, h, 0, w - 1, 0, h - 1), 1), 0u);
    const int32_t* inPtr = in.data();
    ASSERT_EQ(data.encode(&inPtr, -1, 0, lut.data(), false), 0u);

    const auto planes = scanBand(in, w, h, subband, first);
    // One object per trial, outside the plane loop: the contexts go on adapting from plane to
    // plane, while the code word and its state start afresh for each.
    KXMQEncoder contexts;
    for (int p = first; p < 32; ++p) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " plane " << p);
      const auto& d = planes[p];
      KXBacData word;
      KXMQEncoderState state;
      contexts.beginCodeword(state, word);
      mqEncodeWithSpeedup(state, static_cast<uint32_t>(d.bits.size()), d.bits.data(), d.contexts.data());
      // The code word has to be ended before its length and bytes are read.
      mqEndEncoding(state);
      const uint32_t rawBytes = static_cast<uint32_t>((d.bits.size() + 7) / 8);
      const ZG3PlaneData& got = data.plane(0, p);
      ASSERT_TRUE(got.isPresent());
      // Strictly longer: a code word of 3 bytes against 3 raw bytes stays coded, one of 4 bytes
      // makes the plane raw.
      if (word.getLength() > rawBytes) {
        ASSERT_TRUE(got.isRaw());
        ASSERT_EQ(got.length, rawBytes);
        // Raw bits are packed from the top of each byte, so decision 9 is bit 6 of byte 1. Signs
        // are stored as differences from the estimate here too.
        for (size_t i = 0; i < d.bits.size(); ++i) ASSERT_EQ((got.data[i / 8] >> (7 - i % 8)) & 1, d.bits[i]) << i;
        oneLonger += word.getLength() == rawBytes + 1;
        // The comparison ends at the first raw plane, because from there on the coder's diagonal
        // marks may differ from those of scanBand.
        break;
      }
      equal += word.getLength() == rawBytes;
      ASSERT_FALSE(got.isRaw());
      // Compares the bytes as well as the length, so a different context or scan order would show
      // up even when the size happens to agree.
      ASSERT_EQ(std::vector<uint8_t>(got.data, got.data + got.length),
                std::vector<uint8_t>(word.getData(), word.getData() + word.getLength()));
    }
  }
  // Both sides of the boundary came up.
  EXPECT_GT(oneLonger, 0);
  EXPECT_GT(equal, 0);
}
