/*
 * Tests a writer that saves JPEG 2000 encoding settings as an XML profile. One path compares the
 * written file with a golden text character by character, and another runs it through expat and
 * compares the element values, so layout and meaning are checked separately. A shared helper
 * writes a profile with each optional setting present, and the tests vary the order, the flags,
 * the locale or the target path around it. Failure cases check the status, the message, and that
 * the folder's contents are left as they were.
 */
#include "j2k/J2KProfileWriter.h"

#include <expat.h>

#include <clocale>
#include <map>
#include <string>

#include "j2k/j2k_testing.h"
#include "support/kx_fileUtils.h"
#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

class ProfileWriter : public kxt::J2KStatusTest {};

// Expected output of writeFull with its default order. Markup characters and quotes appear as
// entities, precinct pairs are each followed by two spaces, including the last, and the ratio has
// six decimals.
const char* const kFullProfile =
    "<?xml version=\"1.0\"?>\n"
    "<Jp2Profile version=\"1.0\">\n"
    "  <Header>\n"
    "  <name>\n"
    "    NITF &lt;EPJE&gt; &amp; more\n"
    "  </name>\n"
    "  <description>\n"
    "    tiled, &quot;precincts&quot;\n"
    "  </description>\n"
    "  </Header>\n"
    "  <Codestream>\n"
    "    <layers>\n"
    "      19\n"
    "    </layers>\n"
    "    <levels>\n"
    "      5\n"
    "    </levels>\n"
    "    <tileSize>\n"
    "      1024 512\n"
    "    </tileSize>\n"
    "    <precinctSize>\n"
    "      256 256  128 128  64 32  \n"
    "    </precinctSize>\n"
    "    <progressionOrder>\n"
    "      PCRL\n"
    "    </progressionOrder>\n"
    "    <codeblockSize>\n"
    "      64 32\n"
    "    </codeblockSize>\n"
    "    <pltMarkers>\n"
    "      true\n"
    "    </pltMarkers>\n"
    "    <tlmMarkers>\n"
    "      255\n"
    "    </tlmMarkers>\n"
    "    <wavelet97>\n"
    "      true\n"
    "    </wavelet97>\n"
    "    <ycc>\n"
    "      false\n"
    "    </ycc>\n"
    "    <tilePart>\n"
    "      RCL\n"
    "    </tilePart>\n"
    "  </Codestream>\n"
    "  <Extras>\n"
    "    <compressionRatio>\n"
    "      20.000000\n"
    "    </compressionRatio>\n"
    "    <flushPeriod>\n"
    "      1024\n"
    "    </flushPeriod>\n"
    "  </Extras>\n"
    "</Jp2Profile>\n";

// Expected output when the optional settings are absent. Null texts, zero tile sizes, no
// precincts, no tile-part flags, a zero ratio and a zero flush period drop their elements, whereas
// null marker pointers leave an XML comment in place of the setting.
const char* const kPlainProfile =
    "<?xml version=\"1.0\"?>\n"
    "<Jp2Profile version=\"1.0\">\n"
    "  <Header>\n"
    "  </Header>\n"
    "  <Codestream>\n"
    "    <layers>\n"
    "      1\n"
    "    </layers>\n"
    "    <levels>\n"
    "      3\n"
    "    </levels>\n"
    "    <progressionOrder>\n"
    "      LRCP\n"
    "    </progressionOrder>\n"
    "    <codeblockSize>\n"
    "      64 64\n"
    "    </codeblockSize>\n"
    "    <!-- pltMarkers setting unknown -->\n"
    "    <!-- tlmMarkers setting unknown -->\n"
    "    <wavelet97>\n"
    "      false\n"
    "    </wavelet97>\n"
    "    <ycc>\n"
    "      true\n"
    "    </ycc>\n"
    "  </Codestream>\n"
    "  <Extras>\n"
    "  </Extras>\n"
    "</Jp2Profile>\n";

// Writes the settings behind kFullProfile. The levels (5) come before the layers (19) in the
// argument list, the reverse of their order in the file, so swapping them compiles but breaks the
// golden text.
KX_STATUS writeFull(const std::string& path, J2KProgressionOrder order = J2K_ORDER_PCRL) {
  const int widths[] = {256, 128, 64}, heights[] = {256, 128, 32};
  // The marker settings are passed by pointer so that null can mean unknown, which is different
  // from false or 0.
  bool plt = true;
  uint8_t tlm = 255;
  return J2KProfileWriter().write(KXFileSpec(path.c_str()), "NITF <EPJE> & more", "tiled, \"precincts\"", 5, 19, 1024,
                                  512, widths, heights, 3, order, 64, 32, &plt, &tlm, true, false,
                                  J2KTilePartFlags(7), 20.0f, 1024);
}

TEST_F(ProfileWriter, GoldenTexts) {
  kxt::TempDir dir;
  ASSERT_EQ(writeFull(dir.file("full.xml")), 0u);
  EXPECT_EQ(kxt::readFile(dir.file("full.xml")), kFullProfile);
  ASSERT_EQ(J2KProfileWriter().write(KXFileSpec(dir.file("plain.xml").c_str()), nullptr, nullptr, 3, 1, 0, 0, nullptr,
                                     nullptr, 0, J2K_ORDER_LRCP, 64, 64, nullptr, nullptr, false, true,
                                     J2K_TILEPART_NONE, 0.0f, 0),
            0u);
  EXPECT_EQ(kxt::readFile(dir.file("plain.xml")), kPlainProfile);
}

TEST_F(ProfileWriter, NumbersIgnoreTheToolsLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the string returned by setlocale may be overwritten by the next
  // call to it.
  std::string saved = previous ? previous : "C";
  // The locale's name is spelled differently between systems. If both attempts fail, the locale is
  // unchanged, so the test can skip without restoring it.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale here";
  kxt::TempDir dir;
  KX_STATUS status = writeFull(dir.file("full.xml"));
  // Restored before the first assertion, because ASSERT returns at once and would leave later
  // tests running with a decimal comma. With that comma the ratio would read 20,000000.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(kxt::readFile(dir.file("full.xml")), kFullProfile);
}

// Element name -> trimmed text of every element of a profile, as an XML parser sees it.
struct Parsed {
  // The name in current is that of the element opened last and becomes empty at any end tag, while
  // text collects the characters seen since that element opened.
  std::string root, version, current, text;
  std::map<std::string, std::string> values;
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \n\t"), b = s.find_last_not_of(" \n\t");
  // Text made up of blanks alone has no first position, and it must be caught before the substr
  // call, which would throw for it.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Runs expat over the text and returns what the handlers gathered. The lambdas capture nothing,
// since expat takes plain function pointers, and they reach the result through the user data
// pointer instead.
Parsed parse(const std::string& xml) {
  Parsed p;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* p = static_cast<Parsed*>(data);
        if (p->root.empty()) {
          p->root = name;
          // Expat passes attributes as alternating names and values ended by a null pointer, so an
          // element without attributes has null in the first slot.
          if (attributes[0] && std::string(attributes[0]) == "version")
            p->version = attributes[1];
        }
        p->current = name;
        p->text.clear();
      },
      [](void* data, const XML_Char* name) {
        auto* p = static_cast<Parsed*>(data);
        // Records an element without children. In a Header that holds a name, current goes from
        // Header to name to empty, so the closing Header tag no longer matches. A container with
        // nothing inside does match and is stored with an empty value.
        if (p->current == name)
          p->values[name] = trim(p->text);
        p->current.clear();
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int length) {
    // Expat may deliver one text in several pieces, for example around an entity, so the pieces
    // are appended. They are not null-terminated, hence the explicit length.
    static_cast<Parsed*>(data)->text.append(s, size_t(length));
  });
  // The final 1 marks this as the last piece of input, which makes a truncated document an error.
  bool ok = XML_Parse(parser, xml.data(), int(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  EXPECT_TRUE(ok) << xml;
  return p;
}

TEST_F(ProfileWriter, ParsesBackWithEverySetting) {
  kxt::TempDir dir;
  ASSERT_EQ(writeFull(dir.file("full.xml")), 0u);
  Parsed p = parse(kxt::readFile(dir.file("full.xml")));
  EXPECT_EQ(p.root, "Jp2Profile");
  EXPECT_EQ(p.version, "1.0");
  std::map<std::string, std::string> expected = {
      {"name", "NITF <EPJE> & more"}, {"description", "tiled, \"precincts\""},
      {"layers", "19"}, {"levels", "5"}, {"tileSize", "1024 512"}, {"precinctSize", "256 256  128 128  64 32"},
      {"progressionOrder", "PCRL"}, {"codeblockSize", "64 32"}, {"pltMarkers", "true"}, {"tlmMarkers", "255"},
      {"wavelet97", "true"}, {"ycc", "false"}, {"tilePart", "RCL"}, {"compressionRatio", "20.000000"},
      {"flushPeriod", "1024"}};
  // Comparing the whole map also catches an extra or misspelled element, not just a wrong value.
  EXPECT_EQ(p.values, expected);
}

TEST_F(ProfileWriter, TilePartLettersAndOrders) {
  struct Case {
    int flags;
    // Bit 1 gives R, bit 2 gives L and bit 4 gives C, written in that order, so 6 becomes CL.
    const char* letters;
  } cases[] = {{1, "R"}, {2, "L"}, {4, "C"}, {3, "RL"}, {6, "CL"}, {7, "RCL"}};
  kxt::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.file("p.xml");
    ASSERT_EQ(J2KProfileWriter().write(KXFileSpec(path.c_str()), nullptr, nullptr, 1, 1, 0, 0, nullptr, nullptr, 0,
                                       J2K_ORDER_RPCL, 64, 64, nullptr, nullptr, false, false, J2KTilePartFlags(c.flags),
                                       0.0f, 0),
              0u);
    // Indexing the map yields an empty string for a missing element, so an omitted tilePart is
    // reported as a mismatch.
    EXPECT_EQ(parse(kxt::readFile(path)).values["tilePart"], c.letters) << c.flags;
  }
  const char* orders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
  // Valid orders start at 1, hence the shift by one when indexing the names.
  for (int order = 1; order <= 5; ++order) {
    std::string path = dir.file("o.xml");
    ASSERT_EQ(writeFull(path, J2KProgressionOrder(order)), 0u);
    EXPECT_EQ(parse(kxt::readFile(path)).values["progressionOrder"], orders[order - 1]);
  }
}

TEST_F(ProfileWriter, FailuresCreateNothingAndKeepAnExistingFile) {
  kxt::TempDir dir;
  std::string existing = dir.file("kept.xml");
  kxt::writeFile(existing, "old");
  // 0 and 6 lie just outside the valid range of 1 to 5, and -1 covers a negative value. Each is
  // tried on an existing and on a new path, because a rejected order must neither truncate the one
  // nor create the other.
  for (int order : {0, 6, -1}) {
    EXPECT_EQ(writeFull(existing, J2KProgressionOrder(order)), 50920u) << order;
    EXPECT_EQ(lastText(50920), "JP2: bad progression order [50920]");
    EXPECT_EQ(writeFull(dir.file("new.xml"), J2KProgressionOrder(order)), 50920u) << order;
  }
  EXPECT_EQ(kxt::readFile(existing), "old");
  EXPECT_FALSE(KXFileUtils::fileExists(dir.file("new.xml").c_str()));
  std::string unwritable = dir.file("no/such/folder/p.xml");
  EXPECT_EQ(writeFull(unwritable), 50901u);
  EXPECT_EQ(lastText(50901), "JP2: cannot write to file " + unwritable + " [50901]");
  // The writer must not create missing parent folders on its way to failing.
  EXPECT_FALSE(KXFileUtils::fileExists(dir.file("no").c_str()));
  std::vector<KXFileSpec> files, folders;
  ASSERT_EQ(KXFileUtils::getContents(KXFileSpec(dir.path().c_str()), files, folders), 0u);
  // The one remaining file is kept.xml.
  EXPECT_EQ(files.size(), 1u);  // no temporary file left behind
}

}  // namespace
