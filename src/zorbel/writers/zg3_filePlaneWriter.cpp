/*
 * Writes a sequence of planes to a stream as a planeset body: the order and style bytes, fixed
 * fields held open with filler, then length codes and plane bytes. A caller makes a writer with
 * create, calls writeBegin, then one write or skip call for each plane or run of absent planes in
 * sequence, and last writeEnd. Skips only add up in pendingSkips until the next plane or writeEnd
 * turns them into codes. The layouts share writePlane and differ in where dataStream and
 * codeStream point and in the fields that writeEnd patches. Patching needs a stream that can tell
 * its position and seek.
 */
#include "zorbel/writers/zg3_filePlaneWriter.h"

#include <new>

#include "support/kx_ioStreamReader.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_planeLengthCode.h"
#include "zg3/zg3_status.h"
#include "zorbel/kx_lock.h"

namespace Kestrimond {

namespace {

// The distance from the order byte to bodyPos, which the data-first writeEnd adds back to make its
// table offset count from the order byte.
const uint8_t kOrderStyleBytes = 2;

KX_STATUS writeExactly(KXIOStreamInf& s, const uint8_t* bytes, uint32_t n) {
  return s.write(bytes, n) == n ? KX_STS_Success : KX_STS_ZorbelWriteError;
}

}  // namespace

ZG3FilePlaneWriter::ZG3FilePlaneWriter(uint32_t order, uint32_t style, KXIOStreamInf& stream, bool hasValues,
                                       uint8_t keyIdWidth, KXLock* lock)
    : ZG3PlaneWriter(order, style, 0, 1), stream(stream), hasValues(hasValues), keyIdWidth(keyIdWidth), lock(lock) {}

std::unique_ptr<ZG3FilePlaneWriter> ZG3FilePlaneWriter::create(uint32_t order, uint32_t style, KXIOStreamInf& stream,
                                                               KXIOStreamInf* tempStream, bool hasValues,
                                                               uint8_t keyIdWidth, KXLock* lock) {
  if (style == 0) return ZG3InterleavedPlaneWriter::create(order, stream, hasValues, keyIdWidth, lock);
  if (style == 2) return ZG3DataFirstPlaneWriter::create(order, stream, tempStream, hasValues, keyIdWidth, lock);
  return nullptr;
}

KX_STATUS ZG3FilePlaneWriter::beginBody() {
  planeCount = 0;
  pendingSkips = 0;
  const uint8_t bytes[kOrderStyleBytes] = {static_cast<uint8_t>(order), static_cast<uint8_t>(style)};
  if (KX_STATUS status = writeExactly(stream, bytes, kOrderStyleBytes)) return status;
  // Taken after the two bytes, so it is where the filler starts and where writeEnd seeks to patch.
  // A stream that cannot tell its position fails here, before any plane is written.
  bodyPos = stream.tell();
  return bodyPos < 0 ? KX_STS_ZorbelWriteError : KX_STS_Success;
}

KX_STATUS ZG3FilePlaneWriter::writeCode(bool present, bool raw, uint64_t value) {
  uint8_t code[ZG3_MAX_LENGTH_CODE_BYTES];
  const uint32_t n = zg3FormatLengthCode(present, raw, value, code);
  if (codeStream->write(code, n) == n) return KX_STS_Success;
  // The stream's own error, when it has one, says more than the general write error and is
  // returned first.
  const KX_STATUS error = codeStream->getLastError();
  return error ? error : KX_STS_ZorbelWriteError;
}

KX_STATUS ZG3FilePlaneWriter::flushSkips() {
  // A run longer than one code holds is written as several runs, which read back as
  // the same sequence of absent planes.
  while (pendingSkips > 0) {
    // With a maximum of M and 2M + 5 planes pending, the loop writes runs of M, M and 5. The count
    // drops only after its code is written.
    const uint64_t run = pendingSkips < ZG3_MAX_RUN_PER_CODE ? pendingSkips : ZG3_MAX_RUN_PER_CODE;
    if (KX_STATUS status = writeCode(false, false, run)) return status;
    pendingSkips -= run;
  }
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneWriter::writePlane(const ZG3PlaneDesc& desc, ZG3PlaneData& data) {
  // A lock enciphers the plane in place (and may give it its key id) before any of it
  // is written.
  if (lock) {
    if (KX_STATUS status = KXLock::MyLock(lock, desc, data)) return status;
  }
  // The width and the record are checked before flushSkips, so a refused plane adds nothing to
  // either stream.
  if (keyIdWidth != 0 && keyIdWidth != 1 && keyIdWidth != 2 && keyIdWidth != 4) return KX_STS_ZorbelWriteError;
  // A record that claims bytes it does not hold cannot be written.
  if (data.length && !data.data) return KX_STS_ZorbelBadArgument;
  // The pending planes come earlier in the sequence than this one, so their codes must go out
  // before its code.
  if (KX_STATUS status = flushSkips()) return status;
  // The code holds the length of the plane bytes alone, as they stand after the lock has run. With
  // values, a key id width of 4 and 100 plane bytes, the data stream receives 2 + 4 + 100 = 106
  // bytes while the code says 100.
  if (KX_STATUS status = writeCode(true, data.isRaw(), data.length)) return status;
  KXIOStreamWriter<true> out(*dataStream);
  if (hasValues && !out.writeUint16(data.value)) return KX_STS_ZorbelWriteError;
  bool ok = true;
  if (keyIdWidth == 1) ok = out.writeUint8(static_cast<uint8_t>(data.keyId));
  if (keyIdWidth == 2) ok = out.writeUint16(static_cast<uint16_t>(data.keyId));
  if (keyIdWidth == 4) ok = out.writeUint32(data.keyId);
  if (!ok) return KX_STS_ZorbelWriteError;
  if (data.length && !out.writeBytes(data.data, data.length)) return KX_STS_ZorbelWriteError;
  // Counts present planes only, and only once all their bytes are written; skipped planes never
  // add to it.
  ++planeCount;
  return KX_STS_Success;
}

KX_STATUS ZG3FilePlaneWriter::writeSkippedPlane() { return writeSkippedPlanes(1); }

KX_STATUS ZG3FilePlaneWriter::writeSkippedPlanes(unsigned long long count) {
  // Tests whether the sum would pass 64 bits without computing it. A successful flush leaves
  // nothing pending, so the new count then fits.
  if (count > UINT64_MAX - pendingSkips) {
    if (KX_STATUS status = flushSkips()) return status;
  }
  pendingSkips += count;
  return KX_STS_Success;
}

std::unique_ptr<ZG3InterleavedPlaneWriter> ZG3InterleavedPlaneWriter::create(uint32_t order, KXIOStreamInf& stream,
                                                                             bool hasValues, uint8_t keyIdWidth,
                                                                             KXLock* lock) {
  std::unique_ptr<ZG3InterleavedPlaneWriter> writer(
      new (std::nothrow) ZG3InterleavedPlaneWriter(order, 0, stream, hasValues, keyIdWidth, lock));
  if (!writer) return nullptr;
  // With both pointers on one stream, each code lands directly before the plane it describes.
  writer->dataStream = &stream;
  writer->codeStream = &stream;
  return writer;
}

KX_STATUS ZG3InterleavedPlaneWriter::writeBegin() {
  if (KX_STATUS status = beginBody()) return status;
  // Holds the place of the 64-bit plane count, which is known only at the end.
  const uint8_t placeholder[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  return writeExactly(stream, placeholder, sizeof placeholder);
}

KX_STATUS ZG3InterleavedPlaneWriter::writeEnd() {
  // Absent planes after the last present one are still only counted, and their codes would be
  // missing without this flush.
  if (KX_STATUS status = flushSkips()) return status;
  // The end is noted before seeking back to the count, so that the stream can be left behind the
  // body and whatever is written next follows it.
  const int64_t end = stream.tell();
  if (end < 0 || stream.seek(bodyPos, KX_IO_SEEK_START)) return KX_STS_ZorbelWriteError;
  KXIOStreamWriter<true> out(stream);
  if (!out.writeUint64(planeCount)) return KX_STS_ZorbelWriteError;
  return stream.seek(end, KX_IO_SEEK_START) ? KX_STS_ZorbelWriteError : KX_STS_Success;
}

std::unique_ptr<ZG3DataFirstPlaneWriter> ZG3DataFirstPlaneWriter::create(uint32_t order, KXIOStreamInf& stream,
                                                                         KXIOStreamInf* tempStream, bool hasValues,
                                                                         uint8_t keyIdWidth, KXLock* lock) {
  std::unique_ptr<ZG3DataFirstPlaneWriter> writer(
      new (std::nothrow) ZG3DataFirstPlaneWriter(order, 2, stream, hasValues, keyIdWidth, lock));
  // When init fails the writer is dropped here, and its destructor closes a scratch stream it had
  // opened itself.
  if (!writer || writer->init(tempStream)) return nullptr;
  return writer;
}

KX_STATUS ZG3DataFirstPlaneWriter::init(KXIOStreamInf* tempStream) {
  if (!tempStream) {
    tempStream = KXIOStreamUtils::openTempStream();
    if (!tempStream) return KX_STS_ZorbelOutOfMemory;
    ownsScratch = true;
  }
  scratch = tempStream;
  // A lent stream need not stand at zero, so the codes are located relative to this position.
  scratchStart = scratch->tell();
  if (scratchStart < 0) return KX_STS_ZorbelIOError;
  dataStream = &stream;
  codeStream = scratch;
  return KX_STS_Success;
}

ZG3DataFirstPlaneWriter::~ZG3DataFirstPlaneWriter() {
  if (!scratch) return;
  if (ownsScratch) {
    KXIOStreamUtils::closeStream(scratch);
  } else {
    scratch->seek(scratchStart, KX_IO_SEEK_START);
  }
}

KX_STATUS ZG3DataFirstPlaneWriter::writeBegin() {
  // Only minor version 1 is written: its table offset counts from the order byte,
  // while minor version 0 counts from the packet's first byte, which a plane writer
  // does not know.
  if (minorVersion != 1) return KX_STS_ZorbelBadArgument;
  if (KX_STATUS status = beginBody()) return status;
  // Filler for two 64-bit fields, the plane count and the offset of the code table.
  const uint8_t placeholder[16] = {0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE,
                                   0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE};
  return writeExactly(stream, placeholder, sizeof placeholder);
}

KX_STATUS ZG3DataFirstPlaneWriter::writeEnd() {
  if (KX_STATUS status = flushSkips()) return status;
  const int64_t dataEnd = stream.tell();
  const int64_t codeEnd = scratch->tell();
  // As scratchStart is not negative, the second test also catches a failed tell on the scratch
  // stream.
  if (dataEnd < 0 || codeEnd < scratchStart) return KX_STS_ZorbelWriteError;
  if (scratch->seek(scratchStart, KX_IO_SEEK_START)) return KX_STS_ZorbelWriteError;
  KX_STATUS status = KXIOStreamUtils::copyStream(stream, *scratch, static_cast<uint64_t>(codeEnd - scratchStart));
  if (status) return status;
  // Checks by position that the whole table arrived: with dataEnd at 5000 and 300 bytes of codes,
  // the stream must stand at 5300.
  if (stream.tell() != dataEnd + (codeEnd - scratchStart)) return KX_STS_ZorbelWriteError;
  if (scratch->seek(codeEnd, KX_IO_SEEK_START)) return KX_STS_ZorbelWriteError;
  const int64_t end = stream.tell();
  if (end < 0 || stream.seek(bodyPos, KX_IO_SEEK_START)) return KX_STS_ZorbelWriteError;
  KXIOStreamWriter<true> out(stream);
  // With the order byte at 100, bodyPos is 102; if the data ends at 1102, the offset is 1102 - 102
  // + 2 = 1002, the distance from the order byte to the table.
  if (!out.writeUint64(planeCount) || !out.writeUint64(static_cast<uint64_t>(dataEnd - bodyPos + kOrderStyleBytes))) {
    return KX_STS_ZorbelWriteError;
  }
  return stream.seek(end, KX_IO_SEEK_START) ? KX_STS_ZorbelWriteError : KX_STS_Success;
}

}  // namespace Kestrimond
