/*
 * Checks the ZBQG metadata payload in both directions: chunks added to an MDBox are written to
 * bytes, and bytes are read into a fresh MDBox that is then queried. Small builders also put
 * payloads together by hand from a 16-byte header, chunks and an end chunk, so that damaged input
 * can be tried. ReadMDBox answers 0 for a complete payload, 1 for an unknown chunk type, 2 for a
 * cut or inconsistent structure and 0xFFFFFFFF without the tag. Chunks read before an error stay
 * available.
 */
#include "j2k/MDBox.h"

#include <cstring>

#include "j2k/j2k_support.h"
#include "support/kx_utilException.h"
#include "support/kxt_files.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;
using kxt::Bytes;

namespace {

// The length goes in as 0, so it is purely a result here. It must equal what GetMDBoxLen
// announced, since the buffer was sized by that.
Bytes payloadOf(const MDBox& box) {
  Bytes bytes(box.GetMDBoxLen());
  uint32_t length = 0;
  EXPECT_TRUE(box.WriteMDBox(bytes.data(), length));
  EXPECT_EQ(length, bytes.size());
  return bytes;
}

// The payload is little-endian, unlike the JP2 boxes around it.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A chunk is a type byte, a second byte, a 32-bit data length and the data, so it takes 6 bytes
// more than its data. The second byte is 0 here while WriteMDBox puts 1 for a geo chunk; reading
// accepts both.
Bytes chunk(uint8_t type, const Bytes& data) { return kxt::concat({{type, 0}, le32(uint32_t(data.size())), data}); }

// Header of a payload: version, 8 feature bytes, count and box flag.
Bytes header(uint16_t version, uint8_t count, uint8_t feature0 = 0) {
  // The version goes low byte first, so 0x1407 becomes 07 14. The parts add up to 4 + 2 + 8 + 2 =
  // 16 bytes.
  return kxt::concat({kxt::text("ZBQG"), {uint8_t(version), uint8_t(version >> 8)}, {feature0, 0, 0, 0, 0, 0, 0, 0},
                      {count, 0x5A}});
}

// Type 0xFF with a data length of zero closes the payload.
const Bytes kEnd = {0xFF, 0, 0, 0, 0, 0};

// The size is 16 for the header, 6 + 48 for the geo chunk with its six doubles, and 6 for the end
// chunk.
TEST(MDBox, OneGeoChunkMakesA76BytePayload) {
  MDBox box;
  uint8_t major, minor, build;
  MDBox::GetCurrentVersionNo(major, minor, build);
  box.SetVersionNo(major, minor, build);
  box.SetZBQFeatures();
  // Feature 1 is the one that was set, so clearing it leaves the eight zero feature bytes expected
  // below.
  EXPECT_TRUE(box.UnsetZBQFeature(1));
  box.AddMDChunk(new GeoMDChunk(0, 500000.5, 4200000.25, 30.0, -30.0, 0.0, 0.0));
  Bytes payload = payloadOf(box);
  ASSERT_EQ(payload.size(), 76u);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 16),
            kxt::concat({kxt::text("ZBQG"), {0x07, 0x14}, Bytes(8, 0), {1, 0}}));
  EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 22), (Bytes{0, 1, 48, 0, 0, 0}));
  EXPECT_EQ(Bytes(payload.end() - 6, payload.end()), kEnd);
  // The data begins with the x resolution, although the constructor takes the position first.
  // Offset 22 is the payload header plus the chunk header.
  double xres;
  std::memcpy(&xres, payload.data() + 22, 8);  // little-endian host
  EXPECT_EQ(xres, 30.0);
}

// The last two cases use values that differ in size or sign, so swapped fields show up. The
// doubles must come back exactly.
TEST(MDBox, GeoNumbersRoundTripInTheirNamedPlaces) {
  struct Case {
    double x, y, xres, yres, xrot, yrot;
  } cases[] = {
      {0.5, 0.5, 1, -1, 0, 0},
      {-120.25, 45.75, 0.001, -0.5, 0.0002, -0.0003},
      {1e6, -1e6, 2.5, 2.5, 1.5, -1.5},
  };
  for (const Case& c : cases) {
    MDBox written(new GeoMDChunk(0, c.x, c.y, c.xres, c.yres, c.xrot, c.yrot));
    Bytes payload = payloadOf(written);
    MDBox read;
    ASSERT_EQ(read.ReadMDBox(payload.data(), uint32_t(payload.size())), 0u);
    ASSERT_TRUE(read.HasGeoMDChunk());
    double xres, yres, xrot, yrot, x, y;
    ASSERT_TRUE(read.GetGeoData(xres, yres, xrot, yrot, x, y));
    EXPECT_EQ(xres, c.xres);
    EXPECT_EQ(yres, c.yres);
    EXPECT_EQ(xrot, c.xrot);
    EXPECT_EQ(yrot, c.yrot);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(read.GetFeatureFlags()[0], 1);
  }
  double v[6];
  MDBox::GetDefaultGeoData(v[0], v[1], v[2], v[3], v[4], v[5]);
  EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{1, -1, 0, 0, 0.5, 0.5}));
}

TEST(MDBox, ReadResults) {
  Bytes geo = chunk(0, Bytes(48, 0));
  Bytes user = chunk(1, kxt::text("user"));
  Bytes current = header(0x1407, 1);
  // The chunk length 0xFFFFFFF0 added to the data offset 22 wraps to 6 in 32 bits, so a bounds
  // check on the sum would accept it. An unknown type ends the reading at once, which is why the
  // geo chunk after type 3 is not found.
  struct Case {
    const char* name;
    Bytes payload;
    uint32_t result;
    bool geoChunk;
  } cases[] = {
      {"geo chunk", kxt::concat({current, geo, kEnd}), 0, true},
      {"user then geo", kxt::concat({header(0x1407, 2), user, geo, kEnd}), 0, true},
      {"count 2, one chunk", kxt::concat({header(0x1407, 2), geo, kEnd}), 2, true},
      {"type 3 first", kxt::concat({header(0x1407, 2), chunk(3, Bytes(5, 1)), geo, kEnd}), 1, false},
      {"no tag", kxt::concat({kxt::text("ZBQH"), Bytes(20, 0)}), 0xFFFFFFFFu, false},
      {"three bytes", kxt::text("ZBQ"), 0xFFFFFFFFu, false},
      {"header cut to 10 bytes", Bytes(current.begin(), current.begin() + 10), 2, false},
      {"geo data of 47 bytes", kxt::concat({current, chunk(0, Bytes(47, 0)), kEnd}), 2, false},
      {"chunk length past the end", kxt::concat({current, {0, 1}, le32(0xFFFFFFF0u), Bytes(48, 0), kEnd}), 2, false},
      {"end chunk missing", kxt::concat({current, geo}), 2, true},
      {"bytes after the end chunk", kxt::concat({current, geo, kEnd, {0}}), 2, true},
      {"chunk header cut off", kxt::concat({current, {0, 1, 48}}), 2, false},
      {"old version", kxt::concat({header(0x1032, 9), Bytes(14, 0), {1, 0x77}, geo, kEnd}), 0, true},
      {"old version cut to 20 bytes", kxt::concat({header(0x1032, 1), Bytes(4, 0)}), 2, false},
  };
  for (const Case& c : cases) {
    MDBox box;
    EXPECT_EQ(box.ReadMDBox(c.payload.data(), uint32_t(c.payload.size())), c.result) << c.name;
    EXPECT_EQ(box.HasGeoMDChunk(), c.geoChunk) << c.name;
  }
  MDBox old;
  // Version 0x1032 has a longer header: the count 9 at the usual place is ignored, and the real
  // count and flag follow 14 bytes later, 32 bytes in all. Hence the flag 0x77 and not 0x5A. The
  // version reads as 1, 0 and 0x32 = 50, giving 10050.
  Bytes oldPayload = kxt::concat({header(0x1032, 9), Bytes(14, 0), {1, 0x77}, geo, kEnd});
  ASSERT_EQ(old.ReadMDBox(oldPayload.data(), uint32_t(oldPayload.size())), 0u);
  EXPECT_EQ(old.GetBoxFlag(), 0x77);
  uint8_t major, minor, build;
  old.GetVersionNo(major, minor, build);
  EXPECT_EQ(major * 10000 + minor * 100 + build, 10050);
}

TEST(MDBox, FeatureFlags) {
  // Feature n is bit n - 1, so 0x81 holds features 1 and 8. Unsetting returns true only if the
  // feature was set, and numbers outside 1 to 64 are refused.
  Bytes payload = kxt::concat({header(0x1407, 0, 0x81), kEnd});
  MDBox box;
  ASSERT_EQ(box.ReadMDBox(payload.data(), uint32_t(payload.size())), 0u);
  EXPECT_TRUE(box.UnsetZBQFeature(8));
  EXPECT_EQ(box.GetFeatureFlags()[0], 0x01);
  EXPECT_FALSE(box.UnsetZBQFeature(8));
  EXPECT_FALSE(box.UnsetZBQFeature(0));
  EXPECT_FALSE(box.UnsetZBQFeature(65));
  EXPECT_TRUE(box.UnsetZBQFeature(1));
  EXPECT_EQ(box.GetFeatureFlags()[0], 0);
  MDBox fresh(0);
  EXPECT_EQ(fresh.GetFeatureFlags()[0], 1);
}

TEST(MDBox, UserAndCommandLineChunks) {
  kxt::TempDir dir;
  std::string path = dir.file("user.bin");
  kxt::writeFile(path, "user metadata");
  MDBox box;
  box.AddMDChunk(new UserMDChunk(1, path.c_str()));
  box.AddMDChunk(new CmdLineMDChunk(2, "zbamend -x"));
  box.AddMDChunk(new OpSysMDChunk(7));
  EXPECT_EQ(box.GetMDBoxLen(), 22u + 6 + 13 + 6 + 11 + 6);
  Bytes payload = payloadOf(box);
  MDBox read;
  // The type-7 chunk is of no known kind.
  EXPECT_EQ(read.ReadMDBox(payload.data(), uint32_t(payload.size())), 1u);
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  ASSERT_TRUE(read.GetUserMetadata(length, data));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "user metadata");
  ASSERT_TRUE(read.GetCmdLineMetadata(length, data));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), std::string("zbamend -x", 11));
  // Chunks are deleted by type, and type 1 is the user chunk.
  read.DelMDChunk(1);
  EXPECT_FALSE(read.GetUserMetadata(length, data));
  try {
    // The file is read in the constructor, so a missing one throws there.
    UserMDChunk missing(1, dir.file("missing").c_str());
    FAIL() << "no exception";
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 50980u);
  }
}

}  // namespace
