// Our box walk and marker reader against GDAL's public dump of the same files'
// boxes and markers, on files written by GDAL's JP2OpenJPEG driver and by OpenJPEG.
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal.h>

#include <map>
#include <string>
#include <vector>

#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "support/kx_ioFileStream.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

class GdalStructure : public kxt::J2KStatusTest {};

// Both readers are reduced to this form, so comparing two vectors of it checks names, offsets,
// lengths, nesting, count and file order in one step.
struct Item {
  std::string name;
  int64_t offset, length;
  int depth;
  bool operator==(const Item& o) const {
    return name == o.name && offset == o.offset && length == o.length && depth == o.depth;
  }
};

// gtest picks this up to print both lists when they differ. Without it a failed comparison would
// show raw bytes instead of names and offsets.
std::ostream& operator<<(std::ostream& out, const Item& i) {
  return out << "{" << i.name << " @" << i.offset << " +" << i.length << " d" << i.depth << "}";
}

// What collect() gathers from one XML tree. The field values stay as the text GDAL wrote, so the
// checks turn our numbers into strings and not the other way round.
struct Dump {
  std::vector<Item> boxes;
  std::vector<Item> markers;
  std::map<std::string, std::string> siz, cod;  // field values of the first codestream
};

// An absent attribute reads as -1, which matches no real offset or length and so shows up as a
// difference. Text that is no number makes stoll throw.
int64_t attr(CPLXMLNode* node, const char* name) { return std::stoll(CPLGetXMLValue(node, name, "-1")); }

// Walks the children of one node and recurses only into boxes and the codestream, so depth counts
// enclosing boxes. Other elements are skipped together with what they contain. Markers are
// accepted at the level where the walk stands, with or without a codestream element seen on the
// way down.
void collect(CPLXMLNode* node, int depth, Dump& dump) {
  for (CPLXMLNode* child = node->psChild; child; child = child->psNext) {
    if (child->eType != CXT_Element)
      continue;
    std::string element = child->pszValue;
    if (element == "JP2Box") {
      dump.boxes.push_back({CPLGetXMLValue(child, "name", ""), attr(child, "box_offset"), attr(child, "box_length"), depth});
      collect(child, depth + 1, dump);
    } else if (element == "JP2KCodeStream") {
      // Once markers have been gathered, a further codestream is passed over, because the test
      // compares a single marker list.
      if (dump.markers.empty())
        collect(child, 0, dump);
    } else if (element == "Marker") {
      std::string name = CPLGetXMLValue(child, "name", "");
      dump.markers.push_back({name, attr(child, "offset"), attr(child, "length"), 0});
      if (name == "SIZ" || name == "COD") {
        // The first SIZ and the first COD fill the maps. A COD met later, as in a tile-part
        // header, still enters the marker list but leaves the values alone. A null path makes
        // CPLGetXMLValue return the text of the field element itself.
        auto& fields = name == "SIZ" ? dump.siz : dump.cod;
        if (fields.empty())
          for (CPLXMLNode* f = child->psChild; f; f = f->psNext)
            if (f->eType == CXT_Element && std::string(f->pszValue) == "Field")
              fields[CPLGetXMLValue(f, "name", "")] = CPLGetXMLValue(f, nullptr, "");
      }
    }
  }
}

// Returns an empty Dump when GDAL yields no tree, so callers assert that there are markers before
// they use the maps. The option list and the tree belong to this function and are freed here; the
// Dump holds its own copies of the strings.
Dump gdalDump(const std::string& path) {
  char** options = CSLSetNameValue(nullptr, "ALL", "YES");
  CPLXMLNode* tree = GDALGetJPEG2000Structure(path.c_str(), options);
  CSLDestroy(options);
  Dump dump;
  if (!tree)
    return dump;
  collect(tree, 0, dump);
  CPLDestroyXMLNode(tree);
  return dump;
}

// A code outside the table becomes "?", which keeps the entry in the list with its offset instead
// of dropping it.
const char* markerName(uint16_t marker) {
  static const std::map<uint16_t, const char*> names = {
      {J2K_MARKER_SOC, "SOC"}, {J2K_MARKER_SIZ, "SIZ"}, {J2K_MARKER_COD, "COD"}, {J2K_MARKER_COC, "COC"},
      {J2K_MARKER_TLM, "TLM"}, {J2K_MARKER_PLM, "PLM"}, {J2K_MARKER_PLT, "PLT"}, {J2K_MARKER_QCD, "QCD"},
      {J2K_MARKER_QCC, "QCC"}, {J2K_MARKER_RGN, "RGN"}, {J2K_MARKER_POC, "POC"}, {J2K_MARKER_PPM, "PPM"},
      {J2K_MARKER_PPT, "PPT"}, {J2K_MARKER_CRG, "CRG"}, {J2K_MARKER_COM, "COM"}, {J2K_MARKER_SOT, "SOT"},
      {J2K_MARKER_SOD, "SOD"}, {J2K_MARKER_EOC, "EOC"}};
  auto it = names.find(marker);
  return it == names.end() ? "?" : it->second;
}

// Our markers in GDAL's terms: lengths count the marker itself; SOD runs to its
// tile-part's end.
std::vector<Item> ourMarkers(const J2KCodestreamInfo& info) {
  // Items are added in file order: main header, each tile-part, then EOC, which our reader keeps
  // apart from the tile-parts' markers. The segment length leaves out the two marker bytes, so a
  // QCD of length 4 is listed as 6. For a tile-part at 100 of length 78 with its SOD at 112, the
  // SOD entry is 100 + 78 - 112 = 66: the marker and 64 data bytes.
  std::vector<Item> items;
  for (const J2KMarkerSegment& m : info.mainMarkers)
    items.push_back({markerName(m.marker), m.offset, int64_t(m.length) + 2, 0});
  for (const J2KTilePart& part : info.tileParts)
    for (const J2KMarkerSegment& m : part.markers)
      items.push_back({markerName(m.marker), m.offset,
                       m.marker == J2K_MARKER_SOD ? part.offset + part.length - m.offset : int64_t(m.length) + 2, 0});
  if (info.hasEOC)
    items.push_back({"EOC", info.eocOffset, 2, 0});
  return items;
}

// Needs a dump holding a SIZ and a COD: at() throws on a missing field, so an absent value fails
// the test rather than comparing as empty.
void expectSameCodingValues(const Dump& dump, const J2KCodestreamInfo& info, const std::string& name) {
  EXPECT_EQ(dump.siz.at("Xsiz"), std::to_string(info.xsiz)) << name;
  EXPECT_EQ(dump.siz.at("Ysiz"), std::to_string(info.ysiz)) << name;
  EXPECT_EQ(dump.siz.at("XOsiz"), std::to_string(info.xosiz)) << name;
  EXPECT_EQ(dump.siz.at("XTsiz"), std::to_string(info.xtsiz)) << name;
  EXPECT_EQ(dump.siz.at("YTsiz"), std::to_string(info.ytsiz)) << name;
  EXPECT_EQ(dump.siz.at("Csiz"), std::to_string(info.getNumComponents())) << name;
  for (int c = 0; c < info.getNumComponents(); ++c) {
    const J2KComponentSize& comp = info.components[size_t(c)];
    // Ssiz holds the depth minus one, with the top bit set for signed samples: 8-bit unsigned
    // gives 7, 16-bit signed gives 15 | 128 = 143.
    EXPECT_EQ(dump.siz.at("Ssiz" + std::to_string(c)), std::to_string((comp.depth - 1) | (comp.isSigned ? 0x80 : 0)))
        << name;
  }
  EXPECT_EQ(dump.cod.at("Scod"), std::to_string(info.cod.scod)) << name;
  EXPECT_EQ(dump.cod.at("SGcod_Progress"), std::to_string(info.cod.order)) << name;
  EXPECT_EQ(dump.cod.at("SGcod_NumLayers"), std::to_string(info.cod.layers)) << name;
  EXPECT_EQ(dump.cod.at("SGcod_MCT"), std::to_string(info.cod.mct)) << name;
  EXPECT_EQ(dump.cod.at("SPcod_NumDecompositions"), std::to_string(info.cod.levels)) << name;
  // Our reader keeps the real exponent while the file stores it less two, so a code-block width of
  // 64 is 6 here and 4 in the dump.
  EXPECT_EQ(dump.cod.at("SPcod_xcb_minus_2"), std::to_string(info.cod.xcb - 2)) << name;
  EXPECT_EQ(dump.cod.at("SPcod_ycb_minus_2"), std::to_string(info.cod.ycb - 2)) << name;
  EXPECT_EQ(dump.cod.at("SPcod_transformation"), std::to_string(info.cod.transform)) << name;
  // Size bytes follow in the COD only when precincts are explicit, one for each resolution. With 2
  // decomposition levels there are 3, hence the inclusive bound.
  if (info.cod.explicitPrecincts()) {
    for (int r = 0; r <= info.cod.levels; ++r)
      EXPECT_EQ(dump.cod.at("SPcod_Precincts" + std::to_string(r)), std::to_string(info.cod.precincts[size_t(r)]))
          << name << " resolution " << r;
  }
}

// Opens the file for reading. The checks are EXPECTs because a constructor cannot use the ASSERT
// forms, which return from the function; a failed open is therefore recorded and the test goes on.
struct Opened {
  KXIOFileStream stream;
  explicit Opened(const std::string& path) {
    EXPECT_EQ(stream.initialize(path.c_str(), "rb"), 0u);
    EXPECT_EQ(stream.open(), 0u);
  }
};

// For each set of creation options, GDAL writes a file and dumps it, then our box walk finds the
// codestream and our marker reader parses it. Both results must equal the dump.
TEST_F(GdalStructure, FilesOfGdalsDriverAgree) {
  GDALAllRegister();
  if (!GDALGetDriverByName("JP2OpenJPEG"))
    GTEST_SKIP() << "GDAL has no JP2OpenJPEG driver";
  struct Case {
    const char* name;
    int bands;
    std::vector<std::string> options;
    bool alpha;
  } cases[] = {
      {"plain", 1, {}, false},
      {"GMLJP2 and GeoJP2", 3, {"GMLJP2=YES", "GeoJP2=YES"}, false},
      {"JPX", 3, {"GMLJP2=YES", "GeoJP2=NO", "JPX=YES"}, false},
      {"alpha", 4, {"ALPHA=YES"}, true},
      {"metadata boxes", 1, {"WRITE_METADATA=YES", "MAIN_MD_DOMAIN_ONLY=NO"}, false},
      {"geo boxes after the codestream", 1, {"GEOBOXES_AFTER_JP2C=YES"}, false},
      {"tiles, precincts, PLT, TLM", 3,
       {"BLOCKXSIZE=32", "BLOCKYSIZE=32", "PRECINCTS={64,64},{32,32}", "PLT=YES", "TLM=YES", "RESOLUTIONS=3"}, false},
      {"lossy 9/7 with layers", 3, {"QUALITY=10,30", "REVERSIBLE=NO", "PROGRESSION=RPCL"}, false},
      {"raw codestream", 1, {"CODEC=J2K"}, false},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    // A raw codestream has no boxes, so this case skips the family checks and hands the marker
    // reader the whole file through start 0 and length -1.
    bool raw = c.options.size() == 1 && c.options[0] == "CODEC=J2K";
    std::string path = dir.file(std::string("f") + (raw ? ".j2k" : ".jp2"));
    kxt::writeGdalJp2(path, 100, 80, c.bands, c.options);
    Dump dump = gdalDump(path);
    ASSERT_FALSE(dump.markers.empty()) << c.name;
    Opened file(path);
    int64_t start = 0, length = -1;
    if (!raw) {
      J2KFamilySource family;
      ASSERT_EQ(family.open(file.stream), 0u) << c.name << ": " << getLastStatusString(50905);
      std::vector<Item> ours;
      char text[12];
      // The Item's string takes its own copy of the name, so one buffer can serve every record.
      for (const J2KBoxRecord& r : family.getBoxes())
        ours.push_back({j2kBoxTypeText(r.type, text), r.offset, r.length, r.depth});
      EXPECT_EQ(ours, dump.boxes) << c.name;
      ASSERT_EQ(family.countCodestreams(), 1) << c.name;
      start = family.getCodestream(0).offset;
      length = family.getCodestream(0).length;
      EXPECT_TRUE(family.getLayer0().hasColour) << c.name;
      EXPECT_EQ(family.getLayer0().numComponents, c.bands) << c.name;
      // With four bands, colours 0 to 2 must map to components 0 to 2, and each of them must take
      // component 3 as its opacity.
      if (c.alpha) {
        ASSERT_EQ(family.getLayer0().numColours, 3) << c.name;
        for (int colour = 0; colour < 3; ++colour) {
          EXPECT_EQ(family.getLayer0().colour[size_t(colour)].component, colour) << c.name;
          EXPECT_EQ(family.getLayer0().opacity[size_t(colour)].component, 3) << c.name;
        }
      }
    }
    J2KCodestreamInfo info;
    ASSERT_EQ(J2KMarkerReader::read(file.stream, start, length, true, info), 0u)
        << c.name << ": " << getLastStatusString(50905);
    EXPECT_EQ(ourMarkers(info), dump.markers) << c.name;
    expectSameCodingValues(dump, info, c.name);
  }
}

// Covers encoder settings directly, without boxes. No driver is registered, as the helper encodes
// the data and GDAL only dumps it; the bytes go through a file because the dump takes a path.
TEST_F(GdalStructure, OpenJpegCodestreamsAgree) {
  struct Case {
    const char* name;
    kxt::J2KEncodeOptions options;
  } cases[] = {
      {"8-bit one tile", {}},
      {"tiles levels layers LRCP", {.width = 90, .height = 70, .tileWidth = 32, .tileHeight = 32, .resolutions = 4,
                                    .layers = 3}},
      {"RLCP 9/7 colour transform", {.components = 3, .resolutions = 2, .order = 1, .irreversible = true, .mct = true}},
      {"RPCL no colour transform", {.components = 3, .order = 2}},
      {"PCRL precincts", {.width = 128, .height = 64, .resolutions = 3, .order = 3, .precincts = {64, 64, 32, 32}}},
      {"CPRL code-blocks", {.components = 2, .order = 4, .codeblockWidth = 16, .codeblockHeight = 128}},
      {"12-bit", {.depth = 12}},
      {"16-bit signed", {.depth = 16, .isSigned = true}},
      {"origin, PLT, TLM", {.width = 50, .height = 50, .tileWidth = 24, .tileHeight = 24, .originX = 7, .originY = 5,
                            .plt = true, .tlm = true}},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.file("c.j2k");
    kxt::Bytes codestream = kxt::encodeJ2K(c.options);
    kxt::writeFile(path, std::string(codestream.begin(), codestream.end()));
    Dump dump = gdalDump(path);
    ASSERT_FALSE(dump.markers.empty()) << c.name;
    Opened file(path);
    J2KCodestreamInfo info;
    ASSERT_EQ(J2KMarkerReader::read(file.stream, 0, -1, true, info), 0u) << c.name;
    EXPECT_EQ(ourMarkers(info), dump.markers) << c.name;
    expectSameCodingValues(dump, info, c.name);
  }
}

}  // namespace

namespace {

// Deterministic byte flips of a real file: every variant is either read or refused with
// a status, never a crash, an out-of-bounds read or a runaway allocation.
TEST_F(GdalStructure, MutatedFilesGiveStatuses) {
  GDALAllRegister();
  if (!GDALGetDriverByName("JP2OpenJPEG"))
    GTEST_SKIP() << "GDAL has no JP2OpenJPEG driver";
  kxt::TempDir dir;
  std::string path = dir.file("m.jp2");
  kxt::writeGdalJp2(path, 64, 48, 4, {"ALPHA=YES", "GMLJP2=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "TLM=YES"});
  std::string original = kxt::readFile(path);
  // The fixed seed gives the same variants on each run, so the round number in a failure message
  // is enough to reproduce it.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // The multiplication wraps modulo 2^32 by design. In such a generator the lowest bits repeat
    // after a few steps, and the callers take small remainders, so the low 8 bits are shifted out.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 1500; ++round) {
    kxt::Bytes bytes(original.begin(), original.end());
    int flips = 1 + int(next() % 4);
    // The right side of an assignment is evaluated first, so the new value is drawn before its
    // position and the sequence does not depend on the compiler. Two flips may hit the same byte.
    for (int f = 0; f < flips; ++f)
      bytes[next() % bytes.size()] = uint8_t(next());
    auto stream = kxt::memStream(bytes);
    J2KFamilySource family;
    KX_STATUS status = family.open(*stream);
    ASSERT_TRUE(status == 0 || status == 50905 || status == 50952) << round << ": " << status;
    // Codestreams are looked at only when the boxes were accepted. The damage may lie inside the
    // codestream, so the marker reader may still refuse it.
    for (int i = 0; status == 0 && i < family.countCodestreams(); ++i) {
      J2KCodestreamInfo info;
      KX_STATUS read = J2KMarkerReader::read(*stream, family.getCodestream(i).offset, family.getCodestream(i).length,
                                             true, info);
      ASSERT_TRUE(read == 0 || read == 50905) << round << ": " << read;
    }
    // Drops what a refused variant left on the status stack before the next round starts.
    KXUtilStatusData::clear();
  }
}

}  // namespace
