// The inverse wavelet transform of one scene, streamed: rows come out in order, two at a
// time, and each level holds only a few buffered rows of the columns the scene's rectangle
// depends on. The result equals that of transforming the whole image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/kx_status.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_waveletLifting.h"

namespace Kestrimond {

// Where subband coefficient lines come from. get_line sets out[b], for every band, to the
// coefficients of columns x0..x1 of the subband's row; they stay valid until the next call
// for the same subband. A subband number at or beyond the subband count leaves out as it is.
class ZG3CoefficientSource {
public:
  virtual ~ZG3CoefficientSource() = default;
  virtual KX_STATUS get_line(int32_t* out[], uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) = 0;
};

class PipeSeg;

class Pipe {
public:
  // levels > 0 levels to rebuild onto an output image of height x width at level G (the
  // image has levels + G levels; levels above that count are synthetic, with zero details).
  // Null when the output is 2 samples or less either way, there is no band, the rectangle
  // is not inside the output, or memory runs out.
  static std::unique_ptr<Pipe> create(uint8_t levels, uint32_t height, uint32_t width, uint16_t bands,
                                      const ZG3Rect& rect, int8_t G);
  // The single-level form: rows come straight from subband 0 plus subband 1.
  static std::unique_ptr<Pipe> create(uint32_t height, uint32_t width, int8_t G, uint16_t bands,
                                      uint8_t imageLevels);
  ~Pipe();

  // Writes rows rect.y0..rect.y1, columns rect.x0..rect.x1, of band b into out[b], row r at
  // (r - rect.y0) * stride. Calls ask for consecutive rows in increasing order.
  KX_STATUS fillPipe(const ZG3Rect& rect, int32_t* out[], uint32_t stride, ZG3CoefficientSource& source);

private:
  Pipe() = default;

  uint8_t m_numLevels = 0;
  int8_t m_outputLevel = 0;
  uint16_t m_numBands = 0;
  uint8_t m_imageLevels = 0;
  uint32_t m_height = 0;
  uint32_t m_width = 0;
  ZG3Rect m_rect;
  // Index 0 the coarsest rebuilt level.
  std::vector<std::unique_ptr<PipeSeg>> m_segs;
  std::vector<int32_t*> m_lines;
};

}  // namespace Kestrimond
