// Lossless JPEG 2000 encoding through JP2WriterManager against OpenJPEG alone on the same
// pixels: a deterministic RGB u8 pattern (4096 x 4096 unless a size is given), 5/3, 5
// levels, 64 x 64 code-blocks, one layer, untiled and with 1024 x 1024 tiles. Ours reads
// the pattern stage tile row by tile row, encodes through OpenJPEG into a scratch
// codestream, lays it out and writes the JP2 file; the peer is OpenJPEG's own encoder
// over the whole image in memory writing a raw codestream (what opj_compress does once
// it has read its input). Each side runs in turns, three times, each in a fresh process;
// best times, MPixel/s, the ratio ours / OpenJPEG (time) and the peak resident memory a
// run adds.
//
//   j2k_encode_bench [size]
#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/kxi_colorSpace.h"
#include "image/kxi_scene.h"
#include "j2k/writers/JP2WriterManager.h"
#include "j2k/writers/JPCWriterParams.h"
#include "kxb_measure.h"
#include "support/kxt_patternReader.h"

using namespace Kestrimond;

namespace {

kxt::PatternSpec spec(uint32_t size) {
  kxt::PatternSpec s;
  s.width = s.height = size;
  s.bands = 3;
  s.dataType = KXI_DATATYPE_UINT8;
  s.colorSpace = KXI_COLORSPACE_RGB;
  return s;
}

void ours(uint32_t size, uint32_t tile, const std::string& path) {
  kxt::PatternReader* stage = kxt::PatternReader::create(spec(size));
  JP2WriterManager writer;
  KX_STATUS status = writer.initialize(stage);
  stage->release();
  JPCWriterParams& p = *writer.params();
  p.setNumZoomLevels(5);
  p.setCodeblockSize(64, 64);
  p.setLayers(1);
  p.setTileSize(tile ? int(tile) : int(size), tile ? int(tile) : int(size));
  if (status == 0) status = writer.setEncodingApplication("bench", "1", nullptr);
  if (status == 0) status = writer.setOutputFileSpec(path.c_str());
  if (status == 0) status = writer.write(KXIScene(0, 0, size, size, 1.0));
  if (status != 0) _exit(1);
}

void quiet(const char*, void*) {}

void peer(uint32_t size, uint32_t tile, const std::string& path) {
  opj_image_cmptparm_t cp[3] = {};
  for (auto& c : cp) {
    c.dx = c.dy = 1;
    c.w = c.h = size;
    c.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, cp, OPJ_CLRSPC_SRGB);
  image->x1 = image->y1 = size;
  for (uint16_t b = 0; b < 3; ++b)
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x)
        image->comps[b].data[size_t(y) * size + x] = int32_t(kxt::patternValue(KXI_DATATYPE_UINT8, x, y, b));
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = 6;
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  if (tile) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = p.cp_tdy = int(tile);
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_info_handler(codec, quiet, nullptr);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t size = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
  char dir[] = "/tmp/kxb_encodeXXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string oursPath = std::string(dir) + "/ours.jp2", peerPath = std::string(dir) + "/peer.j2k";
  std::printf("Image %ux%u RGB u8, lossless 5/3, 5 levels, 64x64 code-blocks, 1 layer; load %.2f\n", size, size,
              kxb::loadAverage());
  std::printf("\n| %-16s | ours MP/s | OPJ MP/s | time ratio | ours MiB | OPJ MiB |\n", "encode");
  std::printf("|------------------|-----------|----------|------------|----------|---------|\n");
  for (uint32_t tile : {0u, 1024u}) {
    kxb::Measure a, b;
    a.seconds = b.seconds = 1e30;
    for (int turn = 0; turn < 3; ++turn) {
      kxb::Measure m = kxb::measure([&] { ours(size, tile, oursPath); }, 1);
      if (m.seconds > 0 && m.seconds < a.seconds) a.seconds = m.seconds;
      a.peakMiB = std::max(a.peakMiB, m.peakMiB);
      m = kxb::measure([&] { peer(size, tile, peerPath); }, 1);
      if (m.seconds > 0 && m.seconds < b.seconds) b.seconds = m.seconds;
      b.peakMiB = std::max(b.peakMiB, m.peakMiB);
    }
    const double mp = double(size) * size / 1e6;
    std::printf("| %-16s | %9.1f | %8.1f | %10.2f | %8.1f | %7.1f |\n", tile ? "1024x1024 tiles" : "untiled",
                mp / a.seconds, mp / b.seconds, a.seconds / b.seconds, a.peakMiB, b.peakMiB);
  }
  unlink(oursPath.c_str());
  unlink(peerPath.c_str());
  rmdir(dir);
  return 0;
}
