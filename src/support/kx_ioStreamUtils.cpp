/*
 * Builds whole-stream operations from the basic calls of the stream interface. The opening
 * functions return a stream that is ready for use or null, releasing what they had acquired when a
 * step fails. Copying and comparing move data in chunks and use isEOF to tell a short read at the
 * end of the data from an error. Functions that must visit another position save tell first and
 * seek back to it afterwards, so they need streams that can seek; the plain copies do not.
 */
#include "support/kx_ioStreamUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioMemoryStream.h"

namespace Kestrimond {

namespace {

constexpr uint32_t ChunkSize = 65536;
// Attempts at one chunk while the destination keeps saying "try again": enough for a
// signal or a briefly full pipe, and a bound for a destination that never drains.
constexpr int MaxWriteRetries = 16;

// The status for a transfer that came up short: the stream's own error, or the generic
// failure when the stream has none to give (a short count is never success).
KX_STATUS shortTransferStatus(const KXIOStreamInf& stream) {
  KX_STATUS status = stream.getLastError();
  return status != KX_STS_Success ? status : KX_STS_Failure;
}

// The non-throwing new yields null when memory runs out, which the callers turn into
// KX_STS_OutOfMemory.
std::unique_ptr<uint8_t[]> chunkBuffer() { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[ChunkSize]); }

// Reads up to count bytes, or fewer only at the end of the data. False on a read error.
bool readChunk(KXIOStreamInf& stream, uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = stream.read(buffer, count);
  // At the end of the data this can be true with done equal to 0, and callers take that as the
  // signal to stop.
  return done == count || stream.isEOF();
}

}  // namespace

KXIOFileStream* KXIOStreamUtils::openFileStream(const KXFileSpec& spec, const char* mode) {
  KXIOFileStream* stream = new (std::nothrow) KXIOFileStream();
  if (!stream)
    return nullptr;
  if (stream->initialize(spec, mode) != KX_STS_Success || stream->open() != KX_STS_Success) {
    delete stream;
    return nullptr;
  }
  return stream;
}

KXIOFileStream* KXIOStreamUtils::openFileStream(const char* path, const char* mode) {
  if (!path)
    return nullptr;
  // Building the file specification may throw; the exception is turned into the null that callers
  // already check for.
  try {
    return openFileStream(KXFileSpec(path, KXFileSpec::ENCODING_NATIVE), mode);
  } catch (...) {
    return nullptr;
  }
}

KXIOFileStream* KXIOStreamUtils::openTempFileStream(const KXFileSpec& dir, const char* prefix, KXFileSpec& out) {
  std::FILE* file = nullptr;
  if (KXFileUtils::createTempFile(dir, prefix, out, file) != KX_STS_Success)
    return nullptr;
  KXIOFileStream* stream = new (std::nothrow) KXIOFileStream();
  // A duplicate reopens the file with this mode. It has to be one that does not truncate: "w+b"
  // would empty the file under the first stream.
  if (!stream || stream->attach(file, out, "r+b") != KX_STS_Success) {
    delete stream;
    std::fclose(file);
    // The temporary file already exists on disk by now, so giving up means removing it as well as
    // closing it.
    KXFileUtils::deleteFile(out);
    return nullptr;
  }
  return stream;
}

KXIODynamicMemStream* KXIOStreamUtils::openTempStream() {
  KXIODynamicMemStream* stream = new (std::nothrow) KXIODynamicMemStream();
  if (!stream)
    return nullptr;
  if (stream->initialize(4096, 1.6f) != KX_STS_Success || stream->open() != KX_STS_Success) {
    delete stream;
    return nullptr;
  }
  return stream;
}

KX_STATUS KXIOStreamUtils::closeStream(KXIOStreamInf*& stream) {
  if (!stream)
    return KX_STS_Success;
  KX_STATUS status = stream->close();
  delete stream;
  stream = nullptr;
  return status;
}

KX_STATUS KXIOStreamUtils::copyStream(KXIOStreamInf& dst, KXIOStreamInf& src) {
  auto buffer = chunkBuffer();
  if (!buffer)
    return KX_STS_OutOfMemory;
  for (;;) {
    uint32_t done = src.read(buffer.get(), ChunkSize);
    // Only an empty read ends the loop. A short one is written out and followed by another read,
    // which then shows whether the data ended or the source failed.
    if (done == 0)
      return src.isEOF() ? KX_STS_Success : shortTransferStatus(src);
    // A short write is final here; only the overload with a length tries again.
    if (dst.write(buffer.get(), done) != done)
      return KX_STS_Failure;
  }
}

KX_STATUS KXIOStreamUtils::copyStream(KXIOStreamInf& dst, KXIOStreamInf& src, uint64_t length) {
  auto buffer = chunkBuffer();
  if (!buffer)
    return KX_STS_OutOfMemory;
  uint64_t copied = 0;
  while (copied < length) {
    // A length of 100000 is copied as 65536 and then 34464 bytes. The minimum is taken in 64 bits,
    // so the cast cannot lose anything.
    uint32_t want = static_cast<uint32_t>(length - copied < ChunkSize ? length - copied : ChunkSize);
    uint32_t done;
    if (!readChunk(src, buffer.get(), want, done))
      return shortTransferStatus(src);
    if (done == 0)
      return KX_STS_Success;  // the source ended early
    uint32_t written = dst.write(buffer.get(), done);
    // Resumes after the bytes already accepted. The counter starts anew for each chunk but not
    // after partial progress, so a chunk gets at most 16 further writes before the destination's
    // status is returned.
    for (int retries = 0; written < done; ++retries) {
      KX_STATUS status = dst.getLastError();
      if (status != KX_STS_StreamTryAgain || retries == MaxWriteRetries)
        return status != KX_STS_Success ? status : KX_STS_Failure;
      written += dst.write(buffer.get() + written, done - written);
    }
    copied += done;
  }
  return KX_STS_Success;
}

KX_STATUS KXIOStreamUtils::copyToFile(KXIOStreamInf& stream, const KXFileSpec& spec) {
  int64_t position = stream.tell();
  if (position < 0)
    return KX_STS_Failure;
  // The source is rewound before the file is opened, because "wb" truncates: a source that cannot
  // seek leaves an existing file untouched.
  KX_STATUS status = stream.seek(0, KX_IO_SEEK_START);
  if (status != KX_STS_Success)
    return status;
  KXIOFileStream* file = openFileStream(spec, "wb");
  if (!file) {
    stream.seek(position, KX_IO_SEEK_START);
    return KX_STS_Failure;
  }
  status = copyStream(*file, stream);
  // The close status counts because stdio may hold written bytes back until then. The first
  // failure in the order copy, close, seek is the one returned.
  KX_STATUS closeStatus = closeStream(file);
  KX_STATUS seekStatus = stream.seek(position, KX_IO_SEEK_START);
  if (status != KX_STS_Success)
    return status;
  if (closeStatus != KX_STS_Success)
    return closeStatus;
  return seekStatus;
}

KX_STATUS KXIOStreamUtils::compareStreams(KXIOStreamInf& a, KXIOStreamInf& b) {
  int64_t positionA = a.tell();
  int64_t positionB = b.tell();
  if (positionA < 0 || positionB < 0)
    return KX_STS_Failure;
  if (a.seek(0, KX_IO_SEEK_START) != KX_STS_Success || b.seek(0, KX_IO_SEEK_START) != KX_STS_Success)
    return KX_STS_Failure;
  auto bufferA = chunkBuffer();
  auto bufferB = chunkBuffer();
  KX_STATUS result = KX_STS_Success;
  if (!bufferA || !bufferB) {
    result = KX_STS_OutOfMemory;
  } else {
    for (;;) {
      uint32_t doneA, doneB;
      bool goodA = readChunk(a, bufferA.get(), ChunkSize, doneA);
      bool goodB = readChunk(b, bufferB.get(), ChunkSize, doneB);
      // A read error on either side is never "equal", even when both came back empty.
      if (!goodA || !goodB || doneA != doneB || std::memcmp(bufferA.get(), bufferB.get(), doneA) != 0) {
        result = KX_STS_Failure;
        break;
      }
      if (doneA == 0)
        break;
    }
  }
  // Both seeks are made before either result is checked, so a failure on one stream does not keep
  // the other from being restored. A failed restore takes precedence over the result of the
  // comparison.
  KX_STATUS seekA = a.seek(positionA, KX_IO_SEEK_START);
  KX_STATUS seekB = b.seek(positionB, KX_IO_SEEK_START);
  if (seekA != KX_STS_Success)
    return seekA;
  if (seekB != KX_STS_Success)
    return seekB;
  return result;
}

int64_t KXIOStreamUtils::getEndPos(KXIOStreamInf& stream) {
  int64_t position = stream.tell();
  if (position < 0 || stream.seek(0, KX_IO_SEEK_END) != KX_STS_Success)
    return -1;
  int64_t end = stream.tell();
  // The seek stands first in the condition so that the position is restored even when tell failed
  // at the end.
  if (stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success || end < 0)
    return -1;
  return end;
}

KXIOStreamInf* KXIOStreamUtils::clone(KXIOStreamInf& stream) {
  if (!stream.isOpen())
    return stream.duplicate();
  int64_t position = stream.tell();
  if (position < 0)
    return nullptr;
  KXIOStreamInf* copy = stream.duplicate();
  if (!copy)
    return nullptr;
  // Opening may move the position, so the seek has to come after it.
  if (copy->open() != KX_STS_Success || copy->seek(position, KX_IO_SEEK_START) != KX_STS_Success) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int32_t KXIOStreamUtils::print(KXIOStreamInf& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = vprint(stream, format, args);
  va_end(args);
  return result;
}

int32_t KXIOStreamUtils::vprint(KXIOStreamInf& stream, const char* format, va_list args) {
  char* text = nullptr;
  int length = vasprintf(&text, format, args);
  // On failure vasprintf leaves no usable pointer in text, so there is nothing to free.
  if (length < 0)
    return -1;
  uint32_t written = stream.write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
  std::free(text);
  // An empty text asks for 0 bytes and gets 0, which counts as success and returns 0.
  return written == static_cast<uint32_t>(length) ? length : -1;
}

}  // namespace Kestrimond
