/*
 * Raises real signals in the test process and counts where each one lands: in the handler
 * registered with KXUtilSignalCatcher, or in previousAction, which the fixture installs
 * beforehand. The two counters are shared by the tests and therefore zeroed in SetUp. A
 * registration has to be undone before the next one can succeed, so the mask test pairs setHandler
 * with unsetHandler in every round.
 */
#include "support/kx_utilSignalCatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace Kestrimond;

namespace {

// Written while a signal is being handled, hence volatile sig_atomic_t, a type the language lets a
// signal handler write.
volatile sig_atomic_t g_caught = 0;
volatile sig_atomic_t g_previous = 0;

class CountingHandler : public KXUtilSignalCatcher::Handler {
public:
  void execute() override { g_caught = g_caught + 1; }
};

// A handler that, like many library calls it might make, clobbers errno.
class ErrnoClobberingHandler : public KXUtilSignalCatcher::Handler {
public:
  void execute() override {
    errno = EINTR;
    g_caught = g_caught + 1;
  }
};

void previousAction(int) { g_previous = g_previous + 1; }

// Mask 1 selects the first two together, SIGTERM and SIGINT; mask 2 selects SIGHUP, SIGABRT and
// SIGQUIT; mask 3 selects all five.
const int kAllSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGQUIT};

// Each signal starts with a counting action of the test's own, so a signal that the
// catcher does not take is counted instead of ending the process.
class SignalCatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_caught = 0;
    g_previous = 0;
    for (int sig : kAllSignals)
      ASSERT_NE(std::signal(sig, previousAction), SIG_ERR);
  }
  void TearDown() override {
    // Has to come before the loop: unsetHandler puts previousAction back, which would otherwise
    // overwrite the SIG_DFL set below.
    KXUtilSignalCatcher::unsetHandler();
    for (int sig : kAllSignals)
      std::signal(sig, SIG_DFL);
  }

  CountingHandler m_handler;
};

TEST_F(SignalCatcherTest, MaskSelectsTheCaughtSignals) {
  struct Case {
    uint32_t mask;
    int signal;
    bool caught;
  };
  const Case cases[] = {
      {1, SIGTERM, true},  {1, SIGINT, true},   {1, SIGHUP, false}, {1, SIGABRT, false},
      {1, SIGQUIT, false}, {2, SIGTERM, false}, {2, SIGHUP, true},  {2, SIGABRT, true},
      {2, SIGQUIT, true},  {3, SIGINT, true},   {3, SIGQUIT, true}, {0, SIGTERM, false},
  };
  for (const Case& c : cases) {
    g_caught = 0;
    g_previous = 0;
    ASSERT_EQ(KXUtilSignalCatcher::setHandler(m_handler, c.mask), KX_STS_Success);
    // std::raise returns only after the signal's action has run, so the counters can be read right
    // away.
    ASSERT_EQ(std::raise(c.signal), 0);
    EXPECT_EQ(g_caught, c.caught ? 1 : 0) << "mask " << c.mask << " signal " << c.signal;
    EXPECT_EQ(g_previous, c.caught ? 0 : 1) << "mask " << c.mask << " signal " << c.signal;
    ASSERT_EQ(KXUtilSignalCatcher::unsetHandler(), KX_STS_Success);
  }
}

TEST_F(SignalCatcherTest, UnsetRestoresThePreviousActions) {
  ASSERT_EQ(KXUtilSignalCatcher::setHandler(m_handler, 3), KX_STS_Success);
  for (int sig : kAllSignals)
    ASSERT_EQ(std::raise(sig), 0);
  EXPECT_EQ(g_caught, 5);
  EXPECT_EQ(g_previous, 0);
  ASSERT_EQ(KXUtilSignalCatcher::unsetHandler(), KX_STS_Success);
  for (int sig : kAllSignals) {
    ASSERT_EQ(std::raise(sig), 0);
    struct sigaction current = {};
    ASSERT_EQ(sigaction(sig, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, previousAction) << "signal " << sig;
  }
  // Still 5 from the first round: the five signals of the second round all went to previousAction.
  EXPECT_EQ(g_caught, 5);
  EXPECT_EQ(g_previous, 5);
}

TEST_F(SignalCatcherTest, OnlyOneHandlerAtATime) {
  CountingHandler other;
  ASSERT_EQ(KXUtilSignalCatcher::setHandler(m_handler, 1), KX_STS_Success);
  EXPECT_EQ(KXUtilSignalCatcher::setHandler(other, 1), KX_STS_Failure);
  ASSERT_EQ(KXUtilSignalCatcher::unsetHandler(), KX_STS_Success);
  EXPECT_EQ(KXUtilSignalCatcher::unsetHandler(), KX_STS_Success);  // none registered
  EXPECT_EQ(KXUtilSignalCatcher::setHandler(other, 1), KX_STS_Success);
}

TEST_F(SignalCatcherTest, IgnoredSignalsStayIgnored) {
  ASSERT_NE(std::signal(SIGTERM, SIG_IGN), SIG_ERR);
  ASSERT_EQ(KXUtilSignalCatcher::setHandler(m_handler, 1), KX_STS_Success);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(g_caught, 0);
  // SIGINT belongs to the same mask, so its count proves that the handler was registered while
  // SIGTERM stayed ignored.
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(g_caught, 1);
  ASSERT_EQ(KXUtilSignalCatcher::unsetHandler(), KX_STS_Success);
  struct sigaction current = {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(SignalCatcherTest, InterruptedCodeKeepsItsErrno) {
  ErrnoClobberingHandler handler;
  ASSERT_EQ(KXUtilSignalCatcher::setHandler(handler, 1), KX_STS_Success);
  // The handler sets EINTR, so finding EAGAIN after the raise means that errno was put back once
  // execute had returned.
  errno = EAGAIN;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(g_caught, 1);
}

}  // namespace
