/*
 * Checks JPEG output by decoding it twice, with the project's own reader and with GDAL, and checks
 * how the writer reacts to unsuitable input, bad samples, failing streams and odd quality values.
 * Pixels come from a synthetic reader, either directly or through a dynamic range filter that
 * brings 16-bit samples into 12 bits. Because the format is lossy, the two decoders are compared
 * exactly with each other, but the source only by average error. Failing writes are also checked
 * for what they leave behind, both on disk and in the writer.
 */
#include "apps/export/JpegImageWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/export/TIFFImageWriter.h"
#include "apps/export/exportTestUtil.h"
#include "apps/export/kxi_dynamicRangeFilter.h"
#include "readers/JpegImageReader.h"
#include "support/kx_utilStatusData.h"
#include "support/kxt_files.h"
#include "support/kxt_metadataFixtures.h"
#include "support/kxt_patternReader.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;

namespace {

kxt::PatternSpec pattern(uint16_t bands, KXIDataType type, KXIColorSpace cs = KXI_COLORSPACE_INVALID) {
  kxt::PatternSpec spec;
  spec.width = 45;
  spec.height = 31;
  spec.bands = bands;
  spec.dataType = type;
  spec.colorSpace = cs;
  spec.stripHeight = 7;
  spec.minMag = 0.5;
  return spec;
}

// 16-bit samples squeezed into 0..4095 by our own filter.
RC<KXIImageStage> twelveBit(uint16_t bands) {
  auto reader = kxt::makePatternReader(pattern(bands, KXI_DATATYPE_UINT16));
  KXIDynamicRangeFilter* filter = KXIDynamicRangeFilter::create();
  KXIPixel lo(reader->getPixelProps()), hi(reader->getPixelProps());
  lo.setSampleValuesUint16(uint16_t(0));
  hi.setSampleValuesUint16(uint16_t(4095));
  EXPECT_EQ(filter->initialize(reader.get(), nullptr, nullptr, lo, hi), KX_STS_Success);
  // The RC has to take its reference before release() gives up the one from create(). In the other
  // order the count could reach zero and leave the RC with a dangling pointer.
  RC<KXIImageStage> stage(filter);
  filter->release();
  return stage;
}

// Passes quality on unchecked, since the writer itself replaces values outside its range. The
// default of 0 therefore means the writer's standard quality.
KX_STATUS writeJpeg(KXIImageStage* stage, const std::string& path, const KXIScene& scene, int quality = 0) {
  JpegImageWriter writer;
  KX_STATUS status = writer.initialize(stage, quality, 0);
  if (status == KX_STS_Success) status = writer.setOutputFileSpec(path.c_str());
  return status != KX_STS_Success ? status : writer.write(scene);
}

// Returns an empty list when the reader can't open the file, so the caller has to check the band
// count before indexing.
std::vector<std::vector<double>> ourDecode(const std::string& path) {
  JpegImageReader* reader = JpegImageReader::create();
  std::vector<std::vector<double>> bands;
  if (reader->initialize(KXFileSpec(path.c_str()), false) == KX_STS_Success)
    bands = kxe::decode(*reader, KXIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0));
  reader->release();
  return bands;
}

}  // namespace

TEST(JpegImageWriter, GDALDecodesWhatWeDecode) {
  struct Case {
    const char* name;
    RC<KXIImageStage> stage;
    bool eightBit;
  };
  const Case cases[] = {
      {"8-bit gray", RC<KXIImageStage>(kxt::makePatternReader(pattern(1, KXI_DATATYPE_UINT8)).get()), true},
      {"8-bit rgb", RC<KXIImageStage>(kxt::makePatternReader(pattern(3, KXI_DATATYPE_UINT8)).get()), true},
      {"12-bit gray", twelveBit(1), false},
      {"12-bit rgb", twelveBit(3), false},
  };
  kxt::TempDir dir;
  for (const Case& c : cases) {
    for (const KXIScene& scene : {KXIScene(0, 0, 45, 31, 1.0), KXIScene(2, 3, 17, 11, 0.5)}) {
      SCOPED_TRACE(testing::Message() << c.name << " mag " << scene.getMag());
      const std::string path = dir.file("out.jpg");
      ASSERT_EQ(writeJpeg(c.stage.get(), path, scene), KX_STS_Success);
      const auto ours = ourDecode(path);
      // These sizes must hold before the loops below index ours by the source's bands and samples.
      ASSERT_EQ(ours.size(), c.stage->getNumBands());
      ASSERT_EQ(ours[0].size(), size_t(scene.getNumCols() * scene.getNumRows()));
      const kxe::Raster raster = kxe::gdalRead(path, "JPEG");
      ASSERT_TRUE(raster.opened);
      EXPECT_EQ(raster.type, c.eightBit ? GDT_Byte : GDT_UInt16);
      EXPECT_EQ(raster.samples, ours);
      // Lossy, but close to the source on average.
      const auto source = kxe::decode(*c.stage, scene);
      double total = 0;
      size_t count = 0;
      for (size_t b = 0; b < source.size(); ++b)
        for (size_t i = 0; i < source[b].size(); ++i, ++count) total += std::fabs(source[b][i] - ours[b][i]);
      // Both limits are an eighth of the sample range: 32 of 256 for 8-bit and 512 of 4096 for
      // 12-bit.
      EXPECT_LT(total / double(count), c.eightBit ? 32 : 512);
    }
  }
}

TEST(JpegImageWriter, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    uint16_t bands;
    KXIDataType type;
    KXIColorSpace cs;
    KX_STATUS status;
  };
  // The signed and float rows use gray and RGB, which the writer accepts with other types, so the
  // data type alone has to cause their refusal.
  const Case cases[] = {
      {"16-bit rgba", 4, KXI_DATATYPE_UINT16, KXI_COLORSPACE_RGBA, KX_STS_WriterUnsupportedColorspace},
      {"gray alpha", 2, KXI_DATATYPE_UINT8, KXI_COLORSPACE_GRAYSCALEALPHA, KX_STS_WriterUnsupportedColorspace},
      {"cmyk", 4, KXI_DATATYPE_UINT8, KXI_COLORSPACE_CMYK, KX_STS_WriterUnsupportedColorspace},
      {"signed", 1, KXI_DATATYPE_SINT16, KXI_COLORSPACE_GRAYSCALE, KX_STS_WriterUnsupportedDatatype},
      {"float", 3, KXI_DATATYPE_FLOAT32, KXI_COLORSPACE_RGB, KX_STS_WriterUnsupportedDatatype},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = kxt::makePatternReader(pattern(c.bands, c.type, c.cs));
    JpegImageWriter writer;
    EXPECT_EQ(writer.initialize(reader.get(), 0, 0), c.status);
  }
}

// The 16-bit type itself is accepted when twelveBit's filter has limited the values, so here it is
// the samples above 4095 that cause the error. An earlier file of the same name must survive the
// failed write, and the count of one directory entry shows that no partial output stays beside it.
TEST(JpegImageWriter, TwelveBitSamplesAboveTheLimitFail) {
  KXUtilStatusData::initialize();
  kxt::TempDir dir;
  kxt::writeFile(dir.file("old.jpg"), "previous");
  auto reader = kxt::makePatternReader(pattern(1, KXI_DATATYPE_UINT16));
  EXPECT_EQ(writeJpeg(reader.get(), dir.file("old.jpg"), KXIScene(0, 0, 45, 31, 1.0)), KX_STS_JPEGError);
  EXPECT_NE(std::string(getLastStatusString(KX_STS_JPEGError)).find("4095"), std::string::npos);
  EXPECT_EQ(kxt::readFile(dir.file("old.jpg")), "previous");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(JpegImageWriter, StreamThatRefusesWritesFails) {
  // A limit of 0 refuses output from the start, while 1000 lets the file begin and then breaks it
  // off. Quality 100 keeps the output large enough to run into the second limit.
  for (uint32_t limit : {0u, 1000u}) {
    SCOPED_TRACE(limit);
    auto reader = kxt::makePatternReader(pattern(3, KXI_DATATYPE_UINT8));
    JpegImageWriter writer;
    ASSERT_EQ(writer.initialize(reader.get(), 100, 0), KX_STS_Success);
    kxt::FakeStream stream({}, true, limit);
    ASSERT_EQ(writer.setOutputStream(&stream), KX_STS_Success);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 45, 31, 1.0)), KX_STS_JPEGError);
    // The writer stays usable after the library's error.
    kxt::FakeStream good;
    // Only the stream is replaced. There is no second initialize, so the stage and quality set
    // earlier must have survived the error.
    ASSERT_EQ(writer.setOutputStream(&good), KX_STS_Success);
    EXPECT_EQ(writer.write(KXIScene(0, 0, 45, 31, 1.0)), KX_STS_Success);
  }
}

TEST(JpegImageWriter, QualityOutsideTheRangeKeepsTheDefault) {
  kxt::TempDir dir;
  auto reader = kxt::makePatternReader(pattern(3, KXI_DATATYPE_UINT8));
  const KXIScene scene(0, 0, 45, 31, 1.0);
  // 0 and 101 lie just outside the range of 1 to 100 and must give the same bytes as 75, the
  // default. A quality of 1 must give a different file, which shows that the lower edge is used
  // and not replaced.
  for (int quality : {0, 1, 75, 100, 101}) {
    ASSERT_EQ(writeJpeg(reader.get(), dir.file("q" + std::to_string(quality) + ".jpg"), scene, quality), KX_STS_Success);
  }
  const std::string standard = kxt::readFile(dir.file("q75.jpg"));
  EXPECT_EQ(kxt::readFile(dir.file("q0.jpg")), standard);
  EXPECT_EQ(kxt::readFile(dir.file("q101.jpg")), standard);
  EXPECT_NE(kxt::readFile(dir.file("q1.jpg")), standard);
  EXPECT_GT(kxt::readFile(dir.file("q100.jpg")).size(), standard.size());
}
