// The writer's subblock encoder: codes one subblock's coefficients into plane records
// (arithmetic-coded, switching a band to raw planes once a raw plane is smaller) and
// gives every plane the estimate of the distortion it removes, from MSE_LUT.
#pragma once

#include <cstdint>

#include "support/kx_status.h"
#include "zg3/zg3_mqEncoder.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_subblockCoder.h"

namespace Kestrimond {

class ZG3ImageInfo;

// Distortion removed per coefficient event, in units of the plane's bit value
// squared: entry 0 is the weight of the subband, 1..128 the reduction when a
// coefficient becomes significant, 129..256 when it is refined, each indexed by
// seven magnitude bits of the coefficient.
class MSE_LUT {
public:
  static const unsigned kSize = 257;

  MSE_LUT();
  // Visual weight of a subband: a quarter per level below the finest and a further
  // quarter per high-pass direction.
  static float band_weight(unsigned subband);

  void setWeight(float weight) { m_table[0] = weight; }
  float getWeight() const { return m_table[0]; }
  const float* data() const { return m_table; }
  float operator[](unsigned i) const { return m_table[i]; }

private:
  float m_table[kSize];
};

// Geometry of one subblock and the window of its coefficients inside the image's
// support.
struct SubblockImageInfo : ZG3SubblockGeometry {
  SubblockImageInfo(const ZG3SubblockGeometry& geometry, uint16_t numBands)
      : ZG3SubblockGeometry(geometry), numBands(numBands) {}
  // Throws KXUtilException with the status of a failed size projection.
  SubblockImageInfo(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, uint16_t numBands);

  uint16_t numBands;
};

// Decodes one subblock's plane records (numBands x 32) into coefficient arrays with the
// coding loops of the codec; its state is allocated once and reused for every band.
class SubblockDecode {
public:
  // Throws KXUtilException(8) when its state cannot be allocated.
  explicit SubblockDecode(const SubblockImageInfo& info);

  // Band b's top-left coefficient at coefs[b] + column, rows stride apart; the
  // subblock area of each band is zeroed first. 0, or the coding loop's 2028.
  KX_STATUS decode(const ZG3PlaneData* planes, int32_t* const* coefs, unsigned column, unsigned stride,
                   bool reconstruct);
  const SubblockImageInfo& getInfo() const { return m_info; }

private:
  SubblockImageInfo m_info;
  ZG3SubblockScratch m_scratch;
};

class SubblockEncode {
public:
  // The coefficient at (x, y) of band b is coefs[b][column + (row + y) * stride + x];
  // a stride of -1 means the subblock's width. Empties the numBands x 32 records.
  // Throws KXUtilException(8) when its state cannot be allocated.
  SubblockEncode(const SubblockImageInfo& info, int32_t* const* coefs, ZG3PlaneData* planes, int stride, int column,
                 int row);

  // Codes every band; with skip every plane stays absent. 0, 2012, or 2020 for a
  // coefficient of -2^31.
  KX_STATUS encode(const MSE_LUT& lut, bool skip);
  KX_STATUS bac_bypass_encode_one_plane(const uint8_t* decisions, const uint8_t* end, uint16_t value, uint16_t band,
                                        uint8_t plane);

private:
  SubblockImageInfo m_info;
  int32_t* const* m_coefs;
  ZG3PlaneData* m_planes;
  ptrdiff_t m_stride;
  ptrdiff_t m_offset;
  ZG3SubblockScratch m_scratch;
  KXMQEncoder m_contexts;
};

}  // namespace Kestrimond
