// Status codes of the NITF reader (texts in the status table).
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

// Numbers the NITF reader's failures in the KX_STATUS type, so they travel through the same return
// values as general codes such as KX_STS_Success, with each value written out so that adding one
// in a gap, for example at 51208, leaves the others unchanged.
enum : KX_STATUS {
  KX_STS_NITFUnsupportedDatatype = 51201,
  KX_STS_NITFUnsupportedColorspace = 51202,
  KX_STS_NITFOpenError = 51203,
  KX_STS_NITFReadError = 51204,
  KX_STS_NITFLUTsUnsupported = 51205,
  KX_STS_NITFInvalidImageSegment = 51206,
  KX_STS_NITFMemoryAllocation = 51207,
  KX_STS_NITFInvalidFile = 51210,
  KX_STS_NITFEncrypted = 51211,
  KX_STS_NITFStreaming = 51212,
  KX_STS_NITFVersion11 = 51213,
  KX_STS_NITFUnsupportedIC = 51214,
  KX_STS_NITFBilevel = 51215,
  KX_STS_NITFJpegUnsupported = 51216,
  KX_STS_NITFVQ = 51217,
  KX_STS_NITFLosslessJpeg = 51218,
  KX_STS_NITFDownsampledJpeg = 51219,
  KX_STS_NITFGraphicVersion = 51220,
  KX_STS_NITFJpegSegmentError = 51222,
  KX_STS_NITFBadString = 51223,
  KX_STS_NITFPJustL = 51225,
  KX_STS_NITFDuplicateStream = 51230,
};

}  // namespace Kestrimond
