/*
 * Writes small XML profiles to a temporary folder, reads them into JPCWriterParams and checks both
 * the status and the settings that result. Elements take effect in document order, so a later
 * value replaces an earlier one and an included file acts at the place of its Include element. The
 * remaining cases cover the folder named by the environment, the limits on nesting, the printed
 * parser message and a round trip through writeProfile. profile builds the document text, and
 * Params supplies a new target so that settings do not carry over between reads.
 */
#include "j2k/writers/J2KProfileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "j2k/writers/JPCWriterParams.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

// The stream closes on return, so the file is complete before it is read. Opening it truncates an
// old file, which lets tests reuse one path.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string profile(const std::string& body, const std::string& version = "1.0") {
  return "<?xml version=\"1.0\"?>\n<Jp2Profile version=\"" + version + "\">\n" + body + "\n</Jp2Profile>\n";
}

// Parameters of a 2048 x 2048 three-band image, so that every size in the tables is legal.
struct Params {
  Params() {
    kxt::PatternSpec s;
    s.width = 2048;
    s.height = 2048;
    s.bands = 3;
    stage = kxt::PatternReader::create(s);
    EXPECT_EQ(params.setImageDefaults(stage), 0);
  }
  ~Params() {
    if (stage != nullptr) stage->release();
  }
  kxt::PatternReader* stage = nullptr;
  JPCWriterParams params;
};

// Sets or, for a null value, removes an environment variable and restores the former state at the
// end of the scope. Without it one test's setting would leak into the next.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change. m_had tells a variable that was unset from one that was empty.
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
    else unsetenv(m_name.c_str());
  }

private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace

TEST(J2KProfileManager, ElementTable) {
  // The first case must pass whole: blanks around values are trimmed, version 1.1 is accepted and
  // the unknown element is ignored. The others break one rule apiece. "levels beyond a byte" uses
  // 260, which would turn into a legal 4 if it were cut to a byte before the range check.
  struct Case {
    const char* name;
    std::string body;
    const char* version;
    KX_STATUS status;
  } cases[] = {
      {"all settings", "<Header><name>\n  p1\n</name><description>d</description></Header><Codestream>"
                       "<levels> 4 </levels><layers>7</layers><tileSize>512 256</tileSize>"
                       "<precinctSize>256 256  128 128</precinctSize><progressionOrder>RPCL</progressionOrder>"
                       "<codeblockSize>32 16</codeblockSize><pltMarkers>true</pltMarkers><tlmMarkers>3</tlmMarkers>"
                       "<wavelet97>true</wavelet97><ycc>true</ycc><tilePart>R|L</tilePart><rsiz>profile1</rsiz>"
                       "<pltSplits>true</pltSplits><comMarkers>false</comMarkers></Codestream>"
                       "<Extras><compressionRatio>12.5</compressionRatio><flushPeriod>1024</flushPeriod></Extras>"
                       "<Unknown>whatever</Unknown>",
       "1.1", 0},
      {"version 2.0", "<levels>4</levels>", "2.0", KX_STS_J2KProfileVersion},
      {"three-number tileSize", "<tileSize>512 512 512</tileSize><levels>4</levels>", "1.0", KX_STS_J2KProfileBadData},
      {"odd precinct list", "<precinctSize>256 256 128</precinctSize>", "1.0", KX_STS_J2KProfileBadData},
      {"unknown order", "<progressionOrder>LRPC</progressionOrder>", "1.0", KX_STS_J2KProfileBadData},
      {"bool not true/false", "<ycc>yes</ycc>", "1.0", KX_STS_J2KProfileBadData},
      {"tlm above 255", "<tlmMarkers>256</tlmMarkers>", "1.0", KX_STS_J2KProfileBadData},
      {"tlm negative", "<tlmMarkers>-1</tlmMarkers>", "1.0", KX_STS_J2KProfileBadData},
      {"tilePart letter", "<tilePart>RX</tilePart>", "1.0", KX_STS_J2KProfileBadData},
      {"rsiz unknown", "<rsiz>profile3</rsiz>", "1.0", KX_STS_J2KProfileBadData},
      {"levels beyond a byte", "<levels>260</levels>", "1.0", KX_STS_J2KProfileBadData},
      {"Include without file", "<Include name=\"x\"/>", "1.0", KX_STS_J2KProfileBadData},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New parameters for each case, so that a setting from one profile cannot affect the status of
    // the next.
    Params p;
    std::string path = dir.file("p.xml");
    writeText(path, profile(c.body, c.version));
    EXPECT_EQ(J2KProfileManager().read(KXFileSpec(path.c_str()), p.params), c.status);
  }

  // The settings of the first case, and later elements applied after a failing one.
  Params p;
  std::string path = dir.file("p.xml");
  // The loop left the last case's text at this path, so the first body is written again. The read
  // then goes through JPCWriterParams::readProfile instead of calling the manager directly.
  writeText(path, profile(cases[0].body, "1.1"));
  ASSERT_EQ(p.params.readProfile(KXFileSpec(path.c_str())), 0);
  const JPCWriterParams& q = p.params;
  EXPECT_STREQ(q.getProfileName(), "p1");
  EXPECT_STREQ(q.getProfileDescription(), "d");
  EXPECT_EQ(q.getNumZoomLevels(), 4);
  EXPECT_EQ(q.getLayers(), 7u);
  int w = 0, h = 0;
  q.getTileSize(w, h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 256);
  ASSERT_EQ(q.getNumPrecincts(), 2);
  EXPECT_EQ(q.getNthPrecint(w, h, 0), 0);
  // Packs width and height into one number: 256 * 1000 + 256 = 256256. This is unambiguous while
  // the height stays below 1000.
  EXPECT_EQ(w * 1000 + h, 256256);
  EXPECT_EQ(q.getNthPrecint(w, h, 1), 0);
  EXPECT_EQ(w * 1000 + h, 128128);
  EXPECT_EQ(q.getProgressionOrder(), J2K_ORDER_RPCL);
  q.getCodeblockSize(w, h);
  EXPECT_EQ(w * 1000 + h, 32016);
  EXPECT_TRUE(q.getPLTMarkersUsed());
  EXPECT_EQ(q.getTilePartLengthMarkers(), 3);
  EXPECT_TRUE(q.getWavelet97());
  EXPECT_TRUE(q.getUsingYCbCr());
  EXPECT_EQ(q.getTilePartFlags(), J2K_TILEPART_R | J2K_TILEPART_L);
  EXPECT_EQ(q.getRsizProfile(), J2K_PROFILE_1);
  EXPECT_TRUE(q.getPLTLayerSplit());
  EXPECT_FALSE(q.getEmitComments());
  EXPECT_FLOAT_EQ(q.getCompressionRatio(), 12.5f);
  EXPECT_EQ(q.getFlushPeriod(), 1024);

  Params later;
  writeText(path, profile("<tileSize>1 2 3</tileSize><levels>3</levels>"));
  EXPECT_EQ(J2KProfileManager().read(KXFileSpec(path.c_str()), later.params), KX_STS_J2KProfileBadData);
  // The bad tileSize decides the status, yet reading goes on and levels is still applied. A caller
  // that gets an error may therefore hold partly changed parameters.
  EXPECT_EQ(later.params.getNumZoomLevels(), 3);
}

// The letters may be joined by a bar, by blanks or by nothing, in either case and in any order. R
// is 1, L is 2 and C is 4, so "c l r" gives 4 + 2 + 1 = 7 and "CR" gives 5.
TEST(J2KProfileManager, TilePartTexts) {
  struct Case {
    const char* text;
    int flags;
  } cases[] = {{"R|L", 3}, {"none", 0}, {"c l r", 7}, {"CR", 5}};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Params p;
    std::string path = dir.file("t.xml");
    writeText(path, profile(std::string("<progressionOrder>RLCP</progressionOrder><tilePart>") + c.text + "</tilePart>"));
    ASSERT_EQ(J2KProfileManager().read(KXFileSpec(path.c_str()), p.params), 0);
    EXPECT_EQ(p.params.getTilePartFlags(), c.flags);
  }
}

TEST(J2KProfileManager, ProfileHomeIsTriedForMissingFiles) {
  kxt::TempDir dir;
  writeText(dir.file("homeOnly.xml"), profile("<levels>2</levels>"));
  {
    // The file exists just in the temporary folder and is asked for by its bare name, so the read
    // can succeed through this variable alone.
    ScopedEnv env("KXI_PROFILE_HOME", dir.path().c_str());
    Params p;
    EXPECT_EQ(J2KProfileManager().read(KXFileSpec("homeOnly.xml"), p.params), 0);
    EXPECT_EQ(p.params.getNumZoomLevels(), 2);
    // A file found in neither place gives the same open status as one looked up without a profile
    // home.
    EXPECT_EQ(J2KProfileManager().read(KXFileSpec("absent.xml"), p.params), KX_STS_J2KProfileOpen);
  }
  // Removed explicitly, since the machine running the tests may have the variable set.
  ScopedEnv env("KXI_PROFILE_HOME", nullptr);
  Params p;
  EXPECT_EQ(J2KProfileManager().read(KXFileSpec("homeOnly.xml"), p.params), KX_STS_J2KProfileOpen);
}

TEST(J2KProfileManager, IncludeIsReadInPlaceAndCyclesStop) {
  kxt::TempDir dir;
  writeText(dir.file("base.xml"), profile("<levels>2</levels><layers>5</layers>"));
  // The Include sits between the two settings on purpose: levels goes from 3 to the included 2,
  // and layers from the included 5 to 9. The text inside the Include element has no effect.
  writeText(dir.file("top.xml"), profile("<levels>3</levels><Include file=\"" + dir.file("base.xml") +
                                         "\">ignored</Include><layers>9</layers>"));
  Params p;
  ASSERT_EQ(J2KProfileManager().read(KXFileSpec(dir.file("top.xml").c_str()), p.params), 0);
  EXPECT_EQ(p.params.getNumZoomLevels(), 2);  // the included value replaces the earlier one
  EXPECT_EQ(p.params.getLayers(), 9u);        // and the later one replaces the included

  struct Case {
    const char* name;
    int files;  // a.xml includes b.xml ... the last includes a.xml again (1: itself)
  } cycles[] = {{"self", 1}, {"through another", 2}, {"through five", 5}};
  // File i includes file (i + 1) % files, so with five files c4 leads back to c0, and with one
  // file c0 includes itself. The reader has to end such a loop with a status instead of recursing
  // without end.
  for (const Case& c : cycles) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.files; ++i)
      writeText(dir.file("c" + std::to_string(i) + ".xml"),
                profile("<Include file=\"" + dir.file("c" + std::to_string((i + 1) % c.files) + ".xml") + "\"/>"));
    Params q;
    EXPECT_EQ(J2KProfileManager().read(KXFileSpec(dir.file("c0.xml").c_str()), q.params), KX_STS_J2KProfileBadData);
  }

  // A chain without a cycle is still refused beyond 16 levels of nesting.
  auto chain = [&](int length) {
    for (int i = 0; i < length; ++i)
      writeText(dir.file("n" + std::to_string(i) + ".xml"),
                i + 1 < length ? profile("<Include file=\"" + dir.file("n" + std::to_string(i + 1) + ".xml") + "\"/>")
                               : profile("<levels>1</levels>"));
    Params q;
    return J2KProfileManager().read(KXFileSpec(dir.file("n0.xml").c_str()), q.params);
  };
  // With a limit of 16, 17 files make 16 includes and pass, while 18 files make 17 and are
  // refused. The second call rewrites the former last file, so it now includes one more.
  EXPECT_EQ(chain(J2KProfileManager::kMaxIncludeDepth + 1), 0);
  EXPECT_EQ(chain(J2KProfileManager::kMaxIncludeDepth + 2), KX_STS_J2KProfileBadData);
}

TEST(J2KProfileManager, NotXmlFailsWithExpatLine) {
  kxt::TempDir dir;
  std::string path = dir.file("bad.xml");
  // The closing tag does not match <levels> and stands on the third line, which is the line the
  // message has to name.
  writeText(path, "<?xml version=\"1.0\"?>\n<Jp2Profile version=\"1.0\">\n<levels>3</lev>\n");
  Params p;
  // The parser message goes to standard output, so the capture has to start before the read. The
  // whole text is compared, so extra output would fail the test too.
  testing::internal::CaptureStdout();
  KX_STATUS sts = J2KProfileManager().read(KXFileSpec(path.c_str()), p.params);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sts, KX_STS_J2KProfileRead);
  EXPECT_EQ(out, "0: mismatched tag at line 3\n");

  writeText(path, "plain text, no markup");
  testing::internal::CaptureStdout();
  EXPECT_EQ(J2KProfileManager().read(KXFileSpec(path.c_str()), p.params), KX_STS_J2KProfileRead);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0: syntax error at line 1\n");
}

// Saves one set of parameters and loads it into another. The image settings behind both are the
// same, so differences from the defaults can reach b through the file alone.
TEST(J2KProfileManager, WriteThenReadRestoresParameters) {
  kxt::TempDir dir;
  Params a;
  JPCWriterParams& p = a.params;
  ASSERT_EQ(p.setProfileName("round"), 0);
  ASSERT_EQ(p.setProfileDescription("trip"), 0);
  ASSERT_EQ(p.setNumZoomLevels(3), 0);
  ASSERT_EQ(p.setLayers(6), 0);
  ASSERT_EQ(p.setTileSize(1024, 512), 0);
  // Two precinct sizes, so that the round trip covers a list and its order; entry 1 is checked
  // below as 64 * 1000 + 64 = 64064.
  const int pw[] = {128, 64}, ph[] = {128, 64};
  ASSERT_EQ(p.setPrecincts(pw, ph, 2), 0);
  ASSERT_EQ(p.setProgressionOrder(J2K_ORDER_PCRL), 0);
  ASSERT_EQ(p.setCodeblockSize(32, 32), 0);
  p.setPLTMarkersUsed(true);
  p.setTilePartLengthMarkers(2);
  p.setWavelet97(true);
  p.setUsingYCbCr(true);
  ASSERT_EQ(p.setTilePartFlags(J2K_TILEPART_R), 0);
  ASSERT_EQ(p.setCompressionRatio(20.0f), 0);
  ASSERT_EQ(p.setFlushPeriod(2048), 0);
  std::string path = dir.file("rt.xml");
  ASSERT_EQ(p.writeProfile(KXFileSpec(path.c_str())), 0);

  Params b;
  ASSERT_EQ(b.params.readProfile(KXFileSpec(path.c_str())), 0);
  const JPCWriterParams& q = b.params;
  EXPECT_STREQ(q.getProfileName(), "round");
  EXPECT_STREQ(q.getProfileDescription(), "trip");
  EXPECT_EQ(q.getNumZoomLevels(), 3);
  EXPECT_EQ(q.getLayers(), 6u);
  int w = 0, h = 0;
  q.getTileSize(w, h);
  // The factor is 10000 here because a tile side may have four digits: 1024 * 10000 + 512 =
  // 10240512.
  EXPECT_EQ(w * 10000 + h, 10240512);
  ASSERT_EQ(q.getNumPrecincts(), 2);
  q.getNthPrecint(w, h, 1);
  EXPECT_EQ(w * 1000 + h, 64064);
  EXPECT_EQ(q.getProgressionOrder(), J2K_ORDER_PCRL);
  q.getCodeblockSize(w, h);
  EXPECT_EQ(w * 1000 + h, 32032);
  EXPECT_TRUE(q.getPLTMarkersUsed());
  EXPECT_EQ(q.getTilePartLengthMarkers(), 2);
  EXPECT_TRUE(q.getWavelet97());
  EXPECT_TRUE(q.getUsingYCbCr());
  EXPECT_EQ(q.getTilePartFlags(), J2K_TILEPART_R);
  EXPECT_FLOAT_EQ(q.getCompressionRatio(), 20.0f);
  EXPECT_EQ(q.getFlushPeriod(), 2048);
}
