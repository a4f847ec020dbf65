/*
 * Lets a world file replace the affine numbers of a reader's geo-referencing. Both overloads parse
 * into a copy and pass it to setGeoCoord only after success, so a failed parse changes nothing in
 * the reader.
 */
#include "image/kxi_geoImageReader.h"

#include "image/kxi_geoCoord.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

KX_STATUS KXIGeoImageReader::init(bool useWorldFile) {
  m_useWorldFile = useWorldFile;
  return KXIImageReader::init(nullptr);
}

KX_STATUS KXIGeoImageReader::readWorldFile(const KXFileSpec& imageFile, bool& found,
                                           bool honourUseWorldFile) {
  found = false;
  if (honourUseWorldFile && !m_useWorldFile) return KX_STS_Success;
  try {
    // Copying duplicates the WKT and can throw, which the catch below turns into a status.
    KXIGeoCoord geo(getGeoCoord());
    const KX_STATUS status = geo.readWorldFile(imageFile, true, found);
    if (status != KX_STS_Success || !found) return status;
    return setGeoCoord(geo);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

KX_STATUS KXIGeoImageReader::readWorldFile(KXIOStreamInf& stream, bool& found,
                                           bool honourUseWorldFile) {
  found = false;
  if (honourUseWorldFile && !m_useWorldFile) return KX_STS_Success;
  try {
    KXIGeoCoord geo(getGeoCoord());
    const KX_STATUS status = geo.readWorldFile(stream);
    if (status != KX_STS_Success) return status;
    // Set only after a good parse, whereas the file overload can report found together with an
    // error.
    found = true;
    return setGeoCoord(geo);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Kestrimond
