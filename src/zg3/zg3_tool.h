// Base of the codec's tools: the progress and interrupt delegates they report to.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

class KXIProgressDelegate;
class KXIInterruptDelegate;

// Both delegates are borrowed and null until set.
class ZG3Tool {
public:
  KXIProgressDelegate* getProgressDelegate() const { return m_progress; }
  void setProgressDelegate(KXIProgressDelegate* delegate) { m_progress = delegate; }
  KXIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
  void setInterruptDelegate(KXIInterruptDelegate* delegate) { m_interrupt = delegate; }
  KX_STATUS setProgressStatus(float fraction);
  KX_STATUS getInterruptStatus();

private:
  KXIProgressDelegate* m_progress = nullptr;
  KXIInterruptDelegate* m_interrupt = nullptr;
};

}  // namespace Kestrimond
