#include "support/kx_listSupport.h"

#include <gtest/gtest.h>

using namespace Kestrimond;

namespace {

int compareInts(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(ListSupport, LinearSearchFindsTheFirstMatch) {
  const int values[] = {4, 7, 9, 7};
  const size_t count = 4;
  struct Case {
    int key;
    int index;  // -1: not found
  };
  for (const Case& c : {Case{4, 0}, Case{7, 1}, Case{9, 2}, Case{5, -1}}) {
    void* found = kxi_lfind(&c.key, values, &count, sizeof(int), compareInts);
    EXPECT_EQ(found, c.index < 0 ? nullptr : static_cast<const void*>(&values[c.index])) << c.key;
  }
  const size_t none = 0;
  EXPECT_EQ(kxi_lfind(&values[0], values, &none, sizeof(int), compareInts), nullptr);
}

}  // namespace
