// A NITF file through the NITF reader manager: the headers and every segment, then
// small scenes of every image segment (raw, JPEG, JPEG 2000) and the merged metadata.
//
// A JPEG 2000 segment whose codestream may be cut (no EOC ending the segment, or a
// tile-part running past it) is opened but not decoded: it decodes in OpenJPEG's lenient mode, where OpenJPEG 2.5.0 reads past its
// buffers, or asks for gigabytes, when it skips a packet claiming more bytes than its
// tile-part holds (a fault of the library, not of the reader; the j2k target leaves such
// codestreams undecoded too).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/kxi_imageStage.h"
#include "j2k/j2k_markerReader.h"
#include "kxf_fuzzSupport.h"
#include "nitf/ImageSegment.h"
#include "nitf/NITFReaderManager.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

// Segments (numbered from 1) other than JPEG 2000 always; a JPEG 2000 one when its
// codestream is whole, so that it decodes in OpenJPEG's strict mode.
bool decodable(KXIOStreamInf& stream, const Nitf::ImageSegment* segment) {
  if (segment == nullptr)
    return false;
  const char* ic = segment->getIC();
  if (std::strcmp(ic, "C8") != 0 && std::strcmp(ic, "M8") != 0)
    return true;
  const int64_t length = segment->getBlockDataLength();
  const int64_t start = segment->getDataOffset() + (segment->getDataLength() - length);
  // Whole: its tile-parts indexed up to an EOC that ends the segment. (The manager
  // leaves the stream closed between requests.)
  const bool wasOpen = stream.isOpen();
  if (!wasOpen && stream.open() != KX_STS_Success)
    return false;
  J2KCodestreamInfo index;
  const bool whole = J2KMarkerReader::read(stream, start, length, true, index, true) == KX_STS_Success &&
                     index.hasEOC && index.length == length && !index.tileParts.empty() &&
                     !index.tileParts.back().truncated;
  if (!wasOpen)
    stream.close();
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  NITFReaderManager* manager = NITFReaderManager::create();
  if (manager == nullptr)
    return 0;
  if (manager->initialize(&stream) == KX_STS_Success) {
    for (uint32_t i = 0; i < manager->getNumImages() && i < 8; ++i) {
      KXIImageStage* image = nullptr;
      if (manager->createImageStage(i, image) == KX_STS_Success && image != nullptr) {
        if (decodable(stream, manager->getImageSegment(i + 1)))
          kxf::readScenes(*image);
        if (i == 0)
          manager->fixMetadata(*image);
      }
      if (image != nullptr)
        image->release();
    }
  }
  manager->release();
  return 0;
}
