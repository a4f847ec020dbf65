// Seeds of fuzz_jpeg: 8-bit files by libjpeg-turbo (gray, RGB, progressive, restart
// markers, CMYK) and 12-bit files by the 12-bit libjpeg (jpeg_seeds12.cpp).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "kxf_seedSupport.h"

// jpeg_seeds12.cpp
std::vector<uint8_t> kxfJpeg12(int components, bool progressive);

namespace {

// Encodes a 35 x 21 ramp with libjpeg-turbo into memory. There are no status checks because the
// standard error handler ends the process on a fatal error.
std::vector<uint8_t> jpeg8(int components, J_COLOR_SPACE space, bool progressive, int restartRows) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // A null buffer makes the library allocate one with malloc. The pointer and size are final only
  // after jpeg_finish_compress, and the caller must free the buffer.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 35;
  cinfo.image_height = 21;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // Derives the file's colour space and sampling from in_color_space, so that is set first. It
  // also resets quality, scan and restart settings, so those come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive)
    jpeg_simple_progression(&cinfo);
  // Counted in MCU rows, 0 meaning no markers. With the default 16-line MCUs of RGB input, 21
  // lines make two MCU rows and so one marker between them.
  cinfo.restart_in_rows = restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(cinfo.image_width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = JSAMPLE(i * 5 + cinfo.next_scanline * 9);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  kxf::writeSeed(folder, "gray", jpeg8(1, JCS_GRAYSCALE, false, 0));
  kxf::writeSeed(folder, "rgb-restarts", jpeg8(3, JCS_RGB, false, 1));
  kxf::writeSeed(folder, "rgb-progressive", jpeg8(3, JCS_RGB, true, 0));
  kxf::writeSeed(folder, "cmyk", jpeg8(4, JCS_CMYK, false, 0));
  kxf::writeSeed(folder, "gray12", kxfJpeg12(1, false));
  kxf::writeSeed(folder, "rgb12-progressive", kxfJpeg12(3, true));
  return 0;
}
