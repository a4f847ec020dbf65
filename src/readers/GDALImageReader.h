// Readers of the raster formats read through GDAL (Erdas IMAGINE, DTED, ECW, PNG,
// CADRG/ECRG). A dataset is opened only by the drivers of the reader's own formats, so a
// file can never make a reader use another driver (VRT, network access); drivers this
// GDAL lacks simply do not open anything.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "image/kxi_geoImageReader.h"
#include "support/kx_fileSpec.h"

namespace Kestrimond {

class KXIPixel;

class GDALImageReader : public KXIGeoImageReader {
public:
  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile, bool expandPalette);
  const char* getSourceName() const override;

  // The process-wide GDAL error handler: prints debug messages, warnings and failures
  // to standard error; never changes a status.
  static void gdalErrorHandler(int errorClass, int errorNumber, const char* message);

  bool getExpandPalette() const { return m_expandPalette; }

protected:
  GDALImageReader();
  ~GDALImageReader() override;

  KX_STATUS decodeBegin(const KXIPixel&, const KXIScene&) override { return KX_STS_Success; }
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override { return KX_STS_Success; }

  // Registers the reader's GDAL drivers once per process.
  virtual void registerDriver() = 0;
  // Null-terminated names of the drivers that may open the reader's files.
  virtual const char* const* getDriverNames() const = 0;
  virtual KXIPixel makePixelProps(KXIColorSpace colorSpace, unsigned short numBands, KXIDataType dataType);
  virtual KX_STATUS initGeoCoordAndMetadata();

  KX_STATUS setGeoCoordWithGDALGeoTransform();
  // Calls the registration functions of the named drivers that this GDAL has and that
  // are not registered yet.
  static void registerDrivers(const char* const* names);
  void* getDataset() const { return m_dataset; }
  const KXFileSpec& getFileSpec() const { return m_fileSpec; }

private:
  KX_STATUS initPixel(KXIPixel*& pixel);
  KX_STATUS decodePalette(KXISceneBuffer& buffer, int x0, int y0, int xSize, int ySize, unsigned cols,
                          unsigned rows);

  KXFileSpec m_fileSpec;
  void* m_dataset = nullptr;  // GDALDatasetH
  bool m_expandPalette = true;
};

}  // namespace Kestrimond
