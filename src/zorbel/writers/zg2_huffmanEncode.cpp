#include "zorbel/writers/zg2_huffmanEncode.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/kx_ioStreamInf.h"
#include "zorbel/zg2_status.h"

namespace Kestrimond {

// ---- Section ------------------------------------------------------------------------

Section* Section::alloc(const short* block, int blockWidth, int blockHeight, int recordWidth, int recordHeight,
                        unsigned int& count) {
  count = 0;
  if (blockWidth <= 0 || blockHeight <= 0 || recordWidth <= 0 || recordHeight <= 0) return nullptr;
  const int64_t across = (int64_t(blockWidth) + recordWidth - 1) / recordWidth;
  const int64_t down = (int64_t(blockHeight) + recordHeight - 1) / recordHeight;
  count = unsigned(across * down);
  Section* sections = new (std::nothrow) Section[count];
  short* buffer = new (std::nothrow) short[size_t(blockWidth) * size_t(blockHeight)];
  if (!sections || !buffer) {
    delete[] sections;
    delete[] buffer;
    return nullptr;
  }
  short* next = buffer;
  unsigned i = 0;
  for (int y = 0; y < blockHeight; y += recordHeight) {
    for (int x = 0; x < blockWidth; x += recordWidth, ++i) {
      Section& s = sections[i];
      s.x = x;
      s.y = y;
      s.width = std::min(recordWidth, blockWidth - x);
      s.height = std::min(recordHeight, blockHeight - y);
      s.values = next;
      for (int r = 0; r < s.height; ++r)
        std::memcpy(next + size_t(r) * s.width, block + size_t(y + r) * blockWidth + x, size_t(s.width) * sizeof(short));
      next += size_t(s.width) * s.height;
    }
  }
  return sections;
}

void Section::free(Section* sections) {
  if (!sections) return;
  delete[] sections[0].values;
  delete[] sections;
}

// ---- ZG2HuffmanEncode ---------------------------------------------------------------

namespace {
constexpr int kPlus8 = 101, kMinus8 = 102, kPlus16 = 103, kMinus16 = 104, kRun8 = 105, kRun16 = 106;
constexpr int kValueBias = 180;
constexpr int kMaxRun = 65535;
}  // namespace

ZG2HuffmanEncode::ZG2HuffmanEncode(int literalLimit, int runLimit)
    : m_literalLimit(literalLimit), m_runLimit(runLimit) {}

ZG2HuffmanEncode::~ZG2HuffmanEncode() {
  std::free(m_bits);
  std::free(m_huffval);
  std::free(m_code);
  std::free(m_size);
}

template <typename Visit>
void ZG2HuffmanEncode::classify(const short* values, int count, Visit&& visit) const {
  int i = 0;
  while (i < count) {
    const int v = values[i];
    if (v != 0) {
      if (v > m_literalLimit) {
        if (v < 256)
          visit(kPlus8, v, 8);
        else
          visit(kPlus16, v, 16);
      } else if (v < -m_literalLimit) {
        if (v > -256)
          visit(kMinus8, -v, 8);
        else
          visit(kMinus16, -v, 16);
      } else {
        visit(v + kValueBias, 0, 0);
      }
      ++i;
      continue;
    }
    int r = 0;
    while (i + r < count && values[i + r] == 0 && r < kMaxRun) ++r;
    if (r > 255)
      visit(kRun16, r, 16);
    else if (r > m_runLimit)
      visit(kRun8, r, 8);
    else
      visit(r, 0, 0);
    i += r;
  }
}

unsigned int ZG2HuffmanEncode::getNumSymbols() const {
  unsigned n = 0;
  if (m_bits)
    for (int i = 0; i < 16; ++i) n += m_bits[i];
  return n;
}

KX_STATUS ZG2HuffmanEncode::init(unsigned int n, const Section* sections) {
  long freq[257] = {};
  for (unsigned s = 0; s < n; ++s)
    classify(sections[s].values, sections[s].width * sections[s].height,
             [&](int symbol, int, int) { ++freq[symbol]; });
  return init2(freq);
}

KX_STATUS ZG2HuffmanEncode::init(const short* values, unsigned int count) {
  long freq[257] = {};
  classify(values, int(count), [&](int symbol, int, int) { ++freq[symbol]; });
  return init2(freq);
}

// Optimal code lengths by repeated merging of the two least frequent entries, limited to
// 16 bits; a reserved symbol of frequency 1 keeps any code from being all ones.
KX_STATUS ZG2HuffmanEncode::init2(const long* frequencies) {
  std::free(m_bits);
  std::free(m_huffval);
  std::free(m_code);
  std::free(m_size);
  m_bits = static_cast<uint8_t*>(std::calloc(16, 1));
  m_huffval = static_cast<uint8_t*>(std::calloc(256, 1));
  m_code = static_cast<uint16_t*>(std::calloc(256, sizeof(uint16_t)));
  m_size = static_cast<int*>(std::calloc(256, sizeof(int)));
  if (!m_bits || !m_huffval || !m_code || !m_size) return KX_STS_ZG2HuffmanMemAlloc;

  long freq[257];
  std::memcpy(freq, frequencies, sizeof(long) * 256);
  freq[256] = 1;
  int codesize[257] = {};
  int others[257];
  for (int i = 0; i < 257; ++i) others[i] = -1;

  bool anySymbol = false;
  for (int i = 0; i < 256; ++i) anySymbol |= freq[i] > 0;
  if (!anySymbol) return 0;  // nothing to code: every count stays 0

  for (;;) {
    int c1 = -1, c2 = -1;
    long v = 0;
    // Least frequency; on ties the larger symbol.
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && (c1 < 0 || freq[i] <= v)) {
        v = freq[i];
        c1 = i;
      }
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= v)) {
        v = freq[i];
        c2 = i;
      }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) {
      c1 = others[c1];
      ++codesize[c1];
    }
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) {
      c2 = others[c2];
      ++codesize[c2];
    }
  }

  int bits[33] = {};
  for (int i = 0; i <= 256; ++i)
    if (codesize[i]) ++bits[std::min(codesize[i], 32)];
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  --bits[longest];  // the reserved symbol's code
  for (int i = 1; i <= 16; ++i) m_bits[i - 1] = uint8_t(bits[i]);

  // Symbols by increasing code length, then by value.
  int p = 0;
  for (int len = 1; len <= 32; ++len)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == len) m_huffval[p++] = uint8_t(s);

  // Canonical codes in table order, then by symbol.
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < m_bits[len - 1]; ++i, ++k) {
      m_code[m_huffval[k]] = uint16_t(code++);
      m_size[m_huffval[k]] = len;
    }
    code <<= 1;
  }
  return 0;
}

namespace {

class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      m_acc = uint8_t((m_acc << 1) | ((value >> i) & 1));
      if (++m_filled == 8) emit();
    }
  }
  void flush() {
    if (m_filled == 0) return;
    while (m_filled < 8) {
      m_acc = uint8_t((m_acc << 1) | 1);
      ++m_filled;
    }
    emit();
  }

private:
  void emit() {
    m_out.push_back(m_acc);
    if (m_acc == 0xFF) m_out.push_back(0x00);
    m_acc = 0;
    m_filled = 0;
  }
  std::vector<uint8_t>& m_out;
  uint8_t m_acc = 0;
  int m_filled = 0;
};

}  // namespace

KX_STATUS ZG2HuffmanEncode::encodeBlock(std::vector<uint8_t>& out, const short* values, int count) const {
  try {
    out.push_back(0xFF);
    out.push_back(0xA3);
    if (count <= 0) return 0;
    if (!m_size) return KX_STS_ZG2HuffmanEncodeError;
    BitWriter w(out);
    bool missing = false;
    classify(values, count, [&](int symbol, int extra, int nbits) {
      if (m_size[symbol] == 0) missing = true;
      w.put(m_code[symbol], m_size[symbol]);
      if (nbits) w.put(uint32_t(extra), nbits);
    });
    w.flush();
    // A symbol without a code means the values were not those the tables were built for.
    return missing ? KX_STATUS(KX_STS_ZG2HuffmanEncodeError) : KX_STATUS(0);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZG2HuffmanMemAlloc;
  }
}

KX_STATUS ZG2HuffmanEncode::encodeBlock(KXIOStreamInf& out, const short* values, int count) const {
  std::vector<uint8_t> bytes;
  if (const KX_STATUS s = encodeBlock(bytes, values, count)) return s;
  if (out.write(bytes.data(), 2) != 2) return KX_STS_ZG2WriteError;
  const uint32_t rest = uint32_t(bytes.size() - 2);
  if (rest && out.write(bytes.data() + 2, rest) != rest) return out.getLastError();
  return 0;
}

}  // namespace Kestrimond
