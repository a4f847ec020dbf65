#include "readers/kxi_mgrs.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Kestrimond {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double OneHundredK = 100000.0;
constexpr double TwoMillion = 2000000.0;

// Band letters from 80 S northwards, 8 degrees each (X spans 72..84 N).
constexpr const char* BandLetters = "CDEFGHJKLMNPQRSTUVWX";
// Row letters of the 100 km squares: A..V without I and O, repeating every 2000 km.
constexpr const char* RowLetters = "ABCDEFGHJKLMNPQRSTUV";
// Column letters: A..Z without I and O, 8 per zone, the zone's set choosing the start.
constexpr const char* ColumnLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";

int zoneSet(int zone) { return (zone - 1) % 6 + 1; }
// Even sets start their rows at F: the row pattern of neighbouring zones is offset by
// 500 km.
int rowOffset(int zone) { return zoneSet(zone) % 2 == 0 ? 5 : 0; }
int columnStart(int zone) { return ((zoneSet(zone) - 1) % 3) * 8; }

int indexOf(const char* letters, char c) {
  const char* at = c ? std::strchr(letters, c) : nullptr;
  return at ? static_cast<int>(at - letters) : -1;
}

// UTM northing (without false northing) on the central meridian at a latitude in
// degrees: the WGS 84 meridian arc scaled by 0.9996.
double northingOnCentralMeridian(double latitudeDegrees) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  const double e2 = f * (2 - f);
  const double e4 = e2 * e2;
  const double e6 = e4 * e2;
  const double phi = latitudeDegrees * Pi / 180.0;
  const double m = a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
                        (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
                        (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) -
                        (35 * e6 / 3072) * std::sin(6 * phi));
  return 0.9996 * m;
}

// Lowest northing, rounded down to 100 km, of the band whose southern edge is at
// the latitude: a reference's 100 km row repeats every 2000 km and the band picks
// the repetition.
double bandMinNorthing(int band) {
  const double south = -80.0 + 8.0 * band;
  double northing = northingOnCentralMeridian(south);
  if (south < 0)
    northing += 10000000.0;
  return std::floor(northing / OneHundredK) * OneHundredK;
}

}  // namespace

bool KXIMGRS::fromUTM(int zone, double latitude, double easting, double northing, int precision,
                      char* buffer, size_t size) {
  if (zone < 1 || zone > 60 || precision < 0 || precision > 5 || buffer == nullptr)
    return false;
  if (!std::isfinite(easting) || !std::isfinite(northing) || !std::isfinite(latitude))
    return false;
  const double degrees = latitude * 180.0 / Pi;
  if (degrees < -80.0 || degrees > 84.0 || easting < 100000.0 || easting >= 900000.0 ||
      northing < 0.0 || northing > 10000000.0)
    return false;
  int band = static_cast<int>(std::floor((degrees + 80.0) / 8.0));
  if (band > 19)
    band = 19;  // X reaches 84 N

  if (northing >= 10000000.0)
    northing = 10000000.0 - 1.0;
  const int column = static_cast<int>(std::floor(easting / OneHundredK));  // 1..8
  const int row = static_cast<int>(std::fmod(std::floor(northing / OneHundredK), 20.0));
  const char columnLetter = ColumnLetters[columnStart(zone) + column - 1];
  const char rowLetter = RowLetters[(row + rowOffset(zone)) % 20];

  const double divisor = std::pow(10.0, 5 - precision);
  double e = std::fmod(easting, OneHundredK);
  double n = std::fmod(northing, OneHundredK);
  if (e >= 99999.5)
    e = 99999.0;
  if (n >= 99999.5)
    n = 99999.0;
  const long eDigits = static_cast<long>(e / divisor);
  const long nDigits = static_cast<long>(n / divisor);
  int written = precision > 0
                    ? std::snprintf(buffer, size, "%02d%c%c%c%0*ld%0*ld", zone, BandLetters[band],
                                    columnLetter, rowLetter, precision, eDigits, precision, nDigits)
                    : std::snprintf(buffer, size, "%02d%c%c%c", zone, BandLetters[band], columnLetter,
                                    rowLetter);
  return written > 0 && static_cast<size_t>(written) < size;
}

bool KXIMGRS::toUTM(const char* text, int& zone, bool& south, double& easting, double& northing) {
  if (text == nullptr)
    return false;
  const char* p = text;
  while (*p == ' ')
    ++p;
  int digits = 0;
  int z = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 2) {
    z = z * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || z < 1 || z > 60)
    return false;
  char letters[3];
  for (char& letter : letters) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (!std::isalpha(static_cast<unsigned char>(letter)))
      return false;
    ++p;
  }
  const int band = indexOf(BandLetters, letters[0]);
  const int columnIndex = indexOf(ColumnLetters, letters[1]) - columnStart(z);
  const int rowIndex = indexOf(RowLetters, letters[2]);
  if (band < 0 || columnIndex < 0 || columnIndex > 7 || rowIndex < 0)
    return false;

  const char* numbers = p;
  size_t count = 0;
  while (std::isdigit(static_cast<unsigned char>(numbers[count])))
    ++count;
  for (const char* rest = numbers + count; *rest != '\0'; ++rest)
    if (*rest != ' ')
      return false;
  if (count % 2 != 0 || count > 10)
    return false;
  const int precision = static_cast<int>(count / 2);
  long e = 0;
  long n = 0;
  for (int i = 0; i < precision; ++i) {
    e = e * 10 + (numbers[i] - '0');
    n = n * 10 + (numbers[precision + i] - '0');
  }
  const double scale = std::pow(10.0, 5 - precision);

  easting = (columnIndex + 1) * OneHundredK + e * scale;
  double grid = ((rowIndex - rowOffset(z) + 20) % 20) * OneHundredK + n * scale;
  const double minimum = bandMinNorthing(band);
  while (grid < minimum)
    grid += TwoMillion;
  northing = grid;
  zone = z;
  south = band < 10;  // C..M lie south of the equator
  return true;
}

}  // namespace Kestrimond
