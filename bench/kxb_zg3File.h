// ZG3 files for the decode benchmarks: planes written as a one-image file in a given
// layout, and a file opened as the readers open it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_sourceFiles.h"

namespace kxb {

// The planes as a one-image ZG3 file at path, in pipe order and the given style.
inline bool writeZG3File(const Kestrimond::ZG3ImageInfo& info, kxt::ZG3SynthPlanes& planes, uint32_t style,
                         const std::string& path) {
  const std::vector<uint8_t> bytes = kxt::writeSourceFile(info, planes, 1, style);
  if (bytes.empty()) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file);
}

// Container, image source and plane source of image 0, over a stream the container does
// not keep open. Kept for the life of the process; null on failure.
inline Kestrimond::ZG3FileSimplePlaneSource* openZG3File(const std::string& path) {
  using namespace Kestrimond;
  KXIOFileStream* stream = KXIOStreamUtils::openFileStream(path.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  auto* container = new ZG3FileSimpleContainer(*stream, false);
  stream->close();
  if (container->initialize() != 0) return nullptr;
  auto* image = new ZG3FileSimpleImageSource(*container, 0);
  if (container->openStream() != 0 || image->initialize() != 0) return nullptr;
  container->closeStream();
  auto* planes = new ZG3FileSimplePlaneSource(*image, ZG3_MEMORY_DEFAULT);
  if (planes->initialize() != 0) return nullptr;
  return planes;
}

}  // namespace kxb
