// Copies rectangles out of uncompressed pixel-interleaved and line-interleaved rows
// into band-sequential planes (band b at b x rows x columns samples). Offsets are
// formed in 64 bits; a failed seek throws its status, a short read 7014, a missing
// buffer 8. Callers check the rectangle against the image first.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "readers/OldImageReader.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

enum extract_raw_enum : int32_t {
  KX_EXTRACT_RGB = 0,
  KX_EXTRACT_BGR = 1,
  KX_EXTRACT_XRGB = 2,
  KX_EXTRACT_XBGR = 3,
  KX_EXTRACT_SINGLE = 4,
};

namespace rawExtractDetail {

// Seeks to an absolute position and fills data completely or throws, so the extractors below never
// go on with a partly read row. The two limits match the signed 64-bit seek and the 32-bit read
// count; without them the casts would wrap to another position or a shorter read.
inline void readAt(KXIOStreamInf& stream, uint64_t offset, void* data, uint64_t bytes) {
  if (offset > uint64_t(std::numeric_limits<int64_t>::max()) || bytes > std::numeric_limits<uint32_t>::max())
    throw KXUtilException(KX_STS_ImageCannotReadFile);
  const KX_STATUS status = stream.seek(int64_t(offset), KX_IO_SEEK_START);
  if (status != KX_STS_Success) throw KXUtilException(status);
  if (stream.read(static_cast<uint8_t*>(data), uint32_t(bytes)) != bytes)
    throw KXUtilException(KX_STS_ImageCannotReadFile);
}

}  // namespace rawExtractDetail

// Pixel-interleaved rows of n samples per pixel; rowStride 0 means width x n samples.
template <class T>
void extract_raw(KXIOStreamInf& stream, const ImageRect& rect, int32_t width, uint32_t /*height*/,
                 uint32_t n, uint64_t header, T* buffer, int32_t mode, uint64_t rowStride) {
  // The copy loops step through a row by a fixed 4, 3 or 1 samples, so the sample count must agree
  // with the mode before anything is read.
  if ((mode == KX_EXTRACT_XRGB || mode == KX_EXTRACT_XBGR) && n != 4) throw KXUtilException(KX_STS_ImageBadLayout);
  if ((mode == KX_EXTRACT_RGB || mode == KX_EXTRACT_BGR) && n != 3) throw KXUtilException(KX_STS_ImageBadLayout);
  if (mode == KX_EXTRACT_SINGLE && n != 1) throw KXUtilException(KX_STS_ImageBadLayout);
  // Reached with n of 0 only for a mode outside the five named ones, since those have had their
  // count checked above.
  if (n == 0) throw KXUtilException(KX_STS_ImageBadLayout);
  // The default assumes rows without padding: width 1000, n 3 and 2-byte samples give 6000 bytes.
  if (rowStride == 0) rowStride = uint64_t(width) * n * sizeof(T);
  const uint64_t cols = uint64_t(rect.numCols());
  const uint64_t rows = uint64_t(rect.numRows());
  // Distance in samples between the same pixel in two neighbouring bands. With 4 columns and 2
  // rows it is 8, so row 1, column 2 of band 2 lands at 2 x 8 + 4 + 2 = 22.
  const uint64_t plane = cols * rows;
  const uint64_t rowBytes = cols * n * sizeof(T);
  // One row of scratch space serves the whole rectangle, and the smart pointer frees it when a
  // read throws.
  std::unique_ptr<T[]> row(new (std::nothrow) T[cols * n]);
  if (row == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t r = uint64_t(rect.firstRow) + i;
    // The seek is absolute for every row, so padding at the end of a row is stepped over. With
    // header 100, stride 6000, row 2, column 10, n 3 and 2-byte samples the offset is 100 + 12000
    // + 60 = 12160.
    rawExtractDetail::readAt(stream, header + r * rowStride + uint64_t(rect.firstCol) * n * sizeof(T), row.get(),
                             rowBytes);
    T* out = buffer + i * cols;
    const T* in = row.get();
    switch (mode) {
      case KX_EXTRACT_SINGLE:
        std::memcpy(out, in, cols * sizeof(T));
        break;
      case KX_EXTRACT_RGB:
      case KX_EXTRACT_BGR: {
        const bool bgr = mode == KX_EXTRACT_BGR;
        for (uint64_t c = 0; c < cols; ++c, in += 3) {
          // Plane 0 receives red in both orders: it is sample 0 of an RGB pixel and sample 2 of a
          // BGR pixel.
          out[c] = in[bgr ? 2 : 0];
          out[plane + c] = in[1];
          out[2 * plane + c] = in[bgr ? 0 : 2];
        }
        break;
      }
      case KX_EXTRACT_XRGB:
      case KX_EXTRACT_XBGR: {
        const bool xbgr = mode == KX_EXTRACT_XBGR;
        for (uint64_t c = 0; c < cols; ++c, in += 4) {
          // Sample 0 is the filler and is dropped. Red is then sample 1 in XRGB and sample 3 in
          // XBGR, while green stays at 2.
          out[c] = in[xbgr ? 3 : 1];
          out[plane + c] = in[2];
          out[2 * plane + c] = in[xbgr ? 1 : 3];
        }
        break;
      }
      default:
        // Other modes keep the file's band order and write all n bands, so the buffer needs room
        // for n planes.
        for (uint64_t c = 0; c < cols; ++c, in += n)
          for (uint32_t k = 0; k < n; ++k) out[k * plane + c] = in[k];
        break;
    }
  }
}

// Line-interleaved rows of n bands; file band k goes to band k for the first three.
template <class T>
void extract_raw_RGB_BIL(KXIOStreamInf& stream, const ImageRect& rect, int32_t width, uint32_t /*height*/,
                         uint32_t n, uint64_t header, T* buffer) {
  const uint64_t cols = uint64_t(rect.numCols());
  const uint64_t rows = uint64_t(rect.numRows());
  const uint64_t plane = cols * rows;
  // With fewer than three bands the planes that have no source are left as the caller passed them.
  const uint32_t bands = n < 3 ? n : 3;
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t r = uint64_t(rect.firstRow) + i;
    // Band k of row r is line r x n + k of the file. Width 100, n 4, row 2, band 1, column 5 and
    // 2-byte samples give (5 + 100 x 9) x 2 = 1810 bytes past the header. Samples are already
    // contiguous, so they go straight into the plane.
    for (uint32_t k = 0; k < bands; ++k)
      rawExtractDetail::readAt(stream, header + (uint64_t(rect.firstCol) + uint64_t(width) * (r * n + k)) * sizeof(T),
                               buffer + k * plane + i * cols, cols * sizeof(T));
  }
}

// Line-interleaved rows of four bands; file bands 0, 1, 2 go to bands 2, 1, 0.
template <class T>
void extract_raw_BRGX_BIL(KXIOStreamInf& stream, const ImageRect& rect, int32_t width, uint32_t /*height*/,
                          uint32_t n, uint64_t header, T* buffer) {
  // The line arithmetic below uses a literal 4 for the bands in a row.
  if (n != 4) throw KXUtilException(KX_STS_ImageBadLayout);
  const uint64_t cols = uint64_t(rect.numCols());
  const uint64_t rows = uint64_t(rect.numRows());
  const uint64_t plane = cols * rows;
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t r = uint64_t(rect.firstRow) + i;
    // The loop stops before file band 3, which is not read.
    for (uint32_t k = 0; k < 3; ++k)
      rawExtractDetail::readAt(stream, header + (uint64_t(rect.firstCol) + uint64_t(width) * (r * 4 + k)) * sizeof(T),
                               buffer + (2 - k) * plane + i * cols, cols * sizeof(T));
  }
}

}  // namespace Kestrimond
