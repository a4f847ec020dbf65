// Byte stream over a FILE* that somebody else opened and keeps (standard output, say);
// the stream never closes or flushes it on its own.
#pragma once

#include <cstdio>

#include "support/kx_ioStreamInf.h"

namespace Kestrimond {

class KXSTDIOStream : public KXIOStreamInf {
public:
  KXSTDIOStream();
  ~KXSTDIOStream() override;
  KXSTDIOStream(const KXSTDIOStream&) = delete;
  KXSTDIOStream& operator=(const KXSTDIOStream&) = delete;

  bool isEOF() override;
  bool isOpen() override;
  KX_STATUS open() override;
  KX_STATUS close() override;
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  KX_STATUS seek(int64_t offset, KXIOSeekDir origin) override;
  int64_t tell() override;
  // A new stream on the same FILE*, sharing its position.
  KXIOStreamInf* duplicate() override;
  // 0, or the mapped C library error when the file's error indicator is set.
  KX_STATUS getLastError() const override;
  const char* getID() const override;

  // 1 when file is null.
  virtual KX_STATUS initialize(std::FILE* file);

  int stdio_ferror() const;
  void stdio_clearerr();
  int stdio_fflush();

private:
  std::FILE* m_file = nullptr;
  bool m_lastWasWrite = false;
  int m_errno = 0;
};

}  // namespace Kestrimond
