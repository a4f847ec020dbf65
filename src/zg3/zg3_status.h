// Status codes of the Zorbel format kernel (the ZG3/ZG4 container, planes, codec and
// rewriting share the 2000 range); their texts are rows of the message table.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

enum : KX_STATUS {
  KX_STS_ZorbelReadError = 2001,
  KX_STS_ZorbelWriteError = 2002,
  KX_STS_ZorbelIOError = 2004,
  KX_STS_ZorbelFormatError = 2005,
  KX_STS_ZorbelBadVersion = 2006,
  KX_STS_ZorbelBadArgument = 2009,
  KX_STS_ZorbelBadContext = 2010,
  KX_STS_ZorbelSecurityError = 2011,
  KX_STS_ZorbelOutOfMemory = 2012,
  KX_STS_ZorbelNotReached = 2014,
  KX_STS_ZorbelStatusInvalid = 2015,
  KX_STS_ZorbelIntegerOverflow = 2020,
  KX_STS_ZorbelQuantizationOverflow = 2024,
  KX_STS_ZorbelDBObjectNeedsRewrite = 2025,
  KX_STS_ZorbelBadBandSelection = 2026,
  KX_STS_BadNumberOfLevels = 2027,
  KX_STS_CorruptFile = 2028,
};

}  // namespace Kestrimond
