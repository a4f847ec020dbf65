/*
 * Stands at the end of an image chain and records what it is given, noting each call before
 * returning success or the chosen failure.
 */
#include "support/kxt_recordingWriter.h"

#include <cstdint>

#include "image/kxi_sceneBuffer.h"

using namespace Kestrimond;

namespace kxt {

void RecordingWriter::note(const std::string& what) {
  m_calls.push_back(what);
  if (m_log != nullptr) m_log->add("writer." + what);
}

KX_STATUS RecordingWriter::writeBegin(const KXIScene&) {
  note("writeBegin");
  return failBegin;
}

KX_STATUS RecordingWriter::writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) {
  note("writeStrip");
  const int index = int(m_stripScenes.size());
  // Recorded before the failure test, so the failing strip is kept as well.
  m_stripScenes.push_back(stripScene);
  void* block = nullptr;
  std::vector<uint8_t> bytes;
  if (strip.exportDataBSQ(block) == KX_STS_Success && block != nullptr) {
    size_t size = 0;
    // Summed per band, since the byte width is asked of each band's sample.
    for (uint16_t b = 0; b < strip.getNumBands(); ++b)
      size += size_t(strip.getNumCols()) * strip.getNumRows() * strip.getPixelProps().getSample(b).getNumBytes();
    const uint8_t* data = static_cast<const uint8_t*>(block);
    bytes.assign(data, data + size);
  }
  // The exported block belongs to this method and is freed once copied.
  delete[] static_cast<unsigned char*>(block);
  // Pushed even when the export failed, as an empty entry, so that stripData and stripScenes keep
  // matching indices.
  m_stripData.push_back(std::move(bytes));
  return index == failStripIndex ? failStripStatus : KX_STS_Success;
}

KX_STATUS RecordingWriter::writeEnd() {
  note("writeEnd");
  return failEnd;
}

KX_STATUS RecordingWriter::deleteOutput() {
  note("deleteOutput");
  return KX_STS_Success;
}

}  // namespace kxt
