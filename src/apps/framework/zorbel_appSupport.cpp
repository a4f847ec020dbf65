/*
 * Turns command line texts into pixel values, band groups with byte budgets, and band lists.
 * loadColor tries colour names first and falls back on the numeric parser that loadPixel uses;
 * that parser and parseBandGroupString share doParseBandGroup for texts with '@'. The public
 * methods that read decimals hold a KXCNumericLocaleMonitor, because strtod follows the locale's
 * decimal point, and the helpers rely on it being in place. Bands are numbered from zero
 * internally, whatever the text uses. Arrays are handed out only on success, and the caller then
 * owns them.
 */
#include "apps/framework/zorbel_appSupport.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "image/kxi_pixel.h"
#include "support/kx_cNumericLocaleMonitor.h"

namespace Kestrimond {

namespace {

// Skips spaces and tabs only; a line break is left for the caller to refuse.
const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// True, and the text advanced past the word, when it begins with REMAINDER in any case.
bool isremainder(const char*& text) {
  static const char kWord[] = "REMAINDER";
  // Only the beginning is compared, so the caller has to check what follows the word. On a
  // mismatch the text stays where it was.
  if (strncasecmp(text, kWord, sizeof kWord - 1) != 0) return false;
  text += sizeof kWord - 1;
  return true;
}

// An unsigned decimal at p; false when there is no digit or the number overflows.
bool readUnsigned(const char*& p, uint64_t& value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    // Tests before multiplying, against the 32-bit maximum although value is wider. With 429496729
    // read so far, a digit 5 passes and gives 4294967295, while a 6 lowers the limit to 429496728
    // and is refused.
    if (value > (std::numeric_limits<uint32_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// A number at the start of text (C locale); false when there is none.
bool readDouble(const char* text, double& value, const char** end) {
  char* stop = nullptr;
  // strtod also accepts nan, inf and leading white space, so callers must deal with such values.
  // Parsing stops at the first foreign character; a caller that passes no end pointer ignores the
  // rest, which lets a group's text run on into the next group.
  value = std::strtod(text, &stop);
  if (stop == text) return false;
  if (end != nullptr) *end = stop;
  return true;
}

// The result of doParseBandGroup. The texts point into the parsed string, which therefore has to
// outlive this struct.
struct BandGroups {
  std::vector<uint32_t> groupOfBand;  // group index per band; count = "no group"
  std::vector<const char*> texts;     // value text per group, null for none
  uint32_t count = 0;
};

// Parses groups of the form bands@value, separated by commas. With 4 bands, 1:3@10,REMAINDER@L
// puts bands 0 to 2 in group 0 and band 3 in group 1, with texts starting at 10 and at L. The
// value texts are not checked here, because the callers allow different things in them.
KX_STATUS doParseBandGroup(const char* text, uint32_t numBands, BandGroups& out) {
  const char* p = skipBlanks(text);
  uint32_t g = 0;
  // Each group has exactly one '@', so counting them gives the number of groups before parsing.
  // That number is no valid group index and so can mark a band as not yet placed.
  for (const char* q = p; *q != '\0'; ++q) g += *q == '@' ? 1u : 0u;
  if (g == 0) return KX_STS_BadBandGroupString;
  try {
    out.groupOfBand.assign(numBands, g);
    // The extra null entry belongs to the group of unplaced bands, so looking up its text stays in
    // range.
    out.texts.assign(size_t(g) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  int64_t remainder = -1;
  for (uint32_t i = 0; i < g; ++i) {
    if (isremainder(p)) {
      // Only noted here and applied after the loop, so that groups further on can still claim
      // their bands by number.
      remainder = i;
      p = skipBlanks(p);
      if (*p != '@') return KX_STS_BadBandGroupString;
      ++p;
    } else {
      // A comma separates bands as well as groups. Up to the '@' it continues the band list; after
      // the '@' the next comma ends the value.
      for (;;) {
        p = skipBlanks(p);
        uint64_t first = 0;
        if (!readUnsigned(p, first)) return KX_STS_BadBandGroupString;
        p = skipBlanks(p);
        uint64_t last = first;
        if (*p == ':') {
          p = skipBlanks(p + 1);
          if (!readUnsigned(p, last)) return KX_STS_BadBandGroupString;
          p = skipBlanks(p);
        } else if (*p != ',' && *p != '@') {
          return KX_STS_BadBandGroupString;
        }
        // Bands count from 1 in the text, so 2:4 fills entries 1, 2 and 3. This check also keeps
        // the index below inside groupOfBand.
        if (first < 1 || first > last || last > numBands) return KX_STS_BadBandGroupString;
        for (uint64_t band = first - 1; band < last; ++band) {
          // A band that no longer holds the marker was named before, and naming it twice is an
          // error.
          if (out.groupOfBand[band] != g) return KX_STS_BadBandGroupString;
          out.groupOfBand[band] = i;
        }
        if (*p == ',') {
          ++p;
          continue;
        }
        if (*p == '@') {
          ++p;
          break;
        }
        return KX_STS_BadBandGroupString;
      }
    }
    p = skipBlanks(p);
    out.texts[i] = p;
    const char* comma = std::strchr(p, ',');
    // Without a further comma this moves to the end of the text, and if another group is still
    // due, the next round fails there for want of a digit.
    p = comma != nullptr ? skipBlanks(comma + 1) : p + std::strlen(p);
  }
  out.count = g;
  bool unassigned = false;
  for (uint32_t& group : out.groupOfBand) {
    if (group != g) continue;
    if (remainder >= 0) {
      group = uint32_t(remainder);
    } else {
      unassigned = true;
    }
  }
  if (unassigned) out.count = g + 1;  // the bands of no group; its text stays null
  return 0;
}

// Stretches a fraction from 0 to 1 over the full range of the band's integer type. For 0.5, UINT8
// gets 127.5, stored as 127, and SINT8 gets -0.5, stored as 0. Floating point bands take the
// fraction itself.
void setScaledFraction(KXIPixel& pixel, uint32_t band, double f) {
  double value = f;
  switch (pixel.getSample(static_cast<unsigned short>(band)).getDataType()) {
    case KXI_DATATYPE_UINT8: value = 255.0 * f; break;
    case KXI_DATATYPE_SINT8: value = 255.0 * f - 128.0; break;
    case KXI_DATATYPE_UINT16: value = 65535.0 * f; break;
    case KXI_DATATYPE_SINT16: value = 65535.0 * f - 32768.0; break;
    case KXI_DATATYPE_UINT32: value = 4294967295.0 * f; break;
    case KXI_DATATYPE_SINT32: value = 4294967295.0 * f - 2147483648.0; break;
    default: break;
  }
  ZorbelAppSupport::clipAndSetPixelValue(pixel, band, value);
}

// Components are additive fractions from 0 to 1, independent of the sample type.
struct NamedColor {
  const char* name;
  double r, g, b;
};

// The three components are equal in each row, so loadColor can use r alone for a grayscale pixel.
const NamedColor kGreys[] = {
    {"grey", 0.5, 0.5, 0.5},         {"gray", 0.5, 0.5, 0.5},         {"lightgrey", 0.75, 0.75, 0.75},
    {"lightgray", 0.75, 0.75, 0.75}, {"mediumgrey", 0.5, 0.5, 0.5},   {"mediumgray", 0.5, 0.5, 0.5},
    {"darkgrey", 0.25, 0.25, 0.25},  {"darkgray", 0.25, 0.25, 0.25},
};

// Black and white are missing because loadColor handles them before it searches the tables.
const NamedColor kColors[] = {
    {"darkred", 0.5, 0, 0},
    {"darkgreen", 0, 0.5, 0},
    {"darkyellow", 0.5, 0.5, 0},
    {"darkblue", 0, 0, 0.5},
    {"darkmagenta", 0.5, 0, 0.5},
    {"darkcyan", 0, 0.5, 0.5},
    {"red", 1, 0, 0},
    {"green", 0, 1, 0},
    {"yellow", 1, 1, 0},
    {"blue", 0, 0, 1},
    {"magenta", 1, 0, 1},
    {"cyan", 0, 1, 1},
    {"ElectricGrape", 180.0 / 255.0, 25.0 / 255.0, 1},
    {"PeachPuff", 1, 218.0 / 255.0, 185.0 / 255.0},
    {"PapayaWhip", 1, 239.0 / 255.0, 213.0 / 255.0},
};

// The whole text has to match, apart from case; a name with blanks around it is not found.
template <size_t N>
const NamedColor* findColor(const NamedColor (&table)[N], const char* text) {
  for (const NamedColor& c : table) {
    if (strcasecmp(c.name, text) == 0) return &c;
  }
  return nullptr;
}

// Accepts three forms: band groups with '@', one number for all bands if allowed, or one number
// per band joined by '_'. On an error, bands already written keep their new values.
KX_STATUS loadPixelInCLocale(const char* text, KXIPixel& pixel, bool allowSingleValue) {
  const uint32_t n = pixel.getNumBands();
  if (std::strchr(text, '@') != nullptr) {
    BandGroups groups;
    const KX_STATUS status = doParseBandGroup(text, n, groups);
    if (status != 0) return status;
    pixel.setSampleValuesToMin();  // the bands of no group
    for (uint32_t band = 0; band < n; ++band) {
      const char* value = groups.texts[groups.groupOfBand[band]];
      if (value == nullptr) continue;
      double number = 0.0;
      // A group value must begin with a number here; an L, which parseBandGroupString accepts, is
      // refused.
      if (!readDouble(value, number, nullptr)) return KX_STS_UnsupportedColor;
      ZorbelAppSupport::clipAndSetPixelValue(pixel, band, number);
    }
    return 0;
  }
  // A one-band pixel goes on to the strict form below, which also refuses text after the number.
  if (allowSingleValue && n > 1 && std::strchr(text, '_') == nullptr) {
    double number = 0.0;
    if (!readDouble(text, number, nullptr)) return KX_STS_UnsupportedColor;
    for (uint32_t band = 0; band < n; ++band) ZorbelAppSupport::clipAndSetPixelValue(pixel, band, number);
    return 0;
  }
  if (n == 0) return *text == '\0' ? 0 : KX_STS_UnsupportedColor;
  const char* p = text;
  // For three bands 255_0_0 fits exactly. With 255_0 the third read finds no number, and with
  // 255_0_0_9 the text is not used up at the end; both are refused.
  for (uint32_t band = 0; band < n; ++band) {
    double number = 0.0;
    if (!readDouble(p, number, &p)) return KX_STS_UnsupportedColor;
    ZorbelAppSupport::clipAndSetPixelValue(pixel, band, number);
    if (*p == '_') ++p;
  }
  return *p == '\0' ? 0 : KX_STS_UnsupportedColor;
}

}  // namespace

void ZorbelAppSupport::clipAndSetPixelValue(KXIPixel& pixel, uint32_t band, double value) {
  const unsigned short b = static_cast<unsigned short>(band);
  // Limits the value before the cast, because converting an out-of-range double to an integer is
  // undefined. NaN becomes the upper limit. Fractions are cut toward zero: 254.9 gives 254 and
  // -3.7 gives -3.
  auto clip = [value](double lo, double hi) {
    if (std::isnan(value) || value >= hi) return hi;
    if (value <= lo) return lo;
    return std::trunc(value);
  };
  switch (pixel.getSample(b).getDataType()) {
    case KXI_DATATYPE_UINT8: pixel.setSampleValueUint8(b, uint8_t(clip(0, 255))); break;
    case KXI_DATATYPE_SINT8: pixel.setSampleValueSint8(b, int8_t(clip(-128, 127))); break;
    case KXI_DATATYPE_UINT16: pixel.setSampleValueUint16(b, uint16_t(clip(0, 65535))); break;
    case KXI_DATATYPE_SINT16: pixel.setSampleValueSint16(b, int16_t(clip(-32768, 32767))); break;
    case KXI_DATATYPE_UINT32: pixel.setSampleValueUint32(b, uint32_t(clip(0, 4294967295.0))); break;
    case KXI_DATATYPE_SINT32: pixel.setSampleValueSint32(b, int32_t(clip(-2147483648.0, 2147483647.0))); break;
    // Floating point samples are neither limited nor cut, so NaN and infinity pass through.
    case KXI_DATATYPE_FLOAT32: pixel.setSampleValueFloat32(b, float(value)); break;
    case KXI_DATATYPE_FLOAT64: pixel.setSampleValueFloat64(b, value); break;
    default: break;
  }
}

KX_STATUS ZorbelAppSupport::loadPixel(const char* text, KXIPixel& pixel, bool allowSingleValue) {
  if (text == nullptr) return KX_STS_BadFunctionParameter;
  KXCNumericLocaleMonitor cLocale;
  return loadPixelInCLocale(text, pixel, allowSingleValue);
}

KX_STATUS ZorbelAppSupport::loadColor(const char* text, KXIPixel& pixel) {
  if (text == nullptr) return KX_STS_BadFunctionParameter;
  KXCNumericLocaleMonitor cLocale;
  // Bands that a colour name does not set, such as a fourth one, keep this minimum.
  pixel.setSampleValuesToMin();
  if (strcasecmp(text, "black") == 0 || strcasecmp(text, "min") == 0) return 0;
  if (strcasecmp(text, "white") == 0 || strcasecmp(text, "max") == 0) {
    pixel.setSampleValuesToMax();
    return 0;
  }
  const uint32_t space = pixel.getColorSpaceWithoutAlpha();
  if (space == KXI_COLORSPACE_GRAYSCALE) {
    const NamedColor* grey = findColor(kGreys, text);
    // A text that is no known grey is tried as numbers, with one value required per band.
    if (grey == nullptr || pixel.getNumBands() < 1) return loadPixelInCLocale(text, pixel, false);
    setScaledFraction(pixel, 0, grey->r);
    return 0;
  }
  if (space == KXI_COLORSPACE_RGB || space == KXI_COLORSPACE_CMY || space == KXI_COLORSPACE_CMYK) {
    const NamedColor* color = findColor(kGreys, text);
    if (color == nullptr) color = findColor(kColors, text);
    // The loop below writes bands 0 to 2, so a pixel with fewer bands must not reach it.
    if (color == nullptr || pixel.getNumBands() < 3) return loadPixelInCLocale(text, pixel, false);
    // CMY and CMYK store the complement: red, which is 1, 0, 0, becomes 0, 255, 255 in UINT8
    // bands.
    const bool subtractive = space != KXI_COLORSPACE_RGB;
    const double fractions[3] = {color->r, color->g, color->b};
    for (uint32_t band = 0; band < 3; ++band) {
      setScaledFraction(pixel, band, subtractive ? 1.0 - fractions[band] : fractions[band]);
    }
    return 0;
  }
  return loadPixelInCLocale(text, pixel, false);
}

// Gives each group a byte budget: the bytes of its bands divided by its ratio, or 0 for lossless.
// The last band is special: it adds no bytes and joins the first lossless group, whatever group
// the text put it in. With 3 bands of 1000 bytes, 1:2@10,3@L gives budgets 200 and 0, and the last
// band lies in group 1.
KX_STATUS ZorbelAppSupport::parseBandGroupString(const char* text, uint64_t bandBytes, uint32_t numBands,
                                                 uint32_t& groupCount, uint32_t*& groupOfBand,
                                                 uint64_t*& groupBudget) {
  groupCount = 0;
  groupOfBand = nullptr;
  groupBudget = nullptr;
  if (text == nullptr || numBands == 0) return KX_STS_BadFunctionParameter;
  KXCNumericLocaleMonitor cLocale;
  BandGroups groups;
  KX_STATUS status = doParseBandGroup(text, numBands, groups);
  if (status != 0) return status;
  std::vector<uint64_t> budgets;
  try {
    // One entry more than there are groups, for the group that may be added for the last band.
    budgets.assign(size_t(groups.count) + 1, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  const uint32_t lastBand = numBands - 1;
  for (uint32_t band = 0; band < lastBand; ++band) budgets[groups.groupOfBand[band]] += bandBytes;
  bool lastPlaced = false;
  for (uint32_t group = 0; group < groups.count; ++group) {
    const char* value = groups.texts[group];
    // L, a ratio of 0 and the missing text of unplaced bands all mean lossless.
    bool lossless = value == nullptr || *value == 'L' || *value == 'l';
    if (!lossless) {
      double ratio = 0.0;
      // A ratio must be a finite, non-negative number: NaN would make the budget undefined.
      if (!readDouble(value, ratio, nullptr) || !(ratio >= 0.0) || std::isinf(ratio)) {
        return KX_STS_BadBandGroupString;
      }
      if (ratio != 0.0) {
        budgets[group] = uint64_t(double(budgets[group]) / ratio);
      } else {
        lossless = true;
      }
    }
    if (lossless) {
      budgets[group] = 0;
      if (!lastPlaced) {
        groups.groupOfBand[lastBand] = group;
        lastPlaced = true;
      }
    }
  }
  uint32_t count = groups.count;
  // No lossless group was found, so the last band gets one of its own: 1:3@10 with 3 bands ends
  // with two groups, the second holding only band 2 at budget 0.
  if (!lastPlaced) {
    groups.groupOfBand[lastBand] = count;
    budgets[count] = 0;
    ++count;
  }
  // Both arrays stay owned here until neither allocation can fail any more, so one failing does
  // not leak the other.
  std::unique_ptr<uint32_t[]> bandsOut(new (std::nothrow) uint32_t[numBands]);
  std::unique_ptr<uint64_t[]> budgetsOut(new (std::nothrow) uint64_t[count]);
  if (bandsOut == nullptr || budgetsOut == nullptr) return KX_STS_OutOfMemory;
  std::copy(groups.groupOfBand.begin(), groups.groupOfBand.end(), bandsOut.get());
  std::copy(budgets.begin(), budgets.begin() + count, budgetsOut.get());
  groupCount = count;
  groupOfBand = bandsOut.release();
  groupBudget = budgetsOut.release();
  return 0;
}

// Lists the chosen bands from zero in the order of the text, where firstIndex is the number of the
// first band. With 4 bands and firstIndex 1, the text 3,REMAINDER gives 2, 0, 1, 3.
KX_STATUS ZorbelAppSupport::parseBandSelectionString(const char* text, uint32_t numBands, bool reserveLast,
                                                     uint32_t firstIndex, uint32_t& count, uint32_t*& bands) {
  count = 0;
  bands = nullptr;
  if (text == nullptr || numBands == 0) return KX_STS_BadFunctionParameter;
  enum : uint8_t { None = 0, Chosen = 1, Remainder = 2 };
  // An item of the list: an explicit band, or the place of the n-th REMAINDER.
  struct Item {
    bool remainder;
    uint32_t value;
  };
  std::vector<uint8_t> state;
  std::vector<uint32_t> markedBy;  // the REMAINDER item that marked a band
  std::vector<Item> items;
  try {
    state.assign(numBands, None);
    markedBy.assign(numBands, 0);
    const char* p = skipBlanks(text);
    for (;;) {
      if (isremainder(p)) {
        const uint32_t index = uint32_t(items.size());
        // Marks the bands free at this point, but does not list them yet, because a later item may
        // still claim one by number. In REMAINDER,2 with 3 bands counted from 1 the result is 0,
        // 2, 1.
        for (uint32_t band = 0; band < numBands; ++band) {
          if (state[band] == None) {
            state[band] = Remainder;
            markedBy[band] = index;
          }
        }
        items.push_back({true, index});
      } else {
        uint64_t first = 0;
        // A missing digit is a syntax error, while a number too large to read counts as a range
        // error.
        if (*p < '0' || *p > '9') return KX_STS_BadBandSelectionString;
        if (!readUnsigned(p, first)) return KX_STS_InvalidBandRange;
        p = skipBlanks(p);
        uint64_t last = first;
        if (*p == ':') {
          p = skipBlanks(p + 1);
          if (*p < '0' || *p > '9') return KX_STS_BadBandSelectionString;
          if (!readUnsigned(p, last)) return KX_STS_InvalidBandRange;
        }
        // The sum is formed in 64 bits, so a large firstIndex cannot wrap. With firstIndex 1 and 4
        // bands, 1 to 4 are accepted.
        if (first < firstIndex || last < first || last >= uint64_t(firstIndex) + numBands) {
          return KX_STS_InvalidBandRange;
        }
        for (uint64_t band = first - firstIndex; band <= last - firstIndex; ++band) {
          // Only a second explicit mention is an error; a band held by REMAINDER may be taken
          // over.
          if (state[band] == Chosen) return KX_STS_BadBandSelectionString;
          state[band] = Chosen;
          items.push_back({false, uint32_t(band)});
        }
      }
      p = skipBlanks(p);
      if (*p == '\0') break;
      if (*p != ',') return KX_STS_BadBandSelectionString;
      p = skipBlanks(p + 1);
    }
    const uint32_t lastBand = numBands - 1;
    const bool reserved = reserveLast && state[lastBand] == Remainder;
    // Marking it Chosen keeps the expansion below from listing it in place, and it is appended at
    // the end instead. With 4 bands counted from 1, REMAINDER,1 gives 1, 2, 0, 3.
    if (reserved) state[lastBand] = Chosen;
    std::vector<uint32_t> list;
    for (const Item& item : items) {
      if (!item.remainder) {
        list.push_back(item.value);
        continue;
      }
      for (uint32_t band = 0; band < numBands; ++band) {
        if (state[band] == Remainder && markedBy[band] == item.value) list.push_back(band);
      }
    }
    if (reserveLast && !reserved) {
      // A reserved last band that was named explicitly may stand only at the end of the list, the
      // one position this loop leaves out.
      for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == lastBand) return KX_STS_BadBandSelectionString;
      }
    }
    if (reserved) list.push_back(lastBand);
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[list.size() > 0 ? list.size() : 1]);
    if (out == nullptr) return KX_STS_OutOfMemory;
    std::copy(list.begin(), list.end(), out.get());
    count = uint32_t(list.size());
    bands = out.release();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return 0;
}

}  // namespace Kestrimond
