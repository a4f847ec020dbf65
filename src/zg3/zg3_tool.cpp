/*
 * Forwards progress reports and interrupt polls to optional delegates and returns their status
 * unchanged.
 */
#include "zg3/zg3_tool.h"

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"

namespace Kestrimond {

// A null delegate yields success, as in the poll below.
KX_STATUS ZG3Tool::setProgressStatus(float fraction) {
  return m_progress ? m_progress->setProgressStatus(fraction) : KX_STS_Success;
}

KX_STATUS ZG3Tool::getInterruptStatus() { return m_interrupt ? m_interrupt->getInterruptStatus() : KX_STS_Success; }

}  // namespace Kestrimond
