// Reads a metadata database in typed terms and in terms of the image model (pixel
// description, special pixels, dynamic range, lookup table, geo-referencing,
// modifications, areas of interest). Nothing is copied: texts and arrays handed out
// point into the records and live as long as they do.
#pragma once

#include <cstdint>
#include <span>

#include "support/kx_status.h"
#include "support/kxi_metadataTags.h"

namespace Kestrimond {

class KXIMetadataDatabase;
class KXIMetadataRecord;
class KXIPixel;
class KXIPixelLookupTable;
class KXIGeoCoord;
class KXIScene;

enum : KX_STATUS {
  KX_STS_MetadataBadTagFormat = 50507,
};

// Tag numbers of the classical image properties.
enum : KXIMetadataTag {
  KXI_TAG_INPUT_FORMAT = 100,
  KXI_TAG_CREATION_DATE = 101,
  KXI_TAG_INPUT_NAME = 102,
  KXI_TAG_NO_DATA_VALUE = 103,
  KXI_TAG_INPUT_LUT = 104,
  KXI_TAG_NO_DITHER = 105,
  KXI_TAG_INPUT_FILE_SIZE = 106,
  KXI_TAG_DYNAMIC_RANGE_WINDOW = 107,
  KXI_TAG_DYNAMIC_RANGE_LEVEL = 108,
  KXI_TAG_TARGET_COMPRESSION_RATIO = 109,
  KXI_TAG_COMPRESSION_WEIGHT = 110,
  KXI_TAG_COMPRESSION_KWEIGHT = 111,
  KXI_TAG_COMPRESSION_GAMMA = 112,
  KXI_TAG_WIDTH = 113,
  KXI_TAG_HEIGHT = 114,
  KXI_TAG_COMPRESSION_BLOCK_SIZE = 115,
  KXI_TAG_COLOR_SCHEME = 116,
  KXI_TAG_COMPRESSION_NLEV = 117,
  KXI_TAG_COMPRESSION_VERSION = 118,
  KXI_TAG_BACKGROUND_VALUE = 119,
  KXI_TAG_TRANSPARENT_VALUE = 120,
  KXI_TAG_GEO_ORIGIN = 124,
  KXI_TAG_GEO_XRES = 126,
  KXI_TAG_GEO_YRES = 127,
  KXI_TAG_GEO_ZRES = 128,
  KXI_TAG_GEO_XROT = 129,
  KXI_TAG_BITS_PER_SAMPLE = 130,
  KXI_TAG_GEO_UNITS = 131,
  KXI_TAG_DATA_TYPE = 133,
  KXI_TAG_GEO_YROT = 135,
  KXI_TAG_GEO_WKT = 137,
  KXI_TAG_ENCODING_APPLICATION = 138,
  KXI_TAG_ESDK_VERSION = 139,
  KXI_TAG_MODIFICATIONS = 140,
  KXI_TAG_ENCODER_COMMENT = 141,
  KXI_TAG_FILE_FORMAT = 142,
  KXI_TAG_QUANTIZATION_SCALE = 143,
  KXI_TAG_GEO_DATUM = 201,
  KXI_TAG_GEO_PCS = 203,
  KXI_TAG_COMMENT = 700,
  KXI_TAG_STATISTICS_MIN = 900,
  KXI_TAG_STATISTICS_MAX = 901,
  KXI_TAG_STATISTICS_MEAN = 902,
  KXI_TAG_STATISTICS_STDDEV = 903,
};

// Keywords of the modification bits as the modification record spells them, in
// ascending bit order from 0x1 ("UNKNOWN") to 0x10000 ("QUANTIZED").
struct KXIModificationKeyword {
  const char* text;
  uint32_t bit;
};
std::span<const KXIModificationKeyword> kxiModificationKeywords();

// Element type of records holding values of the C++ type T.
template <class T>
struct KXIMetadataRecordType;
template <> struct KXIMetadataRecordType<double> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_FLOAT64; };
template <> struct KXIMetadataRecordType<float> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_FLOAT32; };
template <> struct KXIMetadataRecordType<int32_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_SINT32; };
template <> struct KXIMetadataRecordType<uint32_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_UINT32; };
template <> struct KXIMetadataRecordType<int16_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_SINT16; };
template <> struct KXIMetadataRecordType<uint16_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_UINT16; };
template <> struct KXIMetadataRecordType<int8_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_SINT8; };
template <> struct KXIMetadataRecordType<uint8_t> { static constexpr KXIMetadataDataType value = KXI_METADATA_DATATYPE_UINT8; };

class KXIMetadataAcc {
public:
  // How an encoder favours an area of interest; -1 for a method text it does not know.
  enum ROIEncodingMethod : int32_t {
    ROI_UNKNOWN = -1,
    ROI_WEIGHT = 0,
    ROI_SHIFT_INNER = 1,
    ROI_SHIFT_OUTER = 2,
  };

  explicit KXIMetadataAcc(const KXIMetadataDatabase& db) : m_db(db) {}

  const KXIMetadataDatabase& getDatabase() const { return m_db; }

  // Scalars: 50503 absent, 50021 another element type, 50029 not a scalar.
#define KXI_ACC_TYPED_GETTERS(Name, T)                                              \
  KX_STATUS get_##Name(const char* key, T& value) const;                           \
  KX_STATUS get_##Name(KXIMetadataTag tag, T& value) const;                        \
  KX_STATUS get_##Name(const char* key, const T*& values, uint32_t& count) const;  \
  KX_STATUS get_##Name(KXIMetadataTag tag, const T*& values, uint32_t& count) const;
  KXI_ACC_TYPED_GETTERS(double, double)
  KXI_ACC_TYPED_GETTERS(float, float)
  KXI_ACC_TYPED_GETTERS(sint32, int32_t)
  KXI_ACC_TYPED_GETTERS(uint32, uint32_t)
  KXI_ACC_TYPED_GETTERS(sint16, int16_t)
  KXI_ACC_TYPED_GETTERS(uint16, uint16_t)
  KXI_ACC_TYPED_GETTERS(sint8, int8_t)
  KXI_ACC_TYPED_GETTERS(uint8, uint8_t)
#undef KXI_ACC_TYPED_GETTERS
  KX_STATUS get_string(const char* key, const char*& text) const;
  KX_STATUS get_string(KXIMetadataTag tag, const char*& text) const;
  // Any integer scalar widened to 32 bits (UINT32 reinterpreted).
  KX_STATUS get_as_int(const char* key, int32_t& value) const;
  KX_STATUS get_as_int(KXIMetadataTag tag, int32_t& value) const;

  KX_STATUS get_input_format(const char*& text) const;
  KX_STATUS get_creation_date(const char*& text) const;
  KX_STATUS getInputName(const char*& text) const;
  KX_STATUS get_comment(const char*& text) const;
  KX_STATUS get_input_file_size(double& size) const;
  KX_STATUS get_z_res(double& res) const;
  KX_STATUS get_target_compression_ratio(float& ratio) const;
  KX_STATUS get_compression_weight(float& weight) const;
  KX_STATUS get_compression_kweight(float& weight) const;
  KX_STATUS get_compression_gamma(float& gamma) const;
  KX_STATUS get_compression_block_size(uint32_t& size) const;
  KX_STATUS get_compression_nlev(uint32_t& levels) const;
  KX_STATUS getDimensions(uint32_t& width, uint32_t& height) const;
  KX_STATUS get_units(uint16_t& units) const;
  KX_STATUS get_datum(uint16_t& datum) const;
  KX_STATUS get_pcs(uint16_t& pcs) const;
  KX_STATUS get_dither(uint8_t& dither) const;
  KX_STATUS get_compression_version(const int32_t*& version) const;

  // Refines the pixel passed in (which gives the defaults and the band count).
  KX_STATUS getPixelProps(KXIPixel& pixel) const;
  KX_STATUS getDynamicRange(KXIPixel& min, KXIPixel& max) const;
  KX_STATUS getBackgroundPixel(KXIPixel& pixel) const;
  KX_STATUS getNoDataPixel(KXIPixel& pixel) const;
  // A new table the caller owns, or null (status 0) when the image has none.
  KX_STATUS getPixelLookupTable(const KXIPixel& pixel, KXIPixelLookupTable*& table) const;
  KX_STATUS getGeoCoord(KXIGeoCoord& geo) const;
  KX_STATUS get_modifications(uint32_t& bits) const;

  // Areas of interest. overlay, name, comment and url may be null when not wanted.
  KX_STATUS get_roi(uint16_t n, const double*& x, const double*& y, uint32_t& count,
                    double& magnification, ROIEncodingMethod& method, double& weight,
                    const char** overlay, int32_t& layer, const char** name,
                    const char** comment, const char** url) const;
  // As a scene; 50112 with the bounding box for an area that is not a rectangle.
  KX_STATUS get_roi(uint16_t n, KXIScene& scene, ROIEncodingMethod& method, double& weight,
                    const char** overlay, int32_t& layer, const char** name,
                    const char** comment, const char** url) const;
  // The numbers present, in order of first appearance; a new[] array the caller frees,
  // null when there are none.
  KX_STATUS get_roi_indices(uint16_t*& numbers, uint32_t& count) const;

  // Helpers shared with the editor.
  static bool colorSpaceFromCode(uint32_t code, uint32_t& colorSpace);
  static bool colorSpaceToCode(uint32_t colorSpace, uint32_t& code);
  static bool dataTypeFromCode(uint32_t code, uint32_t& dataType);
  static bool dataTypeToCode(uint32_t dataType, uint32_t& code);
  // Element type of records holding samples of a pixel data type; 0 when none.
  static KXIMetadataDataType recordTypeOf(uint32_t pixelDataType);
  static const char* keyOf(KXIMetadataTag tag);

private:
  KX_STATUS find(const char* key, KXIMetadataDataType type, const KXIMetadataRecord*& record) const;
  KX_STATUS readPixelValues(const char* key, KXIPixel& pixel) const;

  const KXIMetadataDatabase& m_db;
};

}  // namespace Kestrimond
