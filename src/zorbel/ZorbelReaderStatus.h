// Status codes of the Zorbel readers and their stage manager (50600-50699).
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

// Gives the readers and the stage manager distinct non-zero results to return as a KX_STATUS, in
// which 0 stands for success.
inline constexpr KX_STATUS KX_STS_ZorbelUnsupportedColorSpace = 50601;
inline constexpr KX_STATUS KX_STS_ZorbelUnsupportedDataType = 50602;
inline constexpr KX_STATUS KX_STS_ZorbelInvalidMemoryModel = 50603;
inline constexpr KX_STATUS KX_STS_ZorbelMetadataReadError = 50605;
inline constexpr KX_STATUS KX_STS_ZorbelInvalidFileFormat = 50607;
inline constexpr KX_STATUS KX_STS_ZorbelZbletInitError = 50608;
inline constexpr KX_STATUS KX_STS_ZorbelUnknownTileFormat = 50612;
inline constexpr KX_STATUS KX_STS_ZorbelCantOpenFile = 50613;
inline constexpr KX_STATUS KX_STS_ZorbelUnsupportedVersion = 50614;
inline constexpr KX_STATUS KX_STS_ZorbelLidarData = 50617;
// This value lies outside the 50600 block that the codes above share, so a range test on that
// block does not match it.
inline constexpr KX_STATUS KX_STS_SceneMagnificationOutOfRange = 50015;

}  // namespace Kestrimond
