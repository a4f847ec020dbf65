// Plane readers, stores and clients over planesets written in every layout: the same
// planes come back from every style, minor version and offset table; hostile bodies
// fail with a status before anything is allocated from their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_packets.h"
#include "zg3/zg3_planeTestImage.h"
#include "zg3/zg3_planeIter.h"
#include "zg3/zg3_planeStore.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"

using namespace Kestrimond;

namespace {

struct PlaneSpec {
  std::vector<uint8_t> bytes;
  bool raw = false;
  uint16_t value = 0;
  uint32_t keyId = 0;
};

// The planes of an image, keyed by plane key; absent planes are missing.
struct PlaneSet {
  std::map<uint64_t, PlaneSpec> planes;
};


PlaneSet randomPlanes(const ZG3ImageInfo& info, uint32_t seed, uint32_t maxBytes = 40) {
  std::mt19937 rng(seed);
  PlaneSet set;
  ZG3PlaneDescIter it;
  EXPECT_TRUE(it.init(info, ZG3_ORDER_SBCP));
  for (it.begin(); !it.atEnd(); ++it) {
    const ZG3PlaneDesc& k = it.key();
    // About a third of the subblocks hold nothing; the others a run of planes from a
    // random first plane, with a gap now and then.
    if ((k.subblock * 7 + k.subband) % 3 == 0) continue;
    const uint32_t start = 3 + (k.subblock + k.component) % 9;
    if (k.plane < start || rng() % 11 == 0) continue;
    PlaneSpec p;
    p.bytes.resize(rng() % maxBytes);
    for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
    p.raw = k.plane > 25;
    p.value = static_cast<uint16_t>(rng());
    p.keyId = rng() & 0xFF;
    set.planes[k.to_index()] = p;
  }
  return set;
}

struct Planeset {
  KXIODynamicMemStream stream;
  ZG3PlanesetLayout layout;
  Planeset() {
    stream.initialize(1024, 2.0f);
    stream.open();
  }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(stream.data(), stream.data() + stream.length()); }
  void replace(const std::vector<uint8_t>& bytes) {
    stream.close();
    stream.initialize(1024, 2.0f);
    stream.open();
    stream.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

// Writes the plane sequence in the given order with the production writer; skip
// selects planes to leave out as if absent (raster blocks).
std::vector<uint8_t> writeBody(const ZG3ImageInfo& info, const PlaneSet& set, uint32_t order, uint32_t style,
                               bool values, uint8_t keyIdBytes, int64_t trimLastRun = 0,
                               bool (*keep)(const ZG3PlaneDesc&) = nullptr) {
  KXIODynamicMemStream out;
  out.initialize(1024, 2.0f);
  out.open();
  auto writer = ZG3FilePlaneWriter::create(order, style, out, nullptr, values, keyIdBytes, nullptr);
  EXPECT_TRUE(writer);
  EXPECT_EQ(writer->writeBegin(), 0u);
  ZG3PlaneDescIter it;
  EXPECT_TRUE(it.init(info, order));
  uint64_t pending = 0;
  for (it.begin(); !it.atEnd(); ++it) {
    auto found = set.planes.find(it.key().to_index());
    if (found == set.planes.end() || (keep && !keep(it.key()))) {
      ++pending;
      continue;
    }
    if (pending) writer->writeSkippedPlanes(pending);
    pending = 0;
    const PlaneSpec& p = found->second;
    ZG3PlaneData data;
    data.set(const_cast<uint8_t*>(p.bytes.data()), false, static_cast<uint32_t>(p.bytes.size()), p.value, p.raw);
    if (p.bytes.empty()) data.flags |= ZG3PlaneData::FLAG_PRESENT;
    data.flags = static_cast<uint8_t>((data.flags & ~ZG3PlaneData::FLAG_RAW) | (p.raw ? ZG3PlaneData::FLAG_RAW : 0));
    data.keyId = p.keyId;
    EXPECT_EQ(writer->writePlane(it.key(), data), 0u);
    data.data = nullptr;
  }
  if (pending - trimLastRun) writer->writeSkippedPlanes(pending - trimLastRun);
  EXPECT_EQ(writer->writeEnd(), 0u);
  return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

std::vector<uint8_t> u32be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> u64be(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
  return out;
}
uint64_t readU64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

// A prefix before the body stands for the packet header and other packets.
const std::vector<uint8_t> kPrefix = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11};

void place(Planeset& ps, const std::vector<uint8_t>& body, uint32_t order, uint32_t style, uint8_t minor) {
  std::vector<uint8_t> all = kPrefix;
  all.insert(all.end(), body.begin(), body.end());
  const uint8_t trailer[3] = {0x99, 0x98, 0x97};  // the next packet
  all.insert(all.end(), trailer, trailer + 3);
  ps.replace(all);
  ps.layout.order = order;
  ps.layout.style = style;
  ps.layout.minorVersion = minor;
  ps.layout.dataPosition = static_cast<int64_t>(kPrefix.size()) + 10;
  ps.layout.end = static_cast<int64_t>(kPrefix.size() + body.size());
  ps.layout.headerLength = static_cast<int64_t>(kPrefix.size());
}

// Minor version 0 of a data-first body: a 4-byte table offset counted from the
// packet's first byte.
std::vector<uint8_t> dataFirstMinor0(const std::vector<uint8_t>& body1) {
  const uint64_t v = readU64(body1, 10);
  const size_t dataLen = static_cast<size_t>(v - 18);
  std::vector<uint8_t> out(body1.begin(), body1.begin() + 10);
  const auto offset = u32be(static_cast<uint32_t>(14 + dataLen + kPrefix.size()));
  out.insert(out.end(), offset.begin(), offset.end());
  out.insert(out.end(), body1.begin() + 18, body1.end());
  return out;
}

// A raster-block body of two blocks, each the data-first area of half the subblocks.
std::vector<uint8_t> rasterBlocks(const std::vector<uint8_t>& even, const std::vector<uint8_t>& odd) {
  std::vector<uint8_t> out = {even[0], 3};
  const auto count = u64be(readU64(even, 2) + readU64(odd, 2));
  out.insert(out.end(), count.begin(), count.end());
  const auto n = u64be(2);
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), even.begin() + 10, even.end());
  out.insert(out.end(), odd.begin() + 10, odd.end());
  return out;
}

bool evenSubblock(const ZG3PlaneDesc& k) { return k.subblock % 2 == 0; }
bool oddSubblock(const ZG3PlaneDesc& k) { return k.subblock % 2 == 1; }

// How expectSameFetches reads: the size of every window (0: as made), the order of the
// subblocks, and whether the planes go into arenas (two, taken in turn, so that each
// fetch can be seen to leave the previous subblock's planes alone).
struct FetchWay {
  uint32_t window = 0;
  enum Order { FORWARD, BACKWARD, SHUFFLED } order = FORWARD;
  bool arena = false;
};

// Fetches every subblock through a client and compares with the plane set.
void expectSameFetches(const ZG3ImageInfo& info, const PlaneSet& set, Planeset& ps, ZG3MemoryModel model,
                       bool values, uint8_t keyIdBytes, const std::vector<uint16_t>& selected, FetchWay way = {}) {
  ZG3FilePlaneStore store(info, model);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, values, keyIdBytes, true, false);
  ASSERT_TRUE(walker);
  ASSERT_EQ(store.initialize(*walker), 0u);
  std::vector<std::pair<uint8_t, uint32_t>> subblocks;
  for (uint8_t k = 0; k < info.numSubbands; ++k) {
    const auto& sb = info.getSubbands()[k];
    for (uint32_t i = 0; i < static_cast<uint32_t>(sb.numSubblockRows) * sb.numSubblockCols; ++i)
      subblocks.emplace_back(k, i);
  }
  if (way.order == FetchWay::BACKWARD) std::reverse(subblocks.begin(), subblocks.end());
  if (way.order == FetchWay::SHUFFLED) std::shuffle(subblocks.begin(), subblocks.end(), std::mt19937(5));
  for (bool buffers : {false, true}) {
    ZG3FilePlaneStoreClient client(
        store, ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, values, keyIdBytes, true, buffers),
        nullptr);
    if (way.window) {
      // Every buffer a subband can use, and the stream's own window.
      for (uint32_t b = 0; b <= info.numSubbands + 1u; ++b) client.getReader().setStreamBufferSize(b, way.window);
    }
    if (!selected.empty()) {
      client.getComponentSet().clearAll();
      for (uint16_t b : selected) client.getComponentSet().set(b);
    }
    const uint16_t nsel = client.getComponentSet().getNumSelected();
    std::vector<ZG3PlaneData> records[2] = {std::vector<ZG3PlaneData>(static_cast<size_t>(nsel) * 32),
                                            std::vector<ZG3PlaneData>(static_cast<size_t>(nsel) * 32)};
    ZG3PlaneArena arenas[2];
    auto check = [&](uint8_t k, uint32_t i, const std::vector<ZG3PlaneData>& planes) {
      bool any = false;
      uint16_t slot = 0;
      for (uint16_t b = 0; b < info.numBands; ++b) {
        if (!client.getComponentSet().isSet(b)) {
          for (uint8_t p = 0; p < 32; ++p) any |= set.planes.count(ZG3PlaneDesc(k, i, b, p).to_index()) > 0;
          continue;
        }
        for (uint8_t p = 0; p < 32; ++p) {
          const ZG3PlaneData& got = planes[slot * 32u + p];
          auto want = set.planes.find(ZG3PlaneDesc(k, i, b, p).to_index());
          if (want == set.planes.end()) {
            ASSERT_FALSE(got.isPresent()) << ZG3PlaneDesc(k, i, b, p).tostring();
            continue;
          }
          any = true;
          ASSERT_TRUE(got.isPresent()) << ZG3PlaneDesc(k, i, b, p).tostring();
          ASSERT_EQ(got.isRaw(), want->second.raw);
          ASSERT_EQ(got.length, want->second.bytes.size());
          if (got.length) {
            ASSERT_EQ(std::memcmp(got.data, want->second.bytes.data(), got.length), 0);
          }
          if (values) {
            ASSERT_EQ(got.value, want->second.value);
          }
          if (keyIdBytes) {
            ASSERT_EQ(got.keyId, want->second.keyId);
          }
        }
        ++slot;
      }
      ASSERT_EQ(client.hasSubblock(k, i), any) << int(k) << ":" << i;
    };
    for (size_t n = 0; n < subblocks.size(); ++n) {
      const auto [k, i] = subblocks[n];
      std::vector<ZG3PlaneData>& planes = records[n % 2];
      ASSERT_EQ(client.getSubblockData(k, i, planes.data(), false, way.arena ? &arenas[n % 2] : nullptr), 0u)
          << int(k) << ":" << i;
      check(k, i, planes);
      if (n > 0) check(subblocks[n - 1].first, subblocks[n - 1].second, records[(n - 1) % 2]);
    }
  }
}

}  // namespace

TEST(ZG3PlaneStore, EveryLayoutAndTableGivesTheSameFetches) {
  struct Case {
    const char* name;
    uint32_t order;
    int32_t width;
    uint32_t height;
    uint8_t levels;
    uint16_t s, bands;
    bool values;
    uint8_t keyIdBytes;
  } cases[] = {
      {"pipe order, three bands", 1, 70, 45, 2, 8, 3, false, 0},
      {"subband order, values and key ids", 5, 50, 33, 1, 8, 2, true, 2},
      {"pipe order, no levels", 1, 30, 20, 0, 8, 1, true, 0},
      {"subband order, one-byte key ids", 5, 40, 24, 2, 4, 2, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZG3ImageInfo info;
    kxt::makePlaneTestImage(info, c.width, c.height, c.levels, c.s, c.bands);
    const PlaneSet set = randomPlanes(info, 17);
    const auto interleaved = writeBody(info, set, c.order, 0, c.values, c.keyIdBytes);
    const auto dataFirst = writeBody(info, set, c.order, 2, c.values, c.keyIdBytes);
    const auto raster = rasterBlocks(writeBody(info, set, c.order, 2, c.values, c.keyIdBytes, 0, evenSubblock),
                                     writeBody(info, set, c.order, 2, c.values, c.keyIdBytes, 0, oddSubblock));
    struct Layout {
      const char* name;
      std::vector<uint8_t> body;
      uint32_t style;
      uint8_t minor;
      std::vector<ZG3MemoryModel> models;
    } layouts[] = {
        {"interleaved", interleaved, 0, 1, {ZG3_MEMORY_FULL}},
        {"interleaved minor 0", interleaved, 0, 0, {ZG3_MEMORY_FULL}},
        {"data-first", dataFirst, 2, 1, {ZG3_MEMORY_FULL, ZG3_MEMORY_PARTIAL}},
        {"data-first minor 0", dataFirstMinor0(dataFirst), 2, 0, {ZG3_MEMORY_FULL, ZG3_MEMORY_PARTIAL}},
        {"raster blocks", raster, 3, 1, {ZG3_MEMORY_FULL}},
    };
    for (const auto& l : layouts) {
      for (ZG3MemoryModel model : l.models) {
        SCOPED_TRACE(testing::Message() << l.name << " model " << model);
        Planeset ps;
        place(ps, l.body, c.order, l.style, l.minor);
        expectSameFetches(info, set, ps, model, c.values, c.keyIdBytes, {});
        if (c.bands == 3) expectSameFetches(info, set, ps, model, c.values, c.keyIdBytes, {1, 2});
      }
    }
  }
}

TEST(ZG3PlaneStore, RangeQueries) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 16, 0, 8, 1);  // one subband of 8 x 2 subblocks
  PlaneSet set;
  for (uint32_t subblock : {1u, 2u, 5u, 9u}) set.planes[ZG3PlaneDesc(0, subblock, 0, 20).to_index()] = PlaneSpec{{1}};
  for (ZG3MemoryModel model : {ZG3_MEMORY_FULL, ZG3_MEMORY_PARTIAL}) {
    Planeset ps;
    place(ps, writeBody(info, set, 1, 2, false, 0), 1, 2, 1);
    ZG3FilePlaneStore store(info, model);
    auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false);
    ASSERT_EQ(store.initialize(*walker), 0u);
    EXPECT_TRUE(store.hasSubblocksInRange(0, 0, 2));
    EXPECT_FALSE(store.hasSubblocksInRange(0, 6, 7));
    EXPECT_EQ(store.countSubblocksInRange(0, 0, 7), 3u);
    EXPECT_EQ(store.countSubblocksInRange(0, 8, 15), 1u);
    EXPECT_FALSE(store.hasSubblock(0, 0));
    EXPECT_TRUE(store.hasSubblock(0, 9));
  }
}

TEST(ZG3PlaneStore, PartialTableCannotAdvanceInInterleavedLayout) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 8, 0, 8, 1);
  PlaneSet set;
  for (uint32_t subblock : {2u, 4u}) set.planes[ZG3PlaneDesc(0, subblock, 0, 20).to_index()] = PlaneSpec{{1, 2}};
  Planeset ps;
  place(ps, writeBody(info, set, 1, 0, false, 0), 1, 0, 1);
  ZG3FilePlaneStore store(info, ZG3_MEMORY_PARTIAL);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false);
  ASSERT_EQ(store.initialize(*walker), 0u);
  ZG3FilePlaneStoreClient client(store, ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false), nullptr);
  std::vector<ZG3PlaneData> planes(32);
  EXPECT_EQ(client.getSubblockData(0, 2, planes.data(), false), 0u);
  EXPECT_TRUE(planes[20].isPresent());
  EXPECT_EQ(client.getSubblockData(0, 4, planes.data(), false), KX_STS_ZorbelStatusInvalid);
}

namespace {

// Counts where the partial table starts its scans.
class CountingReader : public ZG3DataFirstPlaneReader {
public:
  using ZG3DataFirstPlaneReader::ZG3DataFirstPlaneReader;
  std::vector<uint32_t> starts;
  KX_STATUS advanceToSubblock(const ZG3PlaneDesc& from, int64_t c, int64_t d, uint32_t target, ZG3PlaneDesc& found,
                              int64_t& fc, int64_t& fd) override {
    starts.push_back(from.subblock);
    return ZG3DataFirstPlaneReader::advanceToSubblock(from, c, d, target, found, fc, fd);
  }
};

}  // namespace

TEST(ZG3PlaneStore, PartialTableScansOnFromTheReadersLastSubblock) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 8, 0, 8, 1);
  PlaneSet set;
  for (uint32_t subblock : {1u, 3u, 6u}) set.planes[ZG3PlaneDesc(0, subblock, 0, 9).to_index()] = PlaneSpec{{7}};
  Planeset ps;
  place(ps, writeBody(info, set, 1, 2, false, 0), 1, 2, 1);
  ZG3FilePlaneStore store(info, ZG3_MEMORY_PARTIAL);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false);
  ASSERT_EQ(store.initialize(*walker), 0u);
  auto* counting = new CountingReader(info, ps.layout, &ps.stream, false, false, 0, true);
  ASSERT_EQ(counting->init(1), 0u);
  ZG3FilePlaneStoreClient client(store, std::unique_ptr<ZG3FilePlaneReader>(counting), nullptr);
  std::vector<ZG3PlaneData> planes(32);
  for (uint32_t subblock : {1u, 3u, 6u}) {
    ASSERT_EQ(client.getSubblockData(0, subblock, planes.data(), false), 0u);
    EXPECT_TRUE(planes[9].isPresent()) << subblock;
  }
  EXPECT_EQ(counting->starts, std::vector<uint32_t>({1, 3}));
}

TEST(ZG3PlaneStore, HostileBodiesFailWithAStatus) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 16, 16, 0, 8, 1);  // 4 subblocks, 128 planes
  auto code = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto head0 = join({code({5, 0}), u64be(1)});
  const auto head3 = join({code({5, 3})});
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    uint32_t style;
    KX_STATUS status;
  } cases[] = {
      {"whole sequence", join({head0, code({0x20, 0x02, 0x81, 0x55, 0x3F, 0x01})}), 0, 0},
      {"one plane short", join({head0, code({0x20, 0x02, 0x81, 0x55, 0x3E, 0x01})}), 0, KX_STS_ZorbelReadError},
      {"run of zero", join({head0, code({0x00})}), 0, KX_STS_ZorbelReadError},
      {"over-long code", join({head0, code({0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})}), 0,
       KX_STS_ZorbelBadContext},
      {"plane longer than the planeset", join({head0, code({0xBF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00})}), 0,
       KX_STS_ZorbelReadError},
      {"body ends inside the sequence", join({head0, code({0x20, 0x01})}), 0, KX_STS_ZorbelReadError},
      {"table offset beyond the planeset", join({head0, u64be(uint64_t(1) << 62), code({0x20, 0x04})}), 2,
       KX_STS_ZorbelReadError},
      {"table offset before the data", join({head0, u64be(3), code({0x20, 0x04})}), 2, KX_STS_ZorbelReadError},
      {"data-first plane longer than its data", join({head0, u64be(18), code({0xBF, 0x7F, 0x20, 0x03})}), 2,
       KX_STS_ZorbelReadError},
      {"raster-block count beyond the bytes", join({head3, u64be(0), u64be(uint64_t(1) << 60), u64be(18)}), 3,
       KX_STS_ZorbelReadError},
      {"no raster blocks", join({head3, u64be(0), u64be(0)}), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Planeset ps;
    place(ps, c.body, 5, c.style, 1);
    ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
    auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false);
    ASSERT_TRUE(walker);
    EXPECT_EQ(store.initialize(*walker), c.status);
    if (c.status) {
      EXPECT_EQ(store.getTable(), nullptr);
    }
  }
}

TEST(ZG3PlaneStore, KeyIdWidthTheFormatDoesNotHave) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 8, 8, 0, 8, 1);
  PlaneSet set;
  set.planes[ZG3PlaneDesc(0, 0, 0, 9).to_index()] = PlaneSpec{{1, 2, 3, 4, 5, 6, 7, 8}};
  for (uint32_t style : {0u, 2u}) {
    SCOPED_TRACE(style);
    Planeset ps;
    place(ps, writeBody(info, set, 5, style, false, 4), 5, style, 1);
    ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
    auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 3, true, false);
    ASSERT_TRUE(walker);
    EXPECT_EQ(store.initialize(*walker), KX_STS_ZorbelNotReached);
    // A reader of that width reads no plane fields either.
    ZG3FilePlaneStore good(info, ZG3_MEMORY_FULL);
    auto goodWalker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 4, true, false);
    ASSERT_EQ(good.initialize(*goodWalker), 0u);
    ZG3FilePlaneStoreClient client(
        good, ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 3, true, false), nullptr);
    std::vector<ZG3PlaneData> planes(32);
    EXPECT_EQ(client.getSubblockData(0, 0, planes.data(), false), KX_STS_ZorbelNotReached);
    EXPECT_FALSE(planes[9].isPresent());
  }
}

TEST(ZG3PlaneReader, FieldsAndCodesCutOffByTheEndOfThePlaneset) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 8, 8, 0, 8, 1);
  Planeset ps;
  // Body: order, style, count, then two bytes, the last a code byte announcing a
  // second one, or the first byte of what should be a 2-byte value.
  place(ps, {5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x07, 0xA1}, 5, 0, 1);
  const int64_t last = ps.layout.end - 1;
  struct Case {
    const char* name;
    bool buffered;
    int64_t at;
    bool data;  // read plane fields instead of a code
    KX_STATUS status;
  } cases[] = {
      {"code through a buffer", true, last, false, KX_STS_ZorbelFormatError},
      {"code read directly", false, last, false, KX_STS_ZorbelReadError},
      {"value through a buffer", true, last, true, KX_STS_ZorbelFormatError},
      {"value read directly", false, last, true, KX_STS_ZorbelReadError},
      {"data beyond the planeset", true, last - 1, true, KX_STS_ZorbelReadError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, true, 0, true, c.buffered);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->seekStreamBuffer(0, c.at), 0u);
    ZG3LengthCode code;
    if (!c.data) {
      EXPECT_EQ(reader->readPlaneLength(0, code), c.status);
      continue;
    }
    ZG3PlaneData plane;
    EXPECT_EQ(reader->readPlaneData(0, plane, c.at == last ? 0 : 1, false), c.status);
    EXPECT_FALSE(plane.isPresent());
  }
}

TEST(ZG3PlaneStore, LayoutFromThePlanesetPacket) {
  // A data-first body of minor version 0, read by the planeset packet after a header
  // of kPrefix's length: the table offset counts from the header's first byte.
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 40, 24, 1, 8, 2);
  const PlaneSet set = randomPlanes(info, 3);
  const auto body = dataFirstMinor0(writeBody(info, set, 5, 2, false, 0));
  Planeset ps;
  place(ps, body, 0, 0, 0);
  ZG3PacketType type(ZG3_PACKET_PLANESET, 0, 0, 0, 0, 0);
  type.fromStream = true;  // as the packet database reads it: at 0, kPrefix long
  type.headerPosition = 0;
  type.headerLength = static_cast<int64_t>(kPrefix.size());
  ZG3PlanesetPacket packet(type);
  ASSERT_EQ(ps.stream.seek(static_cast<int64_t>(kPrefix.size()), KX_IO_SEEK_START), 0u);
  KXIOStreamReader<true> in(ps.stream);
  ASSERT_EQ(packet.read(in, static_cast<int64_t>(body.size())), 0u);
  const ZG3PlanesetLayout layout = zg3PlanesetLayoutOf(packet, static_cast<int64_t>(kPrefix.size() + body.size()));
  EXPECT_EQ(layout.order, 5u);
  EXPECT_EQ(layout.style, 2u);
  EXPECT_EQ(layout.minorVersion, 0);
  EXPECT_EQ(layout.dataPosition, ps.layout.dataPosition);
  EXPECT_EQ(layout.end, ps.layout.end);
  EXPECT_EQ(layout.headerLength, ps.layout.headerLength);
  ps.layout = layout;
  expectSameFetches(info, set, ps, ZG3_MEMORY_PARTIAL, false, 0, {});
}

TEST(ZG3PlaneStore, FirstRasterBlockHoldingASubblockWins) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 24, 16, 0, 8, 1);
  PlaneSet first, second;
  for (uint32_t subblock = 0; subblock < 6; ++subblock) {
    first.planes[ZG3PlaneDesc(0, subblock, 0, 12).to_index()] = PlaneSpec{{uint8_t(subblock), 1}};
    second.planes[ZG3PlaneDesc(0, subblock, 0, 12).to_index()] = PlaneSpec{{uint8_t(subblock), 2}};
  }
  Planeset ps;
  place(ps, rasterBlocks(writeBody(info, first, 1, 2, false, 0), writeBody(info, second, 1, 2, false, 0)), 1, 3, 1);
  expectSameFetches(info, first, ps, ZG3_MEMORY_FULL, false, 0, {});
}

namespace {

// Keeps every plane in the clear but remembers the planes it was asked about; names a
// key it does not hold for the plane it is told to fail on. Deciphering itself is the
// lock's business and is tested with the locks.
class RecordingLock : public KXLock {
public:
  int32_t getKeyID(const ZG3PlaneDesc& plane) const override {
    keys.push_back(plane.to_index());
    return plane.to_index() == failAt ? 7 : -1;
  }
  int32_t getType() const override { return KIND_IMAGE; }
  uint32_t getNumKeys() const override { return 0; }
  mutable std::vector<uint64_t> keys;
  uint64_t failAt = UINT64_MAX;

protected:
  bool v_saveTo(KXIOStreamWriter<true>&) const override { return true; }
  bool v_loadFrom(KXIOStreamReader<true>&) override { return true; }
};

}  // namespace

TEST(ZG3PlaneStore, ClientPassesThePlanesOfALockedImageToItsLock) {
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 16, 8, 0, 8, 3);  // two subblocks of three bands
  info.locked = true;
  PlaneSet set;
  set.planes[ZG3PlaneDesc(0, 1, 0, 20).to_index()] = PlaneSpec{{0x0F, 0xF0}};
  set.planes[ZG3PlaneDesc(0, 1, 2, 21).to_index()] = PlaneSpec{{0x11}};
  set.planes[ZG3PlaneDesc(0, 1, 2, 22).to_index()] = PlaneSpec{{}};  // present without bytes
  Planeset ps;
  place(ps, writeBody(info, set, 5, 0, false, 0), 5, 0, 1);
  ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false);
  ASSERT_EQ(store.initialize(*walker), 0u);
  auto reader = [&] { return ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, false, 0, true, false); };

  RecordingLock lock;
  ZG3FilePlaneStoreClient client(store, reader(), &lock);
  client.getComponentSet().clear(1);
  std::vector<ZG3PlaneData> planes(64);
  ASSERT_EQ(client.getSubblockData(0, 1, planes.data(), true), 0u);
  // Keys name the place among the selected bands; empty planes are not passed on.
  EXPECT_EQ(lock.keys, std::vector<uint64_t>({ZG3PlaneDesc(0, 1, 0, 20).to_index(), ZG3PlaneDesc(0, 1, 1, 21).to_index()}));
  ASSERT_EQ(planes[20].length, 2u);
  EXPECT_EQ(planes[20].data[0], 0x0F);
  EXPECT_EQ(planes[20].data[1], 0xF0);
  ASSERT_EQ(planes[32 + 21].length, 1u);
  EXPECT_EQ(planes[32 + 21].data[0], 0x11);
  EXPECT_TRUE(planes[32 + 22].isPresent());

  // Not asked to decipher: the lock is not consulted.
  lock.keys.clear();
  ASSERT_EQ(client.getSubblockData(0, 1, planes.data(), false), 0u);
  EXPECT_TRUE(lock.keys.empty());

  // The first failure of the lock is the answer.
  lock.keys.clear();
  lock.failAt = ZG3PlaneDesc(0, 1, 0, 20).to_index();
  EXPECT_EQ(client.getSubblockData(0, 1, planes.data(), true), KX_STS_ZorbelSecurityError);
  EXPECT_EQ(lock.keys.size(), 1u);

  // A locked image without a lock hands out nothing; an empty subblock needs none.
  ZG3FilePlaneStoreClient unlocked(store, reader(), nullptr);
  std::vector<ZG3PlaneData> all(96);
  EXPECT_EQ(unlocked.getSubblockData(0, 1, all.data(), true), KX_STS_ZorbelSecurityError);
  EXPECT_EQ(unlocked.getSubblockData(0, 0, all.data(), true), 0u);
}

TEST(ZG3PlaneStore, FullTableOfAHugeSubbandHoldsOnlyTheSubblocksMet) {
  // A header can claim a subband of 2^30 subblocks at no cost; a slot per subblock
  // would be 8 GiB before the first plane is read. Above 2^22 subblocks the table keeps
  // only the subblocks met: the case sits just above the bound, where a slot table
  // would cost 32 MiB and show in the slot count.
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 16, 16, 0, 8, 1);
  const uint32_t big = (1u << 22) + 1;
  const uint32_t counts[3] = {4, big, 1u << 22};
  auto table = ZG3FullMSPTable::create(info, 3, counts, 1);
  ASSERT_NE(table, nullptr);
  const uint32_t last = big - 1;
  ASSERT_EQ(table->addMSP(ZG3PlaneDesc(1, 5, 0, 3), ZG3PlaneOffset{100, 0}), 0u);
  ASSERT_EQ(table->addMSP(ZG3PlaneDesc(1, last, 0, 4), ZG3PlaneOffset{200, 0}), 0u);
  ASSERT_EQ(table->addMSP(ZG3PlaneDesc(0, 2, 0, 4), ZG3PlaneOffset{300, 0}), 0u);
  EXPECT_EQ(table->getNumSlots(), 4u);
  EXPECT_EQ(table->addMSP(ZG3PlaneDesc(1, big, 0, 4), ZG3PlaneOffset{}), KX_STS_ZorbelBadArgument);
  EXPECT_TRUE(table->hasSubblock(1, 5));
  EXPECT_TRUE(table->hasSubblock(1, last));
  EXPECT_FALSE(table->hasSubblock(1, 6));
  EXPECT_TRUE(table->hasSubblock(0, 2));
  EXPECT_FALSE(table->hasSubblock(0, 5));
  EXPECT_EQ(table->countSubblocksInRange(1, 0, 100), 1u);
  EXPECT_TRUE(table->hasSubblocksInRange(1, last - 3, last));
  EXPECT_EQ(table->getNumEntries(), 3u);
  // At the bound itself the slot table is still made.
  ASSERT_EQ(table->addMSP(ZG3PlaneDesc(2, 7, 0, 4), ZG3PlaneOffset{400, 0}), 0u);
  EXPECT_EQ(table->getNumSlots(), 4u + (1u << 22));
  EXPECT_TRUE(table->hasSubblock(2, 7));
}

TEST(ZG3PlaneReader, WindowsOfAnySizeGiveTheSameFetchesInAnyOrder) {
  // Windows of a byte or a few split codes, value and key-id fields and plane bytes at
  // every place; the default one holds whole subblocks. Fetching backwards or at random
  // seeks back over what a window holds or held. Large planes make a subblock outgrow
  // an arena while it is read and outgrow small windows.
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 50, 33, 1, 8, 2);
  struct Planes {
    const char* name;
    PlaneSet set;
  } planeSets[] = {{"small planes", randomPlanes(info, 23)}, {"large planes", randomPlanes(info, 29, 3000)}};
  for (const auto& planes : planeSets) {
    const PlaneSet& set = planes.set;
    const auto dataFirst = writeBody(info, set, 5, 2, true, 2);
    struct Layout {
      const char* name;
      std::vector<uint8_t> body;
      uint32_t style;
      uint8_t minor;
    } layouts[] = {
        {"interleaved", writeBody(info, set, 5, 0, true, 2), 0, 1},
        {"interleaved minor 0", writeBody(info, set, 5, 0, true, 2), 0, 0},
        {"data-first", dataFirst, 2, 1},
        {"data-first minor 0", dataFirstMinor0(dataFirst), 2, 0},
        {"raster blocks",
         rasterBlocks(writeBody(info, set, 5, 2, true, 2, 0, evenSubblock),
                      writeBody(info, set, 5, 2, true, 2, 0, oddSubblock)),
         3, 1},
    };
    for (const auto& l : layouts) {
      Planeset ps;
      place(ps, l.body, 5, l.style, l.minor);
      for (uint32_t window : {1u, 5u, 16u, 61u, 0u}) {
        for (auto order : {FetchWay::FORWARD, FetchWay::BACKWARD, FetchWay::SHUFFLED}) {
          for (bool arena : {false, true}) {
            SCOPED_TRACE(testing::Message() << planes.name << ", " << l.name << ", window " << window << ", order "
                                            << order << (arena ? ", arena" : ""));
            expectSameFetches(info, set, ps, ZG3_MEMORY_FULL, true, 2, {}, FetchWay{window, order, arena});
            if (testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

namespace {

class CountingMemStream : public KXIODynamicMemStream {
public:
  uint32_t read(uint8_t* buffer, uint32_t count) override {
    ++reads;
    return KXIODynamicMemStream::read(buffer, count);
  }
  int reads = 0;
};

}  // namespace

TEST(ZG3PlaneReader, SubblocksFetchedFromTwoPlacesInTurnKeepTheirWindows) {
  // Two subbands' subblocks in turn, each in stream order (as worker threads fetch two rows
  // ahead): each subband keeps a window of the stream's own, so every byte is read once.
  // One window would be refilled at every fetch.
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 64, 64, 1, 8, 2);
  // Every subblock stored: four planes of 60 bytes a band.
  PlaneSet set;
  ZG3PlaneDescIter it;
  ASSERT_TRUE(it.init(info, ZG3_ORDER_SBCP));
  for (it.begin(); !it.atEnd(); ++it) {
    if (it.key().plane < 10 || it.key().plane > 13) continue;
    PlaneSpec& p = set.planes[it.key().to_index()];
    p.bytes.assign(60, static_cast<uint8_t>(it.key().subblock * 3 + it.key().plane));
  }
  Planeset ps;
  place(ps, writeBody(info, set, 5, 0, true, 2), 5, 0, 1);
  ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, true, 2, true, false);
  ASSERT_TRUE(walker);
  ASSERT_EQ(store.initialize(*walker), 0u);
  CountingMemStream counted;
  counted.initialize(1024, 2.0f);
  counted.open();
  const auto bytes = ps.bytes();
  counted.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint32_t window = 2048;
  ZG3FilePlaneStoreClient client(store, ZG3FilePlaneReader::create(info, ps.layout, &counted, false, true, 2, true, false),
                                 nullptr);
  client.getReader().setStreamBufferSize(info.numSubbands, window);
  std::vector<ZG3PlaneData> planes(size_t(info.numBands) * 32);
  ZG3PlaneArena arena;
  const uint32_t subblocks = uint32_t(info.getSubbands()[1].numSubblockRows) * info.getSubbands()[1].numSubblockCols;
  ASSERT_EQ(subblocks, 16u);
  for (uint32_t i = 0; i < subblocks; ++i) {
    for (uint8_t k : {1, 3}) {
      for (auto& p : planes) p.clear();
      ASSERT_EQ(client.getSubblockData(k, i, planes.data(), false, &arena), 0u) << int(k) << ":" << i;
    }
  }
  // Subbands 1 and 3 take half the stream.
  const int64_t span = (ps.layout.end - ps.layout.dataPosition) / 2;
  ASSERT_GT(2 * int64_t(subblocks), 2 * (span / window)) << "the windows must hold several subblocks";
  EXPECT_LE(counted.reads, span / window + 2);
}

TEST(ZG3PlaneReader, FileCutShortOfItsPlaneset) {
  // One subblock of one band, interleaved, with values: a run of 9 absent planes, plane 9
  // of 5 bytes, plane 10 of 40 (a two-byte code) and a closing run of 21 absent planes.
  // The planeset says it ends after all of it, the file ends earlier. A fetch reads to
  // where the file ends and no further: everything before the cut is read, the first
  // item cut short fails it (a code: a read error on the stream's own window, a format
  // error on a buffer; fields or bytes: a read error), whatever the windows' size.
  ZG3ImageInfo info;
  kxt::makePlaneTestImage(info, 8, 8, 0, 8, 1);
  std::vector<uint8_t> body = {5, 0, 0, 0, 0, 0, 0, 0, 0, 32};
  enum Kind { CODE, FIELDS, BYTES };
  std::vector<std::pair<size_t, Kind>> items;  // (end in the body, what ends there)
  auto add = [&](const std::vector<uint8_t>& bytes, Kind kind) {
    body.insert(body.end(), bytes.begin(), bytes.end());
    items.emplace_back(body.size(), kind);
  };
  auto code = [](bool present, uint64_t value) {
    uint8_t out[ZG3_MAX_LENGTH_CODE_BYTES];
    const uint32_t n = zg3FormatLengthCode(present, false, value, out);
    return std::vector<uint8_t>(out, out + n);
  };
  std::vector<uint8_t> plane9 = {1, 2, 3, 4, 5}, plane10(40);
  for (size_t k = 0; k < plane10.size(); ++k) plane10[k] = static_cast<uint8_t>(k * 7 + 1);
  add(code(false, 9), CODE);
  add(code(true, plane9.size()), CODE);
  add({0x12, 0x34}, FIELDS);
  add(plane9, BYTES);
  add(code(true, plane10.size()), CODE);
  ASSERT_EQ(body.size() - items[items.size() - 2].first, 2u);  // the two-byte code
  add({0x56, 0x78}, FIELDS);
  add(plane10, BYTES);
  add(code(false, 21), CODE);
  const size_t start = kPrefix.size();

  Planeset ps;
  place(ps, body, 5, 0, 1);
  const std::vector<uint8_t> whole = ps.bytes();
  ZG3FilePlaneStore store(info, ZG3_MEMORY_FULL);
  auto walker = ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, true, 0, true, false);
  ASSERT_EQ(store.initialize(*walker), 0u);

  for (size_t cut = 10; cut <= body.size(); ++cut) {
    ps.replace(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(start + cut)));
    size_t item = 0;
    while (item < items.size() && items[item].first <= cut) ++item;
    for (bool buffers : {false, true}) {
      for (uint32_t window : {3u, 0u}) {
        for (bool useArena : {false, true}) {
          SCOPED_TRACE(testing::Message() << "cut after " << cut << (buffers ? ", buffers" : "") << ", window "
                                          << window << (useArena ? ", arena" : ""));
          ZG3FilePlaneStoreClient client(
              store, ZG3FilePlaneReader::create(info, ps.layout, &ps.stream, false, true, 0, true, buffers), nullptr);
          if (window) {
            for (uint32_t b = 0; b < 2; ++b) client.getReader().setStreamBufferSize(b, window);
          }
          std::vector<ZG3PlaneData> planes(32);
          ZG3PlaneArena arena;
          const KX_STATUS status = client.getSubblockData(0, 0, planes.data(), false, useArena ? &arena : nullptr);
          if (item == items.size()) {
            ASSERT_EQ(status, 0u);
            ASSERT_EQ(planes[9].length, plane9.size());
            EXPECT_EQ(std::vector<uint8_t>(planes[9].data, planes[9].data + planes[9].length), plane9);
            EXPECT_EQ(planes[9].value, 0x1234);
            ASSERT_EQ(planes[10].length, plane10.size());
            EXPECT_EQ(std::vector<uint8_t>(planes[10].data, planes[10].data + planes[10].length), plane10);
            EXPECT_EQ(planes[10].value, 0x5678);
            continue;
          }
          const KX_STATUS expected =
              items[item].second == CODE && buffers ? KX_STS_ZorbelFormatError : KX_STS_ZorbelReadError;
          EXPECT_EQ(status, expected);
          // A plane is there exactly when its bytes were.
          EXPECT_EQ(planes[9].isPresent(), cut >= items[3].first);
          if (planes[9].isPresent()) {
            EXPECT_EQ(std::vector<uint8_t>(planes[9].data, planes[9].data + planes[9].length), plane9);
          }
          EXPECT_EQ(planes[10].isPresent(), cut >= items[6].first);
          if (planes[10].isPresent()) {
            EXPECT_EQ(std::vector<uint8_t>(planes[10].data, planes[10].data + planes[10].length), plane10);
          }
        }
      }
    }
  }
}
