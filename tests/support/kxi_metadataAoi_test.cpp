/*
 * Tests areas of interest, each of which is spread over several records with keys of the form
 * IMAGE::AOI::number::field. set_roi and add_roi split an area into these records, get_roi puts it
 * together again, and crop_roi rewrites the areas already present. Rectangles are stored as corner
 * lists with inclusive ends, so a width of 100 starting at 10 ends at 109, and most expected
 * numbers follow from that. The helpers add and read areas with the optional parts left out, so
 * tests can concentrate on the geometry and on which records survive.
 */
#include "support/kxi_metadataAoi.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "image/kxi_scene.h"
#include "image/kxi_status.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"

using namespace Kestrimond;

namespace {

using Acc = KXIMetadataAcc;

// Null texts and layer -1 leave the optional parts out. The weight of 2.0 is distinctive, and the
// crop test looks for it afterwards.
KX_STATUS addScene(KXIMetadataEditor& editor, uint16_t n, const KXIScene& scene) {
  return editor.set_roi(n, scene, Acc::ROI_WEIGHT, 2.0, nullptr, -1, nullptr, nullptr, nullptr);
}

// Returns a copy, which stays valid when the database changes later. A failed read gives an empty
// vector, which cannot equal an expected list of corners.
std::vector<double> values(const KXIMetadataDatabase& db, const std::string& key) {
  const double* v = nullptr;
  uint32_t n = 0;
  if (KXIMetadataAcc(db).get_double(key.c_str(), v, n) != KX_STS_Success) return {};
  return std::vector<double>(v, v + n);
}

// Passes null for the texts it does not want, which get_roi accepts, and discards method and
// weight.
KX_STATUS readScene(const KXIMetadataDatabase& db, uint16_t n, KXIScene& scene) {
  Acc::ROIEncodingMethod method;
  double weight;
  int32_t layer = -1;
  return KXIMetadataAcc(db).get_roi(n, scene, method, weight, nullptr, layer, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(MetadataAoi, RectangleRoundTrip) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // The corners are stored as top left, top right, bottom left and bottom right: x runs from 10 to
  // 10 + 100 - 1 = 109, y from 20 to 20 + 50 - 1 = 69. The magnification of 0.5 does not scale
  // them.
  const KXIScene scene(10, 20, 100, 50, 0.5);
  ASSERT_EQ(editor.set_roi(4, scene, Acc::ROI_SHIFT_INNER, 0, "overlay.shp", 3, "name", "comment", "http://x"),
            KX_STS_Success);
  EXPECT_EQ(values(db, "IMAGE::AOI::4::REGION::X"), (std::vector<double>{10, 109, 10, 109}));
  EXPECT_EQ(values(db, "IMAGE::AOI::4::REGION::Y"), (std::vector<double>{20, 20, 69, 69}));
  // This method uses no weight, so none is stored. The reader then reports 0, which is why its
  // variable starts at 9 below.
  EXPECT_FALSE(db.has("IMAGE::AOI::4::WEIGHT"));
  KXIScene back;
  Acc::ROIEncodingMethod method = Acc::ROI_WEIGHT;
  double weight = 9;
  const char* overlay = nullptr;
  const char* name = nullptr;
  const char* comment = nullptr;
  const char* url = nullptr;
  int32_t layer = 0;
  ASSERT_EQ(editor.getAccessor().get_roi(4, back, method, weight, &overlay, layer, &name, &comment, &url),
            KX_STS_Success);
  EXPECT_EQ(back, scene);
  EXPECT_EQ(method, Acc::ROI_SHIFT_INNER);
  EXPECT_EQ(weight, 0);
  EXPECT_STREQ(overlay, "overlay.shp");
  EXPECT_EQ(layer, 3);
  EXPECT_STREQ(name, "name");
  EXPECT_STREQ(comment, "comment");
  EXPECT_STREQ(url, "http://x");
}

TEST(MetadataAoi, ReadingAsScene) {
  // Anything but an upright rectangle gives 50112, yet the scene still receives the bounding box:
  // the triangle spans 0 to 10 and 0 to 8, hence 11 by 9. Deviations of about a millionth are
  // taken as rounding and still count as a rectangle.
  const struct {
    const char* name;
    std::vector<double> x, y;
    KX_STATUS status;
    KXIScene scene;
  } cases[] = {
      {"rectangle", {0, 9, 0, 9}, {0, 0, 4, 4}, 0, {0, 0, 10, 5, 1}},
      {"rounding noise", {0, 9.000001, 0.0000001, 9}, {0, 0, 4, 4.000001}, 0, {0, 0, 10.000001, 5, 1}},
      {"triangle", {0, 10, 5}, {0, 0, 8}, 50112, {0, 0, 11, 9, 1}},
      {"skewed quad", {0, 9, 1, 10}, {0, 0, 4, 4}, 50112, {0, 0, 11, 5, 1}},
      {"one vertex", {3}, {4}, 50112, {3, 4, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    ASSERT_EQ(editor.set_roi(0, c.x.data(), c.y.data(), uint32_t(c.x.size()), 1.0, Acc::ROI_WEIGHT, 1.0, nullptr, -1,
                             nullptr, nullptr, nullptr),
              KX_STS_Success);
    // Compared for failing rows too, because callers can use the bounding box in spite of the
    // status.
    KXIScene scene;
    EXPECT_EQ(readScene(db, 0, scene), c.status);
    EXPECT_NEAR(scene.getX(), c.scene.getX(), 1e-9);
    EXPECT_NEAR(scene.getWidth(), c.scene.getWidth(), 1e-6);
    EXPECT_NEAR(scene.getHeight(), c.scene.getHeight(), 1e-6);
  }
}

TEST(MetadataAoi, MalformedAreasAreRefused) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  const double x[2] = {1, 2};
  // An area without vertices is refused before anything is written, so no partial set of records
  // remains.
  EXPECT_EQ(editor.set_roi(0, x, x, 0, 1.0, Acc::ROI_WEIGHT, 1, nullptr, -1, nullptr, nullptr, nullptr), KX_STS_Failure);
  EXPECT_EQ(db.getIndexCount(), 0u);
  // Lists of different lengths would make a reader run past the shorter one.
  editor.set_double("IMAGE::AOI::1::REGION::X", x, 2);
  editor.set_double("IMAGE::AOI::1::REGION::Y", x, 1);
  // The other required records are complete, so the failure can only come from the differing list
  // lengths.
  editor.set_string("IMAGE::AOI::1::METHOD", "weight");
  editor.set_double("IMAGE::AOI::1::MAGNIFICATION", 1.0);
  editor.set_double("IMAGE::AOI::1::WEIGHT", 1.0);
  KXIScene scene;
  EXPECT_EQ(readScene(db, 1, scene), KX_STS_UnexpectedNumberOfMetadataValues);
  // A weighted area needs its weight.
  db.remove("IMAGE::AOI::1::WEIGHT");
  // Gives both lists two values again, which leaves the missing weight as the only defect.
  editor.set_double("IMAGE::AOI::1::REGION::Y", x, 2);
  EXPECT_EQ(readScene(db, 1, scene), KX_STS_MetadataTagNotFound);
}

TEST(MetadataAoi, UnknownMethodsAndOptionalTexts) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // 7 is cast to a method without a name. Its number is kept in the stored text, but reading that
  // text yields only ROI_UNKNOWN.
  ASSERT_EQ(editor.set_roi(0, KXIScene(0, 0, 2, 2, 1), Acc::ROIEncodingMethod(7), 0, nullptr, -1, "n", nullptr, nullptr),
            KX_STS_Success);
  const char* methodText = nullptr;
  ASSERT_EQ(editor.getAccessor().get_string("IMAGE::AOI::0::METHOD", methodText), KX_STS_Success);
  EXPECT_STREQ(methodText, "unknown 7");
  KXIScene scene;
  Acc::ROIEncodingMethod method = Acc::ROI_WEIGHT;
  double weight = 0;
  int32_t layer = -1;
  ASSERT_EQ(editor.getAccessor().get_roi(0, scene, method, weight, nullptr, layer, nullptr, nullptr, nullptr),
            KX_STS_Success);
  EXPECT_EQ(method, Acc::ROI_UNKNOWN);
  // A null name leaves the record, an empty one removes it.
  ASSERT_EQ(editor.set_roi(0, scene, Acc::ROI_SHIFT_OUTER, 0, nullptr, -1, nullptr, nullptr, nullptr), KX_STS_Success);
  EXPECT_TRUE(db.has("IMAGE::AOI::0::NAME"));
  ASSERT_EQ(editor.set_roi(0, scene, Acc::ROI_SHIFT_OUTER, 0, nullptr, -1, "", nullptr, nullptr), KX_STS_Success);
  EXPECT_FALSE(db.has("IMAGE::AOI::0::NAME"));
}

TEST(MetadataAoi, IndicesInOrderOfFirstAppearance) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  // A non-null start value that is not dereferenced: it shows that the call itself sets the
  // pointer to null when there are no areas.
  uint16_t* numbers = reinterpret_cast<uint16_t*>(&db);
  uint32_t count = 9;
  ASSERT_EQ(editor.getAccessor().get_roi_indices(numbers, count), KX_STS_Success);
  EXPECT_EQ(numbers, nullptr);
  EXPECT_EQ(count, 0u);
  addScene(editor, 3, KXIScene(0, 0, 1, 1, 1));
  addScene(editor, 0, KXIScene(0, 0, 1, 1, 1));
  // Keys whose number is negative or not numeric are skipped, and the further record for area 3
  // below must not list it twice.
  editor.set_string("IMAGE::AOI::-4::NAME", "negative");
  editor.set_string("IMAGE::AOI::x::NAME", "no digits");
  editor.set_string("IMAGE::AOI::3::URL", "again");
  ASSERT_EQ(editor.getAccessor().get_roi_indices(numbers, count), KX_STS_Success);
  // The list is an array allocated for the caller, so it needs the array form of unique_ptr.
  std::unique_ptr<uint16_t[]> owner(numbers);
  ASSERT_EQ(count, 2u);
  // 3 comes before 0 because it was added first; the list is not sorted.
  EXPECT_EQ(numbers[0], 3);
  EXPECT_EQ(numbers[1], 0);
}

TEST(MetadataAoi, AddTakesTheFirstFreeNumber) {
  // The number is the lowest one with no record at all: with 0 and 2 taken it is 1, not 3.
  const struct {
    const char* name;
    std::vector<uint16_t> present;
    bool incompleteZero;
    uint16_t expected;
  } cases[] = {
      {"empty", {}, false, 0},
      {"after 0 and 1", {0, 1}, false, 2},
      {"a gap", {0, 2}, false, 1},
      // An area that cannot be read as a rectangle is still there: not overwritten.
      {"incomplete area keeps its number", {}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    KXIMetadataEditor editor(db);
    for (uint16_t n : c.present) addScene(editor, n, KXIScene(0, 0, 5, 5, 1));
    // A single text record is enough to occupy number 0.
    if (c.incompleteZero) editor.set_string("IMAGE::AOI::0::NAME", "half written");
    uint16_t n = 999;
    ASSERT_EQ(editor.add_roi(n, KXIScene(1, 2, 3, 4, 1), Acc::ROI_WEIGHT, 1, nullptr, -1, nullptr, nullptr, nullptr),
              KX_STS_Success);
    EXPECT_EQ(n, c.expected);
    KXIScene scene;
    EXPECT_EQ(readScene(db, n, scene), KX_STS_Success);
    EXPECT_EQ(scene, KXIScene(1, 2, 3, 4, 1));
  }
}

TEST(MetadataAoi, CropMovesEveryAreaIntoTheScene) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  addScene(editor, 0, KXIScene(10, 0, 100, 10, 1));   // x 10..109
  addScene(editor, 1, KXIScene(60, 5, 10, 10, 1));    // inside, offset only
  addScene(editor, 5, KXIScene(0, 50, 200, 80, 1));   // after a gap in the numbering
  editor.set_string("IMAGE::AOI::5::NAME", "kept");
  // Each corner is shifted by the scene's origin and then limited to its size. For area 0, x from
  // 10 to 109 becomes -40 to 59 and then 0 to 59. For area 5, x from 0 to 199 becomes 0 to 99, and
  // y from 50 to 129 ends at 99.
  ASSERT_EQ(editor.crop_roi(KXIScene(50, 0, 100, 100, 1)), KX_STS_Success);
  EXPECT_EQ(values(db, "IMAGE::AOI::0::REGION::X"), (std::vector<double>{0, 59, 0, 59}));
  EXPECT_EQ(values(db, "IMAGE::AOI::1::REGION::X"), (std::vector<double>{10, 19, 10, 19}));
  EXPECT_EQ(values(db, "IMAGE::AOI::5::REGION::X"), (std::vector<double>{0, 99, 0, 99}));
  EXPECT_EQ(values(db, "IMAGE::AOI::5::REGION::Y"), (std::vector<double>{50, 50, 99, 99}));
  // Cropping replaces the geometry only, so the name and the weight of 2.0 have to survive.
  EXPECT_TRUE(db.has("IMAGE::AOI::5::NAME"));
  double weight = 0;
  EXPECT_EQ(editor.getAccessor().get_double("IMAGE::AOI::5::WEIGHT", weight), KX_STS_Success);
  EXPECT_EQ(weight, 2.0);
}

TEST(MetadataAoi, CropLeavesUnchangedAreasAlone) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  addScene(editor, 0, KXIScene(10, 10, 5, 5, 1));
  addScene(editor, 1, KXIScene(0, 30, 5, 5, 1));
  // The record order reveals rewriting: setting a record again moves it to the end, so area 0 was
  // left alone if its first record is still in front.
  const KXIMetadataRecord* first = nullptr;
  db.getDataByIndex(0, first);
  // Copied as a string, since the record behind the pointer may not outlive the crop.
  const std::string firstKey = first->getTagName();
  // At the origin nothing of area 0 changes; area 1 is moved in y only.
  ASSERT_EQ(editor.crop_roi(KXIScene(0, 0, 100, 20, 1)), KX_STS_Success);
  db.getDataByIndex(0, first);
  EXPECT_EQ(first->getTagName(), firstKey);
  // Area 1 covers rows 30 to 34, below a scene of 20 rows. It is not removed but collapses onto
  // the last row, 19.
  EXPECT_EQ(values(db, "IMAGE::AOI::1::REGION::Y"), (std::vector<double>{19, 19, 19, 19}));
}

TEST(MetadataAoi, CropKeepsAMethodTextItDoesNotKnow) {
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  addScene(editor, 0, KXIScene(10, 10, 5, 5, 1));
  // A text that matches no known method. Writing the area back from the parsed method would
  // replace it, so the crop has to move the corners, 10 to 14 becoming 5 to 9, without touching
  // this record.
  editor.set_string("IMAGE::AOI::0::METHOD", "shift sideways");
  ASSERT_EQ(editor.crop_roi(KXIScene(5, 5, 100, 100, 1)), KX_STS_Success);
  EXPECT_EQ(values(db, "IMAGE::AOI::0::REGION::X"), (std::vector<double>{5, 9, 5, 9}));
  const char* method = nullptr;
  ASSERT_EQ(editor.getAccessor().get_string("IMAGE::AOI::0::METHOD", method), KX_STS_Success);
  EXPECT_STREQ(method, "shift sideways");
}
