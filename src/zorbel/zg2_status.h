// Status codes of the ZG2 codec: file structures (81xx), decoder internals (80xx) and
// memory (9014).
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_ZG2DecoderInternal = 8001,  // and 8008-8028 below: tree invariants
  KX_STS_ZG2SubbandRect = 8008,
  KX_STS_ZG2SubbandLevel = 8009,
  KX_STS_ZG2CopyShape = 8011,
  KX_STS_ZG2IntersectBands = 8012,
  KX_STS_ZG2IntersectShape = 8013,
  KX_STS_ZG2OverlapRect = 8014,
  KX_STS_ZG2DifferenceBands = 8015,
  KX_STS_ZG2DifferenceShape = 8016,
  KX_STS_ZG2PlaneSize = 8017,
  KX_STS_ZG2RecordPlacement = 8018,
  KX_STS_ZG2RecordMarker = 8021,
  KX_STS_ZG2DecodeError = 8022,
  KX_STS_ZG2CopyRows = 8023,
  KX_STS_ZG2MergeXLow = 8024,
  KX_STS_ZG2MergeXLowStride = 8025,
  KX_STS_ZG2MergeXHigh = 8026,
  KX_STS_ZG2MergeXHighStride = 8027,
  KX_STS_ZG2MergeRuns = 8028,
  KX_STS_ZG2Interrupt = 8040,

  KX_STS_ZG2ReadError = 8101,
  KX_STS_ZG2WriteError = 8102,
  KX_STS_ZG2IOError = 8103,
  KX_STS_ZG2NotZG2 = 8104,
  KX_STS_ZG2BadVersion = 8105,
  KX_STS_ZG2BadMarker = 8106,
  KX_STS_ZG2BlockSizeTooLarge = 8107,
  KX_STS_ZG2BlockSizeTooSmall = 8108,
  KX_STS_ZG2BinCountTooLarge = 8109,
  KX_STS_ZG2BinCountTooSmall = 8110,
  KX_STS_ZG2HuffmanDecodeError = 8111,
  KX_STS_ZG2HuffmanEncodeError = 8112,
  KX_STS_ZG2OutOfMemory = 8113,
  KX_STS_ZG2UnknownException = 8114,
  KX_STS_ZG2RasterBlock = 8115,
  KX_STS_ZG2LevelTooLarge = 8116,
  KX_STS_ZG2SupportTooLarge = 8117,
  KX_STS_ZG2BadColorConversion = 8118,

  KX_STS_ZG2MemAlloc = 9014,
  KX_STS_ZG2HuffmanMemAlloc = 9211,

  KX_STS_UnsupportedDataType = 50001,
  KX_STS_UnsupportedColorspace = 50601,
};

}  // namespace Kestrimond
