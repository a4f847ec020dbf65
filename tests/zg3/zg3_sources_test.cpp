// Image and plane sources over ZG3/ZG4 files: header, georeference record and virtual
// dimensions of an image; planeset and security packets, the memory model chosen from
// the environment and the estimate, and plane-store clients that read the coded planes
// back through their own streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
  // An empty optional unsets the variable, while an empty string leaves it set with no text, so
  // callers can test both states. The old value is copied into a string before setenv or unsetenv
  // runs, because the pointer from getenv may not survive the change.
  ScopedEnv(const char* name, std::optional<std::string> value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // When saved is empty the variable did not exist on entry, so it is removed again instead of
  // being left behind as an empty string. Doing this in the destructor restores the environment
  // even when an ASSERT leaves the test early.
  ~ScopedEnv() {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

private:
  // Only the pointer is kept, so the text must outlive the object; the tests pass string literals.
  const char* name;
  std::optional<std::string> saved;
};

// A container over its own copy of the bytes, initialised.
struct OpenFile {
  // The stream is closed before initialize, so the container has to open it by itself. The result
  // goes into status because a gtest ASSERT cannot be used in a constructor; the tests check it
  // before they go on.
  explicit OpenFile(const std::vector<uint8_t>& bytes) : stream(kxt::memStream(bytes)), container(*stream, false) {
    stream->close();
    status = container.initialize();
  }
  // Must stay declared before container: members are built in declaration order and container is
  // constructed from *stream. Destruction runs the other way, so the container goes first.
  std::unique_ptr<KXIODynamicMemStream> stream;
  ZG3FileSimpleContainer container;
  KX_STATUS status;
};

// An image source whose image information the test sets directly.
class InfoImageSource : public ZG3ImageSource {
public:
  // Fills imageInfo directly, so the tests skip initialize and the getters answer from the values
  // handed in, not from image 0 of the container.
  InfoImageSource(ZG3Container& container, std::unique_ptr<ZG3ImageInfo> info) : ZG3ImageSource(container, 0) {
    imageInfo = std::move(info);
  }
};

// Dimensions, levels and subblock size are set before setup_subbands is called. Callers that
// change the crop, shift or band count afterwards do not run it again. Its status is checked with
// EXPECT because ASSERT does not compile in a function that returns a value.
std::unique_ptr<ZG3ImageInfo> storedImage(int32_t width, uint32_t height, uint8_t levels) {
  auto info = std::make_unique<ZG3ImageInfo>();
  info->width = width;
  info->height = height;
  info->numLevels = levels;
  info->numBands = 3;
  info->numBitplanes = 32;
  info->subblockSize = 64;
  info->dataType = ZG3_DATATYPE_UINT16;
  EXPECT_EQ(0u, info->setup_subbands());
  return info;
}

// Three bands take the RGB colour space; other counts, such as the default 2 or the single band of
// the memory model test, are multispectral.
kxt::ZG3SynthImageSpec smallSpec(uint16_t bands = 2) {
  return kxt::zg3MakeSpec(70, 45, bands, ZG3_DATATYPE_UINT8,
                          bands == 3 ? ZG3_COLORSPACE_RGB : ZG3_COLORSPACE_MULTISPECTRAL, 2, 16);
}

}  // namespace

TEST(ZG3ImageSource, HeaderAndGeoreferenceOfEachImage) {
  OpenFile file(kxt::makeTwoImageFile());
  ASSERT_EQ(0u, file.status);

  ZG3FileSimpleImageSource first(file.container, 0);
  ASSERT_EQ(0u, first.initialize());
  // The stream must be closed again by the time initialize returns, on success here and after the
  // refused calls at the end of the test.
  EXPECT_FALSE(file.stream->isOpen());
  ASSERT_NE(nullptr, first.getImageInfo());
  EXPECT_NE(first.getHeaderPacket()->getImageInfo(), first.getImageInfo());  // its own copy
  EXPECT_EQ(100, first.getWidth());
  EXPECT_EQ(80, first.getHeight());
  EXPECT_EQ(2u, first.getNumLevels());
  EXPECT_EQ(1u, first.getNumBands());
  // 100 x 80 samples in one band, at one byte each.
  EXPECT_EQ(8000u, first.getNominalFileSize());
  EXPECT_TRUE(first.hasGeoData());
  EXPECT_EQ(0.0, first.getGeoXUL());
  EXPECT_EQ(100.0, first.getGeoYUL());
  EXPECT_EQ(50.0, first.getGeoXLR());
  EXPECT_EQ(1.0, first.getGeoXResolution());
  EXPECT_EQ(-1.0, first.getGeoYResolution());
  EXPECT_EQ(file.container.getSourceVersion(), first.getSourceVersion());

  // Image 1 has no georeference record: it opens with empty georeference data.
  ZG3FileSimpleImageSource second(file.container, 1);
  ASSERT_EQ(0u, second.initialize());
  EXPECT_EQ(60, second.getWidth());
  EXPECT_FALSE(second.hasGeoData());
  EXPECT_EQ(nullptr, second.getNoDataPixel());
  EXPECT_EQ(nullptr, second.getBackgroundPixel());

  // A source can be initialised once; a second call is refused even though the first succeeded.
  EXPECT_EQ(KX_STS_ZorbelBadContext, second.initialize());
  // The constructor takes the number 7 unchecked. The file holds images 0 and 1, so the failure
  // surfaces in initialize.
  ZG3FileSimpleImageSource missing(file.container, 7);
  EXPECT_EQ(KX_STS_ZorbelBadContext, missing.initialize());
  EXPECT_FALSE(file.stream->isOpen());
}

TEST(ZG3ImageSource, CroppedOnlyWhenTheCropDiffersFromTheImage) {
  OpenFile file(kxt::makeTwoImageFile());
  ASSERT_EQ(0u, file.status);
  struct Case {
    // Corners are inclusive: 0 to 999 covers 1000 columns.
    ZG3Rect crop;
    bool cropped;
  };
  // The first rectangle is the whole image. The other four pull in one edge by a single sample, so
  // a comparison that left out a side would fail one of them.
  const Case cases[] = {
      {ZG3Rect(0, 0, 999, 799), false}, {ZG3Rect(1, 0, 999, 799), true}, {ZG3Rect(0, 1, 999, 799), true},
      {ZG3Rect(0, 0, 998, 799), true},  {ZG3Rect(0, 0, 999, 798), true},
  };
  for (const Case& c : cases) {
    auto info = storedImage(1000, 800, 4);
    // The info is otherwise the same in each case and its cropped flag is not touched, so
    // isCropped has to work from the rectangle.
    info->cropRect = c.crop;
    InfoImageSource source(file.container, std::move(info));
    EXPECT_EQ(c.cropped, source.isCropped()) << c.crop.x0 << "," << c.crop.y0 << "," << c.crop.x1 << "," << c.crop.y1;
    // For the crop starting at x0 = 1 this is 999 - 1 + 1 = 999.
    EXPECT_EQ(c.cropped ? c.crop.x1 - c.crop.x0 + 1 : 1000, source.getWidth());
    EXPECT_EQ(c.cropped ? c.crop.y1 - c.crop.y0 + 1 : 800, source.getHeight());
  }
}

TEST(ZG3ImageSource, VirtualDimensionsAndProjections) {
  OpenFile file(kxt::makeTwoImageFile());
  ASSERT_EQ(0u, file.status);

  // A stored 1000 x 800 image of 4 levels, presented as a 400 x 300 crop of stored
  // level 1.
  auto info = storedImage(1000, 800, 4);
  // The crop is in coordinates of stored level 1, which measures 500 x 400. Inclusive corners give
  // 499 - 100 + 1 = 400 columns and 399 - 100 + 1 = 300 rows.
  info->cropRect = ZG3Rect(100, 100, 499, 399);
  info->levelShift = 1;
  info->cropped = true;
  InfoImageSource source(file.container, std::move(info));
  EXPECT_TRUE(source.isCropped());
  EXPECT_TRUE(source.isScaled());
  EXPECT_EQ(1000, source.getOriginalWidth());
  EXPECT_EQ(4u, source.getOriginalNumLevels());
  EXPECT_EQ(400, source.getWidth());
  EXPECT_EQ(300, source.getHeight());
  // The shift of 1 uses up one of the 4 stored levels.
  EXPECT_EQ(3u, source.getNumLevels());
  EXPECT_EQ(2u, source.getNumBytesPerSample());
  // Counted from the virtual size, 720000 bytes, not from the stored 1000 x 800.
  EXPECT_EQ(400u * 300u * 3u * 2u, source.getNominalFileSize());

  int32_t width = 0, height = 0;
  ASSERT_EQ(0u, source.getDimsAtLevel(0, width, height));
  EXPECT_EQ(400, width);
  EXPECT_EQ(300, height);
  ASSERT_EQ(0u, source.getDimsAtLevel(1, width, height));
  EXPECT_EQ(200, width);
  EXPECT_EQ(150, height);

  // The projected rectangle is relative to the virtual image at that level.
  ZG3Rect out;
  ASSERT_EQ(0u, source.projectToScale(ZG3Rect(0, 0, 399, 299), 0, out));
  EXPECT_EQ(ZG3Rect(0, 0, 399, 299), out);
  // Level 1 halves the corners and rounds down: 20 and 40 become 10 and 20, 59 and 79 become 29
  // and 39. The crop origin of 100 is not added.
  ASSERT_EQ(0u, source.projectToScale(ZG3Rect(20, 40, 59, 79), 1, out));
  EXPECT_EQ(ZG3Rect(10, 20, 29, 39), out);

  // An image without crop or shift.
  InfoImageSource plain(file.container, storedImage(1000, 800, 4));
  EXPECT_FALSE(plain.isCropped());
  EXPECT_FALSE(plain.isScaled());
  ASSERT_EQ(0u, plain.getDimsAtLevel(2, width, height));
  EXPECT_EQ(250, width);
  EXPECT_EQ(200, height);
  // Level 2 divides by 4, so 8 to 15 becomes 2 to 3 and eight samples shrink to two.
  ASSERT_EQ(0u, plain.projectToScale(ZG3Rect(8, 8, 15, 15), 2, out));
  EXPECT_EQ(ZG3Rect(2, 2, 3, 3), out);
}

TEST(ZG3PlaneSource, ClientsReadBackEveryCodedPlane) {
  struct Case {
    uint32_t order;
    uint32_t style;
    const char* model;         // KX_ZG3_MEMORY_MODEL, null: unset
    const char* streamBuffers;  // ZG3_USE_STREAM_BUFFERS, null: unset
    ZG3MemoryModel expected;
  };
  // Asking for the partial table works for order 1 with style 2. Order 5 with the same style ends
  // up with the full table despite the setting.
  const Case cases[] = {
      {1, 0, nullptr, nullptr, ZG3_MEMORY_FULL},  {5, 0, nullptr, "", ZG3_MEMORY_FULL},
      {1, 2, "partial", nullptr, ZG3_MEMORY_PARTIAL}, {1, 2, "partial", "", ZG3_MEMORY_PARTIAL},
      {5, 2, "partial", nullptr, ZG3_MEMORY_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " style " << c.style << " model "
                                    << (c.model ? c.model : "-") << " buffers " << (c.streamBuffers ? "on" : "off"));
    ScopedEnv model("KX_ZG3_MEMORY_MODEL", c.model ? std::optional<std::string>(c.model) : std::nullopt);
    ScopedEnv buffers("ZG3_USE_STREAM_BUFFERS",
                      c.streamBuffers ? std::optional<std::string>(c.streamBuffers) : std::nullopt);
    kxt::SourceFile synth = kxt::makeSourceFile(smallSpec(), c.order, c.style, false);
    ASSERT_FALSE(synth.bytes.empty());
    // Guards the comparisons below: with few or no planes present they would pass while checking
    // almost nothing.
    ASSERT_GT(synth.planes.presentPlanes, 100u);
    OpenFile file(synth.bytes);
    ASSERT_EQ(0u, file.status);
    ZG3FileSimpleImageSource image(file.container, 0);
    ASSERT_EQ(0u, image.initialize());
    ZG3FileSimplePlaneSource planes(image, ZG3_MEMORY_DEFAULT);
    ASSERT_EQ(0u, planes.initialize());
    EXPECT_FALSE(file.stream->isOpen());
    EXPECT_EQ(c.expected, planes.getMemoryModel());
    // The source and its store must agree on the resolved model, since ZG3_MEMORY_DEFAULT was only
    // the request.
    EXPECT_EQ(c.expected, planes.getFilePlaneStore()->getMemoryModel());
    EXPECT_EQ(nullptr, planes.getSecurityPacket());
    ASSERT_NE(nullptr, planes.getPlanesetPacket());
    EXPECT_EQ(c.order, planes.getImageInfo()->planesetOrder);
    EXPECT_EQ(c.style, planes.getImageInfo()->planesetStyle);
    EXPECT_EQ(0u, image.getImageInfo()->planesetOrder);  // the image source's copy is untouched

    // Two clients read independently, one subblock after the other, in reverse order
    // for the second.
    std::unique_ptr<ZG3PlaneStoreClient> base = planes.createPlaneStoreClient();
    // base keeps ownership; one is a view of the same object under its file client type. A failed
    // cast gives null, which the ASSERT_TRUE below catches.
    auto* one = dynamic_cast<ZG3FilePlaneStoreClient*>(base.get());
    auto two = planes.createFilePlaneStoreClient();
    ASSERT_TRUE(one && two);
    // Both streams stay open through both passes, so neither client may depend on where the other
    // has read to.
    ASSERT_EQ(0u, one->openStream());
    ASSERT_EQ(0u, two->openStream());
    const ZG3ImageInfo& info = *synth.info;
    auto order = kxt::zg3SubblockOrder(info, c.order);
    for (int pass = 0; pass < 2; ++pass) {
      ZG3PlaneStoreClient& client = pass ? *two : *one;
      for (size_t n = 0; n < order.size(); ++n) {
        // On the second pass n = 0 picks the last subblock, which would expose a reader that can
        // only move forward.
        const auto [subband, subblock] = order[pass ? order.size() - 1 - n : n];
        // 32 planes for each band, 64 records for the default two bands. The vector is new for
        // each subblock, so a record left from the previous one cannot pass as freshly read.
        std::vector<ZG3PlaneData> got(32u * info.numBands);
        ASSERT_EQ(0u, client.getSubblockData(subband, subblock, got.data(), true));
        auto& want = synth.planes.at(subband, subblock);
        for (size_t r = 0; r < got.size(); ++r) {
          ASSERT_EQ(want[r].isPresent(), got[r].isPresent()) << int(subband) << "/" << subblock << " record " << r;
          if (!want[r].isPresent()) continue;
          ASSERT_EQ(want[r].length, got[r].length);
          ASSERT_EQ(0, std::memcmp(want[r].data, got[r].data, want[r].length));
        }
      }
    }
    EXPECT_EQ(0u, one->closeStream());
    EXPECT_EQ(0u, two->closeStream());
  }
}

TEST(ZG3PlaneSource, MemoryModelFromTheEnvironment) {
  // Order 1, style 2, version 0.1: the one planeset that keeps a partial table.
  kxt::SourceFile synth = kxt::makeSourceFile(smallSpec(1), 1, 2, false);
  ASSERT_FALSE(synth.bytes.empty());
  struct Case {
    std::optional<std::string> setting;
    // The model given to the constructor. It stands when the variable is unset or not recognised,
    // except that ZG3_MEMORY_DEFAULT is settled by the estimate.
    ZG3MemoryModel start;
    ZG3MemoryModel expected;
  };
  // The setting need not be the exact word: "partia" selects partial, "fullest" full, and
  // "defaults" overrides the partial start and goes by the estimate. Case matters, so "Full" is
  // ignored and the start model remains.
  const Case cases[] = {
      {std::nullopt, ZG3_MEMORY_PARTIAL, ZG3_MEMORY_PARTIAL},
      {std::nullopt, ZG3_MEMORY_DEFAULT, ZG3_MEMORY_FULL},  // a small estimate
      {"partia", ZG3_MEMORY_FULL, ZG3_MEMORY_PARTIAL},
      {"fullest", ZG3_MEMORY_PARTIAL, ZG3_MEMORY_FULL},
      {"defaults", ZG3_MEMORY_PARTIAL, ZG3_MEMORY_FULL},
      {"Full", ZG3_MEMORY_PARTIAL, ZG3_MEMORY_PARTIAL},
      {"", ZG3_MEMORY_PARTIAL, ZG3_MEMORY_PARTIAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? *c.setting : std::string("(unset)"));
    ScopedEnv env("KX_ZG3_MEMORY_MODEL", c.setting);
    OpenFile file(synth.bytes);
    ASSERT_EQ(0u, file.status);
    ZG3FileSimpleImageSource image(file.container, 0);
    ASSERT_EQ(0u, image.initialize());
    ZG3FileSimplePlaneSource planes(image, c.start);
    ASSERT_EQ(0u, planes.initialize());
    EXPECT_EQ(c.expected, planes.getMemoryModel());
    EXPECT_NE(nullptr, planes.createPlaneStoreClient());
  }
}

TEST(ZG3PlaneSource, FullTableEstimateOfAnImage) {
  OpenFile file(kxt::makeTwoImageFile());
  ASSERT_EQ(0u, file.status);
  // Image 0: one band of 100 x 80, two levels, 64-sample subblocks; its planeset holds
  // no plane records.
  auto info = storedImage(100, 80, 2);
  // storedImage sets three bands; the count is corrected here so that the formula below matches
  // image 0.
  info->numBands = 1;
  int64_t estimate = 0;
  ASSERT_EQ(0u, ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(file.container, 0, estimate));
  // 8 bytes for each of 32 planes per subblock and band, plus a fixed 11814. The term for plane
  // records is zero here.
  EXPECT_EQ(int64_t(1 * 32 * info->numSubblocks * 8 + 11814), estimate);
  EXPECT_EQ(KX_STS_ZorbelBadContext, ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(file.container, 5, estimate));

  ZG3PlanesetPacket planeset(ZG3PacketType(4, 0, 0, 0, 0, 1));
  // With 1000 records and 4 bands the record term is 1000 x 3.4 / 4 = 850, and the table term 4 x
  // 32 x 8 = 1024 per subblock. The sum is cut to an integer before 11814 is added.
  planeset.setNumPlaneRecords(1000);
  info->numBands = 4;
  EXPECT_EQ(int64_t(1000 * 3.4 / 4 + 4.0 * 32 * double(info->numSubblocks) * 8.0) + 11814,
            ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(*info, planeset));
}

TEST(ZG3PlaneSource, ImageWithoutPlanesetIsRefused) {
  // A file of one header packet and nothing else.
  auto out = kxt::emptyMemStream();
  {
    ZG3PacketDB db;
    // Created before the packet because the packet version is worked out from it.
    ZG3ImageInfo* info = kxt::makeImageInfo(0, 40, 30);
    auto* header = new ZG3HeaderPacket(ZG3HeaderPacket::getPacketVersion(0, *info));
    header->setImageInfo(info, true);
    db.addProxyByObject(header);
    KXIOStreamWriter<true> writer(*out);
    ASSERT_EQ(0u, db.write(writer));
  }
  OpenFile file(kxt::streamBytes(*out));
  ASSERT_EQ(0u, file.status);
  ZG3FileSimpleImageSource image(file.container, 0);
  // The header is enough for an image source; the missing planeset only stops the plane source.
  ASSERT_EQ(0u, image.initialize());
  ZG3FileSimplePlaneSource planes(image, ZG3_MEMORY_FULL);
  EXPECT_EQ(KX_STS_ZorbelBadContext, planes.initialize());
  EXPECT_EQ(nullptr, planes.createPlaneStoreClient());
  int64_t estimate = 0;
  EXPECT_EQ(KX_STS_ZorbelBadContext, ZG3FileSimplePlaneSource::getMemoryUsageForFullTable(file.container, 0, estimate));
}

TEST(ZG3PlaneSource, PlanesetStyleWithoutReaderIsAFormatError) {
  // The empty planesets of the two-image file are style 0; patch image 0's to style 1.
  std::vector<uint8_t> bytes = kxt::makeTwoImageFile();
  const std::vector<uint8_t> planesetHeader = {0x44, 0x03, 0x00, 0x01};
  // The last match: the contents index before it holds a copy of every header.
  auto at = std::find_end(bytes.begin(), bytes.end(), planesetHeader.begin(), planesetHeader.end());
  ASSERT_NE(bytes.end(), at);
  // Header: type byte, package byte, version (2), 8-byte length; then order and style.
  const size_t styleAt = size_t(at - bytes.begin()) + 2 + 2 + 8 + 1;
  // Checks that the offset really hits a style 0 byte, so a changed layout stops the test before
  // some other field is patched.
  ASSERT_EQ(0, bytes[styleAt]);
  bytes[styleAt] = 1;
  OpenFile file(bytes);
  ASSERT_EQ(0u, file.status);
  ZG3FileSimpleImageSource image(file.container, 0);
  ASSERT_EQ(0u, image.initialize());
  ZG3FileSimplePlaneSource planes(image, ZG3_MEMORY_FULL);
  // The container and the image source accept the patched file; the style is refused only here,
  // with a different status from the one for a missing planeset.
  EXPECT_EQ(KX_STS_ZorbelFormatError, planes.initialize());
  EXPECT_EQ(nullptr, planes.createPlaneStoreClient());
}
