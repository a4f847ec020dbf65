// A JP2-family file written anew around the unchanged packets of a reader's codestream:
// every top-level box of the source that the writer neither makes nor replaces is
// carried byte for byte on its side of the codestream; the SDK, ZBQG and GeoJP2 boxes
// are replaced by the caller's metadata boxes. A raw codestream gets new header boxes.
#pragma once

#include <cstdint>
#include <functional>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCReader;
class Jpeg2000CompressedSourceControlBase;
class Jpeg2000ReaderSource;
class JPCWriterBase;
class KXIPixel;
class KXIScene;
struct J2KCodestreamInfo;

struct J2KTranscodeOptions {
  bool metadataFirst = true;
  // For a raw codestream: a JPX header (brand "jpx ", compatible with "jp2 ", with a
  // reader-requirements box) instead of a JP2 one.
  bool jpx = false;
  // The source's GML association box is left out (a new one is among the metadata).
  bool dropSourceGML = false;
  // Writes the caller's metadata boxes at the stream's position.
  std::function<KX_STATUS(KXIOStreamInf&)> writeMetadata;
};

KX_STATUS j2kTranscodeFile(JPCReader& reader, JPCWriterBase& writer, KXIOStreamInf& out, const KXIScene& scene,
                           const J2KTranscodeOptions& options);

// Holds a reader's byte source open for the object's lifetime (a source a caller already
// holds open is left as it is).
class J2KSourceOpen {
public:
  explicit J2KSourceOpen(Jpeg2000ReaderSource* source);
  ~J2KSourceOpen();
  J2KSourceOpen(const J2KSourceOpen&) = delete;
  J2KSourceOpen& operator=(const J2KSourceOpen&) = delete;
  KX_STATUS status() const { return m_status; }
  // The source's stream (valid when status() is 0).
  KXIOStreamInf& stream() const { return *m_stream; }

private:
  Jpeg2000CompressedSourceControlBase* m_control;
  KXIOStreamInf* m_stream = nullptr;
  KX_STATUS m_status = 0;
  bool m_wasOpen = false;
};

// A new file around the writer's codestream: header boxes made from the pixel and the
// codestream's size and components, the metadata on the side the options ask.
KX_STATUS j2kWriteNewFile(const KXIPixel& pixel, const J2KCodestreamInfo& info, JPCWriterBase& writer,
                          KXIOStreamInf& out, const KXIScene& scene, const J2KTranscodeOptions& options);

// The uuid identifiers of the boxes a writer makes itself (SDK, ZBQG, GeoJP2).
bool j2kIsReplacedUuid(const uint8_t uuid[16]);
// Copies a top-level box of the source unchanged; a box whose length ran to the end of
// the file gets its real length so that boxes can follow it.
KX_STATUS j2kCopyBox(KXIOStreamInf& in, int64_t offset, int64_t length, uint32_t headerLength, bool lengthToEnd,
                     KXIOStreamInf& out);
// The header of a box of that content length (an extended length beyond 32 bits).
KX_STATUS j2kWriteBoxHeader(KXIOStreamInf& out, uint32_t type, uint64_t contentLength);

}  // namespace Kestrimond
