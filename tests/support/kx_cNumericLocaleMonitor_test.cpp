/*
 * Checks that a scope object makes number formatting use the decimal point in its own thread and
 * gives back the earlier locale when it ends. The fixture first sets a comma locale for the
 * process, so the scope's effect shows in how 0.5 is printed.
 */
#include "support/kx_cNumericLocaleMonitor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace Kestrimond;

namespace {

std::string formatHalf() {
  char text[32];
  std::snprintf(text, sizeof text, "%f", 0.5);
  return text;
}

// Switches LC_NUMERIC to a locale with a comma decimal separator for one test.
class NumericLocaleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Systems spell the locale differently; setlocale returns null for an unknown name and leaves
    // the locale as it was.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_NUMERIC, name)) {
        // Copied into a string, because a later setlocale call may overwrite the returned text.
        m_name = std::setlocale(LC_NUMERIC, nullptr);
        break;
      }
    }
    if (m_name.empty())
      GTEST_SKIP() << "no locale with a comma decimal separator on this machine";
  }
  // The locale belongs to the process and would otherwise carry over into later tests.
  void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }

  std::string m_name;
};

TEST_F(NumericLocaleTest, ScopeFormatsWithPointAndRestoresThePreviousLocale) {
  ASSERT_EQ(formatHalf(), "0,500000");
  {
    KXCNumericLocaleMonitor monitor;
    EXPECT_EQ(formatHalf(), "0.500000");
    EXPECT_DOUBLE_EQ(std::strtod("2.5", nullptr), 2.5);
  }
  EXPECT_EQ(formatHalf(), "0,500000");
  EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), m_name);
}

TEST_F(NumericLocaleTest, NestedScopesRestoreInOrder) {
  {
    KXCNumericLocaleMonitor outer;
    {
      KXCNumericLocaleMonitor inner;  // already "C": changes nothing
      EXPECT_EQ(formatHalf(), "0.500000");
    }
    EXPECT_EQ(formatHalf(), "0.500000");
  }
  EXPECT_EQ(formatHalf(), "0,500000");
}

TEST_F(NumericLocaleTest, OtherThreadsKeepTheirLocale) {
  KXCNumericLocaleMonitor monitor;
  std::string fromOther;
  // Started while the monitor is alive, so a process-wide switch would show up here as a point.
  std::thread other([&] { fromOther = formatHalf(); });
  other.join();
  EXPECT_EQ(fromOther, "0,500000");
  EXPECT_EQ(formatHalf(), "0.500000");
}

TEST(NumericLocale, InTheCLocaleNothingChanges) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  {
    KXCNumericLocaleMonitor monitor;
    EXPECT_EQ(formatHalf(), "0.500000");
  }
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(formatHalf(), "0.500000");
}

}  // namespace
