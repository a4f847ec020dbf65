/*
 * Feeds J2KMetadataWriter from generated image stages, writes its boxes to a memory stream and
 * parses them again to check their order, ids and payloads. Georeferencing and dynamic range reach
 * the writer through the stage, so a test sets up the stage first and builds the writer on it
 * afterwards. The bytes from write go to uuidBoxes, which separates id from payload, and
 * sdkRecords reads the payload of the first box as a metadata database.
 */
#include "j2k/writers/J2KMetadataWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_support.h"
#include "j2k/j2k_testing.h"
#include "j2k/writers/JPCWriterParams.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataClassicalReader.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataTags.h"
#include "support/kxt_j2kBytes.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

// One uuid box with its leading 16-byte id split from the payload that follows.
struct Box {
  std::vector<uint8_t> uuid;
  std::vector<uint8_t> data;
};

// The uuid boxes of a stream, in order.
std::vector<Box> uuidBoxes(const kxt::Bytes& bytes) {
  auto stream = kxt::memStream(bytes);
  std::vector<Box> boxes;
  J2KInputBox box;
  bool found = false;
  EXPECT_EQ(box.openFirst(*stream, 0, -1, found), 0u);
  while (found) {
    EXPECT_EQ(box.getType(), j2kBoxType("uuid"));
    std::vector<uint8_t> content(size_t(box.getContentLength()));
    // The content has to be read before openNext, which moves this same box object on to the next
    // box.
    EXPECT_TRUE(box.readBytes(content.data(), uint32_t(content.size())));
    // A box holding three user bytes has 19 bytes of content: 16 of id, then the payload.
    boxes.push_back({{content.begin(), content.begin() + 16}, {content.begin() + 16, content.end()}});
    EXPECT_EQ(box.openNext(found), 0u);
  }
  return boxes;
}

std::vector<uint8_t> id(const uint8_t* uuid) { return {uuid, uuid + 16}; }

// Owns the reader reference that create returns. Declare it before the writer that uses *reader,
// so that the writer is destroyed first.
struct Stage {
  explicit Stage(kxt::PatternSpec spec) : reader(kxt::PatternReader::create(spec)) {}
  ~Stage() { reader->release(); }
  kxt::PatternReader* reader;
};

// The bytes are returned whatever the outcome, so a caller has to look at status before relying on
// them.
kxt::Bytes write(J2KMetadataWriter& writer, const JPCWriterParams* params, KX_STATUS& status) {
  auto out = kxt::memStream({});
  status = writer.writeMetadata(*out, params, KXIScene(0, 0, 64, 48, 1.0), true);
  return kxt::streamBytes(*out);
}

KXIMetadataDatabase sdkRecords(const Box& box) {
  KXIMetadataDatabase db;
  auto stream = kxt::memStream(box.data);
  KXIMetadataClassicalReader reader(db, *stream);
  // An EXPECT, since ASSERT cannot be used in a function that returns a value; after a failure the
  // caller still gets the database.
  EXPECT_EQ(reader.read(), 0u);
  return db;
}

const unsigned char kUuidA[16] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
const unsigned char kUuidB[16] = {'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'};

class MetadataWriter : public kxt::J2KStatusTest {};

}  // namespace

TEST_F(MetadataWriter, GeoStageWritesSdkZbqgGeoJp2ThenUserBoxesNewestFirst) {
  kxt::PatternSpec spec;
  // This explicit georeferencing is what adds the second and third boxes; the test for implicit
  // georeferencing gets just the first.
  spec.geoCoord = KXIGeoCoord(1000, 2000, 1, -1, 0, 0, nullptr);
  Stage stage(spec);
  J2KMetadataWriter writer(*stage.reader);
  ASSERT_EQ(writer.setEncodingApplication("app", "1.0", "note"), 0u);
  auto a = kxt::memStream({1, 2, 3});
  auto b = kxt::memStream({4, 5});
  // Keep both streams alive until the write. A stream that is too short is reported by
  // writeMetadata and not by addBox, as the last test shows.
  ASSERT_EQ(writer.addBox(kUuidA, a.get()), 0u);
  ASSERT_EQ(writer.addBox(kUuidB, b.get()), 0u);
  KX_STATUS status;
  kxt::Bytes bytes = write(writer, nullptr, status);
  ASSERT_EQ(status, 0u);
  std::vector<Box> boxes = uuidBoxes(bytes);
  // Three boxes from the writer itself plus the two user boxes. This must be an ASSERT, because
  // the lines below index up to 4.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].uuid, id(J2KUtils::kxi_uuid));
  EXPECT_EQ(boxes[1].uuid, id(GeoMDChunk::ZBQ_UUID));
  EXPECT_EQ(boxes[2].uuid, id(GeoMDChunk::GeoTIFF_UUID));
  EXPECT_EQ(boxes[3].uuid, id(kUuidB));
  EXPECT_EQ(boxes[3].data, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(boxes[4].uuid, id(kUuidA));
  EXPECT_EQ(boxes[4].data, (std::vector<uint8_t>{1, 2, 3}));

  MDBox zbq;
  // The parser gets the payload without the 16-byte id.
  ASSERT_EQ(zbq.ReadMDBox(boxes[1].data.data(), uint32_t(boxes[1].data.size())), 0u);
  double xres, yres, xrot, yrot, x, y;
  ASSERT_TRUE(zbq.GetGeoData(xres, yres, xrot, yrot, x, y));
  // The origin comes back exactly as given to KXIGeoCoord, with no half-pixel shift.
  EXPECT_EQ(x, 1000.0);
  EXPECT_EQ(y, 2000.0);
  EXPECT_EQ(yres, -1.0);

  KXIMetadataDatabase db = sdkRecords(boxes[0]);
  KXIMetadataAcc acc(db);
  const char* text = nullptr;
  ASSERT_EQ(acc.get_string(KXI_TAG_ENCODING_APPLICATION, text), 0u);
  // Name and version are joined by one space; the note is not part of this record.
  EXPECT_STREQ(text, "app 1.0");
}

TEST_F(MetadataWriter, ImplicitGeoWritesNoGeoBoxes) {
  Stage stage(kxt::PatternSpec{});
  J2KMetadataWriter writer(*stage.reader);
  KX_STATUS status;
  std::vector<Box> boxes = uuidBoxes(write(writer, nullptr, status));
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].uuid, id(J2KUtils::kxi_uuid));
}

TEST_F(MetadataWriter, DynamicRangesStayPerBand) {
  kxt::PatternSpec spec;
  spec.bands = 2;
  spec.dataType = KXI_DATATYPE_SINT16;
  Stage stage(spec);
  KXIMetadataDatabase records;
  KXIMetadataEditor editor(records);
  KXIPixel low(stage.reader->getPixelProps()), high(stage.reader->getPixelProps());
  // The bands have different limits so that merging would show: a joint range would give -20 to -3
  // for both bands instead of -20 to -5 and -10 to -3.
  int16_t lows[2] = {-20, -10}, highs[2] = {-5, -3};
  for (unsigned short band = 0; band < 2; ++band) {
    low.setSampleValueAddr(band, &lows[band]);
    high.setSampleValueAddr(band, &highs[band]);
  }
  ASSERT_EQ(editor.setDynamicRange(low, high), 0u);
  // The writer has no range parameter of its own, so the records are loaded into the stage it
  // reads from.
  ASSERT_EQ(stage.reader->loadFromMetadata(records, false, false), 0u);

  J2KMetadataWriter writer(*stage.reader);
  KX_STATUS status;
  std::vector<Box> boxes = uuidBoxes(write(writer, nullptr, status));
  ASSERT_EQ(status, 0u);
  KXIMetadataDatabase db = sdkRecords(boxes.at(0));
  KXIPixel min(stage.reader->getPixelProps()), max(stage.reader->getPixelProps());
  ASSERT_EQ(KXIMetadataAcc(db).getDynamicRange(min, max), 0u);
  for (unsigned short band = 0; band < 2; ++band) {
    EXPECT_EQ(*static_cast<const int16_t*>(min.getSampleValueAddr(band)), lows[band]) << band;
    EXPECT_EQ(*static_cast<const int16_t*>(max.getSampleValueAddr(band)), highs[band]) << band;
  }
}

TEST_F(MetadataWriter, PrecisionBelowTheTypeSetsTheRange) {
  kxt::PatternSpec spec;
  spec.bands = 1;
  spec.dataType = KXI_DATATYPE_UINT16;
  Stage stage(spec);
  JPCWriterParams params;
  ASSERT_EQ(params.setImageDefaults(stage.reader), 0u);
  // Set after setImageDefaults, so that 12 bits narrows the 16-bit image the defaults were taken
  // from.
  params.setPrecision(12);
  J2KMetadataWriter writer(*stage.reader);
  KX_STATUS status;
  std::vector<Box> boxes = uuidBoxes(write(writer, &params, status));
  ASSERT_EQ(status, 0u);
  KXIMetadataDatabase db = sdkRecords(boxes.at(0));
  KXIPixel min(stage.reader->getPixelProps()), max(stage.reader->getPixelProps());
  ASSERT_EQ(KXIMetadataAcc(db).getDynamicRange(min, max), 0u);
  EXPECT_EQ(*static_cast<const uint16_t*>(min.getSampleValueAddr(0)), 0);
  // 12 bits end at 2^12 - 1 = 4095, where the full type would give 65535.
  EXPECT_EQ(*static_cast<const uint16_t*>(max.getSampleValueAddr(0)), 4095);
}

TEST_F(MetadataWriter, StatusesOfApplicationAndUserStreams) {
  Stage stage(kxt::PatternSpec{});
  J2KMetadataWriter writer(*stage.reader);
  EXPECT_EQ(writer.setEncodingApplication(nullptr, "1.0", nullptr), 3u);
  EXPECT_EQ(writer.setEncodingApplication("app", nullptr, nullptr), 3u);
  // The refused calls stored nothing, not even the valid "app" of the second one.
  EXPECT_EQ(writer.getEncodingApplication(), nullptr);
  // A user stream positioned after its start reads short.
  auto user = kxt::memStream({1, 2, 3, 4});
  // Two of the four bytes remain after the seek. addBox still accepts the stream, and the
  // shortfall turns up as a failed write.
  user->seek(2, KX_IO_SEEK_START);
  ASSERT_EQ(writer.addBox(kUuidA, user.get()), 0u);
  auto out = kxt::memStream({});
  EXPECT_NE(writer.writeMetadata(*out, nullptr, KXIScene(0, 0, 64, 48, 1.0), false), 0u);
}
