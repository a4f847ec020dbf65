// Coefficients of a whole image through every piece between the encoder and the
// decoder: subblock encoder, plane writer (both orders, both written layouts), plane
// store with either offset table, plane-store client and subblock decoder.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_planeTestImage.h"
#include "zg3/zg3_subblockCoder.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"
#include "zorbel/writers/zg3_subblockEncoder.h"

using namespace Kestrimond;

namespace {

// Encodes random coefficients once, writes the resulting planes in several layouts, and for each
// layout reads them back and decodes them to the same numbers. The coefficients and encoder planes
// are kept together in a map keyed by the index of the subblock's first plane, which both the
// writing and the checking side look up. For each layout a reader first walks the whole body to
// fill the store's table, and only then can a client with its own reader fetch subblocks.
struct Subblock {
  std::vector<std::vector<int32_t>> coefs;  // per band, width x height
  std::vector<ZG3PlaneData> planes;          // bands x 32
};

// Codes every subblock of the image from random coefficients; a few subblocks and
// bands stay all zero.
std::map<uint64_t, Subblock> encodeImage(const ZG3ImageInfo& info, uint32_t seed) {
  std::mt19937 rng(seed);
  std::map<uint64_t, Subblock> out;
  for (uint8_t k = 0; k < info.numSubbands; ++k) {
    const auto& sb = info.getSubbands()[k];
    for (uint32_t i = 0; i < static_cast<uint32_t>(sb.numSubblockRows) * sb.numSubblockCols; ++i) {
      Subblock& s = out[ZG3PlaneDesc(k, i, 0, 0).to_index()];
      const SubblockImageInfo geometry(info, k, i, info.numBands);
      // Kind 0 leaves the subblock zero and kind 1 only band 1. The others differ in size: kind 2
      // gives -1 to 1, kind 3 gives -2048 to 2047, and the rest reach about half a million either
      // way, so the number of planes varies.
      const int kind = static_cast<int>(rng() % 5);
      std::vector<int32_t*> pointers;
      for (uint16_t b = 0; b < info.numBands; ++b) {
        s.coefs.emplace_back(static_cast<size_t>(geometry.width) * geometry.height, 0);
        for (auto& v : s.coefs.back()) {
          if (kind == 0 || (kind == 1 && b == 1)) break;
          const uint32_t range = kind == 2 ? 3 : kind == 3 ? 1u << 12 : 1u << 20;
          v = rng() % 4 == 0 ? 0 : static_cast<int32_t>(rng() % range) - static_cast<int32_t>(range / 2);
        }
        // The pointers stay good while coefs grows, because moving an inner vector keeps its heap
        // buffer.
        pointers.push_back(s.coefs.back().data());
      }
      s.planes.resize(static_cast<size_t>(info.numBands) * 32);
      SubblockEncode encoder(geometry, pointers.data(), s.planes.data(), -1, 0, 0);
      MSE_LUT lut;
      lut.setWeight(MSE_LUT::band_weight(k));
      // The helper returns a value, and gtest's ASSERT macros work only in void functions, so
      // failures here are recorded and the loop goes on.
      EXPECT_EQ(encoder.encode(lut, kind == 0), 0u);
    }
  }
  return out;
}

std::vector<uint8_t> writePlanes(const ZG3ImageInfo& info, std::map<uint64_t, Subblock>& image, uint32_t order,
                                 uint32_t style) {
  KXIODynamicMemStream out;
  out.initialize(4096, 2.0f);
  out.open();
  auto writer = ZG3FilePlaneWriter::create(order, style, out, nullptr, true, 0, nullptr);
  EXPECT_TRUE(writer);
  EXPECT_EQ(writer->writeBegin(), 0u);
  ZG3PlaneDescIter it;
  // The iterator must use the writer's order: a skipped plane is written without a key, so only
  // its place in the sequence says which plane it is.
  EXPECT_TRUE(it.init(info, order));
  for (it.begin(); !it.atEnd(); ++it) {
    const ZG3PlaneDesc& key = it.key();
    // A subblock's records lie band after band, 32 to a band, so plane 5 of band 1 is record 37.
    // The map already has an entry for every subblock, so the lookup adds none.
    ZG3PlaneData& plane =
        image[ZG3PlaneDesc(key.subband, key.subblock, 0, 0).to_index()].planes[key.component * 32u + key.plane];
    if (plane.isPresent()) {
      EXPECT_EQ(writer->writePlane(key, plane), 0u);
    } else {
      EXPECT_EQ(writer->writeSkippedPlane(), 0u);
    }
  }
  EXPECT_EQ(writer->writeEnd(), 0u);
  // The bytes are copied out because the stream ends with this function.
  return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

}  // namespace

TEST(ZG3PlaneRoundTrip, ImageCoefficientsThroughWriterStoreAndDecoder) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 37, 29, 2, 8, 2);
  info.optimizable = true;
  auto image = encodeImage(info, 8);
  // Style 0 is paired only with the full table, since the partial one cannot scan on to a later
  // subblock when codes and data are interleaved.
  struct Layout {
    uint32_t order, style;
    ZG3MemoryModel model;
  } layouts[] = {{1, 0, ZG3_MEMORY_FULL},
                 {5, 0, ZG3_MEMORY_FULL},
                 {1, 2, ZG3_MEMORY_FULL},
                 {1, 2, ZG3_MEMORY_PARTIAL},
                 {5, 2, ZG3_MEMORY_PARTIAL}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(testing::Message() << "order " << l.order << " style " << l.style << " model " << l.model);
    const auto body = writePlanes(info, image, l.order, l.style);
    KXIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    ASSERT_EQ(stream.write(body.data(), static_cast<uint32_t>(body.size())), body.size());
    ZG3PlanesetLayout layout;
    layout.order = l.order;
    layout.style = l.style;
    // The body starts with one byte for the order, one for the style and eight for the plane
    // count, so its data begins at 10.
    layout.dataPosition = 10;
    layout.end = static_cast<int64_t>(body.size());
    ZG3FilePlaneStore store(info, l.model);
    auto walker = ZG3FilePlaneReader::create(info, layout, &stream, false, true, 0, true, false);
    ASSERT_TRUE(walker);
    ASSERT_EQ(store.initialize(*walker), 0u);
    ZG3FilePlaneStoreClient client(store, ZG3FilePlaneReader::create(info, layout, &stream, false, true, 0, true, true),
                                   nullptr);
    ZG3SubblockData data;
    for (auto& [index, s] : image) {
      const ZG3PlaneDesc key(index);
      ASSERT_EQ(data.init(info, key.subband, key.subblock, info.numBands), 0u);
      // The planes are fetched straight into the records of data, which decode reads below, so
      // init, fetch and decode must run in this order for each subblock.
      ASSERT_EQ(client.getSubblockData(key.subband, key.subblock, data.getPlanes(), false), 0u);
      bool any = false;
      for (size_t p = 0; p < s.planes.size(); ++p) {
        ASSERT_EQ(data.getPlanes()[p].isPresent(), s.planes[p].isPresent()) << key.tostring() << " " << p;
        // This has to come before the continue, and it uses the encoder's planes, so the store's
        // answer is checked against what was really written.
        any |= s.planes[p].isPresent();
        if (!s.planes[p].isPresent()) continue;
        ASSERT_EQ(data.getPlanes()[p].isRaw(), s.planes[p].isRaw());
        ASSERT_EQ(data.getPlanes()[p].value, s.planes[p].value);
      }
      EXPECT_EQ(client.hasSubblock(key.subband, key.subblock), any);
      // The filler 99 makes a decoder that leaves zero coefficients unwritten fail the comparison.
      std::vector<std::vector<int32_t>> decoded(info.numBands, std::vector<int32_t>(s.coefs[0].size(), 99));
      std::vector<int32_t*> pointers;
      for (auto& d : decoded) pointers.push_back(d.data());
      // Passing the window's width packs the rows without gaps, the same shape as the arrays that
      // were encoded, so whole vectors can be compared.
      ASSERT_EQ(data.decode(pointers.data(), data.getGeometry().width, 0, true), 0u);
      ASSERT_EQ(decoded, s.coefs) << key.tostring();
    }
  }
}
