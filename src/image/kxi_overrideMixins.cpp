#include "image/kxi_overrideMixins.h"

#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_lut.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

// Copies through a constructor that may throw KXUtilException(8); null when out of
// memory.
template <class T>
T* copyOf(const T& value) {
  try {
    return new (std::nothrow) T(value);
  } catch (const KXUtilException&) {
    return nullptr;
  }
}

// Replaces an owned copy; a failed copy leaves null. The copy is made before the old
// value is freed, because callers may pass the value the slot holds (a stage given
// its own geo-referencing back).
template <class T>
KX_STATUS replace(T*& slot, const T* value) {
  T* copy = value != nullptr ? copyOf(*value) : nullptr;
  delete slot;
  slot = copy;
  return value == nullptr || copy != nullptr ? KX_STS_Success : KX_STS_OutOfMemory;
}

// The pixel's samples live in their own array; it offers only const access.
KXISample& mutableSample(KXIPixel& pixel, uint16_t band) {
  return const_cast<KXISample&>(pixel.getSample(band));
}

}  // namespace

// ---- metadata ----

KXIOverrideMetadataData::~KXIOverrideMetadataData() { delete m_metadata; }

KX_STATUS KXIOverrideMetadataData::createMetadata(const KXIMetadataDatabase* source) {
  // Emptying the database first would lose a source that is the database itself.
  if (source != nullptr && source == m_metadata) return KX_STS_Success;
  if (m_metadata != nullptr) {
    m_metadata->removeAll();
    if (source == nullptr) return KX_STS_Success;
    try {
      return m_metadata->add(*source);
    } catch (const KXUtilException& e) {
      return e.getStatus();
    }
  }
  try {
    m_metadata = source != nullptr ? new (std::nothrow) KXIMetadataDatabase(*source)
                                   : new (std::nothrow) KXIMetadataDatabase();
  } catch (const KXUtilException&) {
    m_metadata = nullptr;
  }
  return m_metadata != nullptr ? KX_STS_Success : KX_STS_OutOfMemory;
}

const KXIMetadataDatabase& KXIOverrideMetadataData::getMetadataOrEmpty() const {
  static const KXIMetadataDatabase empty;
  return m_metadata != nullptr ? *m_metadata : empty;
}

// ---- lookup table ----

KXIOverridePixelLookupTablesData::~KXIOverridePixelLookupTablesData() { delete m_lookupTable; }

KX_STATUS KXIOverridePixelLookupTablesData::setPixelLookupTable(const KXIPixelLookupTable* table) {
  return replace(m_lookupTable, table);
}

// ---- geo-referencing ----

KXIOverrideGeoCoordData::~KXIOverrideGeoCoordData() { delete m_geoCoord; }

KX_STATUS KXIOverrideGeoCoordData::setGeoCoord(const KXIGeoCoord& geo) {
  m_geoCoordImplicit = false;
  return replace(m_geoCoord, &geo);
}

KX_STATUS KXIOverrideGeoCoordData::setDefaultGeoCoord(const KXIImage& image) {
  const KXIGeoCoord pixelSpace(0.0, double(image.getHeight()) - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
  const KX_STATUS status = replace(m_geoCoord, &pixelSpace);
  m_geoCoordImplicit = true;
  return status;
}

const KXIGeoCoord& KXIOverrideGeoCoordData::geoCoordOrDefault() const {
  static const KXIGeoCoord none;
  return m_geoCoord != nullptr ? *m_geoCoord : none;
}

// ---- background and no-data pixels ----

KXIOverrideBackgroundPixelData::~KXIOverrideBackgroundPixelData() {
  delete m_backgroundPixel;
  delete m_noDataPixel;
}

KX_STATUS KXIOverrideBackgroundPixelData::setBackgroundPixel(const KXIPixel* pixel) {
  return replace(m_backgroundPixel, pixel);
}

KX_STATUS KXIOverrideBackgroundPixelData::setNoDataPixel(const KXIPixel* pixel) {
  return replace(m_noDataPixel, pixel);
}

// ---- pixel description and dynamic range ----

KXIOverridePixelPropsData::~KXIOverridePixelPropsData() {
  delete m_pixelProps;
  delete m_minDynamicRange;
  delete m_maxDynamicRange;
}

const KXIPixel& KXIOverridePixelPropsData::emptyPixel() {
  static const KXIPixel empty;
  return empty;
}

KX_STATUS KXIOverridePixelPropsData::setPixelProps(const KXIPixel& pixel) {
  const KX_STATUS status = replace(m_pixelProps, &pixel);
  if (status != KX_STS_Success) return status;
  return setDefaultDynamicRange();
}

KX_STATUS KXIOverridePixelPropsData::setDefaultDynamicRange() {
  const KXIPixel& pixel = m_pixelProps != nullptr ? *m_pixelProps : emptyPixel();
  KX_STATUS status = replace(m_minDynamicRange, &pixel);
  if (status == KX_STS_Success) {
    m_minDynamicRange->setSampleValuesToMin();
    status = replace(m_maxDynamicRange, &pixel);
  }
  if (status == KX_STS_Success) m_maxDynamicRange->setSampleValuesToMax();
  return status;
}

KX_STATUS KXIOverridePixelPropsData::setDynamicRange(const KXIPixel& min, const KXIPixel& max) {
  // Both copies first: either argument may be one of the pixels being replaced.
  KXIPixel* newMin = copyOf(min);
  KXIPixel* newMax = copyOf(max);
  delete m_minDynamicRange;
  delete m_maxDynamicRange;
  m_minDynamicRange = newMin;
  m_maxDynamicRange = newMax;
  return newMin != nullptr && newMax != nullptr ? KX_STS_Success : KX_STS_OutOfMemory;
}

KX_STATUS KXIOverridePixelPropsData::setPixelBPS(uint8_t bits) {
  if (bits == 0 || m_pixelProps == nullptr) return KX_STS_Success;
  for (uint16_t band = 0; band < m_pixelProps->getNumBands(); ++band)
    mutableSample(*m_pixelProps, band).setPrecision(bits);
  return KX_STS_Success;
}

}  // namespace Kestrimond
