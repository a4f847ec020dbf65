// The one reader of JP2/JPX box structure. A box is opened only when its whole header
// lies inside its parent and its stated length fits the bytes that remain there, so
// every later read of its contents is bounded by a checked length. Superboxes are
// entered to at most MaxDepth levels.
#pragma once

#include <cstdint>

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

struct J2KBoxHeader {
  uint32_t type = 0;
  uint32_t headerLength = 0;  // 8, or 16 with an extended length
  uint64_t length = 0;        // the whole box
  bool toEnd = false;         // the length field was 0
};

// Reads and checks the header of the box at position, `left` bytes before the end of
// its parent: the header must fit, lengths 2 to 7 and extended lengths below 16 are
// refused, 0 takes all that is left, and the box must fit what is left. 50905 with a
// text, or the stream's own error when it reports one.
KX_STATUS j2kReadBoxHeader(KXIOStreamInf& stream, int64_t position, int64_t left, J2KBoxHeader& header);

class J2KInputBox {
public:
  // Nesting beyond this depth (top-level boxes are depth 0) is refused as malformed.
  static constexpr int MaxDepth = 32;

  J2KInputBox() = default;

  // Opens the first box of the window [start, end) of the stream; end < 0 means the
  // stream's length. found is false for an empty window. Malformed headers give 50905.
  KX_STATUS openFirst(KXIOStreamInf& stream, int64_t start, int64_t end, bool& found);
  // Opens the first sub-box of this box's contents into child.
  KX_STATUS openFirstSub(J2KInputBox& child, bool& found) const;
  // Replaces this box by the one after it inside the same parent; found is false (and
  // the box closed) at the parent's end.
  KX_STATUS openNext(bool& found);
  void close() { m_open = false; }

  bool isOpen() const { return m_open; }
  uint32_t getType() const { return m_type; }
  int getDepth() const { return m_depth; }
  // Offset of the box's first header byte in the stream.
  int64_t getBoxOffset() const { return m_boxOffset; }
  // The whole box: header and contents.
  int64_t getBoxLength() const { return m_contentOffset + m_contentLength - m_boxOffset; }
  uint32_t getHeaderLength() const { return uint32_t(m_contentOffset - m_boxOffset); }
  int64_t getContentOffset() const { return m_contentOffset; }
  int64_t getContentLength() const { return m_contentLength; }
  // The box's length field was 0: it runs to the end of its parent.
  bool isLengthToEnd() const { return m_toEnd; }
  // Content bytes not yet read.
  int64_t getRemaining() const { return m_contentLength - m_position; }
  int64_t getPosition() const { return m_position; }
  KXIOStreamInf* getStream() const { return m_stream; }

  // At most count content bytes from the read position; fewer at the box's end or when
  // the stream fails (getLastError then says why).
  uint32_t read(uint8_t* buffer, uint32_t count);
  // Exactly count bytes, else false.
  bool readBytes(uint8_t* buffer, uint32_t count) { return read(buffer, count) == count; }
  bool readUint8(uint8_t& value);
  bool readUint16(uint16_t& value);
  bool readUint32(uint32_t& value);
  bool readUint64(uint64_t& value);
  // Moves the read position by count bytes; false past the box's end.
  bool skip(int64_t count);
  // Moves the read position to an absolute content offset; false past the end.
  bool seekContent(int64_t offset);
  KX_STATUS getLastError() const { return m_lastError; }

private:
  KX_STATUS openAt(int64_t position, bool& found);

  KXIOStreamInf* m_stream = nullptr;
  int64_t m_parentEnd = 0;  // end of the window the box lies in
  int64_t m_boxOffset = 0;
  int64_t m_contentOffset = 0;
  int64_t m_contentLength = 0;
  int64_t m_position = 0;   // read position inside the contents
  uint32_t m_type = 0;
  int m_depth = 0;
  bool m_toEnd = false;
  bool m_open = false;
  KX_STATUS m_lastError = KX_STS_Success;
};

// "jp2c", or "?" followed by the hex value for a type with bytes outside printable
// ASCII; buffer holds at least 12 characters.
const char* j2kBoxTypeText(uint32_t type, char* buffer);

}  // namespace Kestrimond
