// Test-side maker of ZG2 files: forward colour transform (the exact inverse of the
// decoder's), forward 9/7 analysis (the inverse of the decoder's lifting with the same
// symmetric extension), node weights, quantisation with the format's dither table,
// Huffman coding, and file assembly through the production section and metadata writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrimond {
class Encryption;
class KXIMetadataDatabase;
}

namespace kxt {

struct ZG2SynthOptions {
  uint32_t levels = 2;
  bool dithered = false;
  int32_t blockSize = 64;   // subband blocks (square), in subband coordinates
  int32_t recordWidth = 16;
  int32_t recordHeight = 8;
  float binWidth = 0.5f;    // file bin width of every subband
  // Enciphers the Huffman tables (the cipher holds the content key).
  const Kestrimond::Encryption* cipher = nullptr;
  // Written as the file's metadata block (FF D1 ... FF D2) when given.
  const Kestrimond::KXIMetadataDatabase* metadata = nullptr;
};

// A source image: bands planes of width x height samples (0..255 for 8-bit images).
struct ZG2SynthImage {
  uint32_t width = 0, height = 0, bands = 1;
  std::vector<std::vector<double>> planes;
  double at(uint32_t band, uint32_t x, uint32_t y) const { return planes[band][size_t(y) * width + x]; }
};

// A smooth pattern with some texture in 0..255 (or a constant per band); four-band
// images keep C + K within 255.
ZG2SynthImage zg2PatternImage(uint32_t width, uint32_t height, uint32_t bands, bool constant = false);

// Forward colour transform: gray (1 band), RGB (3) or CMYK (4) samples to the decoder's
// Y, I, Q (and fourth) planes.
std::vector<std::vector<double>> zg2ForwardColor(const ZG2SynthImage& image);

// One-dimensional forward 9/7 analysis of n samples (stride step) into low (ceil(n/2))
// and high (floor(n/2)) sequences.
void zg2Analyze1D(const double* in, int64_t n, int64_t step, std::vector<double>& low, std::vector<double>& high);

// Weight of subband index i of an image of `levels` levels (file coefficients are the
// analysis coefficients times this).
float zg2SubbandWeight(uint32_t levels, uint32_t index);

// Lock records made by the locking recipe: lock type, fresh key seed, the text key of
// the password as user key, the content key left in the cipher, the signature. The
// cipher then enciphers the Huffman tables (pass it in ZG2SynthOptions).
void zg2LockRecords(Kestrimond::KXIMetadataDatabase& db, int32_t type, const char* password,
                    Kestrimond::Encryption& cipher);

// What the decoder should give at a coarser scale s (>= 0): the low-pass analysis band
// of level s divided by the per-level gain 1.5133^s, in the decoder's Y, I, Q (and
// fourth) planes, (width >> s) rounded up by (height >> s) rounded up.
std::vector<std::vector<double>> zg2ExpectedPlanesAtScale(const ZG2SynthImage& image, uint32_t scale,
                                                          uint32_t& width, uint32_t& height);

// The complete file.
std::vector<uint8_t> zg2Synthesize(const ZG2SynthImage& image, const ZG2SynthOptions& options);

}  // namespace kxt
