// Region-of-interest row sources for the encoder: per tile-component, one byte per
// sample and row, 255 inside the region and 0 outside. The mask source fetches each image
// row of the mask once, whatever the number of components and tiles that use it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_J2KROINodeMissing = 50945;
inline constexpr KX_STATUS KX_STS_J2KROINodeOrder = 50946;

class KXIMask;
class KXIMaskSource;
class KXISceneBuffer;

struct kdu_coords {
  int x = 0, y = 0;
};

// A region: position and size (columns x, rows y).
struct kdu_dims {
  kdu_coords pos, size;
};

// The sample grid the sources map onto: an image of width x height on the reference grid
// (origin 0), tiles of tileWidth x tileHeight from the origin (0: one tile), and one
// subsampling pair per component.
struct J2KROIGrid {
  int width = 0, height = 0;
  int tileWidth = 0, tileHeight = 0;
  std::vector<kdu_coords> subsampling;

  int numComponents() const { return static_cast<int>(subsampling.size()); }
  // The component's samples (ceil of the image bounds over its subsampling).
  kdu_dims componentDims(int component) const;
  int numTileColumns() const;
  int numTileRows() const;
  // Tile (column tx, row ty) in the component's sample grid.
  kdu_dims tileDims(int component, int tx, int ty) const;
};

class kdu_roi_node {
public:
  virtual ~kdu_roi_node() = default;
  // Ends the use of the node for the current tile.
  virtual void release() {}
  // Fills the next row of the region the node was acquired for.
  virtual void pull(unsigned char* row, int width) = 0;
};

class kdu_roi_image {
public:
  virtual ~kdu_roi_image() = default;
  virtual kdu_roi_node* acquire_node(int component, kdu_dims tileRegion) = 0;
};

// A rectangle on the image grid, mapped into each component's grid.
class kdu_roi_rect : public kdu_roi_image {
public:
  // Throws KXUtilException(8) when memory runs out.
  kdu_roi_rect(const J2KROIGrid& grid, kdu_dims rectangle, bool inside);
  // A new node the caller ends with release(), which deletes it; null without memory.
  kdu_roi_node* acquire_node(int component, kdu_dims tileRegion) override;
  const kdu_dims& componentRect(int component) const { return m_rects[static_cast<size_t>(component)]; }

private:
  int m_numComponents = 0;
  std::vector<kdu_dims> m_rects;
  bool m_inside = true;
};

class kd_roi_rect_node : public kdu_roi_node {
public:
  kd_roi_rect_node(kdu_dims tileRegion, kdu_dims rect, bool inside);
  void release() override { delete this; }
  void pull(unsigned char* row, int width) override;

private:
  int m_row, m_col, m_rowsLeft, m_width;
  int m_overlapRow = 0, m_overlapCol = 0, m_overlapRows = 0, m_overlapWidth = 0;
  bool m_inside;
};

class kdu_roi_graphics;

// One tile column of one component. Lines are queued as the owner fetches mask rows;
// rows of a tile that were not pulled are skipped when the tile is released.
class kd_roi_graphics_node : public kdu_roi_node {
public:
  kd_roi_graphics_node(kdu_roi_graphics& owner, kdu_dims region) : m_owner(owner), m_region(region) {}
  // Throws KXUtilException with the fetch's status when the mask cannot deliver a row,
  // so that a failing mask ends the write instead of being asked again without end.
  void pull(unsigned char* row, int width) override;
  void release() override;
  // The data of a new queued line of repeat rows, or null (width 0, all rows discarded,
  // or no memory).
  unsigned char* add_line(int repeat);

  const kdu_dims& region() const { return m_region; }
  int rowsPending() const { return m_rowsToDeliver; }
  void startTile(int tileHeight);

private:
  struct Line {
    int repeat = 0;
    std::vector<unsigned char> data;
  };

  kdu_roi_graphics& m_owner;
  kdu_dims m_region;
  int m_rowsToDeliver = 0;
  int64_t m_rowsToDiscard = 0;
  std::deque<Line> m_queue;
  std::vector<Line> m_free;
};

class kdu_roi_graphics : public kdu_roi_image {
public:
  // The mask source is neither owned nor retained. Throws KXUtilException(8) when
  // memory runs out.
  kdu_roi_graphics(const J2KROIGrid& grid, KXIMaskSource& source, int imageWidth, int imageHeight);
  ~kdu_roi_graphics() override;
  // The node of the tile's column; it stays owned by this object (release() only ends the
  // tile). Throws KXUtilException 50945 when no node has the tile's columns, 50946 when
  // the node still has rows pending or the tile is not the next one down its column.
  kdu_roi_node* acquire_node(int component, kdu_dims tileRegion) override;
  // Fetches the next image row of the mask and queues its resampled lines.
  KX_STATUS advance();

private:
  struct Component {
    int width = 0, height = 0;
    int rowsLeft = 0;
    int64_t vAcc = 0;
    std::vector<std::unique_ptr<kd_roi_graphics_node>> nodes;
    std::vector<unsigned char> line;
  };

  KXIMaskSource& m_source;
  int m_imageWidth, m_imageHeight;
  int m_nextRow = 0;
  int m_rowsLeft;
  std::vector<Component> m_components;
  std::vector<unsigned char> m_row;
  std::unique_ptr<KXISceneBuffer> m_buffer;
  std::unique_ptr<KXIMask> m_mask;
};

}  // namespace Kestrimond
