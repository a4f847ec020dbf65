// The tag table and the static lookups over it.
#include "support/kxi_metadataTags.h"

#include <cstring>

namespace Kestrimond {

namespace {

// Searched linearly from the first row, first match wins. Row 94 (number 1) is what a key
// lookup answers for keys outside the table; row 95 (number 10000) closes the table.
const KXIMetadataTagData s_tagData[] = {
    {0, "(invalid)", "(invalid)"},
    {2, "TEST::TestScalar", "Test scalar"},
    {3, "TEST::TestVector", "Test vector"},
    {4, "TEST::TestArray", "Test array"},
    {10, "IMAGE::SOM", "Start of Metadata"},
    {11, "IMAGE::EOM", "End of Metadata"},
    {100, "IMAGE::INPUT_FORMAT", "Input format"},
    {101, "IMAGE::CREATION_DATE", "Creation date"},
    {102, "IMAGE::INPUT_NAME", "Original file name"},
    {103, "IMAGE::NO_DATA_VALUE", "NODATA pixel value"},
    {104, "IMAGE::INPUT_LUT", "Color lookup-table (LUT)"},
    {105, "IMAGE::NO_DITHER", "Dithering disabled"},
    {106, "IMAGE::INPUT_FILE_SIZE", "Original file size (bytes)"},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW", "Dynamic range window"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL", "Dynamic range level"},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO", "Target compression ratio"},
    {110, "IMAGE::COMPRESSION_WEIGHT", "Compression weight"},
    {111, "IMAGE::COMPRESSION_KWEIGHT", "Compression k-weight"},
    {112, "IMAGE::COMPRESSION_GAMMA", "Compression gamma"},
    {113, "IMAGE::WIDTH", "Image width (pixels)"},
    {114, "IMAGE::HEIGHT", "Image height (pixels)"},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE", "Compression block size"},
    {116, "IMAGE::COLOR_SCHEME", "Image colorspace"},
    {117, "IMAGE::COMPRESSION_NLEV", "Number of zoom levels"},
    {118, "IMAGE::COMPRESSION_VERSION", "Compression version"},
    {119, "IMAGE::DEFAULT_DATA_VALUE", "Background pixel value"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE", "Transparent pixel value"},
    {121, "IMAGE::FILE_IS_LOCKED", "File is locked"},
    {122, "IMAGE::KEY", "Image key"},
    {123, "IMAGE::SIGNATURE", "Image signature"},
    {124, "IMAGE::XY_ORIGIN", "Geographic (x,y)-origin"},
    {125, "IMAGE::Z_ORIGIN", "Geographic z-origin"},
    {126, "IMAGE::X_RESOLUTION", "Geographic x-resolution"},
    {127, "IMAGE::Y_RESOLUTION", "Geographic y-resolution"},
    {128, "IMAGE::Z_RESOLUTION", "Geographic z-resolution"},
    {129, "IMAGE::X_ROTATION", "Geographic x-rotation"},
    {130, "IMAGE::BITS_PER_SAMPLE", "Bits per sample"},
    {131, "IMAGE::HORIZONTAL_UNITS", "Horizontal units"},
    {132, "IMAGE::VERTICAL_UNITS", "Vertical units"},
    {133, "IMAGE::DATA_TYPE", "Sample data type"},
    {134, "IMAGE::Z_UNITS", "Z units"},
    {135, "IMAGE::Y_ROTATION", "Geographic y-rotation"},
    {137, "IMAGE::WKT", "Geographic Well-Known Text (WKT) string"},
    {138, "IMAGE::ENCODING_APPLICATION", "Encoding application"},
    {139, "IMAGE::KXI_ESDK_VERSION", "Encoding SDK version"},
    {140, "IMAGE::MODIFICATIONS", "Encoding modifications undergone by this file"},
    {141, "IMAGE::ENCODING_COMMENT", "Encoding comment"},
    {142, "IMAGE::FORMAT", "File format"},
    {143, "IMAGE::QUANTIZATION_SCALE", "The quantization bucket size"},
    {200, "GEO::PCSCitationGeoKey", "PCS citation"},
    {201, "GEO::HORIZONTAL_DATUM", "Horizontal datum"},
    {202, "GEO::ModelTypeGeoKey", "Model type"},
    {203, "GEO::ProjectedCSTypeGeoKey", "Projected coordinate system type"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE", "Horizontal coordinate system zone"},
    {300, "USGS::QUADCOMMENT:", "USGS quadrangle comment"},
    {301, "USGS::QUADRECT:", "USGS quadrangle rectangle"},
    {400, "IMG::CLASSNAME:", "Imagine class name"},
    {401, "IMG::HORIZONTAL_UNITS", "Imagine horizontal units"},
    {402, "IMG::TIME_STAMP", "Imagine time stamp"},
    {403, "IMG::PROJECTION:NAME", "Imagine projection name"},
    {404, "IMG::PROJECTION:TYPE", "Imagine projection type"},
    {405, "IMG::PROJECTION:PARAMETERS", "Imagine projection parameters"},
    {406, "IMG::SPHEROID:NAME", "Imagine spheroid name"},
    {407, "IMG::BYTE_ORDER", "Imagine byte order"},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS", "Imagine spheroid semi-major axis"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS", "Imagine spheroid semi-minor axis"},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED", "Imagine spheroid eccentricity squared"},
    {411, "IMG::SPHEROID:RADIUS", "Imagine spheroid radius"},
    {412, "IMG::STATISTICS:MEAN", "Imagine statistics mean"},
    {413, "IMG::STATISTICS:MEDIAN", "Imagine statistics median"},
    {414, "IMG::STATISTICS:MODE", "Imagine statistics mode"},
    {415, "IMG::STATISTICS:STDDEV", "Imagine statistics standard deviation"},
    {416, "IMG::PROJECTION:NUMBER", "Imagine projection number"},
    {417, "IMG::PROJECTION:ZONE", "Imagine projection zone"},
    {500, "ICC::Profile", "ICC colour profile"},
    {501, "PShop::ImageResources", "Photoshop image resources"},
    {600, "USER::COMPANY_NAME", "Company name"},
    {601, "USER::COPYRIGHT", "Copyright"},
    {602, "USER::CREDIT", "Credit"},
    {603, "USER::SUMMARY", "Summary"},
    {604, "USER::KEYWORDS", "Keywords"},
    {605, "USER::COMMENTS", "Comments"},
    {606, "USER::IMAGE_ID", "Image ID"},
    {607, "USER::IMAGING_DATE", "Imaging date"},
    {608, "USER::IMAGING_TIME", "Imaging time"},
    {609, "USER::SOURCE_DEVICE", "Source device"},
    {610, "USER::SCAN_INFO", "Scan information"},
    {611, "USER::GEOGRAPHIC_LOCATION", "Geographic location"},
    {700, "ASCII::COMMENT", "Comment"},
    {800, "GDAL::COORDINATE_SYSTEM", "GDAL coordinate system"},
    {900, "IMAGE::STATISTICS:MIN", "Statistical pixel minimum"},
    {901, "IMAGE::STATISTICS:MAX", "Statistical pixel maximum"},
    {902, "IMAGE::STATISTICS:MEAN", "Statistical pixel mean"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION", "Statistical pixel standard deviation"},
    {KXI_METADATA_TAG_NOT_IN_TABLE, "", ""},
    {KXI_METADATA_TAG_TABLE_END, "", ""},
};

// Derived from the array, so it includes the two key-less rows at the end; tagTable hands it out
// as the row count.
constexpr uint32_t s_tagCount = sizeof(s_tagData) / sizeof(s_tagData[0]);
// Stops the build when a row is added or lost without this number being changed too, which also
// keeps the row count stated in the header true.
static_assert(s_tagCount == 96, "the tag table has 96 rows");

// Shared by both lookups that start from a number. The key-less rows have numbers of their own and
// are found like the others, so a result that is not null does not promise a usable key.
const KXIMetadataTagData* findRow(KXIMetadataTag tag) {
  for (const KXIMetadataTagData& row : s_tagData) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

// The comparison covers only the length of the prefix and stops at the end of a shorter text, so
// "IMG" does not match "IMG::" and nothing is read past its terminator.
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

KXIMetadataTag KXIMetadataUtils::lookupTag(const char* key) {
  if (key == nullptr) return KXI_METADATA_TAG_NOT_IN_TABLE;
  for (const KXIMetadataTagData& row : s_tagData) {
    // Whole keys are compared, case included. Keys such as "USGS::QUADRECT:" match only with their
    // closing colon.
    if (std::strcmp(row.key, key) == 0) return row.tag;
  }
  return KXI_METADATA_TAG_NOT_IN_TABLE;
}

// The text belongs to the static table and must not be freed. A caller that needs a real name has
// to test for an empty key as well as for null, as keyOfTag does.
const char* KXIMetadataUtils::lookupName(KXIMetadataTag tag) {
  const KXIMetadataTagData* row = findRow(tag);
  return row ? row->key : nullptr;
}

const char* KXIMetadataUtils::lookupProperName(KXIMetadataTag tag) {
  const KXIMetadataTagData* row = findRow(tag);
  return row ? row->properName : nullptr;
}

// Goes from key to number and from number to row: "IMAGE::WIDTH" gives 113, and row 113 gives
// "Image width (pixels)". The numbers in the table are unique, so the second search ends on the
// row the first one found.
const char* KXIMetadataUtils::lookupProperName(const char* key) {
  if (key == nullptr) return nullptr;
  KXIMetadataTag tag = lookupTag(key);
  // Number 1 has to be held back here because it has a row of its own. Passing it on would return
  // that row's text instead of null, and the extra key below would never be compared.
  if (tag != KXI_METADATA_TAG_NOT_IN_TABLE) return lookupProperName(tag);
  // Written by older encoders, never part of the table.
  if (std::strcmp(key, "IMAGE::INPUT_COMPRESSION_FORMAT") == 0) return "Input compression format";
  return nullptr;
}

// Looks at the prefix alone, so a key need not be in the table to have a class: any key starting
// with "NITF::" is classed as NITF although no row has that prefix. A null key or an unlisted
// prefix gives UNKNOWN; INVALID is never returned.
KXIMetadataTagClass KXIMetadataUtils::tagClass(const char* key) {
  if (key == nullptr) return KXI_METADATA_TAGCLASS_UNKNOWN;
  static const struct {
    const char* prefix;
    KXIMetadataTagClass tagClass;
  } prefixes[] = {
      {"TEST::", KXI_METADATA_TAGCLASS_TEST},     {"IMAGE::", KXI_METADATA_TAGCLASS_CLASSICAL},
      {"GEO::", KXI_METADATA_TAGCLASS_GEOTIFF},   {"GEOTIFF_", KXI_METADATA_TAGCLASS_GEOTIFF},
      {"USGS::", KXI_METADATA_TAGCLASS_USGS},     {"USER::", KXI_METADATA_TAGCLASS_USER},
      {"IMG::", KXI_METADATA_TAGCLASS_IMAGINE},   {"NITF::", KXI_METADATA_TAGCLASS_NITF},
      {"GDAL::", KXI_METADATA_TAGCLASS_OTHER},    {"ASCII::", KXI_METADATA_TAGCLASS_OTHER},
      {"ICC::", KXI_METADATA_TAGCLASS_OTHER},     {"PShop::", KXI_METADATA_TAGCLASS_OTHER},
  };
  // No listed prefix is the beginning of another, so the order of the entries does not affect the
  // result. A key starting with "GEOTIFF_" fails against "GEO::" at its fourth character and goes
  // on to its own entry. A new prefix that overlaps an existing one would have to stand before the
  // shorter of the two.
  for (const auto& entry : prefixes) {
    if (startsWith(key, entry.prefix)) return entry.tagClass;
  }
  return KXI_METADATA_TAGCLASS_UNKNOWN;
}

const char* KXIMetadataUtils::name(KXIMetadataDataType type) {
  // The enum has a fixed 32-bit base, so a value read from elsewhere can lie outside the list, for
  // example in the gap at 7 and 8. Such values leave the switch and give null, which a caller must
  // test before printing.
  switch (type) {
    case KXI_METADATA_DATATYPE_UINT8: return "UINT8";
    case KXI_METADATA_DATATYPE_SINT8: return "SINT8";
    case KXI_METADATA_DATATYPE_UINT16: return "UINT16";
    case KXI_METADATA_DATATYPE_SINT16: return "SINT16";
    case KXI_METADATA_DATATYPE_UINT32: return "UINT32";
    case KXI_METADATA_DATATYPE_SINT32: return "SINT32";
    case KXI_METADATA_DATATYPE_FLOAT32: return "FLOAT32";
    case KXI_METADATA_DATATYPE_FLOAT64: return "FLOAT64";
    case KXI_METADATA_DATATYPE_ASCII: return "ASCII";
  }
  return nullptr;
}

const char* KXIMetadataUtils::name(KXIMetadataTagClass tagClass) {
  // INVALID and UNKNOWN have printed names of their own, so null is left for numbers that are no
  // class at all.
  switch (tagClass) {
    case KXI_METADATA_TAGCLASS_INVALID: return "(invalid)";
    case KXI_METADATA_TAGCLASS_TEST: return "TEST";
    case KXI_METADATA_TAGCLASS_CLASSICAL: return "Classical";
    case KXI_METADATA_TAGCLASS_GEOTIFF: return "GeoTIFF";
    case KXI_METADATA_TAGCLASS_USGS: return "USGS";
    case KXI_METADATA_TAGCLASS_USER: return "User";
    case KXI_METADATA_TAGCLASS_IMAGINE: return "Imagine";
    case KXI_METADATA_TAGCLASS_NITF: return "NITF";
    case KXI_METADATA_TAGCLASS_OTHER: return "Other";
    case KXI_METADATA_TAGCLASS_UNKNOWN: return "(unknown)";
  }
  return nullptr;
}

// Sets the stride of a record's value area: computeLen multiplies it by the number of values to
// size both the allocation and the copy. A wrong size here would make initChecked read too much or
// too little of the caller's data.
uint32_t KXIMetadataUtils::elementSize(KXIMetadataDataType type) {
  switch (type) {
    case KXI_METADATA_DATATYPE_UINT8:
    case KXI_METADATA_DATATYPE_SINT8: return 1;
    case KXI_METADATA_DATATYPE_UINT16:
    case KXI_METADATA_DATATYPE_SINT16: return 2;
    case KXI_METADATA_DATATYPE_UINT32:
    case KXI_METADATA_DATATYPE_SINT32:
    case KXI_METADATA_DATATYPE_FLOAT32: return 4;
    case KXI_METADATA_DATATYPE_FLOAT64: return 8;
    // Depends on the platform, 8 bytes with 64-bit pointers, and says nothing about the length of
    // the text.
    case KXI_METADATA_DATATYPE_ASCII: return sizeof(const char*);
  }
  // The record code relies on this 0: it makes computeLen 0, so a record of an unlisted type is
  // built without touching its data.
  return 0;
}

bool KXIMetadataUtils::isValidDataType(KXIMetadataDataType type) {
  // Works because each listed type has a nonzero size. A new type becomes valid only once
  // elementSize has a case for it.
  return elementSize(type) != 0;
}

uint64_t KXIMetadataUtils::productOfDims(uint32_t numDims, const uint32_t* dims) {
  uint64_t product = 1;
  bool saturated = false;
  for (uint32_t i = 0; i < numDims; ++i) {
    // Tested on every pass, even after saturation, so a later zero still wins: four sizes of 65536
    // overflow at 2^64, yet a fifth size of 0 makes the result 0. Leaving the loop at the overflow
    // would report a huge count for an empty record.
    if (dims[i] == 0) return 0;
    // On overflow the builtin stores the wrapped product, 0 in the case of four sizes of 65536, so
    // the flag has to remember that product no longer holds a usable value. Each size is widened
    // first so that the multiplication is done in 64 bits.
    if (!saturated && __builtin_mul_overflow(product, uint64_t{dims[i]}, &product)) saturated = true;
  }
  // No real count is reported as UINT64_MAX by accident of wrapping; initChecked rejects it as too
  // large for ASCII values, and computeLen carries it on for numeric ones.
  return saturated ? UINT64_MAX : product;
}

// Gives out the static table itself, not a copy, so the pointer stays valid for the whole run and
// is not the caller's to free. The count covers the key-less rows, which a caller listing usable
// tags has to skip.
const KXIMetadataTagData* KXIMetadataUtils::tagTable(uint32_t& rowCount) {
  rowCount = s_tagCount;
  return s_tagData;
}

}  // namespace Kestrimond
