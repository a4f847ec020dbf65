// The 12-bit build of the fixture JPEG writer.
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

#define KXT_JPEG_ENCODE encodeJpeg12
#include "support/kxt_jpegWriterBuild.inc"
