// Fixtures of the ZG2 rewrite tests: synthesised files on disk, the coefficients of
// every subband decoded straight from the records, byte-level comparison of the coded
// bands of two files, and a stream whose positions jump past 32 bits.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_utilException.h"
#include "zorbel/zg2_fileDBInfo.h"
#include "zorbel/zg2_huffmanDecode.h"

namespace zg2t {

using Kestrimond::KX_STATUS;
using Kestrimond::ZG2Rect;

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::unique_ptr<Kestrimond::KXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<Kestrimond::KXIODynamicMemStream>();
  s->initialize(uint32_t(std::max<size_t>(bytes.size(), 16)), 2.0f);
  s->open();
  if (!bytes.empty()) s->write(bytes.data(), uint32_t(bytes.size()));
  s->seek(0, Kestrimond::KX_IO_SEEK_START);
  return s;
}

inline std::vector<uint8_t> streamBytes(Kestrimond::KXIODynamicMemStream& s) {
  return std::vector<uint8_t>(s.data(), s.data() + s.length());
}

inline uint32_t be32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// An indexed file kept open over its own memory stream.
struct OpenedFile {
  std::unique_ptr<Kestrimond::KXIODynamicMemStream> stream;
  std::unique_ptr<Kestrimond::ZG2FileDBInfo> db;
  KX_STATUS status = 0;

  explicit OpenedFile(const std::vector<uint8_t>& bytes, Kestrimond::Encryption* cipher = nullptr)
      : stream(memoryStream(bytes)),
        db(std::make_unique<Kestrimond::ZG2FileDBInfo>(stream.get(), cipher, false, true, false)) {
    status = db->init();
  }
};

// Block b of subband s, owned by the caller.
inline std::unique_ptr<Kestrimond::ZG2Block> loadBlock(Kestrimond::ZG2SubbandInfo& info, uint32_t b) {
  Kestrimond::ZG2Block* block = nullptr;
  bool owned = false;
  EXPECT_EQ(info.getBlock(b, block, owned), 0u);
  EXPECT_TRUE(owned);
  return std::unique_ptr<Kestrimond::ZG2Block>(owned ? block : nullptr);
}

// Dimensions of subband s of a width x height image of n levels.
inline void subbandDims(uint32_t width, uint32_t height, uint32_t n, uint32_t s, uint32_t& w, uint32_t& h) {
  uint32_t lw = width, lh = height;
  const uint32_t k = s == 0 ? 0 : (s - 1) / 3;  // file level, 0 coarsest
  const uint32_t steps = s == 0 ? n : n - k;     // halvings down to the subband's level
  for (uint32_t i = 0; i + 1 < steps; ++i) {
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
  if (s == 0) {
    w = n ? (lw + 1) / 2 : lw;
    h = n ? (lh + 1) / 2 : lh;
    return;
  }
  const uint32_t q = (s - 1) % 3;  // 0: x high, 1: y high, 2: both
  w = q == 1 ? (lw + 1) / 2 : lw / 2;
  h = q == 0 ? (lh + 1) / 2 : lh / 2;
}

// Quantised coefficients of one subband, row-major over the whole subband (0 where no
// block is stored), one plane per band; the bin width of each stored band.
struct SubbandCoefs {
  uint32_t width = 0, height = 0, blocks = 0;
  std::vector<std::vector<int16_t>> planes;
  std::vector<std::vector<float>> binWidths;  // per block, per band (0 for no band)
  std::vector<ZG2Rect> rects;
  int16_t at(uint32_t b, int64_t x, int64_t y) const { return planes[b][size_t(y) * width + size_t(x)]; }
};

// Every subband decoded record by record through the Huffman decoder.
inline std::vector<SubbandCoefs> decodeCoefficients(const std::vector<uint8_t>& bytes,
                                                    Kestrimond::Encryption* cipher = nullptr) {
  using namespace Kestrimond;
  OpenedFile f(bytes, cipher);
  EXPECT_EQ(f.status, 0u);
  if (f.status) return {};
  ZG2DBInfo& db = *f.db;
  const uint32_t n = db.getNumLevels(), bands = db.getNumBands();
  std::vector<SubbandCoefs> out(3 * size_t(n) + 1);
  for (uint32_t s = 0; s < out.size(); ++s) {
    SubbandCoefs& sc = out[s];
    subbandDims(uint32_t(db.getWidth()), uint32_t(db.getHeight()), n, s, sc.width, sc.height);
    sc.planes.assign(bands, std::vector<int16_t>(size_t(sc.width) * sc.height, 0));
    ZG2SubbandInfo* info = db.getSubbandInfo(s);
    if (!info) continue;
    sc.blocks = info->getNumBlocks();
    for (uint32_t j = 0; j < info->getNumBlocks(); ++j) {
      auto block = loadBlock(*info, j);
      if (!block) return {};
      const ZG2Rect r = block->getRect();
      sc.rects.push_back(r);
      sc.binWidths.emplace_back(bands, 0.0f);
      for (uint32_t b = 0; b < bands; ++b) {
        ZG2Band* band = block->getBand(b);
        if (!band) continue;
        sc.binWidths.back()[b] = band->getBinWidth();
        int32_t rw, rh;
        band->getRecordDims(rw, rh);
        ZG2HuffmanDecode dec(band->getBits(), band->getHuffval());
        const int64_t across = (r.width() + rw - 1) / rw;
        for (uint32_t i = 0; i < band->getNumRecords(); ++i) {
          const int64_t rx = (i % across) * rw, ry = (i / across) * rh;
          const int64_t pw = std::min<int64_t>(rw, r.width() - rx), ph = std::min<int64_t>(rh, r.height() - ry);
          const uint8_t* data;
          size_t length;
          EXPECT_EQ(band->getRecord(i, data, length), 0u);
          std::vector<int16_t> values(size_t(pw * ph), 0);
          uint32_t count = 0;
          EXPECT_EQ(dec.decodeData(data, length, values.data(), uint32_t(values.size()), count), 0u);
          for (int64_t y = 0; y < ph; ++y)
            for (int64_t x = 0; x < pw; ++x)
              sc.planes[b][size_t(r.y0 + ry + y) * sc.width + size_t(r.x0 + rx + x)] = values[size_t(y * pw + x)];
        }
      }
    }
  }
  return out;
}

// The coded bands of two files are the same bytes: block rectangles, code tables, bin
// widths, record sizes and every record.
inline void expectSameCodedBands(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                 const std::string& what, Kestrimond::Encryption* cipher = nullptr) {
  using namespace Kestrimond;
  OpenedFile fa(a, cipher), fb(b, cipher);
  ASSERT_EQ(fa.status, 0u) << what;
  ASSERT_EQ(fb.status, 0u) << what;
  ASSERT_EQ(fa.db->getNumSubbands(), fb.db->getNumSubbands()) << what;
  const uint32_t bands = fa.db->getNumBands();
  for (uint32_t s = 0; s < fa.db->getNumSubbands(); ++s) {
    ZG2SubbandInfo* ia = fa.db->getSubbandInfo(s);
    ZG2SubbandInfo* ib = fb.db->getSubbandInfo(s);
    ASSERT_EQ(ia == nullptr, ib == nullptr) << what << " subband " << s;
    if (!ia) continue;
    ASSERT_EQ(ia->getNumBlocks(), ib->getNumBlocks()) << what << " subband " << s;
    EXPECT_EQ(ia->getDither()[0], ib->getDither()[0]) << what;
    EXPECT_EQ(ia->getDither()[1], ib->getDither()[1]) << what;
    for (uint32_t j = 0; j < ia->getNumBlocks(); ++j) {
      auto ba = loadBlock(*ia, j), bb = loadBlock(*ib, j);
      ASSERT_TRUE(ba && bb) << what;
      ASSERT_EQ(ba->getRect(), bb->getRect()) << what << " subband " << s << " block " << j;
      for (uint32_t k = 0; k < bands; ++k) {
        ZG2Band *x = ba->getBand(k), *y = bb->getBand(k);
        ASSERT_EQ(x == nullptr, y == nullptr) << what;
        if (!x) continue;
        EXPECT_EQ(0, std::memcmp(x->getBits(), y->getBits(), 16)) << what << " subband " << s;
        uint32_t symbols = 0;
        for (int i = 0; i < 16; ++i) symbols += x->getBits()[i];
        EXPECT_EQ(0, std::memcmp(x->getHuffval(), y->getHuffval(), symbols)) << what << " subband " << s;
        uint32_t wa, wb;
        const float fa_ = x->getBinWidth(), fb_ = y->getBinWidth();
        std::memcpy(&wa, &fa_, 4);
        std::memcpy(&wb, &fb_, 4);
        EXPECT_EQ(wa, wb) << what;
        int32_t rwa, rha, rwb, rhb;
        x->getRecordDims(rwa, rha);
        y->getRecordDims(rwb, rhb);
        EXPECT_EQ(rwa, rwb) << what;
        EXPECT_EQ(rha, rhb) << what;
        ASSERT_EQ(x->getNumRecords(), y->getNumRecords()) << what;
        for (uint32_t r = 0; r < x->getNumRecords(); ++r) {
          ASSERT_EQ(x->getRecordLength(r), y->getRecordLength(r)) << what << " subband " << s << " record " << r;
          const uint8_t *da, *db;
          size_t la, lb;
          ASSERT_EQ(x->getRecord(r, da, la), 0u);
          const std::vector<uint8_t> copyA(da, da + x->getRecordLength(r));
          ASSERT_EQ(y->getRecord(r, db, lb), 0u);
          EXPECT_EQ(0, std::memcmp(copyA.data(), db, copyA.size())) << what << " subband " << s << " record " << r;
        }
      }
    }
  }
}

// A memory stream whose positions from `gapAt` on are reported `gap` bytes further on,
// as if a huge file had been written before them.
class GapStream : public Kestrimond::KXIODynamicMemStream {
public:
  GapStream(int64_t gapAt, int64_t gap) : m_gapAt(gapAt), m_gap(gap) {
    initialize(4096, 2.0f);
    open();
  }
  int64_t tell() override {
    const int64_t p = KXIODynamicMemStream::tell();
    return p > m_gapAt ? p + m_gap : p;
  }
  KX_STATUS seek(int64_t offset, Kestrimond::KXIOSeekDir origin) override {
    if (origin == Kestrimond::KX_IO_SEEK_START && offset > m_gapAt) offset -= m_gap;
    if (offset < 0) return 1;
    return KXIODynamicMemStream::seek(offset, origin);
  }

private:
  int64_t m_gapAt, m_gap;
};

}  // namespace zg2t
