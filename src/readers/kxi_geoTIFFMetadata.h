// GeoTIFF geo-referencing in its three forms: the model and key tags of a TIFF
// directory, the records of a metadata database (one record per key, the affine
// geo-referencing as a KXIGeoCoord) and WKT through libgeotiff; and the payload of the
// JPEG 2000 GeoTIFF box. A KXIGeoCoord places x, y at the centre of the upper-left
// pixel; tags of raster type PixelIsArea place it at the pixel's outer corner.
#pragma once

#include <cstdint>

#include <geotiff.h>
#include <tiffio.h>

#include "support/kx_status.h"

namespace Kestrimond {

class IFD;
class KXIOStreamInf;
class KXIMetadataDatabase;

// TIFF tags of GeoTIFF.
enum : uint16_t {
  KXI_TIFFTAG_MODEL_PIXEL_SCALE = 33550,
  KXI_TIFFTAG_INTERGRAPH_MATRIX = 33920,
  KXI_TIFFTAG_MODEL_TIEPOINT = 33922,
  KXI_TIFFTAG_MODEL_TRANSFORMATION = 34264,
  KXI_TIFFTAG_GEO_KEY_DIRECTORY = 34735,
  KXI_TIFFTAG_GEO_DOUBLE_PARAMS = 34736,
  KXI_TIFFTAG_GEO_ASCII_PARAMS = 34737,
};

// The GeoTIFF keys of one directory, sorted by key id, no id twice.
class GeoTIFFDirectory {
public:
  class GeoKey {
  public:
    // Copies count values of the TIFF type (3 SHORT, 12 DOUBLE, 2 ASCII with the
    // terminator counted); values null leaves them zero. Throws KXUtilException(8)
    // when they cannot be allocated.
    GeoKey(uint16_t id, uint16_t type, uint16_t count, const void* values);
    // Frees the values and every key after it.
    ~GeoKey();
    GeoKey(const GeoKey&) = delete;
    GeoKey& operator=(const GeoKey&) = delete;

    uint16_t id;
    uint16_t type;
    uint16_t count;
    uint8_t* values = nullptr;  // owned
    GeoKey* next = nullptr;     // owned
  };

  GeoTIFFDirectory();
  ~GeoTIFFDirectory();
  GeoTIFFDirectory(const GeoTIFFDirectory&) = delete;
  GeoTIFFDirectory& operator=(const GeoTIFFDirectory&) = delete;

  // Takes ownership; a key of the same id is destroyed and replaced at its place.
  KX_STATUS addGeoKey(GeoKey* key);
  GeoKey* getGeoKey(uint16_t index) const;
  GeoKey* findGeoKey(uint16_t id) const;
  uint16_t getNumGeoKeys() const { return m_count; }

  // Keys from tags 34735/34736/34737; 1 for a key the parameter tags cannot hold.
  KX_STATUS load(const IFD& ifd);
  // Keys into tags 34735/34736/34737, replacing them; nothing for no keys. 1 when a key
  // has another type or a parameter index would not fit the 16-bit key record.
  KX_STATUS save(IFD& ifd) const;

private:
  uint16_t m_count = 0;
  GeoKey* m_first = nullptr;
};

// libgeotiff's tag methods over an IFD, and a key handle built with them (freed with
// GTIFFree); null for a key directory libgeotiff refuses.
tagtype_t myGTIFTagType(TIFF* ifd, uint16_t tag);
int myGTIFGetField(TIFF* ifd, uint16_t tag, int* count, void* values);
int myGTIFSetField(TIFF* ifd, uint16_t tag, int count, void* values);
GTIF* myGTIFNew(IFD& ifd);

class KXIGeoTIFFMetadata {
public:
  KXIGeoTIFFMetadata() = delete;

  static bool hasGeoTIFFTags(const IFD& ifd);
  static bool hasGeoTIFFTags(const KXIMetadataDatabase& db);
  // Every "GEOTIFF_NUM::" and "GEOTIFF_CHAR::" record, last to first.
  static KX_STATUS removeGeoTIFFTags(KXIMetadataDatabase& db);
  static KX_STATUS loadMetadata(const IFD& ifd, KXIMetadataDatabase& db);
  static KX_STATUS saveMetadata(const KXIMetadataDatabase& db, IFD& ifd);
  // WKT of the keys through libgeotiff, a new[] text; null with status 0 for keys that
  // define no system.
  static KX_STATUS getWKT(IFD& ifd, char*& wkt);
  static KX_STATUS getWKT(const KXIMetadataDatabase& db, char*& wkt);
  // WKT into key tags; the directory must hold no key directory yet.
  static KX_STATUS putWKT(const char* wkt, IFD& ifd);
  static KX_STATUS putWKT(const char* wkt, KXIMetadataDatabase& db);
  // A 1 x 1 little-endian TIFF carrying the geo tags; writes nothing (status 0) when the
  // metadata holds no geo-referencing, key records or WKT.
  static KX_STATUS writeZBQBox(const KXIMetadataDatabase& db, KXIOStreamInf& stream);
};

}  // namespace Kestrimond
