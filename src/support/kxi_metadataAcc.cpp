/*
 * Turns metadata records into typed values, pixel descriptions, geo-referencing and modification
 * flags. Tag overloads go through keyOf to the key overloads, where find checks presence and
 * element type before a value is copied or a pointer handed out. The larger readers combine these
 * getters and test has first where a tag is optional, so a tag that is present but of the wrong
 * type is still an error. A missing tag is reported as a plain status, while several format errors
 * are also pushed onto the status stack. Strings and vectors are returned as pointers, not copies.
 */
#include "support/kxi_metadataAcc.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_image.h"
#include "image/kxi_pixel.h"
#include "image/kxi_lut.h"
#include "image/kxi_scene.h"
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

namespace {

KXISample& mutableSample(KXIPixel& pixel, uint16_t band) {
  // The samples live in the pixel's own array, which offers only const access.
  return const_cast<KXISample&>(pixel.getSample(band));
}

// Value i of a numeric record as a double, by the record's own element type.
double recordValue(const KXIMetadataRecord& record, const void* data, uint32_t i) {
  // Each listed type converts to double without loss. readPixelValues turns away text records and
  // types without an element size before it calls this.
  switch (record.getDataType()) {
    case KXI_METADATA_DATATYPE_UINT8: return static_cast<const uint8_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT8: return static_cast<const int8_t*>(data)[i];
    case KXI_METADATA_DATATYPE_UINT16: return static_cast<const uint16_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT16: return static_cast<const int16_t*>(data)[i];
    case KXI_METADATA_DATATYPE_UINT32: return static_cast<const uint32_t*>(data)[i];
    case KXI_METADATA_DATATYPE_SINT32: return static_cast<const int32_t*>(data)[i];
    case KXI_METADATA_DATATYPE_FLOAT32: return static_cast<const float*>(data)[i];
    case KXI_METADATA_DATATYPE_FLOAT64: return static_cast<const double*>(data)[i];
    default: return 0.0;
  }
}

// Counts the bits in the integer part of the larger magnitude. For 0 to 255, v starts at 127.5 and
// takes seven halvings to drop below 1, so p ends at 8; 256 gives 9 and an all-zero range gives 1.
// The sign adds no bit: -128 to 127 also gives 8. The limit of 64 ends the loop for an infinite
// value, which halving never reduces.
uint32_t precisionFor(double min, double max) {
  uint32_t p = 1;
  double v = std::max(std::fabs(min), std::fabs(max)) / 2.0;
  while (v >= 1.0 && p < 64) {
    ++p;
    v /= 2.0;
  }
  return p;
}

// The text is a word inside a longer string and has no terminator at its end, so the length is
// compared first. That also keeps "CROP" from matching "CROPPED".
bool equalsIgnoringCase(const char* text, size_t length, const char* word) {
  return std::strlen(word) == length && strncasecmp(text, word, length) == 0;
}

}  // namespace

// Callers may pass a null result straight on: find, get_as_int and readPixelValues report a null
// key as a tag that was not found.
const char* KXIMetadataAcc::keyOf(KXIMetadataTag tag) {
  const char* key = KXIMetadataUtils::lookupName(tag);
  // The sentinel rows have empty keys: such a number names nothing.
  return key != nullptr && key[0] != '\0' ? key : nullptr;
}

KX_STATUS KXIMetadataAcc::find(const char* key, KXIMetadataDataType type,
                               const KXIMetadataRecord*& record) const {
  // The record is null when the tag is missing but stays set on a type mismatch, so callers must
  // go by the status and not by the pointer. No conversion is tried: a uint8 record asked for as
  // uint16 is a mismatch.
  record = nullptr;
  if (key == nullptr || m_db.get(key, record) != KX_STS_Success || record == nullptr) {
    record = nullptr;
    return KX_STS_MetadataTagNotFound;
  }
  if (record->getDataType() != type) return KX_STS_DatatypeMismatch;
  return KX_STS_Success;
}

// The element type that find insists on is derived from T, so the copy or cast that follows agrees
// with the stored type. The scalar form copies one value, while the vector form passes on the
// pointer the record returns. Asking a scalar record for a vector is a count error, and on failure
// the outputs keep their old values.
#define KXI_ACC_TYPED_GETTERS_IMPL(Name, T)                                                   \
  KX_STATUS KXIMetadataAcc::get_##Name(const char* key, T& value) const {                    \
    const KXIMetadataRecord* record = nullptr;                                               \
    const KX_STATUS status = find(key, KXIMetadataRecordType<T>::value, record);                        \
    if (status != KX_STS_Success) return status;                                             \
    const void* data = record->getScalarData();                                              \
    if (data == nullptr) return KX_STS_UnexpectedNumberOfMetadataValues;                     \
    std::memcpy(&value, data, sizeof(T));                                                    \
    return KX_STS_Success;                                                                   \
  }                                                                                          \
  KX_STATUS KXIMetadataAcc::get_##Name(KXIMetadataTag tag, T& value) const {                 \
    return get_##Name(keyOf(tag), value);                                                    \
  }                                                                                          \
  KX_STATUS KXIMetadataAcc::get_##Name(const char* key, const T*& values, uint32_t& count)   \
      const {                                                                                \
    const KXIMetadataRecord* record = nullptr;                                               \
    const KX_STATUS status = find(key, KXIMetadataRecordType<T>::value, record);                        \
    if (status != KX_STS_Success) return status;                                             \
    if (!record->isVector()) return KX_STS_UnexpectedNumberOfMetadataValues;                 \
    uint32_t n = 0;                                                                          \
    values = static_cast<const T*>(record->getVectorData(n));                                \
    count = n;                                                                               \
    return KX_STS_Success;                                                                   \
  }                                                                                          \
  KX_STATUS KXIMetadataAcc::get_##Name(KXIMetadataTag tag, const T*& values, uint32_t& count) \
      const {                                                                                \
    return get_##Name(keyOf(tag), values, count);                                            \
  }
// Each use defines four overloads: scalar and vector, each by key and by tag.
KXI_ACC_TYPED_GETTERS_IMPL(double, double)
KXI_ACC_TYPED_GETTERS_IMPL(float, float)
KXI_ACC_TYPED_GETTERS_IMPL(sint32, int32_t)
KXI_ACC_TYPED_GETTERS_IMPL(uint32, uint32_t)
KXI_ACC_TYPED_GETTERS_IMPL(sint16, int16_t)
KXI_ACC_TYPED_GETTERS_IMPL(uint16, uint16_t)
KXI_ACC_TYPED_GETTERS_IMPL(sint8, int8_t)
KXI_ACC_TYPED_GETTERS_IMPL(uint8, uint8_t)
#undef KXI_ACC_TYPED_GETTERS_IMPL

KX_STATUS KXIMetadataAcc::get_string(const char* key, const char*& text) const {
  const KXIMetadataRecord* record = nullptr;
  const KX_STATUS status = find(key, KXI_METADATA_DATATYPE_ASCII, record);
  if (status != KX_STS_Success) return status;
  const void* data = record->getScalarData();
  if (data == nullptr) return KX_STS_UnexpectedNumberOfMetadataValues;
  // A text record holds pointers to strings, so the first pointer is taken and the characters are
  // not copied. The pointer is not checked here, which is why get_modifications tests it for null.
  text = static_cast<const char* const*>(data)[0];
  return KX_STS_Success;
}

KX_STATUS KXIMetadataAcc::get_string(KXIMetadataTag tag, const char*& text) const {
  return get_string(keyOf(tag), text);
}

KX_STATUS KXIMetadataAcc::get_as_int(const char* key, int32_t& value) const {
  const KXIMetadataRecord* record = nullptr;
  // The lookup is done without find because find accepts one exact type, while here six integer
  // types are welcome.
  if (key == nullptr || m_db.get(key, record) != KX_STS_Success || record == nullptr)
    return KX_STS_MetadataTagNotFound;
  const void* data = record->getScalarData();
  if (data == nullptr) return KX_STS_UnexpectedNumberOfMetadataValues;
  switch (record->getDataType()) {
    case KXI_METADATA_DATATYPE_UINT8: value = *static_cast<const uint8_t*>(data); break;
    case KXI_METADATA_DATATYPE_SINT8: value = *static_cast<const int8_t*>(data); break;
    case KXI_METADATA_DATATYPE_UINT16: value = *static_cast<const uint16_t*>(data); break;
    case KXI_METADATA_DATATYPE_SINT16: value = *static_cast<const int16_t*>(data); break;
    // Values above 2147483647 come out negative: 4294967295 becomes -1.
    case KXI_METADATA_DATATYPE_UINT32: value = int32_t(*static_cast<const uint32_t*>(data)); break;
    case KXI_METADATA_DATATYPE_SINT32: value = *static_cast<const int32_t*>(data); break;
    // Floating-point and text records are refused instead of being rounded or parsed.
    default: return KX_STS_DatatypeMismatch;
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataAcc::get_as_int(KXIMetadataTag tag, int32_t& value) const {
  return get_as_int(keyOf(tag), value);
}

// Each shorthand ties one tag to one element type. A record stored in another width, such as a
// uint32 read by get_units, gives a datatype mismatch and is not converted.
KX_STATUS KXIMetadataAcc::get_input_format(const char*& t) const { return get_string(KXI_TAG_INPUT_FORMAT, t); }
KX_STATUS KXIMetadataAcc::get_creation_date(const char*& t) const { return get_string(KXI_TAG_CREATION_DATE, t); }
KX_STATUS KXIMetadataAcc::getInputName(const char*& t) const { return get_string(KXI_TAG_INPUT_NAME, t); }
KX_STATUS KXIMetadataAcc::get_comment(const char*& t) const { return get_string(KXI_TAG_COMMENT, t); }
KX_STATUS KXIMetadataAcc::get_input_file_size(double& v) const { return get_double(KXI_TAG_INPUT_FILE_SIZE, v); }
KX_STATUS KXIMetadataAcc::get_z_res(double& v) const { return get_double(KXI_TAG_GEO_ZRES, v); }
KX_STATUS KXIMetadataAcc::get_target_compression_ratio(float& v) const { return get_float(KXI_TAG_TARGET_COMPRESSION_RATIO, v); }
KX_STATUS KXIMetadataAcc::get_compression_weight(float& v) const { return get_float(KXI_TAG_COMPRESSION_WEIGHT, v); }
KX_STATUS KXIMetadataAcc::get_compression_kweight(float& v) const { return get_float(KXI_TAG_COMPRESSION_KWEIGHT, v); }
KX_STATUS KXIMetadataAcc::get_compression_gamma(float& v) const { return get_float(KXI_TAG_COMPRESSION_GAMMA, v); }
KX_STATUS KXIMetadataAcc::get_compression_block_size(uint32_t& v) const { return get_uint32(KXI_TAG_COMPRESSION_BLOCK_SIZE, v); }
KX_STATUS KXIMetadataAcc::get_compression_nlev(uint32_t& v) const { return get_uint32(KXI_TAG_COMPRESSION_NLEV, v); }
KX_STATUS KXIMetadataAcc::get_units(uint16_t& v) const { return get_uint16(KXI_TAG_GEO_UNITS, v); }
KX_STATUS KXIMetadataAcc::get_datum(uint16_t& v) const { return get_uint16(KXI_TAG_GEO_DATUM, v); }
KX_STATUS KXIMetadataAcc::get_pcs(uint16_t& v) const { return get_uint16(KXI_TAG_GEO_PCS, v); }
KX_STATUS KXIMetadataAcc::get_dither(uint8_t& v) const { return get_uint8(KXI_TAG_NO_DITHER, v); }

KX_STATUS KXIMetadataAcc::getDimensions(uint32_t& width, uint32_t& height) const {
  // The width is already written when the height turns out to be missing, so the pair is valid
  // only on success.
  const KX_STATUS status = get_uint32(KXI_TAG_WIDTH, width);
  if (status != KX_STS_Success) return status;
  return get_uint32(KXI_TAG_HEIGHT, height);
}

KX_STATUS KXIMetadataAcc::get_compression_version(const int32_t*& version) const {
  uint32_t count = 0;
  const int32_t* values = nullptr;
  const KX_STATUS status = get_sint32(KXI_TAG_COMPRESSION_VERSION, values, count);
  if (status != KX_STS_Success) return status;
  // Callers read three numbers.
  if (count < 3) return KX_STS_UnexpectedNumberOfMetadataValues;
  // The output is set only after the count check, so a record that is too short leaves the
  // caller's pointer alone. Numbers beyond the third are accepted and ignored.
  version = values;
  return KX_STS_Success;
}

// ---- code tables ----

namespace {

struct CodePair {
  uint32_t code;
  uint32_t value;
};

// The metadata numbers colour schemes differently from KXIColorSpace, so each value must pass
// through this table in both directions. Numbers without a row, such as 1, are unknown.
const CodePair kColorSchemes[] = {
    {0, KXI_COLORSPACE_RGB},
    {2, KXI_COLORSPACE_CMYK},
    {3, KXI_COLORSPACE_GRAYSCALE},
    {10, KXI_COLORSPACE_MULTISPECTRAL},
    {11, KXI_COLORSPACE_GRAYSCALEALPHA},
    {12, KXI_COLORSPACE_GRAYSCALEALPHA_PM},
    {13, KXI_COLORSPACE_RGBA},
    {14, KXI_COLORSPACE_RGBA_PM},
    {15, KXI_COLORSPACE_CMYKA},
    {16, KXI_COLORSPACE_CMYKA_PM},
};

// The same kind of translation for sample types: code 1 means 32-bit float and code 2 means
// unsigned 16-bit.
const CodePair kDataTypes[] = {
    {0, KXI_DATATYPE_UINT8},   {1, KXI_DATATYPE_FLOAT32}, {2, KXI_DATATYPE_UINT16},
    {10, KXI_DATATYPE_SINT8},  {11, KXI_DATATYPE_SINT16}, {12, KXI_DATATYPE_SINT32},
    {14, KXI_DATATYPE_UINT32}, {16, KXI_DATATYPE_FLOAT64},
};

// An unknown code returns false and leaves value as it was. getPixelProps depends on this to keep
// the pixel's own setting.
template <size_t N>
bool byCode(const CodePair (&table)[N], uint32_t code, uint32_t& value) {
  for (const CodePair& pair : table)
    if (pair.code == code) {
      value = pair.value;
      return true;
    }
  return false;
}

// The reverse lookup; should two rows share a value, the first one decides the code that is
// written.
template <size_t N>
bool byValue(const CodePair (&table)[N], uint32_t value, uint32_t& code) {
  for (const CodePair& pair : table)
    if (pair.value == value) {
      code = pair.code;
      return true;
    }
  return false;
}

}  // namespace

bool KXIMetadataAcc::colorSpaceFromCode(uint32_t code, uint32_t& cs) { return byCode(kColorSchemes, code, cs); }
bool KXIMetadataAcc::colorSpaceToCode(uint32_t cs, uint32_t& code) { return byValue(kColorSchemes, cs, code); }
bool KXIMetadataAcc::dataTypeFromCode(uint32_t code, uint32_t& dt) { return byCode(kDataTypes, code, dt); }
bool KXIMetadataAcc::dataTypeToCode(uint32_t dt, uint32_t& code) { return byValue(kDataTypes, dt, code); }

// Sample types and record types are separate enums, and this mapping lets readPixelValues and
// getPixelLookupTable compare them. A type outside the list gives 0.
KXIMetadataDataType KXIMetadataAcc::recordTypeOf(uint32_t pixelDataType) {
  switch (pixelDataType) {
    case KXI_DATATYPE_UINT8: return KXI_METADATA_DATATYPE_UINT8;
    case KXI_DATATYPE_SINT8: return KXI_METADATA_DATATYPE_SINT8;
    case KXI_DATATYPE_UINT16: return KXI_METADATA_DATATYPE_UINT16;
    case KXI_DATATYPE_SINT16: return KXI_METADATA_DATATYPE_SINT16;
    case KXI_DATATYPE_UINT32: return KXI_METADATA_DATATYPE_UINT32;
    case KXI_DATATYPE_SINT32: return KXI_METADATA_DATATYPE_SINT32;
    case KXI_DATATYPE_FLOAT32: return KXI_METADATA_DATATYPE_FLOAT32;
    case KXI_DATATYPE_FLOAT64: return KXI_METADATA_DATATYPE_FLOAT64;
    default: return KXIMetadataDataType(0);
  }
}

// ---- pixel description and dynamic range ----

KX_STATUS KXIMetadataAcc::getPixelProps(KXIPixel& pixel) const {
  // The incoming pixel supplies the defaults and the band count, which metadata does not change
  // here. Colour space and sample type are settled first, then the precision comes from the bits
  // per sample or, without that tag, from the window and level. With neither source, the rebuilt
  // pixel keeps the precision it was constructed with.
  uint32_t colorSpace = pixel.getColorSpace();
  uint32_t dataType = pixel.getDataType();
  const uint16_t numBands = pixel.getNumBands();
  KX_STATUS status = KX_STS_Success;
  if (m_db.has(keyOf(KXI_TAG_COLOR_SCHEME))) {
    uint32_t code = 0;
    status = get_uint32(KXI_TAG_COLOR_SCHEME, code);
    if (status != KX_STS_Success) return status;
    // The result is ignored on purpose of the fallback: an unknown code leaves colorSpace at the
    // pixel's own value.
    colorSpaceFromCode(code, colorSpace);
  }
  if (m_db.has(keyOf(KXI_TAG_DATA_TYPE))) {
    uint32_t code = 0;
    status = get_uint32(KXI_TAG_DATA_TYPE, code);
    if (status != KX_STS_Success) return status;
    dataTypeFromCode(code, dataType);
  }
  // Assigning a new pixel replaces its samples, so this has to come before the setPrecision calls
  // or their effect would be lost. It also means the caller's pixel has already changed when a
  // later step fails.
  pixel = KXIPixel(KXIColorSpace(colorSpace), numBands, KXIDataType(dataType));
  // Floating-point pixels are finished here, so the bits-per-sample and range tags are not even
  // read for them.
  if (dataType == KXI_DATATYPE_FLOAT32 || dataType == KXI_DATATYPE_FLOAT64) return KX_STS_Success;

  if (m_db.has(keyOf(KXI_TAG_BITS_PER_SAMPLE))) {
    uint16_t bits = 0;
    status = get_uint16(KXI_TAG_BITS_PER_SAMPLE, bits);
    if (status != KX_STS_Success) return status;
    // One stored number applies to each band, and it takes precedence over the window and level.
    for (uint16_t b = 0; b < numBands; ++b) mutableSample(pixel, b).setPrecision(bits);
    return KX_STS_Success;
  }
  // Both tags are needed to form a range; one without the other is ignored and not treated as an
  // error.
  if (m_db.has(keyOf(KXI_TAG_DYNAMIC_RANGE_WINDOW)) && m_db.has(keyOf(KXI_TAG_DYNAMIC_RANGE_LEVEL))) {
    const double* windows = nullptr;
    const double* levels = nullptr;
    uint32_t numWindows = 0, numLevels = 0;
    status = get_double(KXI_TAG_DYNAMIC_RANGE_WINDOW, windows, numWindows);
    if (status == KX_STS_Success) status = get_double(KXI_TAG_DYNAMIC_RANGE_LEVEL, levels, numLevels);
    if (status != KX_STS_Success) return status;
    // A single pair describes all bands at once. If it converts to 0 to 4095, each band gets a
    // precision of 12.
    if (numWindows == 1 && numLevels == 1) {
      double min = 0, max = 0;
      KXIUtils::convertWindowLevelToMinMax(windows[0], levels[0], min, max);
      const uint32_t p = precisionFor(min, max);
      for (uint16_t b = 0; b < numBands; ++b) mutableSample(pixel, b).setPrecision(p);
      return KX_STS_Success;
    }
    // Otherwise there must be one pair per band: a 3-band pixel accepts 1 and 1 or 3 and 3, but
    // not 1 window with 3 levels.
    if (numWindows != numBands || numLevels != numBands)
      return KXUtilStatusData::push(KX_STS_UnexpectedNumberOfMetadataValues);
    for (uint16_t b = 0; b < numBands; ++b) {
      double min = 0, max = 0;
      KXIUtils::convertWindowLevelToMinMax(windows[b], levels[b], min, max);
      mutableSample(pixel, b).setPrecision(precisionFor(min, max));
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataAcc::getDynamicRange(KXIPixel& min, KXIPixel& max) const {
  // One band count drives the loop over both pixels, so they have to agree. Their sample types are
  // not compared.
  if (min.getNumBands() != max.getNumBands()) return KX_STS_BadFunctionParameter;
  const double* windows = nullptr;
  const double* levels = nullptr;
  uint32_t numWindows = 0, numLevels = 0;
  // Here the range is the whole result, so a missing tag is returned to the caller, whereas
  // getPixelProps passes over it.
  KX_STATUS status = get_double(KXI_TAG_DYNAMIC_RANGE_WINDOW, windows, numWindows);
  if (status == KX_STS_Success) status = get_double(KXI_TAG_DYNAMIC_RANGE_LEVEL, levels, numLevels);
  if (status != KX_STS_Success) return status;
  const uint16_t numBands = min.getNumBands();
  if (numWindows == 1 && numLevels == 1) {
    double lo = 0, hi = 0;
    KXIUtils::convertWindowLevelToMinMax(windows[0], levels[0], lo, hi);
    // The limits are computed as doubles and then converted by each pixel into its own sample
    // type.
    min.setSampleValuesFromDouble(lo);
    max.setSampleValuesFromDouble(hi);
    return KX_STS_Success;
  }
  if (numWindows != numBands || numLevels != numBands)
    return KXUtilStatusData::push(KX_STS_UnexpectedNumberOfMetadataValues);
  for (uint16_t b = 0; b < numBands; ++b) {
    double lo = 0, hi = 0;
    KXIUtils::convertWindowLevelToMinMax(windows[b], levels[b], lo, hi);
    mutableSample(min, b).setValueFromDouble(lo);
    mutableSample(max, b).setValueFromDouble(hi);
  }
  return KX_STS_Success;
}

// ---- special pixels ----

KX_STATUS KXIMetadataAcc::readPixelValues(const char* key, KXIPixel& pixel) const {
  const KXIMetadataRecord* record = nullptr;
  // The lookup skips find because a record of another numeric type is converted further down, not
  // refused.
  if (key == nullptr || m_db.get(key, record) != KX_STS_Success || record == nullptr)
    return KX_STS_MetadataTagNotFound;
  // Even a single value for a one-band pixel must be stored as a vector.
  if (!record->isVector()) return KXUtilStatusData::push(KX_STS_MetadataBadTagFormat);
  // Text has no numeric value, and an element size of 0 marks a type whose values cannot be
  // stepped through.
  if (record->getDataType() == KXI_METADATA_DATATYPE_ASCII ||
      KXIMetadataUtils::elementSize(record->getDataType()) == 0)
    return KXUtilStatusData::push(KX_STS_DatatypeMismatch);
  uint32_t count = 0;
  const void* data = record->getVectorData(count);
  // The shorter side sets the limit. Three bands with one value change band 0 only and leave the
  // others as they were; surplus values are ignored.
  const uint32_t n = std::min<uint32_t>(pixel.getNumBands(), count);
  // Each value is taken by the record's own element type and converted into the
  // band's type; a record of the band's own type is copied bit for bit.
  for (uint32_t b = 0; b < n; ++b) {
    KXISample& sample = mutableSample(pixel, uint16_t(b));
    if (recordTypeOf(sample.getDataType()) == record->getDataType()) {
      // With equal types the byte offset follows from the sample size: band 2 of a uint16 record
      // starts at byte 4.
      sample.setValueAddr(static_cast<const uint8_t*>(data) + size_t(b) * sample.getNumBytes());
    } else {
      // Differing types go through double, so a uint8 value of 255 reaches a float band as 255.0.
      sample.setValueFromDouble(recordValue(*record, data, b));
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataAcc::getBackgroundPixel(KXIPixel& pixel) const {
  // Once the background tag exists its result is final: a badly formed record is reported and does
  // not lead to the fallback below.
  if (m_db.has(keyOf(KXI_TAG_BACKGROUND_VALUE)))
    return readPixelValues(keyOf(KXI_TAG_BACKGROUND_VALUE), pixel);
  // Only 8-bit unsigned pixels fall back to the no-data value; for other types a missing
  // background is simply not found.
  if (pixel.getDataType() == KXI_DATATYPE_UINT8)
    return readPixelValues(keyOf(KXI_TAG_NO_DATA_VALUE), pixel);
  return KX_STS_MetadataTagNotFound;
}

KX_STATUS KXIMetadataAcc::getNoDataPixel(KXIPixel& pixel) const {
  // This reads the transparent value; the no-data tag is used by getBackgroundPixel instead.
  return readPixelValues(keyOf(KXI_TAG_TRANSPARENT_VALUE), pixel);
}

KX_STATUS KXIMetadataAcc::getPixelLookupTable(const KXIPixel& pixel,
                                              KXIPixelLookupTable*& table) const {
  // A missing table is not an error: the call succeeds with a null table, so callers must test the
  // pointer as well as the status.
  table = nullptr;
  const KXIMetadataRecord* record = nullptr;
  if (m_db.get(keyOf(KXI_TAG_INPUT_LUT), record) != KX_STS_Success || record == nullptr)
    return KX_STS_Success;
  uint32_t numDims = 0;
  const uint32_t* dims = nullptr;
  const void* data = record->getArrayData(numDims, dims);
  // The first dimension is the band count and the second the number of entries. The count of
  // dimensions is tested first so that dims is not read for a record of another shape, and the
  // upper bound keeps the band count within the 16 bits it is cast to.
  if (numDims != 2 || record->getDataType() != recordTypeOf(pixel.getDataType()) ||
      dims[0] == 0 || dims[0] > 0xFFFF || data == nullptr)
    return KXUtilStatusData::push(KX_STS_MetadataFormatError);
  const uint16_t numBands = uint16_t(dims[0]);
  KXIColorSpace cs = pixel.getColorSpace();
  // A table may widen the pixel: a one-band image with a 3-band table gets RGB entries. With equal
  // band counts the pixel's own colour space is kept, which preserves a choice the count alone
  // cannot tell.
  if (numBands != pixel.getNumBands())
    cs = numBands == 1   ? KXI_COLORSPACE_GRAYSCALE
         : numBands == 3 ? KXI_COLORSPACE_RGB
         : numBands == 4 ? KXI_COLORSPACE_CMYK
                         : KXI_COLORSPACE_MULTISPECTRAL;
  try {
    const KXIPixel entry(cs, numBands, pixel.getDataType());
    // The smart pointer frees the table if filling it throws. Only a filled table is released to
    // the caller, who then owns it.
    std::unique_ptr<KXIPixelLookupTable> result(new (std::nothrow) KXIPixelLookupTable(entry, dims[1]));
    if (!result) return KX_STS_OutOfMemory;
    result->setTableEntries(data);
    table = result.release();
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    // Exceptions stop here and become a status, with table still null.
    return e.getStatus();
  }
}

// ---- geo-referencing ----

KX_STATUS KXIMetadataAcc::getGeoCoord(KXIGeoCoord& geo) const {
  const double* origin = nullptr;
  uint32_t count = 0;
  KX_STATUS status = get_double(KXI_TAG_GEO_ORIGIN, origin, count);
  if (status != KX_STS_Success) return status;
  // The origin is exactly one x and one y.
  if (count != 2) return KXUtilStatusData::push(KX_STS_MetadataFormatError);
  double xRes = 0, yRes = 0;
  status = get_double(KXI_TAG_GEO_XRES, xRes);
  if (status == KX_STS_Success) status = get_double(KXI_TAG_GEO_YRES, yRes);
  if (status != KX_STS_Success) return status;
  // The vertical resolution may be stored with either sign. It is made positive here and negated
  // in the final call, so 0.5 and -0.5 both end as -0.5; the sign of the horizontal resolution is
  // kept.
  if (yRes < 0) yRes = -yRes;
  // A resolution of 0 would make the transform singular.
  if (xRes == 0.0) xRes = 1.0;
  if (yRes == 0.0) yRes = 1.0;
  double xRot = 0, yRot = 0;
  // Rotation is used only when both terms are present; a single one is ignored and both stay 0.
  if (m_db.has(keyOf(KXI_TAG_GEO_XROT)) && m_db.has(keyOf(KXI_TAG_GEO_YROT))) {
    status = get_double(KXI_TAG_GEO_XROT, xRot);
    if (status == KX_STS_Success) status = get_double(KXI_TAG_GEO_YROT, yRot);
    if (status != KX_STS_Success) return status;
  }
  const char* wkt = nullptr;
  if (m_db.has(keyOf(KXI_TAG_GEO_WKT))) {
    status = get_string(KXI_TAG_GEO_WKT, wkt);
    if (status != KX_STS_Success) return status;
  }
  try {
    // The text is set before the coordinates, so if it is rejected by an exception the numbers in
    // geo have not been changed by this call.
    if (wkt != nullptr) geo.setWKT(wkt);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  geo.set(origin[0], origin[1], xRes, -yRes, xRot, yRot);
  return KX_STS_Success;
}

// Member of the geo coordinate; lives here because it is defined by the accessor.
KX_STATUS KXIGeoCoord::readMetadata(const KXIMetadataDatabase& db, bool& found) {
  found = false;
  const KX_STATUS status = KXIMetadataAcc(db).getGeoCoord(*this);
  // Absence counts as success with found still false. That covers a missing origin and also an
  // origin without one of its resolutions; other failures are passed on.
  if (status == KX_STS_MetadataTagNotFound) return KX_STS_Success;
  if (status == KX_STS_Success) found = true;
  return status;
}

// ---- modifications ----

std::span<const KXIModificationKeyword> kxiModificationKeywords() {
  // Static storage keeps the returned span valid after the call. LOSSLESS has no row because
  // get_modifications recognises it only as the whole text.
  static const KXIModificationKeyword keywords[] = {
      {"UNKNOWN", KXI_MODIFICATION_UNKNOWN},
      {"COMPRESSED", KXI_MODIFICATION_COMPRESSED},
      {"CROPPED", KXI_MODIFICATION_CROPPED},
      {"EMBEDDED", KXI_MODIFICATION_EMBEDDED},
      {"SCALED", KXI_MODIFICATION_SCALED},
      {"MASKED", KXI_MODIFICATION_MASKED},
      {"INTERPRETED-ALPHA", KXI_MODIFICATION_INTERPRETED_ALPHA},
      {"REORDERED-BANDS", KXI_MODIFICATION_REORDERED_BANDS},
      {"TRANSFORMED-COLORSPACE", KXI_MODIFICATION_TRANSFORMED_COLORSPACE},
      {"CHANGED-DATATYPE", KXI_MODIFICATION_CHANGED_DATATYPE},
      {"ALTERED-COLOR", KXI_MODIFICATION_ALTERED_COLOR},
      {"MOSAICKED", KXI_MODIFICATION_MOSAICKED},
      {"REPROJECTED", KXI_MODIFICATION_REPROJECTED},
      {"WATERMARKED", KXI_MODIFICATION_WATERMARKED},
      {"OVERLAID", KXI_MODIFICATION_OVERLAID},
      {"COMPRESSED-PER-BAND", KXI_MODIFICATION_COMPRESSED_PER_BAND},
      {"QUANTIZED", KXI_MODIFICATION_QUANTIZED},
  };
  return keywords;
}

KX_STATUS KXIMetadataAcc::get_modifications(uint32_t& bits) const {
  const char* text = nullptr;
  const KX_STATUS status = get_string(KXI_TAG_MODIFICATIONS, text);
  if (status != KX_STS_Success) return status;
  // A null string is treated like an empty one and ends as UNKNOWN.
  if (text == nullptr) text = "";
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  // This compares everything after the leading blanks. In "LOSSLESS CROPPED" the match fails, and
  // the loop below then counts LOSSLESS as an unknown word.
  if (strcasecmp(p, "LOSSLESS") == 0) {
    bits = KXI_MODIFICATION_LOSSLESS;
    return KX_STS_Success;
  }
  uint32_t result = 0;
  // At the top of each round p stands on the first letter of a word, so the length is at least 1
  // and the loop moves forward. "cropped Scaled" sets the CROPPED and SCALED bits, since case is
  // ignored.
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    const size_t length = size_t(end - p);
    // A word without a row contributes the UNKNOWN bit, so it leaves a trace beside the recognised
    // ones.
    uint32_t bit = KXI_MODIFICATION_UNKNOWN;
    for (const KXIModificationKeyword& keyword : kxiModificationKeywords())
      if (equalsIgnoringCase(p, length, keyword.text)) bit = keyword.bit;
    result |= bit;
    p = end;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  }
  // Empty or blank text sets no bit in the loop and is reported as UNKNOWN, not as 0.
  bits = result != 0 ? result : KXI_MODIFICATION_UNKNOWN;
  return KX_STS_Success;
}

}  // namespace Kestrimond
