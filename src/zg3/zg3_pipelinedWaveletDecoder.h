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
  // Columns x0..x1 of one subband row. lastRow: the last row of the subband the level
  // will ask for (see prefetch). rowsAhead: how many blocks of the later rows (a source's
  // unit of decoding) a source may hold early at once.
  struct LineRequest {
    uint8_t subband;
    uint32_t row;
    uint32_t x0;
    uint32_t x1;
    uint32_t lastRow = UINT32_MAX;
    uint32_t rowsAhead = 1;
  };

  virtual ~ZG3CoefficientSource() = default;
  virtual KX_STATUS get_line(int32_t* out[], uint8_t subband, uint32_t row, uint32_t x0, uint32_t x1) = 0;
  // The lines a level asks for next, all of them, before it asks: a source may prepare
  // them together. Invalidates what earlier get_line calls for those subbands returned.
  // ahead: the level will go on to ask for every later row of these subbands up to each
  // request's lastRow, over the same columns, so a source may start on them early.
  virtual KX_STATUS prefetch(const LineRequest* requests, uint32_t count, bool ahead) {
    (void)requests;
    (void)count;
    (void)ahead;
    return 0;
  }
  // True when every coefficient of the subband is zero (a source that cannot tell says
  // false): the pipe neither asks for its lines nor adds them in.
  virtual bool isZero(uint8_t subband) {
    (void)subband;
    return false;
  }
};

class PipeSeg;

class Pipe {
public:
  // levels > 0 levels to rebuild onto an output image of height x width at level G (the
  // image has levels + G levels; levels above that count are synthetic, with zero details).
  // Null when the output is 2 samples or less either way, there is no band, the rectangle
  // is not inside the output, or memory runs out. The finest level announces its later
  // rows to the source (LineRequest::lastRow), and so does every level whose rows, with
  // their lifting support, are at most aheadLength samples long. On a small scene, whose
  // finest rows are at most smallLength samples long, those levels let the source hold two
  // blocks of them early (LineRequest::rowsAhead).
  static std::unique_ptr<Pipe> create(uint8_t levels, uint32_t height, uint32_t width, uint16_t bands,
                                      const ZG3Rect& rect, int8_t G, uint32_t aheadLength = 0,
                                      uint32_t smallLength = 0);
  // The single-level form: rows come straight from subband 0 plus subband 1.
  static std::unique_ptr<Pipe> create(uint32_t height, uint32_t width, int8_t G, uint16_t bands,
                                      uint8_t imageLevels);
  ~Pipe();

  // Writes rows rect.y0..rect.y1, columns rect.x0..rect.x1, of band b into out[b], row r at
  // (r - rect.y0) * stride. Calls ask for consecutive rows in increasing order.
  KX_STATUS fillPipe(const ZG3Rect& rect, int32_t* out[], uint32_t stride, ZG3CoefficientSource& source);
  // The same rows without a copy: out[(r - rect.y0) * bands + b] points at columns
  // rect.x0.. of row r of band b, valid until the next call. Sets lent to false (and does
  // nothing) when the rows cannot be lent: no level is rebuilt, a correction band that is
  // not zero is added in, or the rows are not one pair of the finest level.
  KX_STATUS lendRows(const ZG3Rect& rect, const int32_t* out[], ZG3CoefficientSource& source, bool& lent);

private:
  Pipe() = default;
  // The correction subband of the first level not rebuilt (past the last subband where every
  // level is rebuilt).
  uint32_t correctionSubband() const { return 4u * m_numLevels + 1; }
  // Whether the output rows take the correction of the first level not rebuilt: the image
  // has one and the source does not know it to be zero.
  bool addsCorrection(ZG3CoefficientSource& source) const;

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

class KXISceneBuffer;
class DecodeBase;

// Strip delivery of one scene: the pipe produces rows two at a time, which are copied,
// clamped to the dynamic range (integer bands) or scaled (float bands), into the strips'
// buffers; rows produced beyond a strip wait for the next one.
class PipelinedWaveletDecoder {
public:
  // rect is the scene's part of the output image (height x width at output level G);
  // levelsToRebuild is the image's level count minus G. Null when the pipe cannot be
  // built or memory runs out.
  static std::unique_ptr<PipelinedWaveletDecoder> create(const ZG3Rect& rect, uint8_t levelsToRebuild,
                                                         uint32_t height, uint32_t width, uint16_t bands, int8_t G,
                                                         DecodeBase& source);
  virtual ~PipelinedWaveletDecoder();

  // 2012 when the row buffer cannot be allocated, else the status of the first fill.
  KX_STATUS begin(uint32_t stripHeight, int32_t min, int32_t max);
  // Fills the buffer, from its first row and column, with rows rect.y0..rect.y1 and
  // columns rect.x0..rect.x1 (output-level coordinates, inside the scene); strips come
  // in order.
  KX_STATUS decodeStrip(const ZG3Rect& rect, KXISceneBuffer& buffer);
  // Copies rows sourceRow.. of the row buffer (columns from colOffset on, as many as the
  // buffer is wide) to the buffer from destinationRow on.
  KX_STATUS copyOutBuffer(KXISceneBuffer& buffer, uint32_t rows, uint32_t destinationRow, uint32_t sourceRow,
                          uint32_t colOffset = 0);
  KX_STATUS end();

private:
  PipelinedWaveletDecoder(const ZG3ImageInfo& info, DecodeBase& source, uint16_t bands, const ZG3Rect& rect);
  // Produces rows first..last into the row buffer.
  KX_STATUS fill(int32_t first, int32_t last);

  const ZG3ImageInfo& m_info;
  DecodeBase& m_source;
  uint32_t m_stripHeight = 0;
  int32_t m_min = 0;
  int32_t m_max = 0;
  uint16_t m_numBands;
  ZG3Rect m_rect;
  std::unique_ptr<Pipe> m_pipe;
  std::vector<int32_t> m_rowBlock;  // rows the pipe does not lend, band after band
  std::vector<int32_t*> m_rows;
  std::vector<const int32_t*> m_rowPointers;  // [row * bands + band]: the rows produced
  uint32_t m_rowsPerFill = 2;
  uint32_t m_firstPending = 0;  // index in the row buffer
  uint32_t m_numPending = 0;
  int32_t m_lastProduced = -1;
};

}  // namespace Kestrimond
