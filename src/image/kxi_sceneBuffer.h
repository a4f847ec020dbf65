// Band-sequential sample storage of one strip or scene, or a window onto planes held
// by someone else. Sample (col, row) of band b lies at planes[b] + (col + row *
// totalCols) * size of band b; operations touch only the window's samples. Byte
// offsets are formed in 64 bits, so planes of more than 4 G samples are addressed
// correctly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/kxi_pixel.h"
#include "support/kx_status.h"

enum KXIPixelFillMethod : uint32_t {
  KXI_PIXELFILL_HARD = 0,
  KXI_PIXELFILL_FUZZY = 1,
  KXI_PIXELFILL_NO_MASK = 2,
};

namespace Kestrimond {

class KXIMask;
class KXIMaskSource;
class KXIOStreamInf;
class KXIScene;

class KXISceneBuffer {
public:
  // The fuzzy threshold that goes with KXI_PIXELFILL_FUZZY.
  static constexpr double DefaultFuzzyThreshold = 16.0;

  // A whole buffer. With planes, takes the caller's plane origins and owns nothing;
  // without, allocates zero-filled planes of totalCols x rows samples (totalCols 0
  // means cols). Throws KXUtilException(8) when an allocation fails.
  KXISceneBuffer(const KXIPixel& pixel, unsigned cols, unsigned rows, void** planes = nullptr, unsigned totalCols = 0);
  // A cols x rows window at (colOffset, rowOffset) of planes with stride totalCols.
  // Without planes, allocates totalCols x totalRows samples per band and the window
  // starts at their first sample.
  KXISceneBuffer(const KXIPixel& pixel, unsigned totalCols, unsigned totalRows, unsigned colOffset,
                 unsigned rowOffset, unsigned cols, unsigned rows, void** planes);
  // Windows onto another buffer's window (to its end, or of the given size). The
  // parent must outlive the window.
  KXISceneBuffer(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset);
  KXISceneBuffer(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset, unsigned cols, unsigned rows);
  ~KXISceneBuffer();
  KXISceneBuffer(const KXISceneBuffer&) = delete;
  KXISceneBuffer& operator=(const KXISceneBuffer&) = delete;

  unsigned short getNumBands() const { return m_numBands; }
  unsigned getNumCols() const { return m_numCols; }
  unsigned getNumRows() const { return m_numRows; }
  unsigned getTotalNumCols() const { return m_totalNumCols; }
  uint64_t getNumPixels() const { return uint64_t{m_numCols} * m_numRows; }
  const KXIPixel& getPixelProps() const { return *m_pixel; }
  void** getBSQData() const { return m_planes; }
  void* getBandData(unsigned short band) const { return m_planes[band]; }
  void* getSample(unsigned col, unsigned row, unsigned short band) const;
  unsigned short getSourceBandIndex(unsigned short band) const;
  // The first band whose sample has that source band index; 0xFFFF when none.
  unsigned short getDestinationBandIndex(unsigned short sourceBand) const;

  // value rounded up to a multiple of alignment (0 and 1 leave it unchanged).
  static unsigned addAlignment(unsigned value, unsigned alignment);

  // 50018, 50017 or 50016 when pixel does not match this buffer without alpha.
  KX_STATUS checkImpedance(const KXIPixel& pixel) const;

  void zero(unsigned short band);
  void zero();
  // The value for band b is pixel's sample at band b's source band index. The
  // single-band forms do nothing when pixel lacks that sample.
  void fill(const KXIPixel& pixel, unsigned short band);
  KX_STATUS fill(const KXIPixel& pixel);
  void applyMask(const KXIMask& mask, const KXIPixel& pixel, unsigned short band);
  KX_STATUS applyMask(const KXIMask& mask, const KXIPixel& pixel);

  // Copies source's band sourceBand over the common top-left area, under the mask's
  // runs when a mask is given (rows the mask lacks copy nothing).
  KX_STATUS importDataBand(unsigned short band, const KXISceneBuffer& source, unsigned short sourceBand,
                           const KXIMask* mask);
  KX_STATUS importDataBand(unsigned short band, const KXISceneBuffer& source, unsigned short sourceBand);

  // Packed memory: BIP interleaves the bands of each pixel; BSQ stores all rows of
  // band 0, then of band 1, ...; each band with its own sample size.
  KX_STATUS importDataBIP(const void* data);
  KX_STATUS importDataBSQ(const void* data);
  KX_STATUS importDataBSQ(void** planes);
  // Null arguments are allocated and handed to the caller, who frees the pointer
  // array with delete[] and each plane or block with delete[] as unsigned char.
  KX_STATUS exportDataBSQ(void**& planes) const;
  KX_STATUS exportDataBSQ(void*& block) const;
  // 50001 when a band's samples are neither 1, 2 nor 4 bytes.
  KX_STATUS exportDataBIP(void*& block) const;
  // Sample (col, row) of band b goes to dest + b * bandStride + row * rowStride +
  // col * pixelStride.
  KX_STATUS exportData(void* dest, size_t pixelStride, size_t rowStride, size_t bandStride) const;

  // Streams: a short transfer fails with the stream's last error, or with 50006
  // (read) or 50005 (write) when the stream reports none.
  KX_STATUS exportDataBIP(KXIOStreamInf& stream) const;
  KX_STATUS exportDataBSQ(KXIOStreamInf& stream) const;
  KX_STATUS importDataBIP(KXIOStreamInf& stream);
  KX_STATUS importDataBSQ(KXIOStreamInf& stream);

  // Reverses the bytes of every 2-, 4- and 8-byte window sample.
  void byteSwap();

  // Copies (or, with blend, composites "over") src into this buffer's window over the
  // top-left overlap, under mask when given.
  KX_STATUS importData(const KXIMask* mask, const KXISceneBuffer& src, bool blend);
  KX_STATUS importData(const KXISceneBuffer& src);
  // Writes the source pixels that pass the fill method's validity test and lie in
  // the mask source's mask for scene.
  KX_STATUS mergeData(KXIPixelFillMethod fillMethod, const KXISceneBuffer& src, const KXIPixel* srcNoData,
                      const KXIPixel* dstNoData, KXIMaskSource* maskSource, const KXIScene& scene, double threshold,
                      bool blend);
  KX_STATUS mergeData(KXIPixelFillMethod fillMethod, const KXISceneBuffer& src, const KXIPixel* srcNoData,
                      const KXIPixel* dstNoData, double mag, double threshold, bool blend);
  // Builds the validity mask of a merge of src into dst (one row per merged row).
  static KX_STATUS buildMask(KXIPixelFillMethod fillMethod, double mag, double threshold, bool blend,
                             const KXISceneBuffer& dst, const KXIPixel* dstNoData, const KXISceneBuffer& src,
                             const KXIPixel* srcNoData, KXIMask& mask);

private:
  void initPlanes(const KXIPixel& pixel);
  void allocOwnedPlanes(size_t samplesPerPlane);
  void makeWindow(const KXISceneBuffer& buffer, unsigned colOffset, unsigned rowOffset);
  size_t sampleSize(unsigned short band) const;
  unsigned char* row(unsigned short band, unsigned r) const;
  size_t packedBytes() const;
  KX_STATUS importFromStream(KXIOStreamInf& stream, bool bip);
  // Copies the band's window rows to dest with the given byte strides.
  void exportDataBand(unsigned short band, unsigned char* dest, size_t pixelStride, size_t rowStride) const;

  unsigned short m_numBands;
  KXIPixel* m_pixel;
  unsigned m_numCols;
  unsigned m_numRows;
  unsigned m_totalNumCols;
  void** m_planes;
  bool m_ownsPlanes;
};

}  // namespace Kestrimond
