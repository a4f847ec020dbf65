// Georeference record of a ZG3/ZG4 image and its pixel records.
#include "zg3/zg3_georef.h"

#include <new>

#include "support/kx_utilException.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Serializes the georeference data as a flag byte followed by just the parts whose bits are set,
// in a fixed order: six doubles, the Z number, the no-data pixel, the background pixel. write and
// read must keep that order in step, since the stream carries no tags or lengths to resynchronize
// on. Both hand the pixels to writePixel and readPixel, which work on the same stream right after
// the scalar fields. The object owns its two pixels, and the setters and the copy operations store
// deep copies made through setPixel. For example, corners plus a no-data pixel give flags 0x1 |
// 0x4 = 5.
constexpr uint8_t kFlagGeo = 0x1;
constexpr uint8_t kFlagZ = 0x2;
constexpr uint8_t kFlagNoData = 0x4;
constexpr uint8_t kFlagBackground = 0x8;

// A null result means either a null source or a failed allocation; setPixel rules out the first
// before it calls. The nothrow form covers the allocation alone, so an exception from the pixel's
// copy constructor still reaches the caller.
std::unique_ptr<KXIPixel> copyPixel(const KXIPixel* pixel) {
  if (!pixel) return nullptr;
  return std::unique_ptr<KXIPixel>(new (std::nothrow) KXIPixel(*pixel));
}

// A null pixel clears the field and counts as success. The old pixel is freed before the copy is
// made, so the argument must not be the pixel the field already holds, and after a failure the
// field is empty.
KX_STATUS setPixel(std::unique_ptr<KXIPixel>& field, const KXIPixel* pixel) {
  field.reset();
  if (!pixel) return KX_STS_Success;
  try {
    field = copyPixel(pixel);
  } catch (...) {
    field.reset();
  }
  return field ? KX_STS_Success : KX_STS_ZorbelOutOfMemory;
}

}  // namespace

// The default member initializers run first, so the assignment starts from an object with no
// pixels.
ZG3GeorefData::ZG3GeorefData(const ZG3GeorefData& other) { *this = other; }

ZG3GeorefData& ZG3GeorefData::operator=(const ZG3GeorefData& other) {
  // Self-assignment must stop here, because setPixel would free the source pixel before copying
  // it.
  if (this == &other) return *this;
  hasGeo = other.hasGeo;
  xUL = other.xUL;
  yUL = other.yUL;
  xLR = other.xLR;
  yLR = other.yLR;
  xRes = other.xRes;
  yRes = other.yRes;
  hasZ = other.hasZ;
  zNumber = other.zNumber;
  // The setters report status codes, but an assignment has no return value for them, so a failure
  // becomes an exception. By then the scalar members have already been overwritten.
  if (setNoDataPixel(other.noDataPixel.get()) != KX_STS_Success ||
      setBackgroundPixel(other.backgroundPixel.get()) != KX_STS_Success)
    throw KXUtilException(KX_STS_OutOfMemory);
  return *this;
}

void ZG3GeorefData::setGeoData(double ulx, double uly, double lrx, double lry, double xres, double yres) {
  xUL = ulx;
  yUL = uly;
  xLR = lrx;
  yLR = lry;
  xRes = xres;
  yRes = yres;
  hasGeo = true;
}

void ZG3GeorefData::getGeoData(double& ulx, double& uly, double& lrx, double& lry, double& xres,
                               double& yres) const {
  ulx = xUL;
  uly = yUL;
  lrx = xLR;
  lry = yLR;
  xres = xRes;
  yres = yRes;
}

KX_STATUS ZG3GeorefData::setNoDataPixel(const KXIPixel* pixel) { return setPixel(noDataPixel, pixel); }

KX_STATUS ZG3GeorefData::setBackgroundPixel(const KXIPixel* pixel) { return setPixel(backgroundPixel, pixel); }

// Applies an affine matrix whose row 0 gives x, row 1 gives y and column 2 the offset. With rows
// {2, 0, 10} and {0, 3, 20}, the corner (1, 1) moves to (12, 23).
void ZG3GeorefData::transformBounds(const double m[2][3]) {
  // Both output coordinates need both old ones, so the corners are saved before xUL is
  // overwritten.
  const double ulx = xUL, uly = yUL, lrx = xLR, lry = yLR;
  xUL = m[0][0] * ulx + m[0][1] * uly + m[0][2];
  yUL = m[1][0] * ulx + m[1][1] * uly + m[1][2];
  xLR = m[0][0] * lrx + m[0][1] * lry + m[0][2];
  yLR = m[1][0] * lrx + m[1][1] * lry + m[1][2];
  // Pixel sizes are scaled by the diagonal terms, without the offsets, which shift positions but
  // not distances.
  xRes = m[0][0] * xRes;
  yRes = m[1][1] * yRes;
}

KX_STATUS ZG3GeorefData::write(KXIOStreamInf& stream) const {
  KXIOStreamWriter<true> writer(stream);
  const uint8_t flags = uint8_t((hasGeo ? kFlagGeo : 0) | (hasZ ? kFlagZ : 0) | (noDataPixel ? kFlagNoData : 0) |
                                (backgroundPixel ? kFlagBackground : 0));
  if (!zg3Write(writer, flags)) return KX_STS_ZorbelWriteError;
  if (hasGeo && (!zg3Write(writer, xUL) || !zg3Write(writer, yUL) || !zg3Write(writer, xLR) ||
                 !zg3Write(writer, yLR) || !zg3Write(writer, xRes) || !zg3Write(writer, yRes)))
    return KX_STS_ZorbelWriteError;
  if (hasZ && !zg3Write(writer, zNumber)) return KX_STS_ZorbelWriteError;
  if (noDataPixel) {
    const KX_STATUS status = writePixel(*noDataPixel, stream);
    if (status != KX_STS_Success) return status;
  }
  if (backgroundPixel) return writePixel(*backgroundPixel, stream);
  return KX_STS_Success;
}

KX_STATUS ZG3GeorefData::read(KXIOStreamInf& stream, ZG3ColorSpace colorSpace) {
  KXIOStreamReader<true> reader(stream);
  uint8_t flags = 0;
  if (!zg3Read(reader, flags)) return KX_STS_ZorbelReadError;
  hasGeo = (flags & kFlagGeo) != 0;
  hasZ = (flags & kFlagZ) != 0;
  // Only the four low bits are defined; a higher one would announce data whose length is unknown
  // here, so parsing cannot go on.
  if (flags > 15) return KX_STS_ZorbelFormatError;
  if (hasGeo && (!zg3Read(reader, xUL) || !zg3Read(reader, yUL) || !zg3Read(reader, xLR) ||
                 !zg3Read(reader, yLR) || !zg3Read(reader, xRes) || !zg3Read(reader, yRes)))
    return KX_STS_ZorbelReadError;
  if (hasZ && !zg3Read(reader, zNumber)) return KX_STS_ZorbelReadError;
  // The pixel record stores no color space, so the caller supplies the image's.
  const KXIColorSpace sdkColorSpace = ZG3Type::toSDK(colorSpace);
  if (flags & kFlagNoData) {
    noDataPixel.reset();
    KXIPixel* pixel = nullptr;
    const KX_STATUS status = readPixel(pixel, stream, sdkColorSpace);
    // readPixel sets the pointer to null on entry and fills it on success alone, so taking
    // ownership before the status test is correct on both paths.
    noDataPixel.reset(pixel);
    if (status != KX_STS_Success) return status;
  }
  if (flags & kFlagBackground) {
    backgroundPixel.reset();
    KXIPixel* pixel = nullptr;
    const KX_STATUS status = readPixel(pixel, stream, sdkColorSpace);
    backgroundPixel.reset(pixel);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS writePixel(const KXIPixel& pixel, KXIOStreamInf& stream) {
  KXIOStreamWriter<true> writer(stream);
  const uint16_t numBands = pixel.getNumBands();
  // A pixel without bands is stored as a header with the type "none" and no samples. A three-band
  // 8-bit pixel takes 2 + 1 + 3 = 6 bytes.
  const ZG3DataType type = numBands ? ZG3Type::toZG3(pixel.getDataType()) : ZG3_DATATYPE_NONE;
  if (!zg3Write(writer, numBands) || !zg3Write(writer, uint8_t(type))) return KX_STS_ZorbelWriteError;
  for (uint16_t band = 0; band < numBands; ++band) {
    bool written = false;
    switch (type) {
      case ZG3_DATATYPE_UINT8: written = zg3Write(writer, pixel.getSampleValueUint8(band)); break;
      case ZG3_DATATYPE_SINT8: written = zg3Write(writer, pixel.getSampleValueSint8(band)); break;
      case ZG3_DATATYPE_UINT16: written = zg3Write(writer, pixel.getSampleValueUint16(band)); break;
      case ZG3_DATATYPE_SINT16: written = zg3Write(writer, pixel.getSampleValueSint16(band)); break;
      default: return KX_STS_ZorbelWriteError;  // no pixel record for this sample type
    }
    if (!written) return KX_STS_ZorbelWriteError;
  }
  return KX_STS_Success;
}

KX_STATUS readPixel(KXIPixel*& pixel, KXIOStreamInf& stream, KXIColorSpace colorSpace) {
  pixel = nullptr;
  KXIOStreamReader<true> reader(stream);
  uint16_t numBands = 0;
  uint8_t code = 0;
  if (!zg3Read(reader, numBands) || !zg3Read(reader, code)) return KX_STS_ZorbelReadError;
  const ZG3DataType type = ZG3DataType(code);
  // A type code outside the 8- and 16-bit range is not an error: the caller gets success with a
  // null pixel, and nothing after the header is consumed. The test relies on the enum values of
  // those types being consecutive.
  if (type < ZG3_DATATYPE_UINT8 || type > ZG3_DATATYPE_SINT16) return KX_STS_Success;

  std::unique_ptr<KXIPixel> made;
  try {
    made.reset(new (std::nothrow) KXIPixel(colorSpace, numBands, ZG3Type::toSDK(type), nullptr));
  } catch (...) {
    made.reset();
  }
  if (!made) return KX_STS_ZorbelOutOfMemory;
  for (uint16_t band = 0; band < numBands; ++band) {
    bool ok = false;
    switch (type) {
      case ZG3_DATATYPE_UINT8: { uint8_t v; ok = zg3Read(reader, v); if (ok) made->setSampleValueUint8(band, v); break; }
      case ZG3_DATATYPE_SINT8: { int8_t v; ok = zg3Read(reader, v); if (ok) made->setSampleValueSint8(band, v); break; }
      case ZG3_DATATYPE_UINT16: { uint16_t v; ok = zg3Read(reader, v); if (ok) made->setSampleValueUint16(band, v); break; }
      // The range test above leaves the signed 16-bit type for this branch.
      default: { int16_t v; ok = zg3Read(reader, v); if (ok) made->setSampleValueSint16(band, v); break; }
    }
    if (!ok) return KX_STS_ZorbelReadError;
  }
  // Ownership passes to the caller here; on the earlier error returns, made frees the partly
  // filled pixel.
  pixel = made.release();
  return KX_STS_Success;
}

}  // namespace Kestrimond
