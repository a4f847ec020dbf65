// Typed metadata record: construction by deep copy, queries.
#include "support/kxi_metadataRecord.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Stands in for the dimension list of a record built without one: a scalar is stored as one
// dimension of size 1, which is the form isScalar tests for.
const uint32_t s_scalarDims[1] = {1};

// Lets the tag constructors share init with the name constructors. The number itself is not
// stored; getTag finds it again from the key.
const char* keyOfTag(KXIMetadataTag tag) {
  // Numbers outside the table, and its two key-less rows, would leave the record
  // without a usable name (an empty name even ends a classical block early).
  const char* key = KXIMetadataUtils::lookupName(tag);
  if (key == nullptr || key[0] == '\0') throw KXUtilException(KX_STS_BadFunctionParameter);
  return key;
}

std::unique_ptr<char[]> copyText(const char* text) {
  // The length excludes the terminator, so one more byte is allocated and copied with the text.
  size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

}  // namespace

KXIMetadataRecord::KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data) {
  init(name, type, data, 0, nullptr);
}

KXIMetadataRecord::KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data,
                                     uint32_t numValues) {
  // Passing the address of the by-value parameter works because m_dims copies the list before the
  // constructor returns.
  init(name, type, data, 1, &numValues);
}

KXIMetadataRecord::KXIMetadataRecord(const char* name, KXIMetadataDataType type, const void* data,
                                     uint32_t numDims, const uint32_t* dims) {
  init(name, type, data, numDims, dims);
}

KXIMetadataRecord::KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data) {
  init(keyOfTag(tag), type, data, 0, nullptr);
}

KXIMetadataRecord::KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data,
                                     uint32_t numValues) {
  init(keyOfTag(tag), type, data, 1, &numValues);
}

KXIMetadataRecord::KXIMetadataRecord(KXIMetadataTag tag, KXIMetadataDataType type, const void* data,
                                     uint32_t numDims, const uint32_t* dims) {
  init(keyOfTag(tag), type, data, numDims, dims);
}

KXIMetadataRecord::KXIMetadataRecord(const KXIMetadataRecord& other) {
  // An ASCII record keeps its values in m_textPointers and leaves m_data null, so the source area
  // depends on the type. Passing the pointer array makes init copy every text again, and the two
  // records share no memory.
  const void* data = other.m_type == KXI_METADATA_DATATYPE_ASCII
                         ? static_cast<const void*>(other.m_textPointers.data())
                         : static_cast<const void*>(other.m_data.get());
  init(other.getTagName(), other.m_type, data, other.getNumDims(), other.getDims());
}

KXIMetadataRecord::~KXIMetadataRecord() = default;

void KXIMetadataRecord::init(const char* name, KXIMetadataDataType type, const void* data,
                             uint32_t numDims, const uint32_t* dims) {
  // Turns allocation failures into the status exception the header promises. Oversized vector
  // requests arrive as length_error; a KXUtilException from initChecked passes through unchanged.
  // The members own whatever was built before the throw, so unwinding the constructor frees it.
  try {
    initChecked(name, type, data, numDims, dims);
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  } catch (const std::length_error&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

void KXIMetadataRecord::initChecked(const char* name, KXIMetadataDataType type, const void* data,
                                    uint32_t numDims, const uint32_t* dims) {
  if (name == nullptr || (numDims != 0 && dims == nullptr)) {
    throw KXUtilException(KX_STS_BadFunctionParameter);
  }
  m_name = copyText(name);
  m_type = type;
  if (numDims == 0) {
    numDims = 1;
    dims = s_scalarDims;
  }
  m_dims.assign(dims, dims + numDims);

  uint64_t count = getNumValues();
  if (type == KXI_METADATA_DATATYPE_ASCII) {
    // With no values due, data is not examined and may be null. Both vectors stay empty, and
    // getArrayData then answers null.
    if (count == 0) return;
    // Must precede the casts to size_t below. A product saturated at UINT64_MAX is stopped here
    // too.
    if (count > m_textPointers.max_size()) throw KXUtilException(KX_STS_OutOfMemory);
    if (data == nullptr) throw KXUtilException(KX_STS_BadFunctionParameter);
    const char* const* texts = static_cast<const char* const*>(data);
    m_texts.reserve(static_cast<size_t>(count));
    m_textPointers.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      if (texts[i] == nullptr) throw KXUtilException(KX_STS_BadFunctionParameter);
      m_texts.push_back(copyText(texts[i]));
      // The stored pointer aims at the text's own allocation, so it stays valid even if m_texts
      // moves its elements.
      m_textPointers.push_back(m_texts.back().get());
    }
    return;
  }
  uint64_t length = computeLen();
  // Zero comes from a dimension of 0 or from a type without an element size; either way m_data
  // stays null and data may be null.
  if (length == 0) return;
  // Also catches the UINT64_MAX that computeLen returns on overflow, before it reaches the
  // allocation.
  if (length > SIZE_MAX / 2) throw KXUtilException(KX_STS_OutOfMemory);
  if (data == nullptr) throw KXUtilException(KX_STS_BadFunctionParameter);
  m_data.reset(new uint8_t[static_cast<size_t>(length)]);
  std::memcpy(m_data.get(), data, static_cast<size_t>(length));
}

KXIMetadataTag KXIMetadataRecord::getTag() const {
  return KXIMetadataUtils::lookupTag(getTagName());
}

uint64_t KXIMetadataRecord::getNumValues() const {
  return KXIMetadataUtils::productOfDims(getNumDims(), getDims());
}

// The returned area and dimension list belong to the record and are valid only while it lives.
const void* KXIMetadataRecord::getArrayData(uint32_t& numDims, const uint32_t*& dims) const {
  numDims = getNumDims();
  dims = getDims();
  if (m_type == KXI_METADATA_DATATYPE_ASCII) {
    return m_textPointers.empty() ? nullptr : static_cast<const void*>(m_textPointers.data());
  }
  return m_data.get();
}

const void* KXIMetadataRecord::getScalarData() const {
  if (!isScalar()) return nullptr;
  uint32_t numDims;
  const uint32_t* dims;
  return getArrayData(numDims, dims);
}

const void* KXIMetadataRecord::getVectorData(uint32_t& count) const {
  if (!isVector()) return nullptr;
  count = m_dims[0];
  uint32_t numDims;
  const uint32_t* dims;
  return getArrayData(numDims, dims);
}

uint64_t KXIMetadataRecord::computeLen() const {
  uint64_t count = getNumValues();
  uint64_t element = KXIMetadataUtils::elementSize(m_type);
  uint64_t length;
  // Six FLOAT64 values give 6 * 8 = 48. A saturated count stays at UINT64_MAX for any nonzero
  // element size, and an element size of 0 gives 0.
  if (__builtin_mul_overflow(count, element, &length)) return UINT64_MAX;
  return length;
}

uint64_t KXIMetadataRecord::getApproximateSize() const {
  // A UINT32 scalar named IMAGE::WIDTH gives 12 + 4 * 1 + 9, plus 4 value bytes, so 29.
  uint64_t size = std::strlen(getTagName()) + 4 * uint64_t{getNumDims()} + 9;
  if (m_type == KXI_METADATA_DATATYPE_ASCII) {
    // Sums the texts with their terminators, since computeLen would count only the pointers to
    // them.
    for (const char* text : m_textPointers) size += std::strlen(text) + 1;
  } else {
    size += computeLen();
  }
  return size;
}

}  // namespace Kestrimond
