/*
 * Converts masks to and from text pictures: maskFromPicture reduces lines to run lists and leaves
 * the building to maskFromRuns, while maskPicture asks the mask about each pixel.
 */
#include "support/kxt_maskPicture.h"

#include "image/kxi_maskHelper.h"

using namespace Kestrimond;

namespace kxt {

KX_STATUS maskFromRuns(KXIMask& mask, const std::vector<RunList>& rows) {
  const KX_STATUS status = mask.init(static_cast<uint32_t>(rows.size()));
  if (status != 0) return status;
  KXIMaskHelper helper;
  for (size_t r = 0; r < rows.size(); ++r) {
    // One helper serves all rows, each bracketed by beginRow and endRow; a row without runs is
    // still set.
    helper.beginRow();
    for (const auto& run : rows[r]) helper.addRun(run.first, run.second);
    mask.setRow(static_cast<uint32_t>(r), helper.endRow());
  }
  return 0;
}

KX_STATUS maskFromPicture(KXIMask& mask, const std::vector<std::string>& picture) {
  std::vector<RunList> rows;
  for (const std::string& line : picture) {
    RunList runs;
    for (size_t c = 0; c < line.size();) {
      if (line[c] != '#') {
        ++c;
        continue;
      }
      // Both ends of a run are inclusive, so "##..#" gives {0, 1} and {4, 4}.
      size_t e = c;
      while (e + 1 < line.size() && line[e + 1] == '#') ++e;
      runs.push_back({static_cast<int>(c), static_cast<int>(e)});
      c = e + 1;
    }
    rows.push_back(runs);
  }
  return maskFromRuns(mask, rows);
}

std::vector<std::string> maskPicture(const KXIMask& mask, unsigned width) {
  std::vector<std::string> picture;
  for (uint32_t r = 0; r < mask.getNumRows(); ++r) {
    std::string line(width, '.');
    for (unsigned c = 0; c < width; ++c)
      if (mask(static_cast<int32_t>(r), static_cast<int32_t>(c))) line[c] = '#';
    picture.push_back(line);
  }
  return picture;
}

}  // namespace kxt
