// Base of the readers of one Zorbel image (ZG2, ZG3, ZG4): a geo image reader that is
// also a Zorbel reader, holding a reference to the stage manager that made it, so the
// manager (and the container it owns) lives as long as any of its tile readers.
#pragma once

#include "image/kxi_geoImageReader.h"
#include "zorbel/ZorbelImageReaderInterface.h"

namespace Kestrimond {

class ZorbelImageStageManager;

class ZorbelSingleImageReaderBase : public KXIGeoImageReader, public ZorbelImageReaderInterface {
public:
  // Zorbel readers read in strips of 64 rows.
  static const uint32_t kStripHeight = 64;

  explicit ZorbelSingleImageReaderBase(bool supportBandSelection);
  ~ZorbelSingleImageReaderBase() override;

  // The bits of the image's modification record (unknown without one), plus scaled for
  // a magnification other than 1 within the image's range.
  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

  ZorbelImageStageManager* getStageManager() const { return m_manager; }

protected:
  using KXIGeoImageReader::init;
  // Retains the manager (null for a stand-alone reader); 0.
  KX_STATUS init(ZorbelImageStageManager* manager);

private:
  ZorbelImageStageManager* m_manager = nullptr;
};

}  // namespace Kestrimond
