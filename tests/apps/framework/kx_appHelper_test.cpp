/*
 * Runs a small tool built on KXAppHelper inside the test process and checks its exit code,
 * standard output, standard error and log, then tests the process statistics with times set by
 * hand. The tool's exit handler throws instead of ending the process, and runApp turns a normal
 * return from main into the same exception, so captureRun reports both endings alike. Each run
 * gets a fresh TestApp, whose status and throwWhat are set before main is called.
 */
#include "apps/framework/kx_appHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "apps/framework/kx_utilProcessStats.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxt_files.h"
#include "support/kxt_inProcess.h"
#include "support/kxt_tempDir.h"

using Kestrimond::KX_STATUS;
using Kestrimond::KXAppHelper;
using Kestrimond::KXUtilProcessStats;
using Kestrimond::PSData;
using Kestrimond::PSTicks;
using testing::HasSubstr;

namespace {

// A tool whose execute prints a number and then returns a chosen status or throws.
class TestApp : public KXAppHelper {
public:
  TestApp() : KXAppHelper("tapp", "test tool", "A test tool.", 9, 1, 0, 3982, "b") {
    setExitHandler(kxt::throwingExit);
  }
  KX_STATUS addSwitches() override {
    getCmdLine()->addString("key", nullptr, "a secret", false);
    // Marked secret so that the argument line printed by -ps shows asterisks in place of the
    // value.
    getCmdLine()->setSecret("key");
    return 0;
  }
  // Printing comes first, so even a failing run has produced output. Values 1 to 3 of throwWhat
  // raise the library's exception, a standard one and a plain int, which lead to three different
  // error texts; 0 returns the chosen status.
  KX_STATUS execute() override {
    output("value %.2f\n", 1.5);
    if (throwWhat == 1) throw Kestrimond::KXUtilException(8);
    if (throwWhat == 2) throw std::runtime_error("boom");
    if (throwWhat == 3) throw 42;
    return status;
  }
  KX_STATUS status = 0;
  int throwWhat = 0;
};

kxt::Outcome runApp(TestApp& app, kxt::ArgVector args) {
  return kxt::captureRun([&] {
    const int code = app.main(args.argc(), args.argv());
    throw kxt::ExitCalled{code};
  });
}

}  // namespace

TEST(KXAppHelperTest, ReportGoesToStandardOutputAndLog) {
  kxt::TempDir dir;
  const std::string log = dir.file("run.log");
  struct Case {
    bool quiet;
    const char* out;
  };
  const Case cases[] = {{false, "tapp: Kestrimond image kit\nvalue 1.50\n"}, {true, ""}};
  for (const Case& c : cases) {
    TestApp app;
    kxt::Outcome o = c.quiet ? runApp(app, {"-quiet", "-log", log.c_str()}) : runApp(app, {"-log", log.c_str()});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    // Both rounds write to the same file and expect a single copy of the report, so a run has to
    // replace the log, not append to it. The second round also shows that -quiet silences only
    // standard output.
    EXPECT_EQ(kxt::readFile(log), "tapp: Kestrimond image kit\nvalue 1.50\n");
  }
}

TEST(KXAppHelperTest, LogIsWrittenInTheCLocale) {
  kxt::TempDir dir;
  const std::string log = dir.file("run.log");
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = setlocale(LC_NUMERIC, nullptr);
  if (setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) GTEST_SKIP() << "no German locale";
  TestApp app;
  kxt::Outcome o = runApp(app, {"-log", log.c_str()});
  // Restored at once, since the locale belongs to the whole process and later tests compare
  // numbers written with a point.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_THAT(o.out, HasSubstr("value 1,50\n"));
  EXPECT_THAT(kxt::readFile(log), HasSubstr("value 1.50\n"));
}

TEST(KXAppHelperTest, FailuresExitWithOne) {
  struct Case {
    KX_STATUS status;
    int throwWhat;
    std::string err;
  };
  const Case cases[] = {
      {1, 0, "*** error: Failure [1]\n"},
      // Exit codes are taken modulo 256 by the system: a status of 256 must not read as success.
      {256, 0, "*** error: "},
      {50801, 0, "*** error: bad image format [50801]\n"},
      {0, 1, "*** error: *** exception caught\n\n"},
      {0, 2, "*** error: *** exception caught: boom\n\n"},
      {0, 3, "*** error: *** exception caught (type unknown)\n\n"},
  };
  for (const Case& c : cases) {
    TestApp app;
    app.status = c.status;
    app.throwWhat = c.throwWhat;
    kxt::Outcome o = runApp(app, {"-ps"});
    EXPECT_EQ(o.code, 1) << c.err;
    // rfind from position 0 equals 0 only if the text starts with the expected words, so the 256
    // case can leave its message open. -ps was given, yet a failed run must not print statistics.
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_THAT(o.out, testing::Not(HasSubstr(":ps:")));
  }
}

TEST(KXAppHelperTest, UnwritableLogIsAUsageErrorBeforeTheNotice) {
  kxt::TempDir dir;
  // The folder "missing" does not exist, so the log cannot be opened. Empty standard output proves
  // that this is found before the opening line is printed.
  const std::string log = dir.file("missing/run.log");
  TestApp app;
  kxt::Outcome o = runApp(app, {"-log", log.c_str()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "tapp usage error: unable to open log file '" + log + "'\nUse -h or -help for list of options.\n\n");
}

TEST(KXAppHelperTest, ProcessStatsAreUndocumentedAndMaskSecrets) {
  TestApp help;
  kxt::Outcome o = runApp(help, {"-help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_THAT(o.out, HasSubstr("\n  -quiet\n  don't show informational messages\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  -log STRING\n  write output to log file\n"));
  EXPECT_THAT(o.out, testing::Not(HasSubstr("-ps")));

  TestApp app;
  // MatchesRegex has to cover the whole output, so this also shows that -quiet hides the tool's
  // own line but not the statistics. The pattern lets other_secs be negative, because busy time
  // can exceed elapsed time.
  o = runApp(app, {"-ps", "-key", "s3cret", "-quiet"});
  EXPECT_EQ(o.code, 0);
  EXPECT_THAT(o.out, testing::MatchesRegex("\n:ps: begin\n"
                                           ":ps: binary                  tool\n"
                                           ":ps: args                    -ps -key \\*\\*\\*\\*\\* -quiet\n"
                                           ":ps: elapsed_secs            [0-9.]+ *\n"
                                           ":ps: user_secs               [0-9.]+ *\n"
                                           ":ps: system_secs             [0-9.]+ *\n"
                                           ":ps: other_secs              -?[0-9.]+ *\n"
                                           ":ps: memory_status error\n"
                                           ":ps: end\n"));
}

TEST(KXUtilProcessStatsTest, OtherTimeAndStates) {
  struct Case {
    uint32_t wall, user, system;
    PSData::State state;
    const char* timeLines;
  };
  // Ticks are hundredths of a second, and other time is wall - (user + system): 250 - 150 = 100
  // prints as 1.00, and 100 - 150 = -50 prints as -0.50.
  const Case cases[] = {
      {250, 100, 50, PSData::Stopped,
       ":ps: elapsed_secs            2.50  \n:ps: user_secs               1.00  \n"
       ":ps: system_secs             0.50  \n:ps: other_secs              1.00  \n"},
      // Equal wall and busy time is the negative form with 0.00.
      {150, 100, 50, PSData::Stopped,
       ":ps: elapsed_secs            1.50  \n:ps: user_secs               1.00  \n"
       ":ps: system_secs             0.50  \n:ps: other_secs              -0.00  \n"},
      {100, 100, 50, PSData::Stopped,
       ":ps: elapsed_secs            1.00  \n:ps: user_secs               1.00  \n"
       ":ps: system_secs             0.50  \n:ps: other_secs              -0.50  \n"},
      {0, 0, 0, PSData::Empty, ":ps: timer_status empty\n"},
      {0, 0, 0, PSData::Running, ":ps: timer_status running\n"},
      {0, 0, 0, PSData::Error, ":ps: timer_status error\n"},
  };
  const char* argv[] = {"/bin/prog", "-a", "b"};
  for (const Case& c : cases) {
    KXUtilProcessStats stats(3, argv, nullptr);
    EXPECT_STREQ(stats.getName(), "_unnamed_");
    auto& t = stats.timeData();
    // The starts of 1000 and 7 are not zero, so an end value printed without subtracting its start
    // would be noticed.
    t.m_wallStart = PSTicks(1000);
    t.m_wallEnd = PSTicks(1000 + c.wall);
    t.m_userStart = PSTicks(7);
    t.m_userEnd = PSTicks(7 + c.user);
    t.m_systemEnd = PSTicks(c.system);
    t.computeElapsed();
    // Assigned after computeElapsed, so dump sees the state of the case whatever the computation
    // left there.
    t.m_state = c.state;
    stats.memoryData().start();
    stats.memoryData().stop();
    kxt::Outcome o = kxt::captureRun([&] { stats.dump(stdout); });
    EXPECT_EQ(o.out, std::string("\n:ps: begin\n:ps: binary                  /bin/prog\n"
                                 ":ps: args                    -a b\n") +
                         c.timeLines + ":ps: memory_status error\n:ps: end\n");
  }
}

TEST(KXUtilProcessStatsTest, TicksAsText) {
  char buffer[24];
  // The value is 1 day, 2 hours, 3 minutes, 4 seconds and 5 ticks; the parts are printed without
  // leading zeros.
  EXPECT_STREQ(PSTicks(((86400u + 3600u * 2 + 60u * 3 + 4u) * 100u) + 5u).to_string(buffer), "1 2:3:4.5");
  // The difference wraps in unsigned 32 bits: 5 - 7 is 2^32 - 2. By the same rule a counter that
  // overflows between start and end still gives the right span, for example 1 - 0xFFFFFFFF = 2.
  EXPECT_EQ((PSTicks(5) - PSTicks(7)).count(), 0xFFFFFFFEu);
  EXPECT_EQ(PSTicks(250).to_seconds(), 2.5);
}
