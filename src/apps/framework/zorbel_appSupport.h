// Pixel values typed by users: one value per band, one value for all bands, values for
// groups of bands, or a colour name scaled to the image's data type; and the band-list
// texts of per-band-group ratios and band selections. The caller's pixel already has
// the image's colour space, band count and data types: only sample values change.
// Numbers are read in the C locale whatever locale the tool set.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIPixel;

inline constexpr KX_STATUS KX_STS_UnsupportedColor = 50804;
inline constexpr KX_STATUS KX_STS_BadBandGroupString = 50815;
inline constexpr KX_STATUS KX_STS_InvalidBandRange = 50818;
inline constexpr KX_STATUS KX_STS_BadBandSelectionString = 50819;

class ZorbelAppSupport {
public:
  ZorbelAppSupport() = delete;

  // "10_20_30" (one number per band), "7" for every band when allowSingleValue, or a
  // band-group text "1:2@100,3@0" (bands in no group take their minimum).
  static KX_STATUS loadPixel(const char* text, KXIPixel& pixel, bool allowSingleValue);
  // A colour name ("black", "white", "grey", "red", ...) for the pixel's colour space,
  // else loadPixel(text, pixel, false).
  static KX_STATUS loadColor(const char* text, KXIPixel& pixel);

  // Per-band-group compression ratios: for each band its group, for each group its
  // byte budget (bandBytes per band divided by the group's ratio; 0 for lossless).
  // The arrays are new[]; the caller deletes them.
  static KX_STATUS parseBandGroupString(const char* text, uint64_t bandBytes, uint32_t numBands,
                                        uint32_t& groupCount, uint32_t*& groupOfBand, uint64_t*& groupBudget);
  // A band selection "3,1:2,REMAINDER" as 0-based indices in the order given (new[]).
  static KX_STATUS parseBandSelectionString(const char* text, uint32_t numBands, bool reserveLast,
                                            uint32_t firstIndex, uint32_t& count, uint32_t*& bands);

  // Stores value into the band's sample, clamped to the sample type's range (NaN gives
  // the maximum), truncated toward zero for integer types.
  static void clipAndSetPixelValue(KXIPixel& pixel, uint32_t band, double value);
};

}  // namespace Kestrimond
