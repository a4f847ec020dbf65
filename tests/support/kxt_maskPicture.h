// Masks as small text pictures for tests: one string per row, '#' for a covered
// pixel; or built from explicit run lists (runs may then lie outside any picture).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image/kxi_mask.h"

namespace kxt {

using RunList = std::vector<std::pair<int, int>>;

// Fills mask with one row per picture line; returns the status of init.
Kestrimond::KX_STATUS maskFromPicture(Kestrimond::KXIMask& mask, const std::vector<std::string>& picture);
// One row per entry, each with the given runs (an empty list is an empty row).
Kestrimond::KX_STATUS maskFromRuns(Kestrimond::KXIMask& mask, const std::vector<RunList>& rows);
// The mask drawn over columns 0 to width - 1 of every row.
std::vector<std::string> maskPicture(const Kestrimond::KXIMask& mask, unsigned width);

}  // namespace kxt
