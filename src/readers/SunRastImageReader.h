// Sun raster files: a 32-byte big-endian header, an optional RGB colour map, then rows
// of 1, 8, 24 or 32-bit pixels padded to even lengths. The map and the rows must fit
// in the file before anything is allocated, and map indexes beyond the map give 0.
#pragma once

#include "readers/OldImageReader.h"

namespace Kestrimond {

class KXIOStreamInf;

class SunRastImage : public Image {
public:
  SunRastImage() = default;
  ~SunRastImage() override;

  KX_STATUS initialize(const KXFileSpec& spec);
  void pixelExtract(const ImageRect& rect, uint8_t* buffer) override;

  // Bytes of one stored row, padding included.
  uint64_t getRowStride() const;

private:
  KXIOStreamInf* m_stream = nullptr;
  int32_t m_depth = 0;
  uint32_t m_length = 0;
  uint32_t m_type = 0;
  uint32_t m_mapLength = 0;
  uint8_t* m_map = nullptr;  // reds, greens, blues; m_mapLength bytes
};

class SunRastImageReader : public OldImageReader {
public:
  static SunRastImageReader* create();
  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);

protected:
  SunRastImageReader() = default;
};

}  // namespace Kestrimond
