// Status codes: every fallible operation returns one; 0 is success. Components own
// ranges of codes (the general codes 0-9 belong to everybody); the texts live in the
// message table of kx_utilStatusData.
#pragma once

#include <cstdint>

namespace Kestrimond {

typedef uint32_t KX_STATUS;

enum : KX_STATUS {
  KX_STS_Success = 0,
  KX_STS_Failure = 1,
  KX_STS_BadFunctionParameter = 3,
  KX_STS_BadCallingContext = 4,
  KX_STS_ThirdPartyLibraryError = 5,
  KX_STS_UnreachableCode = 6,
  KX_STS_NullPointerDereferenced = 7,
  KX_STS_OutOfMemory = 8,
  KX_STS_NotImplemented = 9,

  KX_STS_StatusDataInitError = 3070,

  KX_STS_StreamNotInitialized = 145003,
  KX_STS_StreamInvalidArguments = 145011,
  KX_STS_StreamInvalidState = 145012,
  KX_STS_StreamOutOfMemory = 145013,
};

}  // namespace Kestrimond
