// Static helpers over data types, colour spaces, magnifications and window/level,
// and the kit's version information. No state.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXIUtils {
public:
  KXIUtils() = delete;

  static uint32_t getNumBytes(KXIDataType type);
  static bool isSigned(KXIDataType type);
  static bool isIntegral(KXIDataType type);
  // The float types have the nominal range 0.0 to 1.0.
  static double getMinValue(KXIDataType type);
  static double getMaxValue(KXIDataType type);

  static uint8_t getMinNumSamplesPerPixel(KXIColorSpace cs);
  static KXIColorSpace getColorSpaceWithoutAlpha(KXIColorSpace cs);
  static bool hasAlphaBand(KXIColorSpace cs);
  // Colour band count of bits 8-15 (0xFF for multispectral).
  static uint32_t getNumColorBands(KXIColorSpace cs);

  static bool needsSwapping(KXIDataType type, KXIEndian endian);

  static void convertWindowLevelToMinMax(double window, double level, double& min, double& max);
  static void convertMinMaxToWindowLevel(double min, double max, double& window, double& level);

  // 50115 (w and h unchanged) when a side times mag exceeds 2147483647.
  static KX_STATUS getDimsAtMag(uint32_t width, uint32_t height, double mag, uint32_t& w, uint32_t& h);
  static uint8_t getNumLevelsForIcon(uint32_t width, uint32_t height, uint32_t iconSize);

  // True when mag lies within 1 % of a power of two.
  static bool isOctave(double mag);
  static double levelToMag(int level);
  static int magToLevel(double mag);
  // The power of two of level floor(-log2(mag) + bias).
  static double snapToOctave(double mag, double bias);
  // The snapped magnification kept within the stage's magnification range (any class
  // with getMinMagnification and getMaxMagnification, as image stages have).
  template <class Stage>
  static double snapToOctave(double mag, Stage& stage, double bias) {
    const double snapped = snapToOctave(mag, bias);
    const double minMag = stage.getMinMagnification();
    if (snapped < minMag) return minMag;
    const double maxMag = stage.getMaxMagnification();
    if (snapped > maxMag) return maxMag;
    return snapped;
  }

  static void getVersionInfo(int& major, int& minor, int& revision, int& build, const char*& branch);
  static const char* getVersionString();
};

}  // namespace Kestrimond
