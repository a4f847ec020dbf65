// One byte range of a NITF file (or of a memory block) held in memory, read as
// fixed-width ASCII fields. No read ever leaves the range: a field that runs past its
// end reads as blanks (texts), zero bytes or no number, and marks the reader overrun
// so that the header parser using it can fail the header.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {
class KXIOStreamInf;
}

namespace Kestrimond::Nitf {

class FieldReader {
public:
  explicit FieldReader(KXIOStreamInf* stream);
  explicit FieldReader(const char* memory);
  ~FieldReader();
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;

  // Loads [offset, offset + length), replacing any earlier region. A region outside
  // the stream (or the memory's caller-known size) is refused with 51204 before
  // anything is allocated.
  KX_STATUS initialize(int64_t offset, int64_t length);

  // New texts and buffers are the caller's (delete[]); allocation failure throws
  // KXUtilException(8). Past the region, readBytes gives n zero bytes for n up to 64 KiB
  // and an empty buffer beyond that: callers of larger counts test isOverrun.
  void readStr(char*& out, int n);
  void readBytes(uint8_t*& out, int64_t n);
  void readI64(int64_t& out, int n);
  int readI1(int& out) { return readInt(out, 1); }
  int readI2(int& out) { return readInt(out, 2); }
  int readI3(int& out) { return readInt(out, 3); }
  int readI4(int& out) { return readInt(out, 4); }
  int readI5(int& out) { return readInt(out, 5); }
  int readI6(int& out) { return readInt(out, 6); }
  int readI7(int& out) { return readInt(out, 7); }
  int readI8(int& out) { return readInt(out, 8); }
  int readF4(double& out) { return readFloat(out, 4); }
  int readF5(double& out) { return readFloat(out, 5); }
  int readF6(double& out) { return readFloat(out, 6); }
  int readF7(double& out) { return readFloat(out, 7); }
  int readF8(double& out) { return readFloat(out, 8); }
  int readF9(double& out) { return readFloat(out, 9); }
  int readF12(double& out) { return readFloat(out, 12); }
  // Integer field of width n (1..18): blanks before the number are skipped inside the
  // field only, never into the next one. Returns 1 when a number was converted; on 0
  // the output keeps its value.
  int readInt(int& out, int n);
  int readFloat(double& out, int n);

  bool verifyString(const char* s);
  int64_t tell() const { return m_offset + m_cursor; }
  bool checkOffset(uint32_t pos) const { return m_cursor == pos; }
  void rewind(int n);
  void advance(int n);
  void skipBytes(int64_t n);
  uint32_t getCursor() const { return m_cursor; }
  int64_t getLength() const { return m_length; }
  int64_t remaining() const { return m_length - int64_t(m_cursor); }
  // A read went past the region's end since the last initialize.
  bool isOverrun() const { return m_overrun; }

  static bool streq(const char* a, const char* b, int n);
  static bool streq(const char* a, const char* b);

  static const char pad1[], pad2[], pad4[], pad7[], pad8[], pad10[], pad11[], pad14[], pad15[], pad17[], pad18[],
      pad20[], pad27[], pad40[], pad42[], pad43[], pad80[];

private:
  // The n bytes at the cursor, or null when they pass the region's end (the cursor
  // then moves to the end and the reader is overrun). Advances the cursor.
  const char* take(int64_t n);

  KXIOStreamInf* m_stream = nullptr;
  const char* m_memory = nullptr;
  int64_t m_offset = 0;
  int64_t m_length = 0;
  char* m_buffer = nullptr;
  uint32_t m_cursor = 0;
  bool m_overrun = false;
};

}  // namespace Kestrimond::Nitf
