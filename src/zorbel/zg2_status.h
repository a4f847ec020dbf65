// Status codes of the ZG2 codec: file structures (81xx), decoder internals (80xx) and
// memory (9014).
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

// Raised by the tree code when a block has more bands than the tree, a child has fewer bands than
// its parent, or synthesis needs a sample that is not stored.
inline constexpr KX_STATUS KX_STS_ZG2DecoderInternal = 8001;  // and 8008-8028 below: tree invariants
// Covers a reversed or out-of-range rectangle as well as an enlarged image whose size no longer
// fits 31 bits.
inline constexpr KX_STATUS KX_STS_ZG2SubbandRect = 8008;
inline constexpr KX_STATUS KX_STS_ZG2SubbandLevel = 8009;
inline constexpr KX_STATUS KX_STS_ZG2CopyShape = 8011;
inline constexpr KX_STATUS KX_STS_ZG2IntersectBands = 8012;
inline constexpr KX_STATUS KX_STS_ZG2IntersectShape = 8013;
// Raised when two non-empty leaves of intersected trees do not meet, and when the part to subtract
// is not the top rows of the other rectangle.
inline constexpr KX_STATUS KX_STS_ZG2OverlapRect = 8014;
inline constexpr KX_STATUS KX_STS_ZG2DifferenceBands = 8015;
inline constexpr KX_STATUS KX_STS_ZG2DifferenceShape = 8016;
inline constexpr KX_STATUS KX_STS_ZG2PlaneSize = 8017;
inline constexpr KX_STATUS KX_STS_ZG2RecordPlacement = 8018;
inline constexpr KX_STATUS KX_STS_ZG2RecordMarker = 8021;
// Raised for record dimensions that are not positive, and for a block whose area needs more
// records than its band has.
inline constexpr KX_STATUS KX_STS_ZG2DecodeError = 8022;
inline constexpr KX_STATUS KX_STS_ZG2CopyRows = 8023;
inline constexpr KX_STATUS KX_STS_ZG2MergeXLow = 8024;
inline constexpr KX_STATUS KX_STS_ZG2MergeXLowStride = 8025;
inline constexpr KX_STATUS KX_STS_ZG2MergeXHigh = 8026;
inline constexpr KX_STATUS KX_STS_ZG2MergeXHighStride = 8027;
inline constexpr KX_STATUS KX_STS_ZG2MergeRuns = 8028;
// Not a data error: the caller's interrupt check returned non-zero.
inline constexpr KX_STATUS KX_STS_ZG2Interrupt = 8040;

inline constexpr KX_STATUS KX_STS_ZG2ReadError = 8101;
inline constexpr KX_STATUS KX_STS_ZG2WriteError = 8102;
inline constexpr KX_STATUS KX_STS_ZG2IOError = 8103;
inline constexpr KX_STATUS KX_STS_ZG2NotZG2 = 8104;
inline constexpr KX_STATUS KX_STS_ZG2BadVersion = 8105;
inline constexpr KX_STATUS KX_STS_ZG2BadMarker = 8106;
inline constexpr KX_STATUS KX_STS_ZG2BlockSizeTooLarge = 8107;
inline constexpr KX_STATUS KX_STS_ZG2BlockSizeTooSmall = 8108;
inline constexpr KX_STATUS KX_STS_ZG2BinCountTooLarge = 8109;
inline constexpr KX_STATUS KX_STS_ZG2BinCountTooSmall = 8110;
inline constexpr KX_STATUS KX_STS_ZG2HuffmanDecodeError = 8111;
inline constexpr KX_STATUS KX_STS_ZG2HuffmanEncodeError = 8112;
inline constexpr KX_STATUS KX_STS_ZG2OutOfMemory = 8113;
inline constexpr KX_STATUS KX_STS_ZG2UnknownException = 8114;
inline constexpr KX_STATUS KX_STS_ZG2RasterBlock = 8115;
inline constexpr KX_STATUS KX_STS_ZG2LevelTooLarge = 8116;
inline constexpr KX_STATUS KX_STS_ZG2SupportTooLarge = 8117;
inline constexpr KX_STATUS KX_STS_ZG2BadColorConversion = 8118;

// The tree code reports failed plane allocations with this code, not with 8113.
inline constexpr KX_STATUS KX_STS_ZG2MemAlloc = 9014;
inline constexpr KX_STATUS KX_STS_ZG2HuffmanMemAlloc = 9211;

inline constexpr KX_STATUS KX_STS_ZG2UnsupportedBandCount = 50601;
}  // namespace Kestrimond
