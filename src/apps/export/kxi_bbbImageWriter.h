// Raw writer with the BBB text header ("hdr" beside the data): layout, size, sample
// type, colour space, dynamic range and geo position, numbers in the C locale. The
// header is part of the write: it replaces an old header only with the data.
#pragma once

#include <cstdio>

#include "apps/export/kxi_rawImageWriter.h"

namespace Kestrimond {

class KXIImage;

class KXIBBBImageWriter : public KXIRawImageWriter {
public:
  KXIBBBImageWriter();

  // The raw begin, then the header of the scene.
  KX_STATUS writeBegin(const KXIScene& scene) override;
  KX_STATUS writeHeader(const KXIScene& scene);
  // The header file of a scene of image (the whole image without a scene), replaced
  // as a whole.
  static KX_STATUS writeHeader(const KXFileSpec& header, const KXIImage& image, const KXIScene* scene,
                               KXIEndian byteOrder, KXILayout layout);
  // The header text on an open file.
  static KX_STATUS writeHeader(std::FILE* file, const KXIImage& image, const KXIScene* scene, KXIEndian byteOrder,
                               KXILayout layout);
  // The header's name beside an output.
  static KXFileSpec headerSpec(const KXFileSpec& output);
  KX_STATUS checkImpedance() const;
};

}  // namespace Kestrimond
