// Shared by the export tests: an independent look at written files through GDAL, and
// our own decode of the same scene, both as doubles per band.
#pragma once

#include <gdal.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"

namespace kxe {

// A failed open leaves every field at its default, so check opened before the rest. The type and
// the no-data value come from band 1 alone and say nothing about later bands. A band whose read
// failed is an empty vector in samples, so it can't pass for real pixels in a comparison.
struct Raster {
  bool opened = false;
  int width = 0, height = 0, bands = 0;
  GDALDataType type = GDT_Unknown;
  std::string driver;
  // In GDAL's order: origin x, pixel width, row rotation, origin y, column rotation, pixel height.
  // The identity here is no position, so look at hasTransform first.
  double transform[6] = {0, 1, 0, 0, 0, 1};
  bool hasTransform = false;
  std::string wkt;
  bool hasNoData = false;
  double noData = 0;
  std::vector<std::vector<double>> samples;  // per band, row-major
};

// GDAL's view of a file, limited to the named drivers (null: any).
inline Raster gdalRead(const std::string& path, const char* driver = nullptr) {
  GDALAllRegister();
  Raster raster;
  // GDALOpenEx reads the driver list up to a null entry. With no driver named, a null list is
  // passed instead of this array, which lets any driver try.
  const char* drivers[] = {driver, nullptr};
  // Warnings about band meanings (many-band gray images) are not the test's business.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, driver != nullptr ? drivers : nullptr,
                               nullptr, nullptr);
  // Popped before the early return, or the quiet handler would stay in place for the rest of the
  // process after a failed open.
  CPLPopErrorHandler();
  if (ds == nullptr) return raster;
  raster.opened = true;
  raster.width = GDALGetRasterXSize(ds);
  raster.height = GDALGetRasterYSize(ds);
  raster.bands = GDALGetRasterCount(ds);
  raster.driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds));
  raster.hasTransform = GDALGetGeoTransform(ds, raster.transform) == CE_None;
  raster.wkt = GDALGetProjectionRef(ds) != nullptr ? GDALGetProjectionRef(ds) : "";
  // GDAL counts bands from 1, so band b ends up in samples[b - 1].
  for (int b = 1; b <= raster.bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    if (b == 1) {
      raster.type = GDALGetRasterDataType(band);
      int has = 0;
      raster.noData = GDALGetRasterNoDataValue(band, &has);
      raster.hasNoData = has != 0;
    }
    // Widening the first factor makes the product a size_t instead of an int, which a large raster
    // could overflow.
    std::vector<double> values(size_t(raster.width) * raster.height);
    // GDAL converts to double while reading. The two zero spacings mean tightly packed values,
    // which gives the row-major order.
    if (GDALRasterIO(band, GF_Read, 0, 0, raster.width, raster.height, values.data(), raster.width, raster.height,
                     GDT_Float64, 0, 0) != CE_None)
      values.clear();
    raster.samples.push_back(std::move(values));
  }
  GDALClose(ds);
  return raster;
}

// Here b counts the bands of the buffer's pixel, which differ from the source bands when the
// buffer was made for a selection. The cast has to follow the data type of that sample. A double
// holds 32-bit integers and floats exactly, so results can be compared for equality.
inline double sampleValue(const Kestrimond::KXISceneBuffer& buffer, uint32_t c, uint32_t r, uint16_t b) {
  const void* at = buffer.getSample(c, r, b);
  switch (buffer.getPixelProps().getSample(b).getDataType()) {
    case KXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(at);
    case KXI_DATATYPE_SINT8: return *static_cast<const int8_t*>(at);
    case KXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(at);
    case KXI_DATATYPE_SINT16: return *static_cast<const int16_t*>(at);
    case KXI_DATATYPE_UINT32: return *static_cast<const uint32_t*>(at);
    case KXI_DATATYPE_SINT32: return *static_cast<const int32_t*>(at);
    case KXI_DATATYPE_FLOAT32: return *static_cast<const float*>(at);
    case KXI_DATATYPE_FLOAT64: return *static_cast<const double*>(at);
    default: return -1e300;
  }
}

// Our decode of a scene of a stage, per band, row-major; empty on failure.
inline std::vector<std::vector<double>> decode(Kestrimond::KXIImageStage& stage, const Kestrimond::KXIScene& scene) {
  const uint32_t cols = uint32_t(scene.getNumCols()), rows = uint32_t(scene.getNumRows());
  Kestrimond::KXISceneBuffer buffer(stage.getPixelProps(), cols, rows);
  // Any nonzero status gives an empty result, so a partly filled buffer is never returned as
  // pixels.
  if (stage.read(scene, buffer) != 0) return {};
  std::vector<std::vector<double>> bands(stage.getNumBands());
  for (uint16_t b = 0; b < stage.getNumBands(); ++b)
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) bands[b].push_back(sampleValue(buffer, c, r, b));
  return bands;
}

// A WKT of a projected system, as GDAL writes it.
inline std::string utmWkt(int epsg = 32633) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, epsg);
  char* text = nullptr;
  OSRExportToWkt(srs, &text);
  // The text belongs to GDAL's allocator, so it is copied before CPLFree releases it.
  std::string wkt = text != nullptr ? text : "";
  CPLFree(text);
  OSRDestroySpatialReference(srs);
  return wkt;
}

// Compares the parsed systems, not the texts, so two WKT strings that are spelled differently can
// match. A string that doesn't parse gives a null handle and the result is false.
inline bool sameSpatialReference(const std::string& a, const std::string& b) {
  OGRSpatialReferenceH sa = OSRNewSpatialReference(a.c_str());
  OGRSpatialReferenceH sb = OSRNewSpatialReference(b.c_str());
  const bool same = sa != nullptr && sb != nullptr && OSRIsSame(sa, sb);
  OSRDestroySpatialReference(sa);
  OSRDestroySpatialReference(sb);
  return same;
}

}  // namespace kxe
