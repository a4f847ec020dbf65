/*
 * Ties each tile reader to its stage manager by a counted reference, and derives a scene's
 * modification bits from the image metadata and the magnification.
 */
#include "zorbel/ZorbelSingleImageReaderBase.h"

#include "image/kxi_scene.h"
#include "support/kxi_metadataAcc.h"
#include "zorbel/ZorbelImageStageManager.h"

namespace Kestrimond {

ZorbelSingleImageReaderBase::ZorbelSingleImageReaderBase(bool supportBandSelection)
    : KXIGeoImageReader(supportBandSelection) {
  m_stripHeight = kStripHeight;
}

ZorbelSingleImageReaderBase::~ZorbelSingleImageReaderBase() {
  if (m_manager != nullptr) m_manager->release();
}

KX_STATUS ZorbelSingleImageReaderBase::init(ZorbelImageStageManager* manager) {
  // Retaining first matters when the same manager is passed again: releasing first could drop its
  // last reference and destroy it.
  if (manager != nullptr) manager->retain();
  if (m_manager != nullptr) m_manager->release();
  m_manager = manager;
  return 0;
}

uint32_t ZorbelSingleImageReaderBase::getModifications(const KXIScene& scene) const {
  uint32_t bits = 0;
  // A failed read replaces bits entirely, yet the scaled bit can still be added below.
  if (KXIMetadataAcc(getMetadata()).get_modifications(bits) != 0) bits = KXI_MODIFICATION_UNKNOWN;
  const double mag = scene.getMag();
  if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) bits |= KXI_MODIFICATION_SCALED;
  return bits;
}

int64_t ZorbelSingleImageReaderBase::getEncodingCost(const KXIScene&) const { return 0; }

}  // namespace Kestrimond
