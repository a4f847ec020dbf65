// What an edit did to a metadata database, as records added, replaced and removed
// against the database the edit started from, so that the same edit can be applied to
// other databases (each image of a composite keeps its own records and gains exactly
// the edit). The affine geo-referencing records are a case of their own: an image
// other than the one edited follows its own geo-referencing through the edit's
// transform instead of taking the edited image's values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/kx_status.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

class KXIMetadataRecord;

class ZG3MetadataChanges {
public:
  // The records of edited that original lacks or holds differently, and the names of
  // original that edited lacks. Allocation failure gives 8.
  KX_STATUS compute(const KXIMetadataDatabase& original, const KXIMetadataDatabase& edited);

  bool empty() const { return changed.empty() && removed.empty(); }
  bool touches(const char* name) const;
  bool touchesAffineGeo() const;
  bool touchesTransparency() const;

  // Applies the edit. With verbatimGeo the affine geo records are treated as any
  // other; otherwise, when the edit touches them, the database's own geo-referencing
  // (when it has one) is carried through matrix (pixel-to-geo of the old onto the new
  // geo-referencing; null keeps it) and written back, unless the edit removed it.
  KX_STATUS apply(KXIMetadataDatabase& db, bool verbatimGeo, const double (*matrix)[3]) const;

  static bool sameRecord(const KXIMetadataRecord& a, const KXIMetadataRecord& b);
  static bool isAffineGeoName(const char* name);

private:
  std::vector<std::unique_ptr<KXIMetadataRecord>> changed;
  std::vector<std::string> removed;
  bool editedHasGeo = false;
};

}  // namespace Kestrimond
