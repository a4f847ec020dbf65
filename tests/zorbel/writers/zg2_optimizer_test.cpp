/*
 * Rewrites synthetic wavelet-coded files with an optimizer and compares the decoded coefficients
 * of the result with those of the source. A source is opened from memory and indexed, the
 * optimizer is initialized over that index, settings are made, and only then is the new file
 * written. The tests cover cropping and level removal, new record sizes, a limit on bins, a bias
 * on the coarsest subband, the halving of masks and offsets too large for the format. Beyond what
 * a setting is meant to change, coefficients must come through exactly.
 */
#include "zorbel/writers/zg2_optimizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_mask.h"
#include "image/kxi_maskHelper.h"
#include "image/kxi_maskSource.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_maskPicture.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg2Synth.h"
#include "zg2RewriteFiles.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/zg2_headerIO.h"
#include "zorbel/zg2_scalarQuantizer.h"
#include "zorbel/zorbelReaderFiles.h"

using namespace Kestrimond;

namespace {

using Rect = KXIGeomRect<int, true>;

// A source file indexed in memory and an optimizer over it.
struct Rewrite {
  // The index reads from the stream and the optimizer refers to the index, so the members are
  // declared in this order: destruction runs backwards and drops each user before what it uses.
  std::unique_ptr<KXIODynamicMemStream> in;
  std::unique_ptr<ZG2FileDBInfo> db;
  std::unique_ptr<ZG2Optimizer> opt;
  KX_STATUS status = 0;

  // Keeps the first failure in status, and calls initialize only on an index that opened. Tests
  // check status before they use opt.
  explicit Rewrite(const std::vector<uint8_t>& source, bool dithered = false) {
    in = zg2t::memoryStream(source);
    db = std::make_unique<ZG2FileDBInfo>(in.get(), nullptr, dithered, true, true);
    status = db->init();
    opt = std::make_unique<ZG2Optimizer>(*db, nullptr, nullptr);
    if (status == 0) status = opt->initialize();
  }
  // The bytes are copied out even if the write fails, so callers must check the returned status
  // before using them.
  KX_STATUS write(std::vector<uint8_t>& out, const KXIMetadataDatabase* metadata = nullptr) {
    KXIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    const KX_STATUS s = opt->write(stream, metadata);
    out = zg2t::streamBytes(stream);
    return s;
  }
};

std::vector<uint8_t> synth(uint32_t w, uint32_t h, uint32_t bands, uint32_t levels, int32_t block, int32_t record,
                           bool dithered = false, float binWidth = 0.25f) {
  kxt::ZG2SynthOptions o;
  o.levels = levels;
  o.blockSize = block;
  o.recordWidth = record;
  o.recordHeight = record;
  o.dithered = dithered;
  o.binWidth = binWidth;
  return kxt::zg2Synthesize(kxt::zg2PatternImage(w, h, bands), o);
}

ZG2FileHeader headerOf(const std::vector<uint8_t>& file) {
  auto s = zg2t::memoryStream(file);
  ZG2FileHeader h;
  EXPECT_EQ(h.read(*s), 0u);
  return h;
}

// The text is held in a static string so that the pointer outlives the local database; the next
// call overwrites it. The result is "(none)" if the file does not open, has no metadata offset or
// lacks the tag.
const char* modificationsOf(const std::vector<uint8_t>& file) {
  static std::string text;
  zg2t::OpenedFile f(file);
  text = "(none)";
  if (f.status || !f.db->getMetadataOffset()) return text.c_str();
  KXIMetadataDatabase db;
  f.stream->seek(f.db->getMetadataOffset() + 2, KX_IO_SEEK_START);
  KXIMetadataClassicalReader(db, *f.stream).read();
  const char* t = nullptr;
  if (KXIMetadataAcc(db).get_string(KXI_TAG_MODIFICATIONS, t) == 0 && t) text = t;
  return text.c_str();
}

TEST(ZG2Optimizer, CropSupportLimits) {
  const auto source = synth(45, 37, 1, 3, 16, 8);
  Rewrite r(source);
  ASSERT_EQ(r.status, 0u);
  EXPECT_FALSE(r.opt->isCropped());
  EXPECT_EQ(r.opt->getNumLevelsKept(), 3u);
  struct Case {
    const char* name;
    Rect rect;
    unsigned level;
    KX_STATUS expected;
  } cases[] = {
      {"level beyond the image", Rect(0, 0, 0, 0), 4, 8116},
      {"one column beyond, level 0", Rect(0, 0, 45, 36), 0, 8117},
      {"one column beyond, level 1", Rect(0, 0, 23, 18), 1, 8117},
      {"one row beyond, level 3", Rect(0, 0, 5, 5), 3, 8117},
      {"negative corner", Rect(-1, 0, 5, 5), 0, 8117},
      {"whole image at level 3", Rect(0, 0, 5, 4), 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.opt->setCropSupport(c.rect, c.level), c.expected) << c.name;
    // A refused support leaves the last accepted one.
    EXPECT_EQ(r.opt->getNumLevelsKept(), c.expected ? 3u : 0u) << c.name;
  }

  // The whole image at level 0 is no crop: nothing is re-coded, no virtual support.
  ASSERT_EQ(r.opt->setCropSupport(Rect(0, 0, 44, 36), 0), 0u);
  EXPECT_FALSE(r.opt->isCropped());
  std::vector<uint8_t> out;
  ASSERT_EQ(r.write(out), 0u);
  const ZG2FileHeader h = headerOf(out);
  EXPECT_FALSE(h.hasVirtualSupport());
  EXPECT_EQ(h.getVersion()[1], 0);
  zg2t::expectSameCodedBands(source, out, "whole image");

  Rewrite fresh(source);
  std::vector<uint8_t> unused;
  // Replaces the initialized optimizer with a new one over the same index, on which initialize is
  // not called.
  fresh.opt = std::make_unique<ZG2Optimizer>(*fresh.db, nullptr, nullptr);
  EXPECT_EQ(fresh.write(unused), 4u) << "write before initialize";
}

// Where crop and level removal leave coefficients: the source's inside each subband's
// support, 0 outside it, nothing in removed subbands.
TEST(ZG2Optimizer, CropsKeepTheSupportsCoefficientsAndDecodeTheCrop) {
  const uint32_t n = 3;
  const auto source = synth(57, 41, 3, n, 16, 8);
  const auto sourceCoefs = zg2t::decodeCoefficients(source);
  kxt::TempDir dir;
  // ZorbelImageReader opens files by name, so the source and each crop are also written to disk.
  zg2t::writeBytes(dir.file("source.zbl"), source);
  struct Case {
    const char* name;
    Rect rect;
    unsigned level;
    const char* modifications;
  } cases[] = {
      {"inner crop, level 0", Rect(13, 9, 40, 30), 0, "COMPRESSED CROPPED"},
      {"corner crop, level 0", Rect(0, 0, 7, 5), 0, "COMPRESSED CROPPED"},
      {"one level removed", Rect(0, 0, 28, 20), 1, "COMPRESSED SCALED"},
      {"crop, level 1", Rect(5, 3, 20, 18), 1, "COMPRESSED CROPPED SCALED"},
      {"two levels removed", Rect(0, 0, 14, 10), 2, "COMPRESSED SCALED"},
      {"crop, level 2", Rect(2, 2, 9, 7), 2, "COMPRESSED CROPPED SCALED"},
      {"crop, level 3", Rect(1, 1, 4, 4), 3, "COMPRESSED CROPPED SCALED"},
  };
  KXIMetadataDatabase metadata;
  KXIMetadataEditor(metadata).set_modifications(0x2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rewrite r(source);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.opt->setCropSupport(c.rect, c.level), 0u);
    EXPECT_TRUE(r.opt->isCropped());
    // Subband 0 is the coarsest, and each level adds three, from coarse to fine. Removing levels
    // therefore drops subbands from the end: with n = 3, level 1 keeps 7 of 10 and level 3 keeps
    // only subband 0.
    const uint32_t kept = 3 * (n - c.level) + 1;
    std::vector<uint8_t> out;
    ASSERT_EQ(r.write(out, &metadata), 0u);

    const ZG2FileHeader h = headerOf(out);
    // The header still gives the source's size and level count. The crop is recorded solely as a
    // virtual support and level, and the subband grid stays that of the full image.
    EXPECT_EQ(h.getWidth(), 57u);
    EXPECT_EQ(h.getHeight(), 41u);
    EXPECT_EQ(h.getNumLevels(), n);
    ASSERT_TRUE(h.hasVirtualSupport());
    EXPECT_EQ(h.getVirtualSupport(), ZG2Rect(c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1));
    EXPECT_EQ(h.getVirtualLevel(), int32_t(c.level));
    EXPECT_STREQ(modificationsOf(out), c.modifications);

    const auto coefs = zg2t::decodeCoefficients(out);
    ASSERT_EQ(coefs.size(), sourceCoefs.size());
    for (uint32_t s = 0; s < coefs.size(); ++s) {
      const ZG2Rect support = r.opt->getSubbandSupport(s);
      if (s >= kept) {
        EXPECT_EQ(coefs[s].blocks, 0u) << "subband " << s;
        EXPECT_NE(h.getSubbandOffset(s), 0u) << "an empty subband is still written";
        continue;
      }
      // Mismatches are counted, so that a bad subband gives one failure instead of one for each
      // coefficient.
      int wrong = 0;
      for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < coefs[s].height; ++y)
          for (uint32_t x = 0; x < coefs[s].width; ++x) {
            // The support has inclusive corners, so a single coefficient is tested as a rectangle
            // whose corners coincide.
            const bool inside = support.contains(ZG2Rect(int32_t(x), int32_t(y), int32_t(x), int32_t(y)));
            wrong += coefs[s].at(b, x, y) != (inside ? sourceCoefs[s].at(b, x, y) : 0);
          }
      EXPECT_EQ(wrong, 0) << "subband " << s;
    }

    // The crop decodes as the same rectangle of the source at that level.
    zg2t::writeBytes(dir.file("crop.zbl"), out);
    zbt::Planes expected, got;
    // The source is read at scale 2^-level, such as 0.25 for level 2, while the crop is read at
    // 1.0 because its full size already is that level.
    for (int which = 0; which < 2; ++which) {
      ZorbelImageReader* reader = ZorbelImageReader::create();
      ASSERT_EQ(reader->initialize(KXFileSpec(dir.file(which ? "crop.zbl" : "source.zbl").c_str()), false,
                                   ZORBEL_MEMORY_USAGE_DEFAULT, ZORBEL_STREAM_USAGE_CLOSE),
                0u);
      (which ? got : expected) = zbt::readThroughWriters(
          *reader, zbt::wholeScene(*reader, which ? 1.0 : std::ldexp(1.0, -int(c.level))));
      reader->release();
    }
    ASSERT_EQ(expected.status, 0u);
    ASSERT_EQ(got.status, 0u);
    // Inclusive corners need the + 1: columns 13 to 40 make a crop 28 wide.
    ASSERT_EQ(got.width, uint32_t(c.rect.x1 - c.rect.x0 + 1));
    ASSERT_EQ(got.height, uint32_t(c.rect.y1 - c.rect.y0 + 1));
    int worst = 0;
    for (uint32_t b = 0; b < 3; ++b)
      for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x)
          worst = std::max(worst, std::abs(got.at(b, x, y) - expected.at(b, x + c.rect.x0, y + c.rect.y0)));
    // Pixel (0, 0) of the crop is matched with (x0, y0) of the source. A difference of one grey
    // step is allowed, though the coefficients inside the support are identical.
    EXPECT_LE(worst, 1);

    // Rewriting the crop without new settings keeps its virtual support.
    Rewrite again(out);
    ASSERT_EQ(again.status, 0u);
    std::vector<uint8_t> copy;
    ASSERT_EQ(again.write(copy, &metadata), 0u);
    const ZG2FileHeader hc = headerOf(copy);
    ASSERT_TRUE(hc.hasVirtualSupport());
    EXPECT_EQ(hc.getVirtualSupport(), h.getVirtualSupport());
    EXPECT_EQ(hc.getVirtualLevel(), h.getVirtualLevel());
    zg2t::expectSameCodedBands(out, copy, "crop rewritten");
  }
}

TEST(ZG2Optimizer, NewRecordSizesRecodeOnlyTheirLevels) {
  const uint32_t n = 3;
  const auto source = synth(60, 44, 1, n, 16, 16);
  const auto sourceCoefs = zg2t::decodeCoefficients(source);
  {
    Rewrite r(source);
    ASSERT_EQ(r.status, 0u);
    for (unsigned i = 0; i <= n; ++i) EXPECT_EQ(r.opt->getRecordDims(i), (KXIGeomDim<int>{16, 16}));
    // A record must be at least 8 on each side. Valid level indexes run from 0, the coarsest, to
    // n, the finest, so n + 1 is out of range.
    struct Bad {
      unsigned level;
      KXIGeomDim<int> dims;
      KX_STATUS expected;
    } bad[] = {{1, {7, 8}, 8108}, {1, {8, 7}, 8108}, {n + 1, {8, 8}, 3}};
    for (const Bad& b : bad) EXPECT_EQ(r.opt->setRecordDims(b.level, b.dims), b.expected);
  }
  struct Case {
    const char* name;
    bool velnar;
    std::vector<KXIGeomDim<int>> expected;  // by level index
  } cases[] = {
      {"finest level 12 x 10", false, {{16, 16}, {16, 16}, {16, 16}, {12, 10}}},
      {"velnar sizes", true, {{32, 32}, {32, 32}, {64, 64}, {64, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rewrite r(source);
    ASSERT_EQ(r.status, 0u);
    if (c.velnar)
      r.opt->setVelnarOptimizedRecordDims();
    else
      ASSERT_EQ(r.opt->setRecordDims(n, KXIGeomDim<int>{12, 10}), 0u);
    for (unsigned i = 0; i <= n; ++i) EXPECT_EQ(r.opt->getRecordDims(i), c.expected[i]) << i;
    std::vector<uint8_t> out;
    ASSERT_EQ(r.write(out), 0u);
    const auto coefs = zg2t::decodeCoefficients(out);
    zg2t::OpenedFile f(out);
    ASSERT_EQ(f.status, 0u);
    for (uint32_t s = 0; s < coefs.size(); ++s) {
      // Record size changes only how a block is cut up for coding, so the coefficients must be the
      // same in levels that were coded anew as well.
      EXPECT_TRUE(coefs[s].planes == sourceCoefs[s].planes) << "subband " << s;
      ZG2SubbandInfo* info = f.db->getSubbandInfo(s);
      ASSERT_NE(info, nullptr);
      for (uint32_t j = 0; j < info->getNumBlocks(); ++j) {
        auto block = zg2t::loadBlock(*info, j);
        int32_t rw, rh;
        block->getBand(0)->getRecordDims(rw, rh);
        // Index 0 is subband 0 alone and each further index stands for three subbands: 1 to 3 give
        // 1, 4 to 6 give 2, 7 to 9 give 3.
        const KXIGeomDim<int> want = c.expected[s == 0 ? 0 : (s - 1) / 3 + 1];
        EXPECT_EQ(rw, want.width) << "subband " << s;
        EXPECT_EQ(rh, want.height) << "subband " << s;
      }
    }
  }

  // Six levels: the sizes shrink towards the coarse levels.
  Rewrite deep(synth(64, 64, 1, 6, 16, 16));
  ASSERT_EQ(deep.status, 0u);
  deep.opt->setVelnarOptimizedRecordDims();
  // The size goes by distance from the finest level: the two finest get 64, the next two 32, the
  // next two 16 and the one after 8. The three-level case above is the fine end of the same
  // series, 32, 32, 64, 64.
  const int sides[7] = {8, 16, 16, 32, 32, 64, 64};
  for (unsigned i = 0; i <= 6; ++i) EXPECT_EQ(deep.opt->getRecordDims(i), (KXIGeomDim<int>{sides[i], sides[i]})) << i;
}

TEST(ZG2Optimizer, BinLimitRequantisesWideBlocksOnly) {
  Rewrite limits(synth(20, 20, 1, 1, 16, 16));
  ASSERT_EQ(limits.status, 0u);
  const struct {
    unsigned bins;
    // The accepted range is 15 to 255. Zero is refused like other low values and does not mean
    // that the limit is off.
    KX_STATUS expected;
  } bounds[] = {{14, 8110}, {256, 8109}, {15, 0}, {255, 0}, {0, 8110}};
  for (const auto& b : bounds) EXPECT_EQ(limits.opt->setMaxNumBins(b.bins), b.expected) << b.bins;

  for (bool dithered : {false, true}) {
    SCOPED_TRACE(dithered ? "dithered" : "plain");
    const unsigned B = 15;
    // The narrow bin width of 0.1 spreads the coefficients over many bins, so that some blocks
    // pass the limit of 15. The two counts after the loops make sure that both kinds of block
    // occurred.
    const auto source = synth(48, 40, 3, 2, 16, 8, dithered, 0.1f);
    const auto src = zg2t::decodeCoefficients(source);
    Rewrite r(source, dithered);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.opt->setMaxNumBins(B), 0u);
    std::vector<uint8_t> out;
    ASSERT_EQ(r.write(out), 0u);
    const auto got = zg2t::decodeCoefficients(out);
    int requantised = 0, kept = 0;
    for (uint32_t s = 0; s < src.size(); ++s)
      for (uint32_t j = 0; j < src[s].rects.size(); ++j) {
        const ZG2Rect rect = src[s].rects[j];
        ASSERT_EQ(got[s].rects[j], rect);
        // Each band of a block has its own bin width, so one band may be requantised while another
        // in the same block is kept.
        for (uint32_t b = 0; b < 3; ++b) {
          std::vector<int16_t> a, c;
          for (int32_t y = rect.y0; y <= rect.y1; ++y)
            for (int32_t x = rect.x0; x <= rect.x1; ++x) {
              a.push_back(src[s].at(b, x, y));
              c.push_back(got[s].at(b, x, y));
            }
          const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
          const int d = *hi - *lo;
          const float w = src[s].binWidths[j][b], w2 = got[s].binWidths[j][b];
          // The test is on the difference of the extremes, not on the number of bins. Indexes 0 to
          // 15 take up 16 bins, but their difference is 15, so the block stays as it is.
          if (d <= int(B)) {
            ++kept;
            EXPECT_EQ(w2, w);
            EXPECT_TRUE(a == c) << "subband " << s;
            continue;
          }
          ++requantised;
          // The d + 1 old bins are spread over B new ones. With d = 29 and B = 15 the width grows
          // by 30 / 15, to twice the old one.
          EXPECT_FLOAT_EQ(w2, w * float(d + 1) / float(B));
          const auto [lo2, hi2] = std::minmax_element(c.begin(), c.end());
          EXPECT_LE(*hi2 - *lo2, int(B) + 1);  // dither may move an extreme one bin further
          // A null dither makes the quantizer work without one, as needed for bands 1 and 2 and
          // for plain images.
          const uint8_t* dither = dithered && b == 0 ? r.db->getSubbandInfo(s)->getDither() : nullptr;
          std::vector<float> va(a.size()), vc(c.size());
          ZG2ScalarQuantizer q(rect, dither);
          // Indexes of different bin widths can't be compared directly, so both sets are turned
          // back into values, each with its own width. They may differ by at most one new bin.
          q.decode(va.data(), a.data(), w);
          q.decode(vc.data(), c.data(), w2);
          for (size_t i = 0; i < va.size(); ++i) ASSERT_LE(std::fabs(va[i] - vc[i]), w2) << "subband " << s;
          // Dithered exactly where the decoder dithers: band 0 of a dithered image.
          std::vector<int16_t> again(a.size());
          // Quantising the decoded source again with the new width must give exactly the written
          // indexes. A dither applied in the wrong band would show up here.
          q.encode(again.data(), va.data(), w2);
          EXPECT_TRUE(again == c) << "subband " << s << " band " << b;
        }
      }
    EXPECT_GT(requantised, 0);
    EXPECT_GT(kept, 0);
  }
}

// A mask source handing out one rectangle of covered pixels.
class RectMaskSource : public KXIMaskSource {
public:
  RectMaskSource(int x0, int y0, int x1, int y1) : m_rect(x0, y0, x1, y1) {}
  // The mask gets one row for each scene row, and rows outside the rectangle are left unset. The
  // rectangle must lie within the scene's rows, as setRow is called without a check.
  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override {
    if (const KX_STATUS s = mask.init(uint32_t(scene.getNumRows()))) return s;
    KXIMaskHelper helper;
    for (int r = m_rect.y0; r <= m_rect.y1; ++r) {
      helper.beginRow();
      helper.addRun(m_rect.x0, m_rect.x1);
      mask.setRow(uint32_t(r), helper.endRow());
    }
    return 0;
  }
  KX_STATUS getArea(const KXIScene&, double& area) override {
    area = double(m_rect.getWidth()) * m_rect.getHeight();
    return 0;
  }
  // Returns the whole scene instead of the tighter rectangle.
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override {
    bbox = scene;
    return 0;
  }
  const char* getName() const override { return "rectangle"; }
  const char* getLayer() const override { return nullptr; }

private:
  Rect m_rect;
};

TEST(ZG2Optimizer, IconBiasRaisesTheCoveredIconCoefficients) {
  const uint32_t n = 2;
  const auto source = synth(50, 42, 3, n, 8, 8);
  const auto src = zg2t::decodeCoefficients(source);
  {
    Rewrite r(source);
    ASSERT_EQ(r.status, 0u);
    // The bias is scaled by 2^n, here 4, before it is added. Both values fit an int but four times
    // either does not, so they are refused and the bias stays 0.
    EXPECT_EQ(r.opt->setIconBias(INT_MAX / 2, nullptr), 3u);
    EXPECT_EQ(r.opt->setIconBias(INT_MIN / 3, nullptr), 3u);
    EXPECT_EQ(r.opt->getIconBias(), 0);
  }
  // Created once and given to an optimizer in the second pass of the loop. It is released after
  // the loop, when that optimizer is gone.
  RectMaskSource* mask = new RectMaskSource(12, 8, 33, 27);
  for (KXIMaskSource* m : {static_cast<KXIMaskSource*>(nullptr), static_cast<KXIMaskSource*>(mask)}) {
    SCOPED_TRACE(m ? "masked" : "everywhere");
    Rewrite r(source);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.opt->setIconBias(-7, m), 0u);
    EXPECT_EQ(r.opt->getIconBias(), -7);
    EXPECT_EQ(r.opt->haveIconNoDataMask(), m != nullptr);
    std::vector<uint8_t> out;
    ASSERT_EQ(r.write(out), 0u);
    const auto got = zg2t::decodeCoefficients(out);
    const KXIMask* icon = r.opt->getIconNoDataMask(0);
    if (m) {
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(icon->getNumRows(), got[0].height);
    }
    int raised = 0;
    for (uint32_t b = 0; b < 3; ++b)
      for (uint32_t y = 0; y < got[0].height; ++y)
        for (uint32_t x = 0; x < got[0].width; ++x) {
          // Only band 0 is biased. Without an icon mask each of its positions counts as covered.
          // The change is -7 * 4 = -28, as the bias is given in pixel units and subband 0 is
          // larger by 2 for each level.
          const bool covered = b == 0 && (!icon || (*icon)(int32_t(y), int32_t(x)));
          raised += covered;
          ASSERT_EQ(got[0].at(b, x, y), src[0].at(b, x, y) + (covered ? -7 * (1 << n) : 0))
              << "band " << b << " at " << x << ", " << y;
        }
    EXPECT_GT(raised, 0);
    // Together with the check above, this makes sure that the mask covers some of the icon but not
    // all of it, so both outcomes were tested.
    if (m) EXPECT_LT(raised, int(got[0].width * got[0].height));
    for (uint32_t s = 1; s < got.size(); ++s) EXPECT_TRUE(got[s].planes == src[s].planes) << s;
  }
  mask->release();
}

TEST(ZG2Optimizer, SubbandMasksHalveTheRowsAndRuns) {
  const std::vector<std::string> picture = {".....##", ".#.....", ".......", "..###..", "#......"};
  struct Case {
    int xLow, yLow;
    std::vector<std::string> expected;
  } cases[] = {
      {1, 1, {"####", ".##.", "#..."}},
      {0, 0, {"###", ".##"}},
      {1, 0, {"####", ".##."}},
      {0, 1, {"###", ".##", "#.."}},
  };
  KXIMask in;
  ASSERT_EQ(kxt::maskFromPicture(in, picture), 0u);
  for (const Case& c : cases) {
    KXIMask out;
    ASSERT_EQ(ZG2Optimizer::initSubbandNoDataMask(out, in, 7, 5, c.xLow, c.yLow), 0u);
    // The picture is drawn one column wider than the subband, and the expected lines get a
    // matching dot, so a run that goes past the right edge would be seen.
    EXPECT_EQ(kxt::maskPicture(out, unsigned(c.expected[0].size()) + 1),
              [&] {
                std::vector<std::string> e = c.expected;
                for (auto& line : e) line += '.';
                return e;
              }())
        << c.xLow << c.yLow;
    for (uint32_t i = 0; i < out.getNumRows(); ++i)
      if (const KXIMask::Row* row = out.getRow(i))
        for (const KXIMask::Run* run = row->head(); run + 1 < row->end(); ++run)
          EXPECT_LT(run->end, (run + 1)->start) << "runs are merged";
  }
  // Runs reaching left of the image start at column 0.
  KXIMask left, out;
  // The run from -5 to 2 is cut to start at 0 and ends at (2 + 1) / 2 = 1. The two input rows join
  // into a single output row.
  ASSERT_EQ(kxt::maskFromRuns(left, {{{-5, 2}}, {{-1, -1}}}), 0u);
  ASSERT_EQ(ZG2Optimizer::initSubbandNoDataMask(out, left, 7, 2, 1, 1), 0u);
  EXPECT_EQ(kxt::maskPicture(out, 5), std::vector<std::string>({"##..."}));
}

TEST(ZG2Optimizer, OffsetsBeyond32BitsAreRefused) {
  const auto source = synth(30, 24, 1, 2, 16, 8);
  KXIMetadataDatabase metadata;
  KXIMetadataEditor(metadata).set_comment("far away");
  Rewrite r(source);
  ASSERT_EQ(r.status, 0u);
  std::vector<uint8_t> plain;
  ASSERT_EQ(r.write(plain, &metadata), 0u);
  // A normal write first shows where the metadata lands, so that the gaps below can be placed
  // relative to it.
  const uint32_t metadataAt = headerOf(plain).getMetadataOffset();
  ASSERT_GT(metadataAt, 200u);
  // A gap of 2^32 bytes pushes what follows it past the reach of a 32-bit offset. The first
  // position lies well before the metadata; the second is one byte before it, so that the metadata
  // offset itself has to be checked.
  for (int64_t gapAt : {int64_t(200), int64_t(metadataAt) - 1}) {
    zg2t::GapStream stream(gapAt, int64_t(1) << 32);
    EXPECT_EQ(r.opt->write(stream, &metadata), 8102u) << gapAt;
  }
}

}  // namespace
