/*
 * Specialises the GDAL reader for rasters of the HFA driver. The base class does the decoding;
 * this class names the driver, adjusts the colour space and adds band statistics to the metadata
 * of single-band files.
 */
#include "readers/IMGImageReader.h"

#include <mutex>
#include <new>
#include <cstdlib>

#include <gdal.h>

#include "image/kxi_pixel.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {
const char* const kDrivers[] = {"HFA", nullptr};
}  // namespace

// Returns null when memory runs out, so callers must check.
IMGImageReader* IMGImageReader::create() { return new (std::nothrow) IMGImageReader(); }

void IMGImageReader::registerDriver() {
  static std::once_flag need_init;
  // Threads arriving together wait until the first has finished registering.
  std::call_once(need_init, [] { registerDrivers(kDrivers); });
}

const char* const* IMGImageReader::getDriverNames() const { return kDrivers; }

KXIPixel IMGImageReader::makePixelProps(KXIColorSpace colorSpace, unsigned short numBands, KXIDataType dataType) {
  // Three multispectral bands become RGB; four stay multispectral.
  if (colorSpace == KXI_COLORSPACE_MULTISPECTRAL && numBands == 3) colorSpace = KXI_COLORSPACE_RGB;
  return KXIPixel(colorSpace, numBands, dataType);
}

KX_STATUS IMGImageReader::initGeoCoordAndMetadata() {
  KX_STATUS status = GDALImageReader::initGeoCoordAndMetadata();
  if (status != KX_STS_Success) return status;
  GDALDatasetH dataset = static_cast<GDALDatasetH>(getDataset());
  // Files with several bands end here successfully, without statistics.
  if (GDALGetRasterCount(dataset) != 1) return KX_STS_Success;
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  static const struct {
    const char* item;
    int tag;
  } stats[] = {{"STATISTICS_MEAN", 412}, {"STATISTICS_MEDIAN", 413}, {"STATISTICS_MODE", 414}, {"STATISTICS_STDDEV", 415}};
  KXIMetadataDatabase* db = getOwnMetadata();
  if (db == nullptr) return KX_STS_Failure;
  KXIMetadataEditor editor(*db);
  for (const auto& s : stats) {
    const char* text = GDALGetMetadataItem(band, s.item, nullptr);
    // A missing item, or text that is not a number, is stored as 0.0 rather than skipped.
    const double value = text != nullptr ? std::strtod(text, nullptr) : 0.0;
    if (editor.set_double(s.tag, value) != KX_STS_Success) return KX_STS_Failure;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
