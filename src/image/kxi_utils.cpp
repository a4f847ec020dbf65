/*
 * Answers questions about sample types and colour spaces, and does the arithmetic for
 * window/level, magnification and pyramid levels. Type properties come from one constant table
 * reached through info(), while colour-space properties are read from bit fields of the enum value
 * itself. The functions keep no state and can be called in any order.
 */
#include "image/kxi_utils.h"

#include <algorithm>
#include <cmath>

#include "image/kxi_status.h"
#include "support/kx_math.h"

namespace Kestrimond {

namespace {

struct DataTypeInfo {
  uint32_t bytes;
  bool isSigned;
  bool integral;
  double min;
  double max;
};

// Indexed directly by the enum value, so the order of the rows must follow KXIDataType. The
// floating types carry the nominal range 0 to 1, not their numeric limits.
constexpr DataTypeInfo kDataTypes[] = {
    {0, false, false, 0.0, 0.0},                   // invalid
    {1, false, true, 0.0, 255.0},                  // UINT8
    {1, true, true, -128.0, 127.0},                // SINT8
    {2, false, true, 0.0, 65535.0},                // UINT16
    {2, true, true, -32768.0, 32767.0},            // SINT16
    {4, false, true, 0.0, 4294967295.0},           // UINT32
    {4, true, true, -2147483648.0, 2147483647.0},  // SINT32
    {4, true, false, 0.0, 1.0},                    // FLOAT32
    {8, true, false, 0.0, 1.0},                    // FLOAT64
};

const DataTypeInfo& info(KXIDataType type) {
  // The unsigned cast turns negative values into large ones, so they fall back to the invalid row
  // too.
  return static_cast<uint32_t>(type) <= KXI_DATATYPE_FLOAT64 ? kDataTypes[type] : kDataTypes[0];
}

const char kBranchTag[] = "kestrimond";
const char kVersionString[] = "SDK Version 9.1.0.3982.kestrimond";

}  // namespace

uint32_t KXIUtils::getNumBytes(KXIDataType type) { return info(type).bytes; }
bool KXIUtils::isSigned(KXIDataType type) { return info(type).isSigned; }
bool KXIUtils::isIntegral(KXIDataType type) { return info(type).integral; }
double KXIUtils::getMinValue(KXIDataType type) { return info(type).min; }
double KXIUtils::getMaxValue(KXIDataType type) { return info(type).max; }

uint32_t KXIUtils::getNumColorBands(KXIColorSpace cs) { return (static_cast<uint32_t>(cs) >> 8) & 0xFF; }

uint8_t KXIUtils::getMinNumSamplesPerPixel(KXIColorSpace cs) {
  if (cs == KXI_COLORSPACE_INVALID) return 0;
  uint32_t colorBands = getNumColorBands(cs);
  // 0xFF in the band field is not a count; such a colour space needs at least one colour band.
  // With alpha that makes 2 samples, and three colour bands with alpha make 4.
  if (colorBands == 0xFF) colorBands = 1;
  return static_cast<uint8_t>(colorBands + (hasAlphaBand(cs) ? 1 : 0));
}

KXIColorSpace KXIUtils::getColorSpaceWithoutAlpha(KXIColorSpace cs) {
  return static_cast<KXIColorSpace>(static_cast<uint32_t>(cs) & ~KXI_COLORSPACE_ALPHA_BITS);
}

bool KXIUtils::hasAlphaBand(KXIColorSpace cs) { return (static_cast<uint32_t>(cs) & KXI_COLORSPACE_ALPHA_BITS) != 0; }

// Little-endian counts as host order here, and single-byte samples have no order to swap.
bool KXIUtils::needsSwapping(KXIDataType type, KXIEndian endian) {
  return getNumBytes(type) != 1 && endian != KXI_ENDIAN_HOST && endian != KXI_ENDIAN_LITTLE;
}

// Both ends are inclusive, hence the 1: window 256 at level 127.5 gives 0 to 255, and
// convertMinMaxToWindowLevel turns that back into 256 and 127.5.
void KXIUtils::convertWindowLevelToMinMax(double window, double level, double& min, double& max) {
  min = (2.0 * level - window + 1.0) * 0.5;
  max = window + min - 1.0;
}

void KXIUtils::convertMinMaxToWindowLevel(double min, double max, double& window, double& level) {
  window = max - min + 1.0;
  level = (max + min) * 0.5;
}

// Partial pixels count as whole ones: 101 x 50 at 0.5 gives 51 x 25. On overflow w and h stay
// untouched.
KX_STATUS KXIUtils::getDimsAtMag(uint32_t width, uint32_t height, double mag, uint32_t& w, uint32_t& h) {
  const double dw = static_cast<double>(width) * mag;
  const double dh = static_cast<double>(height) * mag;
  // Negated comparison so that a NaN magnification is refused as well.
  if (!(dw <= 2147483647.0) || !(dh <= 2147483647.0)) {
    return KX_STS_IntegerOverflow;
  }
  w = static_cast<uint32_t>(std::max(0.0, std::ceil(dw)));
  h = static_cast<uint32_t>(std::max(0.0, std::ceil(dh)));
  return KX_STS_Success;
}

// Counts halvings, rounded up, until the shorter side fits: 1000 with icon size 64 goes 500, 250,
// 125, 63, so 4.
uint8_t KXIUtils::getNumLevelsForIcon(uint32_t width, uint32_t height, uint32_t iconSize) {
  uint64_t d = std::min(width, height);
  uint8_t count = 0;
  // d never drops below 1, so an icon size of 0 would never be reached: stop at 1.
  while (d > iconSize && d > 1) {
    d = (d + 1) / 2;
    ++count;
  }
  return count;
}

bool KXIUtils::isOctave(double mag) {
  int exponent = 0;
  double m = std::frexp(mag, &exponent);
  // frexp gives a fraction in [0.5, 1) for positive input; doubling the lower half brings values
  // near a power of two close to 1 from either side. 0.5 becomes 1.0 and passes, 0.3 becomes 1.2
  // and fails.
  if (m < 0.75) m *= 2.0;
  return std::fabs(m - 1.0) < 0.01;
}

double KXIUtils::levelToMag(int level) { return KXMath::levelToMag(level); }

int KXIUtils::magToLevel(double mag) { return KXMath::magToLevel(mag); }

// bias sets the rounding: 0 goes down to the level below, 0.5 to the nearest.
double KXIUtils::snapToOctave(double mag, double bias) {
  // A magnification of 0 or below has no level; the clamp keeps the conversion to an
  // integer defined (levels beyond +-1100 give 0 or infinity anyway).
  double level = std::floor(KXMath::magToLevelD(mag) + bias);
  if (std::isnan(level)) level = 0.0;
  level = std::clamp(level, -1100.0, 1100.0);
  return KXMath::levelToMag(static_cast<int32_t>(level));
}

// These numbers repeat those in kVersionString and must be changed together with it. branch points
// to static storage that the caller must not free.
void KXIUtils::getVersionInfo(int& major, int& minor, int& revision, int& build, const char*& branch) {
  major = 9;
  minor = 1;
  revision = 0;
  build = 3982;
  branch = kBranchTag;
}

const char* KXIUtils::getVersionString() { return kVersionString; }

}  // namespace Kestrimond
