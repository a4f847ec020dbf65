/*
 * Tests the stream forms of the BIP and BSQ import and export of KXISceneBuffer. A round trip
 * through a memory stream checks the byte layout against the packed memory export, and
 * VectorStream then cuts reads and writes short to check which status comes back. The buffers mix
 * a 1-byte and a 2-byte band, so a pixel takes 3 bytes and a mix-up of sample sizes shows.
 * numberSamples fills them with a known pattern and sameSamples compares them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

// A stream over a byte vector that accepts at most `room` bytes of writes and reports
// a fixed last error; a last error of 0 is what a plain end of data looks like.
class VectorStream : public KXIOStreamInf {
public:
  VectorStream(std::vector<uint8_t> data, size_t room, KX_STATUS lastError)
      : m_data(std::move(data)), m_room(room), m_lastError(lastError) {}
  bool isEOF() override { return m_pos >= m_data.size(); }
  bool isOpen() override { return true; }
  KX_STATUS open() override { return 0; }
  KX_STATUS close() override { return 0; }
  uint32_t read(uint8_t* buffer, uint32_t count) override {
    // m_pos grows by no more than what is left, so the subtraction cannot wrap, and at the end of
    // the data a read returns 0.
    const size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t write(const uint8_t* buffer, uint32_t count) override {
    // m_written never exceeds m_room, so this difference cannot wrap either. A full stream accepts
    // 0 bytes and reports that through the count, not through an error of its own.
    const size_t n = std::min<size_t>(count, m_room - m_written.size());
    m_written.insert(m_written.end(), buffer, buffer + n);
    return static_cast<uint32_t>(n);
  }
  // Seeking fails with a nonzero status, so the position moves through read alone.
  KX_STATUS seek(int64_t, KXIOSeekDir) override { return 1; }
  int64_t tell() override { return static_cast<int64_t>(m_pos); }
  KXIOStreamInf* duplicate() override { return nullptr; }
  KX_STATUS getLastError() const override { return m_lastError; }
  const char* getID() const override { return "vector"; }

  const std::vector<uint8_t>& written() const { return m_written; }

private:
  std::vector<uint8_t> m_data;
  size_t m_pos = 0;
  size_t m_room;
  KX_STATUS m_lastError;
  std::vector<uint8_t> m_written;
};

KXIPixel mixedPixel() {
  KXISample samples[2] = {KXISample(0, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT8, nullptr),
                          KXISample(1, KXI_COLOR_MULTISPECTRAL, KXI_DATATYPE_UINT16, nullptr)};
  return KXIPixel(samples, 2, KXI_COLORSPACE_MULTISPECTRAL);
}

void numberSamples(KXISceneBuffer& b) {
  for (unsigned r = 0; r < b.getNumRows(); ++r)
    for (unsigned c = 0; c < b.getNumCols(); ++c) {
      *static_cast<uint8_t*>(b.getSample(c, r, 0)) = static_cast<uint8_t>(r * 10 + c);
      // Row and column land in different bytes: row 2, column 3 gives 0x1203, so swapped bytes or
      // exchanged coordinates change the value.
      const uint16_t v = static_cast<uint16_t>(0x100 * r + c + 0x1000);
      std::memcpy(b.getSample(c, r, 1), &v, 2);
    }
}

bool sameSamples(const KXISceneBuffer& a, const KXISceneBuffer& b) {
  for (unsigned short band = 0; band < a.getNumBands(); ++band) {
    // Each band is compared with its own sample size. The loops follow the dimensions of a, so b
    // needs the same bands and at least as many rows and columns.
    const size_t n = a.getPixelProps().getSample(band).getNumBytes();
    for (unsigned r = 0; r < a.getNumRows(); ++r)
      for (unsigned c = 0; c < a.getNumCols(); ++c)
        if (std::memcmp(a.getSample(c, r, band), b.getSample(c, r, band), n) != 0) return false;
  }
  return true;
}

TEST(KXISceneBufferStreamTest, RoundTripsThroughAMemoryStream) {
  struct Layout {
    const char* name;
    // The type of each member pointer picks the overload, which is how the same name exportDataBIP
    // can fill both out and outMemory.
    KX_STATUS (KXISceneBuffer::*out)(KXIOStreamInf&) const;
    KX_STATUS (KXISceneBuffer::*in)(KXIOStreamInf&);
    KX_STATUS (KXISceneBuffer::*outMemory)(void*&) const;
  };
  const Layout layouts[] = {
      {"BIP", &KXISceneBuffer::exportDataBIP, &KXISceneBuffer::importDataBIP, &KXISceneBuffer::exportDataBIP},
      {"BSQ", &KXISceneBuffer::exportDataBSQ, &KXISceneBuffer::importDataBSQ, &KXISceneBuffer::exportDataBSQ},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    KXIPixel mixed = mixedPixel();
    KXISceneBuffer parent(mixed, 6, 5);
    KXISceneBuffer window(parent, 1, 1, 4, 3);
    numberSamples(window);

    KXIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(16, 2.0f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    ASSERT_EQ((window.*layout.out)(stream), 0u);
    // 4 columns by 3 rows by 3 bytes is 36. Exporting the parent's 30 pixels instead of the window
    // would give 90.
    ASSERT_EQ(stream.length(), 4u * 3u * 3u);
    // The stream holds exactly the packed memory form.
    void* block = nullptr;
    ASSERT_EQ((window.*layout.outMemory)(block), 0u);
    EXPECT_EQ(std::memcmp(stream.data(), block, stream.length()), 0);
    // The export allocated this block through the null pointer passed in, and the caller frees it
    // as an array of unsigned char.
    delete[] static_cast<unsigned char*>(block);

    // The import reads from the current position, so the stream has to go back to its first byte.
    ASSERT_EQ(stream.seek(0, KX_IO_SEEK_START), 0u);
    KXISceneBuffer back(mixed, 4, 3);
    ASSERT_EQ((back.*layout.in)(stream), 0u);
    EXPECT_TRUE(sameSamples(back, window));
  }
}

TEST(KXISceneBufferStreamTest, ShortReadIsAFailureAndLeavesTheBufferUnchanged) {
  struct Case {
    KX_STATUS lastError;
    KX_STATUS expected;
  };
  // A stream at its end may report no error at all; the import must fail anyway.
  const Case cases[] = {{0, KX_STS_FileReadError}, {145013, 145013}};
  for (const Case& c : cases) {
    for (bool bip : {true, false}) {
      SCOPED_TRACE(testing::Message() << "last error " << c.lastError << (bip ? " BIP" : " BSQ"));
      KXIPixel mixed = mixedPixel();
      KXISceneBuffer b(mixed, 2, 2);
      numberSamples(b);
      KXISceneBuffer before(mixed, 2, 2);
      numberSamples(before);
      // 2 by 2 pixels of 3 bytes need 12 bytes, one more than the stream has. No sample of the
      // pattern contains a 0xFF byte, so even a partly imported buffer would differ from before.
      VectorStream stream(std::vector<uint8_t>(11, 0xFF), 0, c.lastError);  // 12 bytes wanted
      EXPECT_EQ(bip ? b.importDataBIP(stream) : b.importDataBSQ(stream), c.expected);
      EXPECT_TRUE(sameSamples(b, before));
    }
  }
}

TEST(KXISceneBufferStreamTest, ShortWriteIsAFailure) {
  struct Case {
    KX_STATUS lastError;
    KX_STATUS expected;
  };
  // An error reported by the stream is passed on as it is; the general write error replaces a last
  // error of 0, which would otherwise read as success.
  const Case cases[] = {{0, KX_STS_FileWriteError}, {7, 7}};
  for (const Case& c : cases) {
    for (bool bip : {true, false}) {
      SCOPED_TRACE(testing::Message() << "last error " << c.lastError << (bip ? " BIP" : " BSQ"));
      KXIPixel mixed = mixedPixel();
      KXISceneBuffer b(mixed, 2, 2);
      // Room for 8 of the 12 bytes, so the export is cut off after part of the data was accepted.
      VectorStream stream({}, 8, c.lastError);
      EXPECT_EQ(bip ? b.exportDataBIP(stream) : b.exportDataBSQ(stream), c.expected);
    }
  }
}

}  // namespace
