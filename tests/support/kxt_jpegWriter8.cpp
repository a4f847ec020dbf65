// The 8-bit build of the fixture JPEG writer; it hands 12-bit images to the other build.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <x86_64-linux-gnu/jconfig.h>
#define JCONFIG_INCLUDED
#include "/usr/include/jpeglib.h"

#include "support/kxt_jpegWriter.h"

namespace kxt {
std::vector<uint8_t> encodeJpeg12(const JpegEncoding& encoding, const std::vector<uint16_t>& samples);
std::vector<uint8_t> encodeJpeg8(const JpegEncoding& encoding, const std::vector<uint16_t>& samples);

std::vector<uint8_t> encodeJpeg(const JpegEncoding& encoding, const std::vector<uint16_t>& samples) {
  return encoding.twelveBit ? encodeJpeg12(encoding, samples) : encodeJpeg8(encoding, samples);
}
}  // namespace kxt

#define KXT_JPEG_ENCODE encodeJpeg8
#include "support/kxt_jpegWriterBuild.inc"
