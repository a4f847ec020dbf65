/*
 * Runs the application helper and its progress delegates in process and compares what they print.
 * runApp drives TestApp through main with its output captured, and execute records what the helper
 * offers during the run so that tests can look at it afterwards. The delegates are also tested
 * alone, fed with fractions from 0 to 1, and the timer takes its time from fakeClock.
 */
#include "apps/framework/zorbel_appHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/info.h>

#include <csignal>
#include <ctime>
#include <string>

#include "apps/framework/zorbel_delegates.h"
#include "support/kxt_inProcess.h"

using namespace Kestrimond;
using testing::HasSubstr;

namespace {

// The fields are filled inside execute, because the abort flag and the delegates are of interest
// while main is running. interruptStatus starts at 99, so a 0 proves that execute ran and asked
// the delegate.
class TestApp : public ZorbelAppHelper {
public:
  TestApp() : ZorbelAppHelper("tapp", "test tool", "A test tool.", true, true, true) {
    setExitHandler(kxt::throwingExit);
  }
  KX_STATUS execute() override {
    // raise returns after the handler has run in this thread, so the next line already sees the
    // request.
    if (raiseSignal) std::raise(SIGINT);
    sawAbort = isAbortRequested();
    interruptStatus = getInterruptDelegate()->getInterruptStatus();
    hadProgress = getProgressDelegate() != nullptr;
    return 0;
  }
  bool raiseSignal = false;
  bool sawAbort = false;
  KX_STATUS interruptStatus = 99;
  bool hadProgress = false;
};

kxt::Outcome runApp(TestApp& app, kxt::ArgVector args) {
  // main returns its code on a normal run, but help and usage errors leave through the exit
  // handler. Throwing the returned code as ExitCalled makes both arrive in Outcome.
  return kxt::captureRun([&] { throw kxt::ExitCalled{app.main(args.argc(), args.argv())}; });
}

time_t g_fakeNow = 0;
// Has the signature of the standard time function, including the optional output pointer, so the
// timer can call it instead.
time_t fakeClock(time_t* out) {
  if (out != nullptr) *out = g_fakeNow;
  return g_fakeNow;
}

}  // namespace

TEST(ZorbelDelegatesTest, PercentPrintsEachTenthOnceAndStopsAtTheEnd) {
  ZorbelPercentProgressDelegate percent;
  kxt::Outcome o = kxt::captureRun([&] {
    // A repeated fraction prints nothing. 1.0 ends the line, and the later 0.2 stays silent until
    // resetProgressStatus starts a new run.
    for (float f : {0.5f, 0.5f, 1.0f, 1.0f, 0.2f}) EXPECT_EQ(percent.setProgressStatus(f), 0u);
  });
  EXPECT_EQ(o.out, "\r 50.0%\r100.0%\n");
  percent.resetProgressStatus();
  o = kxt::captureRun([&] { percent.setProgressStatus(0.0123f); });
  EXPECT_EQ(o.out, "\r  1.2%");
}

TEST(ZorbelDelegatesTest, TimerEstimatesTheRemainingTimeInOneUnit) {
  struct Case {
    time_t elapsed;
    float fraction;
    const char* line;
  };
  // The estimate is elapsed * (1 - fraction) / fraction: 10 seconds at 0.25 leave 30. It is shown
  // in the largest unit that fits and cut down, not rounded: 119 seconds are 1 minute and 150 are
  // 2 minutes.
  const Case cases[] = {
      {7300, 0.5f, " 50.0% complete (2 hours remaining)\n"},
      {3600, 0.5f, " 50.0% complete (1 hour remaining)\n"},
      {119, 0.5f, " 50.0% complete (1 minute remaining)\n"},
      {150, 0.5f, " 50.0% complete (2 minutes remaining)\n"},
      {1, 0.5f, " 50.0% complete (1 second remaining)\n"},
      {10, 0.25f, " 25.0% complete (30 seconds remaining)\n"},
      {0, 0.005f, ""},  // below the next whole percent: nothing
  };
  for (const Case& c : cases) {
    g_fakeNow = 1000;
    // The timer notes its start when it is constructed, so the clock is set before this line and
    // moved on after it.
    ZorbelTimerProgressDelegate timer(&fakeClock);
    g_fakeNow = 1000 + c.elapsed;
    kxt::Outcome o = kxt::captureRun([&] { timer.setProgressStatus(c.fraction); });
    EXPECT_EQ(o.out, c.line);
  }
  // One step per call: at 3.125 % the first three calls print, the fourth does not.
  g_fakeNow = 0;
  ZorbelTimerProgressDelegate timer(&fakeClock);
  kxt::Outcome o = kxt::captureRun([&] {
    // The calls pass the steps of 1, 2 and 3 percent in turn; the fourth would need 4 percent.
    for (int i = 0; i < 4; ++i) timer.setProgressStatus(0.03125f);
  });
  const std::string line = "  3.1% complete (0 seconds remaining)\n";
  EXPECT_EQ(o.out, line + line + line);
}

TEST(ZorbelDelegatesTest, DotsAndFormalBar) {
  ZorbelDotsProgressDelegate dots;
  kxt::Outcome o = kxt::captureRun([&] {
    dots.setProgressStatus(0.05f);
    dots.setProgressStatus(0.05f);
    dots.setProgressStatus(0.1f);
    dots.resetProgressStatus();
  });
  EXPECT_EQ(o.out, "......\n");
  ZorbelFormalProgressDelegate formal;
  o = kxt::captureRun([&] {
    formal.setProgressStatus(0.5f);
    formal.setProgressStatus(1.0f);
  });
  // The bar is 40 characters wide, so 0.5 fills 20 of them. The mark after it changes with each
  // call, here from | to /, and the newline comes at 100 percent.
  EXPECT_EQ(o.out, "\rProcessing:       ||" + std::string(20, '=') + std::string(20, ' ') + "||  |   50.0%" +
                       "\rProcessing:       ||" + std::string(40, '=') + "||  /  100.0%\n");
}

TEST(ZorbelAppHelperTest, ProgressStyles) {
  struct Case {
    std::vector<std::string> args;
    bool progress;
  };
  // Progress is on without any switch, "none" turns it off, and -quiet wins over an explicit
  // style.
  const Case cases[] = {
      {{"tool"}, true},
      {{"tool", "-progress", "timer"}, true},
      {{"tool", "-progress", "none"}, false},
      {{"tool", "-quiet", "-progress", "timer"}, false},
  };
  for (const Case& c : cases) {
    TestApp app;
    kxt::Outcome o = runApp(app, kxt::ArgVector(c.args));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(app.hadProgress, c.progress);
    EXPECT_EQ(app.interruptStatus, 0u);
  }
  TestApp app;
  kxt::Outcome o = runApp(app, {"-progress", "Default"});
  EXPECT_EQ(o.code, 1);
  // The message starts with tapp, the name given to the constructor, and not with the program name
  // in the arguments.
  EXPECT_EQ(o.err, "tapp usage error: invalid argument to -progress\nUse -h or -help for list of options.\n\n");
}

TEST(ZorbelAppHelperTest, ThreadCounts) {
  const int machine = oneapi::tbb::info::default_concurrency();
  struct Case {
    bool given;
    uint32_t requested;
    int expected;
  };
  // 0 comes back both when the switch is absent and when 0 is requested. Larger requests are
  // capped at the machine's default concurrency, so 100000 becomes that number.
  const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 1, 1}, {true, 100000, machine}, {true, uint32_t(machine), machine}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZorbelAppHelper::effectiveThreadCount(c.given, c.requested), c.expected) << c.requested;
  }
  for (const char* bad : {"abc", "-1", ""}) {
    TestApp app;
    kxt::Outcome o = runApp(app, {"-numThreads", bad});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, std::string("tapp usage error: expected integer argument (got ") + bad +
                         ")\nUse -h or -help for list of options.\n\n");
  }
}

TEST(ZorbelAppHelperTest, InterruptSignalSetsTheAbortFlag) {
  TestApp app;
  app.raiseSignal = true;
  kxt::Outcome o = runApp(app, {"-quiet"});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(app.sawAbort);
  EXPECT_EQ(app.interruptStatus, 1u);
  // The notice appears although -quiet is given.
  EXPECT_EQ(o.out, "(abort requested)\n");
  // After the run the handler is gone: a second application can install its own.
  TestApp again;
  o = runApp(again, {"-quiet"});
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(again.sawAbort);
}

TEST(ZorbelAppHelperTest, SwitchesInUsageOrder) {
  TestApp app;
  kxt::Outcome o = runApp(app, {"-h"});
  // The parser's own switches come first, followed by those the helper declares.
  EXPECT_EQ(o.out,
            "Usage: tapp [-h] [-help] [-v] [-credits] [-quiet] [-log STRING] [-progress STRING] "
            "[-j UNSIGNED-INT] \ntest tool\n");
  TestApp version;
  o = runApp(version, {"-version"});
  EXPECT_THAT(o.out, testing::StartsWith("Version 9.1.0.3982.kestrimond\n"));
}
