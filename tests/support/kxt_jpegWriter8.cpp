// The 8-bit half of the fixture JPEG writer (the 12-bit library has headers of the same
// names, so each lives in its own file).
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <x86_64-linux-gnu/jconfig.h>
#define JCONFIG_INCLUDED
#include "/usr/include/jpeglib.h"

#include "support/kxt_jpegWriter.h"

namespace kxt {

std::vector<uint8_t> encodeJpeg12(const JpegEncoding& encoding, const std::vector<uint16_t>& samples);

namespace {

J_COLOR_SPACE space(JpegColour colour) {
  switch (colour) {
    case JpegColour::Gray: return JCS_GRAYSCALE;
    case JpegColour::RGB: return JCS_RGB;
    case JpegColour::CMYK: return JCS_CMYK;
    default: return JCS_UNKNOWN;
  }
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const JpegEncoding& e, const std::vector<uint16_t>& samples) {
  if (e.twelveBit) return encodeJpeg12(e, samples);
  if (samples.size() < size_t(e.width) * e.height * e.components) throw std::runtime_error("too few samples");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = e.width;
  cinfo.image_height = e.height;
  cinfo.input_components = e.components;
  cinfo.in_color_space = space(e.inSpace);
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, e.quality, TRUE);
  if (e.restartRows) cinfo.restart_in_rows = e.restartRows;
  if (e.progressive) jpeg_simple_progression(&cinfo);
  if (e.componentIdBase >= 0)
    for (int k = 0; k < cinfo.num_components; ++k) cinfo.comp_info[k].component_id = e.componentIdBase + k;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(e.width) * e.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const size_t base = size_t(cinfo.next_scanline) * row.size();
    for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(samples[base + i]);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

}  // namespace kxt
