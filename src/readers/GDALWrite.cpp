/*
 * Two kinds of side file are built here: an HFA file through the driver's Create, and a PAM file
 * through an in-memory dataset that has no pixels. Both datasets sit in a Dataset pointer, and
 * closing it is what brings pending content to disk. Each entry point checks for null, takes the
 * geo lock, then works inside a try block, so the dataset closes before the lock is released.
 * Georeferencing from a stage passes through setGeoCoord, while the bare-transform overload sets
 * its transform directly; both end in setProjection.
 */
#include "readers/GDALWrite.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

namespace {

// A dataset that only carries auxiliary metadata; closing it saves the ".aux.xml".
class AuxXmlDataset : public GDALPamDataset {
public:
  // No driver opens this dataset, so the constructor fills the size and access fields itself. The
  // physical filename is the base path from which PAM derives the name of its file.
  AuxXmlDataset(int width, int height, const char* path) {
    nRasterXSize = width;
    nRasterYSize = height;
    eAccess = GA_Update;
    SetDescription(path);
    SetPhysicalFilename(path);
  }
  // PAM collects the band metadata from the band objects, so the flush has to happen here, before
  // the GDALDataset destructor deletes them.
  ~AuxXmlDataset() override { GDALPamDataset::FlushCache(true); }
  // Takes ownership of the band.
  void addBand(int number, GDALRasterBand* band) { SetBand(number, band); }
};

class AuxXmlRasterBand : public GDALPamRasterBand {
public:
  // One block is one full row, which gives the band a valid block layout although nothing is read
  // through it.
  AuxXmlRasterBand(AuxXmlDataset* dataset, int band, GDALDataType type) {
    poDS = dataset;
    nBand = band;
    nRasterXSize = dataset->GetRasterXSize();
    nRasterYSize = dataset->GetRasterYSize();
    eDataType = type;
    nBlockXSize = nRasterXSize;
    nBlockYSize = 1;
  }

protected:
  // No pixel data lives here.
  CPLErr IReadBlock(int, int, void*) override { return CE_Failure; }
};

struct DatasetCloser {
  // GDALClose deletes the object through its virtual destructor, so the same closer serves
  // driver-made datasets and AuxXmlDataset.
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

GDALDataType gdalTypeOf(KXIDataType type) {
  switch (type) {
    case KXI_DATATYPE_UINT8:
    case KXI_DATATYPE_SINT8:
      return GDT_Byte;
    case KXI_DATATYPE_UINT16:
      return GDT_UInt16;
    case KXI_DATATYPE_SINT16:
      return GDT_Int16;
    case KXI_DATATYPE_UINT32:
      return GDT_UInt32;
    case KXI_DATATYPE_SINT32:
      return GDT_Int32;
    case KXI_DATATYPE_FLOAT32:
      return GDT_Float32;
    case KXI_DATATYPE_FLOAT64:
      return GDT_Float64;
    default:
      return GDT_Unknown;
  }
}

// Returns an empty pointer when the driver is missing, the path is empty or a side exceeds
// INT32_MAX. GDAL takes int sizes, so a width of 3000000000 would turn negative in the cast.
Dataset createDataset(uint32_t width, uint32_t height, uint16_t bands, KXIDataType type, const KXFileSpec& spec) {
  GDALRegister_HFA();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("HFA");
  if (driver == nullptr || spec.empty() || width > INT32_MAX || height > INT32_MAX)
    return nullptr;
  char** options = nullptr;
  options = CSLSetNameValue(options, "AUX", "YES");
  // Makes the driver store the projection as an ESRI string, which is the dialect setProjection
  // hands over.
  options = CSLSetNameValue(options, "FORCETOPESTRING", "YES");
  GDALDataset* dataset = driver->Create(spec.utf8(), static_cast<int>(width), static_cast<int>(height), bands,
                                        gdalTypeOf(type), options);
  CSLDestroy(options);
  return Dataset(dataset);
}

// Changes srs in place by morphing it to the ESRI dialect, so callers pass an object they no
// longer need. An invalid definition is refused before anything is written.
bool setProjection(GDALDataset& dataset, OGRSpatialReference& srs) {
  if (srs.Validate() != OGRERR_NONE || srs.morphToESRI() != OGRERR_NONE)
    return false;
  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
  const bool exported = srs.exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr && wkt[0] != '\0';
  const bool ok = exported && dataset.SetProjection(wkt) == CE_None;
  // Reached whether or not the export worked; CPLFree accepts null.
  CPLFree(wkt);
  return ok;
}

bool setProjection(GDALDataset& dataset, const char* wkt) {
  KXIGDALAdapter::SRS handle = KXIGDALAdapter::newSRS(wkt);
  if (!handle)
    return false;
  // FromHandle only casts, so handle keeps ownership and must outlive this call.
  return setProjection(dataset, *OGRSpatialReference::FromHandle(handle.get()));
}

// The origin moves from the centre of the upper-left pixel to its outer corner.
void geoTransformOf(const KXIGeoCoord& geo, double t[6]) {
  // With a centre at X 100, Y 200 and resolutions 10 and -10, the corner is 100 - 5 = 95 and 200 +
  // 5 = 205.
  t[0] = geo.getX() - geo.getXRes() / 2.0;
  t[1] = geo.getXRes();
  t[2] = geo.getXRot();
  t[3] = geo.getY() - geo.getYRes() / 2.0;
  t[4] = geo.getYRot();
  t[5] = geo.getYRes();
}

bool setGeoCoord(GDALDataset& dataset, const KXIGeoCoord& geo) {
  double t[6];
  geoTransformOf(geo, t);
  if (dataset.SetGeoTransform(t) != CE_None)
    return false;
  // A coordinate without WKT still succeeds, with the transform alone.
  return geo.getWKT() == nullptr || setProjection(dataset, geo.getWKT());
}

// GDAL_PAM_ENABLED forced to YES on this thread for the object's lifetime.
class PamEnabled {
public:
  PamEnabled() {
    const char* current = CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    // Copied into a string because the pointer may not survive the set call below.
    if (current != nullptr)
      m_previous = current;
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "YES");
  }
  ~PamEnabled() {
    // Passing null removes the thread's own value, so any global setting applies again.
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", m_previous ? m_previous->c_str() : nullptr);
  }
  PamEnabled(const PamEnabled&) = delete;
  PamEnabled& operator=(const PamEnabled&) = delete;

private:
  std::optional<std::string> m_previous;
};

KX_STATUS writeAuxXml(KXIImageStage& stage, const KXFileSpec& spec) {
  if (spec.empty())
    return KX_STS_Failure;
  const uint16_t bands = stage.getNumBands();
  if (stage.getWidth() > INT32_MAX || stage.getHeight() > INT32_MAX)
    return KX_STS_Failure;
  auto* aux = new AuxXmlDataset(static_cast<int>(stage.getWidth()), static_cast<int>(stage.getHeight()),
                                spec.utf8());
  // Owns aux from here on; the raw pointer stays only because addBand is not part of GDALDataset.
  Dataset dataset(aux);
  const GDALDataType type = gdalTypeOf(stage.getDataType());
  // GDAL numbers bands from 1, hence b + 1 throughout.
  for (uint16_t b = 0; b < bands; ++b)
    aux->addBand(b + 1, new AuxXmlRasterBand(aux, b + 1, type));
  if (!setGeoCoord(*dataset, stage.getGeoCoord()))
    return KX_STS_Failure;
  if (const KXIPixel* noData = stage.getNoDataPixel()) {
    // The shorter count wins: a three-sample pixel on a four-band stage sets bands 1 to 3 only.
    for (uint16_t b = 0; b < noData->getNumBands() && b < bands; ++b)
      if (dataset->GetRasterBand(b + 1)->SetNoDataValue(noData->getSample(b).getValueAsDouble()) != CE_None)
        return KX_STS_Failure;
  }
  // A natural range writes no statistics items.
  if (!stage.isNaturalDynamicRange()) {
    const KXIPixel& min = stage.getMinDynamicRange();
    const KXIPixel& max = stage.getMaxDynamicRange();
    for (uint16_t b = 0; b < min.getNumBands() && b < bands && b < max.getNumBands(); ++b) {
      char text[64];
      GDALRasterBand* band = dataset->GetRasterBand(b + 1);
      // Sixteen significant digits print 0.1 as "0.1", and even the longest double, about 23
      // characters, fits the buffer.
      std::snprintf(text, sizeof text, "%.16g", min.getSample(b).getValueAsDouble());
      if (band->SetMetadataItem("STATISTICS_MINIMUM", text, "") != CE_None)
        return KX_STS_Failure;
      std::snprintf(text, sizeof text, "%.16g", max.getSample(b).getValueAsDouble());
      if (band->SetMetadataItem("STATISTICS_MAXIMUM", text, "") != CE_None)
        return KX_STS_Failure;
    }
  }
  return KX_STS_Success;
}

}  // namespace

KX_STATUS WriteESRIAuxFile(KXIImageStage* stage, const KXFileSpec& spec) {
  if (stage == nullptr)
    return KX_STS_NullPointerDereferenced;
  KXIGeoLockGuard guard;
  try {
    Dataset dataset = createDataset(stage->getWidth(), stage->getHeight(), stage->getNumBands(),
                                    stage->getDataType(), spec);
    if (!dataset)
      return KX_STS_Failure;
    return setGeoCoord(*dataset, stage->getGeoCoord()) ? KX_STS_Success : KX_STS_Failure;
  } catch (...) {
    return KX_STS_Failure;
  }
}

KX_STATUS WriteESRIAuxXmlFile(KXIImageStage* stage, const KXFileSpec& spec) {
  if (stage == nullptr)
    return KX_STS_NullPointerDereferenced;
  KXIGeoLockGuard guard;
  // Must outlive the dataset, which writeAuxXml closes before returning, because PAM saves during
  // that close.
  PamEnabled pam;
  try {
    return writeAuxXml(*stage, spec);
  } catch (...) {
    return KX_STS_Failure;
  }
}

KX_STATUS WriteESRIAuxFile(const double* geoTransform, uint32_t width, uint32_t height, uint16_t bands,
                           KXIDataType dataType, const char* wkt, int32_t epsg, const KXFileSpec& spec) {
  if (geoTransform == nullptr)
    return KX_STS_NullPointerDereferenced;
  KXIGeoLockGuard guard;
  try {
    Dataset dataset = createDataset(width, height, bands, dataType, spec);
    if (!dataset)
      return KX_STS_Failure;
    // The caller's array is const, so GDAL gets a copy. Its origin is already the outer corner and
    // is not shifted by half a pixel.
    double t[6];
    for (int i = 0; i < 6; ++i)
      t[i] = geoTransform[i];
    if (dataset->SetGeoTransform(t) != CE_None)
      return KX_STS_Failure;
    // A WKT that fails to parse or to be stored is not final; the EPSG code gets its turn.
    if (wkt != nullptr && setProjection(*dataset, wkt))
      return KX_STS_Success;
    if (epsg > 0) {
      OGRSpatialReference srs;
      // EPSG 4326 is defined latitude first; this keeps longitude as x, in line with the geo
      // transform.
      srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      if (srs.importFromEPSG(epsg) == OGRERR_NONE && setProjection(*dataset, srs))
        return KX_STS_Success;
    }
    // Also reached with a null wkt and an epsg of 0, even though the transform was set.
    return KX_STS_Failure;
  } catch (...) {
    return KX_STS_Failure;
  }
}

}  // namespace Kestrimond
