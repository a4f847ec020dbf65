// One process-wide handler for termination signals. The registered Handler's execute()
// runs in signal-handler context: it may only do async-signal-safe things (set a flag,
// write(2) a fixed text), never stdio, locks or allocation.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXUtilSignalCatcher {
public:
  KXUtilSignalCatcher() = delete;

  class Handler {
  public:
    virtual ~Handler() = default;
    virtual void execute() = 0;
  };

  // Mask bits of setHandler.
  static constexpr uint32_t CatchTermInt = 1;         // SIGTERM, SIGINT
  static constexpr uint32_t CatchHupAbrtQuit = 2;     // SIGHUP, SIGABRT, SIGQUIT

  // 1 when a handler is already registered or an action cannot be installed (those
  // already installed are then restored). A signal whose action is "ignore" stays
  // ignored. The handler must outlive its registration.
  static KX_STATUS setHandler(Handler& handler, uint32_t mask);
  // Restores the saved actions and forgets the handler; 1 when a restore fails (the
  // handler then stays registered). 0 when none is registered.
  static KX_STATUS unsetHandler();
};

}  // namespace Kestrimond
