// The metadata of one image: records in insertion order (until sorted), keyed by tag
// name, no name twice. The database owns and deletes every record it holds. Also the two
// abstract bases of whatever fills a database from an external form or writes one out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

class KXIMetadataDatabase {
public:
  KXIMetadataDatabase();
  // Deep copies of all records of other, in its order. Throws KXUtilException(8) when a
  // copy cannot be made: a partial copy would silently lose records.
  KXIMetadataDatabase(const KXIMetadataDatabase& other);
  KXIMetadataDatabase& operator=(const KXIMetadataDatabase&) = delete;
  virtual ~KXIMetadataDatabase();

  // Appends a deep copy: 50504 when the name is present, 8 when the copy cannot be
  // allocated (out-of-memory inside the record's own copying throws KXUtilException(8)).
  KX_STATUS add(const KXIMetadataRecord& record);
  // Copies of all records of other, all or none as far as names go.
  KX_STATUS add(const KXIMetadataDatabase& other);
  bool has(const char* name) const;
  bool has(KXIMetadataTag tag) const;
  // The database's own record (not a copy); null and 50503 when absent.
  KX_STATUS get(const char* name, const KXIMetadataRecord*& record) const;
  KX_STATUS get(KXIMetadataTag tag, const KXIMetadataRecord*& record) const;
  KX_STATUS remove(const char* name);
  KX_STATUS remove(KXIMetadataTag tag);
  // Removes those of the tags that are present; absent ones are passed over.
  KX_STATUS removePresent(const KXIMetadataTag* tags, size_t count);
  void removeAll();
  uint32_t getIndexCount() const;
  KX_STATUS getDataByIndex(uint32_t index, const KXIMetadataRecord*& record) const;
  // By tag name, ascending strcmp order.
  void sort();
  uint64_t getApproximateSize() const;

private:
  // Position of the record of that name; the count when absent.
  size_t find(const char* name) const;
  // Name of a table tag, null for numbers outside the table and its key-less rows.
  static const char* keyOf(KXIMetadataTag tag);

  std::vector<std::unique_ptr<KXIMetadataRecord>> m_records;
};

class KXIMetadataReader {
public:
  explicit KXIMetadataReader(KXIMetadataDatabase& database) : m_database(database) {}
  KXIMetadataReader(const KXIMetadataReader&) = delete;
  KXIMetadataReader& operator=(const KXIMetadataReader&) = delete;
  virtual ~KXIMetadataReader() = default;
  virtual KX_STATUS read() = 0;

protected:
  KXIMetadataDatabase& m_database;
};

class KXIMetadataWriter {
public:
  explicit KXIMetadataWriter(const KXIMetadataDatabase& database) : m_database(database) {}
  KXIMetadataWriter(const KXIMetadataWriter&) = delete;
  KXIMetadataWriter& operator=(const KXIMetadataWriter&) = delete;
  virtual ~KXIMetadataWriter() = default;
  virtual KX_STATUS write() const = 0;

protected:
  const KXIMetadataDatabase& m_database;
};

}  // namespace Kestrimond
