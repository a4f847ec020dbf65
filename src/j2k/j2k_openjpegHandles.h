// Owners of OpenJPEG's handles for the adapter files (the only includers of openjpeg.h):
// each handle is released by its unique_ptr on every path.
#pragma once

#include <openjpeg.h>

#include <memory>

namespace Kestrimond::opj {

struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

}  // namespace Kestrimond::opj
