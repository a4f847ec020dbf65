// Whole rewrites of synthesised images with per-plane values into a size target (one
// pass, two passes, per band group) over a table of targets: the output fits, keeps
// everything when the target is larger than the source, keeps nothing when nothing
// fits, decodes, and loses no more at a target twice as large.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "image/kxi_scene.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxt_files.h"
#include "support/kxt_recordingWriter.h"
#include "support/kxt_tempDir.h"
#include "support/kxt_zg3Bytes.h"
#include "support/kxt_zg3StoredPlanes.h"
#include "support/kxt_zg3SynthFile.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeLengthCode.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/ZorbelImageReader.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/writers/ZG3Optimizer.h"
#include "zorbel/writers/ZG4Optimizer.h"

using namespace Kestrimond;

namespace {

// A missing file gives an empty vector instead of an error, which the region test uses to see that
// a refused rewrite left no output. The error_code overload keeps exists() from throwing.
std::vector<uint8_t> readFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  const std::string bytes = kxt::readFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Per band of image 0: plane records, and the bytes they take in the planeset body
// (code, value, key id, data).
struct PlaneTally {
  std::vector<uint64_t> records;
  std::vector<int64_t> bytes;
};

PlaneTally tally(const std::vector<uint8_t>& file) {
  PlaneTally t;
  // Set by the second callback, which also sizes the two vectors. The image info therefore has to
  // arrive before the first plane, or the plane callback would index empty vectors.
  uint32_t keyIdBytes = 0;
  kxt::zg3ForEachStoredPlane(
      file, 0,
      [&](const ZG3PlaneDesc& d, const ZG3PlaneData& r) {
        ++t.records[d.component];
        // Counts the record's overhead as well as its data, since a size target has to pay for
        // both. A plane of 100 bytes without a key id adds 102 plus the bytes of its length code.
        t.bytes[d.component] += int64_t(r.length) + 2 + keyIdBytes + zg3LengthCodeBytes(r.length);
      },
      [&](const ZG3ImageInfo& info) {
        t.records.assign(info.numBands, 0);
        t.bytes.assign(info.numBands, 0);
        keyIdBytes = info.keyIdBytes;
      });
  return t;
}

// The full-resolution decode, all strips.
std::vector<uint8_t> decode(const std::string& path) {
  ZorbelImageReader* reader = ZorbelImageReader::create();
  EXPECT_EQ(reader->initialize(KXFileSpec(path.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                               ZORBEL_STREAM_USAGE_KEEP_OPEN),
            0u);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(reader->getDimsAtMag(1.0, w, h), 0u);
  kxt::RecordingWriter writer;
  EXPECT_EQ(writer.initialize(reader), 0u);
  EXPECT_EQ(writer.write(KXIScene(0, 0, w, h, 1.0)), 0u) << path;
  std::vector<uint8_t> all;
  for (const auto& strip : writer.stripData()) all.insert(all.end(), strip.begin(), strip.end());
  reader->release();
  return all;
}

double squaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A size mismatch fails the test, and the loop stops at the shorter buffer so that it cannot
  // read past the end. The result is a sum, not a mean, so it compares decodes of equal size.
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::pow(double(a[i]) - double(b[i]), 2);
  return sum;
}

// What a rewrite is measured against: the file as written, its full decode and its plane counts
// per band. For a locked source makeSource() leaves pixels and planes empty.
struct Source {
  std::unique_ptr<kxt::ZG3SynthImage> image;
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> pixels;
  PlaneTally planes;
};

// Synthesises a 70 x 53 image with three levels and subblocks of 16, writes it into dir, then
// reads it back so that the expectations come from the stored file and not from the synthetic
// input.
Source makeSource(kxt::TempDir& dir, bool zg4, uint16_t bands, bool locked = false, bool records = false) {
  Source s;
  const kxt::ZG3SynthImageSpec spec =
      kxt::zg3MakeSpec(70, 53, bands, ZG3_DATATYPE_UINT8, bands == 3 ? ZG3_COLORSPACE_RGB : ZG3_COLORSPACE_GRAY, 3, 16);
  s.image = std::make_unique<kxt::ZG3SynthImage>(kxt::zg3SynthesizeImage(spec, kxt::zg3PatternBands(spec, 5)));
  kxt::ZG3SynthFileSpec file;
  file.version = zg4 ? ZG3Version::getZG4Version() : ZG3Version(3, 0, 26, 'u');
  kxt::ZG3SynthFileImage entry;
  entry.image = s.image.get();
  entry.optimizable = true;
  if (locked) entry.lockPassword = "pw";
  if (records) {
    auto db = std::make_shared<KXIMetadataDatabase>();
    const char* values[1] = {"x"};
    EXPECT_EQ(db->add(KXIMetadataRecord("USER::note", KXI_METADATA_DATATYPE_ASCII, values, 1u)), 0u);
    entry.metadata = db;
  }
  file.images.push_back(entry);
  // The name depends on the flags but not on the band count, so a second call with the same flags
  // in one directory overwrites the earlier file. A Source whose path is still needed must not
  // share its directory with such a call.
  s.path = dir.file(locked ? "locked.zbl" : records ? "records.zbl" : zg4 ? "in.zb4" : "in.zbl");
  kxt::zg3WriteFile(file, s.path);
  s.bytes = readFile(s.path);
  // A locked source leaves here without pixels or plane counts. The caller registers the password
  // and fills pixels itself.
  if (locked) return s;  // decoded once its password is registered
  s.pixels = decode(s.path);
  s.planes = tally(s.bytes);
  return s;
}

// With a nonzero status the other members stay empty, so status has to be checked before they are
// compared.
struct Result {
  KX_STATUS status = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> pixels;
  PlaneTally planes;
};

// Rewrites the source into one size target and measures the result like the source was measured.
// The first failing step decides the status, and the steps after it are skipped.
Result rewriteZG3(kxt::TempDir& dir, const Source& source, int64_t target, bool twoPass) {
  Result r;
  const std::string out = dir.file("out_" + std::to_string(target) + (twoPass ? "_2.zbl" : "_1.zbl"));
  ZG3Optimizer o{KXFileSpec(source.path.c_str())};
  r.status = o.initialize();
  if (!r.status) r.status = o.params().setTargetFilesize(target);
  if (!r.status) r.status = o.params().setTwoPassOptimizer(twoPass);
  if (!r.status) r.status = o.execute(KXFileSpec(out.c_str()));
  if (r.status) return r;
  // The optimizer is still alive here, so execute() must have finished the output file by the time
  // it returns.
  r.bytes = readFile(out);
  r.pixels = decode(out);
  r.planes = tally(r.bytes);
  return r;
}

uint64_t total(const std::vector<uint64_t>& v) {
  uint64_t s = 0;
  for (uint64_t x : v) s += x;
  return s;
}

TEST(RateRewrite, SizeTargetsOfBothAlgorithms) {
  kxt::TempDir dir;
  for (uint16_t bands : {uint16_t(1), uint16_t(3)}) {
    const Source source = makeSource(dir, false, bands);
    const int64_t size = int64_t(source.bytes.size());
    for (bool twoPass : {false, true}) {
      SCOPED_TRACE(testing::Message() << bands << " bands, " << (twoPass ? "two passes" : "one pass"));
      // Targets from far below the first group to above the source.
      const std::vector<int64_t> targets = {1, 400, size / 8, size / 4, size / 2, size * 3 / 4, size - 1,
                                            size + 100, size * 2};
      // Results sit at the index of their target, which the pair loop below relies on. It compares
      // exact doubles and names size / 8 with size / 4 itself because integer division can break
      // the doubling: for 1007 bytes these are 125 and 251.
      std::vector<Result> results;
      for (int64_t target : targets) {
        SCOPED_TRACE(target);
        Result r = rewriteZG3(dir, source, target, twoPass);
        ASSERT_EQ(r.status, 0u);
        ASSERT_FALSE(r.pixels.empty());
        // A target of 1 is left out of the fit check: the file still has to decode, so it needs
        // more than one byte even with no planes in it.
        if (target >= 400) EXPECT_LE(int64_t(r.bytes.size()), target);
        // Above the source size nothing has to be dropped, so the plane counts and the pixels must
        // both match. The target size - 1 is not held to this.
        if (target > size) {
          EXPECT_EQ(r.planes.records, source.planes.records);
          EXPECT_EQ(r.pixels, source.pixels);
        }
        if (target == 1) EXPECT_EQ(total(r.planes.records), 0u);
        results.push_back(std::move(r));
      }
      // Twice the target loses no more.
      for (size_t i = 0; i < targets.size(); ++i)
        for (size_t j = 0; j < targets.size(); ++j)
          if (targets[j] == 2 * targets[i] || (targets[i] == size / 8 && targets[j] == size / 4))
            EXPECT_LE(squaredError(results[j].pixels, source.pixels), squaredError(results[i].pixels, source.pixels))
                << targets[i] << " vs " << targets[j];
      // Index 2 is the target size / 8. Some loss is required there, or the comparisons above
      // could pass with zero on both sides. Reordering the target table would move this check to
      // another target.
      EXPECT_GT(squaredError(results[2].pixels, source.pixels), 0.0);
    }
  }
}

TEST(RateRewrite, PerBandGroupTargets) {
  kxt::TempDir dir;
  const Source source = makeSource(dir, true, 3);
  struct Row {
    const char* name;
    // Group index per band; bands with the same index share one target.
    std::vector<unsigned short> map;
    // Byte target per group, where 0 means unlimited.
    std::vector<long long> sizes;
  };
  // Targets are fractions of what the bands take in the source, so they stay below the source's
  // share if the synthetic image changes.
  const int64_t b0 = source.planes.bytes[0], b1 = source.planes.bytes[1], b2 = source.planes.bytes[2];
  const std::vector<Row> rows = {
      {"one_group_each", {0, 1, 2}, {b0 / 2, b1 / 3, b2 / 4}},
      {"luma_apart", {0, 1, 1}, {b0 / 3, (b1 + b2) / 5}},
      {"unlimited_group", {0, 1, 2}, {0, b1 / 4, b2 / 4}},
      {"last_band_shares_an_unlimited_group", {0, 1, 0}, {0, b1 / 4}},
      {"nothing_fits", {0, 1, 2}, {1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = dir.file(std::string("out_") + row.name + ".zb4");
    ZG4Optimizer o{KXFileSpec(source.path.c_str())};
    ASSERT_EQ(o.initialize(), 0u);
    ASSERT_EQ(o.params().setTargetBandGroupSizes(uint16_t(row.sizes.size()), row.map.data(), row.sizes.data()), 0u);
    ASSERT_EQ(o.execute(KXFileSpec(out.c_str())), 0u);
    const PlaneTally t = tally(readFile(out));
    EXPECT_FALSE(decode(out).empty());
    // The front end gives the last band its own unlimited group when its group has a
    // target.
    std::vector<unsigned short> map = row.map;
    std::vector<long long> sizes = row.sizes;
    // With luma_apart the map {0, 1, 1} becomes {0, 1, 2} and sizes gains a 0, so group 1 is
    // checked with band 1 alone. In last_band_shares_an_unlimited_group, sizes[0] is already 0 and
    // nothing changes.
    if (sizes[map[2]] != 0) {
      map[2] = uint16_t(sizes.size());
      sizes.push_back(0);
    }
    // Sized after the adjustment above, because map[2] may now point to the group just added.
    std::vector<int64_t> groupBytes(sizes.size(), 0);
    for (int b = 0; b < 3; ++b) groupBytes[map[b]] += t.bytes[b];
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(b);
      const long long target = sizes[map[b]];
      // An unlimited group must keep the source's record count in its bands. A limited one is
      // checked on the sum over its bands, not band by band.
      if (target < 1) EXPECT_EQ(t.records[b], source.planes.records[b]);
      else EXPECT_LE(groupBytes[map[b]], target);
      // A record costs at least two bytes in tally(), so none fits into one byte. In nothing_fits
      // this applies to bands 0 and 1, while band 2 has moved to the unlimited group and keeps
      // everything.
      if (target == 1) EXPECT_EQ(t.records[b], 0u);
      if (target > 1) EXPECT_GT(t.records[b], 0u);
    }
  }
}

}  // namespace

namespace {

// Mean squared error of the pixels of one rectangle (a 1-band 8-bit image of width w).
double meanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int x0, int y0, int x1,
                 int y1) {
  // Both corners are inclusive and w is the row stride. Nothing here checks bounds, so the caller
  // first asserts that the two buffers have the same size.
  double sum = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) sum += std::pow(double(a[size_t(y) * w + x]) - double(b[size_t(y) * w + x]), 2);
  return sum / double((x1 - x0 + 1) * (y1 - y0 + 1));
}

// Rewrites with separate byte targets for the background and a 32 x 32 region at the origin, where
// 0 asks for no limit. A failing step before execute() returns its status at once, so the output
// is not started.
template <class Optimizer>
KX_STATUS regionRewrite(const std::string& in, const std::string& out, int64_t background, int64_t region) {
  Optimizer o{KXFileSpec(in.c_str())};
  if (KX_STATUS s = o.initialize()) return s;
  // The setters of ZG4Optimizer are called with a second argument. The branch is taken at compile
  // time, so the calls in the other branch need not compile for the chosen optimizer.
  if constexpr (std::is_same_v<Optimizer, ZG4Optimizer>) {
    if (KX_STATUS s = o.params().setTargetFilesize(background, false)) return s;
    if (KX_STATUS s = o.params().setROITargetFilesize(region, false)) return s;
  } else {
    if (KX_STATUS s = o.params().setTargetFilesize(background)) return s;
    if (KX_STATUS s = o.params().setROITargetFilesize(region)) return s;
  }
  o.params().setROIWeight(2.0f);
  if (KX_STATUS s = o.params().setROIScene(KXIScene(0, 0, 32, 32, 1.0))) return s;
  return o.execute(KXFileSpec(out.c_str()));
}

TEST(RateRewrite, RegionOfInterestKeepsMoreThanTheBackground) {
  kxt::TempDir dir;
  struct Row {
    const char* name;
    bool zg4;
    int64_t backgroundTarget;  // in fifths of the source size
    int64_t regionTarget;      // in twentieths
  };
  // The targeted rows give the background a fifth of the source and the region 40 / 20, twice the
  // source, so the region has room for everything. The lossless_background rows turn this round
  // and give the region 1 / 20.
  const std::vector<Row> rows = {
      {"lossless_region", false, 0, 0},  // refused below: two lossless rewrites
      {"targeted_both", false, 1, 40},
      {"lossless_background", false, 0, 1},
      {"zg4_targeted_both", true, 1, 40},
      {"zg4_lossless_background", true, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Source source = makeSource(dir, row.zg4, 1);
    const int64_t size = int64_t(source.bytes.size());
    // Named after the row, so the check for an absent output below cannot find a file left by
    // another row.
    const std::string out = dir.file(std::string("roi_") + row.name + ".zbl");
    const KX_STATUS status =
        row.zg4 ? regionRewrite<ZG4Optimizer>(source.path, out, size * row.backgroundTarget / 5, size * row.regionTarget / 20)
                : regionRewrite<ZG3Optimizer>(source.path, out, size * row.backgroundTarget / 5, size * row.regionTarget / 20);
    // With no limit on either side the request is refused with a status, and no output file may be
    // left behind.
    if (row.backgroundTarget == 0 && row.regionTarget == 0) {
      EXPECT_EQ(status, KX_STS_ZorbelNotReached);
      EXPECT_TRUE(readFile(out).empty());
      continue;
    }
    ASSERT_EQ(status, 0u);
    const std::vector<uint8_t> pixels = decode(out);
    ASSERT_EQ(pixels.size(), source.pixels.size());
    // The region spans pixels 0..31. Sampling 0..23 inside and from column 44 outside stays clear
    // of its border, where the synthesis filters mix coefficients of both sides. 69 and 52 are the
    // last column and row of the 70 x 53 image.
    const double inside = meanError(pixels, source.pixels, 70, 0, 0, 23, 23);
    const double outside = meanError(pixels, source.pixels, 70, 44, 0, 69, 52);
    if (row.backgroundTarget == 0) {
      // The background keeps everything; the region only its own small share.
      EXPECT_LT(outside, inside);
      // Rules out a region that escaped its target: with 1 / 20 of the source it has to lose
      // something.
      EXPECT_GT(inside, 0.0);
    } else {
      EXPECT_LT(inside, outside);
      EXPECT_GT(outside, 0.0);
    }
  }
}

TEST(RateRewrite, RegionOfALockedImageIsEncipheredAgain) {
  kxt::TempDir dir;
  Source source = makeSource(dir, false, 1, true);
  // Registered before the first decode and in scope until the test ends, since decoding the
  // source, the rewrite and decoding the output all need the password.
  ZorbelSimplePasswordDelegate password("pw");
  password.registerProvider();
  source.pixels = decode(source.path);
  // Two failed decodes would both be empty and compare equal at the end, so the source must have
  // delivered pixels.
  ASSERT_FALSE(source.pixels.empty());
  const std::string out = dir.file("roi_locked.zbl");
  ZG3Optimizer o{KXFileSpec(source.path.c_str())};
  ASSERT_EQ(o.initialize(), 0u);
  // Lossless background, a region that keeps everything: the subblocks the region
  // covers partly are merged and coded again, the output decodes as the source.
  ASSERT_EQ(o.params().setROIScene(KXIScene(0, 0, 32, 32, 1.0), 2.0f, int64_t(source.bytes.size()) * 2), 0u);
  ASSERT_EQ(o.execute(KXFileSpec(out.c_str())), 0u);
  EXPECT_EQ(decode(out), source.pixels);
}

TEST(RateRewrite, RegionIsRecordedInTheMetadata) {
  kxt::TempDir dir;
  const Source source = makeSource(dir, false, 1, false, true);
  const std::string out = dir.file("roi_records.zbl");
  ASSERT_EQ(regionRewrite<ZG3Optimizer>(source.path, out, int64_t(source.bytes.size()) / 4,
                                        int64_t(source.bytes.size())),
            0u);
  ZorbelImageReader* reader = nullptr;
  unsigned short maxSubblock = 0;
  ASSERT_EQ(zg3rewrite::openReader(KXFileSpec(out.c_str()), reader, maxSubblock), 0u);
  KXIMetadataDatabase db;
  // EXPECT, not ASSERT, so that the reader is still released when reading the metadata fails.
  EXPECT_EQ(zg3rewrite::readImageZeroMetadata(*reader, db), 0u);
  reader->release();
  const KXIMetadataAcc acc(db);
  KXIScene scene;
  KXIMetadataAcc::ROIEncodingMethod method;
  double weight = 0;
  int32_t layer = -1;
  // The null arguments are outputs this test does not ask for. The values checked next are the
  // ones regionRewrite() set: a 32 x 32 scene and a weight of 2, which float and double both hold
  // exactly.
  ASSERT_EQ(acc.get_roi(0, scene, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(scene.getNumCols(), 32);
  EXPECT_EQ(scene.getNumRows(), 32);
  EXPECT_EQ(int(method), 0);
  EXPECT_EQ(weight, 2.0);
  uint32_t bits = 0;
  EXPECT_EQ(acc.get_modifications(bits), 0u);
  // Tests the one bit, because other modification bits may be set beside it.
  EXPECT_NE(bits & KXI_MODIFICATION_COMPRESSED, 0u);
}

}  // namespace
