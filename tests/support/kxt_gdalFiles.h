// Image files written through GDAL for tests of readers and tools: any driver that can
// copy a memory dataset, with a geo transform and a spatial reference when given.
#pragma once

#include <gdal.h>

#include <functional>
#include <string>
#include <vector>

namespace kxt {

struct GDALFileSpec {
  const char* driver = "GTiff";
  int width = 16, height = 16, bands = 1;
  GDALDataType type = GDT_Byte;
  std::vector<double> geoTransform;  // GDAL's six numbers; empty for none
  std::string wkt;                   // empty for none
  std::vector<std::string> options;  // creation options NAME=VALUE
  // Sample value at (band, x, y); a gradient by default.
  std::function<double(int, int, int)> value;
};

// Throws std::runtime_error when GDAL cannot write the file.
void writeGDALFile(const std::string& path, const GDALFileSpec& spec);

// Every band of the file as GDAL decodes it, as 32-bit integers; empty when GDAL cannot
// open it, an empty band when a band cannot be read.
std::vector<std::vector<int32_t>> gdalReadBands(const std::string& path);

}  // namespace kxt
