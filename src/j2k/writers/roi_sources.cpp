/*
 * Delivers region-of-interest rows to the encoder, computed from a rectangle or resampled from a
 * mask. The rectangle source makes a new node per tile, which works out its rows from an overlap
 * fixed at construction. The mask source keeps one node per component and tile column; a pull that
 * finds no queued line makes the owner fetch one mask row, resample it for the components and
 * queue it on their nodes. The tiles of a column must therefore be acquired from top to bottom,
 * each one fully pulled or released before the next.
 */
#include "j2k/writers/roi_sources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/kxi_colorSpace.h"
#include "image/kxi_mask.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS kStsMemory = 8;

// ceil(a / b) for b > 0, also for negative a.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Saturates at the int limits, so an oversized 64-bit result does not wrap to the other sign.
int clampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------- grid

kdu_dims J2KROIGrid::componentDims(int component) const {
  const kdu_coords& s = subsampling[static_cast<size_t>(component)];
  kdu_dims d;
  d.size.x = clampInt(ceilDiv(width, s.x));
  d.size.y = clampInt(ceilDiv(height, s.y));
  return d;
}

int J2KROIGrid::numTileColumns() const { return tileWidth > 0 ? clampInt(ceilDiv(width, tileWidth)) : 1; }
int J2KROIGrid::numTileRows() const { return tileHeight > 0 ? clampInt(ceilDiv(height, tileHeight)) : 1; }

// Both tile edges are rounded up and the size is their difference, so neighbouring tiles meet
// without gap or overlap. With width 10, tileWidth 4 and subsampling 3, the edges 0, 4, 8, 10
// become 0, 2, 3, 4: sizes 2, 1 and 1, which add up to the 4 samples of componentDims.
kdu_dims J2KROIGrid::tileDims(int component, int tx, int ty) const {
  const kdu_coords& s = subsampling[static_cast<size_t>(component)];
  int64_t tw = tileWidth > 0 ? tileWidth : width, th = tileHeight > 0 ? tileHeight : height;
  int64_t x0 = std::min<int64_t>(int64_t(tx) * tw, width), x1 = std::min<int64_t>(x0 + tw, width);
  int64_t y0 = std::min<int64_t>(int64_t(ty) * th, height), y1 = std::min<int64_t>(y0 + th, height);
  kdu_dims d;
  d.pos.x = clampInt(ceilDiv(x0, s.x));
  d.pos.y = clampInt(ceilDiv(y0, s.y));
  d.size.x = clampInt(ceilDiv(x1, s.x)) - d.pos.x;
  d.size.y = clampInt(ceilDiv(y1, s.y)) - d.pos.y;
  return d;
}

// ---------------------------------------------------------------------------- rectangle

kdu_roi_rect::kdu_roi_rect(const J2KROIGrid& grid, kdu_dims rectangle, bool inside)
    : m_numComponents(grid.numComponents()), m_inside(inside) {
  try {
    m_rects.resize(static_cast<size_t>(m_numComponents));
  } catch (const std::bad_alloc&) {
    throw KXUtilException(kStsMemory);
  }
  for (int c = 0; c < m_numComponents; ++c) {
    const kdu_coords& s = grid.subsampling[static_cast<size_t>(c)];
    kdu_dims& r = m_rects[static_cast<size_t>(c)];
    // A sample belongs to the rectangle when its position on the reference grid does. Columns 5 to
    // 8 with subsampling 2 give start 3 and end 5, so samples 3 and 4, which lie at 6 and 8.
    r.pos.x = clampInt(ceilDiv(rectangle.pos.x, s.x));
    r.pos.y = clampInt(ceilDiv(rectangle.pos.y, s.y));
    r.size.x = clampInt(ceilDiv(int64_t(rectangle.pos.x) + rectangle.size.x, s.x)) - r.pos.x;
    r.size.y = clampInt(ceilDiv(int64_t(rectangle.pos.y) + rectangle.size.y, s.y)) - r.pos.y;
  }
}

kdu_roi_node* kdu_roi_rect::acquire_node(int component, kdu_dims tileRegion) {
  if (component < 0 || component >= m_numComponents) return nullptr;
  return new (std::nothrow) kd_roi_rect_node(tileRegion, m_rects[static_cast<size_t>(component)], m_inside);
}

kd_roi_rect_node::kd_roi_rect_node(kdu_dims tile, kdu_dims rect, bool inside)
    : m_row(tile.pos.y), m_col(tile.pos.x), m_rowsLeft(tile.size.y), m_width(tile.size.x), m_inside(inside) {
  m_overlapRow = std::max(tile.pos.y, rect.pos.y);
  m_overlapCol = std::max(tile.pos.x, rect.pos.x);
  int64_t rowEnd = std::min<int64_t>(int64_t(tile.pos.y) + tile.size.y, int64_t(rect.pos.y) + rect.size.y);
  int64_t colEnd = std::min<int64_t>(int64_t(tile.pos.x) + tile.size.x, int64_t(rect.pos.x) + rect.size.x);
  // A rectangle that misses the tile would give a negative extent; zero makes pull write plain
  // outside rows.
  m_overlapRows = static_cast<int>(std::max<int64_t>(0, rowEnd - m_overlapRow));
  m_overlapWidth = static_cast<int>(std::max<int64_t>(0, colEnd - m_overlapCol));
}

void kd_roi_rect_node::pull(unsigned char* row, int width) {
  const unsigned char in = m_inside ? 255 : 0, out = m_inside ? 0 : 255;
  if (width <= 0) return;
  // m_overlapRow moves along with m_row once the overlap is reached. For a tile from row 0 and a
  // rectangle on rows 2 to 4, rows 0 and 1 are outside, rows 2 to 4 use up m_overlapRows, and row
  // 5 is outside again.
  if (m_overlapRows > 0 && m_overlapWidth > 0 && m_row >= m_overlapRow) {
    // For a node at column 8 with an overlap of 3 columns from column 10, a row of 8 becomes 2
    // bytes outside, 3 inside, 3 outside.
    int before = std::clamp(m_overlapCol - m_col, 0, width);
    int inside = std::clamp(m_overlapWidth, 0, width - before);
    std::memset(row, out, static_cast<size_t>(before));
    std::memset(row + before, in, static_cast<size_t>(inside));
    std::memset(row + before + inside, out, static_cast<size_t>(width - before - inside));
    ++m_overlapRow;
    --m_overlapRows;
  } else {
    std::memset(row, out, static_cast<size_t>(width));
  }
  ++m_row;
  --m_rowsLeft;
}

// ---------------------------------------------------------------------------- mask

void kd_roi_graphics_node::startTile(int tileHeight) {
  // The region shrinks to what lies below the acquired tile, so its top is where the next tile of
  // the column must start.
  m_region.pos.y += tileHeight;
  m_region.size.y -= tileHeight;
  m_rowsToDeliver = m_region.size.x > 0 ? tileHeight : 0;
}

// Queues one line standing for repeat identical rows. With 3 rows still to discard, a repeat of 5
// queues a line worth 2. The pointer is for filling the line at once, before a pull can recycle
// it.
unsigned char* kd_roi_graphics_node::add_line(int repeat) {
  if (m_region.size.x <= 0 || repeat <= 0) return nullptr;
  // Rows of a tile released before they were pulled are skipped as they arrive.
  int64_t skipped = std::min<int64_t>(m_rowsToDiscard, repeat);
  m_rowsToDiscard -= skipped;
  repeat -= static_cast<int>(skipped);
  if (repeat == 0) return nullptr;
  Line line;
  if (!m_free.empty()) {
    line = std::move(m_free.back());
    m_free.pop_back();
  }
  line.repeat = repeat;
  line.data.resize(static_cast<size_t>(m_region.size.x));
  m_queue.push_back(std::move(line));
  return m_queue.back().data.data();
}

void kd_roi_graphics_node::pull(unsigned char* row, int width) {
  if (width <= 0) return;
  if (m_region.size.x <= 0) {
    std::memset(row, 0, static_cast<size_t>(width));
    return;
  }
  // One advance may queue nothing here, when the component skips that mask row or the row is
  // discarded, hence the loop. It also feeds the other nodes, whose queues grow until they are
  // pulled or released.
  while (m_rowsToDiscard > 0 || m_queue.empty()) {
    KX_STATUS sts = m_owner.advance();
    if (sts != 0) throw KXUtilException(sts);
  }
  Line& line = m_queue.front();
  size_t n = std::min(static_cast<size_t>(width), line.data.size());
  std::memcpy(row, line.data.data(), n);
  std::memset(row + n, 0, static_cast<size_t>(width) - n);
  if (--line.repeat == 0) {
    // Used lines are kept so that add_line can reuse their buffers.
    m_free.push_back(std::move(line));
    m_queue.pop_front();
  }
  --m_rowsToDeliver;
}

void kd_roi_graphics_node::release() {
  if (m_region.size.x <= 0) return;
  int64_t rows = m_rowsToDeliver;
  while (rows > 0 && !m_queue.empty()) {
    Line& line = m_queue.front();
    int taken = static_cast<int>(std::min<int64_t>(rows, line.repeat));
    line.repeat -= taken;
    rows -= taken;
    if (line.repeat == 0) {
      m_free.push_back(std::move(line));
      m_queue.pop_front();
    }
  }
  // Rows not fetched yet cannot be dropped now; the debt is settled in add_line before anything of
  // the next tile is queued.
  m_rowsToDiscard += rows;
  m_rowsToDeliver = 0;
}

kdu_roi_graphics::kdu_roi_graphics(const J2KROIGrid& grid, KXIMaskSource& source, int imageWidth, int imageHeight)
    : m_source(source), m_imageWidth(std::max(imageWidth, 0)), m_imageHeight(std::max(imageHeight, 0)),
      m_rowsLeft(m_imageHeight) {
  try {
    m_components.resize(static_cast<size_t>(grid.numComponents()));
    for (int c = 0; c < grid.numComponents(); ++c) {
      Component& comp = m_components[static_cast<size_t>(c)];
      kdu_dims dims = grid.componentDims(c);
      comp.width = dims.size.x;
      comp.height = dims.size.y;
      comp.rowsLeft = comp.height;
      // Starting half a step in centres the choice of mask rows made in advance.
      comp.vAcc = comp.height / 2;
      for (int tx = 0; tx < grid.numTileColumns(); ++tx) {
        kdu_dims region = grid.tileDims(c, tx, 0);
        // Only the columns come from the first tile row; a node begins with the full component
        // height, which startTile then consumes.
        region.pos.y = dims.pos.y;
        region.size.y = dims.size.y;
        comp.nodes.push_back(std::make_unique<kd_roi_graphics_node>(*this, region));
      }
      int64_t extra = m_imageWidth > 0 ? ceilDiv(comp.width, m_imageWidth) : 0;
      comp.line.resize(static_cast<size_t>(comp.width + extra));
    }
    m_row.resize(static_cast<size_t>(m_imageWidth));
  } catch (const std::bad_alloc&) {
    throw KXUtilException(kStsMemory);
  }
}

kdu_roi_graphics::~kdu_roi_graphics() = default;

kdu_roi_node* kdu_roi_graphics::acquire_node(int component, kdu_dims tile) {
  if (component < 0 || component >= static_cast<int>(m_components.size()))
    throw KXUtilException(KX_STS_J2KROINodeMissing);
  for (auto& node : m_components[static_cast<size_t>(component)].nodes) {
    if (node->region().pos.x != tile.pos.x || node->region().size.x != tile.size.x) continue;
    // Lines carry no row number, so a skipped or unfinished tile would hand its rows to the wrong
    // one.
    if (node->rowsPending() != 0 || node->region().pos.y != tile.pos.y) throw KXUtilException(KX_STS_J2KROINodeOrder);
    node->startTile(tile.size.y);
    return node.get();
  }
  throw KXUtilException(KX_STS_J2KROINodeMissing);
}

KX_STATUS kdu_roi_graphics::advance() {
  // Every component row is queued by the time the image rows run out, so a node asking
  // for more was driven past its component's end.
  if (m_rowsLeft <= 0 || m_imageWidth <= 0) return KX_STS_J2KROINodeMissing;
  std::fill(m_row.begin(), m_row.end(), 0);
  KXIPixel pixel(KXI_COLORSPACE_GRAYSCALE, 1, KXI_DATATYPE_UINT8);
  pixel.setSampleValuesToMax();
  try {
    // m_buffer stands for the pair: it is dropped when setup fails, so the next call builds both
    // again. It is built over m_row's storage, which must not be reallocated afterwards.
    if (!m_buffer) {
      void* planes[1] = {m_row.data()};
      m_buffer = std::make_unique<KXISceneBuffer>(pixel, static_cast<unsigned>(m_imageWidth), 1u, planes);
      m_mask = std::make_unique<KXIMask>();
      KX_STATUS sts = m_mask->init(1);
      if (sts != 0) {
        m_buffer.reset();
        m_mask.reset();
        return sts;
      }
    }
  } catch (const KXUtilException& e) {
    m_buffer.reset();
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    m_buffer.reset();
    return kStsMemory;
  }

  KXIScene scene(0, m_nextRow, m_imageWidth, 1, 1.0);
  KX_STATUS sts = m_source.getMask(scene, *m_mask);
  if (sts != 0) return sts;
  sts = m_buffer->applyMask(*m_mask, pixel);
  if (sts != 0) return sts;
  // Counted only after the mask was fetched and applied, so a failure before this leaves the same
  // row as the next one.
  ++m_nextRow;
  --m_rowsLeft;
  // Any nonzero value counts as inside, however small.
  for (unsigned char& b : m_row)
    if (b != 0) b = 255;

  try {
    for (Component& comp : m_components) {
      int n = 0;
      // n is how many component rows this mask row supplies. Height 2 from 4 mask rows: vAcc runs
      // 1, -1, 1, -1, so rows 0 and 2 supply one each. Height 4 from 2 mask rows gives two each.
      while (comp.vAcc >= 0) {
        comp.vAcc -= m_imageHeight;
        ++n;
      }
      comp.vAcc += comp.height;
      // The last mask row supplies whatever is still owed, so the component always gets its full
      // height.
      int count = (m_rowsLeft == 0 || comp.rowsLeft < n) ? comp.rowsLeft : n;
      comp.rowsLeft -= count;
      if (count == 0 || comp.width <= 0) continue;

      size_t out = 0;
      // The same stepping across the columns: width 2 from 4 mask columns takes columns 0 and 2.
      int64_t hAcc = comp.width / 2;
      for (int i = 0; i < m_imageWidth && out < static_cast<size_t>(comp.width); ++i) {
        int repeat = 0;
        while (hAcc >= 0) {
          hAcc -= m_imageWidth;
          ++repeat;
        }
        hAcc += comp.width;
        for (; repeat > 0 && out < static_cast<size_t>(comp.width); --repeat) comp.line[out++] = m_row[size_t(i)];
      }
      for (; out < static_cast<size_t>(comp.width); ++out) comp.line[out] = m_row.back();

      for (auto& node : comp.nodes) {
        unsigned char* data = node->add_line(count);
        if (data != nullptr)
          std::memcpy(data, comp.line.data() + node->region().pos.x, static_cast<size_t>(node->region().size.x));
      }
    }
  } catch (const std::bad_alloc&) {
    return kStsMemory;
  }
  return 0;
}

}  // namespace Kestrimond
