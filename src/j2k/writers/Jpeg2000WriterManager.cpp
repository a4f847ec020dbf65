/*
 * Admits a source stage only when its samples are 8- or 16-bit integers in grayscale, RGB or
 * multispectral, prepares default parameters for it, and drives the three write steps a subclass
 * supplies. init() is the shared part of that setup and has to succeed before write() has a
 * checked source. m_writer is not created here, so the layer queries fall back to fixed answers
 * until it is set. write() turns exceptions from the steps into statuses.
 */
#include "j2k/writers/Jpeg2000WriterManager.h"

#include <new>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "j2k/j2k_support.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

Jpeg2000WriterManager::Jpeg2000WriterManager() : KXIGeoFileImageWriter(true) {}

Jpeg2000WriterManager::~Jpeg2000WriterManager() = default;

KX_STATUS Jpeg2000WriterManager::setEncodingApplication(const char* name, const char* version, const char* extra) {
  if (name == nullptr || version == nullptr)
    return 3;
  try {
    m_application = std::string(name) + " " + version;
    // The flag tells a null extra from an empty string, since m_extra is empty in both cases.
    m_hasExtra = extra != nullptr;
    m_extra = extra != nullptr ? extra : "";
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

unsigned Jpeg2000WriterManager::getNumLayers() const { return m_writer ? m_writer->getNumLayers() : 0; }

// Without a codestream writer the status is 4 and neither output argument is touched.
KX_STATUS Jpeg2000WriterManager::getLayerInfo(int i, long long& bytes, unsigned short& threshold) const {
  return m_writer ? m_writer->getLayerInfo(i, bytes, threshold) : 4;
}

KX_STATUS Jpeg2000WriterManager::checkImpedance() {
  const KXIImageStage* stage = getSourceImageStage();
  if (stage == nullptr)
    return 7;
  const KXIPixel& pixel = stage->getPixelProps();
  switch (pixel.getDataType()) {
    case KXI_DATATYPE_UINT8:
    case KXI_DATATYPE_SINT8:
    case KXI_DATATYPE_UINT16:
    case KXI_DATATYPE_SINT16:
      break;
    default:
      return KX_STS_J2KUnsupportedDatatype;
  }
  // Alpha is stripped before the comparison, so RGB with an alpha channel passes as RGB.
  switch (pixel.getColorSpaceWithoutAlpha()) {
    case KXI_COLORSPACE_GRAYSCALE:
    case KXI_COLORSPACE_RGB:
    case KXI_COLORSPACE_MULTISPECTRAL:
      return 0;
    default:
      return KX_STS_J2KUnsupportedColorspace;
  }
}

KX_STATUS Jpeg2000WriterManager::initialize_kak() {
  // The sinks receive the messages of this manager's codec work; the rewriter reports
  // through statuses, so they only collect.
  m_warnings.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_IGNORE));
  m_errors.reset(new (std::nothrow) J2KErrorHandler(J2K_DISPOSITION_FAIL));
  return m_warnings && m_errors ? 0 : 8;
}

KX_STATUS Jpeg2000WriterManager::init(KXIImageStage* stage) {
  KX_STATUS status = KXIImageWriter::init(stage);
  if (status != 0)
    return status;
  // The base init runs first because checkImpedance() gets the stage back through
  // getSourceImageStage().
  if ((status = checkImpedance()) != 0 || (status = initialize_kak()) != 0)
    return status;
  m_params.reset(new (std::nothrow) JPCWriterParams());
  if (!m_params)
    return 8;
  return m_params->setImageDefaults(stage);
}

KX_STATUS Jpeg2000WriterManager::write(const KXIScene& scene) {
  KX_STATUS status = KXIGeoFileImageWriter::writeBegin(scene);
  if (status != 0) {
    deleteOutput();
    return status;
  }
  // Remembers the step entered last, for exceptions that carry no status: an unknown one out of
  // writeLoop_kak() finds step 1 and becomes 50941.
  int step = 0;
  try {
    status = writeBegin_kak(scene);
    if (status == 0) {
      step = 1;
      status = writeLoop_kak(scene);
    }
    if (status == 0) {
      step = 2;
      status = writeEnd_kak(scene);
    }
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  } catch (const std::bad_alloc&) {
    status = 8;
  } catch (...) {
    status = step == 0 ? KX_STS_J2KInternalBegin : step == 1 ? KX_STS_J2KInternalLoop : KX_STS_J2KInternalEnd;
  }
  if (status != 0) {
    // Only what this write created goes: the target (or the caller's stream) stays.
    deleteOutput();
    return status;
  }
  // Outside KXIGeoFileImageWriter::write, writeEnd puts the output in place.
  return KXIGeoFileImageWriter::writeEnd();
}

}  // namespace Kestrimond
