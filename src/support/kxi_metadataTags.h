// The vocabulary of metadata: record element types, tag numbers and tag classes, the
// fixed table of well-known tags and the metadata status codes. Tag keys are written into
// files by name, so every key text of the table is part of the file formats.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_MetadataInternalError = 50501,
  KX_STS_MetadataUnsupportedDatatype = 50502,
  KX_STS_MetadataTagNotFound = 50503,
  KX_STS_MetadataDuplicateTag = 50504,
  KX_STS_MetadataClassicalFormatError = 50505,
};

// Element type of a record. Not the numbering of the pixel data types: conversions
// between the two always go through an explicit table.
enum KXIMetadataDataType : int32_t {
  KXI_METADATA_DATATYPE_UINT8 = 1,
  KXI_METADATA_DATATYPE_SINT8 = 2,
  KXI_METADATA_DATATYPE_UINT16 = 3,
  KXI_METADATA_DATATYPE_SINT16 = 4,
  KXI_METADATA_DATATYPE_UINT32 = 5,
  KXI_METADATA_DATATYPE_SINT32 = 6,
  KXI_METADATA_DATATYPE_FLOAT32 = 9,
  KXI_METADATA_DATATYPE_FLOAT64 = 10,
  KXI_METADATA_DATATYPE_ASCII = 11,
};

typedef int32_t KXIMetadataTag;

// Family of a tag key, decided by the key's prefix.
enum KXIMetadataTagClass : int32_t {
  KXI_METADATA_TAGCLASS_INVALID = 0,
  KXI_METADATA_TAGCLASS_TEST = 1,
  KXI_METADATA_TAGCLASS_CLASSICAL = 2,
  KXI_METADATA_TAGCLASS_GEOTIFF = 3,
  KXI_METADATA_TAGCLASS_USGS = 4,
  KXI_METADATA_TAGCLASS_USER = 5,
  KXI_METADATA_TAGCLASS_IMAGINE = 6,
  KXI_METADATA_TAGCLASS_NITF = 7,
  KXI_METADATA_TAGCLASS_OTHER = 8,
  KXI_METADATA_TAGCLASS_UNKNOWN = 9,
};

// Tag numbers the code refers to by name.
enum : KXIMetadataTag {
  KXI_METADATA_TAG_INVALID = 0,
  KXI_METADATA_TAG_NOT_IN_TABLE = 1,
  KXI_METADATA_TAG_SOM = 10,
  KXI_METADATA_TAG_EOM = 11,
  KXI_METADATA_TAG_CREATION_DATE = 101,
  KXI_METADATA_TAG_INPUT_NAME = 102,
  KXI_METADATA_TAG_INPUT_FILE_SIZE = 106,
  KXI_METADATA_TAG_TABLE_END = 10000,
};

// One row of the tag table.
struct KXIMetadataTagData {
  KXIMetadataTag tag;
  const char* key;
  const char* properName;
};

class KXIMetadataUtils {
public:
  KXIMetadataUtils() = delete;

  // Number of the first row whose key equals the text; 1 when none does (or for null).
  static KXIMetadataTag lookupTag(const char* key);
  // Key of the first row with that number; null when there is none.
  static const char* lookupName(KXIMetadataTag tag);
  static const char* lookupProperName(KXIMetadataTag tag);
  static const char* lookupProperName(const char* key);
  static KXIMetadataTagClass tagClass(const char* key);
  // Printed names; null outside the tables.
  static const char* name(KXIMetadataDataType type);
  static const char* name(KXIMetadataTagClass tagClass);
  // Bytes one value takes in a record's value area (a text pointer for ASCII); 0 for
  // types outside the table.
  static uint32_t elementSize(KXIMetadataDataType type);
  static bool isValidDataType(KXIMetadataDataType type);
  // Product of the dimension sizes in 64 bits, saturating at UINT64_MAX (ten 32-bit sizes
  // can overflow even 64 bits); 1 for no dimensions, 0 when any size is 0.
  static uint64_t productOfDims(uint32_t numDims, const uint32_t* dims);

  // The whole table, 96 rows, closed by the row of number 10000.
  static const KXIMetadataTagData* tagTable(uint32_t& rowCount);
};

}  // namespace Kestrimond
