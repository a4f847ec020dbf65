// ZG2 files: the file index, then small regions decoded at several scales into 8-bit,
// 16-bit and float samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxf_fuzzSupport.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_ioMemoryStream.h"
#include "zorbel/zg2_decoder.h"
#include "zorbel/zg2_fileDBInfo.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  stream.close();  // the index opens it itself
  // The dither flag is passed to the index from outside, so the input carries it in its last byte,
  // where mutations can flip it.
  const bool dithered = size > 0 && (data[size - 1] & 1);
  ZG2FileDBInfo db(&stream, nullptr, dithered, false, false);
  if (db.init() != KX_STS_Success)
    return 0;
  const uint32_t bands = db.getNumBands();
  const KXIColorSpace space =
      bands == 1 ? KXI_COLORSPACE_GRAYSCALE : bands == 3 ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_CMYK;
  const KXIDataType types[] = {KXI_DATATYPE_UINT8, KXI_DATATYPE_UINT16, KXI_DATATYPE_FLOAT32};
  const int8_t scales[] = {0, 1, 3, -1};
  ZG2DBInfo* dbp = &db;
  // Each pass pairs one scale with one type: 8-bit at 0, 16-bit at 1 from the image's middle,
  // float at 3, and 8-bit again at -1. A new decoder for each pass keeps the state of one out of
  // the next.
  for (int i = 0; i < 4; ++i) {
    ZG2Decoder decoder(dbp, nullptr);
    if (decoder.initialize() != KX_STS_Success)
      return 0;
    const int32_t x0 = i == 1 ? db.getWidth() / 2 : 0, y0 = i == 1 ? db.getHeight() / 2 : 0;
    // A region refused at this scale ends only this pass.
    if (decoder.begin(ZG2Rect(x0, y0, x0 + 31, y0 + 31), scales[i], 13) != KX_STS_Success)
      continue;
    const KXIPixel pixel(space, uint16_t(bands), types[i % 3]);
    for (uint32_t k = 0; k < decoder.getNumStrips(); ++k) {
      const ZG2Rect r = decoder.getStripRect(k);
      KXISceneBuffer buffer(pixel, uint32_t(r.width()), uint32_t(r.height()));
      // Leaves the strip loop alone, so end() still closes what begin() opened.
      if (decoder.decodeStrip(buffer) != KX_STS_Success)
        break;
    }
    decoder.end();
  }
  return 0;
}
