// Huffman decoding of ZG2 records: a code tree built from the 16 code counts and the
// symbol table of a band, whole-record decoding and the restartable decoding of a
// sub-rectangle. Every read is bounded by the record length the caller hands in: a
// record that runs out is an error, never a read past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/kx_status.h"
#include "zorbel/zg2_rect.h"

namespace Kestrimond {

class KXIOStreamInf;

class ZG2HuffmanDecode {
public:
  // Restart point inside one record. bitsUsed may be 8 (the current byte is spent).
  struct State {
    int64_t offset = 0;  // next byte to read, from the record start
    uint8_t byte = 0;
    int32_t bitsUsed = 8;
    int64_t count = 0;  // coefficients of the record decoded or skipped so far
  };

  static constexpr int kTableSize = 256;
  static constexpr uint16_t kNoCode = 666;

  // 0 when the tables describe a usable code; 8022 for more than 256 codes, codes that
  // do not fit their lengths, or a tree with more inner nodes than the tables hold.
  static KX_STATUS checkTables(const uint8_t counts[16]);

  // Throws KXUtilException 8022 when checkTables refuses the counts. The symbol table
  // must hold the sum of the counts.
  ZG2HuffmanDecode(const uint8_t counts[16], const uint8_t* symbols);

  // Decodes a whole record (FF A3, the data and the marker after it) of `length` bytes.
  // Writes at most `capacity` coefficients. 8106 without FF A3; 8022 when the data
  // runs out before a marker.
  KX_STATUS decodeData(const uint8_t* record, size_t length, int16_t* out, uint32_t capacity,
                       uint32_t& count) const;

  // The same reading the record from a stream byte by byte. On the end marker the
  // stream is moved back two bytes so that the next reader meets it. 8106 without
  // FF A3, 8101 on a short read, 8103 when the seek fails.
  KX_STATUS decodeData(KXIOStreamInf& stream, int16_t* out, uint32_t capacity, uint32_t& count) const;

  // Decodes the part of record `recordRect` that lies in `wanted` into `out` (wanted
  // width x height values, zero on entry). Resumes at `state` when given. Returns the
  // restart state when the wanted rectangle ends before the record does, else null.
  // Throws KXUtilException 8021 (no FF A3) and 8022 (bad code, data runs out).
  std::unique_ptr<State> decompress(const uint8_t* record, size_t length, int32_t* out, const ZG2Rect& recordRect,
                                    const ZG2Rect& wanted, const State* state) const;

  const uint16_t* zeroTable() const { return m_zero; }
  const uint16_t* oneTable() const { return m_one; }

private:
  uint16_t m_zero[kTableSize];
  uint16_t m_one[kTableSize];
};

}  // namespace Kestrimond
