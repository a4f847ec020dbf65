// Operations over byte streams that the stream interface leaves out: opening file and
// scratch memory streams, closing and deleting, copying, comparing, measuring, cloning
// and printing. Copies and comparisons go through fixed 64 KiB buffers and report every
// failed read or write as a failure.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class KXIOFileStream;
class KXIODynamicMemStream;

class KXIOStreamUtils {
public:
  KXIOStreamUtils() = delete;

  // A new file stream, initialised and opened; null when either step fails.
  static KXIOFileStream* openFileStream(const KXFileSpec& spec, const char* mode);
  static KXIOFileStream* openFileStream(const char* path, const char* mode);
  // A new private temporary file (see KXFileUtils::createTempFile) as an open file
  // stream for reading and writing; its path goes to out. Null on failure.
  static KXIOFileStream* openTempFileStream(const KXFileSpec& dir, const char* prefix, KXFileSpec& out);
  // A new open memory stream of 4096 bytes growing by 1.6; null on failure.
  static KXIODynamicMemStream* openTempStream();

  // Closes and deletes the stream (also when closing fails) and nulls the pointer;
  // returns the status of the close, 0 for a null pointer.
  static KX_STATUS closeStream(KXIOStreamInf*& stream);
  template <class Stream>
  static KX_STATUS closeStream(Stream*& stream) {
    KXIOStreamInf* base = stream;
    stream = nullptr;
    return closeStream(base);
  }

  // The rest of src, from its position, to dst at its position.
  static KX_STATUS copyStream(KXIOStreamInf& dst, KXIOStreamInf& src);
  // At most length bytes; a source that ends early is not an error. A write that moved
  // only part of a chunk is retried a bounded number of times while the destination
  // reports KX_STS_StreamTryAgain.
  static KX_STATUS copyStream(KXIOStreamInf& dst, KXIOStreamInf& src, uint64_t length);
  // The whole content of stream into the file (created or truncated); the stream's
  // position is restored.
  static KX_STATUS copyToFile(KXIOStreamInf& stream, const KXFileSpec& spec);
  // 0 when both hold the same bytes from start to end, else non-zero; both positions
  // are restored.
  static KX_STATUS compareStreams(KXIOStreamInf& a, KXIOStreamInf& b);
  // The length of the stream, or -1; the position is restored.
  static int64_t getEndPos(KXIOStreamInf& stream);
  // A new stream on the same data, in the same open state and at the same position.
  static KXIOStreamInf* clone(KXIOStreamInf& stream);

  // printf-style; the whole text is written in one call. The text's length, or -1.
  static int32_t print(KXIOStreamInf& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static int32_t vprint(KXIOStreamInf& stream, const char* format, va_list args);
};

}  // namespace Kestrimond
