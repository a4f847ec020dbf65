/*
 * Checks how KXIMetadataDatabase keeps its records: names are unique, order is the order of adding
 * until sort() is called, and a refused add leaves the contents as they were. The tests fill a
 * database with small records, change it, and compare the tag names in index order. Lookups go by
 * name or by numeric tag, and report absence through the status and by setting the output pointer
 * to null.
 */
#include "support/kxi_metadataDatabase.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

// The constructor gets the address of a parameter that is gone after the return, so the record is
// usable only if it holds its own copy of the value.
KXIMetadataRecord u32(const char* name, uint32_t value) {
  return KXIMetadataRecord(name, KXI_METADATA_DATATYPE_UINT32, &value);
}

std::vector<std::string> names(const KXIMetadataDatabase& db) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    EXPECT_EQ(db.getDataByIndex(i, record), 0u);
    out.push_back(record->getTagName());
  }
  return out;
}

TEST(MetadataDatabase, DuplicateNameIsRefusedAndLeavesOneRecord) {
  KXIMetadataDatabase db;
  EXPECT_EQ(db.add(u32("IMAGE::WIDTH", 1)), 0u);
  EXPECT_EQ(db.add(u32("IMAGE::WIDTH", 2)), KX_STS_MetadataDuplicateTag);
  EXPECT_EQ(db.getIndexCount(), 1u);
  const KXIMetadataRecord* record = nullptr;
  // Tag 113 finds the record added as IMAGE::WIDTH, and its value is still 1, not the refused 2.
  ASSERT_EQ(db.get(113, record), 0u);
  EXPECT_EQ(*static_cast<const uint32_t*>(record->getScalarData()), 1u);
}

TEST(MetadataDatabase, AddingDatabaseIsAllOrNothingOnNames) {
  KXIMetadataDatabase target;
  target.add(u32("USER::A", 1));
  KXIMetadataDatabase other;
  // USER::B is new to the target and comes before the colliding USER::A. Adding one by one would
  // leave B behind, so the names have to be checked before anything is added.
  other.add(u32("USER::B", 2));
  other.add(u32("USER::A", 3));
  EXPECT_EQ(target.add(other), KX_STS_MetadataDuplicateTag);
  EXPECT_EQ(names(target), (std::vector<std::string>{"USER::A"}));

  KXIMetadataDatabase fresh;
  fresh.add(u32("USER::C", 4));
  EXPECT_EQ(fresh.add(other), 0u);
  EXPECT_EQ(names(fresh), (std::vector<std::string>{"USER::C", "USER::B", "USER::A"}));
  EXPECT_EQ(fresh.add(fresh), KX_STS_MetadataDuplicateTag);
}

TEST(MetadataDatabase, RemovingKeepsOrderOfOthers) {
  KXIMetadataDatabase db;
  db.add(u32("USER::1", 1));
  db.add(u32("USER::2", 2));
  db.add(u32("USER::3", 3));
  EXPECT_EQ(db.remove("USER::2"), 0u);
  EXPECT_EQ(names(db), (std::vector<std::string>{"USER::1", "USER::3"}));
  const KXIMetadataRecord* record = nullptr;
  // Fills the pointer, so the null after the next call shows that a failed lookup clears it.
  // USER::3 has moved from index 2 to 1.
  ASSERT_EQ(db.getDataByIndex(1, record), 0u);
  EXPECT_EQ(db.getDataByIndex(2, record), KX_STS_MetadataTagNotFound);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(db.remove("USER::2"), KX_STS_MetadataTagNotFound);
  EXPECT_EQ(db.remove(KXIMetadataTag{136}), KX_STS_MetadataTagNotFound);
  db.removeAll();
  EXPECT_EQ(db.getIndexCount(), 0u);
}

TEST(MetadataDatabase, RemovingPresentTagsPassesOverAbsentOnes) {
  KXIMetadataDatabase db;
  db.add(u32("USER::1", 1));
  db.add(u32("IMAGE::WIDTH", 2));
  // Only 113 is present, between two absent tags, so stopping at the first absent one would leave
  // it in. The second call finds nothing to remove and still succeeds, unlike remove().
  const KXIMetadataTag tags[] = {KXIMetadataTag{114}, KXIMetadataTag{113}, KXIMetadataTag{136}};
  EXPECT_EQ(db.removePresent(tags, std::size(tags)), 0u);
  EXPECT_EQ(names(db), (std::vector<std::string>{"USER::1"}));
  EXPECT_EQ(db.removePresent(tags, std::size(tags)), 0u);
}

TEST(MetadataDatabase, SortIsByteOrderOfNames) {
  KXIMetadataDatabase db;
  // In byte order 'I' (0x49) comes before 'i' (0x69), so WIDTH precedes Width, and user::lower
  // goes last.
  for (const char* name : {"USER::COMMENTS", "user::lower", "IMAGE::WIDTH", "GEO::HORIZONTAL_DATUM", "IMAGE::Width"}) {
    db.add(u32(name, 0));
  }
  const KXIMetadataRecord* before = nullptr;
  db.get("IMAGE::WIDTH", before);
  db.sort();
  EXPECT_EQ(names(db), (std::vector<std::string>{"GEO::HORIZONTAL_DATUM", "IMAGE::WIDTH", "IMAGE::Width",
                                                 "USER::COMMENTS", "user::lower"}));
  // Sorting moves records, it does not copy them.
  const KXIMetadataRecord* after = nullptr;
  db.get("IMAGE::WIDTH", after);
  EXPECT_EQ(before, after);
}

TEST(MetadataDatabase, LookupsOfAbsentTagsReportAbsence) {
  KXIMetadataDatabase db;
  db.add(u32("IMAGE::WIDTH", 1));
  const KXIMetadataRecord* record = nullptr;
  ASSERT_EQ(db.get("IMAGE::WIDTH", record), 0u);
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(db.get("IMAGE::HEIGHT", record), KX_STS_MetadataTagNotFound);
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(db.has(KXIMetadataTag{136}));
  EXPECT_EQ(db.get(KXIMetadataTag{136}, record), KX_STS_MetadataTagNotFound);
  EXPECT_FALSE(db.has(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(db.has(KXIMetadataTag{113}));
  EXPECT_FALSE(db.has(KXIMetadataTag{114}));
}

TEST(MetadataDatabase, CopyIsDeepAndKeepsOrder) {
  // Held by pointer so that the original can be destroyed before the copy is read; its size has to
  // be taken before that.
  auto db = std::make_unique<KXIMetadataDatabase>();
  db->add(u32("USER::Z", 26));
  const char* text = "hello";
  db->add(KXIMetadataRecord("USER::A", KXI_METADATA_DATATYPE_ASCII, &text));
  KXIMetadataDatabase copy(*db);
  const uint64_t size = db->getApproximateSize();
  db.reset();
  EXPECT_EQ(names(copy), (std::vector<std::string>{"USER::Z", "USER::A"}));
  const KXIMetadataRecord* record = nullptr;
  ASSERT_EQ(copy.get("USER::A", record), 0u);
  EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "hello");
  // USER::Z: 7 + 4 + 4 + 9; USER::A: 7 + 6 + 4 + 9
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(copy.getApproximateSize(), 50u);
}

}  // namespace
