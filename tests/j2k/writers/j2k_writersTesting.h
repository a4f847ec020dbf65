// Shared by the JPEG 2000 writer tests: a reader manager over a file with its reader of
// codestream 0, the top-level boxes of a file, and OpenJPEG's decode of a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "image/kxi_rc.h"
#include "j2k/JPCReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/j2k_boxReader.h"
#include "support/kx_fileSpec.h"
#include "j2k/kxt_j2kFixtures.h"
#include "support/kxt_j2kBytes.h"

namespace kxt {

struct OpenedReader {
  Kestrimond::RC<Kestrimond::Jpeg2000ReaderManager> manager;
  Kestrimond::RC<Kestrimond::JPCReader> reader;
  Kestrimond::KX_STATUS status = 0;

  explicit OpenedReader(const std::string& path) { status = openJ2KFile(path, false, manager, reader); }
};

struct TopBox {
  uint32_t type;
  Bytes bytes;  // header and contents
};

inline std::vector<TopBox> topBoxes(const Bytes& file) {
  std::vector<TopBox> boxes;
  auto stream = memStream(file);
  Kestrimond::J2KInputBox box;
  bool found = false;
  if (box.openFirst(*stream, 0, -1, found) != 0)
    return boxes;
  while (found) {
    boxes.push_back({box.getType(), Bytes(file.begin() + box.getBoxOffset(),
                                          file.begin() + box.getBoxOffset() + box.getBoxLength())});
    if (box.openNext(found) != 0)
      break;
  }
  return boxes;
}

// Writes the bytes to the path (a fixture file).
inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

inline std::string boxTypeName(uint32_t t) { return std::string{char(t >> 24), char(t >> 16), char(t >> 8), char(t)}; }

inline void quietOpenJpeg(const char*, void*) {}

// Samples of every component as OpenJPEG decodes the file (JP2-family or raw codestream;
// the first `layers` quality layers, 0: all); empty on failure.
inline std::vector<std::vector<int32_t>> opjDecode(const std::string& path, bool jp2, int layers = 0) {
  std::vector<std::vector<int32_t>> planes;
  opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_set_error_handler(codec, quietOpenJpeg, nullptr);
  opj_set_warning_handler(codec, quietOpenJpeg, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  parameters.cp_layer = OPJ_UINT32(layers);
  opj_setup_decoder(codec, &parameters);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
  opj_image_t* image = nullptr;
  if (stream && opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
      opj_end_decompress(codec, stream))
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
      planes.emplace_back(image->comps[c].data, image->comps[c].data + size_t(image->comps[c].w) * image->comps[c].h);
  if (image)
    opj_image_destroy(image);
  if (stream)
    opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return planes;
}

}  // namespace kxt
