// Writes image properties into a metadata database as records. Every setter removes
// any record of its key and adds the new one at the end of the database's order, so a
// failed add leaves the key absent; multi-record writers stop at the first failure.
#pragma once

#include <cstdint>

#include "support/kxi_metadataAcc.h"

namespace Kestrimond {

class KXIImage;

class KXIMetadataEditor {
public:
  using ROIEncodingMethod = KXIMetadataAcc::ROIEncodingMethod;

  explicit KXIMetadataEditor(KXIMetadataDatabase& db) : m_acc(db), m_db(db) {}

  const KXIMetadataAcc& getAccessor() const { return m_acc; }

#define KXI_EDITOR_TYPED_SETTERS(Name, T)                                      \
  KX_STATUS set_##Name(const char* key, T value);                             \
  KX_STATUS set_##Name(KXIMetadataTag tag, T value);                          \
  KX_STATUS set_##Name(const char* key, const T* values, uint32_t count);     \
  KX_STATUS set_##Name(KXIMetadataTag tag, const T* values, uint32_t count);
  KXI_EDITOR_TYPED_SETTERS(double, double)
  KXI_EDITOR_TYPED_SETTERS(float, float)
  KXI_EDITOR_TYPED_SETTERS(sint32, int32_t)
  KXI_EDITOR_TYPED_SETTERS(uint32, uint32_t)
  KXI_EDITOR_TYPED_SETTERS(sint16, int16_t)
  KXI_EDITOR_TYPED_SETTERS(uint16, uint16_t)
  KXI_EDITOR_TYPED_SETTERS(sint8, int8_t)
  KXI_EDITOR_TYPED_SETTERS(uint8, uint8_t)
#undef KXI_EDITOR_TYPED_SETTERS
  KX_STATUS set_string(const char* key, const char* text);
  KX_STATUS set_string(KXIMetadataTag tag, const char* text);

  KX_STATUS set_input_format(const char* text);
  KX_STATUS set_creation_date(const char* text);
  KX_STATUS setInputName(const char* text);
  KX_STATUS set_comment(const char* text);
  KX_STATUS set_encoding_application(const char* text);
  // The kit's version and build, blank-padded to exactly 70 characters.
  KX_STATUS set_esdk_version();
  KX_STATUS set_encoder_comment(const char* text);
  KX_STATUS set_file_format(const char* text);
  KX_STATUS set_input_file_size(double size);
  KX_STATUS set_z_res(double res);
  KX_STATUS set_target_compression_ratio(float ratio);
  KX_STATUS set_compression_weight(float weight);
  KX_STATUS set_compression_kweight(float weight);
  KX_STATUS set_compression_gamma(float gamma);
  KX_STATUS set_compression_block_size(uint32_t size);
  KX_STATUS set_compression_nlev(uint32_t levels);
  KX_STATUS setDimensions(uint32_t width, uint32_t height);
  KX_STATUS set_units(uint16_t units);
  KX_STATUS set_datum(uint16_t datum);
  KX_STATUS set_pcs(uint16_t pcs);
  KX_STATUS set_dither();
  // Exactly three numbers.
  KX_STATUS set_compression_version(const int32_t* version);
  KX_STATUS setQuantizationScale(const float* scales, uint16_t count);

  KX_STATUS removeDimensions();
  KX_STATUS removePixelProps();
  KX_STATUS removeDynamicRange();
  KX_STATUS removePixelLookupTable();
  KX_STATUS removeBackgroundPixel();
  KX_STATUS removeNoDataPixel();
  KX_STATUS removeInputName();
  KX_STATUS removeGeoCoord();
  KX_STATUS removeClassicalMetadata();

  KX_STATUS setPixelProps(const KXIPixel& pixel, bool forceBitsPerSample);
  KX_STATUS setPixelBPS(const KXIPixel& pixel, bool force);
  KX_STATUS setDynamicRange(const KXIPixel& min, const KXIPixel& max);
  KX_STATUS setBackgroundPixel(const KXIPixel& pixel);
  KX_STATUS setNoDataPixel(const KXIPixel& pixel);
  // Only 8-bit tables of three colour bands are stored (50003 otherwise).
  KX_STATUS setPixelLookupTable(const KXIPixelLookupTable& table);
  // Also removes rotation and WKT records that the geo coordinate does not have.
  KX_STATUS setGeoCoord(const KXIGeoCoord& geo);
  KX_STATUS set_modifications(uint32_t bits);
  KX_STATUS setStatistics(const KXIPixel& pixel, const double* mean, const double* stdDev,
                          const double* min, const double* max);
  KX_STATUS setClassicalMetadata(const KXIImage& image);
  // 0 when the geo tags that describe units and projection agree, else 1.
  static KX_STATUS compare_geo_tags(const KXIMetadataDatabase& a, const KXIMetadataDatabase& b);

  // Areas of interest. A count of 0 writes nothing and gives 1; an empty name,
  // comment or url removes that record, a null one leaves it.
  KX_STATUS set_roi(uint16_t n, const double* x, const double* y, uint32_t count,
                    double magnification, ROIEncodingMethod method, double weight,
                    const char* overlay, int32_t layer, const char* name, const char* comment,
                    const char* url);
  KX_STATUS set_roi(uint16_t n, const KXIScene& scene, ROIEncodingMethod method, double weight,
                    const char* overlay, int32_t layer, const char* name, const char* comment,
                    const char* url);
  // Stores the area under the lowest number not used by any area record.
  KX_STATUS add_roi(uint16_t& n, const KXIScene& scene, ROIEncodingMethod method, double weight,
                    const char* overlay, int32_t layer, const char* name, const char* comment,
                    const char* url);
  // Clips every area to the scene, moving it into the scene's pixel space.
  KX_STATUS crop_roi(const KXIScene& scene);

private:
  KX_STATUS removeTags(const KXIMetadataTag* tags, size_t count);
  KX_STATUS writePixelValues(KXIMetadataTag tag, const KXIPixel& pixel);

  KXIMetadataAcc m_acc;
  KXIMetadataDatabase& m_db;
};

}  // namespace Kestrimond
