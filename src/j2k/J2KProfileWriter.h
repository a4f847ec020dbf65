// Writes a JPEG 2000 encoding profile (XML, root element Jp2Profile, version "1.0").
// Texts are XML-escaped and numbers are written in the C locale, so every profile this
// writes parses back; a profile is replaced only once it has been written whole.
#pragma once

#include <cstdint>

#include "j2k/j2k_support.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

class J2KProfileWriter {
public:
  J2KProfileWriter() = default;
  ~J2KProfileWriter() = default;

  // The whole profile into the file. 50920 for an order outside 1 to 5 (nothing is
  // created); 50901 when the file cannot be written (an existing file is kept).
  // plt and tlm are null when the setting is unknown.
  KX_STATUS write(const KXFileSpec& fileSpec, const char* name, const char* description, int levels, int layers,
                  int tileWidth, int tileHeight, const int* precinctWidths, const int* precinctHeights,
                  int precinctCount, J2KProgressionOrder order, int codeblockWidth, int codeblockHeight,
                  const bool* plt, const uint8_t* tlm, bool wavelet97, bool ycc, J2KTilePartFlags tilePartFlags,
                  float compressionRatio, int flushPeriod) const;

  KX_STATUS writeHeader(KXIOStreamInf& stream, const char* name, const char* description) const;
  KX_STATUS writeCodestream(KXIOStreamInf& stream, int levels, int layers, int tileWidth, int tileHeight,
                            const int* precinctWidths, const int* precinctHeights, int precinctCount,
                            J2KProgressionOrder order, int codeblockWidth, int codeblockHeight, const bool* plt,
                            const uint8_t* tlm, bool wavelet97, bool ycc, J2KTilePartFlags tilePartFlags) const;
  KX_STATUS writeExtras(KXIOStreamInf& stream, float compressionRatio, int flushPeriod) const;
};

}  // namespace Kestrimond
