// Plane writers: the byte layout of interleaved and data-first bodies, runs of
// skipped planes, per-plane values and key ids, and the failures they report.
#include <gtest/gtest.h>

#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"
#include "zorbel/writers/zg3_filePlaneWriter.h"
#include "zorbel/zg3_securityPacket.h"
#include "support/kxt_zg2Lock.h"

using namespace Kestrimond;

namespace {

// One step of a planeset: a plane of these bytes, or a run of skipped planes.
struct Step {
  std::vector<uint8_t> bytes;
  uint64_t skips = 0;
  bool raw = false;
  uint16_t value = 0;
  uint32_t keyId = 0;
};

Step plane(std::vector<uint8_t> bytes, bool raw = false, uint16_t value = 0, uint32_t keyId = 0) {
  Step s;
  s.bytes = std::move(bytes);
  s.raw = raw;
  s.value = value;
  s.keyId = keyId;
  return s;
}
// A step with a nonzero skips count is treated as a run, since run looks at skips before bytes;
// the other fields are then ignored.
Step skip(uint64_t n) {
  Step s;
  s.skips = n;
  return s;
}

struct Output {
  KXIODynamicMemStream stream;
  Output() {
    stream.initialize(256, 2.0f);
    stream.open();
  }
  // Copies from the start of the stream to its length, not to its current position, so the result
  // does not depend on where a writer leaves the position.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(stream.data(), stream.data() + stream.length()); }
};

// Drives one body from writeBegin to writeEnd and returns the first nonzero status. After a
// failure the remaining steps and writeEnd are not called, so the output may stop midway. A skip
// of 1 takes the single-plane call and a longer one the run call, so a test can mix both.
KX_STATUS run(ZG3PlaneWriter& writer, const std::vector<Step>& steps) {
  if (KX_STATUS s = writer.writeBegin()) return s;
  for (const auto& step : steps) {
    KX_STATUS s;
    if (step.skips == 1) {
      s = writer.writeSkippedPlane();
    } else if (step.skips) {
      s = writer.writeSkippedPlanes(step.skips);
    } else {
      ZG3PlaneData data;
      if (step.bytes.empty()) {
        data.set(nullptr, false, 0, step.value, step.raw);
      } else {
        // The step is const, so the plane gets a heap copy of its own. Nothing here deletes that
        // copy; it is passed with the flag true, while the null buffer above is passed with false.
        uint8_t* copy = new uint8_t[step.bytes.size()];
        std::copy(step.bytes.begin(), step.bytes.end(), copy);
        data.set(copy, true, static_cast<uint32_t>(step.bytes.size()), step.value, step.raw);
      }
      data.keyId = step.keyId;
      s = writer.writePlane(ZG3PlaneDesc(0, 0, 0, 0), data);
    }
    if (s) return s;
  }
  return writer.writeEnd();
}

// Big-endian: the lowest byte goes into the last slot first, so u64(21) is seven zero bytes
// followed by 0x15.
std::vector<uint8_t> u64(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
  return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// A body starts with the order byte, the style byte and an eight-byte count of written planes, in
// which skipped planes are left out. Style 0 puts each length code right before its plane. Style 2
// adds an eight-byte table offset after the count, then the plane data, then the codes. A code is
// 0x80 plus the length, with 0x40 added for a raw plane; a code without 0x80 is a run of skipped
// planes.
TEST(ZG3FilePlaneWriter, BodyLayouts) {
  struct Case {
    const char* name;
    uint32_t style;
    uint32_t order;
    bool hasValues;
    // Number of low key id bytes stored, high byte first: 0x1234 in one byte is 0x34, and 0x10203
    // in two bytes is 2, 3. The value and then the key id stand before the plane bytes, in the
    // data part when the body is data-first.
    uint8_t keyIdWidth;
    // Neighbouring skips merge into one run. 1 + 1 + 94 = 96 is coded as 0x20, 0x03: the low five
    // bits are 0, 0x20 announces another byte, and 3 x 32 = 96.
    std::vector<Step> steps;
    // Table offsets count from the start of the body, not of the stream: two planes of 2 and 1
    // bytes give 2 + 8 + 8 + 3 = 21, whatever precedes the body.
    std::vector<uint8_t> body;
  } cases[] = {
      {"interleaved two planes", 0, 1, false, 0, {plane({0xA1, 0xA2}), plane({0xB1})},
       cat({{0x01, 0x00}, u64(2), {0x82, 0xA1, 0xA2, 0x81, 0xB1}})},
      {"data-first two planes", 2, 1, false, 0, {plane({0xA1, 0xA2}), plane({0xB1})},
       cat({{0x01, 0x02}, u64(2), u64(21), {0xA1, 0xA2, 0xB1, 0x82, 0x81}})},
      {"every plane skipped", 0, 5, false, 0, {skip(1), skip(1), skip(94)}, cat({{0x05, 0x00}, u64(0), {0x20, 0x03}})},
      {"run before a plane and at the end", 0, 1, false, 0, {skip(3), plane({1, 2, 3, 4, 5}), skip(3)},
       cat({{0x01, 0x00}, u64(1), {0x03, 0x85, 1, 2, 3, 4, 5, 0x03}})},
      {"data-first runs go into the table", 2, 1, false, 0, {skip(3), plane({1, 2, 3, 4, 5}), skip(3)},
       cat({{0x01, 0x02}, u64(1), u64(23), {1, 2, 3, 4, 5, 0x03, 0x85, 0x03}})},
      {"empty plane records", 0, 1, false, 0, {plane({}), plane({}, true)}, cat({{0x01, 0x00}, u64(2), {0x80, 0xC0}})},
      {"raw flag", 0, 1, false, 0, {plane({7}, true)}, cat({{0x01, 0x00}, u64(1), {0xC1, 7}})},
      {"values and one-byte key ids", 0, 1, true, 1, {plane({9, 8}, false, 0x4040, 0x1234)},
       cat({{0x01, 0x00}, u64(1), {0x82, 0x40, 0x40, 0x34, 9, 8}})},
      {"data-first values and four-byte key ids", 2, 1, true, 4, {plane({9}, false, 0xABCD, 0x01020304)},
       cat({{0x01, 0x02}, u64(1), u64(25), {0xAB, 0xCD, 1, 2, 3, 4, 9, 0x81}})},
      {"two-byte key ids", 0, 1, false, 2, {plane({5}, false, 0, 0x10203)}, cat({{0x01, 0x00}, u64(1), {0x81, 2, 3, 5}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    const uint8_t prefix[3] = {0xEE, 0xEE, 0xEE};  // the body starts mid-stream
    out.stream.write(prefix, 3);
    auto writer = ZG3FilePlaneWriter::create(c.order, c.style, out.stream, nullptr, c.hasValues, c.keyIdWidth, nullptr);
    ASSERT_TRUE(writer);
    ASSERT_EQ(run(*writer, c.steps), 0u);
    EXPECT_EQ(out.bytes(), cat({{0xEE, 0xEE, 0xEE}, c.body}));
    // The count stands before the planes but is known only after them, so a writer that went back
    // to fill it in must also return to the end.
    EXPECT_EQ(out.stream.tell(), static_cast<int64_t>(out.stream.length())) << "left at the end of the body";
  }
}

// The first byte of a code holds five bits of the length and the following ones seven bits each,
// lowest bits first. 4095 is 31 + 127 x 32, which just fits two bytes; 4096 needs a third, 1 x
// 4096. The lengths sit on both sides of each limit.
TEST(ZG3FilePlaneWriter, ShortestLengthCodes) {
  struct Case {
    uint32_t length;
    std::vector<uint8_t> code;
  } cases[] = {{31, {0x9F}}, {32, {0xA0, 0x01}}, {4095, {0xBF, 0x7F}}, {4096, {0xA0, 0x80, 0x01}}};
  for (const auto& c : cases) {
    Output out;
    auto writer = ZG3FilePlaneWriter::create(1, 0, out.stream, nullptr, false, 0, nullptr);
    ASSERT_EQ(run(*writer, {plane(std::vector<uint8_t>(c.length, 0x11))}), 0u);
    const auto bytes = out.bytes();
    // The code starts at offset 10, after the order byte, the style byte and the eight-byte count.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 10 + c.code.size()), c.code) << c.length;
    EXPECT_EQ(bytes.size(), 10 + c.code.size() + c.length);
  }
}

TEST(ZG3FilePlaneWriter, Failures) {
  {
    // A key-id width the format does not have.
    Output out;
    // The bad width does not stop create: the writer is used at once, and the error arrives as a
    // status from run.
    auto writer = ZG3FilePlaneWriter::create(1, 0, out.stream, nullptr, false, 3, nullptr);
    EXPECT_EQ(run(*writer, {plane({1})}), KX_STS_ZorbelWriteError);
  }
  {
    // A plane record that claims bytes it does not hold.
    Output out;
    auto writer = ZG3FilePlaneWriter::create(1, 2, out.stream, nullptr, false, 0, nullptr);
    ASSERT_EQ(writer->writeBegin(), 0u);
    ZG3PlaneData data;
    data.length = 4;
    EXPECT_EQ(writer->writePlane(ZG3PlaneDesc(), data), KX_STS_ZorbelBadArgument);
  }
  {
    // Data-first bodies are written in minor version 1 only.
    Output out;
    auto writer = ZG3FilePlaneWriter::create(1, 2, out.stream, nullptr, false, 0, nullptr);
    // The version is changed after create and still counts, so it must be set before writeBegin,
    // where it is checked.
    writer->minorVersion = 0;
    EXPECT_EQ(writer->writeBegin(), KX_STS_ZorbelBadArgument);
  }
  {
    // A closed output stream: the order byte cannot be written.
    Output out;
    out.stream.close();
    auto writer = ZG3FilePlaneWriter::create(1, 0, out.stream, nullptr, false, 0, nullptr);
    EXPECT_EQ(writer->writeBegin(), KX_STS_ZorbelWriteError);
  }
  // An unknown style yields a null writer instead of a status. The temporary stream lives until
  // the end of the full expression, long enough for the check.
  EXPECT_FALSE(ZG3FilePlaneWriter::create(1, 3, *std::make_unique<KXIODynamicMemStream>(), nullptr, false, 0, nullptr));
}

TEST(ZG3FilePlaneWriter, LentScratchStreamIsReusedFromItsStart) {
  KXIODynamicMemStream scratch;
  scratch.initialize(64, 2.0f);
  scratch.open();
  const uint8_t lead[4] = {1, 2, 3, 4};
  // These four bytes stand for contents of the lender. The table has to start behind them, at
  // position 4, in both rounds.
  scratch.write(lead, 4);
  for (int round = 0; round < 2; ++round) {
    Output out;
    {
      auto writer = ZG3FilePlaneWriter::create(1, 2, out.stream, &scratch, false, 0, nullptr);
      ASSERT_TRUE(writer);
      ASSERT_EQ(run(*writer, {plane({0x55}), skip(2)}), 0u);
    }
    // The offset is 18 + 1 = 19, and the table holds the plane code 0x81 and the run 0x02. Entries
    // left over from the first round would show up here in the second.
    EXPECT_EQ(out.bytes(), cat({{0x01, 0x02}, u64(1), u64(19), {0x55, 0x81, 0x02}}));
    // Checked after the writer is destroyed, so that whatever its destructor does to the lent
    // stream is covered too.
    EXPECT_EQ(scratch.tell(), 4);
  }
  EXPECT_EQ(std::vector<uint8_t>(scratch.data(), scratch.data() + 4), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST(ZG3FilePlaneWriter, LockEnciphersPlanesBeforeWriting) {
  kxt::CountingPasswordDelegate password("pw");
  password.registerProvider();
  KXLockImage lock;
  lock.setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  ASSERT_TRUE(packet.setLock(&lock, false));
  const std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  Output out;
  auto writer = ZG3FilePlaneWriter::create(1, 0, out.stream, nullptr, false, 0, &lock);
  ASSERT_EQ(run(*writer, {plane(plain)}), 0u);
  const std::vector<uint8_t> body = out.bytes();
  // order, style, count, one length code, then the plane bytes.
  ASSERT_EQ(body.size(), 2 + 8 + 1 + plain.size());
  std::vector<uint8_t> stored(body.end() - plain.size(), body.end());
  EXPECT_NE(stored, plain);
  ZG3PlaneData data;
  data.data = stored.data();
  data.length = uint32_t(stored.size());
  // Deciphers in place, so the result is read back from stored. The descriptor equals the one run
  // passes to writePlane.
  ASSERT_EQ(KXLock::MyUnlock(&lock, ZG3PlaneDesc(0, 0, 0, 0), data), 0u);
  // The vector owns this memory, so the pointer is cleared before data is destroyed.
  data.data = nullptr;
  EXPECT_EQ(stored, plain);
}
