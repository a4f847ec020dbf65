// Walks over the plane sequence of a planeset: subblocks in planeset order (pipe
// order 1 or subband order 5), within a subblock bands 0..B-1, within a band
// bit-planes 0..31. Steps of any length are taken arithmetically, so that a run of
// absent planes read from a file costs the same whatever its length.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_ordering.h"
#include "zg3/zg3_planeKey.h"

namespace Kestrimond {

class ZG3ImageInfo;

enum ZG3PlanesetOrder : uint32_t { ZG3_ORDER_PIPE = 1, ZG3_ORDER_SBCP = 5 };

class ZG3SubblockIter {
public:
  // An iterator of that planeset order; null for any other order.
  static std::unique_ptr<ZG3SubblockIter> create(uint32_t order);
  virtual ~ZG3SubblockIter() = default;

  virtual bool init(const ZG3ImageInfo& info) = 0;
  virtual void begin() = 0;
  virtual void operator+=(uint64_t n) = 0;

  const ZG3PlaneDesc& key() const { return m_key; }
  ZG3PlaneDesc& key() { return m_key; }
  bool atEnd() const { return m_key.isAtEnd(); }

protected:
  ZG3PlaneDesc m_key;
};

class PipeSubblockIter : public ZG3SubblockIter {
public:
  bool init(const ZG3ImageInfo& info) override;
  void begin() override;
  void operator+=(uint64_t n) override;

private:
  std::unique_ptr<OrderingPipe> m_order;
  uint64_t m_position = 0;
};

template <bool Reverse>
class SBCPSubblockIter;

template <>
class SBCPSubblockIter<false> : public ZG3SubblockIter {
public:
  bool init(const ZG3ImageInfo& info) override;
  void begin() override;
  void operator+=(uint64_t n) override;

private:
  uint64_t count(uint8_t subband) const;
  // Moves past subbands without subblocks; at the end every field turns invalid.
  void settle();

  const ZG3ImageInfo* m_info = nullptr;
  uint32_t m_numSubbands = 0;
};

class ZG3PlaneDescIter {
public:
  virtual ~ZG3PlaneDescIter() = default;

  // False for an order without iterator or when its tables cannot be made.
  bool init(const ZG3ImageInfo& info, uint32_t order);
  void begin();
  void operator++();
  void operator+=(uint64_t n);

  const ZG3PlaneDesc& key() const { return m_subblocks->key(); }
  bool atEnd() const { return !m_subblocks || m_subblocks->atEnd(); }

private:
  std::unique_ptr<ZG3SubblockIter> m_subblocks;
  uint16_t m_numBands = 0;
};

}  // namespace Kestrimond
