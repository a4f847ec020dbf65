/*
 * Opens a raw image from the description in its text header. initialize() parses the header,
 * passes the sample layout to the raw reader base class, and initializes that base with the
 * resulting pixel type and size. Only then does it add precision, no-data values, dynamic range,
 * geo-coordinates and metadata, each step ending the call if it fails. A KXUtilException raised on
 * the way is turned into a status.
 */
#include "readers/kxi_bbbImageReader.h"

#include <cmath>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "image/kxi_utils.h"
#include "readers/kxi_bbbHeaderReader.h"
#include "support/kx_fileSpec.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

// Bits needed for the value range of integer samples with a known range.
uint32_t precisionOf(const KXIBBBHeaderReader& header) {
  if (header.hasDynamicRange() && KXIUtils::isIntegral(header.dataType)) {
    // A range of 0 to 4095 has a span of 4095, which takes 12 shifts to reach zero, so 12 bits.
    // 100 to 355 spans 255 and needs 8.
    const double span = std::trunc(header.maximum - header.minimum);
    // Written as a negation so that NaN also ends here, along with empty and reversed ranges.
    if (!(span >= 1.0)) return 1;
    // Must precede the cast, which is undefined for a double beyond the range of uint64_t.
    if (span >= 18446744073709551615.0) return 64;
    uint64_t v = uint64_t(span);
    uint32_t bits = 0;
    while (v != 0) {
      ++bits;
      v >>= 1;
    }
    return bits;
  }
  if (header.nbits > 0) return uint32_t(header.nbits) & 0xFF;
  return 8 * KXIUtils::getNumBytes(header.dataType);
}

// Empty texts and zero numbers count as not given and get no record. The first failing set stops
// the later ones.
KX_STATUS addProjectionRecords(KXIMetadataDatabase& db, const KXIBBBHeaderReader& h) {
  KXIMetadataEditor editor(db);
  KX_STATUS status = KX_STS_Success;
  if (h.mapUnits[0] != '\0') status = editor.set_string(401, h.mapUnits);
  if (status == KX_STS_Success && h.projectionName[0] != '\0') status = editor.set_string(403, h.projectionName);
  if (status == KX_STS_Success && h.projectionZone != 0)
    status = editor.set_uint16(417, static_cast<uint16_t>(h.projectionZone));
  if (status == KX_STS_Success && h.spheroidName[0] != '\0') status = editor.set_string(406, h.spheroidName);
  if (status == KX_STS_Success && h.semiMajorAxis != 0.0) status = editor.set_double(408, h.semiMajorAxis);
  if (status == KX_STS_Success && h.semiMinorAxis != 0.0) status = editor.set_double(409, h.semiMinorAxis);
  if (status == KX_STS_Success && h.eSquared != 0.0) status = editor.set_double(410, h.eSquared);
  if (status == KX_STS_Success && h.radius != 0.0) status = editor.set_double(411, h.radius);
  if (status == KX_STS_Success && h.byteOrderWord[0] != '\0') status = editor.set_string(407, h.byteOrderWord);
  return status;
}

}  // namespace

// Returns null when memory runs out.
KXIBBBImageReader* KXIBBBImageReader::create() { return new (std::nothrow) KXIBBBImageReader(); }

// Has its own try block because building the KXFileSpec happens outside the one in the other
// overload.
KX_STATUS KXIBBBImageReader::initialize(const char* path, bool useWorldFile) {
  try {
    return initialize(KXFileSpec(path), useWorldFile);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS KXIBBBImageReader::initialize(const KXFileSpec& spec, bool useWorldFile) {
  try {
    KXIBBBHeaderReader header(spec.replaceSuffix("hdr"));
    KX_STATUS status = header.read();
    if (status != KX_STS_Success) return status;

    setRowBytes(0);
    setSkipBytes(header.skipBytes, 0);
    setLayout(header.layout);
    setByteOrder(header.byteOrder);

    // The casts lose nothing: finish() has limited the band count to 1 through 65535 and made
    // width and height positive.
    KXIPixel pixel(header.colorSpace, static_cast<unsigned short>(header.numBands), header.dataType);
    status = KXIRawImageReader::initialize(spec, pixel, unsigned(header.width), unsigned(header.height),
                                           useWorldFile);
    if (status != KX_STS_Success) return status;
    const uint32_t bits = precisionOf(header);
    status = setPixelBPS(static_cast<uint8_t>(bits == 0 ? 1 : bits > 64 ? 64 : bits));
    if (status != KX_STS_Success) return status;
    // Fetched again after the precision change, because the no-data, minimum and maximum pixels
    // below are copied from it.
    pixel = getPixelProps();

    if (header.noDataGiven) {
      KXIPixel noData(pixel);
      for (unsigned short b = 0; b < noData.getNumBands(); ++b) {
        KXISample sample(noData.getSample(b));
        // finish() has sized noData to the band count, so b stays in range.
        sample.setValueFromDouble(header.noData[b]);
        noData.setSampleValueAddr(b, sample.getValueAddr());
      }
      status = setNoDataPixel(&noData);
      if (status != KX_STS_Success) return status;
    }
    if (header.hasDynamicRange()) {
      KXIPixel min(pixel), max(pixel);
      min.setSampleValuesFromDouble(header.minimum);
      max.setSampleValuesFromDouble(header.maximum);
      status = setDynamicRange(min, max);
      if (status != KX_STS_Success) return status;
    }
    if (header.ulxGiven && header.ulyGiven && header.xdimGiven && header.ydimGiven) {
      // The pixel height changes sign: a YDIM of 30 is passed as -30, so y falls from row to row.
      // header.wkt is null if there was no WKT line.
      const KXIGeoCoord geo(header.ulx, header.uly, header.xdim, -header.ydim, 0.0, 0.0, header.wkt);
      status = setGeoCoord(geo);
      if (status != KX_STS_Success) return status;
    }
    // Set by a DATATYPE line only; a header with just WORDLENGTH gets no projection records.
    if (header.dataTypeGiven) {
      KXIMetadataDatabase* db = getOwnMetadata();
      if (db == nullptr) return KX_STS_OutOfMemory;
      status = addProjectionRecords(*db, header);
      if (status != KX_STS_Success) return status;
    }
    bool found = false;
    return readWorldFile(spec, found, true);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond
