// Window onto a parent stream; never reads or writes outside [start, end). The window
// shares the parent's position: two windows over one parent move each other.
#pragma once

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class KXIOSubStream : public KXIOStreamInf {
public:
  KXIOSubStream();
  ~KXIOSubStream() override;
  KXIOSubStream(const KXIOSubStream&) = delete;
  KXIOSubStream& operator=(const KXIOSubStream&) = delete;

  bool isEOF() override;
  bool isOpen() override;
  KX_STATUS open() override;
  KX_STATUS close() override;
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  KX_STATUS seek(int64_t offset, KXIOSeekDir origin) override;
  int64_t tell() override;
  // A window with the same parent and bounds that does not own the parent.
  KXIOStreamInf* duplicate() override;
  KX_STATUS getLastError() const override;
  const char* getID() const override;

  // Releases any previous parent (closing it, and deleting it when owned). 1 when
  // end < start; the parent is then kept but not owned.
  virtual KX_STATUS initialize(KXIOStreamInf* parent, int64_t start, int64_t end, bool ownsParent);

  KXIOStreamInf* getParent() const { return m_parent; }
  int64_t getStart() const { return m_start; }
  int64_t getEnd() const { return m_end; }

private:
  void releaseParent();
  // The parent's position when it lies inside the window, else -1.
  int64_t parentPosition();

  KXIOStreamInf* m_parent = nullptr;
  bool m_ownsParent = false;
  int64_t m_start = 0;
  int64_t m_end = 0;
  bool m_eof = false;
};

}  // namespace Kestrimond
