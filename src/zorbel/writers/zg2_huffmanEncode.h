// Huffman coding of quantised ZG2 coefficients: optimal length-limited tables for a
// band (the 16 code counts and symbol table that the decoder reads) and coded records
// (FF A3, then the byte-stuffed bit stream).
#pragma once

#include <cstdint>
#include <vector>

#include "support/kx_status.h"

namespace Kestrimond {

class KXIOStreamInf;

// One record of a band's coefficient block. An array of sections shares one value
// buffer, owned through the first section's pointer.
struct Section {
  int x;
  int y;
  int width;
  int height;
  short* values;

  // Cuts a block (row-major, blockWidth x blockHeight) into records of the record size,
  // clipped at the right and bottom edges, in row-major record order. count is set in
  // any case; null when memory runs out or a size is not positive.
  static Section* alloc(const short* block, int blockWidth, int blockHeight, int recordWidth, int recordHeight,
                        unsigned int& count);
  static void free(Section* sections);
};

class ZG2HuffmanEncode {
public:
  ZG2HuffmanEncode(int literalLimit, int runLimit);
  ~ZG2HuffmanEncode();
  ZG2HuffmanEncode(const ZG2HuffmanEncode&) = delete;
  ZG2HuffmanEncode& operator=(const ZG2HuffmanEncode&) = delete;

  // Counts the symbols of all sections and builds the tables; 9211 when memory runs out.
  KX_STATUS init(unsigned int n, const Section* sections);
  KX_STATUS init(const short* values, unsigned int count);

  // Appends FF A3 and the coded values to out.
  KX_STATUS encodeBlock(std::vector<uint8_t>& out, const short* values, int count) const;
  // Writes them to a stream: 8102 when the marker cannot be written, the stream's last
  // error when the data cannot.
  KX_STATUS encodeBlock(KXIOStreamInf& out, const short* values, int count) const;

  const uint8_t* getBits() const { return m_bits; }      // 16 counts
  const uint8_t* getHuffval() const { return m_huffval; }  // symbols in code order
  unsigned int getNumSymbols() const;
  int getCodeLength(int symbol) const { return m_size ? m_size[symbol] : 0; }

private:
  template <typename Visit>
  void classify(const short* values, int count, Visit&& visit) const;
  KX_STATUS init2(const long* freq);

  int m_literalLimit;
  int m_runLimit;
  uint8_t* m_bits = nullptr;
  uint8_t* m_huffval = nullptr;
  uint16_t* m_code = nullptr;
  int* m_size = nullptr;
};

}  // namespace Kestrimond
