// Erdas LAN files: a 128-byte little-endian header, then 8- or 16-bit samples
// band-interleaved by line. The header's sizes are checked against the file's size
// before anything is read from the pixel area.
#pragma once

#include "readers/OldImageReader.h"

namespace Kestrimond {

class KXIOStreamInf;

class LANImage : public Image {
public:
  LANImage() = default;
  ~LANImage() override;

  KX_STATUS initialize(const KXFileSpec& spec);
  void pixelExtract(const ImageRect& rect, uint8_t* buffer) override;
  void pixelExtract(const ImageRect& rect, uint16_t* buffer) override;

  int32_t getHeaderBandCount() const { return m_headerBands; }

private:
  template <class T>
  void extract(const ImageRect& rect, T* buffer);

  KXIOStreamInf* m_stream = nullptr;
  int32_t m_headerBands = 0;
  uint32_t m_header24 = 0;
  uint32_t m_header28 = 0;
  double m_x = 0.0, m_y = 0.0;
  double m_xCell = 1.0, m_yCell = 1.0;
};

class LANImageReader : public OldImageReader {
public:
  static LANImageReader* create();
  KX_STATUS initialize(const KXFileSpec& spec, bool useWorldFile);

protected:
  LANImageReader() = default;
};

}  // namespace Kestrimond
