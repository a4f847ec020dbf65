// Military Grid Reference System references of UTM positions on WGS 84 (the "AA"
// lettering of the 100 km squares), both ways. Polar (UPS) references are not handled.
#pragma once

#include <cstddef>

namespace Kestrimond {

class KXIMGRS {
public:
  KXIMGRS() = delete;

  // zone 1..60, latitude in radians (selects the band letter, -80..84 degrees),
  // easting and northing in metres, precision 0..5 digits per axis. The text
  // ("18SUJ2348306479" at precision 5) and its terminator go into buffer, which must
  // hold size bytes; false when an argument is out of range or the buffer too small.
  static bool fromUTM(int zone, double latitude, double easting, double northing, int precision,
                      char* buffer, size_t size);
  // Parses a reference such as "18SUJ2348306479" (upper or lower case, trailing blanks
  // allowed). zone 1..60, south true below the equator (band letters C..M). false for
  // anything that is not a well-formed UTM reference.
  static bool toUTM(const char* text, int& zone, bool& south, double& easting, double& northing);
};

}  // namespace Kestrimond
