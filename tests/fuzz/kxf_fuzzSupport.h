// Shared support of the fuzz targets: hostile bytes as files in a scratch folder (for
// readers that open files by name), and reads of small scenes of a stage at several
// magnifications, so that a target drives decoding as a caller would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/kx_ioMemoryStream.h"

namespace Kestrimond {
class KXIImageStage;
}

namespace kxf {

// Writes the bytes to name in this process's scratch folder (made on first use, removed
// at exit) and returns the file's path.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);

// Reads a few scenes of at most 40 x 40 pixels (upper-left, and centre for images up to
// 2^24 pixels, at full, half, eighth and double magnification) in the stage's own pixel
// properties. Statuses are
// ignored: the target only asks that nothing goes wrong.
void readScenes(Kestrimond::KXIImageStage& stage);

// Opens the stream over a copy of the bytes, positioned at their start; false when the
// bytes do not fit a memory stream.
bool fillStream(Kestrimond::KXIODynamicMemStream& stream, const uint8_t* data, size_t size);

// Creates a reader of the kind, initialises it with init(reader) and reads scenes of it
// when that succeeds.
template <class Reader, class Init>
void openAndRead(Init init) {
  Reader* reader = Reader::create();
  if (reader == nullptr)
    return;
  if (init(*reader) == 0)
    readScenes(*reader);
  reader->release();
}

// Splits fuzz input into a first part (its length the first two bytes, little-endian)
// and the rest, for targets that need two files.
struct Split {
  const uint8_t* first;
  size_t firstSize;
  const uint8_t* rest;
  size_t restSize;
};
Split split(const uint8_t* data, size_t size);

}  // namespace kxf
