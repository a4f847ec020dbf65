/*
 * Steps through the subblocks of an image in a chosen order, and through the single planes within
 * them. Each subblock iterator keeps its place in a plane descriptor that turns invalid at the
 * end: one inverts a linear position through an ordering object, the other counts through the
 * subbands in turn. The plane iterator wraps either of them and carries from plane to band to
 * subblock. Calls go init, begin, then steps.
 */
#include "zg3/zg3_planeIter.h"

#include <new>

#include "zg3/zg3_imageInfo.h"

namespace Kestrimond {

std::unique_ptr<ZG3SubblockIter> ZG3SubblockIter::create(uint32_t order) {
  if (order == ZG3_ORDER_PIPE) return std::unique_ptr<ZG3SubblockIter>(new (std::nothrow) PipeSubblockIter());
  if (order == ZG3_ORDER_SBCP) return std::unique_ptr<ZG3SubblockIter>(new (std::nothrow) SBCPSubblockIter<false>());
  return nullptr;
}

bool PipeSubblockIter::init(const ZG3ImageInfo& info) {
  // Checked before the cast, which would turn a negative width into a huge one.
  if (info.width < 0) return false;
  m_order = OrderingPipe::create(info.subblockSize, info.numLevels, info.height, static_cast<uint32_t>(info.width));
  return m_order != nullptr;
}

void PipeSubblockIter::begin() {
  m_position = 0;
  m_key = ZG3PlaneDesc(0, 0, 0, 0);
  *this += 0;
}

void PipeSubblockIter::operator+=(uint64_t n) {
  // The position sticks at the maximum instead of wrapping round to the first subblocks.
  m_position = n > UINT64_MAX - m_position ? UINT64_MAX : m_position + n;
  uint8_t subband;
  uint32_t row, column;
  if (m_order && m_order->invert_ordering(m_position, subband, row, column)) {
    m_key.subband = subband;
    // Subblocks are numbered row by row: with 5 columns, row 2, column 3 is number 13.
    m_key.subblock = row * m_order->getCols(subband) + column;
  } else {
    m_key.setInvalid();
  }
}

bool SBCPSubblockIter<false>::init(const ZG3ImageInfo& info) {
  if (!info.getSubbands() || info.numSubbands == 0) return false;
  // Only the pointer is kept, so the image info must outlive the iterator.
  m_info = &info;
  m_numSubbands = info.numSubbands;
  return true;
}

uint64_t SBCPSubblockIter<false>::count(uint8_t subband) const {
  const auto& s = m_info->getSubbands()[subband];
  return static_cast<uint64_t>(s.numSubblockRows) * s.numSubblockCols;
}

void SBCPSubblockIter<false>::settle() {
  while (m_key.subband < m_numSubbands && m_key.subblock >= count(m_key.subband)) {
    ++m_key.subband;
    m_key.subblock = 0;
  }
  if (m_key.subband >= m_numSubbands) m_key.setInvalid();
}

void SBCPSubblockIter<false>::begin() {
  m_key = ZG3PlaneDesc(0, 0, 0, 0);
  if (!m_info) {
    m_key.setInvalid();
    return;
  }
  settle();
}

void SBCPSubblockIter<false>::operator+=(uint64_t n) {
  // With subbands of 4, 0 and 6 subblocks, 3 steps from subblock 3 of subband 0 use up the one
  // left, skip the empty subband and stop at subblock 2 of subband 2.
  while (!m_key.isAtEnd()) {
    const uint64_t left = count(m_key.subband) - m_key.subblock;
    if (n < left) {
      m_key.subblock += static_cast<uint32_t>(n);
      return;
    }
    n -= left;
    ++m_key.subband;
    m_key.subblock = 0;
    settle();
    if (n == 0) return;
  }
}

bool ZG3PlaneDescIter::init(const ZG3ImageInfo& info, uint32_t order) {
  m_subblocks = ZG3SubblockIter::create(order);
  if (!m_subblocks || !m_subblocks->init(info)) {
    m_subblocks.reset();
    return false;
  }
  m_numBands = info.numBands;
  return true;
}

void ZG3PlaneDescIter::begin() {
  if (!m_subblocks) return;
  m_subblocks->begin();
  // Without bands there are no planes; ending here also keeps the division by the band count from
  // ever seeing zero.
  if (m_numBands == 0) m_subblocks->key().setInvalid();
  if (m_subblocks->atEnd()) return;
  m_subblocks->key().component = 0;
  m_subblocks->key().plane = 0;
}

void ZG3PlaneDescIter::operator++() {
  if (atEnd()) return;
  ZG3PlaneDesc& k = m_subblocks->key();
  if (k.plane < 31) {
    ++k.plane;
  } else if (k.component + 1u < m_numBands) {
    ++k.component;
    k.plane = 0;
  } else {
    *m_subblocks += 1;
    if (m_subblocks->atEnd()) return;
    m_subblocks->key().component = 0;
    m_subblocks->key().plane = 0;
  }
}

void ZG3PlaneDescIter::operator+=(uint64_t n) {
  if (atEnd()) return;
  // Adding the current plane, at most 31, could overflow for such a step.
  if (n > UINT64_MAX - 32) {
    *m_subblocks += UINT64_MAX;
    return;
  }
  ZG3PlaneDesc& k = m_subblocks->key();
  // With 3 bands, 40 steps from band 2, plane 30 give p = 70, so carry 2 and plane 6; c = 4 then
  // moves one subblock on, to band 1.
  const uint64_t p = static_cast<uint64_t>(k.plane) + n;
  const uint64_t carry = p / 32;
  uint16_t component = k.component;
  if (carry > 0) {
    const uint64_t c = static_cast<uint64_t>(k.component) + carry;
    const uint64_t subblocks = c / m_numBands;
    if (subblocks) *m_subblocks += subblocks;
    // Returning here keeps the end key invalid, as the writes below would overwrite its fields.
    if (m_subblocks->atEnd()) return;
    component = static_cast<uint16_t>(c % m_numBands);
  }
  m_subblocks->key().component = component;
  m_subblocks->key().plane = static_cast<uint8_t>(p % 32);
}

}  // namespace Kestrimond
