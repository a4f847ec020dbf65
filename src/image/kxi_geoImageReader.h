// A reader whose geo-referencing may come from a world file beside its image file.
#pragma once

#include "image/kxi_imageReader.h"

namespace Kestrimond {

class KXFileSpec;
class KXIOStreamInf;

class KXIGeoImageReader : public KXIImageReader {
public:
  explicit KXIGeoImageReader(bool supportsBandSelection) : KXIImageReader(supportsBandSelection) {}

  bool getUseWorldFile() const { return m_useWorldFile; }

  // The world file named after imageFile replaces the six numbers of the current
  // geo-referencing (its WKT is kept). Nothing happens when honourUseWorldFile is set
  // and the reader was told not to use world files.
  KX_STATUS readWorldFile(const KXFileSpec& imageFile, bool& found, bool honourUseWorldFile);
  // The same from a stream open on a world file.
  KX_STATUS readWorldFile(KXIOStreamInf& stream, bool& found, bool honourUseWorldFile);

protected:
  using KXIImageReader::init;
  KX_STATUS init(bool useWorldFile);

private:
  bool m_useWorldFile = true;
};

}  // namespace Kestrimond
