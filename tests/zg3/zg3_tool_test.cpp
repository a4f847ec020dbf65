// The tools' delegate base: silent without delegates, forwarding with them.
#include <gtest/gtest.h>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"
#include "zg3/zg3_tool.h"

using namespace Kestrimond;

namespace {

// Checks that a tool answers 0 with no delegates set and, once they are set, passes each call on
// and returns the delegate's own status.
struct Progress : KXIProgressDelegate {
  float last = -1;
  KX_STATUS setProgressStatus(float fraction) override {
    last = fraction;
    return fraction > 0.5f ? 1 : 0;
  }
};

struct Interrupt : KXIInterruptDelegate {
  KX_STATUS getInterruptStatus() override { return 1; }
};

}  // namespace

TEST(ZG3Tool, DelegatesAreOptional) {
  ZG3Tool tool;
  EXPECT_EQ(tool.setProgressStatus(0.7f), 0u);
  EXPECT_EQ(tool.getInterruptStatus(), 0u);
  Progress progress;
  Interrupt interrupt;
  tool.setProgressDelegate(&progress);
  tool.setInterruptDelegate(&interrupt);
  EXPECT_EQ(tool.setProgressStatus(0.25f), 0u);
  // 0.25 is not above 0.5, so the delegate returns 0 just as the bare tool did; only the stored
  // fraction proves the call got through.
  EXPECT_EQ(progress.last, 0.25f);
  EXPECT_EQ(tool.setProgressStatus(0.75f), 1u);
  EXPECT_EQ(tool.getInterruptStatus(), 1u);
  EXPECT_EQ(tool.getProgressDelegate(), &progress);
}
