// The subblock-row cache: lines hold the decoded, colour-transformed coefficients of their
// subband; a row of subblocks is decoded once; absent subblocks are zeros without a fetch;
// the pipeline gives what the calling thread gives and reports failures after draining.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/kxt_zg3ColorTransform.h"
#include "zg3/zg3_componentSet.h"
#include "zg3_decodeFixture.h"

using namespace kxt;
using namespace Kestrimond;

namespace {

ZG3SynthImageSpec rgbSpec(uint32_t w, uint32_t h, uint8_t levels, uint16_t subblock) {
  return zg3MakeSpec(w, h, 3, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_RGB, levels, subblock);
}

// Every line of every subband, read in row order over its whole width, equals the
// synthesiser's coefficients before the colour transform.
void expectAllLines(ZG3EngineFixture& f, int threads) {
  DecodeBase base(*f.info, f.client, nullptr, threads);
  std::vector<int32_t*> out(base.getNumBands());
  for (uint8_t s = 0; s < f.info->numSubbands; ++s) {
    const auto& sb = f.info->getSubbands()[s];
    for (uint32_t y = 0; y < sb.height; ++y) {
      ASSERT_EQ(0u, base.get_line(out.data(), s, y, 0, sb.width - 1));
      for (uint16_t b = 0; b < base.getNumBands(); ++b) {
        const ZG3Grid& want = f.image.wavelets[b].subbands[s];
        for (uint32_t x = 0; x < sb.width; ++x) {
          ASSERT_EQ(want.at(x, y), out[b][x]) << "subband " << int(s) << " band " << b << " at " << x << "," << y
                                               << " threads " << threads;
        }
      }
    }
  }
}

}  // namespace

TEST(ZG3DecodeBase, LinesAreTheColourTransformedCoefficientsForAnyThreadCount) {
  const ZG3SynthImageSpec specs[] = {
      rgbSpec(45, 37, 2, 8),
      zg3MakeSpec(30, 21, 1, ZG3_DATATYPE_SINT16, ZG3_COLORSPACE_GRAY, 2, 8),
      zg3MakeSpec(26, 19, 4, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_CMYK, 1, 8),
      rgbSpec(45, 37, 2, 5),  // an odd subblock size: 16-bit runs hold whole row groups
  };
  for (const auto& spec : specs) {
    ZG3EngineFixture f(spec);
    for (int threads : {1, 2, 8}) expectAllLines(f, threads);
  }
}

// Coefficients of an 8-bit image are cached in 16 bits; a file whose coefficients do not
// fit (here a few far beyond what 8-bit samples give, in the first and a later subblock
// row, before and after the colour transform) still decodes them exactly, in every
// subband and on every path: lines read one by one, and whole decodes whose next rows are
// decoded ahead.
TEST(ZG3DecodeBase, CoefficientsBeyondSixteenBitsOfAnEightBitImage) {
  const ZG3SynthImageSpec specs[] = {
      rgbSpec(45, 37, 2, 8),
      zg3MakeSpec(40, 33, 1, ZG3_DATATYPE_UINT8, ZG3_COLORSPACE_GRAY, 2, 8),
  };
  struct Spot {
    uint8_t subband;
    uint32_t x, y;
    int32_t value;
  };
  const Spot spots[] = {{0, 3, 2, 40000}, {2, 5, 8, -70000}, {4, 9, 7, 123456}, {5, 1, 10, 32768}, {7, 12, 3, -32769}};
  for (const auto& spec : specs) {
    ZG3SynthImage image = zg3SynthesizeImage(spec, zg3PatternBands(spec, 7));
    for (const Spot& p : spots) {
      for (uint16_t b = 0; b < spec.numBands; ++b) {
        image.wavelets[b].subbands[p.subband].at(p.x, p.y) = p.value * (b + 1);
        image.coded[b][p.subband] = image.wavelets[b].subbands[p.subband];
      }
      if (image.hasColorTransform()) {
        auto& c = image.coded;
        zg3ForwardColorTransform(c[0][p.subband].values.data(), c[1][p.subband].values.data(),
                                 c[2][p.subband].values.data(), c[0][p.subband].values.size());
      }
    }
    ZG3EngineFixture f(std::move(image));
    const std::vector<ZG3Grid> want = zg3ReferenceDecode(f.image.coded, spec.wavelet.levels, f.image.hasColorTransform(), 0);
    for (int threads : {1, 2, 8}) {
      expectAllLines(f, threads);
      std::vector<ZG3Grid> out;
      const ZG3Rect all(0, 0, int32_t(spec.width) - 1, int32_t(spec.height) - 1);
      ASSERT_EQ(0u, zg3EngineDecode(*f.info, f.client, 0, all, threads, 16, out));
      EXPECT_TRUE(out == want) << "threads " << threads << " bands " << spec.numBands;
    }
  }
}

TEST(ZG3DecodeBase, ARowOfSubblocksIsDecodedOnceAndAWiderRangeMisses) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));
  DecodeBase base(*f.info, f.client, nullptr, 1);
  int32_t* out[3];
  // Subband 2 is 32 wide: four subblocks of 8 per row.
  ASSERT_EQ(0u, base.get_line(out, 2, 3, 0, 12));
  EXPECT_EQ(1u, base.getNumRunsDecoded());
  EXPECT_EQ(2u, base.getNumSubblocksDecoded());
  ASSERT_EQ(0u, base.get_line(out, 2, 4, 1, 15));  // same subblock row and columns
  ASSERT_EQ(0u, base.get_line(out, 2, 7, 8, 9));   // inside the cached run
  EXPECT_EQ(1u, base.getNumRunsDecoded());
  EXPECT_EQ(f.image.wavelets[1].subbands[2].at(8, 7), out[1][0]);
  ASSERT_EQ(0u, base.get_line(out, 2, 7, 0, 16));  // one subblock further
  EXPECT_EQ(2u, base.getNumRunsDecoded());
  EXPECT_EQ(5u, base.getNumSubblocksDecoded());
  EXPECT_EQ(f.image.wavelets[2].subbands[2].at(16, 7), out[2][16]);
  base.invalidateCache();
  ASSERT_EQ(0u, base.get_line(out, 2, 7, 8, 9));
  EXPECT_EQ(3u, base.getNumRunsDecoded());
}

TEST(ZG3DecodeBase, AbsentSubblocksAreZerosWithoutAFetch) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));
  for (uint32_t i = 0; i < 4; ++i) f.client.absent.insert({4, 4 + i});  // subblock row 1 of subband 4
  f.client.absent.insert({3, 5});
  for (int threads : {1, 4}) {
    DecodeBase base(*f.info, f.client, nullptr, threads);
    int32_t* out[3];
    f.client.fetches = 0;
    ASSERT_EQ(0u, base.get_line(out, 4, 9, 0, 31));
    for (int b = 0; b < 3; ++b)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(0, out[b][x]);
    EXPECT_EQ(0, f.client.fetches.load());
    EXPECT_EQ(0u, base.getNumSubblocksDecoded());
    // One absent subblock in a stored run: zeros there, coefficients around it.
    ASSERT_EQ(0u, base.get_line(out, 3, 10, 0, 31));
    EXPECT_EQ(3, f.client.fetches.load());
    for (int x = 0; x < 32; ++x) {
      const int32_t want = (x >= 8 && x < 16) ? 0 : f.image.wavelets[0].subbands[3].at(uint32_t(x), 10);
      ASSERT_EQ(want, out[0][x]) << x;
    }
    // A prefetch skips the absent run as well: only subband 3's next row is fetched.
    base.invalidateCache();
    const DecodeBase::LineRequest requests[] = {{4, 9, 0, 31}, {3, 17, 0, 31}};
    ASSERT_EQ(0u, base.prefetch(requests, 2, false));
    EXPECT_EQ(threads == 1 ? 3 : 7, f.client.fetches.load());
  }
}

// A subband is zero when none of its subblocks is stored, whichever subblock row holds the
// only one that is; the answer is worked out again after the cache is dropped.
TEST(ZG3DecodeBase, ASubbandIsZeroWhenNoneOfItsSubblocksIsStored) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));  // subband 4: 4 x 3 subblocks
  const auto& sb = f.info->getSubbands()[4];
  ASSERT_EQ(12u, uint32_t(sb.numSubblockRows) * sb.numSubblockCols);
  const auto absentBut = [&](int kept) {
    f.client.absent.clear();
    for (uint32_t i = 0; i < 12; ++i)
      if (int(i) != kept) f.client.absent.insert({4, i});
  };
  const struct {
    int kept;  // the one stored subblock, or -1
    bool zero;
  } cases[] = {{-1, true}, {0, false}, {5, false}, {11, false}};
  for (const auto& c : cases) {
    absentBut(c.kept);
    DecodeBase base(*f.info, f.client, nullptr, 1);
    EXPECT_EQ(c.zero, base.isZero(4)) << "stored " << c.kept;
    EXPECT_FALSE(base.isZero(3));
    EXPECT_FALSE(base.isZero(uint8_t(f.info->numSubbands)));  // beyond the table
  }
  absentBut(-1);
  DecodeBase base(*f.info, f.client, nullptr, 1);
  ASSERT_TRUE(base.isZero(4));
  absentBut(7);
  EXPECT_TRUE(base.isZero(4));  // known for the scene
  base.invalidateCache();
  EXPECT_FALSE(base.isZero(4));
}

TEST(ZG3DecodeBase, PipelineOnlyForSeveralSubblocksWithThreads) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));
  int32_t* out[3];
  DecodeBase one(*f.info, f.client, nullptr, 1);
  ASSERT_EQ(0u, one.get_line(out, 2, 0, 0, 31));
  EXPECT_EQ(0u, one.getNumPipelineRuns());
  DecodeBase many(*f.info, f.client, nullptr, 4);
  ASSERT_EQ(0u, many.get_line(out, 1, 0, 3, 6));  // a single subblock of a correction band
  EXPECT_EQ(0u, many.getNumPipelineRuns());
  ASSERT_EQ(0u, many.get_line(out, 1, 8, 0, 31));
  EXPECT_EQ(1u, many.getNumPipelineRuns());
}

// With worker threads, a prefetch decodes the missing subblock rows of the lines asked
// for in one pass, and exactly those; the following requests for them hit. Rows already
// cached, repeated subbands and lines outside a subband add nothing. Without worker
// threads a prefetch does nothing and get_line decodes on demand.
TEST(ZG3DecodeBase, PrefetchDecodesTheRequestedLinesTogether) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));
  // Subbands 1..4 are 32 x 20: subblock row 1 holds rows 8..15, columns 8..23 are two
  // subblocks of four.
  const DecodeBase::LineRequest requests[] = {
      {4, 9, 8, 23}, {3, 12, 0, 31}, {1, 9, 8, 15}, {3, 0, 0, 31}, {2, 40, 0, 3}, {2, 1, 0, 32}, {9, 0, 0, 0}};
  for (int threads : {1, 4}) {
    DecodeBase base(*f.info, f.client, nullptr, threads);
    ASSERT_EQ(0u, base.prefetch(requests, 7, false));
    if (threads == 1) {
      EXPECT_EQ(0u, base.getNumRunsDecoded());
      continue;
    }
    EXPECT_EQ(3u, base.getNumRunsDecoded());
    EXPECT_EQ(1u, base.getNumPipelineRuns());
    EXPECT_EQ(2u + 4u + 1u, base.getNumSubblocksDecoded());
    int32_t* out[3];
    ASSERT_EQ(0u, base.get_line(out, 4, 15, 8, 23));
    for (uint32_t x = 8; x < 24; ++x) ASSERT_EQ(f.image.wavelets[2].subbands[4].at(x, 15), out[2][x - 8]);
    ASSERT_EQ(0u, base.get_line(out, 3, 12, 0, 31));
    ASSERT_EQ(0u, base.get_line(out, 1, 9, 8, 15));
    EXPECT_EQ(3u, base.getNumRunsDecoded());
    ASSERT_EQ(0u, base.prefetch(requests, 3, false));  // all cached
    EXPECT_EQ(3u, base.getNumRunsDecoded());
  }
}

// A scene starts by asking for the first lines of every level at once: one prefetch over
// every subband of the image decodes exactly their subblock rows, in one pass, and the
// lines read afterwards are the stored coefficients without decoding anything more.
TEST(ZG3DecodeBase, PrefetchOverEverySubbandOfSeveralLevelsIsOneBatch) {
  ZG3EngineFixture f(rgbSpec(64, 64, 3, 4));  // subbands 8, 8, 16 and 32 wide: 2, 4, 8 subblocks a row
  const uint32_t rows[] = {1, 6, 2, 0, 5, 9, 3, 15, 4, 17, 30, 2, 31};
  std::vector<DecodeBase::LineRequest> requests;
  uint64_t subblocks = 0;
  for (uint8_t s = 0; s < f.info->numSubbands; ++s) {
    const uint32_t width = f.info->getSubbands()[s].width;
    requests.push_back({s, rows[s], 0, width - 1});
    subblocks += width / 4;
  }
  ASSERT_EQ(13u, requests.size());
  ASSERT_EQ(58u, subblocks);
  for (int threads : {2, 8}) {
    DecodeBase base(*f.info, f.client, nullptr, threads);
    ASSERT_EQ(0u, base.prefetch(requests.data(), uint32_t(requests.size()), false));
    EXPECT_EQ(13u, base.getNumRunsDecoded()) << threads;
    EXPECT_EQ(1u, base.getNumPipelineRuns()) << threads;
    EXPECT_EQ(subblocks, base.getNumSubblocksDecoded()) << threads;
    std::vector<int32_t*> out(base.getNumBands());
    for (const auto& q : requests) {
      // Every row of the subblock row the request lies in.
      for (uint32_t y = q.row / 4 * 4; y < q.row / 4 * 4 + 4; ++y) {
        ASSERT_EQ(0u, base.get_line(out.data(), q.subband, y, q.x0, q.x1));
        for (uint16_t b = 0; b < base.getNumBands(); ++b) {
          const ZG3Grid& want = f.image.wavelets[b].subbands[q.subband];
          for (uint32_t x = q.x0; x <= q.x1; ++x) {
            ASSERT_EQ(want.at(x, y), out[b][x]) << "subband " << int(q.subband) << " band " << b << " at " << x
                                                 << "," << y << " threads " << threads;
          }
        }
      }
    }
    EXPECT_EQ(13u, base.getNumRunsDecoded()) << threads;
    EXPECT_EQ(subblocks, base.getNumSubblocksDecoded()) << threads;
  }
}

// Rows ahead stop at the last row the level announces: the next subblock row is decoded
// early only when it starts at or before that row, so a scene that ends above it decodes
// no subblock it does not use.
TEST(ZG3DecodeBase, RowsAheadStopAtTheLastRowAnnounced) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));  // subband 4: 32 x 20, subblock rows 0..7, 8..15, 16..19
  const struct {
    uint32_t row;
    uint32_t lastRow;
    uint64_t handedOver;  // the next row's subblocks, when it is needed
    uint64_t decoded;     // once every row up to lastRow is read
  } cases[] = {
      {9, 15, 0, 4}, {9, 16, 4, 8}, {9, 19, 4, 8}, {9, UINT32_MAX, 4, 8}, {17, UINT32_MAX, 0, 4}, {0, 7, 0, 4},
  };
  for (const auto& c : cases) {
    DecodeBase base(*f.info, f.client, nullptr, 2);
    f.client.fetches = 0;
    const DecodeBase::LineRequest request{4, c.row, 0, 31, c.lastRow};
    ASSERT_EQ(0u, base.prefetch(&request, 1, true));
    EXPECT_EQ(c.handedOver, base.getNumSubblocksHandedOver()) << c.row << " to " << c.lastRow;
    int32_t* out[3];
    for (uint32_t y = c.row; y <= std::min(c.lastRow, 19u); ++y) {
      ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 31));
      for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(f.image.wavelets[1].subbands[4].at(x, y), out[1][x]) << x << "," << y;
    }
    EXPECT_EQ(c.decoded, base.getNumSubblocksDecoded()) << c.row << " to " << c.lastRow;
    EXPECT_EQ(int(c.decoded), f.client.fetches.load()) << c.row << " to " << c.lastRow;
  }
}

TEST(ZG3DecodeBase, RowsReadPastAreGivenBackWhileTheNextRowIsDecodedAhead) {
  ZG3EngineFixture f(rgbSpec(384, 160, 1, 64));  // subband 4: 192 x 80, three subblocks a row
  const struct {
    int threads;
    bool ahead;
    uint64_t runsAfterRereading;  // rows 0..63, then 50 and 5 again
    uint64_t decoded;             // then every row to the last
  } cases[] = {
      {1, false, 1, 6},
      {2, false, 1, 6},
      {2, true, 2, 9},  // the first row again, beside the row ahead's three subblocks
  };
  for (const auto& c : cases) {
    DecodeBase base(*f.info, f.client, nullptr, c.threads);
    f.client.fetches = 0;
    int32_t* out[3];
    auto expectRow = [&](uint32_t y) {
      ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 191));
      for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t x = 0; x < 192; ++x)
          ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, y), out[b][x]) << y << " " << x << " threads " << c.threads;
    };
    if (c.ahead) {
      const DecodeBase::LineRequest request{4, 0, 0, 191, 79};
      ASSERT_EQ(0u, base.prefetch(&request, 1, true));
    }
    for (uint32_t y = 0; y < 64; ++y) expectRow(y);
    expectRow(50);  // in the last row group: always still there
    expectRow(5);   // in the first row group
    EXPECT_EQ(c.runsAfterRereading, base.getNumRunsDecoded()) << c.threads << " " << c.ahead;
    for (uint32_t y = 6; y < 80; ++y) expectRow(y);
    EXPECT_EQ(c.decoded, base.getNumSubblocksDecoded()) << c.threads << " " << c.ahead;
    EXPECT_EQ(int(c.decoded), f.client.fetches.load()) << c.threads << " " << c.ahead;
  }
}

// Chunks of rows read past are what the rows ahead decode into: reading a subband row by
// row, each next row decoded ahead, takes no more than a row and a quarter of chunks from
// the system however many rows there are; one thread refills one row's chunks in place. An
// idle decoder holds none. The first quarter of a row ahead goes to the workers at once,
// each later quarter once the row being read has given another quarter back: a row of four
// subblocks reaches the bound exactly when the workers decode the first one before the
// reader gives anything back, which the pause after each prefetch makes likely.
TEST(ZG3DecodeBase, RowsAheadReuseTheChunksOfRowsReadPast) {
  ZG3EngineFixture f(rgbSpec(512, 640, 1, 64));  // subband 4: 256 x 320, 5 rows of 4 subblocks
  const size_t rowChunks = 4 * 4;                // subblocks by row groups
  for (int threads : {1, 2, 8}) {
    DecodeBase base(*f.info, f.client, nullptr, threads);
    int32_t* out[3];
    for (uint32_t y = 0; y < 320; ++y) {
      if (y % 64 == 0) {
        const DecodeBase::LineRequest request{4, y, 0, 255, 319};
        ASSERT_EQ(0u, base.prefetch(&request, 1, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 255));
      for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t x = 0; x < 256; ++x)
          ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, y), out[b][x]) << y << " " << x << " threads " << threads;
    }
    EXPECT_EQ(20u, base.getNumSubblocksDecoded()) << threads;
    if (threads == 1) {
      EXPECT_EQ(rowChunks, base.getNumChunksMade());
    } else {
      EXPECT_GE(base.getNumChunksMade(), rowChunks) << threads;
      EXPECT_LE(base.getNumChunksMade(), rowChunks + rowChunks / 4) << threads;
    }
    // A scene's end gives the chunks back to the system, rows ahead included.
    EXPECT_GT(base.getChunkBytesHeld(), 0u) << threads;
    base.invalidateCache();
    EXPECT_EQ(0u, base.getChunkBytesHeld()) << threads;
  }
}

// A pool's slabs go back once every chunk is back, unless they hold no more than the
// bytes asked to be kept; kept slabs serve the next takers without new ones.
TEST(ZG3TileChunkPool, TrimKeepsSlabsOnlyWithinTheBytesAsked) {
  ZG3TileChunkPool pool(1000);  // 2,000 bytes a chunk, 131 chunks a slab
  std::vector<int16_t*> chunks;
  for (int i = 0; i < 200; ++i) chunks.push_back(pool.take());  // two slabs
  const size_t held = pool.getBytesHeld();
  EXPECT_EQ(2u * 131 * 2000, held);
  pool.give(chunks.back());
  chunks.pop_back();
  pool.trim(0);  // chunks still out: nothing goes
  EXPECT_EQ(held, pool.getBytesHeld());
  for (int16_t* c : chunks) pool.give(c);
  pool.trim(held);
  EXPECT_EQ(held, pool.getBytesHeld());
  for (int i = 0; i < 262; ++i) pool.give(pool.take());
  EXPECT_EQ(200u, pool.getNumMade());
  pool.trim(held - 1);
  EXPECT_EQ(0u, pool.getBytesHeld());
  pool.give(pool.take());
  EXPECT_EQ(201u, pool.getNumMade());
}

// A decoder that keeps its pool from scene to scene: a second base with the same chunk
// size takes the kept pool and its chunks, one with another band count gets its own,
// and a base without a kept pool gives its slabs back when its cache is dropped.
TEST(ZG3DecodeBase, AKeptPoolServesTheNextSceneOfItsChunkSize) {
  ZG3EngineFixture f(rgbSpec(128, 64, 1, 16));
  std::shared_ptr<ZG3TileChunkPool> kept;
  int32_t* out[3];
  size_t made = 0;
  for (int scene = 0; scene < 2; ++scene) {
    DecodeBase base(*f.info, f.client, nullptr, 1, &kept);
    ASSERT_EQ(kept.get(), base.getChunkPool());
    ASSERT_EQ(0u, base.get_line(out, 4, 3, 0, 63));
    EXPECT_EQ(f.image.wavelets[2].subbands[4].at(5, 3), out[2][5]);
    base.invalidateCache();
    EXPECT_GT(base.getChunkBytesHeld(), 0u);
    if (scene == 0) made = base.getNumChunksMade();
    EXPECT_EQ(made, base.getNumChunksMade()) << scene;
  }
  f.client.getComponentSet().clear(2);
  {
    const ZG3TileChunkPool* before = kept.get();
    DecodeBase base(*f.info, f.client, nullptr, 1, &kept);
    EXPECT_NE(before, base.getChunkPool());
    EXPECT_EQ(kept.get(), base.getChunkPool());
  }
  f.client.getComponentSet().set(2);
  DecodeBase own(*f.info, f.client, nullptr, 1);
  ASSERT_EQ(0u, own.get_line(out, 4, 3, 0, 63));
  own.invalidateCache();
  EXPECT_EQ(0u, own.getChunkBytesHeld());
}

namespace {

// Lets the first `free` subblocks through, then holds every worker that finishes one until
// opened.
class GateInterrupt : public KXIInterruptDelegate {
public:
  explicit GateInterrupt(int free) : m_free(free) {}
  KX_STATUS getInterruptStatus() override {
    if (++m_calls > m_free) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_open; });
    }
    return 0;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }

private:
  const int m_free;
  std::atomic<int> m_calls{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

}  // namespace

// A row ahead that nothing gates goes to the workers whole, but each worker fetches a
// subblock's planes only as it takes it, so that only the subblocks being decoded hold
// theirs: with every worker held up after its first subblock, no more than one a thread
// has been fetched beyond the row read.
TEST(ZG3DecodeBase, RowsAheadFetchTheirPlanesAsTheWorkersTakeThem) {
  ZG3EngineFixture f(rgbSpec(160, 40, 1, 8));  // subband 4: 80 x 20, ten subblocks a row
  for (int threads : {2, 3}) {
    GateInterrupt gate(10);  // the ten subblocks of row 0 pass
    DecodeBase base(*f.info, f.client, &gate, threads);
    f.client.fetches = 0;
    const DecodeBase::LineRequest request{4, 0, 0, 79};
    ASSERT_EQ(0u, base.prefetch(&request, 1, true));
    EXPECT_EQ(10u, base.getNumSubblocksHandedOver()) << threads;
    for (int i = 0; i < 5000 && f.client.fetches.load() <= 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(f.client.fetches.load(), 10) << threads;
    EXPECT_LE(f.client.fetches.load(), 10 + threads) << threads;
    gate.open();
    int32_t* out[3];
    ASSERT_EQ(0u, base.get_line(out, 4, 9, 0, 79));
    EXPECT_EQ(20, f.client.fetches.load()) << threads;
    EXPECT_EQ(20u, base.getNumSubblocksDecoded()) << threads;
    for (uint16_t b = 0; b < 3; ++b)
      for (uint32_t x = 0; x < 80; ++x) ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, 9), out[b][x]) << x;
  }
}

// A row ahead comes in four parts (by subblock); part k goes to the workers only once the
// row being read has given back k of its four row groups, so that the two rows together
// hold little more than a row and a quarter of chunks however far the workers could run
// ahead.
TEST(ZG3DecodeBase, RowsAheadWaitForTheRowBeingReadGroupByGroup) {
  ZG3EngineFixture f(rgbSpec(768, 160, 1, 64));  // subband 4: 384 x 80, six subblocks a row
  DecodeBase base(*f.info, f.client, nullptr, 8);
  const DecodeBase::LineRequest request{4, 0, 0, 383};
  ASSERT_EQ(0u, base.prefetch(&request, 1, true));
  EXPECT_EQ(2u, base.getNumSubblocksHandedOver());  // subblocks 0 and 1 of row 1: part 0
  // Reading row 16, 32 or 48 gives a group back; the next line asked for hands the next
  // part over.
  const struct {
    uint32_t lastRow;
    uint64_t ahead;  // subblocks of row 1 handed over by then
  } steps[] = {{15, 2}, {16, 2}, {17, 3}, {32, 3}, {33, 5}, {48, 5}, {49, 6}};
  int32_t* out[3];
  uint32_t y = 0;
  for (const auto& step : steps) {
    for (; y <= step.lastRow; ++y) ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 383));
    EXPECT_EQ(step.ahead, base.getNumSubblocksHandedOver()) << "after row " << step.lastRow;
  }
  for (; y < 80; ++y) {
    ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 383));
    for (uint16_t b = 0; b < 3; ++b)
      for (uint32_t x = 0; x < 384; ++x) ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, y), out[b][x]) << y;
  }
  EXPECT_EQ(12u, base.getNumSubblocksDecoded());
}

// Taking a row ahead over hands the rest of that row to the workers at once, but not the
// parts of other subbands' rows ahead that still wait for their rows being read: each of
// those would otherwise come to hold as many chunks as its row being read.
TEST(ZG3DecodeBase, TakingARowOverLeavesTheOtherRowsAheadWaiting) {
  ZG3EngineFixture f(rgbSpec(768, 160, 1, 64));  // subbands 3 and 4: 384 x 80, six subblocks a row
  DecodeBase base(*f.info, f.client, nullptr, 8);
  const DecodeBase::LineRequest requests[] = {{3, 0, 0, 383}, {4, 0, 0, 383}};
  ASSERT_EQ(0u, base.prefetch(requests, 2, true));
  EXPECT_EQ(4u, base.getNumSubblocksHandedOver());  // part 0 of each row ahead
  int32_t* out[3];
  // Subband 3 is read into its next row, subband 4 not at all.
  for (uint32_t y = 0; y <= 64; ++y) ASSERT_EQ(0u, base.get_line(out, 3, y, 0, 383));
  EXPECT_EQ(6u + 2u, base.getNumSubblocksHandedOver());
  for (uint32_t y = 0; y < 80; ++y) {
    ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 383));
    for (uint16_t b = 0; b < 3; ++b)
      for (uint32_t x = 0; x < 384; ++x) ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, y), out[b][x]) << y;
  }
  EXPECT_EQ(24u, base.getNumSubblocksDecoded());
  EXPECT_EQ(24, f.client.fetches.load());
}

// On a small scene a subband holds two rows ahead, and neither waits for the row being
// read to give its row groups back: a prefetch hands both rows' subblocks to the workers
// at once. A second row is held only when it starts at or before the last row announced;
// reading on decodes every subblock once.
TEST(ZG3DecodeBase, TwoRowsAheadOnASmallScene) {
  ZG3EngineFixture f(rgbSpec(768, 320, 1, 64));  // subband 4: 384 x 160, rows of six subblocks at 0, 64, 128
  const struct {
    uint32_t lastRow;
    uint64_t handedOver;
    uint64_t decoded;
  } cases[] = {{159, 12, 18}, {127, 6, 12}};
  for (const auto& c : cases) {
    DecodeBase base(*f.info, f.client, nullptr, 8);
    f.client.fetches = 0;
    const DecodeBase::LineRequest request{4, 0, 0, 383, c.lastRow, 2};
    ASSERT_EQ(0u, base.prefetch(&request, 1, true));
    EXPECT_EQ(c.handedOver, base.getNumSubblocksHandedOver()) << c.lastRow;
    int32_t* out[3];
    for (uint32_t y = 0; y <= c.lastRow; ++y) {
      ASSERT_EQ(0u, base.get_line(out, 4, y, 0, 383));
      for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t x = 0; x < 384; ++x) ASSERT_EQ(f.image.wavelets[b].subbands[4].at(x, y), out[b][x]) << y;
    }
    EXPECT_EQ(c.decoded, base.getNumSubblocksDecoded()) << c.lastRow;
    EXPECT_EQ(int(c.decoded), f.client.fetches.load()) << c.lastRow;
  }
}

TEST(ZG3DecodeBase, LineBoundsAndSubbandsBeyondTheTable) {
  ZG3EngineFixture f(rgbSpec(45, 37, 2, 8));
  DecodeBase base(*f.info, f.client, nullptr, 2);
  int32_t* out[3] = {nullptr, nullptr, nullptr};
  const auto& sb = f.info->getSubbands()[8];  // finest level, narrower last subblock
  EXPECT_EQ(KX_STS_ZorbelBadArgument, base.get_line(out, 8, 0, 0, sb.width));
  EXPECT_EQ(KX_STS_ZorbelBadArgument, base.get_line(out, 8, sb.height, 0, 0));
  ASSERT_EQ(0u, base.get_line(out, 8, sb.height - 1, 0, sb.width - 1));
  EXPECT_EQ(f.image.wavelets[2].subbands[8].at(sb.width - 1, sb.height - 1), out[2][sb.width - 1]);
  int32_t* untouched[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(0u, base.get_line(untouched, f.info->numSubbands, 0, 0, 0));
  EXPECT_EQ(nullptr, untouched[0]);
}

TEST(ZG3DecodeBase, FailuresAreReportedAfterThePipelineDrains) {
  for (int threads : {1, 2, 8}) {
    ZG3EngineFixture f(rgbSpec(128, 24, 1, 8));
    int32_t* out[3];
    {
      f.client.failAt = {2, 5};
      DecodeBase base(*f.info, f.client, nullptr, threads);
      EXPECT_EQ(KX_STS_ZorbelReadError, base.get_line(out, 2, 0, 0, 63)) << threads;
      f.client.failAt = {-1, 0};
    }
    {
      ZG3CountingInterrupt interrupt(3, 7);
      DecodeBase base(*f.info, f.client, &interrupt, threads);
      EXPECT_EQ(7u, base.get_line(out, 2, 0, 0, 63)) << threads;
      EXPECT_GE(interrupt.calls.load(), 3);
      EXPECT_LE(base.getNumSubblocksDecoded(), uint64_t(3 + threads));
    }
  }
}

// A failed fetch stops the rows ahead where it happens: a row ahead of another subband
// that was not wholly fetched by then (its first subblock absent, the rest still to
// fetch) reports the failure when it is taken over, instead of passing for decoded.
TEST(ZG3DecodeBase, AFailedRowAheadStopsTheOtherRowsAheadToo) {
  ZG3EngineFixture f(rgbSpec(64, 40, 1, 8));  // subbands 3 and 4: 32 x 20, four subblocks a row
  f.client.absent.insert({4, 4});             // the first subblock of subband 4's next row
  f.client.failAt = {3, 5};                   // subband 3's next row fails in its second part
  for (int threads : {2, 8}) {
    DecodeBase base(*f.info, f.client, nullptr, threads);
    const DecodeBase::LineRequest requests[] = {{3, 0, 0, 31}, {4, 0, 0, 31}};
    ASSERT_EQ(0u, base.prefetch(requests, 2, true));
    int32_t* out[3];
    ASSERT_EQ(0u, base.get_line(out, 4, 7, 0, 31));
    // The workers take subband 4's row and subband 3's failing part side by side. Where the
    // failure came first, taking subband 4's row over reports it; where that row was done
    // before it, its lines are right, and taking subband 3's row over reports the failure.
    const KX_STATUS first = base.get_line(out, 4, 8, 0, 31);
    if (first == 0) {
      EXPECT_EQ(KX_STS_ZorbelReadError, base.get_line(out, 3, 8, 0, 31)) << threads;
    } else {
      EXPECT_EQ(KX_STS_ZorbelReadError, first) << threads;
    }
    // Every row ahead was dropped: asking again decodes the row on demand (or finds it).
    ASSERT_EQ(0u, base.get_line(out, 4, 8, 0, 31)) << threads;
    for (uint32_t x = 0; x < 32; ++x) {
      const int32_t want = x < 8 ? 0 : f.image.wavelets[0].subbands[4].at(x, 8);
      ASSERT_EQ(want, out[0][x]) << x;
    }
  }
}

TEST(ZG3DecodeBase, SelectedBandsOnly) {
  ZG3EngineFixture f(zg3MakeSpec(40, 24, 4, ZG3_DATATYPE_UINT16, ZG3_COLORSPACE_MULTISPECTRAL, 1, 8));
  f.client.getComponentSet().clearAll();
  f.client.getComponentSet().set(1);
  f.client.getComponentSet().set(3);
  DecodeBase base(*f.info, f.client, nullptr, 2);
  ASSERT_EQ(2, base.getNumBands());
  int32_t* out[2];
  ASSERT_EQ(0u, base.get_line(out, 3, 5, 0, 19));
  for (uint32_t x = 0; x < 20; ++x) {
    ASSERT_EQ(f.image.wavelets[1].subbands[3].at(x, 5), out[0][x]);
    ASSERT_EQ(f.image.wavelets[3].subbands[3].at(x, 5), out[1][x]);
  }
}
