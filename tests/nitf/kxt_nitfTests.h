// Helpers of the NITF reader tests: opening a file through the manager, reading an image
// as doubles, GDAL's view of the same file, and record lookups.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "image/kxi_pixel.h"
#include "image/kxi_rc.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "nitf/ImageReader.h"
#include "nitf/NITFReaderManager.h"
#include "support/kx_fileSpec.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_nitfBuilder.h"
#include "support/kxt_tempDir.h"

namespace kxt {

// Takes over an object that arrives with a reference for the caller. The RC has to take its own
// reference before release gives up the first one; in the opposite order the object could be gone
// before it is wrapped. Null gives an empty RC.
template <class T>
Kestrimond::RC<T> adoptNew(T* object) {
  Kestrimond::RC<T> rc(object);
  if (object != nullptr) object->release();
  return rc;
}

// The manager is returned even when initialising fails, so callers must look at status before they
// ask it for segments or readers.
inline Kestrimond::RC<Kestrimond::NITFReaderManager> openNitf(const std::string& path, Kestrimond::KX_STATUS& status,
                                                              bool useWorldFile = false) {
  auto manager = adoptNew(Kestrimond::NITFReaderManager::create());
  status = manager->initialize(Kestrimond::KXFileSpec(path.c_str()), useWorldFile);
  return manager;
}

inline Kestrimond::RC<Kestrimond::Nitf::ImageReader> nitfReader(Kestrimond::NITFReaderManager& manager,
                                                                 uint32_t image, Kestrimond::KX_STATUS& status) {
  // Starts as null so that a createReader that fails without setting it yields an empty RC. Image
  // numbers count from 1.
  Kestrimond::Nitf::ImageReader* reader = nullptr;
  status = manager.createReader(reader, image);
  return adoptNew(reader);
}

// Widens one sample to double, which holds each of the integer types here exactly. The index
// counts samples, not bytes, because the pointer is cast to the sample type first. An unlisted
// type gives -1, which signed data can also contain.
inline double sampleValue(const Kestrimond::KXISceneBuffer& buffer, uint16_t band, size_t index) {
  using namespace Kestrimond;
  const void* p = buffer.getBandData(band);
  switch (buffer.getPixelProps().getSample(band).getDataType()) {
    case KXI_DATATYPE_UINT8: return static_cast<const uint8_t*>(p)[index];
    case KXI_DATATYPE_SINT8: return static_cast<const int8_t*>(p)[index];
    case KXI_DATATYPE_UINT16: return static_cast<const uint16_t*>(p)[index];
    case KXI_DATATYPE_SINT16: return static_cast<const int16_t*>(p)[index];
    case KXI_DATATYPE_UINT32: return static_cast<const uint32_t*>(p)[index];
    case KXI_DATATYPE_SINT32: return static_cast<const int32_t*>(p)[index];
    case KXI_DATATYPE_FLOAT32: return static_cast<const float*>(p)[index];
    case KXI_DATATYPE_FLOAT64: return static_cast<const double*>(p)[index];
    default: return -1.0;
  }
}

// The scene's samples band by band, row by row.
inline std::vector<double> readValues(Kestrimond::KXIImageStage& stage, const Kestrimond::KXIScene& scene,
                                      Kestrimond::KX_STATUS& status) {
  using namespace Kestrimond;
  // The buffer has the size of the scene, and its position (0, 0) is the scene's upper left pixel.
  KXISceneBuffer buffer(stage.getPixelProps(), unsigned(scene.getNumCols()), unsigned(scene.getNumRows()));
  status = stage.read(scene, buffer);
  std::vector<double> values;
  // Rows are stepped by the buffer's total column count, not by the scene's width, as the two need
  // not be equal. With 10 total columns, row 2, column 3 is index 23. The loop runs after a failed
  // read too, so the values mean something only when status is 0.
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r)
      for (int c = 0; c < scene.getNumCols(); ++c)
        values.push_back(sampleValue(buffer, b, size_t(r) * buffer.getTotalNumCols() + c));
  return values;
}

// Magnification 1.0 over the full width and height gives one value per stored pixel and band.
inline std::vector<double> readAllValues(Kestrimond::KXIImageStage& stage, Kestrimond::KX_STATUS& status) {
  return readValues(stage, Kestrimond::KXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0), status);
}

// A file opened through the manager, the reader of one image and its samples; status is
// the first failure of the three steps.
struct NitfRead {
  // Declared ahead of the reader, so that on destruction the reader's reference is dropped first.
  Kestrimond::RC<Kestrimond::NITFReaderManager> manager;
  Kestrimond::RC<Kestrimond::Nitf::ImageReader> reader;
  std::vector<double> values;
  // Nonzero until a step has reported, so an untouched result does not pass for a success.
  Kestrimond::KX_STATUS status = 1;
  std::string path;
};

// Stops at the first failing step and leaves the later members empty. With readPixels false it
// ends once the reader exists, for tests that need no samples.
inline NitfRead readNitf(const std::string& path, uint32_t image = 1, bool readPixels = true) {
  NitfRead out;
  out.path = path;
  out.manager = openNitf(path, out.status);
  if (out.status != 0) return out;
  out.reader = nitfReader(*out.manager, image, out.status);
  if (out.status == 0 && readPixels) out.values = readAllValues(*out.reader, out.status);
  return out;
}

// A file of one image written into the folder, then read as readNitf reads it.
inline NitfRead readBuilt(const TempDir& dir, NitfVersion version, const NitfImage& image, uint8_t background = 0) {
  NitfFile file;
  file.version = version;
  // One value for all three background bytes.
  file.fbkgc[0] = file.fbkgc[1] = file.fbkgc[2] = background;
  file.images = {image};
  // The name is fixed, so a second call with the same folder overwrites the first file.
  const std::string path = dir.file("image.ntf");
  writeNitf(path, file);
  return readNitf(path);
}

// The builder's file written into the folder and opened.
struct OpenedNitf {
  Kestrimond::RC<Kestrimond::NITFReaderManager> manager;
  Kestrimond::KX_STATUS status = 1;
  std::string path;
};

// Tests that need two files in one folder must pass different names. As with openNitf, the manager
// is set even if status reports a failure.
inline OpenedNitf openBuilt(const TempDir& dir, const NitfFile& file, const std::string& name = "test.ntf") {
  OpenedNitf out;
  out.path = dir.file(name);
  writeNitf(out.path, file);
  out.manager = openNitf(out.path, out.status);
  return out;
}

// GDAL's decode of image `image` (1-based) of a NITF file, band by band.
inline std::vector<double> gdalNitfValues(const std::string& path, int image = 1) {
  GDALAllRegister();
  // GDAL counts the images of a file from 0 in its subdataset names, so image 2 of a.ntf opens as
  // NITF_IM:1:a.ntf.
  const std::string name = image == 1 ? path : "NITF_IM:" + std::to_string(image - 1) + ":" + path;
  // Restricts opening to the NITF driver, so no other driver can supply the reference values. The
  // list must end with null.
  const char* drivers[] = {"NITF", nullptr};
  GDALDatasetH ds = GDALOpenEx(name.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a vector. The null check below does the stopping.
  EXPECT_NE(ds, nullptr) << name;
  std::vector<double> values;
  if (ds == nullptr) return values;
  const int cols = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  std::vector<double> band(size_t(cols) * rows);
  for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
    // GDAL converts to double whatever the file's sample type, and the spacings of 0 mean tightly
    // packed values. The result thus has the band, row and column order of readValues and the two
    // can be compared directly.
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, cols, rows, band.data(), cols, rows,
                           GDT_Float64, 0, 0),
              CE_None);
    values.insert(values.end(), band.begin(), band.end());
  }
  GDALClose(ds);
  return values;
}

// The status of get is dropped: r starts as null, and callers take null as "no such record".
inline const Kestrimond::KXIMetadataRecord* record(const Kestrimond::KXIMetadataDatabase& db, const std::string& name) {
  const Kestrimond::KXIMetadataRecord* r = nullptr;
  db.get(name.c_str(), r);
  return r;
}

// Returns "<absent>" both for a missing record and for one that is not ASCII. ASCII data is an
// array of string pointers, of which the first is taken.
inline std::string recordText(const Kestrimond::KXIMetadataDatabase& db, const std::string& name) {
  const auto* r = record(db, name);
  if (r == nullptr || r->getDataType() != Kestrimond::KXI_METADATA_DATATYPE_ASCII) return "<absent>";
  return static_cast<const char* const*>(r->getScalarData())[0];
}

// Handles three numeric types. A record of another type gives an empty vector, just like a missing
// one, so an empty result does not prove absence.
inline std::vector<double> recordNumbers(const Kestrimond::KXIMetadataDatabase& db, const std::string& name) {
  using namespace Kestrimond;
  std::vector<double> out;
  const auto* r = record(db, name);
  if (r == nullptr) return out;
  uint32_t n = 0;
  const void* data = r->getVectorData(n);
  for (uint32_t i = 0; i < n; ++i) {
    switch (r->getDataType()) {
      case KXI_METADATA_DATATYPE_UINT8: out.push_back(static_cast<const uint8_t*>(data)[i]); break;
      case KXI_METADATA_DATATYPE_SINT32: out.push_back(static_cast<const int32_t*>(data)[i]); break;
      case KXI_METADATA_DATATYPE_FLOAT64: out.push_back(static_cast<const double*>(data)[i]); break;
      default: break;
    }
  }
  return out;
}

}  // namespace kxt
