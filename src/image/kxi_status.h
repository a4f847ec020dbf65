// Status codes of the image model core (50000-50099 and the 50112-50115 group).
// The general codes 0-9 are in support/kx_status.h; the texts live in the message table.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_UnsupportedDatatype = 50001,
  KX_STS_OperationNotSupported = 50002,
  KX_STS_InvalidArgument = 50003,
  KX_STS_FileOpenError = 50004,
  KX_STS_FileWriteError = 50005,
  KX_STS_FileReadError = 50006,
  KX_STS_MemoryAllocationFailed = 50008,
  KX_STS_WorldFileNameError = 50010,
  KX_STS_OutputTargetNotSpecified = 50011,
  KX_STS_SceneTooLarge = 50012,
  KX_STS_InvalidScene = 50013,
  KX_STS_SceneOutOfRange = 50014,
  KX_STS_MagnificationOutOfRange = 50015,
  KX_STS_DatatypeImpedanceMismatch = 50016,
  KX_STS_ColorspaceImpedanceMismatch = 50017,
  KX_STS_BandCountImpedanceMismatch = 50018,
  KX_STS_UnsupportedColorspace = 50019,
  KX_STS_DatatypeMismatch = 50021,
  KX_STS_RawFileSizeMismatch = 50025,
  KX_STS_SceneBufferSizeMismatch = 50027,
  KX_STS_MetadataFormatError = 50028,
  KX_STS_UnexpectedNumberOfMetadataValues = 50029,
  KX_STS_AOINotRectangular = 50112,
  KX_STS_SVDTooManyIterations = 50114,
  KX_STS_IntegerOverflow = 50115,
};

}  // namespace Kestrimond
