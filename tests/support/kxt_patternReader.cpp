/*
 * Serves synthetic pixels through the strip decoding calls of KXIGeoImageReader, computing each
 * sample from its position instead of reading it from storage. initialize passes the size, pixel
 * type, magnification range and geo-referencing of the spec to the base class. A read then goes
 * through decodeBegin, decodeStrip and decodeEnd, which log themselves before returning any
 * injected failure. The strip counter restarts in decodeBegin, while the begin and end counters
 * run for the reader's lifetime.
 */
#include "support/kxt_patternReader.h"

#include <cmath>
#include <cstring>
#include <new>

#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

namespace kxt {

// The 64-bit operands keep the products from wrapping at 32 bits before the modulo. For UINT8,
// column 10, row 20, band 2 gives 30 + 140 + 122 = 292, modulo 256 = 36; SINT8 shifts the same
// value to -92.
double patternValue(KXIDataType type, uint32_t col, uint32_t row, uint16_t band) {
  const uint64_t c = col, r = row, b = band;
  switch (type) {
    case KXI_DATATYPE_UINT8: return double((c * 3 + r * 7 + b * 61) % 256);
    case KXI_DATATYPE_SINT8: return double((c * 3 + r * 7 + b * 61) % 256) - 128.0;
    case KXI_DATATYPE_UINT16: return double((c * 31 + r * 257 + b * 4099) % 65536);
    case KXI_DATATYPE_SINT16: return double((c * 31 + r * 257 + b * 4099) % 65536) - 32768.0;
    case KXI_DATATYPE_UINT32: return double((c * 31 + r * 65537 + b * 1000003) % 4294967296ull);
    // Taken modulo 2^31 and shifted by 2^30, so the values span only the middle half of the signed
    // range.
    case KXI_DATATYPE_SINT32: return double((c * 31 + r * 65537 + b * 1000003) % 2147483648ull) - 1073741824.0;
    case KXI_DATATYPE_FLOAT32:
    // The steps are binary fractions: column 3, row 2, band 1 gives 1.5 + 200 + 0.125 = 201.625.
    case KXI_DATATYPE_FLOAT64: return double(c) * 0.5 + double(r) * 100.0 + double(b) * 0.125;
    default: return 0.0;
  }
}

namespace {

// Expects v to be in the range of type, as patternValue returns it for that same type; converting
// an out-of-range double to an integer is undefined. An unlisted type leaves the sample untouched.
void store(void* at, KXIDataType type, double v) {
  switch (type) {
    case KXI_DATATYPE_UINT8: *static_cast<uint8_t*>(at) = uint8_t(v); break;
    case KXI_DATATYPE_SINT8: *static_cast<int8_t*>(at) = int8_t(v); break;
    case KXI_DATATYPE_UINT16: *static_cast<uint16_t*>(at) = uint16_t(v); break;
    case KXI_DATATYPE_SINT16: *static_cast<int16_t*>(at) = int16_t(v); break;
    case KXI_DATATYPE_UINT32: *static_cast<uint32_t*>(at) = uint32_t(v); break;
    case KXI_DATATYPE_SINT32: *static_cast<int32_t*>(at) = int32_t(v); break;
    case KXI_DATATYPE_FLOAT32: *static_cast<float*>(at) = float(v); break;
    case KXI_DATATYPE_FLOAT64: *static_cast<double*>(at) = v; break;
    default: break;
  }
}

KXIColorSpace defaultColorSpace(uint16_t bands) {
  switch (bands) {
    case 1: return KXI_COLORSPACE_GRAYSCALE;
    case 3: return KXI_COLORSPACE_RGB;
    case 4: return KXI_COLORSPACE_RGBA;
    default: return KXI_COLORSPACE_MULTISPECTRAL;
  }
}

}  // namespace

// The spec is copied but the log is only pointed to, so a log that is passed in must outlive the
// reader's use.
PatternReader::PatternReader(const PatternSpec& spec, CallLog* log)
    : KXIGeoImageReader(spec.supportsBandSelection), m_spec(spec), m_log(log) {}

// A reader whose initialize fails is given up through release, not delete, because its lifetime is
// governed by its reference count.
PatternReader* PatternReader::create(const PatternSpec& spec, CallLog* log) {
  PatternReader* reader = new (std::nothrow) PatternReader(spec, log);
  if (reader == nullptr) return nullptr;
  if (reader->initialize() != KX_STS_Success) {
    reader->release();
    return nullptr;
  }
  return reader;
}

// The holder takes a reference of its own, so the one from create is dropped afterwards. Releasing
// before the holder exists would destroy the reader; not releasing would leak it.
RC<PatternReader> makePatternReader(const PatternSpec& spec, CallLog* log) {
  PatternReader* reader = PatternReader::create(spec, log);
  RC<PatternReader> holder(reader);
  if (reader != nullptr) reader->release();
  return holder;
}

// A KXUtilException thrown by the calls inside becomes a status, so create has one failure path
// and returns null.
KX_STATUS PatternReader::initialize() {
  try {
    KX_STATUS status = init(true);
    if (status != KX_STS_Success) return status;
    setDimensions(m_spec.width, m_spec.height);
    const KXIColorSpace cs =
        m_spec.colorSpace != KXI_COLORSPACE_INVALID ? m_spec.colorSpace : defaultColorSpace(m_spec.bands);
    status = setPixelProps(KXIPixel(cs, m_spec.bands, m_spec.dataType));
    if (status != KX_STS_Success) return status;
    setMagnification(m_spec.minMag, m_spec.maxMag);
    status = m_spec.geoCoord ? setGeoCoord(*m_spec.geoCoord) : setDefaultGeoCoord(*this);
    if (status != KX_STS_Success) return status;
    if (m_spec.stripHeight != 0) setStripHeight(m_spec.stripHeight);
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

// The records first go into the reader's own metadata, and the properties are loaded from there,
// so createMetadata has to succeed before getOwnMetadata is used.
KX_STATUS PatternReader::loadFromMetadata(const KXIMetadataDatabase& records, bool readPixelProps,
                                          bool readGeoCoord) {
  KX_STATUS status = createMetadata(&records);
  if (status != KX_STS_Success) return status;
  KXIPixel pixel(getPixelProps());
  return loadMetadataIntoObjects(*getOwnMetadata(), pixel, readPixelProps, readGeoCoord);
}

bool PatternReader::getPipelineInfo(KXIPipelineInfo question) const {
  return question == KXI_PIPELINE_ARBITRARY_MAGNIFICATION && m_spec.arbitraryMagnification;
}

// Count, strip index and pixel are updated even when failBegin is returned. lastBeginPixel
// dereferences m_lastPixel, so it may be called only after a first decodeBegin.
KX_STATUS PatternReader::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  ++m_begins;
  m_stripIndex = 0;
  m_lastPixel = std::make_unique<KXIPixel>(pixel);
  if (m_log != nullptr) m_log->add(m_spec.name + ".decodeBegin");
  return m_spec.failBegin;
}

KX_STATUS PatternReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  // Counted before the failure test, so a failing strip uses up its index and a repeated call gets
  // the next one.
  const int index = m_stripIndex++;
  if (m_log != nullptr)
    m_log->add(m_spec.name + ".decodeStrip " + std::to_string(stripScene.getUpperLeftRow()) + " " +
               std::to_string(stripScene.getNumRows()));
  if (index == m_spec.failStripIndex) return m_spec.failStripStatus;
  const double mag = stripScene.getMag();
  const int x0 = stripScene.getUpperLeftCol();
  const int y0 = stripScene.getUpperLeftRow();
  // Limited to the smaller of buffer and scene; samples outside the overlap are not written.
  const uint32_t cols = std::min<uint32_t>(buffer.getNumCols(), uint32_t(stripScene.getNumCols()));
  const uint32_t rows = std::min<uint32_t>(buffer.getNumRows(), uint32_t(stripScene.getNumRows()));
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    // The pattern follows the reader's band number, not the place in the buffer: if buffer band 0
    // maps to source band 2, it receives the values of band 2.
    const uint16_t source = buffer.getSourceBandIndex(b);
    const KXIDataType type = buffer.getPixelProps().getSample(b).getDataType();
    for (uint32_t r = 0; r < rows; ++r) {
      // Strip positions are in pixels at the strip's magnification. With y0 = 10 and r = 3,
      // magnification 0.5 samples full-resolution row 26, and magnification 2 gives 6.5, floored
      // to row 6.
      const uint32_t fullRow = uint32_t(std::floor((y0 + double(r)) / mag));
      for (uint32_t c = 0; c < cols; ++c) {
        const uint32_t fullCol = uint32_t(std::floor((x0 + double(c)) / mag));
        store(buffer.getSample(c, r, b), type, patternValue(type, fullCol, fullRow, source));
      }
    }
  }
  return KX_STS_Success;
}

KX_STATUS PatternReader::decodeEnd() {
  ++m_ends;
  if (m_log != nullptr) m_log->add(m_spec.name + ".decodeEnd");
  return m_spec.failEnd;
}

}  // namespace kxt
