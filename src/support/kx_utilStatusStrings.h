// The message table: rows {code, text} in table order; the first row of a code wins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrimond {

struct KXStatusStringRow {
  int32_t code;
  const char* text;
};

extern const KXStatusStringRow g_kxStatusStrings[];
extern const size_t g_kxStatusStringCount;

}  // namespace Kestrimond
