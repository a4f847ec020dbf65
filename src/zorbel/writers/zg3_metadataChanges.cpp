/*
 * Finds the difference between two metadata databases and replays it on others. compute must run
 * first: it fills the lists of changed records and removed names and notes whether the edited
 * database has geo-referencing. The touches methods search those lists, and apply takes out the
 * removed records, then replaces or adds the changed ones. Affine geo records can leave that path,
 * in which case apply reads them from the target database, transforms them and writes them back
 * last.
 */
#include "zorbel/writers/zg3_metadataChanges.h"

#include <cstring>
#include <new>

#include "image/kxi_geoCoord.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataTags.h"

namespace Kestrimond {

namespace {

const KXIMetadataTag kAffineTags[] = {KXI_TAG_GEO_ORIGIN, KXI_TAG_GEO_XRES, KXI_TAG_GEO_YRES, KXI_TAG_GEO_XROT,
                                      KXI_TAG_GEO_YROT};
const KXIMetadataTag kTransparencyTags[] = {KXI_TAG_TRANSPARENT_VALUE, KXI_TAG_NO_DATA_VALUE,
                                            KXI_TAG_BACKGROUND_VALUE};

// The origin record alone decides whether a database counts as geo-referenced.
bool hasAffine(const KXIMetadataDatabase& db) { return db.has(KXI_TAG_GEO_ORIGIN); }

// The geo-referencing g carried through m (3 x 3, pixel-to-geo of the old onto the new
// geo-referencing).
void transformGeo(KXIGeoCoord& g, const double (*m)[3]) {
  double x, y, xRes, yRes, xRot, yRot;
  g.get(x, y, xRes, yRes, xRot, yRot);
  // The matrix takes (column, row, 1) to geo coordinates. Multiplying by m on the left applies the
  // image's own mapping first and m second: if m doubles x and adds 10, an origin x of 5 becomes
  // 20 and an xRes of 1 becomes 2.
  const double a[3][3] = {{xRes, xRot, x}, {yRot, yRes, y}, {0, 0, 1}};
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][0] * a[0][j] + m[i][1] * a[1][j] + m[i][2] * a[2][j];
  g.set(r[0][2], r[1][2], r[0][0], r[1][1], r[0][1], r[1][0]);
}

}  // namespace

bool ZG3MetadataChanges::isAffineGeoName(const char* name) {
  for (KXIMetadataTag tag : kAffineTags)
    if (std::strcmp(name, KXIMetadataUtils::lookupName(tag)) == 0) return true;
  return false;
}

bool ZG3MetadataChanges::sameRecord(const KXIMetadataRecord& a, const KXIMetadataRecord& b) {
  if (std::strcmp(a.getTagName(), b.getTagName()) != 0 || a.getDataType() != b.getDataType() ||
      a.getNumDims() != b.getNumDims())
    return false;
  for (uint32_t i = 0; i < a.getNumDims(); ++i)
    if (a.getDims()[i] != b.getDims()[i]) return false;
  uint32_t na = 0, nb = 0;
  const uint32_t *da = nullptr, *db = nullptr;
  const void* va = a.getArrayData(na, da);
  const void* vb = b.getArrayData(nb, db);
  // Records without values are the same only when both lack them.
  if (!va || !vb) return va == vb;
  // Text values are arrays of pointers, so comparing their bytes would compare addresses. The
  // strings are compared instead, and a null string matches only another null.
  if (a.getDataType() == KXI_METADATA_DATATYPE_ASCII) {
    const auto* ta = static_cast<const char* const*>(va);
    const auto* tb = static_cast<const char* const*>(vb);
    for (uint64_t i = 0; i < a.getNumValues(); ++i) {
      if ((ta[i] == nullptr) != (tb[i] == nullptr)) return false;
      if (ta[i] && std::strcmp(ta[i], tb[i]) != 0) return false;
    }
    return true;
  }
  const uint64_t len = a.computeLen();
  return len == b.computeLen() && std::memcmp(va, vb, size_t(len)) == 0;
}

// Both lists start empty, so one object can be used for several comparisons. After a failure they
// may hold part of the result.
KX_STATUS ZG3MetadataChanges::compute(const KXIMetadataDatabase& original, const KXIMetadataDatabase& edited) {
  changed.clear();
  removed.clear();
  try {
    for (uint32_t i = 0; i < edited.getIndexCount(); ++i) {
      const KXIMetadataRecord* record = nullptr;
      if (KX_STATUS status = edited.getDataByIndex(i, record)) return status;
      const KXIMetadataRecord* old = nullptr;
      // New and replaced records share one list, because apply removes a record of the same name
      // before it adds one.
      if (original.get(record->getTagName(), old) == KX_STS_Success && old && sameRecord(*old, *record)) continue;
      changed.emplace_back(new KXIMetadataRecord(*record));
    }
    for (uint32_t i = 0; i < original.getIndexCount(); ++i) {
      const KXIMetadataRecord* record = nullptr;
      if (KX_STATUS status = original.getDataByIndex(i, record)) return status;
      if (!edited.has(record->getTagName())) removed.emplace_back(record->getTagName());
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // Remembered here because apply is not given the edited database and must know whether the edit
  // left any geo-referencing.
  editedHasGeo = hasAffine(edited);
  return KX_STS_Success;
}

bool ZG3MetadataChanges::touches(const char* name) const {
  for (const auto& r : changed)
    if (std::strcmp(r->getTagName(), name) == 0) return true;
  for (const std::string& n : removed)
    if (n == name) return true;
  return false;
}

bool ZG3MetadataChanges::touchesAffineGeo() const {
  for (KXIMetadataTag tag : kAffineTags)
    if (touches(KXIMetadataUtils::lookupName(tag))) return true;
  return false;
}

bool ZG3MetadataChanges::touchesTransparency() const {
  for (KXIMetadataTag tag : kTransparencyTags)
    if (touches(KXIMetadataUtils::lookupName(tag))) return true;
  return false;
}

KX_STATUS ZG3MetadataChanges::apply(KXIMetadataDatabase& db, bool verbatimGeo, const double (*matrix)[3]) const {
  const bool ownGeo = !verbatimGeo && touchesAffineGeo();
  KXIGeoCoord geo;
  bool found = false;
  if (ownGeo) {
    // Read before the loops change the database, so that geo holds the image's own affine values;
    // found tells whether there were any.
    if (KX_STATUS status = geo.readMetadata(db, found)) return status;
  }
  try {
    for (const std::string& name : removed) {
      if (ownGeo && isAffineGeoName(name.c_str())) continue;
      if (db.has(name.c_str())) {
        if (KX_STATUS status = db.remove(name.c_str())) return status;
      }
    }
    for (const auto& record : changed) {
      if (ownGeo && isAffineGeoName(record->getTagName())) continue;
      // The old record is removed first, so the new one replaces it and does not stand beside it.
      if (db.has(record->getTagName())) {
        if (KX_STATUS status = db.remove(record->getTagName())) return status;
      }
      if (KX_STATUS status = db.add(*record)) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  if (!ownGeo) return KX_STS_Success;
  // The edit took the geo-referencing away, so all five affine records go, even where this image's
  // values differed from the edited image's.
  if (!editedHasGeo) {
    for (KXIMetadataTag tag : kAffineTags) {
      if (db.has(tag)) {
        if (KX_STATUS status = db.remove(tag)) return status;
      }
    }
    return KX_STS_Success;
  }
  // An image without geo-referencing gains none from the edit; the other changes are already in
  // place.
  if (!found) return KX_STS_Success;
  if (matrix) transformGeo(geo, matrix);
  // The text of the projection follows the edit; the affine part is the image's own.
  KXIGeoCoord edited;
  bool editedFound = false;
  // Read again after the loops, so this text is what the edit left in the database, while geo
  // still holds the text from before.
  if (KX_STATUS status = edited.readMetadata(db, editedFound)) return status;
  if (editedFound) geo.setWKT(edited.getWKT());
  return geo.writeMetadata(db);
}

}  // namespace Kestrimond
