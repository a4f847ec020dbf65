// The fixed parts of the classical metadata block that its reader and writer share: the
// version, the markers, the frame records and the type codes. Every multi-byte number of
// the block is big-endian.
#pragma once

#include <cstdint>

#include "support/kxi_metadataTags.h"

namespace Kestrimond {

class KXIMetadataClassical {
public:
  KXIMetadataClassical() = delete;

  static constexpr uint16_t Version = 1;
  static constexpr uint8_t LeadIn[2] = {0xFF, 0xD1};
  static constexpr uint8_t MarkerTrailer[2] = {0xFF, 0xD2};
  static constexpr uint8_t PlainTrailer[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr const char* StartRecordName = "IMAGE::SOM";
  static constexpr const char* EndRecordName = "IMAGE::EOM";
  // The type code written for a data type that has none; no reader accepts it.
  static constexpr uint32_t InvalidTypeCode = 11;
  static constexpr uint32_t MaxDims = 10;

  // Code of a record data type; InvalidTypeCode for types outside the table.
  static uint32_t typeCode(KXIMetadataDataType type);
  // Data type of a code; false for the invalid codes 0, 4 and above 10.
  static bool dataType(uint32_t code, KXIMetadataDataType& type);
};

}  // namespace Kestrimond
