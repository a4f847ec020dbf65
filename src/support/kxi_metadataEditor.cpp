/*
 * Turns pixel, image, geo coordinate and encoder properties into typed records of one metadata
 * database, and takes such records out again. The setters end in replaceRecord, which drops the
 * old record before it builds and adds the new one; the removers end in removeTags. Composite
 * writers such as setGeoCoord and setClassicalMetadata chain these steps and return the first
 * failing status, and records written before the failure stay, as nothing is rolled back. Tags are
 * translated to string keys by keyOf on the way. compare_geo_tags stands apart: it only reads two
 * databases.
 */
#include "support/kxi_metadataEditor.h"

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
#include "image/kxi_status.h"
#include "image/kxi_utils.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"

#ifndef KX_BUILD_CONFIGURATION
#ifdef NDEBUG
// The build may define KX_BUILD_CONFIGURATION itself. It has to be a string literal, because
// set_esdk_version joins it to neighbouring literals at compile time.
#define KX_BUILD_CONFIGURATION "Release"
#else
#define KX_BUILD_CONFIGURATION "Debug"
#endif
#endif

namespace Kestrimond {

namespace {

// Removes the key's record and adds the new one at the end of the order. A record
// that cannot be built leaves the key absent.
KX_STATUS replaceRecord(KXIMetadataDatabase& db, const char* key, KXIMetadataDataType type,
                        const void* data, const uint32_t* count, uint32_t numDims = 1,
                        const uint32_t* dims = nullptr) {
  // Tag overloads pass the result of keyOf straight on, so this one check also turns a tag without
  // a key into an error status, before the database is touched.
  if (key == nullptr) return KX_STS_BadFunctionParameter;
  if (db.has(key)) db.remove(key);
  // The record constructor reports failure by throwing KXUtilException; callers of the editor work
  // with status codes, so the exception is converted here and does not leave the function.
  try {
    // The pointers choose the shape of the record: dims gives a multi-dimensional array, else
    // count gives a one-dimensional array, else a single value. count is a pointer so that an
    // array of length 0 stays distinct from a single value, which passes null.
    std::unique_ptr<KXIMetadataRecord> record;
    if (dims != nullptr)
      record.reset(new (std::nothrow) KXIMetadataRecord(key, type, data, numDims, dims));
    else if (count != nullptr)
      record.reset(new (std::nothrow) KXIMetadataRecord(key, type, data, *count));
    else
      record.reset(new (std::nothrow) KXIMetadataRecord(key, type, data));
    // The nothrow form of new yields null instead of throwing when the record object itself cannot
    // be allocated.
    if (!record) return KX_STS_OutOfMemory;
    // The local record is destroyed on return, whatever status add gives.
    return db.add(*record);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

const char* keyOf(KXIMetadataTag tag) { return KXIMetadataAcc::keyOf(tag); }

}  // namespace

// Generates four setters per value type: single value or array, each by key or by tag.
// KXIMetadataRecordType<T> picks the record's data type from the C++ type, so the stored type
// follows the setter called, not the tag. The single-value form passes a null count and the array
// form the address of its count, which is how replaceRecord tells them apart.
#define KXI_EDITOR_TYPED_SETTERS_IMPL(Name, T)                                                \
  KX_STATUS KXIMetadataEditor::set_##Name(const char* key, T value) {                        \
    return replaceRecord(m_db, key, KXIMetadataRecordType<T>::value, &value, nullptr);                 \
  }                                                                                          \
  KX_STATUS KXIMetadataEditor::set_##Name(KXIMetadataTag tag, T value) {                     \
    return set_##Name(keyOf(tag), value);                                                    \
  }                                                                                          \
  KX_STATUS KXIMetadataEditor::set_##Name(const char* key, const T* values, uint32_t count) { \
    return replaceRecord(m_db, key, KXIMetadataRecordType<T>::value, values, &count);                  \
  }                                                                                          \
  KX_STATUS KXIMetadataEditor::set_##Name(KXIMetadataTag tag, const T* values, uint32_t count) { \
    return set_##Name(keyOf(tag), values, count);                                            \
  }
KXI_EDITOR_TYPED_SETTERS_IMPL(double, double)
KXI_EDITOR_TYPED_SETTERS_IMPL(float, float)
KXI_EDITOR_TYPED_SETTERS_IMPL(sint32, int32_t)
KXI_EDITOR_TYPED_SETTERS_IMPL(uint32, uint32_t)
KXI_EDITOR_TYPED_SETTERS_IMPL(sint16, int16_t)
KXI_EDITOR_TYPED_SETTERS_IMPL(uint16, uint16_t)
KXI_EDITOR_TYPED_SETTERS_IMPL(sint8, int8_t)
KXI_EDITOR_TYPED_SETTERS_IMPL(uint8, uint8_t)
#undef KXI_EDITOR_TYPED_SETTERS_IMPL

KX_STATUS KXIMetadataEditor::set_string(const char* key, const char* text) {
  // Rejecting null here, ahead of replaceRecord, leaves an existing record of the key untouched.
  if (text == nullptr) return KX_STS_BadFunctionParameter;
  // ASCII records take an array of string pointers as their data, so even a single text is handed
  // over through a one-element array.
  const char* texts[1] = {text};
  return replaceRecord(m_db, key, KXI_METADATA_DATATYPE_ASCII, texts, nullptr);
}

KX_STATUS KXIMetadataEditor::set_string(KXIMetadataTag tag, const char* text) {
  return set_string(keyOf(tag), text);
}

KX_STATUS KXIMetadataEditor::set_input_format(const char* t) { return set_string(KXI_TAG_INPUT_FORMAT, t); }
KX_STATUS KXIMetadataEditor::set_creation_date(const char* t) { return set_string(KXI_TAG_CREATION_DATE, t); }
KX_STATUS KXIMetadataEditor::setInputName(const char* t) { return set_string(KXI_TAG_INPUT_NAME, t); }
KX_STATUS KXIMetadataEditor::set_comment(const char* t) { return set_string(KXI_TAG_COMMENT, t); }
KX_STATUS KXIMetadataEditor::set_encoding_application(const char* t) { return set_string(KXI_TAG_ENCODING_APPLICATION, t); }
KX_STATUS KXIMetadataEditor::set_encoder_comment(const char* t) { return set_string(KXI_TAG_ENCODER_COMMENT, t); }
KX_STATUS KXIMetadataEditor::set_file_format(const char* t) { return set_string(KXI_TAG_FILE_FORMAT, t); }
KX_STATUS KXIMetadataEditor::set_input_file_size(double v) { return set_double(KXI_TAG_INPUT_FILE_SIZE, v); }
KX_STATUS KXIMetadataEditor::set_z_res(double v) { return set_double(KXI_TAG_GEO_ZRES, v); }
KX_STATUS KXIMetadataEditor::set_target_compression_ratio(float v) { return set_float(KXI_TAG_TARGET_COMPRESSION_RATIO, v); }
KX_STATUS KXIMetadataEditor::set_compression_weight(float v) { return set_float(KXI_TAG_COMPRESSION_WEIGHT, v); }
KX_STATUS KXIMetadataEditor::set_compression_kweight(float v) { return set_float(KXI_TAG_COMPRESSION_KWEIGHT, v); }
KX_STATUS KXIMetadataEditor::set_compression_gamma(float v) { return set_float(KXI_TAG_COMPRESSION_GAMMA, v); }
KX_STATUS KXIMetadataEditor::set_compression_block_size(uint32_t v) { return set_uint32(KXI_TAG_COMPRESSION_BLOCK_SIZE, v); }
KX_STATUS KXIMetadataEditor::set_compression_nlev(uint32_t v) { return set_uint32(KXI_TAG_COMPRESSION_NLEV, v); }
KX_STATUS KXIMetadataEditor::set_units(uint16_t v) { return set_uint16(KXI_TAG_GEO_UNITS, v); }
KX_STATUS KXIMetadataEditor::set_datum(uint16_t v) { return set_uint16(KXI_TAG_GEO_DATUM, v); }
KX_STATUS KXIMetadataEditor::set_pcs(uint16_t v) { return set_uint16(KXI_TAG_GEO_PCS, v); }
// Takes no argument: the record always holds the 8-bit value 0. The cast selects the exact type of
// the single-value overload.
KX_STATUS KXIMetadataEditor::set_dither() { return set_uint8(KXI_TAG_NO_DITHER, uint8_t(0)); }

KX_STATUS KXIMetadataEditor::setDimensions(uint32_t width, uint32_t height) {
  // Width goes first, and a failure there skips height. If only the height fails, the new width
  // stays in the database.
  const KX_STATUS status = set_uint32(KXI_TAG_WIDTH, width);
  if (status != KX_STS_Success) return status;
  return set_uint32(KXI_TAG_HEIGHT, height);
}

KX_STATUS KXIMetadataEditor::set_compression_version(const int32_t* version) {
  // The check comes before set_sint32 because replaceRecord would already have removed the old
  // version record by the time a null array was noticed. Otherwise three integers are read from
  // the pointer.
  if (version == nullptr) return KX_STS_BadFunctionParameter;
  return set_sint32(KXI_TAG_COMPRESSION_VERSION, version, 3);
}

KX_STATUS KXIMetadataEditor::setQuantizationScale(const float* scales, uint16_t count) {
  return set_float(KXI_TAG_QUANTIZATION_SCALE, scales, count);
}

KX_STATUS KXIMetadataEditor::set_esdk_version() {
  const char* key = keyOf(KXI_TAG_ESDK_VERSION);
  if (key != nullptr && m_db.has(key)) m_db.remove(key);
  int major = 0, minor = 0, revision = 0, build = 0;
  const char* branch = nullptr;
  KXIUtils::getVersionInfo(major, minor, revision, build, branch);
  // Four unsigned numbers of at most 10 digits and three dots need at most 43 characters, so 64 is
  // enough and snprintf's result is the true length. Resizing to that result drops the unused zero
  // bytes, which would otherwise sit in front of the appended parts and end the C string early.
  std::string text(64, '\0');
  text.resize(size_t(std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", unsigned(major),
                                   unsigned(minor), unsigned(revision), unsigned(build))));
  if (branch != nullptr && branch[0] != '\0' && std::strcmp(branch, "default") != 0) {
    text += '.';
    text += branch;
  }
#if defined(__x86_64__)
  const char* processor = "x86_64";
#elif defined(__i386__)
  const char* processor = "x86";
#elif defined(__aarch64__)
  const char* processor = "aarch64";
#else
  const char* processor = "unknown";
#endif
  text += " Linux.";
  text += processor;
  text += ".gcc." KX_BUILD_CONFIGURATION "/" KX_BUILD_CONFIGURATION;
  // Fixed width: readers of older files expect exactly 70 characters.
  text.resize(70, ' ');
  // resize above cuts as well as pads, so a long branch name shortens the tail of the text rather
  // than widening the record.
  return set_string(key, text.c_str());
}

// ---- removers ----

KX_STATUS KXIMetadataEditor::removeTags(const KXIMetadataTag* tags, size_t count) {
  // Common end of the removers; each passes a static tag list with its length from std::size, so a
  // list can grow without a count to update.
  return m_db.removePresent(tags, count);
}

KX_STATUS KXIMetadataEditor::removeDimensions() {
  static const KXIMetadataTag tags[] = {KXI_TAG_WIDTH, KXI_TAG_HEIGHT};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removePixelProps() {
  static const KXIMetadataTag tags[] = {KXI_TAG_COLOR_SCHEME, KXI_TAG_DATA_TYPE, KXI_TAG_BITS_PER_SAMPLE};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeDynamicRange() {
  static const KXIMetadataTag tags[] = {KXI_TAG_DYNAMIC_RANGE_WINDOW, KXI_TAG_DYNAMIC_RANGE_LEVEL};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removePixelLookupTable() {
  static const KXIMetadataTag tags[] = {KXI_TAG_INPUT_LUT};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeBackgroundPixel() {
  // Both tags are listed because setBackgroundPixel stores under one or the other depending on the
  // pixel's data type.
  static const KXIMetadataTag tags[] = {KXI_TAG_BACKGROUND_VALUE, KXI_TAG_NO_DATA_VALUE};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeNoDataPixel() {
  // This is the tag that setNoDataPixel writes; KXI_TAG_NO_DATA_VALUE belongs to the background
  // pixel in this class.
  static const KXIMetadataTag tags[] = {KXI_TAG_TRANSPARENT_VALUE};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeInputName() {
  static const KXIMetadataTag tags[] = {KXI_TAG_INPUT_NAME};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeGeoCoord() {
  // Covers the six tags that setGeoCoord can write. Units, datum and the other geo tags with
  // setters of their own are left alone.
  static const KXIMetadataTag tags[] = {KXI_TAG_GEO_ORIGIN, KXI_TAG_GEO_XRES, KXI_TAG_GEO_YRES,
                                        KXI_TAG_GEO_XROT,   KXI_TAG_GEO_YROT, KXI_TAG_GEO_WKT};
  return removeTags(tags, std::size(tags));
}

KX_STATUS KXIMetadataEditor::removeClassicalMetadata() {
  // The steps mirror what setClassicalMetadata can write, so a property added there needs its
  // remover here. The input name is not among them and survives. The first failing step ends the
  // loop, with the earlier removals already done.
  KX_STATUS (KXIMetadataEditor::*const steps[])() = {
      &KXIMetadataEditor::removeDimensions,      &KXIMetadataEditor::removePixelProps,
      &KXIMetadataEditor::removeDynamicRange,    &KXIMetadataEditor::removePixelLookupTable,
      &KXIMetadataEditor::removeBackgroundPixel, &KXIMetadataEditor::removeNoDataPixel,
      &KXIMetadataEditor::removeGeoCoord};
  for (auto step : steps) {
    const KX_STATUS status = (this->*step)();
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

// ---- object properties ----

KX_STATUS KXIMetadataEditor::setPixelProps(const KXIPixel& pixel, bool forceBitsPerSample) {
  uint32_t code = 0;
  KX_STATUS status = KX_STS_Success;
  // A colour space or data type without a metadata code is not an error: its record is simply not
  // written and the status stays successful.
  if (KXIMetadataAcc::colorSpaceToCode(pixel.getColorSpace(), code))
    status = set_uint32(KXI_TAG_COLOR_SCHEME, code);
  if (status != KX_STS_Success) return status;
  if (KXIMetadataAcc::dataTypeToCode(pixel.getDataType(), code))
    status = set_uint32(KXI_TAG_DATA_TYPE, code);
  if (status != KX_STS_Success) return status;
  return setPixelBPS(pixel, forceBitsPerSample);
}

KX_STATUS KXIMetadataEditor::setPixelBPS(const KXIPixel& pixel, bool force) {
  // bits is the largest precision of the bands and width the largest storage size in bits; they
  // may come from different bands.
  uint32_t bits = 0, width = 0;
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    bits = std::max(bits, pixel.getSample(b).getPrecision());
    width = std::max(width, pixel.getSample(b).getNumBytes() * 8);
  }
  // The record is written only when it says something the data type does not, when one already
  // exists and must be kept current, or when forced. 12-bit samples in 2 bytes give 12 against 16
  // and are written; 8-bit samples in 1 byte give 8 against 8 and are not.
  if (m_db.has(keyOf(KXI_TAG_BITS_PER_SAMPLE)) || bits != width || force)
    return set_uint16(KXI_TAG_BITS_PER_SAMPLE, uint16_t(bits));
  return KX_STS_Success;
}

KX_STATUS KXIMetadataEditor::setDynamicRange(const KXIPixel& min, const KXIPixel& max) {
  // The band count comes from min alone, so max must have at least as many bands.
  const uint16_t numBands = min.getNumBands();
  std::vector<double> windows, levels;
  try {
    windows.resize(numBands);
    levels.resize(numBands);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Stays true while each band matches band 0 exactly in both window and level. Then one value
  // stands for all bands; a single differing band, in either quantity, makes both records arrays
  // with one value per band.
  bool uniform = true;
  for (uint16_t b = 0; b < numBands; ++b) {
    KXIUtils::convertMinMaxToWindowLevel(min.getSample(b).getValueAsDouble(),
                                         max.getSample(b).getValueAsDouble(), windows[b], levels[b]);
    if (windows[b] != windows[0] || levels[b] != levels[0]) uniform = false;
  }
  // Has to precede the reads of windows[0] and levels[0] below, which do not exist for a pixel
  // without bands. The loop above does not run in that case.
  if (numBands == 0) return KX_STS_BadFunctionParameter;
  KX_STATUS status = uniform ? set_double(KXI_TAG_DYNAMIC_RANGE_WINDOW, windows[0])
                             : set_double(KXI_TAG_DYNAMIC_RANGE_WINDOW, windows.data(), numBands);
  if (status != KX_STS_Success) return status;
  return uniform ? set_double(KXI_TAG_DYNAMIC_RANGE_LEVEL, levels[0])
                 : set_double(KXI_TAG_DYNAMIC_RANGE_LEVEL, levels.data(), numBands);
}

KX_STATUS KXIMetadataEditor::writePixelValues(KXIMetadataTag tag, const KXIPixel& pixel) {
  // Types without a matching record type are refused before replaceRecord runs, so the previous
  // record of the tag remains.
  const KXIMetadataDataType type = KXIMetadataAcc::recordTypeOf(pixel.getDataType());
  if (type == 0) return KX_STS_UnsupportedDatatype;
  const uint32_t size = KXIUtils::getNumBytes(pixel.getDataType());
  std::vector<uint8_t> values;
  try {
    values.resize(size_t(pixel.getNumBands()) * size);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Packs the raw sample values band after band without gaps: three 16-bit bands fill 6 bytes,
  // with the last band at offset 4. The count passed on is in values, 3 here, not in bytes.
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
    std::memcpy(values.data() + size_t(b) * size, pixel.getSample(b).getValueAddr(), size);
  const uint32_t count = pixel.getNumBands();
  return replaceRecord(m_db, keyOf(tag), type, values.data(), &count);
}

KX_STATUS KXIMetadataEditor::setBackgroundPixel(const KXIPixel& pixel) {
  // The tag depends on the data type: 8-bit unsigned pixels go under KXI_TAG_NO_DATA_VALUE, other
  // types under KXI_TAG_BACKGROUND_VALUE.
  return writePixelValues(pixel.getDataType() == KXI_DATATYPE_UINT8 ? KXI_TAG_NO_DATA_VALUE
                                                                    : KXI_TAG_BACKGROUND_VALUE,
                          pixel);
}

KX_STATUS KXIMetadataEditor::setNoDataPixel(const KXIPixel& pixel) {
  return writePixelValues(KXI_TAG_TRANSPARENT_VALUE, pixel);
}

KX_STATUS KXIMetadataEditor::setPixelLookupTable(const KXIPixelLookupTable& table) {
  // A table that does not fit is refused before the old record is removed.
  if (table.getDataType() != KXI_DATATYPE_UINT8 || table.getNumBandsWithoutAlpha() != 3)
    return KX_STS_InvalidArgument;
  // Bands are the first dimension and entries the second, so a table of 256 entries is stored as 3
  // by 256, 768 values. Passing dims makes replaceRecord ignore the null count.
  const uint32_t dims[2] = {3, table.getTableSize()};
  return replaceRecord(m_db, keyOf(KXI_TAG_INPUT_LUT), KXI_METADATA_DATATYPE_UINT8,
                       table.getTableEntries(), nullptr, 2, dims);
}

KX_STATUS KXIMetadataEditor::setGeoCoord(const KXIGeoCoord& geo) {
  const double origin[2] = {geo.getX(), geo.getY()};
  KX_STATUS status = set_double(KXI_TAG_GEO_ORIGIN, origin, 2);
  if (status == KX_STS_Success) status = set_double(KXI_TAG_GEO_XRES, geo.getXRes());
  // The sign of the Y resolution is flipped on the way in: a geo coordinate with a Y resolution of
  // -2.0 is stored as 2.0. Code that reads the record back has to flip it again.
  if (status == KX_STS_Success) status = set_double(KXI_TAG_GEO_YRES, -geo.getYRes());
  if (status != KX_STS_Success) return status;
  // Records the new geo coordinate does not have must go: a rotation or WKT left from
  // before would otherwise still be read back with it.
  if (geo.getXRot() != 0.0 || geo.getYRot() != 0.0) {
    // One non-zero rotation is enough to store both, so the two records are written as a pair or
    // removed as a pair.
    status = set_double(KXI_TAG_GEO_XROT, geo.getXRot());
    if (status == KX_STS_Success) status = set_double(KXI_TAG_GEO_YROT, geo.getYRot());
  } else {
    static const KXIMetadataTag rotations[] = {KXI_TAG_GEO_XROT, KXI_TAG_GEO_YROT};
    status = removeTags(rotations, std::size(rotations));
  }
  if (status != KX_STS_Success) return status;
  if (geo.getWKT() != nullptr) return set_string(KXI_TAG_GEO_WKT, geo.getWKT());
  static const KXIMetadataTag wkt[] = {KXI_TAG_GEO_WKT};
  return removeTags(wkt, std::size(wkt));
}

// Member of the geo coordinate; lives here because it is defined by the editor.
KX_STATUS KXIGeoCoord::writeMetadata(KXIMetadataDatabase& db) const {
  // The temporary editor only refers to db, so the records it writes outlive it.
  return KXIMetadataEditor(db).setGeoCoord(*this);
}

KX_STATUS KXIMetadataEditor::set_modifications(uint32_t bits) {
  std::string text;
  // Tests the whole value, not a bit: LOSSLESS is written only on its own, and other values are
  // spelled out from the keyword table.
  if (bits == KXI_MODIFICATION_LOSSLESS) {
    text = "LOSSLESS";
  } else {
    for (const KXIModificationKeyword& keyword : kxiModificationKeywords()) {
      // The unknown keyword is held back so that it comes last and appears once, whether its own
      // bit or an undefined high bit asks for it.
      if (keyword.bit == KXI_MODIFICATION_UNKNOWN || (bits & keyword.bit) == 0) continue;
      text += keyword.text;
      text += ' ';
    }
    // Values above 0x1FFFF have a bit set beyond the low 17, so 0x20000 adds UNKNOWN even though
    // the unknown bit may be clear. Each keyword before it ended in a space, which serves as
    // separator here and is trimmed when nothing follows.
    if ((bits & KXI_MODIFICATION_UNKNOWN) != 0 || bits > 0x1FFFFu) text += "UNKNOWN";
    if (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return set_string(KXI_TAG_MODIFICATIONS, text.c_str());
}

KX_STATUS KXIMetadataEditor::setStatistics(const KXIPixel& pixel, const double* mean,
                                           const double* stdDev, const double* min,
                                           const double* max) {
  const uint16_t n = pixel.getNumBands();
  // The four arrays must each hold one value per band of the pixel. Mean and deviation are stored
  // as doubles whatever the pixel's type, while minimum and maximum take the pixel's type further
  // down.
  KX_STATUS status = set_double(KXI_TAG_STATISTICS_MEAN, mean, n);
  if (status == KX_STS_Success) status = set_double(KXI_TAG_STATISTICS_STDDEV, stdDev, n);
  if (status != KX_STS_Success) return status;
  const KXIMetadataDataType type = KXIMetadataAcc::recordTypeOf(pixel.getDataType());
  // Mean and deviation are already stored at this point, so an unsupported type leaves those two
  // records new and the minimum and maximum records as they were.
  if (type == 0) return KX_STS_UnsupportedDatatype;
  // Each value goes through a sample of the pixel's type: truncation toward zero for
  // integers, rounding to single precision for FLOAT32.
  const uint32_t size = KXIUtils::getNumBytes(pixel.getDataType());
  std::vector<uint8_t> values;
  try {
    values.resize(size_t(n) * size);
    // The same buffer is filled and stored twice, first for the minimum and then for the maximum;
    // each pass overwrites all n values.
    for (const auto& [tag, source] : {std::pair{KXI_TAG_STATISTICS_MIN, min},
                                      std::pair{KXI_TAG_STATISTICS_MAX, max}}) {
      // Serves purely as a converter from double to the pixel's data type, so its band number and
      // colour space have no bearing on the bytes copied out.
      KXISample sample(0, KXI_COLOR_MULTISPECTRAL, pixel.getDataType(), nullptr);
      for (uint16_t b = 0; b < n; ++b) {
        sample.setValueFromDouble(source[b]);
        std::memcpy(values.data() + size_t(b) * size, sample.getValueAddr(), size);
      }
      const uint32_t count = n;
      status = replaceRecord(m_db, keyOf(tag), type, values.data(), &count);
      if (status != KX_STS_Success) return status;
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataEditor::setClassicalMetadata(const KXIImage& image) {
  // Each later step runs only while the status is still successful. Optional parts the image
  // lacks, such as a lookup table or an explicit geo coordinate, are skipped rather than removed;
  // removeClassicalMetadata is the call that clears earlier records.
  KX_STATUS status = setDimensions(image.getWidth(), image.getHeight());
  if (status == KX_STS_Success) status = setPixelProps(image.getPixelProps(), false);
  if (status == KX_STS_Success && !image.isNaturalDynamicRange())
    status = setDynamicRange(image.getMinDynamicRange(), image.getMaxDynamicRange());
  if (status == KX_STS_Success && image.getPixelLookupTable() != nullptr)
    status = setPixelLookupTable(*image.getPixelLookupTable());
  if (status == KX_STS_Success && image.getBackgroundPixel() != nullptr)
    status = setBackgroundPixel(*image.getBackgroundPixel());
  if (status == KX_STS_Success && image.getNoDataPixel() != nullptr)
    status = setNoDataPixel(*image.getNoDataPixel());
  if (status == KX_STS_Success && !image.isGeoCoordImplicit())
    status = setGeoCoord(image.getGeoCoord());
  return status;
}

KX_STATUS KXIMetadataEditor::compare_geo_tags(const KXIMetadataDatabase& a,
                                              const KXIMetadataDatabase& b) {
  static const KXIMetadataTag tags[] = {126, 127, 128, 131, 132, 134, 133, 130, 201, 204, 202, 203, 200};
  for (KXIMetadataTag tag : tags) {
    const char* key = keyOf(tag);
    const KXIMetadataRecord* ra = nullptr;
    const KXIMetadataRecord* rb = nullptr;
    // A key must be present in both databases. One that is absent from both counts as a difference
    // too, so two databases without geo tags do not compare equal.
    if (key == nullptr || a.get(key, ra) != KX_STS_Success || b.get(key, rb) != KX_STS_Success)
      return KX_STS_Failure;
    // Type and shape are matched before any value is read, because the value count and byte length
    // below are taken from the first record and applied to both.
    if (ra->getDataType() != rb->getDataType() || ra->getNumDims() != rb->getNumDims())
      return KX_STS_Failure;
    if (ra->getNumDims() > 0 &&
        std::memcmp(ra->getDims(), rb->getDims(), sizeof(uint32_t) * ra->getNumDims()) != 0)
      return KX_STS_Failure;
    // Only filled because getArrayData asks for them; the dimensions have been compared already.
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* da = ra->getArrayData(numDims, dims);
    const void* db = rb->getArrayData(numDims, dims);
    const uint64_t count = ra->getNumValues();
    // ASCII data is an array of pointers, so comparing its bytes would compare addresses; the
    // texts themselves have to be compared.
    if (ra->getDataType() == KXI_METADATA_DATATYPE_ASCII) {
      const char* const* ta = static_cast<const char* const*>(da);
      const char* const* tb = static_cast<const char* const*>(db);
      for (uint64_t i = 0; i < count; ++i)
        if (std::strcmp(ta[i], tb[i]) != 0) return KX_STS_Failure;
    } else {
      // Numbers are compared by their bytes, with no tolerance: 0.0 and -0.0 differ although they
      // are equal as doubles.
      const uint64_t bytes = ra->computeLen();
      if (bytes > 0 && std::memcmp(da, db, size_t(bytes)) != 0) return KX_STS_Failure;
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
