/*
 * Encodes generated pixel patterns to JP2 and JPX files and checks them by decoding with OpenJPEG
 * and GDAL, and by looking at marker segments and box bytes. encode() takes a stage through
 * JP2WriterManager to a file and lets a callback change the parameters between initialize and
 * write, while expected() works out the samples that must come back. codestreamOf() and scan()
 * turn the file into marker codes and bodies for the header checks. Two tests call the sample
 * packing and the layer ratio helper directly, without a file.
 */
#include "j2k/writers/JPCWriter.h"

#include <gtest/gtest.h>
#include <gdal.h>
#include <openjpeg.h>

#include <algorithm>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/kxi_colorSpace.h"
#include "image/kxi_scene.h"
#include "j2k/j2k_markerReader.h"
#include "j2k/writers/JP2WriterManager.h"
#include "j2k/writers/JPXWriterManager.h"
#include "support/kx_fileSpec.h"
#include "j2k/writers/JPCWriterParams.h"
#include "j2k/writers/j2k_openjpegEncoder.h"
#include "j2k_writersTesting.h"
#include "support/kxt_files.h"
#include "support/kxt_gdalFiles.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

using Planes = std::vector<std::vector<int32_t>>;

// Every component as OpenJPEG decodes the JP2 file.
Planes opjDecode(const std::string& path) { return kxt::opjDecode(path, true); }

// The pattern's samples as a component of that precision holds them (the low bits).
Planes expected(const kxt::PatternSpec& spec, unsigned precision) {
  bool isSigned = spec.dataType == KXI_DATATYPE_SINT8 || spec.dataType == KXI_DATATYPE_SINT16;
  // B is the sign bit's weight and M the mask of the kept bits. Adding B before the mask and
  // taking it off after extends the sign: at 12 bits, -2049 gives (-2049 + 2048) & 4095 = 4095,
  // less 2048 = 2047.
  int64_t B = int64_t(1) << (precision - 1), M = (int64_t(1) << precision) - 1;
  Planes planes(spec.bands);
  for (uint16_t b = 0; b < spec.bands; ++b)
    for (uint32_t y = 0; y < spec.height; ++y)
      for (uint32_t x = 0; x < spec.width; ++x) {
        int64_t s = int64_t(kxt::patternValue(spec.dataType, x, y, b));
        planes[b].push_back(int32_t(isSigned ? ((s + B) & M) - B : (s & M)));
      }
  return planes;
}

kxt::PatternSpec pattern(uint32_t w, uint32_t h, uint16_t bands, KXIDataType type, KXIColorSpace cs) {
  kxt::PatternSpec s;
  s.width = w;
  s.height = h;
  s.bands = bands;
  s.dataType = type;
  s.colorSpace = cs;
  return s;
}

using Configure = std::function<void(JPCWriterParams&)>;

// Passing identify as false leaves out the application identity for the tests of refusal. With
// keep, the caller's own writer is used and can be asked about its layers afterwards.
KX_STATUS encode(const kxt::PatternSpec& spec, const std::string& out, const Configure& configure = {},
                 bool identify = true, JP2WriterManager* keep = nullptr) {
  kxt::PatternReader* stage = kxt::PatternReader::create(spec);
  if (stage == nullptr) return 8;
  JP2WriterManager local;
  JP2WriterManager& writer = keep ? *keep : local;
  KX_STATUS status = writer.initialize(stage);
  // The samples are read later, in write, so the writer must hold its own reference to the stage
  // by now.
  stage->release();
  if (status != 0) return status;
  // Runs after initialize, so the defaults taken from the image cannot replace what the test
  // chooses.
  if (configure) configure(*writer.params());
  if (identify && (status = writer.setEncodingApplication("kxtest", "1.2", nullptr)) != 0) return status;
  if ((status = writer.setOutputFileSpec(out.c_str())) != 0) return status;
  return writer.write(KXIScene(0, 0, spec.width, spec.height, 1.0));
}

// The marker segments of the main header and the first tile-part headers, by code.
struct Markers {
  // A code and its body share an index only up to the first SOD, which adds a code but no body.
  // Looking up a body through a code's position is therefore valid for main header markers such as
  // COD and QCD, not for later ones.
  std::vector<uint16_t> codes;
  std::vector<std::vector<uint8_t>> bodies;
  int count(uint16_t code) const { return int(std::count(codes.begin(), codes.end(), code)); }
};

std::vector<uint8_t> codestreamOf(const std::string& file) {
  std::string bytes = kxt::readFile(file);
  // Takes everything after the first "jp2c" in the file, so it relies on the codestream box being
  // last and on no earlier box containing those letters.
  size_t at = bytes.find("jp2c");
  if (at == std::string::npos) return {};
  return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at + 4), bytes.end());
}

// Walks the codestream marker by marker, skipping tile-part bodies through Psot.
Markers scan(const std::vector<uint8_t>& cs) {
  Markers m;
  // Starts behind the two-byte SOC marker, which has no length field.
  size_t at = 2;
  size_t tileEnd = 0;
  while (at + 4 <= cs.size()) {
    uint16_t code = uint16_t(cs[at] << 8 | cs[at + 1]);
    if (code == 0xFFD9) {
      m.codes.push_back(code);
      break;
    }
    if (code == 0xFF93) {  // SOD: jump to the tile-part's end
      m.codes.push_back(code);
      // Packet data has no segment structure to walk, so the scan goes straight to the end noted
      // from the last SOT.
      at = tileEnd;
      continue;
    }
    // The length counts its own two bytes but not the marker. The body therefore starts at 4 and
    // ends at 2 + length; an SOT of length 10 has 8 bytes of body.
    size_t length = size_t(cs[at + 2] << 8 | cs[at + 3]);
    m.codes.push_back(code);
    m.bodies.emplace_back(cs.begin() + std::ptrdiff_t(at + 4), cs.begin() + std::ptrdiff_t(at + 2 + length));
    if (code == 0xFF90) {
      // Psot follows the marker, the length and the tile index, two bytes each, and counts from
      // the first byte of the SOT marker. The casts keep the shift of the top byte out of signed
      // int.
      uint32_t psot = uint32_t(cs[at + 6]) << 24 | uint32_t(cs[at + 7]) << 16 | uint32_t(cs[at + 8]) << 8 | cs[at + 9];
      tileEnd = at + psot;
    }
    at += 2 + length;
  }
  return m;
}

}  // namespace

class JPCEncode : public testing::Test {
protected:
  kxt::TempDir dir;
};

// None of the cases turns on the 9/7 wavelet, so every sample must come back exactly whatever the
// tiling, order, precincts or layers. Cases with gdal set to false are compared through OpenJPEG
// alone.
TEST_F(JPCEncode, LosslessTableDecodesToTheSourceSamples) {
  struct Case {
    const char* name;
    kxt::PatternSpec spec;
    Configure configure;
    unsigned precision;  // 0: the data type's
    bool gdal;
  } cases[] = {
      {"gray u8 untiled", pattern(61, 37, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), {}, 0, true},
      {"rgb u8 tiled", pattern(100, 70, 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB),
       [](JPCWriterParams& p) {
         // The code-block is made small first, so that the small tile asked for next can hold it.
         p.setCodeblockSize(16, 16);
         p.setTileSize(32, 32);
       },
       0, true},
      {"rgba u8 ycc", pattern(50, 40, 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGBA),
       [](JPCWriterParams& p) { p.setUsingYCbCr(true); }, 0, true},
      {"multiband u16 RLCP", pattern(40, 30, 5, KXI_DATATYPE_UINT16, KXI_COLORSPACE_MULTISPECTRAL),
       [](JPCWriterParams& p) { p.setProgressionOrder(J2K_ORDER_RLCP); }, 0, true},
      {"gray s8 RPCL precincts", pattern(64, 64, 1, KXI_DATATYPE_SINT8, KXI_COLORSPACE_GRAYSCALE),
       [](JPCWriterParams& p) {
         // Local arrays are enough here, since setPrecincts copies them.
         const int w[] = {32, 16}, h[] = {32, 16};
         p.setPrecincts(w, h, 2);
         p.setProgressionOrder(J2K_ORDER_RPCL);
       },
       0, false},
      {"gray s16 PCRL code-blocks", pattern(70, 50, 1, KXI_DATATYPE_SINT16, KXI_COLORSPACE_GRAYSCALE),
       [](JPCWriterParams& p) {
         p.setCodeblockSize(16, 32);
         p.setProgressionOrder(J2K_ORDER_PCRL);
       },
       0, false},
      {"u16 precision 12 CPRL levels 2", pattern(45, 33, 1, KXI_DATATYPE_UINT16, KXI_COLORSPACE_GRAYSCALE),
       [](JPCWriterParams& p) {
         // The source type has 16 bits, so the expected samples are the low 12 of each.
         p.setPrecision(12);
         p.setNumZoomLevels(2);
         p.setProgressionOrder(J2K_ORDER_CPRL);
       },
       12, true},
      {"rgb u8 tiled layers 20", pattern(64, 48, 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB),
       [](JPCWriterParams& p) {
         p.setCodeblockSize(8, 8);
         p.setTileSize(40, 24);
         p.setLayers(20);
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("lossless.jp2");
    ASSERT_EQ(encode(c.spec, out, c.configure), 0u);
    unsigned precision = c.precision ? c.precision
                                     : (c.spec.dataType == KXI_DATATYPE_UINT8 || c.spec.dataType == KXI_DATATYPE_SINT8 ? 8 : 16);
    Planes want = expected(c.spec, precision);
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole planes of samples.
    EXPECT_TRUE(opjDecode(out) == want);
    if (c.gdal) EXPECT_TRUE(kxt::gdalReadBands(out) == want);
  }
}

TEST_F(JPCEncode, LayoutAndHeaderAsAsked) {
  std::string out = dir.file("layout.jp2");
  ASSERT_EQ(encode(pattern(64, 64, 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB), out,
                   [](JPCWriterParams& p) {
                     // The order of these two calls matters. Under the default code-block a small
                     // tile side is raised to 64, but after this call 32 x 32 stands, as the four
                     // tiles counted below confirm.
                     p.setCodeblockSize(32, 32);
                     p.setTileSize(32, 32);
                     // Three levels make four resolutions, so splitting by resolution gives each
                     // of the four tiles four tile-parts.
                     p.setNumZoomLevels(3);
                     p.setLayers(3);
                     p.setProgressionOrder(J2K_ORDER_RLCP);
                     p.setTilePartFlags(J2K_TILEPART_R);
                     p.setPLTMarkersUsed(true);
                     p.setTilePartLengthMarkers(1);
                     p.setEmitComments(false);
                   }),
            0u);
  std::vector<uint8_t> cs = codestreamOf(out);
  Markers m = scan(cs);
  EXPECT_EQ(m.count(0xFF64), 0);  // no comment, OpenJPEG's included
  EXPECT_EQ(m.count(0xFF55), 1);  // TLM
  EXPECT_EQ(m.count(0xFF90), 4 * 4);  // four tiles, a tile-part per resolution
  // A long list of packet lengths may need several PLT segments in one tile-part, so the count is
  // only bounded from below.
  EXPECT_GE(m.count(0xFF58), m.count(0xFF90));   // PLT in every tile-part
  std::string text(cs.begin(), cs.end());
  EXPECT_EQ(text.find("OpenJPEG"), std::string::npos);

  // The same search on a file with default settings does find the comment, so its absence above is
  // due to setEmitComments(false).
  ASSERT_EQ(encode(pattern(32, 32, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), out), 0u);
  std::string withComments(kxt::readFile(out));
  EXPECT_NE(withComments.find("Created by OpenJPEG"), std::string::npos);
}

TEST_F(JPCEncode, GrayWithAlphaHeaderAndApplicationBox) {
  std::string out = dir.file("ga.jp2");
  ASSERT_EQ(encode(pattern(20, 10, 2, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALEALPHA), out), 0u);
  std::string file = kxt::readFile(out);
  size_t colr = file.find("colr");
  ASSERT_NE(colr, std::string::npos);
  // Behind the type come the method, precedence and approximation bytes, then a four-byte colour
  // space. Offset 4 is thus the method, 1 for an enumerated space, and offset 10 is the low byte
  // of the number, 17 for greyscale.
  EXPECT_EQ(uint8_t(file[colr + 4]), 1);
  EXPECT_EQ(uint8_t(file[colr + 10]), 17);
  size_t cdef = file.find("cdef");
  ASSERT_NE(cdef, std::string::npos);
  // Two channels: 0 colour of association 1, 1 opacity of the whole image.
  const uint8_t want[] = {0, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0};
  // The content is a two-byte count and two entries of six bytes, 14 bytes in all, which start
  // right behind the four-character type.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + std::ptrdiff_t(cdef + 4), file.begin() + std::ptrdiff_t(cdef + 18)),
            std::vector<uint8_t>(std::begin(want), std::end(want)));
  EXPECT_NE(file.find("kxtest"), std::string::npos);
}

// Each refusal must come with its own status and leave no file. The cases share one path, so a
// file left by one would also fail those after it.
TEST_F(JPCEncode, RefusedWrites) {
  struct Case {
    const char* name;
    kxt::PatternSpec spec;
    Configure configure;
    bool identify;
    KX_STATUS status;
  } cases[] = {
      {"no application identity", pattern(16, 16, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), {}, false,
       KX_STS_J2KNoApplication},
      {"float samples", pattern(16, 16, 1, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_GRAYSCALE), {}, true,
       KX_STS_J2KUnsupportedDatatype},
      {"region of interest", pattern(16, 16, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE),
       [](JPCWriterParams& p) {
         p.setROIRect(KXIScene(2, 2, 4, 4, 1.0), true);
         p.setROIMode(JPCWriterParams::ROI_MAXSHIFT);
       },
       true, 50002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("refused.jp2");
    EXPECT_EQ(encode(c.spec, out, c.configure, c.identify), c.status);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

// The writer takes up to 100 layers and refuses 101. The parameter object itself accepts far more,
// so this limit shows only as the status of write.
TEST_F(JPCEncode, LayerCountsAndRatio) {
  for (unsigned layers : {1u, 20u, 100u}) {
    SCOPED_TRACE(layers);
    std::string out = dir.file("layers.jp2");
    JP2WriterManager writer;
    ASSERT_EQ(encode(pattern(64, 64, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), out,
                     [&](JPCWriterParams& p) { p.setLayers(layers); }, true, &writer),
              0u);
    EXPECT_EQ(writer.getNumLayers(), layers);
    Markers m = scan(codestreamOf(out));
    ASSERT_FALSE(m.bodies.empty());
    // COD: Scod, order, layers (16 bits)
    size_t cod = size_t(std::find(m.codes.begin(), m.codes.end(), uint16_t(0xFF52)) - m.codes.begin());
    // A missing COD gives the size of codes as the index, which is never below the size of bodies,
    // so this check also covers the marker not being found.
    ASSERT_LT(cod, m.bodies.size());
    EXPECT_EQ(unsigned(m.bodies[cod][2] << 8 | m.bodies[cod][3]), layers);
  }
  std::string refused = dir.file("101.jp2");
  EXPECT_EQ(encode(pattern(64, 64, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), refused,
                   [](JPCWriterParams& p) { p.setLayers(101); }),
            KX_STS_J2KBadLayers);
  EXPECT_NE(access(refused.c_str(), F_OK), 0);

  // 9/7 at ratio 10 of a 256 x 256 RGB image: the codestream lands near its budget.
  std::string out = dir.file("ratio.jp2");
  JP2WriterManager writer;
  ASSERT_EQ(encode(pattern(256, 256, 3, KXI_DATATYPE_UINT8, KXI_COLORSPACE_RGB), out,
                   [](JPCWriterParams& p) {
                     p.setWavelet97(true);
                     p.setCompressionRatio(10.0f);
                   },
                   true, &writer),
            0u);
  // The budget is 196608 bytes / 10, about 19661, and the tolerance allows roughly 16712 to 22610.
  // The 9/7 wavelet loses data, so the size is checked here and not the samples.
  double budget = 256.0 * 256 * 3 / 10;
  double size = double(codestreamOf(out).size());
  EXPECT_NEAR(size / budget, 1.0, 0.15) << size;
}

// A value too wide for the component wraps and is not clamped: 0x1234 at 12 bits keeps 0x234, and
// -2049 becomes 2047. Values that fit, such as -5 in 4 signed bits, must come through unchanged.
TEST(J2KEncodeSamples, PackKeepsTheLowBits) {
  struct Case {
    int32_t sample;
    unsigned srcBytes;
    bool srcSigned;
    unsigned precision;
    bool componentSigned;
    int64_t value;
  } cases[] = {
      {0x1234, 2, false, 12, false, 0x234}, {-1, 2, true, 12, true, -1},      {-2049, 2, true, 12, true, 2047},
      {200, 1, false, 8, false, 200},       {-128, 1, true, 8, true, -128},    {-5, 1, true, 4, true, -5},
      {70000, 4, false, 32, false, 70000},  {INT32_MIN, 4, true, 32, true, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    uint8_t in[4], out[4] = {};
    std::memcpy(in, &c.sample, 4);
    // Narrowing the value first, instead of taking the first bytes of the int, gives the right
    // input in either byte order.
    if (c.srcBytes == 2) {
      int16_t v = int16_t(c.sample);
      std::memcpy(in, &v, 2);
    } else if (c.srcBytes == 1) {
      in[0] = uint8_t(c.sample);
    }
    j2kPackSamples(in, c.srcBytes, c.srcBytes, c.srcSigned, 1, c.precision, c.componentSigned, out);
    int64_t got;
    // The output width follows the precision, not the source type. Reading the whole container
    // also checks the bits above the precision: a 12-bit -1 held in two bytes must be 0xFFFF, as
    // 0x0FFF would read as 4095.
    switch (j2kEncodeSampleBytes(c.precision)) {
      case 1: got = c.componentSigned ? int64_t(int8_t(out[0])) : out[0]; break;
      case 2: {
        uint16_t u;
        std::memcpy(&u, out, 2);
        got = c.componentSigned ? int64_t(int16_t(u)) : u;
        break;
      }
      default: {
        uint32_t u;
        std::memcpy(&u, out, 4);
        got = c.componentSigned ? int64_t(int32_t(u)) : u;
      }
    }
    EXPECT_EQ(got, c.value);
  }
}

// A 0 asks for no particular ratio. With {0, 0, 10} each earlier layer doubles the next, giving 20
// and 40. With {40, 0, 10} the gap takes the geometric mean, the root of 40 x 10 = 20. A final 0
// stays 0, which leaves the last layer without a limit.
TEST(J2KEncodeSamples, LayerRatiosFallAndEndAsAsked) {
  struct Case {
    std::vector<float> asked;
    std::vector<float> want;  // exact where the rule fixes it, else 0 for "between"
  } cases[] = {
      {{0}, {0}},
      {{10}, {10}},
      {{0, 0, 10}, {40, 20, 10}},
      {{40, 0, 10}, {40, 20, 10}},
  };
  for (const Case& c : cases) {
    std::vector<float> got = j2kSpreadLayerRatios(c.asked);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-3) << i;
  }
  std::vector<float> lossless = j2kSpreadLayerRatios(std::vector<float>(20, 0.0f));
  EXPECT_EQ(lossless.back(), 0.0f);
  // The loop stops before the last entry, whose 0 is not a ratio; the 19 before it must fall
  // strictly and still end above 1.
  for (size_t i = 1; i + 1 < lossless.size(); ++i) EXPECT_LT(lossless[i], lossless[i - 1]);
  EXPECT_GT(lossless[lossless.size() - 2], 1.0f);
}

TEST_F(JPCEncode, JPXFileFromAStage) {
  struct Case {
    const char* name;
    bool identify;
    KX_STATUS status;
  } cases[] = {{"identified", true, 0}, {"no application identity", false, KX_STS_J2KNoApplication}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxt::PatternSpec spec = pattern(48, 40, 3, KXI_DATATYPE_UINT16, KXI_COLORSPACE_RGB);
    kxt::PatternReader* stage = kxt::PatternReader::create(spec);
    ASSERT_NE(stage, nullptr);
    // The two cases use different names, so the file of the first cannot be mistaken for output of
    // the refused second.
    std::string out = dir.file(c.identify ? "identified.jpx" : "anonymous.jpx");
    KXFileSpec target(out.c_str());
    {
      // The block destroys the writer before the stage is released and the file is examined. The
      // target is given to the constructor here, and parameters are reached by the index of the
      // added stage.
      JPXWriterManager writer(&target);
      ASSERT_EQ(writer.initialize(), 0u);
      ASSERT_EQ(writer.addImageStage(stage), 0u);
      writer.params(0)->setProgressionOrder(J2K_ORDER_RPCL);
      if (c.identify) ASSERT_EQ(writer.setEncodingApplication("kxtest", "2.0", "extra"), 0u);
      EXPECT_EQ(writer.write(), c.status);
    }
    stage->release();
    if (c.status != 0) {
      EXPECT_NE(access(out.c_str(), F_OK), 0);
      continue;
    }
    std::string file = kxt::readFile(out);
    // The signature box takes 12 bytes and the header of the file type box 8, so the brand starts
    // at byte 20.
    EXPECT_EQ(file.substr(20, 4), "jpx ");
    Planes want = expected(spec, 16);
    EXPECT_TRUE(opjDecode(out) == want);
    EXPECT_TRUE(kxt::gdalReadBands(out) == want);
  }
}

// OpenJPEG writes 2 guard bits; the reversible exponents then follow the rule for the
// guard bits written: LL = B, HL and LH = B + 1, HH = B + 2 (B the precision).
TEST_F(JPCEncode, ReversibleExponentsFollowTheGuardBits) {
  struct Case {
    const char* name;
    kxt::PatternSpec spec;
    unsigned precision;
  } cases[] = {{"u8", pattern(40, 40, 1, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALE), 8},
               {"u16 at 12", pattern(40, 40, 1, KXI_DATATYPE_UINT16, KXI_COLORSPACE_GRAYSCALE), 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("qcd.jp2");
    ASSERT_EQ(encode(c.spec, out,
                     [&](JPCWriterParams& p) {
                       p.setPrecision(c.precision);
                       p.setNumZoomLevels(3);
                     }),
              0u);
    Markers m = scan(codestreamOf(out));
    size_t qcd = size_t(std::find(m.codes.begin(), m.codes.end(), uint16_t(0xFF5C)) - m.codes.begin());
    ASSERT_LT(qcd, m.bodies.size());
    const std::vector<uint8_t>& body = m.bodies[qcd];
    // One byte of style, one for LL and three for each of the three levels make 11. Without
    // quantisation a subband takes a single byte.
    ASSERT_EQ(body.size(), 1u + 1 + 3 * 3);
    EXPECT_EQ(body[0] >> 5, 2);       // guard bits
    EXPECT_EQ(body[0] & 0x1F, 0);     // no quantisation
    // The exponent sits in the upper five bits, hence the shift by 3. At 8 bits the expected
    // values are 8 for LL, then 9, 9, 10 for each level.
    EXPECT_EQ(body[1] >> 3, int(c.precision));
    for (int level = 0; level < 3; ++level) {
      // Each level holds HL, LH and HH in that order, so level 0 uses bytes 2, 3, 4 and level 2
      // uses bytes 8, 9, 10, the last of the body.
      EXPECT_EQ(body[2 + 3 * level] >> 3, int(c.precision + 1));
      EXPECT_EQ(body[3 + 3 * level] >> 3, int(c.precision + 1));
      EXPECT_EQ(body[4 + 3 * level] >> 3, int(c.precision + 2));
    }
  }
}
