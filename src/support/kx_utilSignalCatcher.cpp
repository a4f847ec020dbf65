#include "support/kx_utilSignalCatcher.h"

#include <cerrno>
#include <csignal>

#include <atomic>

namespace Kestrimond {
namespace {

struct Caught {
  int signal;
  uint32_t maskBit;
};

// In installation order.
constexpr Caught kCaught[] = {
    {SIGTERM, KXUtilSignalCatcher::CatchTermInt},
    {SIGINT, KXUtilSignalCatcher::CatchTermInt},
    {SIGHUP, KXUtilSignalCatcher::CatchHupAbrtQuit},
    {SIGABRT, KXUtilSignalCatcher::CatchHupAbrtQuit},
    {SIGQUIT, KXUtilSignalCatcher::CatchHupAbrtQuit},
};
constexpr int kCaughtCount = sizeof(kCaught) / sizeof(kCaught[0]);

// Read from signal context: a lock-free atomic is the only safe kind of shared state.
std::atomic<KXUtilSignalCatcher::Handler*> g_handler{nullptr};
static_assert(std::atomic<KXUtilSignalCatcher::Handler*>::is_always_lock_free);

uint32_t g_mask = 0;
struct sigaction g_saved[kCaughtCount];

void onSignal(int, siginfo_t*, void*) {
  // Nothing but the handler's own work: no stdio, no allocation. errno is kept for the
  // code the signal interrupted.
  const int savedErrno = errno;
  if (KXUtilSignalCatcher::Handler* handler = g_handler.load())
    handler->execute();
  errno = savedErrno;
}

bool isIgnored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Puts back the saved actions of the selected signals with index below `count`.
bool restore(uint32_t mask, int count) {
  bool ok = true;
  for (int i = 0; i < count; ++i)
    if ((mask & kCaught[i].maskBit) && sigaction(kCaught[i].signal, &g_saved[i], nullptr) != 0)
      ok = false;
  return ok;
}

}  // namespace

KX_STATUS KXUtilSignalCatcher::setHandler(Handler& handler, uint32_t mask) {
  if (g_handler.load())
    return KX_STS_Failure;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = onSignal;
  for (int i = 0; i < kCaughtCount; ++i) {
    if (!(mask & kCaught[i].maskBit))
      continue;
    bool ok = sigaction(kCaught[i].signal, nullptr, &g_saved[i]) == 0;
    if (ok && !isIgnored(g_saved[i]))
      ok = sigaction(kCaught[i].signal, &action, nullptr) == 0;
    if (!ok) {
      // Do not leave signals routed to a catcher that has no handler: they would be
      // silently dropped.
      restore(mask, i);
      return KX_STS_Failure;
    }
  }
  g_mask = mask;
  g_handler.store(&handler);
  return KX_STS_Success;
}

KX_STATUS KXUtilSignalCatcher::unsetHandler() {
  if (g_handler.load()) {
    if (!restore(g_mask, kCaughtCount))
      return KX_STS_Failure;
    g_handler.store(nullptr);
  }
  g_mask = 0;
  return KX_STS_Success;
}

}  // namespace Kestrimond
