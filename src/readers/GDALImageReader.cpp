/*
 * Opens a raster through GDAL, describes its pixels and georeferencing to the base reader, and
 * then serves scaled strips of it. The set-up in initialize runs in a fixed order: process-wide
 * GDAL settings, the subclass's drivers, the dataset, its size, the pixel layout, then statistics
 * and coordinates. decodeStrip turns a scene into a window of the source and lets GDALRasterIO
 * resample it into the buffer, or hands over to decodePalette when indexes must become colours.
 * m_expandPalette, settled by initPixel, chooses between these two paths. Both entry points turn a
 * KXUtilException into the status it carries.
 */
#include "readers/GDALImageReader.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "readers/kxi_otherReaderStatus.h"
#include "readers/kxi_readerOpen.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_fileUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

// Set only after the error handler and the cache limit are in place, so a thread that reads true
// without taking the mutex can rely on both.
std::atomic<bool> gdalInit{false};
std::mutex gdalInitMutex;

void CPL_STDCALL errorHandler(CPLErr errorClass, CPLErrorNum errorNumber, const char* message) {
  GDALImageReader::gdalErrorHandler(int(errorClass), int(errorNumber), message);
}

// Returns the status it records, so a caller can report an error and leave in one statement.
KX_STATUS pushStatus(KX_STATUS status, const char* text = nullptr) {
  KXUtilStatusData::pushBegin(status);
  if (text != nullptr) KXUtilStatusData::pushString(text);
  KXUtilStatusData::pushEnd();
  return status;
}

// A failed GDALRasterIO: 50310 with the error number GDAL last set.
KX_STATUS pushRasterIOError() {
  KXUtilStatusData::pushBegin(KX_STS_GDALError);
  KXUtilStatusData::pushString("Failure");
  KXUtilStatusData::pushInt32(int32_t(CPLGetLastErrorNo()));
  KXUtilStatusData::pushString("internal error");
  KXUtilStatusData::pushEnd();
  return KX_STS_GDALError;
}

// Only these four sample types are accepted. Any other GDAL type, such as a 32-bit integer or a
// double, returns false and leaves type unset.
bool toDataType(GDALDataType gdal, KXIDataType& type) {
  switch (gdal) {
    case GDT_Byte: type = KXI_DATATYPE_UINT8; return true;
    case GDT_UInt16: type = KXI_DATATYPE_UINT16; return true;
    case GDT_Int16: type = KXI_DATATYPE_SINT16; return true;
    case GDT_Float32: type = KXI_DATATYPE_FLOAT32; return true;
    default: return false;
  }
}

// The colour space a band's interpretation stands for; false for hue, saturation,
// lightness and the interpretations after black.
bool interpretationSpace(GDALColorInterp interp, KXIColorSpace& space) {
  switch (interp) {
    case GCI_Undefined: space = KXI_COLORSPACE_MULTISPECTRAL; return true;
    case GCI_GrayIndex: space = KXI_COLORSPACE_GRAYSCALE; return true;
    case GCI_PaletteIndex: space = KXI_COLORSPACE_PALETTE; return true;
    case GCI_RedBand:
    case GCI_GreenBand:
    case GCI_BlueBand: space = KXI_COLORSPACE_RGB; return true;
    // This is the bare alpha bit, not a complete colour space. initPixel does not use it as one:
    // it skips later alpha bands and treats a first one as multispectral.
    case GCI_AlphaBand: space = KXIColorSpace(KXI_COLORSPACE_ALPHA_BIT); return true;
    case GCI_CyanBand:
    case GCI_MagentaBand:
    case GCI_YellowBand:
    case GCI_BlackBand: space = KXI_COLORSPACE_CMYK; return true;
    default: return false;
  }
}

// Whether the colour bands interpret exactly as the colour space's bands in order.
bool bandsMatch(KXIColorSpace space, const std::vector<GDALColorInterp>& colour) {
  // Bands in the order blue, green, red also map to the RGB space one by one, so the count and the
  // order need this separate check.
  static const GDALColorInterp rgb[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
  static const GDALColorInterp cmyk[] = {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand, GCI_BlackBand};
  const GDALColorInterp* expected = nullptr;
  size_t n = 0;
  switch (space) {
    case KXI_COLORSPACE_GRAYSCALE:
    case KXI_COLORSPACE_PALETTE:
      return colour.size() == 1;
    case KXI_COLORSPACE_RGB:
      expected = rgb, n = 3;
      break;
    case KXI_COLORSPACE_CMYK:
      expected = cmyk, n = 4;
      break;
    default:
      // The remaining spaces prescribe no band order, so there is nothing to mismatch.
      return true;
  }
  if (colour.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (colour[i] != expected[i]) return false;
  return true;
}

}  // namespace

void GDALImageReader::gdalErrorHandler(int errorClass, int errorNumber, const char* message) {
  const char* label = nullptr;
  switch (errorClass) {
    case CE_Debug: label = "DEBUG"; break;
    case CE_Warning: label = "WARNING"; break;
    case CE_Failure: label = "FAILURE"; break;
    case CE_Fatal: label = "FATAL"; break;
    // CE_None and unknown classes print nothing.
    default: return;
  }
  std::fprintf(stderr, "GDAL: %s: %s [%d]\n", label, message != nullptr ? message : "", errorNumber);
}

// The list must end with a null pointer. A driver that GDAL already knows is skipped, so repeated
// calls do no harm. A driver without a registration function stays unregistered with no error
// here; opening a file that needs it then fails.
void GDALImageReader::registerDrivers(const char* const* names) {
  for (; *names != nullptr; ++names) {
    if (GDALGetDriverByName(*names) != nullptr) continue;
    // Looked up at run time: drivers this GDAL was built without (the ECW family)
    // have no registration function to link against.
    const std::string symbol =
        std::strcmp(*names, "JP2ECW") == 0 ? "GDALRegister_ECW_JP2ECW" : std::string("GDALRegister_") + *names;
    // For "DTED" the symbol is GDALRegister_DTED. The cast relies on these functions taking no
    // arguments and returning nothing.
    if (void* function = dlsym(RTLD_DEFAULT, symbol.c_str())) reinterpret_cast<void (*)()>(function)();
  }
}

GDALImageReader::GDALImageReader() : KXIGeoImageReader(true) {}

// The reader owns the dataset handle, which is closed here or in initialize before a new one
// replaces it.
GDALImageReader::~GDALImageReader() {
  if (m_dataset != nullptr) GDALClose(static_cast<GDALDatasetH>(m_dataset));
}

const char* GDALImageReader::getSourceName() const { return m_fileSpec.utf8(); }

KXIPixel GDALImageReader::makePixelProps(KXIColorSpace colorSpace, unsigned short numBands, KXIDataType dataType) {
  return KXIPixel(colorSpace, numBands, dataType);
}

// Can be called again, since the previous dataset is closed before the next is opened. Steps
// before a failure are not undone, so the reader is ready for decoding only after success.
// m_expandPalette must hold the caller's wish before initPixel runs, because initPixel may lower
// it to false.
KX_STATUS GDALImageReader::initialize(const KXFileSpec& spec, bool useWorldFile, bool expandPalette) {
  KX_STATUS status = KXIGeoImageReader::init(useWorldFile);
  // Scenes range from full size down to a reduction of 1/512; nothing is enlarged.
  if (status == KX_STS_Success) status = setMagnification(1.0 / 512.0, 1.0);
  if (status != KX_STS_Success) return status;
  try {
    m_fileSpec = spec;
    m_expandPalette = expandPalette;
    KXCNumericLocaleMonitor locale;
    if (!gdalInit.load()) {
      std::lock_guard<std::mutex> lock(gdalInitMutex);
      // Tested again under the lock because two threads may both have seen false above; the second
      // must find the work done.
      if (!gdalInit.load()) {
        CPLSetErrorHandler(errorHandler);
        // The limit is in bytes and covers the block cache shared by all GDAL datasets in the
        // process.
        GDALSetCacheMax(50000000);
        gdalInit.store(true);
      }
    }
    // Has to come before GDALOpenEx, which considers only drivers that are both registered and
    // named by getDriverNames.
    registerDriver();

    // Only plain files: a path into one of GDAL's virtual file systems could reach the
    // network or an archive, which no format of these readers needs.
    const char* path = spec.n_str();
    if (path == nullptr || std::strncmp(path, "/vsi", 4) == 0) return pushCannotOpenFile(spec);
    if (m_dataset != nullptr) GDALClose(static_cast<GDALDatasetH>(m_dataset));
    m_dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, getDriverNames(), nullptr, nullptr);
    GDALDatasetH dataset = static_cast<GDALDatasetH>(m_dataset);
    // Without bands there is nothing to read, and a count above 65535 would be cut by the cast to
    // unsigned short in initPixel: 65537 would become 1.
    if (dataset == nullptr || GDALGetRasterCount(dataset) <= 0 || GDALGetRasterCount(dataset) > 0xFFFF)
      return pushCannotOpenFile(spec);
    const int width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    if (width <= 0 || height <= 0) return pushStatus(KX_STS_ImageCannotOpenFile);
    status = setDimensions(uint32_t(width), uint32_t(height));
    // A default placement goes in first, because a file without a geotransform leaves the
    // coordinates untouched later on.
    if (status == KX_STS_Success) status = setDefaultGeoCoord(*this);
    if (status != KX_STS_Success) return status;

    KXIPixel* pixel = nullptr;
    status = initPixel(pixel);
    // initPixel hands over a new object or leaves the pointer null, so this owner frees it on each
    // return below.
    std::unique_ptr<KXIPixel> pixelOwner(pixel);
    if (status != KX_STS_Success) return status;
    status = setPixelProps(*pixel);
    if (status != KX_STS_Success) return status;
    KXIMetadataDatabase* db = getOwnMetadata();
    if (db == nullptr) return KX_STS_OutOfMemory;
    KXIMetadataEditor editor(*db);
    status = editor.setInputName(spec.utf8() != nullptr ? spec.utf8() : "");
    if (status == KX_STS_Success) status = editor.set_input_file_size(double(KXFileUtils::getFileSize(spec)));
    if (status != KX_STS_Success) return status;

    // Statistics and no-data values of the bands, each noted only when GDAL knows it.
    const int bands = GDALGetRasterCount(dataset);
    // All three start as copies of the pixel, so a band for which GDAL knows no value keeps the
    // copied sample.
    KXIPixel min(*pixel), max(*pixel), noData(*pixel);
    bool anyNoData = false, anyRange = false;
    // Both counts bound the loop: with an expanded palette the dataset has one band while the
    // pixel may have four components.
    for (int i = 0; i < bands && i < pixel->getNumBands(); ++i) {
      GDALRasterBandH band = GDALGetRasterBand(dataset, i + 1);
      int known = 0;
      // Converts GDAL's double to the band's own sample type in a temporary sample, then copies
      // those bytes into band i of the target.
      auto store = [&](KXIPixel& target, double value) {
        KXISample sample(target.getSample(static_cast<unsigned short>(i)));
        sample.setValueFromDouble(value);
        target.setSampleValueAddr(static_cast<unsigned short>(i), sample.getValueAddr());
      };
      double v = GDALGetRasterMinimum(band, &known);
      if (known) store(min, v), anyRange = true;
      v = GDALGetRasterMaximum(band, &known);
      if (known) store(max, v), anyRange = true;
      v = GDALGetRasterNoDataValue(band, &known);
      if (known) store(noData, v), anyNoData = true;
    }
    if (anyNoData) {
      status = setNoDataPixel(&noData);
      if (status != KX_STS_Success) return status;
    }
    // With an expanded palette the statistics describe indexes, not colours, so they would be
    // wrong as a range for the pixels delivered.
    if (anyRange && !m_expandPalette) {
      status = setDynamicRange(min, max);
      if (status != KX_STS_Success) return status;
    }
    return initGeoCoordAndMetadata();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

// Derives the colour space from the band interpretations, then the common sample type, and finally
// handles a palette or builds a plain layout. It also settles m_expandPalette for decodeStrip. On
// success pixel is newly allocated and belongs to the caller; on failure it is not assigned.
KX_STATUS GDALImageReader::initPixel(KXIPixel*& pixel) {
  GDALDatasetH dataset = static_cast<GDALDatasetH>(m_dataset);
  const int bands = GDALGetRasterCount(dataset);

  // Colour space from the interpretations.
  KXIColorSpace space = KXI_COLORSPACE_INVALID;
  // Leaves out alpha bands after the first band, so that red, green, blue, alpha is compared with
  // RGB as three bands.
  std::vector<GDALColorInterp> colour;
  bool alphaLast = false, alphaElsewhere = false;
  for (int i = 0; i < bands; ++i) {
    const GDALColorInterp interp = GDALGetRasterColorInterpretation(GDALGetRasterBand(dataset, i + 1));
    KXIColorSpace bandSpace;
    if (!interpretationSpace(interp, bandSpace)) return pushStatus(KX_STS_GDALUnsupportedColorspace);
    if (interp == GCI_AlphaBand && i > 0) {
      if (i == bands - 1) alphaLast = true;
      else alphaElsewhere = true;
      continue;
    }
    // A first band of alpha has no colour of its own: it counts as one plain band.
    if (interp == GCI_AlphaBand) bandSpace = KXI_COLORSPACE_MULTISPECTRAL;
    colour.push_back(interp);
    // The first band sets the space and a differing one makes it multispectral for good: gray
    // followed by red ends as multispectral, and no later band can bring gray back.
    if (i == 0) space = bandSpace;
    else if (bandSpace != space) space = KXI_COLORSPACE_MULTISPECTRAL;
  }
  if (alphaElsewhere) {
    // An alpha band before the last band cannot be described: all bands are plain.
    space = KXI_COLORSPACE_MULTISPECTRAL;
    // Cleared so that the alpha bit is not added at the end of the method.
    alphaLast = false;
  } else if (space != KXI_COLORSPACE_PALETTE && !bandsMatch(space, colour)) {
    space = KXI_COLORSPACE_MULTISPECTRAL;
  }
  // An image whose only band is alpha has alphaLast false, as the flag needs a band after the
  // first, and is described as gray.
  if (colour.size() == 1 && colour[0] == GCI_AlphaBand && !alphaLast) space = KXI_COLORSPACE_GRAYSCALE;

  // Data type of band 1, shared by all.
  KXIDataType type = KXI_DATATYPE_INVALID;
  // The pixel is built with a single type for all its bands, so a byte band beside a 16-bit one is
  // refused, not widened.
  for (int i = 0; i < bands; ++i) {
    const GDALDataType gdal = GDALGetRasterDataType(GDALGetRasterBand(dataset, i + 1));
    KXIDataType bandType;
    if (!toDataType(gdal, bandType)) return pushStatus(KX_STS_GDALUnsupportedDatatype, GDALGetDataTypeName(gdal));
    if (i == 0) type = bandType;
    else if (bandType != type) return pushStatus(KX_STS_GDALMultipleDatatypes);
  }

  if (space == KXI_COLORSPACE_PALETTE) {
    // A palette band is accepted only on its own. Two palette bands, or a palette followed by
    // alpha, still have the palette space at this point and are refused.
    if (bands != 1 || alphaElsewhere) return pushStatus(KX_STS_GDALColorTableMultiBand);
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    GDALColorTableH table = GDALGetRasterColorTable(band);
    std::unique_ptr<KXIPixelLookupTable> lut;
    bool identity = true;
    const int entries = table != nullptr ? GDALGetColorEntryCount(table) : 0;
    int known = 0;
    // The range of indexes decides whether the table covers the image. Where GDAL knows no
    // statistics, 0 to entries - 1 is assumed, so a table of 256 entries gives 0 to 255 and passes
    // the test below.
    double minimum = GDALGetRasterMinimum(band, &known);
    if (!known) minimum = 0.0;
    double maximum = GDALGetRasterMaximum(band, &known);
    if (!known) maximum = double(entries) - 1.0;
    // A known maximum of 300 with 256 entries fails here: no table is stored and the band is
    // delivered as plain gray.
    if (table != nullptr && entries > 0 && KXIUtils::isIntegral(type) && minimum >= 0.0 && maximum < entries) {
      const GDALPaletteInterp interp = GDALGetPaletteInterpretation(table);
      KXIColorSpace lutSpace;
      unsigned short lutBands;
      // How many leading components decide the sample width and the identity test. RGB uses three,
      // so a gray ramp with alpha 255 in its entries still counts as an identity.
      int deciding;
      switch (interp) {
        case GPI_RGB: lutSpace = KXI_COLORSPACE_RGBA, lutBands = 4, deciding = 3; break;
        case GPI_CMYK: lutSpace = KXI_COLORSPACE_CMYK, lutBands = 4, deciding = 4; break;
        case GPI_Gray: lutSpace = KXI_COLORSPACE_GRAYSCALE, lutBands = 1, deciding = 1; break;
        default: return pushStatus(KX_STS_GDALUnsupportedColorspace);
      }
      int smallest = 0, largest = 0;
      for (int j = 0; j < entries; ++j) {
        const GDALColorEntry* e = GDALGetColorEntry(table, j);
        const short c[4] = {e->c1, e->c2, e->c3, e->c4};
        for (int k = 0; k < deciding; ++k) {
          if (j == 0 && k == 0) smallest = largest = c[k];
          smallest = std::min<int>(smallest, c[k]);
          largest = std::max<int>(largest, c[k]);
          // In an identity table each deciding component of entry j equals j, so index 7 already
          // means level 7 and expanding would gain nothing.
          if (c[k] != j) identity = false;
        }
      }
      if (smallest < 0 || largest >= 65536) return pushStatus(KX_STS_GDALUnsupportedDatatype);
      // One component above 255 makes the whole table 16-bit: a largest value of 255 gives one
      // byte per sample, 256 gives two.
      const KXIDataType lutType = largest < 256 ? KXI_DATATYPE_UINT8 : KXI_DATATYPE_UINT16;
      lut.reset(new KXIPixelLookupTable(KXIPixel(lutSpace, lutBands, lutType), unsigned(entries)));
      const size_t sampleBytes = lutType == KXI_DATATYPE_UINT8 ? 1 : 2;
      std::vector<uint8_t> block(size_t(entries) * lutBands * sampleBytes);
      for (int j = 0; j < entries; ++j) {
        const GDALColorEntry* e = GDALGetColorEntry(table, j);
        const short c[4] = {e->c1, e->c2, e->c3, e->c4};
        for (int k = 0; k < lutBands; ++k) {
          // Components outside the deciding ones (RGB alpha) are kept within the type.
          const int v = std::max(0, std::min<int>(c[k], lutType == KXI_DATATYPE_UINT8 ? 255 : 65535));
          // The block holds all first components, then all second ones, and so on, the order
          // decodePalette reads. With 256 one-byte entries, component 2 of entry 5 lies at 2 * 256
          // + 5 = 517.
          const size_t at = (size_t(k) * entries + j) * sampleBytes;
          if (sampleBytes == 1) block[at] = uint8_t(v);
          else {
            const uint16_t v16 = uint16_t(v);
            std::memcpy(&block[at], &v16, 2);
          }
        }
      }
      lut->setTableEntries(block.data());
    }
    // The table is recorded even when the pixels stay indexes, so it remains available beside
    // them.
    if (lut != nullptr) {
      KX_STATUS status = setPixelLookupTable(lut.get());
      if (status != KX_STS_Success) return status;
    }
    // Colours are delivered only if the caller wants them and the table changes something.
    // Otherwise the flag drops to false and the image becomes one gray band of indexes in its own
    // type, which decodeStrip reads directly.
    if (lut != nullptr && !identity && m_expandPalette) {
      pixel = new KXIPixel(*lut);
      return KX_STS_Success;
    }
    m_expandPalette = false;
    pixel = new KXIPixel(KXI_COLORSPACE_GRAYSCALE, 1, type);
    return KX_STS_Success;
  }
  // Without a palette there is nothing to expand, whatever the caller asked for.
  m_expandPalette = false;
  // For red, green, blue, alpha the space so far is RGB; the bit adds alpha, and bands, here 4,
  // already counts the alpha band.
  if (alphaLast) space = KXIColorSpace(space | KXI_COLORSPACE_ALPHA_BIT);
  pixel = new KXIPixel(makePixelProps(space, static_cast<unsigned short>(bands), type));
  return KX_STS_Success;
}

KX_STATUS GDALImageReader::setGeoCoordWithGDALGeoTransform() {
  KXCNumericLocaleMonitor locale;
  GDALDatasetH dataset = static_cast<GDALDatasetH>(m_dataset);
  double t[6];
  // Having no geotransform is not an error: the placement set earlier stays in force.
  if (GDALGetGeoTransform(dataset, t) != CE_None) return KX_STS_Success;
  const char* projection = GDALGetProjectionRef(dataset);
  // GDAL measures from the outer corner of the first pixel. With t[2] and t[4] zero, half a step
  // leads to that pixel's centre: an origin of 500000 and a step of 10 give 500005. A blank
  // projection is passed on as null.
  const KXIGeoCoord geo(t[0] + 0.5 * t[1], t[3] + 0.5 * t[5], t[1], t[5], t[2], t[4],
                        projection != nullptr && projection[0] != '\0' ? projection : nullptr);
  return setGeoCoord(geo);
}

KX_STATUS GDALImageReader::initGeoCoordAndMetadata() {
  // The geotransform is applied before the world file is read, and a failure here ends the set-up.
  KX_STATUS status = setGeoCoordWithGDALGeoTransform();
  if (status != KX_STS_Success) return status;
  KXCNumericLocaleMonitor locale;
  bool found = false;
  return readWorldFile(m_fileSpec, found, true);
}

// The scene is given in pixels of the scaled image. An empty scene succeeds without writing, and a
// call before a dataset is open returns KX_STS_BadCallingContext.
KX_STATUS GDALImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  GDALDatasetH dataset = static_cast<GDALDatasetH>(m_dataset);
  if (dataset == nullptr) return KX_STS_BadCallingContext;
  try {
    KXCNumericLocaleMonitor locale;
    const double m = scene.getMag();
    const int col = scene.getUpperLeftCol(), row = scene.getUpperLeftRow();
    const int cols = scene.getNumCols(), rows = scene.getNumRows();
    if (cols <= 0 || rows <= 0) return KX_STS_Success;
    // GDAL writes cols by rows samples however small the source window is, so the buffer has to
    // hold the whole scene.
    if (buffer.getNumCols() < unsigned(cols) || buffer.getNumRows() < unsigned(rows))
      return KX_STS_SceneBufferSizeMismatch;
    const double width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    // Dividing by the magnification leads back to full-size pixels. With m = 0.25, col = 10 and
    // cols = 100, x0 is 40 and x1 is 440, so 400 source columns are reduced to 100. The limits
    // keep the window inside the raster, as GDALRasterIO rejects one that reaches outside.
    const double x0 = std::max(0.0, std::floor(col / m)), y0 = std::max(0.0, std::floor(row / m));
    const double x1 = std::min(width, std::floor((double(col) + cols) / m));
    const double y1 = std::min(height, std::floor((double(row) + rows) / m));
    // A scene wholly beyond the raster leaves an empty window. Past this test the bounds lie
    // between 0 and the raster size, so the casts to int cannot overflow.
    if (!(x1 > x0) || !(y1 > y0)) return KX_STS_SceneOutOfRange;
    const int wx0 = int(x0), wy0 = int(y0), wxs = int(x1 - x0), wys = int(y1 - y0);

    if (m_expandPalette) return decodePalette(buffer, wx0, wy0, wxs, wys, unsigned(cols), unsigned(rows));

    const int bands = GDALGetRasterCount(dataset);
    for (unsigned short i = 0; i < buffer.getNumBands(); ++i) {
      // The buffer names the source band for each of its own bands, counting from 0, while GDAL
      // counts from 1.
      const int source = buffer.getSourceBandIndex(i);
      if (source >= bands) return KX_STS_BandCountImpedanceMismatch;
      GDALRasterBandH band = GDALGetRasterBand(dataset, source + 1);
      const GDALDataType type = GDALGetRasterDataType(band);
      const int size = GDALGetDataTypeSizeBytes(type);
      // The read below uses the band's own type without conversion, so another sample width in the
      // buffer would put the samples in the wrong places.
      if (uint32_t(size) != buffer.getPixelProps().getSample(i).getNumBytes()) return KX_STS_DatatypeImpedanceMismatch;
      // Clears the last error so that the number pushRasterIOError reports comes from this read.
      CPLErrorReset();
      // Samples are packed within a row, but rows are a full buffer width apart: 2-byte samples in
      // a buffer 128 columns wide step 256 bytes, even if the scene has 100 columns. GSpacing
      // makes the product 64-bit.
      if (GDALRasterIO(band, GF_Read, wx0, wy0, wxs, wys, buffer.getBandData(i), cols, rows, type, size,
                       GSpacing(size) * buffer.getTotalNumCols()) != CE_None) {
        return pushRasterIOError();
      }
    }
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (...) {
    // Anything else thrown becomes a general failure, so no exception leaves this method.
    return KX_STS_Failure;
  }
}

// Reads the indexes at output size into a temporary array, then fills each buffer band from the
// table component it asks for. It relies on decodeStrip having clipped the window and checked the
// buffer's size.
KX_STATUS GDALImageReader::decodePalette(KXISceneBuffer& buffer, int x0, int y0, int xSize, int ySize,
                                         unsigned cols, unsigned rows) {
  const KXIPixelLookupTable* lut = getPixelLookupTable();
  if (lut == nullptr) return KX_STS_BadCallingContext;
  GDALRasterBandH band = GDALGetRasterBand(static_cast<GDALDatasetH>(m_dataset), 1);
  const GDALDataType type = GDALGetRasterDataType(band);
  if (type != GDT_Byte && type != GDT_UInt16 && type != GDT_Int16)
    return pushStatus(KX_STS_GDALUnsupportedDatatype, GDALGetDataTypeName(type));
  const int size = GDALGetDataTypeSizeBytes(type);
  // The first factor is widened to size_t before multiplying, and the non-throwing new lets a
  // failed allocation return a status.
  std::unique_ptr<uint8_t[]> indexes(new (std::nothrow) uint8_t[size_t(cols) * rows * size]);
  if (indexes == nullptr) return KX_STS_OutOfMemory;
  CPLErrorReset();
  // Zero spacings make GDAL pack the samples, so the index for row r and column c is element r *
  // cols + c.
  if (GDALRasterIO(band, GF_Read, x0, y0, xSize, ySize, indexes.get(), int(cols), int(rows), type, 0, 0) != CE_None) {
    return pushRasterIOError();
  }
  const unsigned entries = lut->getTableSize();
  const size_t sampleBytes = lut->getMaxBytesPerSample();
  const uint8_t* table = static_cast<const uint8_t*>(lut->getTableEntries());
  for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
    const unsigned component = buffer.getSourceBandIndex(b);
    if (component >= lut->getNumBands()) return KX_STS_BandCountImpedanceMismatch;
    // Table samples are copied byte for byte, so both sides must have the same width.
    if (buffer.getPixelProps().getSample(b).getNumBytes() != sampleBytes) return KX_STS_DatatypeImpedanceMismatch;
    const uint8_t* entriesOfComponent = table + size_t(component) * entries * sampleBytes;
    uint8_t* out = static_cast<uint8_t*>(buffer.getBandData(b));
    for (unsigned r = 0; r < rows; ++r)
      for (unsigned c = 0; c < cols; ++c) {
        const size_t i = size_t(r) * cols + c;
        // Signed and wider than the index types, so a negative 16-bit index is still negative at
        // the range test.
        int64_t index = 0;
        if (type == GDT_Byte) index = indexes[i];
        else if (type == GDT_UInt16) index = reinterpret_cast<const uint16_t*>(indexes.get())[i];
        else index = reinterpret_cast<const int16_t*>(indexes.get())[i];
        // Indexes outside the table take the component's first entry.
        if (index < 0 || index >= int64_t(entries)) index = 0;
        // The output steps by the buffer's full width, the index array by cols. With 100 columns
        // in a buffer 128 wide, row 2, column 3 is index element 203 but output sample 259.
        std::memcpy(out + (size_t(r) * buffer.getTotalNumCols() + c) * sampleBytes,
                    entriesOfComponent + size_t(index) * sampleBytes, sampleBytes);
      }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
