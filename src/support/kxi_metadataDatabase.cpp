// Metadata database: an ordered, name-unique collection of owned records.
#include "support/kxi_metadataDatabase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/kx_utilException.h"

namespace Kestrimond {

KXIMetadataDatabase::KXIMetadataDatabase() = default;

// The reserve means push_back cannot reallocate while the copies are made. A throw from a
// constructor skips the destructor, but m_records, already built, still frees the copies made so
// far.
KXIMetadataDatabase::KXIMetadataDatabase(const KXIMetadataDatabase& other) {
  try {
    m_records.reserve(other.m_records.size());
    for (const auto& record : other.m_records) {
      m_records.push_back(std::make_unique<KXIMetadataRecord>(*record));
    }
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

KXIMetadataDatabase::~KXIMetadataDatabase() {
  removeAll();
}

// A missing key and an empty one both become null, which find() treats as absent, so the tag
// overloads need no check of their own.
const char* KXIMetadataDatabase::keyOf(KXIMetadataTag tag) {
  const char* key = KXIMetadataUtils::lookupName(tag);
  return (key != nullptr && key[0] != '\0') ? key : nullptr;
}

// A linear, case-sensitive scan. Null gives the same result as an absent name, so callers test
// only for an index at or past the end.
size_t KXIMetadataDatabase::find(const char* name) const {
  if (name == nullptr) return m_records.size();
  for (size_t i = 0; i < m_records.size(); ++i) {
    if (std::strcmp(m_records[i]->getTagName(), name) == 0) return i;
  }
  return m_records.size();
}

KX_STATUS KXIMetadataDatabase::add(const KXIMetadataRecord& record) {
  if (has(record.getTagName())) return KX_STS_MetadataDuplicateTag;
  std::unique_ptr<KXIMetadataRecord> copy(new (std::nothrow) KXIMetadataRecord(record));
  if (!copy) return KX_STS_OutOfMemory;
  try {
    // If growing the vector throws, copy still owns the record and frees it, and the list is
    // unchanged.
    m_records.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

// All names are checked before the first copy: when other holds A and B and B is already here, the
// call fails without adding A. A failure in the second loop keeps the records added before it.
KX_STATUS KXIMetadataDatabase::add(const KXIMetadataDatabase& other) {
  for (const auto& record : other.m_records) {
    if (!record) return KX_STS_MetadataInternalError;
    if (has(record->getTagName())) return KX_STS_MetadataDuplicateTag;
  }
  // Adding a database to itself: every name is present, so the check above refused it.
  for (const auto& record : other.m_records) {
    KX_STATUS status = add(*record);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

bool KXIMetadataDatabase::has(const char* name) const {
  return find(name) < m_records.size();
}

bool KXIMetadataDatabase::has(KXIMetadataTag tag) const {
  return has(keyOf(tag));
}

KX_STATUS KXIMetadataDatabase::get(const char* name, const KXIMetadataRecord*& record) const {
  size_t index = find(name);
  if (index >= m_records.size()) {
    record = nullptr;
    return KX_STS_MetadataTagNotFound;
  }
  // The pointer stays valid across add() and sort(), which move the owning pointers and not the
  // records; removing the record ends it.
  record = m_records[index].get();
  return KX_STS_Success;
}

KX_STATUS KXIMetadataDatabase::get(KXIMetadataTag tag, const KXIMetadataRecord*& record) const {
  return get(keyOf(tag), record);
}

KX_STATUS KXIMetadataDatabase::remove(const char* name) {
  size_t index = find(name);
  if (index >= m_records.size()) return KX_STS_MetadataTagNotFound;
  // Later records move down one place, so indices held from before the removal no longer match.
  m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
  return KX_STS_Success;
}

KX_STATUS KXIMetadataDatabase::remove(KXIMetadataTag tag) {
  return remove(keyOf(tag));
}

// The presence test is repeated for each tag, so one listed twice is removed once and then passed
// over.
KX_STATUS KXIMetadataDatabase::removePresent(const KXIMetadataTag* tags, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!has(tags[i])) continue;
    const KX_STATUS status = remove(tags[i]);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

// Records go from last to first, an order that vector::clear() does not promise.
void KXIMetadataDatabase::removeAll() {
  while (!m_records.empty()) m_records.pop_back();
}

uint32_t KXIMetadataDatabase::getIndexCount() const {
  return static_cast<uint32_t>(m_records.size());
}

KX_STATUS KXIMetadataDatabase::getDataByIndex(uint32_t index, const KXIMetadataRecord*& record) const {
  if (index >= m_records.size()) {
    record = nullptr;
    return KX_STS_MetadataTagNotFound;
  }
  record = m_records[index].get();
  return KX_STS_Success;
}

// Names are unique, so the unstable std::sort still gives one definite order. Numbers compare as
// text: "IMAGE::AOI::10::NAME" comes before "IMAGE::AOI::2::NAME".
void KXIMetadataDatabase::sort() {
  std::sort(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
    return std::strcmp(a->getTagName(), b->getTagName()) < 0;
  });
}

uint64_t KXIMetadataDatabase::getApproximateSize() const {
  uint64_t size = 0;
  for (const auto& record : m_records) size += record->getApproximateSize();
  return size;
}

}  // namespace Kestrimond
