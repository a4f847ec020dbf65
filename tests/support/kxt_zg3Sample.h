// The sample image of the README and the benchmarks: a 512 x 512 RGB ZG4 image of an
// aerial-looking landscape (water, shore, meadows, fields, hills, a road), five levels,
// pipe order, data-first planes with plane values, a georeference record and classical
// metadata. The same call always gives the same bytes.
#pragma once

#include <memory>
#include <string>

#include "kxt_zg3SynthFile.h"

namespace kxt {

struct ZG3Sample {
  static const uint32_t kSize = 512;
  static const uint8_t kLevels = 5;

  // The image first: the file's description points into it.
  std::unique_ptr<ZG3SynthImage> image;
  ZG3SynthFile file;
};

ZG3Sample zg3MakeSample();
// The sample written to path; throws std::runtime_error when it cannot be written.
ZG3Sample zg3WriteSample(const std::string& path);

}  // namespace kxt
