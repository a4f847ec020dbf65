// Decoding raw JPEG 2000 codestreams through OpenJPEG: the one file that knows the
// library. Every OpenJPEG handle is owned here and released on every path; OpenJPEG's
// messages are recorded, never thrown, and a failed call reports the first error after
// it returns. Strips come out in the reader's sample contract (see pull).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrimond {

// The bytes of one codestream, positions counted from its first byte. A byte limit is
// a window whose length stops at it. Implementations never throw.
class J2KByteWindow {
public:
  virtual ~J2KByteWindow() = default;
  // The bytes the decoder may read.
  virtual int64_t length() = 0;
  // Bytes read at the current position: 0 at the end, negative on an error.
  virtual int64_t read(uint8_t* buffer, int64_t count) = 0;
  virtual bool seek(int64_t position) = 0;
};

// Receives OpenJPEG's warnings and errors, one text per message, trailing newline cut.
class J2KCodecMessages {
public:
  virtual ~J2KCodecMessages() = default;
  virtual void codecMessage(bool isError, const char* text) = 0;
};

// One decode: which components, at which level, of which region.
struct J2KDecodeRequest {
  // Codestream components in delivery order (repeats allowed).
  std::vector<uint16_t> components;
  uint32_t discardLevels = 0;
  uint32_t layers = 0;  // 0: all
  // The region on the reduced canvas: absolute coordinates (the image origin projected to
  // the level included), ends exclusive; inside the image at that level.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The codestream's inverse colour transform applies to components 0-2. OpenJPEG drops
  // it for any component subset, so a request touching them decodes all components.
  bool colourTransform = false;
  // Tiles whose samples become fill values (ascending tile numbers; not owned).
  const uint32_t* maskedTiles = nullptr;
  uint32_t numMaskedTiles = 0;
  // Per tile number, the end of its last tile-part (bytes from the codestream's start),
  // -1 when unknown, 0 when none of its tile-parts lies in the (cut) data, which then
  // decodes as zeros; none: unknown for all. A window of tiles then shows OpenJPEG the
  // bytes up to its tiles' end only, so it neither scans the tiles after them nor fails
  // on a cut it does not need (not owned).
  const int64_t* tileEnds = nullptr;
  size_t numTileEnds = 0;
  int threads = 1;
  // Most int32 sample bytes a single-tile codestream decodes at once: a scene that fits
  // is decoded in one call (the fastest way), a larger one in windows of rows.
  uint64_t windowBudget = uint64_t(256) << 20;
  // Lenient (OpenJPEG's non-strict mode): a codestream cut inside a tile-part decodes
  // what it holds. Off, a packet claiming more bytes than its tile-part holds fails the
  // decode: OpenJPEG 2.5.0 reads past its buffers when it leniently skips such a packet
  // (discarded levels or layers, areas outside the request).
  bool lenient = true;
};

// Pulls the rows of a region top to bottom, each call the next `rows` rows.
class J2KStripeDecoder {
public:
  J2KStripeDecoder(J2KByteWindow& bytes, J2KCodecMessages* messages);
  ~J2KStripeDecoder();
  J2KStripeDecoder(const J2KStripeDecoder&) = delete;
  J2KStripeDecoder& operator=(const J2KStripeDecoder&) = delete;

  // Reads the main header and prepares the decode; false with error() on failure.
  bool start(const J2KDecodeRequest& request);

  // Sample contract, per requested component k at precision precisions[k]:
  // - 8-bit planes: unsigned, signed components level-shifted by 2^(p-1);
  // - 16-bit planes: signed when isSigned[k], else level-shifted unsigned;
  // - a precision other than the component's bit depth shifts the values (rounded when
  //   it drops bits) and clamps them to the precision's range;
  // - samples of a masked tile are 127 (8-bit) or 0x7FFF (16-bit) as they stand.
  // Plane k row r starts at planes[k] + r * rowGap. False with error() on failure.
  bool pull(uint8_t* const* planes, const uint8_t* precisions, uint32_t rows, size_t rowGap);
  bool pull(int16_t* const* planes, const uint8_t* precisions, const bool* isSigned, uint32_t rows, size_t rowGap);

  // The first error OpenJPEG reported (or ours), empty when none.
  const std::string& error() const;

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

// Plain sample conversion of one row (exposed for its tests): depth-bit samples, signed
// or not, to precision `precision`, signed output or level-shifted unsigned output.
void j2kConvertRow(const int32_t* src, uint8_t* dst, size_t count, unsigned depth, bool isSigned, unsigned precision);
void j2kConvertRow(const int32_t* src, int16_t* dst, size_t count, unsigned depth, bool isSigned, unsigned precision,
                   bool outSigned);

}  // namespace Kestrimond
