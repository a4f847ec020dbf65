// One typed metadata value under a tag name: a scalar, a vector or a row-major array of
// numbers, or one or more texts. A record always owns deep copies of what it was given,
// and its name is never null.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/kxi_metadataTags.h"

namespace Kestrimond {

class KXIMetadataRecord {
public:
  // data points to the values in the record layout: numbers in host order, flat and
  // row-major; for ASCII an array of text pointers. Failed allocations throw
  // KXUtilException(8); a null name, a tag number outside the table (or one of its two
  // key-less rows) or null data where values are due throw KXUtilException(3). A type
  // outside the table is kept, with no values (element size 0).
  KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data);
  KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data, uint32_t numValues);
  KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data, uint32_t numDims,
                    const uint32_t* dims);
  KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data);
  KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data, uint32_t numValues);
  KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data, uint32_t numDims,
                    const uint32_t* dims);
  KXIMetadataRecord(const KXIMetadataRecord& other);
  KXIMetadataRecord& operator=(const KXIMetadataRecord&) = delete;
  ~KXIMetadataRecord();

  const char* getTagName() const { return m_name.get(); }
  KXIMetadataDataType getDataType() const { return m_type; }
  uint32_t getNumDims() const { return static_cast<uint32_t>(m_dims.size()); }
  const uint32_t* getDims() const { return m_dims.data(); }
  // Number of the name in the tag table, 1 when absent.
  KXIMetadataTag getTag() const;
  // Product of the dimension sizes: 0 when a dimension is 0, since such a record holds
  // no value at all and nothing may be read from its (empty) value area.
  uint64_t getNumValues() const;
  bool isScalar() const { return m_dims.size() == 1 && m_dims[0] == 1; }
  bool isVector() const { return m_dims.size() == 1; }
  bool isArray() const { return true; }
  // The value area when scalar, else null.
  const void* getScalarData() const;
  // The value area and its single dimension when a vector; else null, count untouched.
  // A vector of size 0 gives count 0 and a null area.
  const void* getVectorData(uint32_t& count) const;
  const void* getArrayData(uint32_t& numDims, const uint32_t*& dims) const;
  // Bytes of the value area: element size times the product of the dimension sizes (for
  // ASCII the text-pointer array).
  uint64_t computeLen() const;
  uint64_t getApproximateSize() const;

private:
  void init(const char* name, KXIMetadataDataType type, const void* data, uint32_t numDims,
            const uint32_t* dims);
  void initChecked(const char* name, KXIMetadataDataType type, const void* data, uint32_t numDims,
                   const uint32_t* dims);

  std::unique_ptr<char[]> m_name;
  KXIMetadataDataType m_type;
  std::vector<uint32_t> m_dims;
  // Numeric values; null when the record holds none.
  std::unique_ptr<uint8_t[]> m_data;
  // ASCII values: each text its own allocation, and the pointer array handed out as the
  // value area.
  std::vector<std::unique_ptr<char[]>> m_texts;
  std::vector<const char*> m_textPointers;
};

}  // namespace Kestrimond
