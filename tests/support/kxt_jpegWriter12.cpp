// The 12-bit half of the fixture JPEG writer.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// The library was built with its lossless coder, which adds a method to the memory
// manager: its headers give that layout only with the internal options on. Its headers
// also declare C functions without saying so.
#define JPEG_INTERNAL_OPTIONS
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
}

#include "support/kxt_jpegWriter.h"

namespace kxt {

std::vector<uint8_t> encodeJpeg12(const JpegEncoding& e, const std::vector<uint16_t>& samples) {
  if (samples.size() < size_t(e.width) * e.height * e.components) throw std::runtime_error("too few samples");
  char* memory = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&memory, &size);
  if (file == nullptr) throw std::runtime_error("no memory stream");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = e.width;
  cinfo.image_height = e.height;
  cinfo.input_components = e.components;
  cinfo.in_color_space = e.inSpace == JpegColour::Gray  ? JCS_GRAYSCALE
                         : e.inSpace == JpegColour::RGB ? JCS_RGB
                         : e.inSpace == JpegColour::CMYK ? JCS_CMYK
                                                         : JCS_UNKNOWN;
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
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  std::vector<uint8_t> bytes(memory, memory + size);
  free(memory);
  return bytes;
}

}  // namespace kxt
