// Status codes of the image filters and the mosaic (the 50200 group). The texts live
// in the message table of the support library.
#pragma once
#include "support/kx_status.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_FilterUnsupportedDatatype = 50201,
  KX_STS_FilterInvalidArgument = 50203,
  KX_STS_IncompatibleXResolutions = 50206,
  KX_STS_IncompatibleYResolutions = 50207,
  KX_STS_RTreeAllocationFailed = 50216,
  KX_STS_FilterMemoryAllocationFailed = 50216,
  KX_STS_FilterInvalidScene = 50232,
};

// Pushes a status frame without arguments and returns the code.
inline KX_STATUS reportFilterStatus(KX_STATUS code) {
  KXUtilStatusData::pushBegin(code);
  KXUtilStatusData::pushEnd();
  return code;
}

}  // namespace Kestrimond
