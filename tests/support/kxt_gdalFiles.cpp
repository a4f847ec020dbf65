/*
 * Writes small raster files by filling an in-memory GDAL dataset and copying it through the driver
 * the spec names, and reads files back as whole 32-bit planes. Both functions register GDAL's
 * drivers first, so a test needs no set-up of its own. The writer reports failure by throwing, the
 * reader through empty results.
 */
#include "kxt_gdalFiles.h"

#include <cpl_string.h>

#include <memory>
#include <stdexcept>

namespace kxt {

namespace {

// Lets unique_ptr own a GDAL handle, so a throw in writeGDALFile leaves no dataset open.
struct DatasetCloser {
  void operator()(void* ds) const {
    if (ds != nullptr) GDALClose(static_cast<GDALDatasetH>(ds));
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

}  // namespace

void writeGDALFile(const std::string& path, const GDALFileSpec& spec) {
  GDALAllRegister();
  Dataset mem(GDALCreate(GDALGetDriverByName("MEM"), "", spec.width, spec.height, spec.bands, spec.type, nullptr));
  if (!mem) throw std::runtime_error("no memory dataset");
  // Samples are handed over as doubles whatever spec.type is, and GDALRasterIO converts them. The
  // default gradient at band 1, x 5, y 2 is 40 + 6 + 5 = 51; the modulus keeps it below 200, so it
  // fits a byte.
  std::vector<double> plane(size_t(spec.width) * spec.height);
  for (int b = 0; b < spec.bands; ++b) {
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x)
        plane[size_t(y) * spec.width + x] = spec.value ? spec.value(b, x, y) : double((b * 40 + y * 3 + x) % 200);
    if (GDALRasterIO(GDALGetRasterBand(mem.get(), b + 1), GF_Write, 0, 0, spec.width, spec.height, plane.data(),
                     spec.width, spec.height, GDT_Float64, 0, 0) != CE_None) {
      throw std::runtime_error("cannot fill the memory dataset");
    }
  }
  if (!spec.geoTransform.empty()) {
    // GDAL reads six doubles through this pointer, so a non-empty geoTransform must hold at least
    // six.
    std::vector<double> t = spec.geoTransform;
    GDALSetGeoTransform(mem.get(), t.data());
  }
  if (!spec.wkt.empty()) GDALSetProjection(mem.get(), spec.wkt.c_str());
  char** options = nullptr;
  for (const std::string& o : spec.options) options = CSLAddString(options, o.c_str());
  GDALDriverH driver = GDALGetDriverByName(spec.driver);
  // FALSE asks for a non-strict copy: a driver may approximate what its format cannot hold instead
  // of refusing. Closing out at the end of the function completes the file on disk.
  Dataset out(driver != nullptr ? GDALCreateCopy(driver, path.c_str(), mem.get(), FALSE, options, nullptr, nullptr)
                                : nullptr);
  CSLDestroy(options);
  if (!out) throw std::runtime_error(std::string("GDAL cannot write ") + path + " with " + spec.driver);
}

std::vector<std::vector<int32_t>> gdalReadBands(const std::string& path) {
  std::vector<std::vector<int32_t>> planes;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return planes;
  int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
    std::vector<int32_t> plane(size_t(w) * h);
    // A band that fails still takes its place in the result, so plane i stays band i + 1.
    if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, w, h, plane.data(), w, h, GDT_Int32, 0, 0) != CE_None)
      plane.clear();
    planes.push_back(std::move(plane));
  }
  GDALClose(ds);
  return planes;
}

}  // namespace kxt
