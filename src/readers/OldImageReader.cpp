/*
 * Holds the common state of the older parsers and feeds their rasters to the image pipeline. A
 * parser fills in the fields of Image; init copies them into the reader's properties and allocates
 * the work buffer. decodeStrip then has the parser write packed band planes into that buffer and
 * imports them into the caller's scene buffer. setImage has to come before init, and init before
 * the first strip. Parsers report extraction failures by throwing, which decodeStrip turns into a
 * status.
 */
#include "readers/OldImageReader.h"

#include <cfloat>
#include <limits>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_reusableBuffer.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

// ---- Image ------------------------------------------------------------------------

Image::Image() = default;

// The image owns what these pointers refer to, so a parser must fill them with unshared objects
// made by new. Fields never set are null, which delete accepts.
Image::~Image() {
  delete m_backgroundColor;
  delete m_colorLookUp;
  delete m_detailedGeometry;
  delete m_globalMax;
  delete m_globalMin;
}

void Image::getGlobalDynRanges(double& min, double& max) const {
  double naturalMin = 0.0, naturalMax = 0.0;
  bool natural = true;
  switch (m_dataType) {
    case KXI_DATATYPE_UINT8:
      naturalMax = 255.0;
      break;
    case KXI_DATATYPE_UINT16:
      naturalMax = 65535.0;
      break;
    case KXI_DATATYPE_FLOAT32:
      // The lowest float is -FLT_MAX; FLT_MIN is the smallest positive normal value.
      naturalMin = -double(FLT_MAX);
      naturalMax = double(FLT_MAX);
      break;
    default:
      natural = false;
      break;
  }
  if (m_globalMin != nullptr) min = *m_globalMin;
  else if (natural) min = naturalMin;
  if (m_globalMax != nullptr) max = *m_globalMax;
  else if (natural) max = naturalMax;
}

void Image::setGlobalDynRanges(double min, double max) {
  if (m_globalMin == nullptr) m_globalMin = new (std::nothrow) double(0.0);
  if (m_globalMax == nullptr) m_globalMax = new (std::nothrow) double(0.0);
  if (m_globalMin == nullptr || m_globalMax == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  *m_globalMin = min;
  *m_globalMax = max;
  // Raised only after both values are stored, because init reads the range when this flag is set.
  m_hasGlobalDynRange = true;
}

// The colour space and band count must already be set, as the pixel is checked against them. The
// copy is made before the old colour is deleted, so a failed allocation keeps the old one and the
// current colour itself may be passed in.
void Image::setBackgroundColor(const KXIPixel& pixel) {
  if (pixel.getColorSpace() != m_colorSpace) throw KXUtilException(KX_STS_ImageColorSchemeIncorrect);
  if (pixel.getNumBands() != m_numBands) throw KXUtilException(KX_STS_ImageIncorrectNumBands);
  KXIPixel* copy = new (std::nothrow) KXIPixel(pixel);
  if (copy == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  delete m_backgroundColor;
  m_backgroundColor = copy;
}

void Image::pixelExtract(const ImageRect&, uint8_t*) { throw KXUtilException(KX_STS_ImageInternalError8); }
void Image::pixelExtract(const ImageRect&, uint16_t*) { throw KXUtilException(KX_STS_ImageInternalError16); }
void Image::pixelExtract(const ImageRect&, float*) { throw KXUtilException(KX_STS_ImageInternalErrorFloat); }
void Image::getMetadata(KXIMetadataDatabase&) {}

// The last column and row are inclusive: with a width of 100, lastCol 99 passes and 100 throws.
// Rows are compared in 64 bits because m_height is unsigned and can exceed the range of int32_t.
void Image::checkRect(const ImageRect& rect) const {
  if (rect.firstCol < 0 || rect.firstRow < 0 || rect.lastCol < rect.firstCol || rect.lastRow < rect.firstRow ||
      rect.lastCol >= m_width || int64_t(rect.lastRow) >= int64_t(m_height))
    throw KXUtilException(KX_STS_BadFunctionParameter);
}

// ---- OldImageReader -----------------------------------------------------------------

OldImageReader::OldImageReader() : KXIGeoImageReader(false) {}

OldImageReader::~OldImageReader() {
  // Uses dispose rather than delete, since a reference-counted image may have other holders.
  if (m_image != nullptr) m_image->dispose();
  delete m_sampleBuffer;
  delete[] m_bandPointers;
  delete m_fileSpec;
}

// Setting the same image again keeps it alive; a different one replaces and disposes of the old.
void OldImageReader::setImage(Image* image) {
  if (m_image != nullptr && m_image != image) m_image->dispose();
  m_image = image;
}

const char* OldImageReader::getSourceName() const {
  return m_fileSpec != nullptr ? m_fileSpec->utf8() : nullptr;
}

KX_STATUS OldImageReader::init(const KXFileSpec& spec, bool useWorldFile) {
  if (m_image == nullptr) return KX_STS_BadCallingContext;
  const Image& image = *m_image;
  KX_STATUS status = KXIGeoImageReader::init(useWorldFile);
  if (status != KX_STS_Success) return status;
  // The band count is cast to 16 bits below, where 65536 would turn into 0.
  if (image.getWidth() < 0 || image.getNumBands() == 0 || image.getNumBands() > 0xFFFF)
    return KX_STS_ReaderConstructingImage;
  try {
    status = setDimensions(uint32_t(image.getWidth()), image.getHeight());
    if (status == KX_STS_Success) status = setDefaultGeoCoord(*this);
    if (status != KX_STS_Success) return status;

    const KXIPixel pixel(image.getColorSpace(), static_cast<unsigned short>(image.getNumBands()),
                         image.getDataType());
    status = setPixelProps(pixel);
    if (status != KX_STS_Success) return status;
    if (image.supportsGlobalDynRange()) {
      double min = 0.0, max = 0.0;
      image.getGlobalDynRanges(min, max);
      KXIPixel minPixel(pixel), maxPixel(pixel);
      minPixel.setSampleValuesFromDouble(min);
      maxPixel.setSampleValuesFromDouble(max);
      status = setDynamicRange(minPixel, maxPixel);
      if (status != KX_STS_Success) return status;
    }
    status = setBackgroundPixel(image.getBackgroundColor());
    if (status == KX_STS_Success) status = setNoDataPixel(nullptr);
    if (status == KX_STS_Success) status = setPixelLookupTable(image.getColorLookUp());
    if (status != KX_STS_Success) return status;

    delete m_fileSpec;
    m_fileSpec = new (std::nothrow) KXFileSpec(spec);
    if (m_fileSpec == nullptr) return KX_STS_OutOfMemory;

    KXIMetadataDatabase* db = getOwnMetadata();
    if (db == nullptr) return KX_STS_OutOfMemory;
    KXIMetadataEditor editor(*db);
    status = editor.setInputName(spec.utf8() != nullptr ? spec.utf8() : "");
    if (status == KX_STS_Success) status = editor.set_input_file_size(double(image.getPhysicalFileSize()));
    if (status != KX_STS_Success) return status;
    // Returns nothing, so a parser can report failure here only by throwing.
    m_image->getMetadata(*db);

    if (image.supportsDetailedGeometry() && image.getDetailedGeometry() != nullptr) {
      status = setGeoCoord(*image.getDetailedGeometry());
      if (status != KX_STS_Success) return status;
    }
    // Coordinates are set in rising order of preference: the default, then the image's own, then
    // the world file.
    bool found = false;
    status = readWorldFile(spec, found, true);
    if (status != KX_STS_Success) return status;

    // Replaced rather than reused, as a second init may bring another band count.
    delete m_sampleBuffer;
    delete[] m_bandPointers;
    m_sampleBuffer = new (std::nothrow) KXReusableBuffer();
    m_bandPointers = new (std::nothrow) void*[image.getNumBands()]();
    if (m_sampleBuffer == nullptr || m_bandPointers == nullptr) return KX_STS_OutOfMemory;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

KX_STATUS OldImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_image == nullptr || m_sampleBuffer == nullptr || m_bandPointers == nullptr)
    return KX_STS_BadCallingContext;
  const KXIPixel& pixel = getPixelProps();
  int ulCol = 0, ulRow = 0, lrCol = 0, lrRow = 0;
  scene.getPoints(ulCol, ulRow, lrCol, lrRow);
  const ImageRect rect{ulCol, lrCol, ulRow, lrRow};
  if (rect.numCols() <= 0 || rect.numRows() <= 0) return KX_STS_Success;

  const unsigned numBands = pixel.getNumBands();
  // The planes of a strip are one allocation whose size is limited by the buffer's
  // 32-bit length; computed in 64 bits so that an oversized strip fails instead of
  // wrapping to a short buffer.
  const uint64_t planeSize = uint64_t(rect.numCols()) * uint64_t(rect.numRows()) * pixel.getMaxBytesPerSample();
  const uint64_t total = planeSize * numBands;
  if (total > std::numeric_limits<uint32_t>::max() || !m_sampleBuffer->safeResize(uint32_t(total)))
    return KX_STS_ReaderMemoryAllocation;
  // Planes follow each other without gaps: 100 columns by 16 rows of 16-bit samples make 3200
  // bytes, so three bands start at 0, 3200 and 6400.
  for (unsigned b = 0; b < numBands; ++b) m_bandPointers[b] = m_sampleBuffer->data() + b * planeSize;

  try {
    // Signed types share the unsigned overload of their width.
    switch (buffer.getPixelProps().getDataType()) {
      case KXI_DATATYPE_UINT8:
      case KXI_DATATYPE_SINT8:
        m_image->pixelExtract(rect, m_sampleBuffer->data());
        break;
      case KXI_DATATYPE_UINT16:
      case KXI_DATATYPE_SINT16:
        m_image->pixelExtract(rect, reinterpret_cast<uint16_t*>(m_sampleBuffer->data()));
        break;
      case KXI_DATATYPE_FLOAT32:
        m_image->pixelExtract(rect, reinterpret_cast<float*>(m_sampleBuffer->data()));
        break;
      default:
        return KX_STS_ReaderUnsupportedDatatype;
    }
    // The planes are packed at the scene's size; a larger buffer gets them in a window.
    if (int64_t(buffer.getNumCols()) < rect.numCols() || int64_t(buffer.getNumRows()) < rect.numRows())
      return KX_STS_SceneBufferSizeMismatch;
    // The window has exactly the strip's size, so that the packed rows are not taken to have the
    // longer rows of a larger buffer.
    KXISceneBuffer window(buffer, 0, 0, unsigned(rect.numCols()), unsigned(rect.numRows()));
    return window.importDataBSQ(m_bandPointers);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (...) {
    // Anything else that is thrown, such as std::bad_alloc, becomes one general status, so that no
    // exception leaves the reader from here.
    return KX_STS_ReaderDecodingImage;
  }
}

}  // namespace Kestrimond
