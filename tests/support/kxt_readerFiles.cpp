/*
 * Builds the bytes of small raster files in memory and hands them to writeFile.
 */
#include "kxt_readerFiles.h"

#include "kxt_files.h"
#include "kxt_rasterFiles.h"

namespace kxt {

void writeBBB(const std::string& headerPath, const std::string& header, const std::string& dataPath,
              size_t dataBytes) {
  writeFile(headerPath, header);
  std::string bytes(dataBytes, '\0');
  for (size_t i = 0; i < dataBytes; ++i) bytes[i] = char(i * 7);
  writeFile(dataPath, bytes);
}

// The field at offset 6 stays zero, as makeLAN leaves it for 8-bit samples. Values beyond a byte
// wrap: base 250 at pixel 10 stores 4.
void writeLANTile(const std::string& path, int width, int height, float x, float y, int base) {
  std::string s(128, '\0');
  s.replace(0, 6, "HEAD74");
  putLE(s, 8, 1, 2);
  putLE(s, 16, uint32_t(width), 4);
  putLE(s, 20, uint32_t(height), 4);
  putFloatLE(s, 112, x);
  putFloatLE(s, 116, y);
  for (int i = 0; i < width * height; ++i) s.push_back(char(base + i));
  writeFile(path, s);
}

}  // namespace kxt
