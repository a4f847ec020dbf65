/*
 * Checks tile lists, text files that name one image per line with optional offset and cropping,
 * from the parsing of a single line up to the mosaic of all tiles. The parser test needs no files;
 * the others write a list into a temporary folder, with small LAN tiles where pixels are opened.
 * Formats are guessed and tiles opened through one opener shared by the whole process. FakeOpener
 * occupies that place for the length of a test, so it is constructed before the manager or reader
 * is used. Its log of requests shows which path and format were asked for and whether the cache
 * spared an opening.
 */
#include "readers/AUXImageReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "image/kxi_geoCoord.h"
#include "image/kxi_status.h"
#include "readers/LANImageReader.h"
#include "readers/kxi_otherReaderStatus.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_files.h"
#include "support/kxt_readerFiles.h"
#include "support/kxt_tempDir.h"
#include "kxt_readerTests.h"

using namespace Kestrimond;

namespace {

// The fake opener and the tests agree on this number: guessFormat returns it for LAN suffixes and
// createImageReader refuses any other.
constexpr int32_t kFormatLAN = 8;

// Stands in for the tool framework: suffixes lan, doq, aux and txt, LAN readers only,
// and a record of what it was asked to open.
class FakeOpener : public AUXTileOpener {
public:
  // The opener is registered as a plain pointer, so the destructor has to clear it, or later calls
  // would reach a destroyed object. A second FakeOpener alive at the same time would replace the
  // first.
  FakeOpener() { AUXImageStageManager::setTileOpener(this); }
  ~FakeOpener() override { AUXImageStageManager::setTileOpener(nullptr); }

  // Decides by suffix alone and never touches the file; 0 means unknown. As txt counts as a list,
  // a list named inside another one can be recognised as nested.
  int32_t guessFormat(const KXFileSpec& spec) override {
    const std::string suffix = spec.getSuffix();
    if (suffix == "lan" || suffix == "LAN") return kFormatLAN;
    if (suffix == "doq") return AUXImageStageManager::FormatDOQ;
    if (suffix == "aux" || suffix == "txt") return AUXImageStageManager::FormatAUX;
    return 0;
  }
  KX_STATUS createImageReader(const KXFileSpec& spec, int32_t format, bool, KXIImageStage*& stage,
                              KXIImageStageManager*& manager) override {
    stage = nullptr;
    manager = nullptr;
    // Logged ahead of the format check, so refused requests show up in the log too.
    opened.push_back(std::string(spec.utf8()) + "@" + std::to_string(format));
    if (format != kFormatLAN) return 50801;
    LANImageReader* reader = LANImageReader::create();
    // The stage is handed out before it is initialised. If initialising fails, the caller receives
    // an error together with a stage that still has to be released.
    stage = reader;
    return reader->initialize(spec, false);
  }
  std::vector<std::string> opened;
};

struct Parsed {
  KX_STATUS status;
  // Counts the path as one and adds the numbers, so a path with six numbers gives 7. Blank,
  // comment and malformed lines give 0.
  int32_t count;
  std::string path;
  std::vector<double> numbers;
};

// Copies everything out of the tile, which ends with this function. The path is tested for null
// because a std::string must not be built from a null pointer.
Parsed parse(const std::string& line) {
  AUXImageTileInfo tile;
  Parsed p{};
  p.status = tile.parseLine(line.c_str(), p.count);
  if (tile.getPath().utf8() != nullptr) p.path = tile.getPath().utf8();
  p.numbers.assign(tile.getNumbers(), tile.getNumbers() + tile.getCount());
  return p;
}

}  // namespace

// A path may be followed by 2 numbers (offset), 4 (cropping) or 6 (offset, then cropping); 1 or 3
// are malformed. Numbers are taken from the end of the line and six at most, so with seven the
// first stays in the path, as in "a.lan 9". A bare 123 is a path, and quotes keep a trailing
// number in the name. In the table 2a counts as the number 2, while 0a remains part of the path.
TEST(AUXImageTileInfo, LinesSplitIntoPathAndNumbers) {
  const struct {
    const char* line;
    KX_STATUS status;
    int32_t count;
    const char* path;
    std::vector<double> numbers;
  } cases[] = {
      {"a.lan", 0, 1, "a.lan", {}},
      {"  a.lan 10 20  ", 0, 3, "a.lan", {10, 20}},
      {"a.lan 1 2 3 4", 0, 5, "a.lan", {1, 2, 3, 4}},
      {"a.lan 5 6 1 2 3 4", 0, 7, "a.lan", {5, 6, 1, 2, 3, 4}},
      {"a.lan 9 5 6 1 2 3 4", 0, 7, "a.lan 9", {5, 6, 1, 2, 3, 4}},
      {"a.lan 1 2 3", KX_STS_AUXMalformed, 0, "", {}},
      {"a.lan 7", KX_STS_AUXMalformed, 0, "", {}},
      {"123", 0, 1, "123", {}},
      {"my tile.lan", 0, 1, "my tile.lan", {}},
      {"\"tile 2.lan\"", 0, 1, "tile 2.lan", {}},
      {"'tile 2' 3 4", 0, 3, "tile 2", {3, 4}},
      {"\"tile 2\" ", 0, 1, "tile 2", {}},
      {"a.lan 1 2a", 0, 3, "a.lan", {1, 2}},
      {"a.lan 0a", 0, 1, "a.lan 0a", {}},
      {"a.lan 0 0", 0, 3, "a.lan", {0, 0}},
      {"   # a comment 1 2", 0, 0, "", {}},
      {" \t ", 0, 0, "", {}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.line);
    EXPECT_EQ(p.status, c.status) << c.line;
    EXPECT_EQ(p.count, c.count) << c.line;
    // Path and numbers are compared only for lines that name a tile; for the rest, status and
    // count are the whole expectation.
    if (c.status == KX_STS_Success && c.count > 0) {
      EXPECT_EQ(p.path, c.path) << c.line;
      EXPECT_EQ(p.numbers, c.numbers) << c.line;
    }
  }
  AUXImageTileInfo tile;
  int32_t count = 0;
  // Six numbers split into offset x 5, y 6 and then cropping top 1, left 2, bottom 3, right 4.
  ASSERT_EQ(tile.parseLine("x 5 6 1 2 3 4", count), KX_STS_Success);
  double x = 0, y = 0, top = 0, left = 0, bottom = 0, right = 0;
  ASSERT_TRUE(tile.getOffset(x, y));
  ASSERT_TRUE(tile.getCropping(top, left, bottom, right));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(right, 4);
}

TEST(AUXImageStageManager, ListsAreReadWhateverTheirLineEndsAndLengths) {
  FakeOpener opener;
  kxt::TempDir dir;
  kxt::writeLANTile(dir.file("a.lan"), 2, 2, 0.5f, 1.5f, 0);
  kxt::writeLANTile(dir.file("b.lan"), 2, 2, 2.5f, 1.5f, 0);
  const std::string list = dir.file("list.txt");
  // A line far longer than any fixed buffer: the path, 20000 blanks and an offset.
  kxt::writeFile(list, "# tiles\ra.lan\r\rb.lan" + std::string(20000, ' ') + "1 1\r");
  RC<AUXImageStageManager> manager = kxt::adopt(AUXImageStageManager::create());
  ASSERT_EQ(manager->initialize(KXFileSpec(list.c_str()), 0, nullptr, false), KX_STS_Success);
  // Only the two tile lines count. A lone carriage return ends a line, and the comment and the
  // empty line between the two tiles are skipped.
  ASSERT_EQ(manager->getNumImages(), 2u);
  // Relative paths are found beside the list, wherever the process runs.
  EXPECT_EQ(std::string(manager->getFilename(0).utf8()), dir.file("a.lan"));
  EXPECT_EQ(std::string(manager->getFilename(1).utf8()), dir.file("b.lan"));
  double x = 0, y = 0;
  EXPECT_TRUE(manager->getOffset(1, x, y));
  EXPECT_FALSE(manager->getOffset(0, x, y));
  int32_t format = -1;
  // The format reported is that of the tiles named in the list, not that of the list itself.
  ASSERT_EQ(AUXImageStageManager::guessFormat(KXFileSpec(list.c_str()), format), KX_STS_Success);
  EXPECT_EQ(format, kFormatLAN);

  // The same manager is initialised again with a list that names no tile. It reports an open
  // error, as for a missing file, while guessFormat tells the two cases apart.
  kxt::writeFile(list, "# nothing\n\n   \n");
  EXPECT_EQ(manager->initialize(KXFileSpec(list.c_str()), 0, nullptr, false), KX_STS_AUXOpenError);
  EXPECT_EQ(AUXImageStageManager::guessFormat(KXFileSpec(list.c_str()), format), KX_STS_AUXReadError);
  EXPECT_EQ(manager->initialize(KXFileSpec(dir.file("none.txt").c_str()), 0, nullptr, false), KX_STS_AUXOpenError);
  EXPECT_EQ(AUXImageStageManager::guessFormat(KXFileSpec(dir.file("none.txt").c_str()), format), KX_STS_AUXOpenError);
  // One malformed line fails the whole list, although the line before it is good.
  kxt::writeFile(list, "a.lan\nb.lan 1 2 3\n");
  EXPECT_EQ(manager->initialize(KXFileSpec(list.c_str()), 0, nullptr, false), KX_STS_AUXMalformed);
}

TEST(AUXImageStageManager, DOQPairsOfUnclippedListsFollowTheLines) {
  FakeOpener opener;
  kxt::TempDir dir;
  const std::string list = dir.file("pairs.aux");
  // These images are never written: building the pairs works from names and guessed formats alone.
  kxt::writeFile(list, "/x/one.doq\n/x/two.tif\n/x/three.doq\n");
  RC<AUXImageStageManager> manager = kxt::adopt(AUXImageStageManager::create());
  ASSERT_EQ(manager->initialize(KXFileSpec(list.c_str()), AUXImageStageManager::FormatDOQNC, nullptr, false),
            KX_STS_Success);
  ASSERT_EQ(manager->getNumImages(), 5u);
  // The three lines come first in their order, then each DOQ is listed once more at the end, which
  // makes 3 + 2 = 5. The .tif is not a DOQ and stays single.
  const char* expected[] = {"/x/one.doq", "/x/two.tif", "/x/three.doq", "/x/one.doq", "/x/three.doq"};
  // Only the first entry of each DOQ pair carries the mark; its repetition does not.
  const bool marks[] = {true, false, true, false, false};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(manager->getFilename(i).utf8(), expected[i]);
    EXPECT_EQ(manager->getTile(i).isDOQPairMark(), marks[i]);
  }
}

TEST(AUXImageStageManager, TilesOpenWithCroppingOffsetAndFormat) {
  FakeOpener opener;
  kxt::TempDir dir;
  kxt::writeLANTile(dir.file("t.lan"), 8, 6, 100.5f, 50.5f, 0);
  kxt::writeLANTile(dir.file("plain"), 8, 6, 100.5f, 50.5f, 0);
  ASSERT_EQ(mkdir(dir.file("folder.lan").c_str(), 0700), 0);
  const std::string list = dir.file("tiles.txt");
  kxt::writeFile(list,
                 "t.lan 1 2 3 4\n"      // cropping: top 1, left 2, bottom 3, right 4
                 "t.lan 10 20\n"        // offset
                 "plain\n"              // no suffix: the list's tile format
                 "t.lan 0 4 0 4\n"      // removes the whole width
                 "t.lan -1 0 0 0\n"     // negative cropping
                 "t.lan 1e300 0 0 -1e300\n"
                 "inner.txt\n"          // a list in a list
                 "folder.lan\n"         // not a file
                 "/nonexistent/x.lan\n");
  RC<AUXImageStageManager> manager = kxt::adopt(AUXImageStageManager::create());
  // Initialising succeeds although six of the nine lines cannot be opened. Their faults appear
  // when the tile itself is requested.
  ASSERT_EQ(manager->initialize(KXFileSpec(list.c_str()), kFormatLAN, nullptr, false), KX_STS_Success);
  ASSERT_EQ(manager->getNumImages(), 9u);

  KXIImageStage* stage = nullptr;
  ASSERT_EQ(manager->createImageStage(0, stage), KX_STS_Success);
  RC<KXIImageStage> cropped = kxt::adopt(stage);
  // 8 columns less 2 on the left and 4 on the right leave 2; 6 rows less 1 at the top and 3 at the
  // bottom leave 2.
  EXPECT_EQ(cropped->getWidth(), 2u);
  EXPECT_EQ(cropped->getHeight(), 2u);
  kxt::Planes p = kxt::readAll(*cropped);
  ASSERT_EQ(p.status, KX_STS_Success);
  // A tile's value is row * 8 + column, so rows 1 and 2 with columns 2 and 3 give 10, 11, 18 and
  // 19.
  EXPECT_EQ(p.planes[0], std::vector<uint8_t>({1 * 8 + 2, 1 * 8 + 3, 2 * 8 + 2, 2 * 8 + 3}));

  ASSERT_EQ(manager->createImageStage(1, stage), KX_STS_Success);
  RC<KXIImageStage> shifted = kxt::adopt(stage);
  // The offset is added to x but subtracted from y: 100.5 + 10 = 110.5 and 50.5 - 20 = 30.5.
  EXPECT_EQ(shifted->getGeoCoord().getX(), 110.5);
  EXPECT_EQ(shifted->getGeoCoord().getY(), 30.5);

  ASSERT_EQ(manager->createImageStage(2, stage), KX_STS_Success);
  kxt::adopt(stage);
  EXPECT_EQ(opener.opened.back(), dir.file("plain") + "@" + std::to_string(kFormatLAN));

  const KX_STATUS failures[] = {KX_STS_AUXBadCropping, KX_STS_AUXBadCropping, KX_STS_AUXBadCropping,
                                KX_STS_AUXNestedList, KX_STS_FileOpenError, KX_STS_ImageCannotOpenFile};
  for (uint32_t i = 3; i < 9; ++i) {
    // A non-null marker, never dereferenced, which shows that a failing call resets the pointer
    // itself.
    stage = reinterpret_cast<KXIImageStage*>(1);
    EXPECT_EQ(manager->createImageStage(i, stage), failures[i - 3]) << i;
    EXPECT_EQ(stage, nullptr);
  }
  EXPECT_EQ(manager->createImageStage(9, stage), KX_STS_BadFunctionParameter);

  // With the cache each tile is opened once.
  ASSERT_EQ(manager->useImageStageCache(), KX_STS_Success);
  const size_t before = opener.opened.size();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(manager->createImageStage(1, stage), KX_STS_Success);
    // The caller owns a reference for each request, even when the stage comes from the cache.
    stage->release();
  }
  EXPECT_EQ(opener.opened.size(), before + 1);
}

TEST(AUXImageReader, ListIsTheMosaicOfItsTiles) {
  FakeOpener opener;
  kxt::TempDir dir;
  // Two 4 x 3 tiles side by side on a one-unit grid.
  kxt::writeLANTile(dir.file("left.lan"), 4, 3, 0.5f, 2.5f, 0);
  // The left tile's pixel centres run from 0.5 to 3.5, so a first centre of 4.5 joins without gap
  // or overlap and gives 8 columns.
  kxt::writeLANTile(dir.file("right.lan"), 4, 3, 4.5f, 2.5f, 100);
  const std::string list = dir.file("mosaic.txt");
  kxt::writeFile(list, "left.lan\nright.lan\n");
  RC<AUXImageReader> reader = kxt::adopt(AUXImageReader::create());
  ASSERT_EQ(reader->initialize(KXFileSpec(list.c_str()), kFormatLAN, nullptr, nullptr, false, false), KX_STS_Success);
  ASSERT_EQ(reader->getWidth(), 8u);
  ASSERT_EQ(reader->getHeight(), 3u);
  kxt::Planes p = kxt::readAll(*reader);
  ASSERT_EQ(p.status, KX_STS_Success);
  // Columns 0 to 3 come from the left tile and 4 to 7 from the right one. In row 1, column 2 is 4
  // + 2 = 6 and column 5 is 100 + 4 + 1 = 105.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(p.planes[0][r * 8 + c], c < 4 ? r * 4 + c : 100 + r * 4 + c - 4) << r << c;
  EXPECT_NE(reader->getModifications(KXIScene(0, 0, 8, 3, 1.0)) & KXI_MODIFICATION_MOSAICKED, 0u);

  RC<AUXImageReader> empty = kxt::adopt(AUXImageReader::create());
  kxt::writeFile(list, "# none\n");
  EXPECT_EQ(empty->initialize(KXFileSpec(list.c_str())), KX_STS_AUXOpenError);
}
