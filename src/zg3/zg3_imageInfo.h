// The description of one coded ZG3/ZG4 image (size, levels, bands, sample type, colour,
// quantization, subband and subblock geometry, virtual crop) and the projections of
// rectangles between resolution levels. Geometry read from a file is checked by
// checkGeometry before any table or buffer is sized from it.
#pragma once

#include <cstdint>
#include <memory>

#include "image/kxi_geomRect.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

typedef KXIGeomRect<int, true> ZG3Rect;

class ZG3ImageInfo {
public:
  struct SubbandInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t numSubblockRows = 0;
    uint16_t numSubblockCols = 0;
  };

  struct QuantizationInfo {
    QuantizationInfo();
    float minimum;
    float maximum;
    float spare;
    float step;
  };

  static const uint8_t s_maxNumLevels = 62;

  ZG3ImageInfo();
  // Deep copy; throws KXUtilException(8) when a table cannot be rebuilt.
  ZG3ImageInfo(const ZG3ImageInfo& other);
  ZG3ImageInfo& operator=(const ZG3ImageInfo&) = delete;
  ~ZG3ImageInfo() = default;

  bool operator==(const ZG3ImageInfo& other) const;
  bool operator!=(const ZG3ImageInfo& other) const { return !(*this == other); }

  KX_STATUS setup_subbands();
  KX_STATUS setQuantizationInfo(const QuantizationInfo* info, bool check);
  const QuantizationInfo* getQuantizationInfo() const { return quantization.get(); }
  const SubbandInfo* getSubbands() const { return subbands.get(); }

  // Refuses geometry that no valid file holds or that would overflow the 32-bit sizes
  // of the decoder's buffers: 2028 for sizes, 2027 for level counts; 0 otherwise.
  KX_STATUS checkGeometry() const;
  // The same for the crop rectangle and level shift of a virtual image.
  KX_STATUS checkCrop() const;

  static uint32_t calcMaxNLev(uint32_t width, uint32_t height);
  uint32_t getNumPrecisionBitsOfRange() const;
  uint32_t getDomainBytes() const { return ZG3Type::getNumBytes(dataType); }
  uint32_t getDomainBitsOfPrecision() const { return ZG3Type::getNumBitsPrecision(dataType); }

  uint32_t getSubblockIndex(uint8_t subband, uint16_t row, uint16_t col) const;
  void getSubblockRowCol(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& col) const;
  void getSubblockWidthHeight(uint8_t subband, uint32_t index, uint16_t& width, uint16_t& height) const;
  void getSubblockInfo(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& col, uint16_t& width,
                       uint16_t& height) const;
  void getSubblockSupport(uint8_t subband, uint32_t index, ZG3Rect& rect) const;

  KX_STATUS projectSupportToScale(int level, const ZG3Rect& rect, bool isVirtual, ZG3Rect& out) const;
  KX_STATUS getSupportAtScale(int level, bool virtualLevel, bool virtualSupport, ZG3Rect& out) const;

  uint32_t imageNumber = 0xFFFFFFFF;
  uint8_t numLevels = 0;
  int32_t width = 0;
  uint32_t height = 0;
  uint16_t subblockSize = 0;
  uint16_t numBands = 0;
  uint8_t numBitplanes = 0;
  ZG3DataType dataType = ZG3_DATATYPE_NONE;
  std::unique_ptr<QuantizationInfo[]> quantization;
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  uint32_t colorSpace = 0;
  uint32_t codingColorSpace = 0;
  uint32_t colorTransform = 254;
  uint32_t aux1 = 5;
  uint32_t aux2 = 0;
  uint32_t auxWord = 254;
  uint32_t aux3 = 3;
  uint32_t aux4 = 0;
  uint8_t numSubbands = 0;
  uint64_t numSubblocks = 0;
  std::unique_ptr<SubbandInfo[]> subbands;
  ZG3Rect cropRect;
  int8_t levelShift = 0;
  bool cropped = false;
  bool locked = false;
  uint8_t keyIdBytes = 0;
  bool optimizable = false;
  uint32_t planesetOrder = 0;
  uint32_t planesetStyle = 5;
};

class ZG3Projectors {
public:
  ZG3Projectors() = delete;

  static void projectRect(const ZG3Rect& rect, int level, ZG3Rect& out);
  static KX_STATUS projectImageDims(const int32_t dim[2], int level, int32_t out[2]);
  static KX_STATUS projectVirtualSupportNew(const ZG3Rect& rect, int level, const ZG3Rect& bounds, int level2,
                                            ZG3Rect& out);
  static bool isValidSupport(int32_t width, int32_t height, const ZG3Rect& rect, int level);
  static void clampToZero(ZG3Rect& rect);
  static KX_STATUS clipAtScale(int32_t width, int32_t height, ZG3Rect& rect, int level);
  static KX_STATUS projectSupportForDecode(const ZG3Rect& rect, int level, int shift, const ZG3Rect& crop,
                                           int32_t width, int32_t height, bool clip, ZG3Rect& out);
  static KX_STATUS projectSupportForDecode(const ZG3Rect& rect, int level, const ZG3ImageInfo& info, bool clip,
                                           ZG3Rect& out);
  // src is a rectangle of the image (full size dims) at level b - a; the result is its
  // support at level b.
  static KX_STATUS projectVirtualSupportOld(const ZG3Rect& src, int a, const int32_t dims[2], int b, ZG3Rect& dst);
};

}  // namespace Kestrimond
