/*
 * Decodes a whole image once per magnification and joins the strips of each pass into one byte
 * vector, in the order the writer recorded them. Each level gets a fresh writer, so strips of two
 * levels cannot mix.
 */
#include "support/kxt_decodeLevels.h"

#include <gtest/gtest.h>

#include "image/kxi_scene.h"
#include "support/kx_fileSpec.h"
#include "support/kxt_recordingWriter.h"
#include "zorbel/ZorbelImageReader.h"

using namespace Kestrimond;

namespace kxt {

std::vector<std::vector<uint8_t>> decodeAllLevels(const std::string& path) {
  std::vector<std::vector<uint8_t>> out;
  ZorbelImageReader* reader = ZorbelImageReader::create();
  const KX_STATUS status = reader->initialize(KXFileSpec(path.c_str()), false, ZORBEL_MEMORY_USAGE_DEFAULT,
                                              ZORBEL_STREAM_USAGE_KEEP_OPEN);
  EXPECT_EQ(status, 0u) << path;
  // With a smallest magnification of 0.25 this runs at 1, 0.5 and 0.25; a failed initialize skips
  // the loop and returns an empty list.
  for (double mag = 1.0; status == 0 && mag >= reader->getMinMagnification(); mag /= 2) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(reader->getDimsAtMag(mag, w, h), 0u);
    RecordingWriter writer;
    EXPECT_EQ(writer.initialize(reader), 0u);
    EXPECT_EQ(writer.write(KXIScene(0, 0, w, h, mag)), 0u) << path << " at " << mag;
    std::vector<uint8_t> all;
    for (const auto& strip : writer.stripData()) all.insert(all.end(), strip.begin(), strip.end());
    out.push_back(std::move(all));
  }
  reader->release();
  return out;
}

}  // namespace kxt
