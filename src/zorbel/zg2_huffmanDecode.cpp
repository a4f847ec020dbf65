#include "zorbel/zg2_huffmanDecode.h"

#include <cstring>

#include "support/kx_ioStreamInf.h"
#include "support/kx_utilException.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

namespace {

// Symbols of the record alphabet.
constexpr int kMaxShortRun = 100;
constexpr int kPlus8 = 101, kMinus8 = 102, kPlus16 = 103, kMinus16 = 104, kRun8 = 105, kRun16 = 106;
constexpr int kValueBias = 180;

// Bits of a byte-stuffed stream, most significant first; Source::load() fetches the next
// data byte into m_byte (false at the end of the bits).
template <typename Source>
class BitSource {
public:
  // Next bit, or -1 where the bits end.
  int bit() {
    if (m_used == 8 && !static_cast<Source*>(this)->load()) return -1;
    return (m_byte >> (7 - m_used++)) & 1;
  }
  // n bits as a number; -1 when they are not all there.
  int32_t bits(int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const int b = bit();
      if (b < 0) return -1;
      v = (v << 1) | b;
    }
    return v;
  }

protected:
  uint8_t m_byte = 0;
  int m_used = 8;  // bits of m_byte consumed; 8 = spent
};

// Bit source over a record in memory. Two modes: the whole-record decoder stops at a
// marker (0xFF followed by a non-zero byte); the sub-rectangle decoder never looks for
// markers and always skips the byte after a 0xFF. Either way the record length bounds
// every read.
class RecordBits : public BitSource<RecordBits> {
  friend class BitSource<RecordBits>;

public:
  RecordBits(const uint8_t* data, size_t length, bool stopAtMarker)
      : m_data(data), m_length(length), m_stopAtMarker(stopAtMarker) {}

  void restore(const ZG2HuffmanDecode::State& s) {
    m_offset = s.offset;
    m_byte = s.byte;
    m_used = s.bitsUsed;
  }
  void save(ZG2HuffmanDecode::State& s) const {
    s.offset = m_offset;
    s.byte = m_byte;
    s.bitsUsed = m_used;
  }
  void start() {
    m_offset = 2;
    m_used = 8;
  }
  bool atMarker() const { return m_marker; }

  bool ranOut() const { return m_ranOut; }

private:
  bool load() {
    if (m_marker || m_ranOut) return false;
    if (m_offset < 0 || size_t(m_offset) >= m_length) {
      m_ranOut = true;
      return false;
    }
    const uint8_t b = m_data[m_offset];
    if (b == 0xFF) {
      if (size_t(m_offset) + 1 >= m_length) {
        m_ranOut = true;
        return false;
      }
      const uint8_t next = m_data[m_offset + 1];
      if (m_stopAtMarker && next != 0) {
        m_marker = true;
        return false;
      }
      m_offset += 2;  // the stuffed byte is skipped
    } else {
      m_offset += 1;
    }
    m_byte = b;
    m_used = 0;
    return true;
  }

  const uint8_t* m_data;
  size_t m_length;
  bool m_stopAtMarker;
  int64_t m_offset = 2;
  bool m_marker = false;
  bool m_ranOut = false;
};

// -1: the bits ended; -2: invalid code; else the symbol.
template <typename Bits>
int decodeSymbol(Bits& in, const uint16_t* zero, const uint16_t* one) {
  uint16_t node = 0;
  for (;;) {
    const int b = in.bit();
    if (b < 0) return -1;
    node = b ? one[node] : zero[node];
    if (node > 255) return node == ZG2HuffmanDecode::kNoCode ? -2 : node - 256;
  }
}

// What one symbol means: a run of zeros or one value. Returns false when its extra bits
// are missing.
template <typename Bits>
bool readSymbolValue(Bits& in, int symbol, int64_t& run, int32_t& value) {
  run = 0;
  value = 0;
  if (symbol <= kMaxShortRun) {
    run = symbol;
    return true;
  }
  int32_t m = 0;
  switch (symbol) {
    case kPlus8:
    case kMinus8:
    case kRun8:
      m = in.bits(8);
      break;
    case kPlus16:
    case kMinus16:
    case kRun16:
      m = in.bits(16);
      break;
    default:
      value = symbol - kValueBias;
      return true;
  }
  if (m < 0) return false;
  if (symbol == kRun8 || symbol == kRun16)
    run = m;
  else
    value = (symbol == kMinus8 || symbol == kMinus16) ? -m : m;
  return true;
}

// Bit source over a stream read byte by byte; at a marker the stream is moved back so
// that the next reader meets it.
class StreamBits : public BitSource<StreamBits> {
  friend class BitSource<StreamBits>;

public:
  explicit StreamBits(KXIOStreamInf& stream) : m_stream(stream) {}
  KX_STATUS failure() const { return m_failure; }

private:
  bool load() {
    if (m_marker || m_failure) return false;
    uint8_t b;
    if (m_stream.read(&b, 1) != 1) {
      m_failure = KX_STS_ZG2ReadError;
      return false;
    }
    if (b == 0xFF) {
      uint8_t next;
      if (m_stream.read(&next, 1) != 1) {
        m_failure = KX_STS_ZG2ReadError;
        return false;
      }
      if (next != 0) {
        m_marker = true;
        if (m_stream.seek(-2, KX_IO_SEEK_CURRENT) != 0) m_failure = KX_STS_ZG2IOError;
        return false;
      }
    }
    m_byte = b;
    m_used = 0;
    return true;
  }

  KXIOStreamInf& m_stream;
  bool m_marker = false;
  KX_STATUS m_failure = 0;
};

// Decodes symbols into at most capacity coefficients until the bits end (a marker, the
// end of the data) or an invalid code; a partial symbol at the end is dropped.
template <typename Bits>
void decodeWhole(Bits& in, const uint16_t* zero, const uint16_t* one, int16_t* out, uint32_t capacity,
                 uint32_t& count) {
  while (count < capacity) {
    const int symbol = decodeSymbol(in, zero, one);
    if (symbol < 0) break;
    int64_t run;
    int32_t value;
    if (!readSymbolValue(in, symbol, run, value)) break;
    if (symbol <= kMaxShortRun || symbol == kRun8 || symbol == kRun16) {
      const int64_t n = std::min<int64_t>(run, capacity - count);
      std::memset(out + count, 0, size_t(n) * sizeof(int16_t));
      count += uint32_t(n);
    } else {
      out[count++] = static_cast<int16_t>(value);
    }
  }
}

}  // namespace

KX_STATUS ZG2HuffmanDecode::checkTables(const uint8_t counts[16]) {
  // Canonical codes fit their lengths exactly when, after the codes of length l, the
  // next code is at most 2^l.
  uint32_t total = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    code = (code << 1) + counts[l - 1];
    total += counts[l - 1];
    if (code > (1u << l)) return KX_STS_ZG2DecodeError;
  }
  if (total > 256) return KX_STS_ZG2DecodeError;
  // Count the inner nodes the tree needs: a node per distinct proper prefix of a code.
  // Codes of length l use the prefixes (code >> k) at each depth l - k.
  uint32_t innerNodes = 0;
  {
    // At depth d the prefixes in use form a contiguous range of canonical values; the
    // number of distinct prefixes at depth d is the number of distinct (code >> (l-d))
    // over all codes with l > d.
    uint32_t first[17] = {}, last[17] = {};
    bool any[17] = {};
    uint32_t c = 0;
    for (int l = 1; l <= 16; ++l) {
      if (counts[l - 1]) {
        any[l] = true;
        first[l] = c;
        last[l] = c + counts[l - 1] - 1;
      }
      c = (c + counts[l - 1]) << 1;
    }
    for (int d = 0; d < 16; ++d) {
      bool have = false;
      uint32_t lo = 0, hi = 0;
      for (int l = d + 1; l <= 16; ++l) {
        if (!any[l]) continue;
        const uint32_t a = first[l] >> (l - d), b = last[l] >> (l - d);
        if (!have) {
          lo = a;
          hi = b;
          have = true;
        } else {
          lo = std::min(lo, a);
          hi = std::max(hi, b);
        }
      }
      // Canonical codes are increasing, so every prefix value between lo and hi is used.
      if (have) innerNodes += hi - lo + 1;
    }
  }
  if (innerNodes > kTableSize) return KX_STS_ZG2DecodeError;
  return 0;
}

ZG2HuffmanDecode::ZG2HuffmanDecode(const uint8_t counts[16], const uint8_t* symbols) {
  if (const KX_STATUS s = checkTables(counts)) throw KXUtilException(s);
  for (int i = 0; i < kTableSize; ++i) m_zero[i] = m_one[i] = kNoCode;
  uint16_t nextNode = 1;
  uint32_t code = 0;
  int k = 0;
  for (int size = 1; size <= 16; ++size) {
    for (int i = 0; i < counts[size - 1]; ++i, ++k, ++code) {
      uint16_t node = 0;
      for (int bit = size - 1; bit >= 1; --bit) {
        uint16_t* table = ((code >> bit) & 1) ? m_one : m_zero;
        if (table[node] == kNoCode) {
          // checkTables bounds the node count; this guards the invariant.
          if (nextNode >= kTableSize) throw KXUtilException(KX_STS_ZG2DecodeError);
          table[node] = nextNode++;
        } else if (table[node] > 255) {
          throw KXUtilException(KX_STS_ZG2DecodeError);  // a prefix is itself a code
        }
        node = table[node];
      }
      uint16_t* table = (code & 1) ? m_one : m_zero;
      if (table[node] != kNoCode) throw KXUtilException(KX_STS_ZG2DecodeError);
      table[node] = static_cast<uint16_t>(0x100 | symbols[k]);
    }
    code <<= 1;
  }
}

KX_STATUS ZG2HuffmanDecode::decodeData(const uint8_t* record, size_t length, int16_t* out, uint32_t capacity,
                                       uint32_t& count) const {
  count = 0;
  if (length < 2 || record[0] != 0xFF || record[1] != 0xA3) return KX_STS_ZG2BadMarker;
  RecordBits in(record, length, true);
  in.start();
  decodeWhole(in, m_zero, m_one, out, capacity, count);
  if (in.ranOut()) return KX_STS_ZG2DecodeError;
  return 0;
}

KX_STATUS ZG2HuffmanDecode::decodeData(KXIOStreamInf& stream, int16_t* out, uint32_t capacity,
                                       uint32_t& count) const {
  count = 0;
  uint8_t head[2];
  if (stream.read(head, 2) != 2) return KX_STS_ZG2ReadError;
  if (head[0] != 0xFF || head[1] != 0xA3) return KX_STS_ZG2BadMarker;
  StreamBits in(stream);
  decodeWhole(in, m_zero, m_one, out, capacity, count);
  return in.failure();
}

std::unique_ptr<ZG2HuffmanDecode::State> ZG2HuffmanDecode::decompress(const uint8_t* record, size_t length,
                                                                      int32_t* out, const ZG2Rect& R,
                                                                      const ZG2Rect& Q,
                                                                      const State* state) const {
  RecordBits in(record, length, false);
  int64_t n = 0;
  if (state) {
    in.restore(*state);
    n = state->count;
  } else {
    if (length < 2 || record[0] != 0xFF || record[1] != 0xA3) throw KXUtilException(KX_STS_ZG2RecordMarker);
    // FF followed by a non-zero byte right away: an empty record.
    if (length >= 4 && record[2] == 0xFF && record[3] != 0) return nullptr;
    in.start();
  }
  if (Q.empty() || !R.contains(Q)) return nullptr;
  const int64_t Wr = R.width();
  const int64_t Wq = Q.width();
  const int64_t Hq = Q.height();
  const int64_t v0 = (int64_t(Q.y0) - R.y0) * Wr + (int64_t(Q.x0) - R.x0);
  const int64_t lastWanted = v0 + (Hq - 1) * Wr + Wq - 1;

  while (n <= lastWanted) {
    const int symbol = decodeSymbol(in, m_zero, m_one);
    if (symbol < 0) throw KXUtilException(KX_STS_ZG2DecodeError);
    int64_t run;
    int32_t value;
    if (!readSymbolValue(in, symbol, run, value)) throw KXUtilException(KX_STS_ZG2DecodeError);
    if (symbol <= kMaxShortRun || symbol == kRun8 || symbol == kRun16) {
      n += run;  // the output already holds zeros
      continue;
    }
    if (n >= v0) {
      const int64_t rel = n - v0;
      const int64_t j = rel / Wr, col = rel % Wr;
      if (j < Hq && col < Wq) out[j * Wq + col] = value;
    }
    ++n;
  }
  if (Q.x1 == R.x1 && Q.y1 == R.y1) return nullptr;
  auto next = std::make_unique<State>();
  in.save(*next);
  next->count = n;
  return next;
}

}  // namespace Kestrimond
