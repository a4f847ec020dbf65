// MQ arithmetic encoder: a coder state record driven by three free functions, the
// 19-context set of the plane coder and the growable byte block that receives a
// code word. The code word is the standard MQ output with its trailing 0xFF bytes
// (and 0xFF 0x7F pairs) removed, never empty; the decoder regenerates the tail.
#pragma once

#include <cstdint>

#include "zg3/zg3_mqStates.h"

namespace Kestrimond {

// A growable block of bytes; its buffer is allocated with new[] so that a plane
// record can take it over.
class KXBacData {
public:
  KXBacData() = default;
  KXBacData(const KXBacData&) = delete;
  KXBacData& operator=(const KXBacData&) = delete;
  virtual ~KXBacData();

  uint32_t getLength() const { return m_length; }
  const uint8_t* getData() const { return m_buffer; }

  // Appends [begin, end); throws KXUtilException with status 8 when memory runs out.
  void append(const uint8_t* begin, const uint8_t* end);
  void appendByte(uint8_t byte) { append(&byte, &byte + 1); }
  // Drops the bytes from position length on.
  void truncate(uint32_t length);
  // Hands the buffer to the caller (null when empty) and leaves the block empty.
  uint8_t* release();
  void clear();

private:
  uint32_t m_length = 0;
  uint32_t m_capacity = 0;
  uint8_t* m_buffer = nullptr;
};

struct KXMQEncoderState;

// The context states of one plane coder; contexts persist from plane to plane of a
// band while the coder registers restart for every code word.
class KXMQEncoder {
public:
  KXMQEncoder() { reset(); }
  virtual ~KXMQEncoder() = default;

  // All 19 contexts back to their initial states.
  void reset();
  // Starts a new code word into output with these contexts, keeping their states.
  void beginCodeword(KXMQEncoderState& state, KXBacData& output);

  // The flush callback: appends [start, end) to the block; throws KXUtilException
  // with status 8 when memory runs out.
  static void flushBuffer(KXBacData& output, const uint8_t* start, const uint8_t* end);

  uint16_t Qe[ZG3_MQ_NUM_CONTEXTS];
  uint8_t state[ZG3_MQ_NUM_CONTEXTS];
  uint8_t MPS[ZG3_MQ_NUM_CONTEXTS];
};

// Registers and output of one code word in progress. Completed bytes collect in the
// record's own buffer and go to the output block when it is full and at the end.
struct KXMQEncoderState {
  static constexpr uint32_t kBufferSize = 1024;

  uint32_t A = 0x8000;
  uint32_t C = 0;
  uint32_t CT = 12;
  uint8_t held = 0;         // last completed byte; a carry may still reach it
  bool haveHeld = false;    // a byte has been completed in this code word
  uint64_t completed = 0;   // bytes completed in this code word
  uint64_t flushed = 0;     // bytes handed to the output so far
  uint32_t used = 0;        // bytes waiting in buffer
  uint8_t buffer[kBufferSize];

  // Context arrays (those of a KXMQEncoder, or the caller's own) and their size.
  uint16_t* Qe = nullptr;
  uint8_t* state = nullptr;
  uint8_t* MPS = nullptr;
  uint32_t numContexts = 0;

  KXBacData* output = nullptr;
};

}  // namespace Kestrimond

// Resets the registers and all numContexts contexts of the record to state 0.
void mqInitEncoding(Kestrimond::KXMQEncoderState& state);
// Codes n decisions, bits[i] (0 or 1) in context contexts[i]; returns the number of
// bytes flushed so far.
uint64_t mqEncodeWithSpeedup(Kestrimond::KXMQEncoderState& state, uint32_t n, const uint8_t* bits,
                             const uint8_t* contexts);
// Terminates the code word and flushes it to the output block.
void mqEndEncoding(Kestrimond::KXMQEncoderState& state);
