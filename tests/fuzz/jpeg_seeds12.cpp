// 12-bit seeds of fuzz_jpeg, through the 12-bit libjpeg (its own prefixed names).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define JPEG_INTERNAL_OPTIONS
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
}

// Encodes a 30 x 21 ramp through a temporary file and reads it back. The result is empty when the
// file cannot be made or read back whole, so a caller sees failure only as an empty vector.
std::vector<uint8_t> kxfJpeg12(int components, bool progressive) {
  std::vector<uint8_t> bytes;
  FILE* file = std::tmpfile();
  if (file == nullptr)
    return bytes;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = 30;
  cinfo.image_height = 21;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (progressive)
    jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(cinfo.image_width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The modulo keeps samples in the 12-bit range 0 to 4095: in row 0 of an RGB image, i = 89
    // gives 4450, stored as 354.
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = JSAMPLE((i * 50 + cinfo.next_scanline * 90) % 4096);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The position is the file's length only because jpeg_finish_compress has written out the last
  // data and left the file at its end.
  const long size = std::ftell(file);
  if (size > 0) {
    bytes.resize(size_t(size));
    std::rewind(file);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
      bytes.clear();
  }
  std::fclose(file);
  return bytes;
}
