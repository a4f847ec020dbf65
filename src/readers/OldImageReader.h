// The older image parsers (DOQ, LAN, Sun raster) and the adapter that presents one of
// them as an image stage. An Image describes an uncompressed raster and copies
// rectangles of it into band-sequential planes; every rectangle is checked against the
// image before any byte is read, so a parser never addresses outside its raster.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_geoImageReader.h"
#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIGeoCoord;
class KXIMetadataDatabase;
class KXIPixel;
class KXIPixelLookupTable;
class KXReusableBuffer;

// Inclusive full-resolution bounds of an extraction: columns, then rows.
struct ImageRect {
  int32_t firstCol;
  int32_t lastCol;
  int32_t firstRow;
  int32_t lastRow;

  int64_t numCols() const { return int64_t(lastCol) - firstCol + 1; }
  int64_t numRows() const { return int64_t(lastRow) - firstRow + 1; }
};

class Image {
public:
  Image();
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  uint32_t getNumBands() const { return m_numBands; }
  int32_t getWidth() const { return m_width; }
  uint32_t getHeight() const { return m_height; }
  KXIDataType getDataType() const { return m_dataType; }
  KXIColorSpace getColorSpace() const { return m_colorSpace; }
  const KXIPixelLookupTable* getColorLookUp() const { return m_colorLookUp; }
  const KXIPixel* getBackgroundColor() const { return m_backgroundColor; }
  int64_t getPhysicalFileSize() const { return m_physicalFileSize; }
  bool isSelective() const { return m_selective; }
  bool supportsDetailedGeometry() const { return m_hasDetailedGeometry; }
  const KXIGeoCoord* getDetailedGeometry() const { return m_detailedGeometry; }
  bool supportsGlobalDynRange() const { return m_hasGlobalDynRange; }

  // Stored values, else the natural range of 8-bit, 16-bit and float samples; other
  // data types leave an output without a stored value unchanged.
  void getGlobalDynRanges(double& min, double& max) const;
  // Throws KXUtilException(8) when a holder cannot be allocated.
  void setGlobalDynRanges(double min, double max);
  // Throws 7004 (colour space), 7005 (band count) or 8.
  void setBackgroundColor(const KXIPixel& pixel);

  // Band b's plane starts at b x rows x columns samples; throw KXUtilException on
  // failure. The base forms throw 7008, 7007 and 7006.
  virtual void pixelExtract(const ImageRect& rect, uint8_t* buffer);
  virtual void pixelExtract(const ImageRect& rect, uint16_t* buffer);
  virtual void pixelExtract(const ImageRect& rect, float* buffer);
  virtual void getMetadata(KXIMetadataDatabase& db);

  // Ends the adapter's hold on the image: deletes it, or drops the reference of an
  // image that is also shared as a reference-counted object.
  virtual void dispose() { delete this; }

protected:
  // Throws KXUtilException(3) unless the rectangle lies inside the image.
  void checkRect(const ImageRect& rect) const;

  uint32_t m_numBands = 0;
  int32_t m_width = 0;
  uint32_t m_height = 0;
  KXIDataType m_dataType = KXI_DATATYPE_UINT8;
  bool m_selective = true;
  int64_t m_physicalFileSize = 0;
  bool m_hasDetailedGeometry = false;
  bool m_hasGlobalDynRange = false;
  KXIColorSpace m_colorSpace = KXI_COLORSPACE_INVALID;
  KXIPixel* m_backgroundColor = nullptr;
  KXIPixelLookupTable* m_colorLookUp = nullptr;
  KXIGeoCoord* m_detailedGeometry = nullptr;
  double* m_globalMax = nullptr;
  double* m_globalMin = nullptr;
};

// Image stage over an Image: properties copied once by init, strips extracted at full
// resolution into a reusable band-sequential buffer.
class OldImageReader : public KXIGeoImageReader {
public:
  ~OldImageReader() override;

  const char* getSourceName() const override;
  const KXFileSpec* getFileSpec() const { return m_fileSpec; }
  Image* getImage() const { return m_image; }

protected:
  OldImageReader();

  // Takes the image over (disposed with the reader).
  void setImage(Image* image);
  KX_STATUS init(const KXFileSpec& spec, bool useWorldFile);

  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override { return KX_STS_Success; }

private:
  Image* m_image = nullptr;
  KXReusableBuffer* m_sampleBuffer = nullptr;
  void** m_bandPointers = nullptr;
  KXFileSpec* m_fileSpec = nullptr;
};

}  // namespace Kestrimond
