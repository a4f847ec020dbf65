// Georeference records: flag byte, corners, Z number and the pixel records.
#include <gtest/gtest.h>

#include "image/kxi_pixel.h"
#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_georef.h"
#include "zg3/zg3_status.h"

using namespace Kestrimond;

namespace {

// A mismatched status fails the test without stopping it, and the bytes already written come back
// even when write() fails, so a test can pin down the partial output of a refused record.
std::vector<uint8_t> written(const ZG3GeorefData& data, KX_STATUS expected = 0) {
  auto stream = kxt::emptyMemStream();
  EXPECT_EQ(expected, data.write(*stream));
  return kxt::streamBytes(*stream);
}

}  // namespace

// The leading flag byte tells which records follow: 1 for the corners, 2 for the Z number, 4 for
// the no-data pixel, 8 for the background pixel. In the truncated rows hasGeo and hasZ are still
// true, so they report what the byte announced, not that the payload arrived.
TEST(ZG3GeorefData, ReadStatusTable) {
  struct Case {
    const char* name;
    kxt::ZG3Bytes bytes;
    KX_STATUS status;
    bool hasGeo;
    bool hasZ;
  };
  // Three rows stop inside a record: 40 bytes hold five of the six doubles, the u16 gives two of
  // the Z number's four bytes, and the pixel row has one of its three 16-bit samples.
  std::vector<Case> cases = {
      {"nothing", kxt::ZG3Bytes().u8(0), 0, false, false},
      {"geo with only 40 bytes", kxt::ZG3Bytes().u8(1).bytes(std::vector<uint8_t>(40, 0)), KX_STS_ZorbelReadError,
       true, false},
      {"reserved flag", kxt::ZG3Bytes().u8(0x10), KX_STS_ZorbelFormatError, false, false},
      {"empty", kxt::ZG3Bytes(), KX_STS_ZorbelReadError, false, false},
      {"Z number missing", kxt::ZG3Bytes().u8(2).u16(0), KX_STS_ZorbelReadError, false, true},
      {"pixel samples missing", kxt::ZG3Bytes().u8(4).u16(3).u8(7).u16(1), KX_STS_ZorbelReadError, false, false},
  };
  for (Case& c : cases) {
    auto stream = kxt::memStream(c.bytes.data);
    ZG3GeorefData data;
    EXPECT_EQ(c.status, data.read(*stream, ZG3_COLORSPACE_GRAY)) << c.name;
    EXPECT_EQ(c.hasGeo, data.hasGeoData()) << c.name;
    EXPECT_EQ(c.hasZ, data.hasZNumber()) << c.name;
    EXPECT_EQ(nullptr, data.getNoDataPixel()) << c.name;
  }
}

TEST(ZG3GeorefData, RecordRoundTripsByteExactly) {
  ZG3GeorefData data;
  data.setGeoData(500000.0, 4200000.0, 500999.0, 4199001.0, 1.0, -1.0);
  data.setZNumber(33);
  KXIPixel noData(KXIColorSpace(0x301), 3, KXIDataType(3));  // RGB, unsigned 16-bit
  noData.setSampleValueUint16(0, 0x0102);
  noData.setSampleValueUint16(1, 0x0304);
  noData.setSampleValueUint16(2, 0xFFFF);
  ASSERT_EQ(0u, data.setNoDataPixel(&noData));
  // Two samples here against three above: each pixel record carries its own count and type, so the
  // two need not agree.
  KXIPixel background(KXIColorSpace(0x301), 2, KXIDataType(2));  // signed 8-bit
  background.setSampleValueSint8(0, -1);
  background.setSampleValueSint8(1, 5);
  ASSERT_EQ(0u, data.setBackgroundPixel(&background));

  kxt::ZG3Bytes expected;
  // 0x0F announces all four records. The type byte is not the KXIDataType number: type 3 is
  // written as 7 and type 2 as 6.
  expected.u8(0x0F).f64(500000.0).f64(4200000.0).f64(500999.0).f64(4199001.0).f64(1.0).f64(-1.0).u32(33);
  expected.u16(3).u8(7).u16(0x0102).u16(0x0304).u16(0xFFFF);
  expected.u16(2).u8(6).u8(0xFF).u8(5);
  EXPECT_EQ(expected.data, written(data));

  auto stream = kxt::memStream(expected.data);
  ZG3GeorefData back;
  // The pixel records hold no colour space, so the pixels read back get theirs from this argument.
  ASSERT_EQ(0u, back.read(*stream, ZG3_COLORSPACE_RGB));
  EXPECT_EQ(expected.data, written(back));
  EXPECT_EQ(33u, back.getZNumber());
  ASSERT_NE(nullptr, back.getBackgroundPixel());
  EXPECT_EQ(-1, back.getBackgroundPixel()->getSampleValueSint8(0));
  EXPECT_EQ(5, back.getBackgroundPixel()->getSampleValueSint8(1));
  EXPECT_EQ(KXIColorSpace(0x301), back.getBackgroundPixel()->getColorSpace());

  // Different pixel addresses with equal bytes show that the copy has pixels of its own.
  const ZG3GeorefData copy(back);
  EXPECT_NE(copy.getNoDataPixel(), back.getNoDataPixel());
  EXPECT_EQ(expected.data, written(copy));
}

TEST(ZG3GeorefData, PixelsWithoutARecordType) {
  ZG3GeorefData data;
  // The setter accepts this data type; the refusal comes later, from write().
  KXIPixel floats(KXIColorSpace(0x101), 1, KXIDataType(7));
  ASSERT_EQ(0u, data.setNoDataPixel(&floats));
  // Count and type byte go out before the refusal.
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0, 1, 13}), written(data, KX_STS_ZorbelWriteError));

  // A record with a type that has no samples reads as no pixel; the rest still reads.
  auto stream = kxt::memStream(kxt::ZG3Bytes().u8(0x0A).u32(9).u16(1).u8(13).data);
  ZG3GeorefData back;
  // Success is expected although the pixel is dropped, so a caller has to test the pointer and not
  // the status.
  ASSERT_EQ(0u, back.read(*stream, ZG3_COLORSPACE_GRAY));
  EXPECT_EQ(9u, back.getZNumber());
  EXPECT_EQ(nullptr, back.getBackgroundPixel());
}

TEST(ZG3GeorefData, TransformBounds) {
  ZG3GeorefData data;
  data.setGeoData(0.0, 0.0, 99.0, 49.0, 1.0, 1.0);
  // The rows give x' = 2x + 10 and y' = 2y + 20, so the corner (99, 49) goes to (208, 118). The
  // resolutions take the scale but not the offset.
  const double m[2][3] = {{2, 0, 10}, {0, 2, 20}};
  data.transformBounds(m);
  double ulx, uly, lrx, lry, xres, yres;
  data.getGeoData(ulx, uly, lrx, lry, xres, yres);
  EXPECT_EQ(10.0, ulx);
  EXPECT_EQ(20.0, uly);
  EXPECT_EQ(208.0, lrx);
  EXPECT_EQ(118.0, lry);
  EXPECT_EQ(2.0, xres);
  EXPECT_EQ(2.0, yres);
}
