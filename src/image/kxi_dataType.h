// Sample data types and byte orders of raw sample data. Declared at global scope;
// values outside the named range behave like KXI_DATATYPE_INVALID everywhere.
#pragma once

#include <cstdint>

enum KXIDataType : uint32_t {
  KXI_DATATYPE_INVALID = 0,
  KXI_DATATYPE_UINT8 = 1,
  KXI_DATATYPE_SINT8 = 2,
  KXI_DATATYPE_UINT16 = 3,
  KXI_DATATYPE_SINT16 = 4,
  KXI_DATATYPE_UINT32 = 5,
  KXI_DATATYPE_SINT32 = 6,
  KXI_DATATYPE_FLOAT32 = 7,
  KXI_DATATYPE_FLOAT64 = 8,
};

// The hosts are little-endian: host and little order never need swapping.
enum KXIEndian : uint32_t {
  KXI_ENDIAN_HOST = 1,
  KXI_ENDIAN_LITTLE = 2,
  KXI_ENDIAN_BIG = 3,
};
