// Type codes of the classical metadata block.
#include "support/kxi_metadataClassical.h"

namespace Kestrimond {

namespace {

// The block's codes predate the record data types and number them differently.
const struct {
  uint32_t code;
  KXIMetadataDataType type;
} s_codes[] = {
    {1, KXI_METADATA_DATATYPE_UINT8},   {2, KXI_METADATA_DATATYPE_UINT16},  {3, KXI_METADATA_DATATYPE_UINT32},
    {5, KXI_METADATA_DATATYPE_ASCII},   {6, KXI_METADATA_DATATYPE_FLOAT32}, {7, KXI_METADATA_DATATYPE_FLOAT64},
    {8, KXI_METADATA_DATATYPE_SINT8},   {9, KXI_METADATA_DATATYPE_SINT16},  {10, KXI_METADATA_DATATYPE_SINT32},
};

}  // namespace

uint32_t KXIMetadataClassical::typeCode(KXIMetadataDataType type) {
  for (const auto& entry : s_codes) {
    if (entry.type == type) return entry.code;
  }
  return InvalidTypeCode;
}

bool KXIMetadataClassical::dataType(uint32_t code, KXIMetadataDataType& type) {
  for (const auto& entry : s_codes) {
    if (entry.code == code) {
      type = entry.type;
      return true;
    }
  }
  return false;
}

}  // namespace Kestrimond
