/*
 * Queues one status record carrying the file spec, pushed between begin and end, and returns its
 * code.
 */
#include "readers/kxi_readerOpen.h"

#include "support/kx_utilStatusData.h"

namespace Kestrimond {

KX_STATUS pushCannotOpenFile(const KXFileSpec& spec) {
  KXUtilStatusData::pushBegin(KX_STS_ImageCannotOpenFile);
  KXUtilStatusData::pushFileSpec(spec);
  KXUtilStatusData::pushEnd();
  return KX_STS_ImageCannotOpenFile;
}

}  // namespace Kestrimond
