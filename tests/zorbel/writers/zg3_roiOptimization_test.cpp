// Region-of-interest rewriting over a synthesised image with per-plane values: the walk
// runs the region algorithm against the stored planes and the planes it writes are
// compared, subblock by subblock, with the source: region subblocks carry the region's
// planes with values scaled by its weight, others the background's unchanged, partly
// covered ones decode as the merge of both.
#include "zorbel/writers/zg3_roiOptimization.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <memory>
#include <vector>

#include "image/kxi_maskSource.h"
#include "support/kxt_runMask.h"
#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3StoredPlanes.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/writers/zg3_planeWriter.h"

using namespace Kestrimond;

namespace {

// A copy of a plane record that owns its bytes, so it stays valid after the writer or reader that
// delivered the record has moved on.
struct Plane {
  uint8_t flags = 0;
  uint16_t value = 0;
  std::vector<uint8_t> bytes;
};

// Every plane record written, by position; counts the skipped positions.
class RecordingPlaneWriter : public ZG3PlaneWriter {
public:
  RecordingPlaneWriter() : ZG3PlaneWriter(1, 0, 0, 1) {}
  KX_STATUS writeBegin() override { return 0; }
  KX_STATUS writePlane(const ZG3PlaneDesc& d, ZG3PlaneData& p) override {
    // Keyed by position, so a plane written twice would leave one record. positions would still
    // count it twice and the total would no longer match the image.
    Plane& out = planes[d.to_index()];
    out.flags = p.flags;
    out.value = p.value;
    out.bytes.assign(p.data, p.data + p.length);
    ++positions;
    return 0;
  }
  KX_STATUS writeSkippedPlane() override { return writeSkippedPlanes(1); }
  // Skipped planes leave no record and only move the count, so written and skipped positions
  // together must add up to the whole image.
  KX_STATUS writeSkippedPlanes(unsigned long long n) override {
    positions += n;
    return 0;
  }
  KX_STATUS writeEnd() override { return 0; }
  std::map<uint64_t, Plane> planes;
  uint64_t positions = 0;
};

// Each member depends on ones declared before it, and members are destroyed in reverse order, so
// the declaration order must be kept. info points to data of planeSource and is not owned.
struct Source {
  std::unique_ptr<kxt::ZG3SynthImage> image;
  std::unique_ptr<KXIODynamicMemStream> stream;
  std::unique_ptr<ZG3FileSimpleContainer> container;
  std::unique_ptr<ZG3FileSimpleImageSource> imageSource;
  std::unique_ptr<ZG3FileSimplePlaneSource> planeSource;
  std::unique_ptr<ZG3FilePlaneStoreClient> client;
  const ZG3ImageInfo* info = nullptr;
  std::map<uint64_t, Plane> planes;  // every stored plane with data or a value
};

std::unique_ptr<Source> makeSource() {
  auto s = std::make_unique<Source>();
  const kxt::ZG3SynthImageSpec spec = kxt::zg3MakeSpec(96, 64, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 16);
  s->image = std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 3)));
  kxt::ZG3SynthFileSpec file;
  file.version = ZG3Version(3, 0, 26, 'u');
  kxt::ZG3SynthFileImage entry;
  entry.image = s->image.get();
  // Makes the file store a value with each plane. Without values there would be no slopes to
  // allocate by and no weights to check.
  entry.optimizable = true;
  file.images.push_back(entry);
  const std::vector<uint8_t> bytes = kxt::zg3WriteFile(file).bytes;
  s->stream = kxt::memStream(bytes);
  // Container, image source and plane source are each initialised before the next is built on
  // them, and the client's stream is opened last.
  s->container = std::make_unique<ZG3FileSimpleContainer>(*s->stream, true);
  EXPECT_EQ(s->container->initialize(), 0u);
  s->imageSource = std::make_unique<ZG3FileSimpleImageSource>(*s->container, 0);
  EXPECT_EQ(s->imageSource->initialize(), 0u);
  s->planeSource = std::make_unique<ZG3FileSimplePlaneSource>(*s->imageSource, ZG3_MEMORY_DEFAULT);
  EXPECT_EQ(s->planeSource->initialize(), 0u);
  s->client = s->planeSource->createFilePlaneStoreClient();
  EXPECT_EQ(s->client->openStream(), 0u);
  s->info = s->planeSource->getImageInfo();
  // The expected planes are read straight from the file's bytes, not through the plane source that
  // feeds the rewriting, so an error there cannot hide in both sides of a comparison.
  kxt::zg3ForEachStoredPlane(bytes, 0, [&](const ZG3PlaneDesc& d, const ZG3PlaneData& r) {
    Plane& out = s->planes[d.to_index()];
    out.flags = r.flags;
    out.value = r.value;
    out.bytes.assign(r.data, r.data + r.length);
  });
  return s;
}

// Widens the value to a float, multiplies it and cuts off the lower 16 bits without rounding:
// 0x3F80 is 1.0, and with weight 4 it becomes 0x4080.
uint16_t scaled(uint16_t v, float w) {
  return uint16_t(std::bit_cast<uint32_t>(std::bit_cast<float>(uint32_t(v) << 16) * w) >> 16);
}

enum class Region { Rect, Mask };

// The algorithm uses the drivers and the writer through plain pointers. It is declared last, so it
// is destroyed first.
struct Run {
  KX_STATUS status = 0;
  RecordingPlaneWriter writer;
  std::unique_ptr<ZG3OptimizationDriver> main, roi;
  std::unique_ptr<ZG3OptAlg> alg;
};

// Region: columns 0-47 of every row: in the finest subbands subblock column 0 whole,
// 1 partly, 2 not; in the coarser ones column 0 partly.
std::unique_ptr<Run> rewrite(Source& s, Region region, int64_t backgroundTarget, int64_t roiTarget, float weight) {
  auto r = std::make_unique<Run>();
  r->main = std::make_unique<ZG3OptimizationDriver>(nullptr, nullptr, *s.info);
  r->roi = std::make_unique<ZG3OptimizationDriver>(nullptr, nullptr, *s.info);
  r->main->setFilesizeTarget(backgroundTarget);
  r->main->setUsePipeFilter(true);
  r->roi->setFilesizeTarget(roiTarget);
  EXPECT_EQ(r->roi->setROIWeight(weight), 0u);
  if (region == Region::Rect) {
    // The rectangle's ends are inclusive, so 47 and 63 cover 48 columns and all 64 rows, the same
    // area as the mask in the other branch.
    EXPECT_EQ(r->roi->setNewSupport(ZG3Rect(0, 0, 47, 63), 0, s.info->numLevels, true), 0u);
  } else {
    std::vector<kxt::RunList> rows(64, kxt::RunList{{0, 47}});
    auto* mask = kxt::RunMask::create(rows);
    EXPECT_EQ(r->roi->setNewMask(*mask, 0, s.info->numLevels, true), 0u);
    // The test gives up its own reference here, so the driver must hold one of its own for the
    // rewriting that follows.
    mask->release();
  }
  // The main driver describes the background and the second one the region; given both, the
  // factory must return the region algorithm.
  r->alg.reset(ZG3OptimizationDriver::createOptAlg(r->main.get(), r->roi.get(), &r->writer, s.client.get()));
  EXPECT_NE(dynamic_cast<ZG3OptAlgROI*>(r->alg.get()), nullptr);
  if (!r->alg) return r;
  ZG3StatusDelegate status(nullptr, nullptr);
  std::unique_ptr<ZG3OptVisitor> visitor(r->alg->createPlaneVisitor(1, 0, *s.client, status));
  // The status is kept and not checked here, because one test expects the walk to fail.
  r->status = visitor->visitPlanes();
  return r;
}

// The planes of one subblock as records.
std::vector<ZG3PlaneData> records(const std::map<uint64_t, Plane>& planes, uint8_t subband, uint32_t subblock) {
  std::vector<ZG3PlaneData> out(32);
  // Positions without a record stay empty in the result, so the index in the vector is always the
  // plane number.
  for (uint8_t p = 0; p < 32; ++p) {
    auto it = planes.find(ZG3PlaneDesc(subband, subblock, 0, p).to_index());
    if (it == planes.end()) continue;
    auto* bytes = new uint8_t[it->second.bytes.size() ? it->second.bytes.size() : 1];
    std::copy(it->second.bytes.begin(), it->second.bytes.end(), bytes);
    // The raw flag is passed on because it tells how the bytes are stored; a plane marked wrongly
    // would decode to other coefficients.
    out[p].set(bytes, true, uint32_t(it->second.bytes.size()), it->second.value,
               (it->second.flags & ZG3PlaneData::FLAG_RAW) != 0);
  }
  return out;
}

std::vector<int32_t> decoded(ZG3OptAlg& alg, const ZG3ImageInfo& info, const std::map<uint64_t, Plane>& planes,
                             uint8_t subband, uint32_t subblock) {
  uint16_t w = 0, h = 0;
  // Subblocks at the edge of a subband can be smaller than the nominal size, so the buffer is
  // sized from the real width and height.
  info.getSubblockWidthHeight(subband, subblock, w, h);
  std::vector<int32_t> coefs(size_t(w) * h, 0);
  int32_t* ptr = coefs.data();
  int32_t x0, x1, y0, y1;
  auto r = records(planes, subband, subblock);
  EXPECT_EQ(alg.decodeSubblock(ZG3PlaneDesc(subband, subblock, 0, 0), r.data(), info, &ptr, 1, x0, x1, y0, y1), 0u);
  return coefs;
}

TEST(ROIRewrite, RegionBackgroundAndMergedSubblocks) {
  auto source = makeSource();
  ASSERT_TRUE(source->info);
  // One band with 32 planes for each subblock. Every run must account for all of these positions,
  // written or skipped.
  const uint64_t allPositions = uint64_t(source->info->numSubblocks) * 32;
  struct Row {
    const char* name;
    Region region;
    int64_t backgroundTarget;  // 0: lossless
    // 1 << 30 is far more than the image needs, so the region keeps all its planes.
    int64_t roiTarget;
    float weight;
  };
  const std::vector<Row> rows = {
      {"rect_lossless_background", Region::Rect, 0, 1 << 30, 4.0f},
      {"mask_lossless_background", Region::Mask, 0, 1 << 30, 4.0f},
      {"rect_weight_one", Region::Rect, 0, 1 << 30, 1.0f},
      {"rect_background_keeps_nothing", Region::Rect, 1, 1 << 30, 2.0f},
      {"mask_background_keeps_nothing", Region::Mask, 1, 1 << 30, 2.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = rewrite(*source, row.region, row.backgroundTarget, row.roiTarget, row.weight);
    ASSERT_EQ(run->status, 0u);
    EXPECT_EQ(run->writer.positions, allPositions);
    auto& roiAlg = *static_cast<ZG3OptAlgROI*>(run->alg.get())->getROIAlgorithm();
    int inside = 0, outside = 0, merged = 0;
    for (uint8_t sb = 0; sb < source->info->numSubbands; ++sb) {
      const ZG3ImageInfo::SubbandInfo& b = source->info->getSubbands()[sb];
      for (uint32_t k = 0; k < uint32_t(b.numSubblockRows) * b.numSubblockCols; ++k) {
        SCOPED_TRACE(testing::Message() << "subband " << int(sb) << " subblock " << k);
        const ZG3PlaneDesc d(sb, k, 0, 0);
        // The algorithm is asked how it classes the subblock. Recoding is a question only for
        // subblocks that the region touches: touched and not recoded means wholly inside.
        const bool in = roiAlg.subblockSupportsScene(d);
        const bool partial = in && roiAlg.subblockNeedsRecoding(d);
        for (uint8_t p = 0; p < 32; ++p) {
          const uint64_t key = ZG3PlaneDesc(sb, k, 0, p).to_index();
          auto src = source->planes.find(key);
          auto out = run->writer.planes.find(key);
          // Merged subblocks are encoded anew, so their bytes need not match the source. They are
          // compared as decoded coefficients after this loop.
          if (partial) continue;
          if (in) {
            // The region keeps everything, values scaled.
            ASSERT_EQ(src != source->planes.end(), out != run->writer.planes.end()) << int(p);
            if (src == source->planes.end()) continue;
            EXPECT_EQ(out->second.bytes, src->second.bytes);
            // Only the value carries the weight; the data bytes are copied unchanged, as the line
            // above checks.
            EXPECT_EQ(out->second.value, scaled(src->second.value, row.weight));
          } else if (row.backgroundTarget == 0) {
            ASSERT_EQ(src != source->planes.end(), out != run->writer.planes.end()) << int(p);
            if (src == source->planes.end()) continue;
            EXPECT_EQ(out->second.bytes, src->second.bytes);
            EXPECT_EQ(out->second.value, src->second.value);
          } else {
            // A background target of 1 byte is too small for any plane, so subblocks outside the
            // region must have no record at all.
            EXPECT_TRUE(out == run->writer.planes.end()) << int(p);
          }
        }
        if (partial) {
          ++merged;
          // Both keep everything where the region covers: the merged planes decode as
          // the source there (and as the background elsewhere).
          const auto want = decoded(*run->alg, *source->info, source->planes, sb, k);
          const auto got = decoded(*run->alg, *source->info, run->writer.planes, sb, k);
          // Equality holds only when the background is complete too. With an empty background the
          // coefficients outside the region are lost, so those rows only check that the merged
          // planes decode without error.
          if (row.backgroundTarget == 0) EXPECT_EQ(got, want);
        } else if (in) {
          ++inside;
        } else {
          ++outside;
        }
      }
    }
    // The checks above depend on the class of each subblock, so a run that never met one of the
    // three classes would pass without testing it.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    EXPECT_GT(merged, 0);
  }
}

TEST(ROIRewrite, NothingKeptIsWrittenAsSkippedPlanes) {
  auto source = makeSource();
  // Neither target has room for a single plane, so nothing is recorded, but every position must
  // still be reported as skipped.
  auto run = rewrite(*source, Region::Rect, 1, 1, 2.0f);
  ASSERT_EQ(run->status, 0u);
  EXPECT_TRUE(run->writer.planes.empty());
  EXPECT_EQ(run->writer.positions, uint64_t(source->info->numSubblocks) * 32);
}

TEST(ROIRewrite, BothLosslessIsRefused) {
  auto source = makeSource();
  // A target of 0 means lossless for the background and for the region. The refusal comes as the
  // status of the walk, not as a missing algorithm, which would leave the status at 0 and fail
  // this check.
  auto run = rewrite(*source, Region::Rect, 0, 0, 2.0f);
  EXPECT_EQ(run->status, KX_STS_ZorbelNotReached);
}

}  // namespace
