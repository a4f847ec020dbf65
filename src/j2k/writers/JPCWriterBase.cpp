/*
 * Answers layer sizes from the counts that the derived writers fill in, and turns the parameters
 * into the layout they start from.
 */
#include "j2k/writers/JPCWriterBase.h"

#include "j2k/writers/JPCWriterParams.h"

#include <cstddef>

namespace Kestrimond {

KX_STATUS JPCWriterBase::getLayerInfo(int i, long long& bytes, unsigned short& threshold) const {
  // Until those counts are filled, every index gives 3.
  if (i < 0 || size_t(i) >= m_layerBytes.size())
    return 3;
  bytes = m_layerBytes[size_t(i)];
  threshold = 0;
  return 0;
}

J2KRewriteLayout JPCWriterBase::rewriteLayout() const {
  J2KRewriteLayout l;
  l.tileParts = m_params.getTilePartFlags();
  l.plt = m_params.getPLTMarkersUsed();
  l.pltLayerSplit = m_params.getPLTLayerSplit();
  l.tlm = m_params.getTilePartLengthMarkers();
  return l;
}

}  // namespace Kestrimond
