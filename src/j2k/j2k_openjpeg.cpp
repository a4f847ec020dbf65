#include "j2k/j2k_openjpeg.h"

#include <openjpeg.h>

#include "j2k/j2k_openjpegHandles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Kestrimond {

namespace {

struct CstrInfoDeleter {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};
using opj::CodecPtr;
using opj::ImagePtr;
using opj::StreamPtr;

// Where OpenJPEG's stream callbacks read: the window (or its first part), the stream's
// own position, and an end-of-codestream marker appended to bytes that do not end with
// one (a cut file, a byte limit, a view ending after the tiles a window needs). OpenJPEG,
// even when lenient, fails a decode that runs out of bytes while it looks for the next
// marker; at an EOC it stops and decodes what it has.
struct StreamState {
  J2KByteWindow* bytes = nullptr;
  int64_t length = 0;  // bytes of the window
  uint8_t tail[2] = {0xFF, 0xD9};
  int64_t tailLength = 0;  // 2 when the EOC is appended
  int64_t pos = 0;
  int64_t total() const { return length + tailLength; }
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  if (s->pos >= s->total()) return OPJ_SIZE_T(-1);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  const int64_t want = std::min<int64_t>(int64_t(count), s->total() - s->pos);
  if (s->pos < s->length) {
    // Always placed anew: another reader of the same codestream, or the file's reopening
    // between strips, may have moved the bytes' position since the last read.
    if (!s->bytes->seek(s->pos)) return OPJ_SIZE_T(-1);
    const int64_t n = s->bytes->read(out, std::min(want, s->length - s->pos));
    if (n <= 0) return OPJ_SIZE_T(-1);
    done = n;
    s->pos += n;
  }
  while (done < want && s->pos >= s->length) {
    out[done++] = s->tail[s->pos - s->length];
    ++s->pos;
  }
  return OPJ_SIZE_T(done);
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  // A skip past the data lands on the appended EOC, if there is one.
  const int64_t end = s->tailLength != 0 ? s->length : s->total();
  const int64_t target = std::clamp<int64_t>(s->pos + count, 0, std::max(end, s->pos));
  const int64_t skipped = target - s->pos;
  s->pos = target;
  // OpenJPEG treats a short skip as the end of the data.
  return skipped == count || s->tailLength != 0 ? OPJ_OFF_T(count) : OPJ_OFF_T(-1);
}

OPJ_BOOL seekBytes(OPJ_OFF_T position, void* user) {
  auto* s = static_cast<StreamState*>(user);
  if (position < 0 || position > s->total()) return OPJ_FALSE;
  s->pos = position;
  return OPJ_TRUE;
}

int64_t ceilDiv(int64_t value, unsigned level) { return (value + (int64_t(1) << level) - 1) >> level; }

template <class T>
void fillRun(T* row, int64_t from, int64_t to, T value) {
  std::fill(row + from, row + to, value);
}

}  // namespace

void j2kConvertRow(const int32_t* src, uint8_t* dst, size_t count, unsigned depth, bool isSigned, unsigned precision) {
  const int32_t shiftIn = isSigned ? 0 : int32_t(1) << (depth - 1);
  const int32_t lo = -(int32_t(1) << (precision - 1)), hi = (int32_t(1) << (precision - 1)) - 1;
  const int32_t outOffset = int32_t(1) << (precision - 1);
  if (precision >= depth) {
    const int32_t scale = int32_t(1) << (precision - depth);
    for (size_t i = 0; i < count; ++i) dst[i] = uint8_t(std::clamp((src[i] - shiftIn) * scale, lo, hi) + outOffset);
  } else {
    const unsigned k = depth - precision;
    const int32_t half = int32_t(1) << (k - 1);
    for (size_t i = 0; i < count; ++i) dst[i] = uint8_t(std::clamp((src[i] - shiftIn + half) >> k, lo, hi) + outOffset);
  }
}

void j2kConvertRow(const int32_t* src, int16_t* dst, size_t count, unsigned depth, bool isSigned, unsigned precision,
                   bool outSigned) {
  const int32_t shiftIn = isSigned ? 0 : int32_t(1) << (depth - 1);
  const int32_t lo = -(int32_t(1) << (precision - 1)), hi = (int32_t(1) << (precision - 1)) - 1;
  const int32_t outOffset = outSigned ? 0 : int32_t(1) << (precision - 1);
  // Unsigned 16-bit output is stored through int16_t: the bit pattern is what counts.
  if (precision >= depth) {
    const int32_t scale = int32_t(1) << (precision - depth);
    for (size_t i = 0; i < count; ++i)
      dst[i] = int16_t(uint16_t(std::clamp((src[i] - shiftIn) * scale, lo, hi) + outOffset));
  } else {
    const unsigned k = depth - precision;
    const int32_t half = int32_t(1) << (k - 1);
    for (size_t i = 0; i < count; ++i)
      dst[i] = int16_t(uint16_t(std::clamp((src[i] - shiftIn + half) >> k, lo, hi) + outOffset));
  }
}

struct J2KStripeDecoder::Impl {
  Impl(J2KByteWindow& bytes, J2KCodecMessages* messages) : messages(messages) { state.bytes = &bytes; }

  J2KCodecMessages* messages;
  std::string firstError;
  J2KDecodeRequest request;
  unsigned level = 0;

  StreamState state;
  StreamPtr stream;
  CodecPtr codec;
  ImagePtr image;
  bool codecUsed = false;  // a tiled codestream needs a fresh codec per window

  // Reference grid and tiling.
  int64_t ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
  int64_t tx0 = 0, ty0 = 0, tdx = 1, tdy = 1;
  uint32_t tilesX = 1, tilesY = 1;
  std::vector<uint32_t> depth;
  std::vector<bool> isSigned;

  // Components OpenJPEG decodes (empty: all) and, per requested one, its image index.
  std::vector<uint32_t> decodeList;
  std::vector<uint32_t> imageIndex;

  // The current window: rows [wy0, wy1); decoded columns [wx0, wx1) unless none were
  // decoded (all of its tiles masked); the masked tiles' parts of the window.
  bool haveWindow = false;
  bool decoded = false;
  int64_t wy0 = 0, wy1 = 0, wx0 = 0, wx1 = 0;
  struct MaskRect {
    int64_t x0, x1, y0, y1;
  };
  std::vector<MaskRect> maskRects;
  int64_t nextRow = 0;
  // The decoded samples of the window per decoded component (OpenJPEG's image).
  std::vector<const int32_t*> windowData;
  std::vector<int32_t> absentSamples;  // zeros of a window whose tiles lie past a cut
  size_t windowStride = 0;

  static void onError(const char* text, void* user) { static_cast<Impl*>(user)->record(true, text); }
  static void onWarning(const char* text, void* user) { static_cast<Impl*>(user)->record(false, text); }
  static void onInfo(const char*, void*) {}

  void record(bool isError, const char* text) {
    std::string message(text != nullptr ? text : "");
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (isError && firstError.empty()) firstError = message.empty() ? "decoding failed" : message;
    if (messages != nullptr) messages->codecMessage(isError, message.c_str());
  }

  bool fail(const char* text) {
    if (firstError.empty()) firstError = text;
    return false;
  }

  // A fresh stream and codec with the main header read and the level set. OpenJPEG sees
  // the bytes up to viewEnd (< 0: all of them).
  bool openCodec(int64_t viewEnd = -1) {
    image.reset();
    codec.reset();
    stream.reset();
    state.length = std::max<int64_t>(state.bytes->length(), 0);
    if (viewEnd >= 0) state.length = std::min(state.length, viewEnd);
    state.pos = 0;
    state.tailLength = 0;
    if (state.length >= 2) {
      uint8_t last[2] = {0, 0};
      if (state.bytes->seek(state.length - 2) && state.bytes->read(last, 2) == 2 &&
          (last[0] != 0xFF || last[1] != 0xD9))
        state.tailLength = 2;
    }
    stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) return fail("out of memory");
    opj_stream_set_user_data(stream.get(), &state, nullptr);
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(state.total()));
    opj_stream_set_read_function(stream.get(), readBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekBytes);

    codec.reset(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec) return fail("out of memory");
    opj_set_error_handler(codec.get(), onError, this);
    opj_set_warning_handler(codec.get(), onWarning, this);
    opj_set_info_handler(codec.get(), onInfo, this);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    params.cp_layer = request.layers;  // only before setup: a fresh codec per decode
    if (!opj_setup_decoder(codec.get(), &params)) return fail("decoder setup failed");
    // Lenient: a truncated codestream decodes what it holds.
    opj_decoder_set_strict_mode(codec.get(), request.lenient ? OPJ_FALSE : OPJ_TRUE);
    // Always set, so that OPJ_NUM_THREADS never decides; without thread support the call
    // fails and OpenJPEG runs on the calling thread, which is only slower.
    opj_codec_set_threads(codec.get(), std::max(request.threads, 1));
    opj_image_t* raw = nullptr;
    const bool ok = opj_read_header(stream.get(), codec.get(), &raw);
    image.reset(raw);
    if (!ok || !image) return fail("cannot read the main header");
    if (level != 0 && !opj_set_decoded_resolution_factor(codec.get(), level)) return fail("cannot discard levels");
    if (!decodeList.empty() &&
        !opj_set_decoded_components(codec.get(), OPJ_UINT32(decodeList.size()), decodeList.data(), OPJ_FALSE))
      return fail("cannot select components");
    codecUsed = false;
    return true;
  }

  bool readGeometry() {
    ix0 = image->x0;
    iy0 = image->y0;
    ix1 = image->x1;
    iy1 = image->y1;
    // OpenJPEG takes decode areas as 32-bit signed coordinates.
    if (ix1 > INT32_MAX || iy1 > INT32_MAX) return fail("reference grid beyond 2^31 - 1");
    std::unique_ptr<opj_codestream_info_v2_t, CstrInfoDeleter> info(opj_get_cstr_info(codec.get()));
    if (!info || info->tw == 0 || info->th == 0 || info->tdx == 0 || info->tdy == 0) return fail("no tile grid");
    tx0 = info->tx0;
    ty0 = info->ty0;
    tdx = info->tdx;
    tdy = info->tdy;
    tilesX = info->tw;
    tilesY = info->th;
    depth.clear();
    isSigned.clear();
    for (uint32_t c = 0; c < image->numcomps; ++c) {
      if (image->comps[c].prec < 1 || image->comps[c].prec > 31) return fail("unsupported bit depth");
      depth.push_back(image->comps[c].prec);
      isSigned.push_back(image->comps[c].sgnd != 0);
    }
    return true;
  }

  bool isMasked(uint32_t tile) const {
    // The list is ascending: stop at the first entry not below the tile.
    for (uint32_t i = 0; i < request.numMaskedTiles; ++i) {
      if (request.maskedTiles[i] >= tile) return request.maskedTiles[i] == tile;
    }
    return false;
  }

  // Reduced extent of tile column i / row j.
  int64_t colStart(uint32_t i) const { return ceilDiv(std::max(tx0 + int64_t(i) * tdx, ix0), level); }
  int64_t colEnd(uint32_t i) const { return ceilDiv(std::min(tx0 + int64_t(i + 1) * tdx, ix1), level); }
  int64_t rowStart(uint32_t j) const { return ceilDiv(std::max(ty0 + int64_t(j) * tdy, iy0), level); }
  int64_t rowEnd(uint32_t j) const { return ceilDiv(std::min(ty0 + int64_t(j + 1) * tdy, iy1), level); }

  bool start(const J2KDecodeRequest& r) {
    request = r;
    level = r.discardLevels;
    firstError.clear();
    haveWindow = false;
    decodeList.clear();
    if (request.components.empty()) return fail("no components requested");
    if (!openCodec() || !readGeometry()) return false;
    for (uint16_t c : request.components)
      if (c >= depth.size()) return fail("component out of range");

    // OpenJPEG decodes a subset in codestream order; a subset touching components 0-2 of
    // a codestream with the colour transform would come back untransformed.
    std::vector<uint32_t> wanted(request.components.begin(), request.components.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    const bool touchesTransform = request.colourTransform && wanted.front() < 3;
    if (!touchesTransform && wanted.size() < depth.size()) {
      decodeList = wanted;
      if (!opj_set_decoded_components(codec.get(), OPJ_UINT32(decodeList.size()), decodeList.data(), OPJ_FALSE))
        return fail("cannot select components");
    }
    imageIndex.clear();
    for (uint16_t c : request.components) {
      imageIndex.push_back(decodeList.empty() ? c
                                              : uint32_t(std::lower_bound(decodeList.begin(), decodeList.end(), c) -
                                                         decodeList.begin()));
    }

    if (request.x0 < ceilDiv(ix0, level) || request.y0 < ceilDiv(iy0, level) || request.x1 > ceilDiv(ix1, level) ||
        request.y1 > ceilDiv(iy1, level) || request.x1 <= request.x0 || request.y1 <= request.y0)
      return fail("region outside the image");
    nextRow = request.y0;
    return true;
  }

  // Decodes the window holding reduced row y.
  // The tile row holding reduced row y.
  uint32_t tileRowOf(int64_t y) const {
    const int64_t guess = ((y << level) - ty0) / tdy;
    uint32_t row = uint32_t(std::clamp<int64_t>(guess, 0, tilesY - 1));
    while (row + 1 < tilesY && y >= rowEnd(row)) ++row;
    while (row > 0 && y < rowStart(row)) --row;
    return row;
  }

  // Decodes the window starting at reduced row y: the rest of the region when its
  // samples fit the budget (one OpenJPEG call, the fastest way), else a row of tiles
  // (on a fresh codec), or for a single tile as many rows as fit.
  bool openWindow(int64_t y) {
    maskRects.clear();
    decoded = false;
    const bool tiled = uint64_t(tilesX) * tilesY > 1;
    const uint64_t rowBytes = uint64_t(request.x1 - request.x0) * 4 * decodedCount();
    const int64_t budgetRows = int64_t(std::max<uint64_t>(1, request.windowBudget / std::max<uint64_t>(rowBytes, 1)));
    wy0 = y;
    if (request.y1 - y <= budgetRows) {
      wy1 = request.y1;
    } else if (tiled) {
      wy1 = std::min(rowEnd(tileRowOf(y)), request.y1);
    } else {
      wy1 = y + budgetRows;
    }
    if (wy1 <= wy0) return fail("empty window");

    // Columns to decode: from the first to the last tile that is not masked; the bytes
    // OpenJPEG sees: up to the last tile-part of those tiles.
    int64_t first = -1, last = -1;
    int64_t viewEnd = request.numTileEnds != 0 ? 0 : -1;
    bool anyPresent = false;
    for (uint32_t j = tileRowOf(wy0); j < tilesY && rowStart(j) < wy1; ++j) {
      const int64_t r0 = std::max(rowStart(j), wy0), r1 = std::min(rowEnd(j), wy1);
      if (r1 <= r0) continue;
      for (uint32_t i = 0; i < tilesX; ++i) {
        const int64_t c0 = std::max(colStart(i), request.x0), c1 = std::min(colEnd(i), request.x1);
        if (c1 <= c0) continue;
        const uint32_t tile = j * tilesX + i;
        if (isMasked(tile)) {
          maskRects.push_back({c0, c1, r0, r1});
          continue;
        }
        first = first < 0 ? c0 : std::min(first, c0);
        last = std::max(last, c1);
        const int64_t tileEnd = tile < request.numTileEnds ? request.tileEnds[tile] : -1;
        anyPresent = anyPresent || tileEnd != 0;
        if (viewEnd >= 0) viewEnd = tileEnd >= 0 ? std::max(viewEnd, tileEnd) : -1;
      }
    }
    haveWindow = true;
    if (first < 0) return true;  // every tile masked: nothing to decode
    wx0 = first;
    wx1 = last;
    windowStride = size_t(wx1 - wx0);
    if (!anyPresent) {
      // Every tile lies past the cut of the data: zeros, as OpenJPEG gives a tile it
      // has no bytes of (it refuses an area without any).
      absentSamples.assign(windowStride * size_t(wy1 - wy0), 0);
      windowData.assign(decodedCount(), absentSamples.data());
      decoded = true;
      return true;
    }

    // A tiled codestream decodes each window on a fresh codec; the one that read the
    // header serves the first window when that needs all the bytes anyway.
    if (tiled && (codecUsed || (viewEnd >= 0 && viewEnd + 2 < state.length)) && !openCodec(viewEnd)) return false;
    codecUsed = true;
    if (!decodeArea(wx0, wy0, wx1, wy1)) return false;
    absentSamples.clear();
    windowData.clear();
    for (uint32_t c = 0; c < image->numcomps; ++c) windowData.push_back(image->comps[c].data);
    decoded = true;
    return true;
  }

  uint32_t decodedCount() const { return decodeList.empty() ? uint32_t(depth.size()) : uint32_t(decodeList.size()); }

  // Decodes the reduced area [x0, x1) x [y0, y1) on the current codec into its image.
  bool decodeArea(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t ax0 = std::max(ix0, x0 << level), ax1 = std::min(ix1, x1 << level);
    const int64_t ay0 = std::max(iy0, y0 << level), ay1 = std::min(iy1, y1 << level);
    if (!opj_set_decode_area(codec.get(), image.get(), OPJ_INT32(ax0), OPJ_INT32(ay0), OPJ_INT32(ax1), OPJ_INT32(ay1)))
      return fail("cannot set the decode area");
    if (!opj_decode(codec.get(), stream.get(), image.get())) return fail("decoding failed");
    // OpenJPEG leaves the components' x0/y0 on the reference grid after a reduced decode;
    // only the sizes are checked against the area placed here.
    if (image->numcomps != decodedCount()) return fail("unexpected component count");
    for (uint32_t c = 0; c < image->numcomps; ++c) {
      if (image->comps[c].data == nullptr || int64_t(image->comps[c].w) != x1 - x0 ||
          int64_t(image->comps[c].h) != y1 - y0)
        return fail("unexpected window size");
    }
    return true;
  }

  template <class T, class Convert>
  bool pull(T* const* planes, uint32_t rows, size_t rowGap, T fill, Convert convert) {
    const size_t n = request.components.size();
    for (uint32_t r = 0; r < rows; ++r) {
      const int64_t y = nextRow;
      if (y >= request.y1) return fail("read past the region");
      if (!haveWindow || y >= wy1) {
        if (!openWindow(y)) return false;
      }
      for (size_t k = 0; k < n; ++k) {
        T* out = planes[k] + size_t(r) * rowGap;
        if (decoded) {
          const int32_t* src = windowData[imageIndex[k]] + size_t(y - wy0) * windowStride;
          convert(k, src, out + (wx0 - request.x0), size_t(wx1 - wx0));
        }
        for (const MaskRect& m : maskRects) {
          if (y >= m.y0 && y < m.y1) fillRun(out, m.x0 - request.x0, m.x1 - request.x0, fill);
        }
      }
      ++nextRow;
    }
    return true;
  }
};

J2KStripeDecoder::J2KStripeDecoder(J2KByteWindow& bytes, J2KCodecMessages* messages)
    : m_impl(new Impl(bytes, messages)) {}

J2KStripeDecoder::~J2KStripeDecoder() = default;

bool J2KStripeDecoder::start(const J2KDecodeRequest& request) { return m_impl->start(request); }

bool J2KStripeDecoder::pull(uint8_t* const* planes, const uint8_t* precisions, uint32_t rows, size_t rowGap) {
  Impl& m = *m_impl;
  for (size_t k = 0; k < m.request.components.size(); ++k)
    if (precisions[k] < 1 || precisions[k] > 8) return m.fail("bad precision");
  return m.pull<uint8_t>(planes, rows, rowGap, uint8_t(127),
                         [&](size_t k, const int32_t* src, uint8_t* dst, size_t count) {
                           const uint16_t c = m.request.components[k];
                           j2kConvertRow(src, dst, count, m.depth[c], m.isSigned[c], precisions[k]);
                         });
}

bool J2KStripeDecoder::pull(int16_t* const* planes, const uint8_t* precisions, const bool* isSigned, uint32_t rows,
                            size_t rowGap) {
  Impl& m = *m_impl;
  for (size_t k = 0; k < m.request.components.size(); ++k)
    if (precisions[k] < 1 || precisions[k] > 16) return m.fail("bad precision");
  return m.pull<int16_t>(planes, rows, rowGap, int16_t(0x7FFF),
                         [&](size_t k, const int32_t* src, int16_t* dst, size_t count) {
                           const uint16_t c = m.request.components[k];
                           j2kConvertRow(src, dst, count, m.depth[c], m.isSigned[c], precisions[k], isSigned[k]);
                         });
}

const std::string& J2KStripeDecoder::error() const { return m_impl->firstError; }

}  // namespace Kestrimond
