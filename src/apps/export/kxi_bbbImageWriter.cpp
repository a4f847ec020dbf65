/*
 * Writes the text header that accompanies raw pixel data, as keyword lines for layout, size,
 * sample type, colour space, value range and map position. writeBegin lets the raw writer start
 * and then opens the header as a side file next to the output. That path and the one taking a
 * KXFileSpec both end in the overload that prints to an open FILE, so the format is defined there
 * alone.
 */
#include "apps/export/kxi_bbbImageWriter.h"

#include <cmath>

#include "image/kxi_geoCoord.h"
#include "image/kxi_image.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_scene.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// Has three outcomes: a name to print, null with fails unset to omit the line, or fails set with
// the status in failure. Grey and RGB are named only when their band count differs from the colour
// space's minimum, so a plain RGB image gets no line.
const char* colorSpaceLine(KXIColorSpace cs, uint16_t bands, bool& fails, KX_STATUS& failure) {
  fails = false;
  switch (cs) {
    case KXI_COLORSPACE_GRAYSCALE:
      return bands != KXIUtils::getMinNumSamplesPerPixel(cs) ? "GRAY" : nullptr;
    case KXI_COLORSPACE_RGB:
      return bands != KXIUtils::getMinNumSamplesPerPixel(cs) ? "RGB" : nullptr;
    case KXI_COLORSPACE_PALETTE:
      fails = true;
      failure = KX_STS_UnsupportedDatatype;
      return nullptr;
    case KXI_COLORSPACE_CMY: return "CMY";
    case KXI_COLORSPACE_YIQ: return "YIQ";
    case KXI_COLORSPACE_RGBK: return "RGBK";
    case KXI_COLORSPACE_CMYK: return "CMYK";
    case KXI_COLORSPACE_YIQK: return "YIQK";
    case KXI_COLORSPACE_MULTISPECTRAL: return nullptr;
    case KXI_COLORSPACE_GRAYSCALEALPHA: return "GRAYALPHA";
    case KXI_COLORSPACE_RGBA: return "RGBA";
    case KXI_COLORSPACE_CMYA: return "CMYA";
    case KXI_COLORSPACE_YIQA: return "YIQA";
    case KXI_COLORSPACE_RGBKA: return "RGBKA";
    case KXI_COLORSPACE_CMYKA: return "CMYKA";
    case KXI_COLORSPACE_YIQKA: return "YIQKA";
    case KXI_COLORSPACE_MULTISPECTRALA: return "MULTISPECTRALA";
    case KXI_COLORSPACE_GRAYSCALEALPHA_PM: return "GRAYALPHA_PM";
    case KXI_COLORSPACE_RGBA_PM: return "RGBA_PM";
    case KXI_COLORSPACE_CMYA_PM: return "CMYA_PM";
    case KXI_COLORSPACE_YIQA_PM: return "YIQA_PM";
    case KXI_COLORSPACE_RGBKA_PM: return "RGBKA_PM";
    case KXI_COLORSPACE_CMYKA_PM: return "CMYKA_PM";
    case KXI_COLORSPACE_YIQKA_PM: return "YIQKA_PM";
    // The reader of these headers knows the name with this spelling.
    case KXI_COLORSPACE_MULTISPECTRALA_PM: return "MULTISPETRALA_PM";
    default:
      fails = true;
      failure = KX_STS_UnsupportedColorspace;
      return nullptr;
  }
}

// Null marks a type the header cannot express; writeHeader turns it into
// KX_STS_UnsupportedDatatype.
const char* dataTypeName(KXIDataType type) {
  switch (type) {
    case KXI_DATATYPE_UINT8: return "U8";
    case KXI_DATATYPE_SINT8: return "S8";
    case KXI_DATATYPE_UINT16: return "U16";
    case KXI_DATATYPE_SINT16: return "S16";
    case KXI_DATATYPE_UINT32: return "U32";
    case KXI_DATATYPE_SINT32: return "S32";
    case KXI_DATATYPE_FLOAT32: return "F32";
    case KXI_DATATYPE_FLOAT64: return "F64";
    default: return nullptr;
  }
}

}  // namespace

KXIBBBImageWriter::KXIBBBImageWriter() = default;

KXFileSpec KXIBBBImageWriter::headerSpec(const KXFileSpec& output) { return output.replaceSuffix("hdr"); }

// The range test relies on the enum order of the data types. A missing source stage is treated as
// KXI_DATATYPE_INVALID.
KX_STATUS KXIBBBImageWriter::checkImpedance() const {
  const KXIImageStage* source = getSourceImageStage();
  const KXIDataType type = source != nullptr ? source->getDataType() : KXI_DATATYPE_INVALID;
  if (type < KXI_DATATYPE_UINT8 || type > KXI_DATATYPE_FLOAT64) return KXUtilStatusData::push(KX_STS_UnsupportedDatatype);
  return KX_STS_Success;
}

// The header is attempted only once the raw writer has begun, and a header failure fails the whole
// begin.
KX_STATUS KXIBBBImageWriter::writeBegin(const KXIScene& scene) {
  const KX_STATUS status = KXIRawImageWriter::writeBegin(scene);
  return status != KX_STS_Success ? status : writeHeader(scene);
}

KX_STATUS KXIBBBImageWriter::writeHeader(const KXIScene& scene) {
  // A caller's stream has no name to put a header beside.
  if (getFileSpec() == nullptr) return KXUtilStatusData::push(KX_STS_FileWriteError);
  std::FILE* file = nullptr;
  KX_STATUS status = KX_STS_Success;
  try {
    // The file is neither closed nor committed in this method. Building the header's name can
    // throw, hence the catch around both calls.
    status = beginSideFile(headerSpec(*getFileSpec()), file);
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  if (status != KX_STS_Success) return KXUtilStatusData::push(KX_STS_FileWriteError);
  return writeHeader(file, *getSourceImageStage(), &scene, m_byteOrder, m_layout);
}

// Serves callers that have an image but no running writer. commit() is reached only after the
// complete header was printed without error.
KX_STATUS KXIBBBImageWriter::writeHeader(const KXFileSpec& header, const KXIImage& image, const KXIScene* scene,
                                         KXIEndian byteOrder, KXILayout layout) {
  KXFileReplacer replacer;
  if (replacer.begin(header) != KX_STS_Success) return KXUtilStatusData::push(KX_STS_FileWriteError);
  KX_STATUS status = writeHeader(replacer.file(), image, scene, byteOrder, layout);
  if (status == KX_STS_Success) status = replacer.commit();
  return status;
}

// A null scene means the whole image at scale 1.0. Unsupported values are refused after some lines
// may have been printed, so on any error the file content is incomplete and must not be kept.
KX_STATUS KXIBBBImageWriter::writeHeader(std::FILE* file, const KXIImage& image, const KXIScene* scene,
                                         KXIEndian byteOrder, KXILayout layout) {
  if (file == nullptr) return KXUtilStatusData::push(KX_STS_FileWriteError);
  const KXIScene whole(0, 0, image.getWidth(), image.getHeight(), 1.0);
  const KXIScene& s = scene != nullptr ? *scene : whole;
  // Position and resolution must belong to the scene written, not to the full image, or a cropped
  // output would be placed at the wrong spot.
  const KXIGeoCoord geo = scene != nullptr ? image.getGeoCoord().getGeoCoordForScene(*scene) : image.getGeoCoord();
  const KXIPixel& pixel = image.getPixelProps();
  // Must be in force before numbers are printed: under a locale with a decimal comma, 0.5 would
  // come out as "0,5".
  KXCNumericLocaleMonitor cLocale;
  bool ok = true;
  // Byte order has no meaning for one-byte samples, so they get no line. KXI_ENDIAN_HOST is
  // accepted but also prints none.
  if (pixel.getMaxBytesPerSample() > 1) {
    if (byteOrder == KXI_ENDIAN_LITTLE) ok = std::fprintf(file, "BYTEORDER I\n") >= 0;
    else if (byteOrder == KXI_ENDIAN_BIG) ok = std::fprintf(file, "BYTEORDER M\n") >= 0;
    else if (byteOrder != KXI_ENDIAN_HOST) return KX_STS_Failure;
  }
  const char* layoutName = layout == KXI_LAYOUT_BIP ? "BIP" : layout == KXI_LAYOUT_BIL ? "BIL"
                           : layout == KXI_LAYOUT_BSQ ? "BSQ" : nullptr;
  if (layoutName == nullptr) return KXUtilStatusData::push(KX_STS_BBBLayout);
  // Once a print fails, ok stays false and the later prints are skipped; the failure is reported
  // at the end.
  ok = ok && std::fprintf(file, "LAYOUT %s\n", layoutName) >= 0;
  // The first sample's precision stands for all bands, as the header has a single NBITS.
  ok = ok && std::fprintf(file, "NROWS %d\nNCOLS %d\nNBANDS %d\nNBITS %d\n", s.getNumRows(), s.getNumCols(),
                          int(pixel.getNumBands()), int(pixel.getSample(0).getPrecision())) >= 0;
  const char* typeName = dataTypeName(pixel.getDataType());
  if (typeName == nullptr) return KXUtilStatusData::push(KX_STS_UnsupportedDatatype);
  ok = ok && std::fprintf(file, "DATATYPE %s\n", typeName) >= 0;
  bool fails = false;
  KX_STATUS failure = KX_STS_Success;
  const char* csName = colorSpaceLine(pixel.getColorSpace(), pixel.getNumBands(), fails, failure);
  if (fails) return KXUtilStatusData::push(failure);
  if (csName != nullptr) ok = ok && std::fprintf(file, "COLORSPACE %s\n", csName) >= 0;
  // Integer images with their natural range need no range lines; floating-point images get them
  // regardless.
  if (!KXIUtils::isIntegral(pixel.getDataType()) || !image.isNaturalDynamicRange()) {
    const KXIPixel& minPixel = image.getMinDynamicRange();
    const KXIPixel& maxPixel = image.getMaxDynamicRange();
    double lo = minPixel.getSample(0).getValueAsDouble(), hi = maxPixel.getSample(0).getValueAsDouble();
    // One range has to cover all bands: 0 to 900 and 50 to 1200 give 0 and 1200.
    for (unsigned short b = 1; b < minPixel.getNumBands() && b < maxPixel.getNumBands(); ++b) {
      lo = std::min(lo, minPixel.getSample(b).getValueAsDouble());
      hi = std::max(hi, maxPixel.getSample(b).getValueAsDouble());
    }
    ok = ok && std::fprintf(file, "DYNAMICRANGEMIN %f\nDYNAMICRANGEMAX %f\n", lo, hi) >= 0;
  }
  // Fifteen decimals preserve small steps in degrees: 1/3600 prints as 0.000277777777778, where %f
  // would leave 0.000278. XDIM and YDIM are sizes without direction, so a y resolution of -30 is
  // written as 30.
  ok = ok && std::fprintf(file, "ULXMAP %.15lf\nULYMAP %.15lf\nXDIM %.15lf\nYDIM %.15lf\n", geo.getX(), geo.getY(),
                          std::fabs(geo.getXRes()), std::fabs(geo.getYRes())) >= 0;
  // Output to a FILE is buffered, so success means the lines were accepted by the stream; a full
  // disk may show up only when it is flushed or closed.
  return ok ? KX_STS_Success : KXUtilStatusData::push(KX_STS_FileWriteError);
}

}  // namespace Kestrimond
