#include "support/kx_list.h"

#include <gtest/gtest.h>

using namespace Kestrimond;

namespace {

TEST(KXList, KeepsOrderAcrossGrowthAndRemoval) {
  KXList<uint32_t> list;
  for (uint32_t i = 0; i < 1000; ++i)
    ASSERT_EQ(list.pushBack(i * 3), 0u);
  ASSERT_EQ(list.getCount(), 1000u);
  EXPECT_EQ(list.get(0), 0u);
  EXPECT_EQ(list[999], 2997u);
  list.removeAt(0);
  EXPECT_EQ(list.getCount(), 999u);
  EXPECT_EQ(list[0], 3u);
  EXPECT_EQ(list[998], 2997u);
}

}  // namespace
