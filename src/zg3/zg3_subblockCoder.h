// Bit-plane coding of one subblock: the planes of B bands x 32 bit-planes, their
// geometry and coefficient window, and the decoder and encoder that turn them into
// coefficients and back. The coding loops are plain functions over the caller's
// arrays with a reusable scratch; a file whose coding reaches plane 0 (the bit of
// value 2^31) is refused as corrupt rather than overflowing the magnitudes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/kx_status.h"
#include "zg3/zg3_planeKey.h"

namespace Kestrimond {

class ZG3ImageInfo;
class KXMQEncoder;

// Size of a subblock and the window of its coefficients that are coded, relative
// to the subblock (x0 = 1, x1 = 0 when no column is coded; likewise for rows).
struct ZG3SubblockGeometry {
  uint8_t subband = 0;
  uint32_t subblock = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t x0 = 1;
  int32_t x1 = 0;
  int32_t y0 = 1;
  int32_t y1 = 0;

  bool windowEmpty() const { return x0 > x1 || y0 > y1; }
  uint32_t windowWidth() const { return windowEmpty() ? 0 : static_cast<uint32_t>(x1 - x0 + 1); }
  uint32_t windowHeight() const { return windowEmpty() ? 0 : static_cast<uint32_t>(y1 - y0 + 1); }
  // Words of the state array: the subblock with two cells of border on every side.
  size_t stateWords() const { return (static_cast<size_t>(width) + 4) * (static_cast<size_t>(height) + 4); }
};

// The geometry of one subblock of an image: its size, and the window of the
// coefficients that the image's crop (at its level shift) needs. 0, or 2020 when the
// image size cannot be projected to the level shift.
KX_STATUS zg3SubblockGeometryOf(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock,
                                ZG3SubblockGeometry& geometry);

// Buffers of the coding loops, kept by one thread and reused from subblock to
// subblock; they only grow.
class ZG3SubblockScratch {
public:
  // 0, or 2012 when the buffers cannot grow to this geometry.
  KX_STATUS reserve(const ZG3SubblockGeometry& geometry, bool forEncoding);

  std::vector<uint32_t> state;       // encoding: coding state of the subblock and its border
  std::vector<uint32_t> magnitudes;  // the window's magnitudes, sign in bit 31
  std::vector<uint16_t> decodeState;  // decoding: coding state of the window and its border
  std::vector<uint8_t> zeroRuns;      // decoding: per row stretch, whether it may still hold zero runs
  std::vector<uint8_t> decisions;
  std::vector<uint8_t> contexts;
};

// Decodes the 32 plane records of one band into out (the subblock's top-left
// coefficient, rows stride apart), writing every coefficient of the subblock once.
// The scratch must be reserved for decoding this geometry. 0, or 2028 when the coding
// reaches plane 0.
KX_STATUS zg3DecodeSubblockBand(const ZG3SubblockGeometry& geometry, const ZG3PlaneData* planes, int32_t* out,
                                ptrdiff_t stride, ZG3SubblockScratch& scratch, bool addMidpoint);

// Codes the window of one band (coefs: the subblock's top-left coefficient, rows
// stride apart; left unchanged) into its 32 plane records, emptied first. The
// distortion table is the 257 entries of MSE_LUT. 0; 2012 when memory runs out; 2020
// for a coefficient of -2^31, whose magnitude needs plane 0.
KX_STATUS zg3EncodeSubblockBand(const ZG3SubblockGeometry& geometry, const int32_t* coefs, ptrdiff_t stride,
                                const float* distortionTable, ZG3SubblockScratch& scratch, KXMQEncoder& contexts,
                                ZG3PlaneData* planes);

// Packs decisions (one byte 0 or 1 each) most significant bit first into a raw plane
// record; no decisions leave the plane absent. 0 or 2012.
KX_STATUS zg3PackRawPlane(const uint8_t* decisionsBegin, const uint8_t* decisionsEnd, uint16_t value,
                          ZG3PlaneData& plane);

class ZG3SubblockData {
public:
  ZG3SubblockData() = default;
  ZG3SubblockData(const ZG3SubblockData&) = delete;
  ZG3SubblockData& operator=(const ZG3SubblockData&) = delete;

  // Geometry and window from the image (crop and level shift included). 0, 2012, or
  // the projection's 2020.
  KX_STATUS init(const ZG3ImageInfo& imageInfo, uint8_t subband, uint32_t subblock, uint16_t bands);
  // The same from a geometry given directly; 2009 for a window outside the subblock.
  KX_STATUS setGeometry(const ZG3SubblockGeometry& geometry, uint16_t bands);

  // coefficients[b] + offset is band b's top-left coefficient, rows stride apart.
  KX_STATUS decode(int32_t* const* coefficients, ptrdiff_t stride, size_t offset, bool addMidpoint);
  // A stride of -1 stands for the subblock's width. With skip every plane stays absent.
  KX_STATUS encode(const int32_t* const* coefficients, ptrdiff_t stride, size_t offset, const float* distortionTable,
                   bool skip);
  KX_STATUS bypassEncodePlane(const uint8_t* decisionsBegin, const uint8_t* decisionsEnd, uint16_t value,
                              uint16_t band, uint8_t plane);
  KX_STATUS copy(const ZG3SubblockData& source, bool deep);
  void setInvalid();

  const ZG3SubblockGeometry& getGeometry() const { return m_geometry; }
  ZG3PlaneData* getPlanes() { return m_planes.get(); }
  const ZG3PlaneData* getPlanes() const { return m_planes.get(); }
  ZG3PlaneData& plane(uint16_t band, uint8_t p) { return m_planes[static_cast<size_t>(band) * 32 + p]; }
  // Where a fetch may put the bytes of the planes, kept from subblock to subblock.
  ZG3PlaneArena& getPlaneArena() { return m_arena; }

  uint8_t subband() const { return m_geometry.subband; }
  uint32_t subblock() const { return m_geometry.subblock; }
  uint16_t bands() const { return m_bands; }

private:
  KX_STATUS allocatePlanes(uint16_t bands);

  ZG3SubblockGeometry m_geometry;
  uint16_t m_bands = 0;
  std::unique_ptr<ZG3PlaneData[]> m_planes;
  ZG3PlaneArena m_arena;
  ZG3SubblockScratch m_scratch;  // encoding; decoding uses one scratch per thread
};

}  // namespace Kestrimond
