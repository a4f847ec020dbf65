/*
 * Checks KXIGeoCoord, an affine map from pixels to map coordinates with an optional WKT text: the
 * transform both ways, equality, ownership of the text, and reading and writing world files.
 * Several tests loop over a table of cases. The world-file tests put text into a temporary folder
 * or a stream, read it through readWorldFile and often compare with operator==, so they rest on
 * the tolerances that the equality test fixes. Small helpers handle raw text files, the numeric
 * locale and a stream that reads short.
 */
#include "image/kxi_geoCoord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxt_metadataFixtures.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Switches the process's numeric locale for a scope, when the locale exists.
class NumericLocale {
public:
  // A null name only asks for the current locale. The answer is copied into a string because the
  // next setlocale call may overwrite the buffer it came in.
  explicit NumericLocale(const char* name) : m_old(std::setlocale(LC_NUMERIC, nullptr)) {
    m_active = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // Restores the locale on each way out of the scope, including a skip or a failed ASSERT.
  ~NumericLocale() { std::setlocale(LC_NUMERIC, m_old.c_str()); }
  bool active() const { return m_active; }

private:
  std::string m_old;
  bool m_active = false;
};

}  // namespace

TEST(GeoCoord, TransformsBothWays) {
  // Second case: at magnification 0.5 pixel (3, 4) is (6, 8) at full size, so x = 100 + 2 * 6 =
  // 112 and y = 200 - 2 * 8 = 184. The third adds rotation: x = 100 + 2 * 3 + 0.5 * 4 = 108 and y
  // = 200 - 2 * 4 + 0.25 * 3 = 192.75.
  const struct {
    KXIGeoCoord geo;
    double col, row, mag, x, y;
  } cases[] = {
      {KXIGeoCoord(), 10, 20, 1.0, 10, -20},
      {KXIGeoCoord(100, 200, 2, -2, 0, 0, nullptr), 3, 4, 0.5, 112, 184},
      {KXIGeoCoord(100, 200, 2, -2, 0.5, 0.25, nullptr), 3, 4, 1.0, 108, 192.75},
  };
  for (const auto& c : cases) {
    double x = 0, y = 0;
    EXPECT_EQ(c.geo.pixelToGeo(c.col, c.row, c.mag, x, y), KX_STS_Success);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
    double col = -1, row = -1;
    EXPECT_EQ(c.geo.geoToPixel(c.x, c.y, c.mag, col, row), KX_STS_Success);
    EXPECT_NEAR(col, c.col, 1e-12);
    EXPECT_NEAR(row, c.row, 1e-12);
  }
  // The determinant, 0 * -1 - 0 * 3, is 0, so there is no inverse; the call must fail and leave
  // col and row alone.
  const KXIGeoCoord singular(0, 0, 0, -1, 0, 3, nullptr);
  double col = 7, row = 8;
  EXPECT_EQ(singular.geoToPixel(1, 1, 1.0, col, row), KX_STS_Failure);
  EXPECT_EQ(col, 7);
  EXPECT_EQ(row, 8);
}

TEST(GeoCoord, GeoCoordForASceneStartsAtItsUpperLeftPixel) {
  const KXIGeoCoord geo(0, 0, 1, -1, 0, 0, "LOCAL_CS[\"x\"]");
  // The scene's position is in pixels at magnification 0.5, so (10, 20) is (20, 40) at full size,
  // and each scene pixel covers 2 units.
  const KXIGeoCoord scene = geo.getGeoCoordForScene(KXIScene(10, 20, 5, 5, 0.5));
  EXPECT_EQ(scene.getX(), 20);
  EXPECT_EQ(scene.getY(), -40);
  EXPECT_EQ(scene.getXRes(), 2);
  EXPECT_EQ(scene.getYRes(), -2);
  EXPECT_STREQ(scene.getWKT(), "LOCAL_CS[\"x\"]");
}

TEST(GeoCoord, EqualityTolerances) {
  // The origin's limit is relative: 1e-5 on 500000 is 2e-11 and passes, 0.01 is 2e-8 and fails.
  // Near zero an absolute limit takes over, as origins 6e-7 apart still pass. Rotations get no
  // such allowance: 0 and 1e-12 differ.
  const struct {
    const char* name;
    KXIGeoCoord a, b;
    bool equal;
  } cases[] = {
      {"origin within relative tolerance", {500000.0, 0, 1, -1, 0, 0, nullptr}, {500000.00001, 0, 1, -1, 0, 0, nullptr}, true},
      {"origin beyond relative tolerance", {500000.0, 0, 1, -1, 0, 0, nullptr}, {500000.01, 0, 1, -1, 0, 0, nullptr}, false},
      {"small origins within absolute tolerance", {0, 1e-7, 1, -1, 0, 0, nullptr}, {0, -5e-7, 1, -1, 0, 0, nullptr}, true},
      {"resolution off by 1e-5", {0, 0, 1.0, -1, 0, 0, nullptr}, {0, 0, 1.00001, -1, 0, 0, nullptr}, false},
      {"resolution off by 1e-7", {0, 0, 1.0, -1, 0, 0, nullptr}, {0, 0, 1.0000001, -1, 0, 0, nullptr}, true},
      {"zero rotation against tiny rotation", {0, 0, 1, -1, 0, 0, nullptr}, {0, 0, 1, -1, 1e-12, 0, nullptr}, false},
      {"WKT on one side only", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, nullptr}, false},
      {"different WKT", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "B"}, false},
      {"same WKT", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "A"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
  }
}

TEST(GeoCoord, CopiesOwnTheirWKT) {
  KXIGeoCoord a(1, 2, 3, -4, 0, 0, "ONE");
  KXIGeoCoord b(a);
  KXIGeoCoord c;
  c = a;
  a.setWKT("TWO");
  EXPECT_STREQ(b.getWKT(), "ONE");
  EXPECT_STREQ(c.getWKT(), "ONE");
  // Self-assignment must not free the text before copying it; setWKT with the object's own text
  // below has the same hazard.
  c = c;
  EXPECT_STREQ(c.getWKT(), "ONE");
  a.setWKT(a.getWKT());
  EXPECT_STREQ(a.getWKT(), "TWO");
  a.setWKT(nullptr);
  EXPECT_EQ(a.getWKT(), nullptr);
  a.set(9, 9, 9, 9, 9, 9);
  EXPECT_STREQ(b.getWKT(), "ONE");
  // An adopted text is kept as it is (the leak checker sees it freed with the object).
  char* made = new char[6]{'T', 'H', 'R', 'E', 'E', '\0'};
  b.adoptWKT(made);
  EXPECT_EQ(b.getWKT(), made);
  b.adoptWKT(made);  // its own text again: kept, not freed
  EXPECT_EQ(b.getWKT(), made);
}

TEST(GeoCoord, WorldFileExtensions) {
  // First and last letter of the suffix, then w: jp2 gives j2w, zbl gives zlw. The w is upper case
  // for TIF but not for Tif or tIF. A suffix of one letter, or none, gives xxx, and a dot in a
  // folder name does not count.
  const struct {
    const char* image;
    const char* extension;
  } cases[] = {{"a.tif", "tfw"},   {"a.TIF", "TFW"},   {"a.Tif", "Tfw"}, {"a.jpg", "jgw"},
               {"a.jp2", "j2w"},   {"a.tIF", "tFw"},   {"a.x", "xxx"},   {"noext", "xxx"},
               {"dir.d/a.zbl", "zlw"}};
  for (const auto& c : cases) {
    char extension[4] = "???";
    EXPECT_EQ(KXIGeoCoord::getWorldFileExtension(KXFileSpec(c.image), extension), KX_STS_Success);
    EXPECT_STREQ(extension, c.extension) << c.image;
  }
  EXPECT_EQ(KXIGeoCoord::getWorldFileExtension(KXFileSpec("a.tif"), nullptr), KX_STS_WorldFileNameError);
}

TEST(GeoCoord, ReadsWorldFileText) {
  kxt::TempDir dir;
  const struct {
    const char* name;
    const char* text;
    KX_STATUS status;
  } cases[] = {
      {"six lines", "1\n0\n0\n-1\n500000.5\n4000000.5\n", 0},
      {"one line, trailing text", "  1 0 0 -1 500000.5 4000000.5 extra words\n", 0},
      {"windows line ends", "1\r\n0\r\n0\r\n-1\r\n500000.5\r\n4000000.5\r\n", 0},
      {"five numbers", "1\n0\n0\n-1\n500000.5\n", 50006},
      {"empty file", "", 50006},
      {"not numbers", "one\ntwo\n", 50006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("w.tfw");
    writeText(path, c.text);
    KXIGeoCoord geo(7, 7, 7, 7, 7, 7, "KEPT");
    bool found = false;
    EXPECT_EQ(geo.readWorldFile(KXFileSpec(path.c_str()), false, found), c.status);
    // found says that the file exists, not that it was accepted, so it is true for refused texts
    // too.
    EXPECT_TRUE(found);
    EXPECT_STREQ(geo.getWKT(), "KEPT");
    if (c.status == 0) {
      EXPECT_EQ(geo, KXIGeoCoord(500000.5, 4000000.5, 1, -1, 0, 0, "KEPT"));
    } else {
      // A refused file leaves the numbers as they were.
      EXPECT_EQ(geo, KXIGeoCoord(7, 7, 7, 7, 7, 7, "KEPT"));
    }
  }
}

namespace {

// Delivers at most half of what each read asks for and reports no error for it.
class HalfReadStream : public kxt::FakeStream {
public:
  using kxt::FakeStream::FakeStream;
  uint32_t read(uint8_t* buffer, uint32_t count) override { return kxt::FakeStream::read(buffer, count / 2); }
};

}  // namespace

TEST(GeoCoord, ShortReadWithoutAStreamErrorFails) {
  // The six numbers lie in the half that arrives: only the length tells the read short.
  const std::string text = "1 2 3 4 5 6" + std::string(40, ' ');
  // The text is 51 bytes; a read of all of it gets 25, and the numbers need only the first 11.
  HalfReadStream stream(std::vector<uint8_t>(text.begin(), text.end()));
  KXIGeoCoord geo(7, 7, 7, 7, 7, 7, nullptr);
  EXPECT_EQ(geo.readWorldFile(stream), KX_STS_FileReadError);
  EXPECT_EQ(geo, KXIGeoCoord(7, 7, 7, 7, 7, 7, nullptr));
}

TEST(GeoCoord, ReadFromStreamNeedsSixNumbers) {
  KXIODynamicMemStream stream;
  ASSERT_EQ(stream.initialize(64, 2.0f), KX_STS_Success);
  ASSERT_EQ(stream.open(), KX_STS_Success);
  const char text[] = "0.5 0.1 0.2 -0.5 10 20";
  ASSERT_EQ(stream.write(reinterpret_cast<const uint8_t*>(text), sizeof text - 1), sizeof text - 1);
  // Writing left the position at the end; the read has to start at the first number.
  ASSERT_EQ(stream.seek(0, KXIOSeekDir(2)), KX_STS_Success);
  KXIGeoCoord geo;
  ASSERT_EQ(geo.readWorldFile(stream), KX_STS_Success);
  // The second number in the text, 0.1, is the y rotation and the third, 0.2, the x rotation; the
  // constructor takes them the other way round.
  EXPECT_EQ(geo, KXIGeoCoord(10, 20, 0.5, -0.5, 0.2, 0.1, nullptr));
}

TEST(GeoCoord, FindsTheWorldFileIgnoringCase) {
  kxt::TempDir dir;
  writeText(dir.file("image.tfw"), "2 0 0 -2 100 200\n");
  const struct {
    const char* image;
    bool replaceSuffix, found;
  } cases[] = {
      {"image.TIF", true, true},    // forms image.TFW, finds image.tfw
      {"image.tif", true, true},    // exact name
      {"IMAGE.TFW", false, true},   // the given name, any case
      {"other.tif", true, false},   // none there: not found, no failure
  };
  for (const auto& c : cases) {
    KXIGeoCoord geo;
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
    // test.
    bool found = !c.found;
    EXPECT_EQ(geo.readWorldFile(KXFileSpec(dir.file(c.image).c_str()), c.replaceSuffix, found), KX_STS_Success);
    EXPECT_EQ(found, c.found) << c.image;
    EXPECT_EQ(geo.getX(), c.found ? 100 : 0) << c.image;
  }
  KXIGeoCoord geo;
  bool found = true;
  // A folder that does not exist counts as not found, not as an error.
  EXPECT_EQ(geo.readWorldFile(KXFileSpec("/nonexistent-dir/a.tif"), true, found), KX_STS_Success);
  EXPECT_FALSE(found);
}

TEST(GeoCoord, WritesWorldFilesInFixedNotation) {
  kxt::TempDir dir;
  const KXIGeoCoord geo(500000.5, 4000000.5, 1, -1, 0, 0, nullptr);
  ASSERT_EQ(geo.writeWorldFile(KXFileSpec(dir.file("map.jpg").c_str()), true), KX_STS_Success);
  // Fifteen decimals in fixed notation; a stream's default format would turn 4000000.5 into 4e+06
  // and lose the position.
  EXPECT_EQ(readText(dir.file("map.jgw")),
            "1.000000000000000\n0.000000000000000\n0.000000000000000\n-1.000000000000000\n"
            "500000.500000000000000\n4000000.500000000000000\n");
  KXIGeoCoord back;
  bool found = false;
  ASSERT_EQ(back.readWorldFile(KXFileSpec(dir.file("map.jpg").c_str()), true, found), KX_STS_Success);
  EXPECT_TRUE(found);
  EXPECT_EQ(back, geo);
}

TEST(GeoCoord, WorldFilesIgnoreTheProcessLocale) {
  NumericLocale comma("de_DE.utf8");
  // Without a decimal comma in force the test would prove nothing.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  kxt::TempDir dir;
  const KXIGeoCoord geo(0.25, 0.75, 0.5, -0.5, 0, 0, nullptr);
  ASSERT_EQ(geo.writeWorldFile(KXFileSpec(dir.file("a.tfw").c_str()), false), KX_STS_Success);
  // One digit, the point, fifteen decimals and the line end make 18 characters.
  EXPECT_EQ(readText(dir.file("a.tfw")).substr(0, 18), "0.500000000000000\n");
  KXIGeoCoord back;
  bool found = false;
  ASSERT_EQ(back.readWorldFile(KXFileSpec(dir.file("a.tfw").c_str()), false, found), KX_STS_Success);
  EXPECT_EQ(back, geo);
}

TEST(GeoCoord, FailedWritesAreReported) {
  const KXIGeoCoord geo;
  // No such folder: the file cannot be opened.
  EXPECT_EQ(geo.writeWorldFile(KXFileSpec("/nonexistent-dir/a.tfw"), false), KX_STS_FileWriteError);
  // A device that accepts the open but not the data: the failure shows at the close.
  std::FILE* probe = std::fopen("/dev/full", "w");
  if (probe == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  EXPECT_EQ(geo.writeWorldFile(KXFileSpec("/dev/full"), false), KX_STS_FileWriteError);
  // The device must still open: a failed write may not remove the path it was given.
  EXPECT_TRUE(std::ifstream("/dev/full").good());
}
