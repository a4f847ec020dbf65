// The synthesiser's planes: every subblock coded by the production encoder decodes,
// with the production subblock decoder, to the coefficients it was given (or to their
// truncation when tail planes are dropped), and the planeset orders visit every
// subblock once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/kxt_zg3Synth.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_subblockCoder.h"

using namespace kxt;
using namespace Kestrimond;

namespace {

// One image to encode. Unlike the layouts of the image tests it carries a subblock size, which
// decides how many subblocks each subband is cut into.
struct PlaneCase {
  const char* name;
  ZG3DataType type;
  ZG3ColorSpace space;
  uint16_t bands;
  uint32_t width, height;
  uint8_t levels;
  uint16_t subblock;
};

const PlaneCase kCases[] = {
    {"gray u8", ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 1, 70, 45, 3, 16},
    {"rgb u16", ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_RGB, 3, 33, 40, 2, 8},
    {"cmyk u8, one subblock per subband", ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 4, 23, 20, 1, 64},
    {"float multiband", ZG3_DATATYPE_FLOAT32, ZG3_COLORSPACE_MULTISPECTRAL, 2, 18, 30, 2, 8},
};

// The pattern seed is fixed, so repeated calls for the same row describe the same image.
ZG3SynthImage synthOf(const PlaneCase& c) {
  const ZG3SynthImageSpec spec = zg3MakeSpec(c.width, c.height, c.bands, c.type, c.space, c.levels, c.subblock);
  return zg3SynthesizeImage(spec, zg3PatternBands(spec, 21));
}

// Decodes every subblock into [band][subband] grids without midpoint reconstruction.
std::vector<std::vector<ZG3Grid>> decodeAll(const ZG3ImageInfo& info, ZG3SynthPlanes& planes) {
  std::vector<std::vector<ZG3Grid>> out(info.numBands);
  for (uint16_t b = 0; b < info.numBands; ++b) {
    for (uint8_t s = 0; s < info.numSubbands; ++s) {
      // The fill value 12345 makes a coefficient that no decode writes stand out from a decoded
      // zero.
      out[b].emplace_back(info.getSubbands()[s].width, info.getSubbands()[s].height, 12345);
    }
  }
  for (uint8_t s = 0; s < info.numSubbands; ++s) {
    const uint32_t width = info.getSubbands()[s].width;
    for (uint32_t i = 0; i < planes.subblocks[s].size(); ++i) {
      ZG3SubblockData data;
      EXPECT_EQ(0u, data.setGeometry(zg3WholeSubblock(info, s, i), info.numBands));
      for (uint16_t b = 0; b < info.numBands; ++b) {
        // The synthesiser's records are one flat array with 32 planes for each band, so plane 5 of
        // band 1 is record 37. Each is copied into the decoder's own slot, absent planes included.
        for (uint8_t p = 0; p < 32; ++p) EXPECT_EQ(0u, data.plane(b, p).performDeepCopy(planes.at(s, i)[32 * b + p]));
      }
      uint16_t row, col, w, h;
      info.getSubblockInfo(s, i, row, col, w, h);
      std::vector<int32_t*> coefs;
      for (uint16_t b = 0; b < info.numBands; ++b) coefs.push_back(out[b][s].values.data());
      // The subblock's first coefficient in a row-by-row grid: with width 20 and subblock size 8,
      // row 1 and column 2 give 8 * 20 + 2 * 8 = 176.
      const size_t offset = size_t(row) * info.subblockSize * width + size_t(col) * info.subblockSize;
      EXPECT_EQ(0u, data.decode(coefs.data(), width, offset, false));
    }
  }
  return out;
}

}  // namespace

TEST(ZG3SynthPlanes, PlanesDecodeToTheCoefficientsWritten) {
  for (const PlaneCase& c : kCases) {
    const ZG3SynthImage image = synthOf(c);
    const auto info = image.makeImageInfo(0);
    std::vector<uint64_t> fullBytes;
    // 32 must come first: that pass records the full byte counts which the lossy passes are
    // compared with.
    for (uint8_t keep : {32, 27, 22}) {
      ZG3SynthPlanes planes = zg3EncodePlanes(image, *info, keep);
      ASSERT_EQ(size_t(info->numSubbands), planes.subblocks.size()) << c.name;
      EXPECT_EQ(zg3TruncatedCoefficients(image, keep), decodeAll(*info, planes)) << c.name << " keeping " << int(keep);
      uint64_t present = 0;
      for (auto& subband : planes.subblocks) {
        for (auto& records : subband) {
          for (size_t r = 0; r < records.size(); ++r) {
            if (!records[r].isPresent()) continue;
            ++present;
            // The index modulo 32 is the plane number, and the kept planes are 0 to keep - 1. When
            // 27 are kept, a record for plane 27 or above means a dropped plane was stored.
            EXPECT_LT(r % 32, keep) << c.name;
          }
        }
      }
      EXPECT_EQ(planes.presentPlanes, present) << c.name;
      if (keep == 32) {
        fullBytes = planes.bytesPerBand;
      } else {
        // A lossy variant stores fewer bytes in every band.
        for (uint16_t b = 0; b < c.bands; ++b) EXPECT_LT(planes.bytesPerBand[b], fullBytes[b]) << c.name;
      }
    }
  }
}

TEST(ZG3SynthPlanes, TruncationKeepsTheBitsOfTheKeptPlanes) {
  ZG3SynthImage image;
  image.coded = {{ZG3Grid(4, 1)}};
  // Keeping 26 of 32 planes drops the six lowest bits. 127 becomes 64 and 1 becomes 0. Truncation
  // works on the magnitude, so -127 becomes -64; masking its two's complement form would give
  // -128.
  image.coded[0][0].values = {0x7F, -0x7F, 0x40, 1};
  // Keeping planes 0..25 keeps the bits of value 64 and up.
  EXPECT_EQ((std::vector<int32_t>{0x40, -0x40, 0x40, 0}), zg3TruncatedCoefficients(image, 26)[0][0].values);
  EXPECT_EQ(image.coded, zg3TruncatedCoefficients(image, 32));
}

TEST(ZG3SynthPlanes, PlanesetOrdersVisitEverySubblockOnce) {
  for (const PlaneCase& c : kCases) {
    const auto info = synthOf(c).makeImageInfo(0);
    for (uint32_t order : {1u, 5u}) {
      const auto visits = zg3SubblockOrder(*info, order);
      // The right number of visits and no duplicate among them together show that no subblock is
      // left out.
      ASSERT_EQ(info->numSubblocks, visits.size()) << c.name;
      std::set<std::pair<uint8_t, uint32_t>> distinct(visits.begin(), visits.end());
      EXPECT_EQ(visits.size(), distinct.size()) << c.name;
      // Order 5 goes subband by subband and by rising index within each, which is just the sorted
      // order of the pairs.
      if (order == 5) {
        EXPECT_TRUE(std::is_sorted(visits.begin(), visits.end())) << c.name;
      }
    }
  }
  // The pipe order interleaves the levels: subblock size 8, two levels, 16 x 64.
  ZG3ImageInfo info;
  info.width = 16;
  info.height = 64;
  info.numLevels = 2;
  info.subblockSize = 8;
  info.numBands = 1;
  info.numBitplanes = 32;
  // The subband layout is derived from the fields above, so they must be set before this call.
  ASSERT_EQ(0u, info.setup_subbands());
  // Subbands 5 to 8 have four subblocks each and 0 to 4 have two, 26 visits in all. Two subblocks
  // from each finer subband come before one from each coarser subband, because a coarser subblock
  // spans twice the image height.
  std::vector<std::pair<uint8_t, uint32_t>> expected = {
      {5, 0}, {6, 0}, {7, 0}, {8, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},
      {5, 2}, {6, 2}, {7, 2}, {8, 2}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
  EXPECT_EQ(expected, zg3SubblockOrder(info, 1));
  // An order that is not supported has to be refused, not replaced by another one.
  EXPECT_THROW(zg3SubblockOrder(info, 3), std::invalid_argument);
}
