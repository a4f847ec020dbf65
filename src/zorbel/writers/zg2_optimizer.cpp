#include "zorbel/writers/zg2_optimizer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_mask.h"
#include "image/kxi_maskHelper.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_progressDelegate.h"
#include "image/kxi_scene.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "zorbel/kx_lockStatus.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"
#include "zorbel/writers/zg2_huffmanEncode.h"
#include "zorbel/zg2_dbInfo.h"
#include "zorbel/zg2_headerIO.h"
#include "zorbel/zg2_huffmanDecode.h"
#include "zorbel/zg2_scalarQuantizer.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

constexpr uint32_t kModCompressed = 0x2, kModCropped = 0x4, kModScaled = 0x10;
constexpr uint8_t kNoDither[2] = {0, 0};

// The stream's position as a file offset: 8103 when it cannot be told, 8102 when it no
// longer fits the format's 32 bits.
KX_STATUS offsetHere(KXIOStreamInf& out, uint32_t& offset) {
  const int64_t p = out.tell();
  if (p < 0) return KX_STS_ZG2IOError;
  if (p > int64_t(std::numeric_limits<uint32_t>::max())) return KX_STS_ZG2WriteError;
  offset = uint32_t(p);
  return 0;
}

KX_STATUS seekTo(KXIOStreamInf& out, int64_t position) {
  return out.seek(position, KX_IO_SEEK_START) == 0 ? 0 : KX_STS_ZG2IOError;
}

// n zeroed elements; false when n is beyond any allocation or memory runs out.
template <class T>
bool resizeBuffer(std::vector<T>& v, int64_t n) {
  if (n < 0 || uint64_t(n) > std::min<uint64_t>(v.max_size(), uint64_t(std::numeric_limits<int64_t>::max()) / sizeof(T)))
    return false;
  try {
    v.assign(size_t(n), T());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Frees an array of record sections on every path.
struct SectionsOwner {
  Section* sections = nullptr;
  ~SectionsOwner() { Section::free(sections); }
};

}  // namespace

ZG2Optimizer::ZG2Optimizer(ZG2DBInfo& db, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt)
    : m_db(db), m_progress(progress), m_interrupt(interrupt) {}

ZG2Optimizer::~ZG2Optimizer() = default;

KX_STATUS ZG2Optimizer::interrupted() const { return m_interrupt ? m_interrupt->getInterruptStatus() : 0; }

bool ZG2Optimizer::tablesUnreadable() const { return m_tablesEnciphered && !m_db.getCipher(); }

const KXIMask* ZG2Optimizer::getIconNoDataMask(uint32_t s) const {
  return s < m_masks.size() ? m_masks[s].get() : nullptr;
}

// ---- settings -----------------------------------------------------------------------

KX_STATUS ZG2Optimizer::initialize() {
  m_initialized = false;
  const uint32_t n = m_db.getNumLevels();
  try {
    m_recordDims.assign(size_t(n) + 1, KXIGeomDim<int>());
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  if (const KX_STATUS s = m_db.openStream()) return s;
  KX_STATUS status = 0;
  // Band data behind enciphered counts cannot be parsed: no record sizes to learn.
  for (uint32_t s = 0; s < m_db.getNumSubbands() && status == 0 && !tablesUnreadable(); ++s) {
    ZG2SubbandInfo* info = m_db.getSubbandInfo(s);
    if (!info || info->getNumBlocks() == 0) continue;
    ZG2Block* block = nullptr;
    bool owned = false;
    status = info->getBlock(0, block, owned);
    if (status != 0 || !block) continue;
    for (uint32_t b = 0; b < block->getNumBands(); ++b) {
      const ZG2Band* band = block->getBand(b);
      if (!band || band->isEmpty()) continue;
      KXIGeomDim<int>& d = m_recordDims[levelIndex(s)];
      band->getRecordDims(d.width, d.height);
      break;
    }
    if (owned) delete block;
  }
  const KX_STATUS closed = m_db.closeStream();
  if (status == 0) status = closed;
  if (status != 0) return status;
  status = setCropSupport(KXIGeomRect<int, true>(0, 0, m_db.getWidth() - 1, m_db.getHeight() - 1), 0);
  m_initialized = status == 0;
  return status;
}

ZG2Rect* ZG2Optimizer::buildTree(const ZG2Rect& r, ZG2Rect* out, int levels, int width, int height) {
  if (levels <= 0) {
    *out++ = r;
    return out;
  }
  // Nothing needed stays nothing needed: the child rule would widen an empty rectangle.
  auto child = [&](bool xHigh, bool yHigh) {
    return r.empty() ? ZG2Rect() : ZG2DBInfo::getChildSupport(r, width, height, xHigh, yHigh);
  };
  out = buildTree(child(false, false), out, levels - 1, (width + 1) / 2, (height + 1) / 2);
  *out++ = child(true, false);
  *out++ = child(false, true);
  *out++ = child(true, true);
  return out;
}

uint32_t ZG2Optimizer::countBlocks(const ZG2SubbandInfo& info, const ZG2Rect& support) const {
  uint32_t r0, r1, c0, c1;
  if (support.empty() || !info.getRowColBoundForSupport(support, r0, r1, c0, c1)) return 0;
  uint32_t count = 0, index;
  for (uint32_t r = r0; r <= r1; ++r)
    for (uint32_t c = c0; c <= c1; ++c)
      if (info.getIndexForRowCol(r, c, index)) ++count;
  return count;
}

KX_STATUS ZG2Optimizer::setCropSupport(const KXIGeomRect<int, true>& r, unsigned int level) {
  const uint32_t n = m_db.getNumLevels();
  if (level > n) return KX_STS_ZG2LevelTooLarge;
  const int64_t C = ((int64_t(m_db.getWidth()) - 1) >> level) + 1;
  const int64_t R = ((int64_t(m_db.getHeight()) - 1) >> level) + 1;
  ZG2Rect clipped(int32_t(std::max<int64_t>(r.x0, 0)), int32_t(std::max<int64_t>(r.y0, 0)),
                  int32_t(std::min<int64_t>(r.x1, C - 1)), int32_t(std::min<int64_t>(r.y1, R - 1)));
  if (clipped.empty()) clipped = ZG2Rect();
  const ZG2Rect asked(r.x0, r.y0, r.x1, r.y1);
  if (!(clipped == asked)) return KX_STS_ZG2SupportTooLarge;

  const uint32_t kept = n - level;
  std::vector<ZG2Rect> tree;
  try {
    tree.assign(3 * size_t(kept) + 1, ZG2Rect());
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  buildTree(asked, tree.data(), int(kept), int(C), int(R));

  m_cropped = level != 0 || r.x0 != 0 || r.y0 != 0 || int64_t(m_db.getWidth()) != int64_t(r.x1) + 1 ||
              int64_t(m_db.getHeight()) != int64_t(r.y1) + 1;
  m_support = asked;
  m_removedLevels = level;
  m_newLevels = kept;
  m_tree = std::move(tree);
  m_blocksInSupport = 0;
  for (uint32_t s = 0; s < m_tree.size(); ++s)
    if (const ZG2SubbandInfo* info = m_db.getSubbandInfo(s)) m_blocksInSupport += countBlocks(*info, m_tree[s]);
  return 0;
}

KX_STATUS ZG2Optimizer::setRecordDims(unsigned int levelIndex, const KXIGeomDim<int>& dims) {
  if (dims.width <= 7 || dims.height <= 7) return KX_STS_ZG2BlockSizeTooSmall;
  if (levelIndex >= m_recordDims.size()) return KX_STS_BadFunctionParameter;
  m_recordDims[levelIndex] = dims;
  m_recordDimsSet = true;
  return 0;
}

KXIGeomDim<int> ZG2Optimizer::getRecordDims(unsigned int levelIndex) const {
  return levelIndex < m_recordDims.size() ? m_recordDims[levelIndex] : KXIGeomDim<int>();
}

void ZG2Optimizer::setVelnarOptimizedRecordDims() {
  const uint32_t n = m_db.getNumLevels();
  for (uint32_t i = 0; i < m_recordDims.size() && i <= n; ++i) {
    const uint32_t k = n - i;
    const int side = k > 5 ? 8 : k >= 4 ? 16 : k >= 2 ? 32 : 64;
    m_recordDims[i] = KXIGeomDim<int>{side, side};
  }
  m_recordDimsSet = true;
}

KX_STATUS ZG2Optimizer::setMaxNumBins(unsigned int bins) {
  if (bins < 15) return KX_STS_ZG2BinCountTooSmall;
  if (bins > 255) return KX_STS_ZG2BinCountTooLarge;
  m_maxNumBins = bins;
  return 0;
}

int ZG2Optimizer::getIconBias() const { return m_iconBias >> m_db.getNumLevels(); }

KX_STATUS ZG2Optimizer::initSubbandNoDataMask(KXIMask& out, const KXIMask& in, int width, int height, int xLow,
                                              int yLow) {
  const int64_t rows = (int64_t(height) + yLow) / 2;
  if (rows < 0 || rows > int64_t(std::numeric_limits<uint32_t>::max())) return KX_STS_BadFunctionParameter;
  if (const KX_STATUS s = out.init(uint32_t(rows))) return s;
  const int64_t lastCol = (int64_t(width) + xLow) / 2 - 1;
  try {
    KXIMaskHelper helper;
    for (uint32_t i = 0; i < uint32_t(rows); ++i) {
      helper.beginRow();
      for (int64_t k = 2 * int64_t(i); k <= 2 * int64_t(i) + 1 && k < height; ++k) {
        const KXIMask::Row* row = in.getRow(uint32_t(k));
        if (!row) continue;
        for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
          const int64_t s = run->start < -1 ? 0 : run->start / 2;
          const int64_t e = std::min<int64_t>((int64_t(run->end) + 1) / 2, lastCol);
          if (s <= e) helper.addRun(int32_t(s), int32_t(e));
        }
      }
      KXIMask::Row* made = helper.getRow();
      if (!made || made->getNumRuns() == 0) continue;
      // Runs of the two rows interleave: sort by start, then join the overlaps.
      std::sort(made->head(), made->end(),
                [](const KXIMask::Run& a, const KXIMask::Run& b) { return a.start < b.start; });
      made->setNumRuns(helper.colUnion());
      KXIMask::Row* row = helper.endRow();
      if (!row) return KX_STS_OutOfMemory;
      out.setRow(i, row);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return 0;
}

KX_STATUS ZG2Optimizer::setIconBias(int bias, KXIMaskSource* mask) {
  const uint32_t n = m_db.getNumLevels();
  const int64_t scaled = int64_t(bias) * (int64_t(1) << n);
  if (scaled > std::numeric_limits<int32_t>::max() || scaled < std::numeric_limits<int32_t>::min())
    return KX_STS_BadFunctionParameter;
  m_iconBias = int32_t(scaled);
  m_masks.clear();
  if (!mask) return 0;

  std::vector<std::unique_ptr<KXIMask>> masks;
  auto fail = [&](KX_STATUS s) {
    m_iconBias = 0;  // a bias meant for a mask never spreads over the whole icon
    return s;
  };
  try {
    masks.resize(3 * size_t(n) + 1);
    for (auto& m : masks) m = std::make_unique<KXIMask>();
  } catch (const std::bad_alloc&) {
    return fail(KX_STS_OutOfMemory);
  }
  auto parent = std::make_unique<KXIMask>();
  const int32_t width = m_db.getWidth(), height = m_db.getHeight();
  if (const KX_STATUS s = mask->getMask(KXIScene(0.0, 0.0, double(width), double(height), 1.0), *parent))
    return fail(s);
  if (n == 0) {
    if (const KX_STATUS s = masks[0]->copy(*parent)) return fail(s);
  } else {
    int w = width, h = height;
    for (uint32_t s = 3 * n; s > 2; s -= 3) {
      KX_STATUS st = initSubbandNoDataMask(*masks[s], *parent, w, h, 0, 0);
      if (st == 0) st = initSubbandNoDataMask(*masks[s - 1], *parent, w, h, 1, 0);
      if (st == 0) st = initSubbandNoDataMask(*masks[s - 2], *parent, w, h, 0, 1);
      if (st != 0) return fail(st);
      if (s == 3) break;  // the coarsest low band is made from this parent below
      auto low = std::make_unique<KXIMask>();
      if ((st = initSubbandNoDataMask(*low, *parent, w, h, 1, 1)) != 0) return fail(st);
      parent = std::move(low);
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    if (const KX_STATUS s = initSubbandNoDataMask(*masks[0], *parent, w, h, 1, 1)) return fail(s);
  }
  m_masks = std::move(masks);
  return 0;
}

// ---- writing ------------------------------------------------------------------------

KX_STATUS ZG2Optimizer::write(KXIOStreamInf& out, const KXIMetadataDatabase* db) {
  if (!m_initialized) return KX_STS_BadCallingContext;
  if (tablesUnreadable()) {
    if (m_cropped || m_maxNumBins || m_iconBias || m_recordDimsSet || !m_storedSource) return KX_STS_SecUnlockNoKey;
    return writeStored(out, db);
  }
  const uint32_t n = m_db.getNumLevels(), bands = m_db.getNumBands();
  ZG2FileHeader header(bands, n, uint32_t(m_db.getWidth()), uint32_t(m_db.getHeight()));
  if (db) header.setMetadataOffset(0xFFFFFFFF);
  if (m_cropped) {
    header.setVirtualSupport(m_support, int32_t(m_removedLevels));
  } else if (m_db.hasVirtualSupport()) {
    // A source cropped earlier keeps its crop when nothing new is asked.
    header.setVirtualSupport(m_db.getVirtualSupport(0), m_db.getVirtualLevel());
  }
  if (const KX_STATUS s = seekTo(out, 0)) return s;
  if (const KX_STATUS s = header.write(out)) return s;

  if (const KX_STATUS s = m_db.openStream()) return s;
  m_blocksWritten = 0;
  KX_STATUS status = 0;
  try {
    for (uint32_t s = 0; s < header.getNumSubbandOffsets() && status == 0; ++s) {
      ZG2SubbandInfo* info = m_db.getSubbandInfo(s);
      if (s < m_tree.size() && info)
        status = processSubband(out, s, header, *info, m_tree[s]);
      else
        status = writeEmptySubband(out, s, header);
    }
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (const std::bad_alloc&) {
    status = KX_STS_ZG2OutOfMemory;
  }
  const KX_STATUS closed = m_db.closeStream();
  if (status == 0) status = closed;
  if (status != 0) return status;
  return finishFile(out, header, db);
}

// The metadata block, the end marker and the header again with the final offsets.
KX_STATUS ZG2Optimizer::finishFile(KXIOStreamInf& out, ZG2FileHeader& header, const KXIMetadataDatabase* db) {
  if (db) {
    if (const KX_STATUS s = writeMetadata(out, header, *db)) return s;
  }
  static const uint8_t kEnd[2] = {0xFF, 0xA1};
  if (out.write(kEnd, 2) != 2) return KX_STS_ZG2WriteError;
  const int64_t end = out.tell();
  if (end < 0) return KX_STS_ZG2IOError;
  if (const KX_STATUS s = seekTo(out, 0)) return s;
  if (const KX_STATUS s = header.write(out)) return s;
  return seekTo(out, end);
}

KX_STATUS ZG2Optimizer::writeStored(KXIOStreamInf& out, const KXIMetadataDatabase* db) {
  KXIOStreamInf& in = *m_storedSource;
  if (!in.isOpen() && in.open() != 0) return KX_STS_ZG2IOError;
  if (in.seek(0, KX_IO_SEEK_END) != 0) return KX_STS_ZG2IOError;
  const int64_t length = in.tell();
  if (length < 0 || in.seek(0, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
  ZG2FileHeader source;
  if (const KX_STATUS s = source.read(in)) return s;

  // The coded data runs from the first subband to the metadata block (or the end
  // marker); every offset inside it stays valid when it keeps its place.
  const uint32_t n = m_db.getNumLevels(), bands = m_db.getNumBands();
  ZG2FileHeader header(bands, n, uint32_t(m_db.getWidth()), uint32_t(m_db.getHeight()));
  int64_t start = -1;
  for (uint32_t i = 0; i < source.getNumSubbandOffsets() && i < header.getNumSubbandOffsets(); ++i) {
    const uint32_t offset = source.getSubbandOffset(i);
    header.setSubbandOffset(i, offset);
    if (offset && (start < 0 || offset < start)) start = offset;
  }
  if (db) header.setMetadataOffset(0xFFFFFFFF);
  if (source.hasVirtualSupport()) header.setVirtualSupport(source.getVirtualSupport(), source.getVirtualLevel());
  if (const KX_STATUS s = seekTo(out, 0)) return s;
  if (const KX_STATUS s = header.write(out)) return s;
  const int64_t headerEnd = out.tell();
  if (headerEnd < 0) return KX_STS_ZG2IOError;
  const int64_t end = start < 0 ? headerEnd : source.getMetadataOffset() ? int64_t(source.getMetadataOffset()) : length - 2;
  if (start < 0) start = headerEnd;
  if (end < start || end > length) return KX_STS_ZG2ReadError;
  // A new header longer than the old one would move the data: it cannot be relocated.
  if (headerEnd > start) return KX_STS_ZG2WriteError;

  constexpr int64_t kChunk = 1 << 16;
  std::vector<uint8_t> buffer;
  if (!resizeBuffer(buffer, std::min(kChunk, std::max<int64_t>(end - start, start - headerEnd)) + 1))
    return KX_STS_OutOfMemory;
  std::fill(buffer.begin(), buffer.end(), uint8_t(0));
  for (int64_t gap = start - headerEnd; gap > 0;) {
    const uint32_t k = uint32_t(std::min<int64_t>(gap, int64_t(buffer.size())));
    if (out.write(buffer.data(), k) != k) return KX_STS_ZG2WriteError;
    gap -= k;
  }
  if (in.seek(start, KX_IO_SEEK_START) != 0) return KX_STS_ZG2IOError;
  for (int64_t done = 0; done < end - start;) {
    if (const KX_STATUS s = interrupted()) return s;
    const uint32_t k = uint32_t(std::min<int64_t>(end - start - done, int64_t(buffer.size())));
    if (in.read(buffer.data(), k) != k) return KX_STS_ZG2ReadError;
    if (out.write(buffer.data(), k) != k) return KX_STS_ZG2WriteError;
    done += k;
    if (m_progress) {
      if (const KX_STATUS s = m_progress->setProgressStatus(float(double(done) / double(end - start)))) return s;
    }
  }
  return finishFile(out, header, db);
}

KX_STATUS ZG2Optimizer::writeMetadata(KXIOStreamInf& out, ZG2FileHeader& header, const KXIMetadataDatabase& db) {
  std::unique_ptr<KXIMetadataDatabase> copy;
  try {
    copy = std::make_unique<KXIMetadataDatabase>(db);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  KXIMetadataEditor editor(*copy);
  // Without a modifications record the earlier history is unknown.
  uint32_t m = 1;
  if (editor.getAccessor().get_modifications(m) != 0) m = 1;
  m |= kModCompressed;
  if (m_cropped) {
    if (m_removedLevels) m |= kModScaled;
    const int64_t C = ((int64_t(m_db.getWidth()) - 1) >> m_removedLevels) + 1;
    const int64_t R = ((int64_t(m_db.getHeight()) - 1) >> m_removedLevels) + 1;
    if (!(m_support == ZG2Rect(0, 0, int32_t(C - 1), int32_t(R - 1)))) m |= kModCropped;
  }
  if (const KX_STATUS s = editor.set_modifications(m)) return s;
  uint32_t offset = 0;
  if (const KX_STATUS s = offsetHere(out, offset)) return s;
  header.setMetadataOffset(offset);
  return KXIMetadataClassicalWriter(*copy, out, true).write();
}

KX_STATUS ZG2Optimizer::writeEmptySubband(KXIOStreamInf& out, uint32_t s, ZG2FileHeader& header) {
  uint32_t offset = 0;
  if (const KX_STATUS st = offsetHere(out, offset)) return st;
  header.setSubbandOffset(s, offset);
  return ZG2SubbandHeader(0, kNoDither).write(out);
}

KX_STATUS ZG2Optimizer::processSubband(KXIOStreamInf& out, uint32_t s, ZG2FileHeader& header, ZG2SubbandInfo& info,
                                       const ZG2Rect& support) {
  const uint32_t k = countBlocks(info, support);
  if (k == 0) return writeEmptySubband(out, s, header);
  const uint32_t bands = m_db.getNumBands();
  uint32_t p = 0;
  if (const KX_STATUS st = offsetHere(out, p)) return st;
  header.setSubbandOffset(s, p);
  if (const KX_STATUS st = ZG2SubbandHeader(k, info.getDither()).write(out)) return st;
  if (const KX_STATUS st = ZG2SubbandHeader::writeFakeBlocks(bands, k, out)) return st;
  const bool iconFlag = s == 0 && m_iconBias != 0;
  const KXIGeomDim<int> levelDims = m_recordDims[levelIndex(s)];

  ZG2BlockIter iter(&info);
  KX_STATUS status = iter.begin(support);
  uint32_t j = 0;
  int64_t end = out.tell();
  while (status == 0 && iter.current()) {
    ZG2Block* block = iter.current();
    const ZG2Rect rect = block->getRect();
    const ZG2Rect c = rect.intersect(support);
    if (!c.empty()) {
      // The block table has room for the k blocks the grid places in the support.
      if (j >= k) return KX_STS_ZG2ReadError;
      ZG2BlockHeader blockHeader(bands, rect);
      for (uint32_t b = 0; b < bands && status == 0; ++b) {
        ZG2Band* band = b < block->getNumBands() ? block->getBand(b) : nullptr;
        if (!band || band->isEmpty()) continue;
        uint32_t dataOffset = 0;
        if ((status = offsetHere(out, dataOffset)) != 0) break;
        blockHeader.setDataOffset(b, dataOffset);
        int32_t rw = 0, rh = 0;
        band->getRecordDims(rw, rh);
        const bool sameRecords = rw == levelDims.width && rh == levelDims.height;
        // A bin limit needs the band's range, which only decoding tells.
        if (c == rect && sameRecords && (b != 0 || !iconFlag) && m_maxNumBins == 0)
          status = copyBand(out, dataOffset, *band, c);
        else
          status = recodeBand(out, dataOffset, *band, s, b == 0 && m_db.isDithered() ? info.getDither() : nullptr,
                              rect, c, iconFlag && b == 0);
      }
      if (status != 0) return status;
      end = out.tell();
      if (end < 0) return KX_STS_ZG2IOError;
      if (const KX_STATUS st = seekTo(out, int64_t(p) + ZG2SubbandHeader::getBlockOffset(bands, j))) return st;
      if (const KX_STATUS st = blockHeader.write(out)) return st;
      if (const KX_STATUS st = seekTo(out, end)) return st;
      ++j;
      ++m_blocksWritten;
      if (m_progress && m_blocksInSupport) {
        if (const KX_STATUS st = m_progress->setProgressStatus(float(m_blocksWritten) / float(m_blocksInSupport)))
          return st;
      }
    }
    status = iter.next();
  }
  if (status != 0) return status;
  if (j < k) {
    // Blocks of the grid whose own rectangles miss the support: the count says how many
    // entries of the table are real, the rest stays unused.
    if (const KX_STATUS st = seekTo(out, p)) return st;
    if (const KX_STATUS st = ZG2SubbandHeader(j, info.getDither()).write(out)) return st;
  }
  return seekTo(out, end);
}

KX_STATUS ZG2Optimizer::copyBand(KXIOStreamInf& out, uint32_t dataOffset, ZG2Band& band, const ZG2Rect& c) {
  int32_t rw = 0, rh = 0;
  band.getRecordDims(rw, rh);
  ZG2BandData data(int32_t(c.width()), int32_t(c.height()), rw, rh, band.getBinWidth());
  if (data.getNumRecords() != band.getNumRecords()) return KX_STS_ZG2ReadError;
  data.setHuffman(band.getBits(), band.getHuffval());
  if (const KX_STATUS s = data.write(out, m_db.getCipher())) return s;
  for (uint32_t r = 0; r < data.getNumRecords(); ++r) {
    if (const KX_STATUS s = interrupted()) return s;
    uint32_t offset = 0;
    if (const KX_STATUS s = offsetHere(out, offset)) return s;
    data.setRecordOffset(r, offset);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (const KX_STATUS s = band.getRecord(r, bytes, length)) return s;
    const int64_t n = band.getRecordLength(r);
    if (n < 0 || uint64_t(n) + 2 > length || n > int64_t(std::numeric_limits<uint32_t>::max()))
      return KX_STS_ZG2ReadError;
    if (n && out.write(bytes, uint32_t(n)) != uint32_t(n)) return KX_STS_ZG2WriteError;
  }
  const int64_t end = out.tell();
  if (end < 0) return KX_STS_ZG2IOError;
  if (const KX_STATUS s = seekTo(out, dataOffset)) return s;
  if (const KX_STATUS s = data.write(out, m_db.getCipher())) return s;
  return seekTo(out, end);
}

KX_STATUS ZG2Optimizer::recodeBand(KXIOStreamInf& out, uint32_t dataOffset, ZG2Band& band, uint32_t s,
                                   const uint8_t* dither, const ZG2Rect& blockRect, const ZG2Rect& c,
                                   bool applyIconBias) {
  // Tables read without their cipher are noise: decoding them would write the noise in
  // the clear and lose the image.
  if (m_tablesEnciphered && !m_db.getCipher()) return KX_STS_SecUnlockNoKey;
  const int64_t W = blockRect.width(), H = blockRect.height();
  int32_t rw = 0, rh = 0;
  band.getRecordDims(rw, rh);
  if (W <= 0 || H <= 0 || rw <= 0 || rh <= 0) return KX_STS_ZG2ReadError;
  if (W > std::numeric_limits<int32_t>::max() || H > std::numeric_limits<int32_t>::max())
    return KX_STS_ZG2OutOfMemory;
  const int64_t across = (W + rw - 1) / rw;
  if (int64_t(band.getNumRecords()) != ZG2DBInfo::getNumRecords(blockRect, rw, rh)) return KX_STS_ZG2ReadError;

  std::vector<int16_t> coef, record;
  if (!resizeBuffer(coef, W * H)) return KX_STS_OutOfMemory;
  const int64_t recordValues = std::min(int64_t(rw), W) * std::min(int64_t(rh), H);
  if (!resizeBuffer(record, recordValues)) return KX_STS_OutOfMemory;
  std::unique_ptr<ZG2HuffmanDecode> decoder;
  try {
    decoder = std::make_unique<ZG2HuffmanDecode>(band.getBits(), band.getHuffval());
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }

  for (uint32_t i = 0; i < band.getNumRecords(); ++i) {
    if (const KX_STATUS st = interrupted()) return st;
    const int64_t rx = (int64_t(i) % across) * rw, ry = (int64_t(i) / across) * rh;
    const int64_t pw = std::min<int64_t>(rw, W - rx), ph = std::min<int64_t>(rh, H - ry);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (const KX_STATUS st = band.getRecord(i, bytes, length)) return st;
    std::fill(record.begin(), record.end(), int16_t(0));
    uint32_t got = 0;
    if (const KX_STATUS st = decoder->decodeData(bytes, length, record.data(), uint32_t(pw * ph), got)) return st;
    for (int64_t y = 0; y < ph; ++y)
      std::memcpy(&coef[size_t((ry + y) * W + rx)], &record[size_t(y * pw)], size_t(pw) * sizeof(int16_t));
  }

  auto addBias = [&](int16_t& v) {
    v = int16_t(std::clamp<int64_t>(int64_t(v) + m_iconBias, std::numeric_limits<int16_t>::min(),
                                    std::numeric_limits<int16_t>::max()));
  };
  if (applyIconBias) {
    if (!m_masks.empty()) {
      const KXIMask& mask = *m_masks[0];
      for (int64_t y = 0; y < H; ++y) {
        const KXIMask::Row* row = mask.getRow(uint32_t(blockRect.y0 + y));
        if (!row) continue;
        for (const KXIMask::Run* run = row->head(); run != row->end(); ++run) {
          const int64_t x0 = std::max<int64_t>(run->start, blockRect.x0);
          const int64_t x1 = std::min<int64_t>(run->end, blockRect.x1);
          for (int64_t x = x0; x <= x1; ++x) addBias(coef[size_t(y * W + x - blockRect.x0)]);
        }
      }
    } else {
      for (int16_t& v : coef) addBias(v);
    }
  }

  if (!(c == blockRect)) {
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x)
        if (c.empty() || y + blockRect.y0 < c.y0 || y + blockRect.y0 > c.y1 || x + blockRect.x0 < c.x0 ||
            x + blockRect.x0 > c.x1)
          coef[size_t(y * W + x)] = 0;
  }

  float w = band.getBinWidth();
  if (m_maxNumBins != 0) {
    const auto [lo, hi] = std::minmax_element(coef.begin(), coef.end());
    const int64_t d = coef.size() < 2 ? 0 : int64_t(*hi) - *lo;
    if (d > int64_t(m_maxNumBins)) {
      std::vector<float> values;
      if (!resizeBuffer(values, W * H)) return KX_STS_OutOfMemory;
      const ZG2ScalarQuantizer q(blockRect, dither);
      q.decode(values.data(), coef.data(), w);
      w = float(double(w) * double(d + 1) / double(m_maxNumBins));
      q.encode(coef.data(), values.data(), w);
    }
  }

  const KXIGeomDim<int> dims = m_recordDims[levelIndex(s)];
  if (dims.width <= 0 || dims.height <= 0) return KX_STS_ZG2ReadError;
  // The section count is a 32-bit number: more records than it holds cannot be cut.
  if (ZG2DBInfo::getNumRecords(blockRect, dims.width, dims.height) > int64_t(std::numeric_limits<uint32_t>::max()))
    return KX_STS_ZG2OutOfMemory;
  unsigned int count = 0;
  SectionsOwner sections;
  sections.sections = Section::alloc(coef.data(), int(W), int(H), dims.width, dims.height, count);
  if (!sections.sections) return KX_STS_ZG2OutOfMemory;
  ZG2HuffmanEncode encoder(45, 30);
  if (const KX_STATUS st = encoder.init(count, sections.sections)) return st;
  ZG2BandData data(int32_t(W), int32_t(H), dims.width, dims.height, w);
  if (data.getNumRecords() != count) return KX_STS_ZG2OutOfMemory;
  data.setHuffman(encoder.getBits(), encoder.getHuffval());
  if (const KX_STATUS st = data.write(out, m_db.getCipher())) return st;
  for (unsigned int i = 0; i < count; ++i) {
    if (const KX_STATUS st = interrupted()) return st;
    uint32_t offset = 0;
    if (const KX_STATUS st = offsetHere(out, offset)) return st;
    data.setRecordOffset(i, offset);
    const Section& sec = sections.sections[i];
    if (const KX_STATUS st = encoder.encodeBlock(out, sec.values, sec.width * sec.height)) return st;
  }
  const int64_t end = out.tell();
  if (end < 0) return KX_STS_ZG2IOError;
  if (const KX_STATUS st = seekTo(out, dataOffset)) return st;
  if (const KX_STATUS st = data.write(out, m_db.getCipher())) return st;
  return seekTo(out, end);
}

}  // namespace Kestrimond
