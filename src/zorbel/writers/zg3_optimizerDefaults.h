// Defaults of the ZG3/ZG4 rewriters and the statuses their parameter checks return.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

namespace ZG3OptimizerDefaults {
// The driver's starting weight and getDefaultWeight() both read this value, so a change here moves
// the two together.
inline constexpr float WEIGHT = 2.0f;
// getDefaultKWeight() returns this, but a new driver's kWeight starts at -1, so a caller who wants
// 2 must pass it to setKWeight().
inline constexpr float KWEIGHT = 2.0f;
inline constexpr float FREQUENCY_BALANCE = 2.0f;
inline constexpr float NOMINALIZATION = 0.0f;
inline constexpr bool USE_PIPE_FILTER = false;
inline constexpr bool MSE_STORAGE = true;
// Equals ZG3_OPTIMIZER_ONE_PASS, written as a number because the enum is declared further down;
// renumber both together.
inline constexpr int OPTIMIZER_TYPE = 1;
inline constexpr int PLANESET_STYLE = 2;
inline constexpr int PLANESET_ORDER = 1;
}  // namespace ZG3OptimizerDefaults

// The driver passes these as plain int through getOptType() and createOptAlg(), so the numbers
// must stay fixed. Band groups take precedence there: groups plus a size target give 4, not 1 or
// 2.
enum ZG3OptimizerType : int {
  ZG3_OPTIMIZER_ONE_PASS = 1,
  ZG3_OPTIMIZER_TWO_PASS = 2,
  ZG3_OPTIMIZER_LOSSLESS = 3,
  ZG3_OPTIMIZER_TWO_PASS_PER_BAND = 4,
};

inline constexpr KX_STATUS KX_STS_OptInvalidLevels = 50703;
inline constexpr KX_STATUS KX_STS_OptInvalidTargetFilesize = 50704;
inline constexpr KX_STATUS KX_STS_OptInvalidBlockSize = 50706;
inline constexpr KX_STATUS KX_STS_OptInvalidMSE = 50707;
inline constexpr KX_STATUS KX_STS_OptInvalidOptimizerType = 50708;
inline constexpr KX_STATUS KX_STS_OptInvalidFrequencyBalance = 50709;
inline constexpr KX_STATUS KX_STS_OptInvalidWeight = 50710;
inline constexpr KX_STATUS KX_STS_OptInvalidKWeight = 50711;
inline constexpr KX_STATUS KX_STS_OptInvalidSharpness = 50712;
inline constexpr KX_STATUS KX_STS_OptInvalidTempStream = 50713;
inline constexpr KX_STATUS KX_STS_OptInternalMetadataError = 50716;
inline constexpr KX_STATUS KX_STS_OptErrorOpeningInput = 50717;
inline constexpr KX_STATUS KX_STS_OptErrorOpeningOutput = 50718;
inline constexpr KX_STATUS KX_STS_OptTooManyLevels = 50724;
inline constexpr KX_STATUS KX_STS_OptBadCropScene = 50725;
inline constexpr KX_STATUS KX_STS_OptBadAoiScene = 50726;
inline constexpr KX_STATUS KX_STS_OptBadAoiMask = 50728;
inline constexpr KX_STATUS KX_STS_OptBadNumBandGroups = 50730;
// Not what setGroupsizeTarget() returns: it reports 2009 for a map entry not below numGroups.
inline constexpr KX_STATUS KX_STS_OptBadBandGroupMap = 50731;
inline constexpr KX_STATUS KX_STS_OptFPQuantizationMissing = 50733;
inline constexpr KX_STATUS KX_STS_OptFPQuantizationOverflow = 50734;

}  // namespace Kestrimond
