// Status codes of the Zorbel format kernel (the ZG3/ZG4 container, planes, codec and
// rewriting share the 2000 range); their texts are rows of the message table.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_ZorbelReadError = 2001;
inline constexpr KX_STATUS KX_STS_ZorbelWriteError = 2002;
inline constexpr KX_STATUS KX_STS_ZorbelIOError = 2004;
inline constexpr KX_STATUS KX_STS_ZorbelFormatError = 2005;
inline constexpr KX_STATUS KX_STS_ZorbelBadVersion = 2006;
inline constexpr KX_STATUS KX_STS_ZorbelBadArgument = 2009;
inline constexpr KX_STATUS KX_STS_ZorbelBadContext = 2010;
inline constexpr KX_STATUS KX_STS_ZorbelSecurityError = 2011;
inline constexpr KX_STATUS KX_STS_ZorbelOutOfMemory = 2012;
inline constexpr KX_STATUS KX_STS_ZorbelNotReached = 2014;
inline constexpr KX_STATUS KX_STS_ZorbelStatusInvalid = 2015;
inline constexpr KX_STATUS KX_STS_ZorbelIntegerOverflow = 2020;
inline constexpr KX_STATUS KX_STS_ZorbelQuantizationOverflow = 2024;
inline constexpr KX_STATUS KX_STS_ZorbelDBObjectNeedsRewrite = 2025;
inline constexpr KX_STATUS KX_STS_ZorbelBadBandSelection = 2026;
inline constexpr KX_STATUS KX_STS_BadNumberOfLevels = 2027;
inline constexpr KX_STATUS KX_STS_CorruptFile = 2028;

}  // namespace Kestrimond
