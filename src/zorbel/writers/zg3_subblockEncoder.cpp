/*
 * Turns one subblock's coefficients into plane records and back, band by band, and supplies the
 * distortion table that encoding uses. The coding loops themselves are zg3 functions; the classes
 * here hold the geometry, the scratch state reused for each band and the offsets into the arrays.
 * Constructors throw when a size projection or an allocation fails, while decode and encode return
 * a status and stop at the first band that fails.
 */
#include "zorbel/writers/zg3_subblockEncoder.h"

#include "support/kx_utilException.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

MSE_LUT::MSE_LUT() {
  m_table[0] = 1.0f;
  // For i = 64, magnitude 1.5, the first formula gives 192 * 192 / 16384 = 2.25, the whole squared
  // magnitude, as the reconstruction point is hit exactly. The second gives (0 - 32 * 32) / 4096 =
  // -0.25: entries can be negative, because refining may move the midpoint away from the true
  // value.
  for (int i = 0; i < 128; ++i) {
    // Becoming significant: the error drops from the magnitude 1.f (seven fraction
    // bits i) to its distance from the reconstruction point 1.5.
    m_table[1 + i] = static_cast<float>(((i + 128) * (i + 128) - (i - 64) * (i - 64)) / 16384.0);
    // Refinement: the error drops from the distance to the old interval's midpoint to
    // the distance to the new, half-size interval's midpoint.
    m_table[129 + i] = static_cast<float>(((i - 64) * (i - 64) - (i % 64 - 32) * (i % 64 - 32)) / 4096.0);
  }
}

float MSE_LUT::band_weight(unsigned subband) {
  if (subband == 0) return 1.0f;
  float weight = 1.0f;
  // Subbands are numbered four to a level from 1 on. Subband 7 has level 1 and orientation 2, so
  // its weight is 0.25 * 0.25 = 0.0625.
  for (unsigned level = (subband - 1) / 4; level > 0; --level) weight *= 0.25f;
  static const float orientation[4] = {1.0f, 0.25f, 0.25f, 0.0625f};
  return weight * orientation[(subband - 1) % 4];
}

namespace {

// Throws instead of returning a status because it feeds a base class initialiser, which needs a
// finished geometry.
ZG3SubblockGeometry geometryOf(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock) {
  ZG3SubblockGeometry g;
  if (KX_STATUS status = zg3SubblockGeometryOf(info, subband, subblock, g)) throw KXUtilException(status);
  return g;
}

}  // namespace

SubblockImageInfo::SubblockImageInfo(const ZG3ImageInfo& info, uint8_t subband, uint32_t subblock, uint16_t numBands)
    : ZG3SubblockGeometry(geometryOf(info, subband, subblock)), numBands(numBands) {}

SubblockDecode::SubblockDecode(const SubblockImageInfo& info) : m_info(info) {
  if (m_scratch.reserve(info, false)) throw KXUtilException(KX_STS_OutOfMemory);
}

KX_STATUS SubblockDecode::decode(const ZG3PlaneData* planes, int32_t* const* coefs, unsigned column, unsigned stride,
                                 bool reconstruct) {
  for (uint16_t b = 0; b < m_info.numBands; ++b) {
    const KX_STATUS status = zg3DecodeSubblockBand(m_info, planes + static_cast<size_t>(b) * 32, coefs[b] + column,
                                                   stride, m_scratch, reconstruct);
    if (status) return status;
  }
  return KX_STS_Success;
}

// Keeps the coefs and planes pointers without copying the arrays, so both must outlive the
// encoder.
SubblockEncode::SubblockEncode(const SubblockImageInfo& info, int32_t* const* coefs, ZG3PlaneData* planes, int stride,
                               int column, int row)
    : m_info(info), m_coefs(coefs), m_planes(planes) {
  m_stride = stride == -1 ? info.width : stride;
  // With width 64, stride -1, column 3 and row 2 the offset is 3 + 2 * 64 = 131; it is the same
  // for every band.
  m_offset = column + static_cast<ptrdiff_t>(row) * m_stride;
  for (size_t i = 0; i < static_cast<size_t>(info.numBands) * 32; ++i) m_planes[i].clear();
  if (m_scratch.reserve(info, true)) throw KXUtilException(KX_STS_OutOfMemory);
}

KX_STATUS SubblockEncode::encode(const MSE_LUT& lut, bool skip) {
  // The constructor has already emptied the records, so returning here leaves every plane absent.
  if (skip) return KX_STS_Success;
  for (uint16_t b = 0; b < m_info.numBands; ++b) {
    const KX_STATUS status = zg3EncodeSubblockBand(m_info, m_coefs[b] + m_offset, m_stride, lut.data(), m_scratch,
                                                   m_contexts, m_planes + static_cast<size_t>(b) * 32);
    if (status) return status;
  }
  return KX_STS_Success;
}

KX_STATUS SubblockEncode::bac_bypass_encode_one_plane(const uint8_t* decisions, const uint8_t* end, uint16_t value,
                                                      uint16_t band, uint8_t plane) {
  if (band >= m_info.numBands || plane >= 32) return KX_STS_ZorbelBadArgument;
  return zg3PackRawPlane(decisions, end, value, m_planes[static_cast<size_t>(band) * 32 + plane]);
}

}  // namespace Kestrimond
